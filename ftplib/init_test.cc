/*
 * Checks how library and session records are set up, equipped with a buffer, stripped and adopted
 * from another process. The plain tests fill a record with a non-zero pattern first, so that a
 * member the code forgets to set shows up. The RebuildTest fixture builds a session image with
 * pointers that mean nothing here and one end of a socketpair as control socket; Receive copies it
 * into conn_ and adopts it. The other end of the pair then shows what was sent and whether each
 * descriptor of the adopted end was closed.
 */
#include "ftplib/init.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ftplib/internal/checks.h"
#include "ftplib/reply.h"
#include "strn/strn.h"
#include "testutil/ftp/result.h"

namespace {

// Addresses of a sending process: meaningless here, must never be used.
template <typename T>
T Foreign(uintptr_t v) {
  // The values are small and not null, so a pointer that survives adoption fails the nullptr
  // checks, and using one would most likely crash.
  return reinterpret_cast<T>(v);
}

// F_GETFD changes nothing and fails only for a number that is not an open descriptor.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// True when every descriptor of the other end of a socketpair is closed.
bool PeerClosed(int peer) {
  char c;
  // recv gives 0 only at end of stream. While a descriptor of the other end is open and nothing
  // was sent it gives -1, and MSG_DONTWAIT keeps it from waiting. A pending byte would be consumed
  // and give false.
  return recv(peer, &c, 1, MSG_DONTWAIT) == 0;
}

// The record is handed over as raw bytes, so a member that moves would be misread on the other
// side. The offsets also fix the text sizes: ourHostName has 92 - 28 = 64 bytes and
// defaultAnonPassword 180 - 100 = 80.
TEST(LibraryRecordTest, LayoutIsTheHandOverLayout) {
  EXPECT_EQ(offsetof(FTPLibraryInfo, magic), 0u);
  EXPECT_EQ(offsetof(FTPLibraryInfo, init), 16u);
  EXPECT_EQ(offsetof(FTPLibraryInfo, socksInit), 20u);
  EXPECT_EQ(offsetof(FTPLibraryInfo, defaultPort), 24u);
  EXPECT_EQ(offsetof(FTPLibraryInfo, ourHostName), 28u);
  EXPECT_EQ(offsetof(FTPLibraryInfo, hresult), 92u);
  EXPECT_EQ(offsetof(FTPLibraryInfo, htried), 96u);
  EXPECT_EQ(offsetof(FTPLibraryInfo, defaultAnonPassword), 100u);
  EXPECT_EQ(sizeof(FTPLibraryInfo), 180u);
}

TEST(InitLibraryTest, FillsMagicPortAndFlag) {
  EXPECT_EQ(FTPInitLibrary(nullptr), kFtpErrBadParameter);
  FTPLibraryInfo lib;
  // Without this fill, members that were never written could happen to be zero and pass.
  std::memset(&lib, 0x5a, sizeof(lib));
  ASSERT_EQ(FTPInitLibrary(&lib), 0);
  // The text has 14 characters, so bytes 14 and 15 are both NUL; comparing 16 bytes covers the
  // whole member.
  EXPECT_EQ(std::memcmp(lib.magic, "LibKavex 3.0b3\0\0", 16), 0);
  EXPECT_EQ(lib.init, 1);
  EXPECT_EQ(lib.socksInit, 0);
  const servent *se = getservbyname("ftp", "tcp");
  // Repeats the lookup of FTPInitLibrary, since the services database of the machine decides the
  // port; 21 is expected only without an entry.
  EXPECT_EQ(lib.defaultPort, se != nullptr ? ntohs(static_cast<uint16_t>(se->s_port)) : 21u);
  EXPECT_STREQ(lib.ourHostName, "");
  EXPECT_STREQ(lib.defaultAnonPassword, "");
  EXPECT_EQ(lib.htried, 0);
  EXPECT_EQ(CheckLibraryInfo(&lib), 0);
}

// The magic constant is 14 characters and its NUL, so HasLibraryMagic compares bytes 0 to 14 and
// ignores byte 15.
TEST(MagicTest, SixteenthByteIsNotCompared) {
  FTPLibraryInfo lib;
  ASSERT_EQ(FTPInitLibrary(&lib), 0);
  FTPConnectionInfo conn;
  ASSERT_EQ(FTPInitConnectionInfo(&lib, &conn, 4096), 0);
  EXPECT_EQ(CheckConnectionInfo(&conn), 0);
  conn.magic[15] = 'X';
  EXPECT_EQ(CheckConnectionInfo(&conn), 0);
  conn.magic[14] = 'X';  // the terminating NUL
  EXPECT_EQ(CheckConnectionInfo(&conn), kFtpErrBadMagic);
  // Restored, so that the next check fails because of byte 0 alone.
  conn.magic[14] = '\0';
  conn.magic[0] = 'l';
  EXPECT_EQ(CheckConnectionInfo(&conn), kFtpErrBadMagic);
  EXPECT_EQ(CheckConnectionInfo(nullptr), kFtpErrBadParameter);
  EXPECT_EQ(CheckLibraryInfo(nullptr), kFtpErrBadParameter);
  // The library record is held to the same 15 bytes when a session is initialised from it.
  lib.magic[15] = 'X';
  EXPECT_EQ(FTPInitConnectionInfo(&lib, &conn, 4096), 0);
}

TEST(InitConnectionTest, BadParametersLeaveTheRecordUntouched) {
  FTPLibraryInfo lib;
  ASSERT_EQ(FTPInitLibrary(&lib), 0);
  FTPConnectionInfo conn, before;
  // Zeroing the record before the parameters are checked would wipe this pattern and fail the
  // comparison at the end.
  std::memset(&conn, 0x5a, sizeof(conn));
  before = conn;
  EXPECT_EQ(FTPInitConnectionInfo(nullptr, &conn, 4096), kFtpErrBadParameter);
  EXPECT_EQ(FTPInitConnectionInfo(&lib, nullptr, 4096), kFtpErrBadParameter);
  EXPECT_EQ(FTPInitConnectionInfo(&lib, &conn, 0), kFtpErrBadParameter);
  EXPECT_EQ(std::memcmp(&conn, &before, sizeof(conn)), 0);
}

// The record is zeroed before the library's magic is checked, so a refusal leaves no old session
// behind, and the record fails CheckConnectionInfo from then on.
TEST(InitConnectionTest, WrongLibraryMagicLeavesAnAllZeroRecord) {
  FTPLibraryInfo lib;
  ASSERT_EQ(FTPInitLibrary(&lib), 0);
  lib.magic[3] = '?';
  FTPConnectionInfo conn;
  std::memset(&conn, 0x5a, sizeof(conn));
  EXPECT_EQ(FTPInitConnectionInfo(&lib, &conn, 4096), kFtpErrBadMagic);
  const FTPConnectionInfo zero{};
  EXPECT_EQ(std::memcmp(&conn, &zero, sizeof(conn)), 0);
  EXPECT_EQ(CheckConnectionInfo(&conn), kFtpErrBadMagic);
}

TEST(InitConnectionTest, EveryDefault) {
  FTPLibraryInfo lib;
  ASSERT_EQ(FTPInitLibrary(&lib), 0);
  // Differs from the usual 21, which proves that both ports are copied from the library record and
  // not looked up again.
  lib.defaultPort = 2121;
  FTPConnectionInfo conn;
  std::memset(&conn, 0x5a, sizeof(conn));
  ASSERT_EQ(FTPInitConnectionInfo(&lib, &conn, 4096), 0);

  EXPECT_EQ(std::memcmp(conn.magic, "LibKavex 3.0b3\0\0", 16), 0);
  EXPECT_STREQ(conn.user, "anonymous");
  // These texts start empty; user is the one with a default and is checked above.
  for (const char *text : {conn.host, conn.pass, conn.acct, conn.actualHost, conn.ip,
                           conn.lastFTPCmdResultStr, conn.firewallHost, conn.firewallUser,
                           conn.firewallPass})
    EXPECT_STREQ(text, "");
  EXPECT_EQ(conn.bufSize, 4096u);
  // The buffer is only sized here; FTPAllocateHost creates it later.
  EXPECT_EQ(conn.buf, nullptr);
  EXPECT_EQ(conn.lip, &lib);
  EXPECT_EQ(conn.port, 2121u);
  EXPECT_EQ(conn.firewallPort, 2121u);

  // Widening to int64_t lets members of different integer types share one table, and the name
  // tells which row failed.
  struct Value {
    const char *name;
    int64_t actual, expected;
  };
  const Value values[] = {
      {"xferTimeout", conn.xferTimeout, 600},
      {"connTimeout", conn.connTimeout, 30},
      {"ctrlTimeout", conn.ctrlTimeout, 135},
      {"abortTimeout", conn.abortTimeout, 10},
      {"maxDials", conn.maxDials, 3},
      {"redialDelay", conn.redialDelay, 20},
      {"dataPortMode", conn.dataPortMode, kDataPortModePort},
      {"ctrlSocketR", conn.ctrlSocketR, -1},
      {"ctrlSocketW", conn.ctrlSocketW, -1},
      {"dataSocket", conn.dataSocket, -1},
      {"firewallType", conn.firewallType, 0},
      {"serverType", conn.serverType, 0},
      {"connected", conn.connected, 0},
      {"loggedIn", conn.loggedIn, 0},
      {"curTransferType", conn.curTransferType, 0},
      {"errNo", conn.errNo, 0},
      {"usedMLS", conn.usedMLS, 0},
      {"mlsFeatures", conn.mlsFeatures, 0},
      {"lastFTPCmdResultNum", conn.lastFTPCmdResultNum, 0},
      {"startPoint", conn.startPoint, 0},
      {"expectedSize", conn.expectedSize, 0},
      {"ephemLo", conn.ephemLo, 0},
      {"ephemHi", conn.ephemHi, 0},
      {"ctrlSocketRBufSize", static_cast<int64_t>(conn.ctrlSocketRBufSize), 0},
      {"hasPASV", conn.hasPASV, kCapabilityUnknown},
      {"hasSIZE", conn.hasSIZE, kCapabilityUnknown},
      {"hasMDTM", conn.hasMDTM, kCapabilityUnknown},
      {"hasREST", conn.hasREST, kCapabilityUnknown},
      {"hasNLST_d", conn.hasNLST_d, kCapabilityUnknown},
      {"hasUTIME", conn.hasUTIME, kCapabilityUnknown},
      {"hasFEAT", conn.hasFEAT, kCapabilityUnknown},
      {"hasMLSD", conn.hasMLSD, kCapabilityUnknown},
      {"hasMLST", conn.hasMLST, kCapabilityUnknown},
      {"hasCLNT", conn.hasCLNT, kCapabilityUnknown},
      {"hasRETRBUFSIZE", conn.hasRETRBUFSIZE, kCapabilityUnknown},
      {"hasRBUFSIZ", conn.hasRBUFSIZ, kCapabilityUnknown},
      {"hasRBUFSZ", conn.hasRBUFSZ, kCapabilityUnknown},
      {"hasSTORBUFSIZE", conn.hasSTORBUFSIZE, kCapabilityUnknown},
      {"hasSBUFSIZ", conn.hasSBUFSIZ, kCapabilityUnknown},
      {"hasSBUFSZ", conn.hasSBUFSZ, kCapabilityUnknown},
      {"STATfileParamWorks", conn.STATfileParamWorks, kCapabilityUnknown},
      {"NLSTfileParamWorks", conn.NLSTfileParamWorks, kCapabilityUnknown},
  };
  for (const Value &v : values) EXPECT_EQ(v.actual, v.expected) << v.name;
  EXPECT_EQ(conn.startingWorkingDirectory, nullptr);
  EXPECT_EQ(conn.debugLog, nullptr);
  EXPECT_EQ(conn.debugLogProc, nullptr);
  EXPECT_EQ(conn.passphraseProc, nullptr);
  EXPECT_EQ(conn.lastFTPCmdResultLL.first, nullptr);
  EXPECT_EQ(conn.lastFTPCmdResultLL.nLines, 0);
  // Reserved members must be zero as well, since the whole record is cleared first.
  for (int32_t r : conn.reserved) EXPECT_EQ(r, 0);
}

TEST(AllocateHostTest, BufferLifecycle) {
  FTPLibraryInfo lib;
  ASSERT_EQ(FTPInitLibrary(&lib), 0);
  FTPConnectionInfo conn;
  ASSERT_EQ(FTPInitConnectionInfo(&lib, &conn, 100), 0);
  ASSERT_EQ(FTPAllocateHost(&conn), 0);
  ASSERT_NE(conn.buf, nullptr);
  for (size_t i = 0; i < conn.bufSize; ++i) ASSERT_EQ(conn.buf[i], 0);
  // Kept to show that a second FTPAllocateHost returns 0 without replacing the buffer, which would
  // leak the first one.
  char *first = conn.buf;
  EXPECT_EQ(FTPAllocateHost(&conn), 0);
  EXPECT_EQ(conn.buf, first);  // an existing buffer is kept

  // Must come from the heap, because FTPDeallocateHost passes it to free.
  conn.startingWorkingDirectory = StrDup("/home/me");
  AddLine(&conn.lastFTPCmdResultLL, "250 ok");
  FTPDeallocateHost(&conn);
  EXPECT_EQ(conn.buf, nullptr);
  EXPECT_EQ(conn.startingWorkingDirectory, nullptr);
  EXPECT_EQ(conn.lastFTPCmdResultLL.nLines, 0);
  FTPDeallocateHost(&conn);  // twice is harmless
}

// A session image as another process would have sent it: every pointer is
// the sender's, the control socket is one end of a socketpair.
class RebuildTest : public ::testing::Test {
 protected:
  // Starts from a properly initialised record and then overwrites what a real sender would have
  // changed, so each test needs to damage only the member it is about.
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
    FTPLibraryInfo senderLib;
    ASSERT_EQ(FTPInitLibrary(&senderLib), 0);
    ASSERT_EQ(FTPInitConnectionInfo(&senderLib, &img_, 4096), 0);
    Strncpy(img_.host, "ftp.example.com", sizeof(img_.host));
    Strncpy(img_.lastFTPCmdResultStr, "226 Transfer complete.", sizeof(img_.lastFTPCmdResultStr));
    // Both members hold the same descriptor, as FTPRebuildConnectionInfo demands. sv_[1] stays
    // with the test as the server's end.
    img_.ctrlSocketR = img_.ctrlSocketW = sv_[0];
    img_.dataSocket = 0;  // would be standard input here
    img_.connected = 1;
    img_.loggedIn = 1;
    img_.curTransferType = 'I';
    // One capability known as present and one as absent; the others stay unknown, so the tests can
    // see that the three states survive.
    img_.hasSIZE = 1;
    img_.hasMDTM = 0;
    img_.numDownloads = 7;
    img_.dataPortMode = kDataPortModePasv;
    img_.firewallType = 3;
    // An old error of the sender, which adoption must reset to 0.
    img_.errNo = kFtpErrRetrFailed;
    img_.debugLog = Foreign<FILE *>(0x1000);
    img_.errLog = Foreign<FILE *>(0x1008);
    img_.debugLogProc = Foreign<FTPLogProc>(0x1010);
    img_.errLogProc = Foreign<FTPLogProc>(0x1018);
    img_.lip = Foreign<FTPLIPtr>(0x1020);
    img_.startingWorkingDirectory = Foreign<char *>(0x1028);
    img_.buf = Foreign<char *>(0x1030);
    img_.cin = Foreign<FILE *>(0x1038);
    img_.cout = Foreign<FILE *>(0x1040);
    img_.progress = Foreign<FTPProgressMeterProc>(0x1048);
    img_.rname = Foreign<const char *>(0x1050);
    img_.lname = Foreign<const char *>(0x1058);
    img_.lastFTPCmdResultLL.first = Foreign<LinePtr>(0x1060);
    img_.lastFTPCmdResultLL.last = Foreign<LinePtr>(0x1068);
    // A count without usable lines: the list must be started anew, never disposed of, since its
    // nodes are not in this process.
    img_.lastFTPCmdResultLL.nLines = 3;
    img_.onConnectMsgProc = Foreign<FTPConnectMessageProc>(0x1070);
    img_.redialStatusProc = Foreign<FTPRedialStatusProc>(0x1078);
    img_.printResponseProc = Foreign<FTPPrintResponseProc>(0x1080);
    img_.onLoginMsgProc = Foreign<FTPLoginMessageProc>(0x1088);
    img_.passphraseProc = Foreign<FTPGetPassphraseProc>(0x1090);
    // Garbage in the line reader and its buffer shows whether a fresh reader is really set up.
    std::memset(&img_.ctrlSrl, 0x77, sizeof(img_.ctrlSrl));
    std::memset(img_.srlBuf, 'r', sizeof(img_.srlBuf));
    // Stands for the library record that came through the pipe; img_ was made from the local one.
    std::memcpy(&lib_, &senderLib, sizeof(lib_));
  }
  // The streams own duplicates, so they are closed apart from the control socket. The closing
  // IsOpen test then avoids a second close of sv_[0] when the adopted record or a refusal has
  // already closed it.
  void TearDown() override {
    if (conn_.cin != nullptr) std::fclose(conn_.cin);
    if (conn_.cout != nullptr) std::fclose(conn_.cout);
    if (conn_.ctrlSocketR >= 0) close(conn_.ctrlSocketR);
    if (conn_.buf != nullptr) FTPDeallocateHost(&conn_);
    close(sv_[1]);
    if (IsOpen(sv_[0])) close(sv_[0]);
  }
  // Works on a copy, so img_ stays as it was and can be received again after a change.
  int Receive() {
    std::memcpy(&conn_, &img_, sizeof(conn_));  // the bytes that came through the pipe
    return FTPRebuildConnectionInfo(&lib_, &conn_);
  }

  int sv_[2] = {-1, -1};
  FTPLibraryInfo lib_{};
  FTPConnectionInfo img_{};
  FTPConnectionInfo conn_{};
};

TEST_F(RebuildTest, AdoptsAWellFormedImage) {
  // Without a NUL anywhere in the member, strlen below could run past it. Adoption overwrites the
  // last byte, which leaves a length of size - 1.
  std::memset(img_.pass, 'p', sizeof(img_.pass));  // unterminated text
  ASSERT_EQ(Receive(), 0);

  EXPECT_EQ(conn_.lip, &lib_);
  EXPECT_EQ(conn_.debugLog, nullptr);
  EXPECT_EQ(conn_.errLog, nullptr);
  EXPECT_EQ(conn_.debugLogProc, nullptr);
  EXPECT_EQ(conn_.errLogProc, nullptr);
  EXPECT_EQ(conn_.progress, nullptr);
  EXPECT_EQ(conn_.rname, nullptr);
  EXPECT_EQ(conn_.lname, nullptr);
  EXPECT_EQ(conn_.startingWorkingDirectory, nullptr);
  EXPECT_EQ(conn_.onConnectMsgProc, nullptr);
  EXPECT_EQ(conn_.redialStatusProc, nullptr);
  EXPECT_EQ(conn_.printResponseProc, nullptr);
  EXPECT_EQ(conn_.onLoginMsgProc, nullptr);
  EXPECT_EQ(conn_.passphraseProc, nullptr);
  EXPECT_EQ(conn_.lastFTPCmdResultLL.first, nullptr);
  EXPECT_EQ(conn_.lastFTPCmdResultLL.last, nullptr);
  EXPECT_EQ(conn_.lastFTPCmdResultLL.nLines, 0);
  EXPECT_EQ(conn_.errNo, 0);
  EXPECT_EQ(conn_.dataSocket, -1);
  EXPECT_EQ(std::strlen(conn_.pass), sizeof(conn_.pass) - 1);

  // The image carried a foreign buffer address, so this must be a newly allocated, zeroed buffer.
  ASSERT_NE(conn_.buf, nullptr);
  for (size_t i = 0; i < conn_.bufSize; ++i) ASSERT_EQ(conn_.buf[i], 0);

  // The received state is kept.
  EXPECT_STREQ(conn_.host, "ftp.example.com");
  EXPECT_STREQ(conn_.lastFTPCmdResultStr, "226 Transfer complete.");
  EXPECT_EQ(conn_.ctrlSocketR, sv_[0]);
  EXPECT_EQ(conn_.ctrlSocketW, sv_[0]);
  EXPECT_EQ(conn_.connected, 1);
  EXPECT_EQ(conn_.loggedIn, 1);
  EXPECT_EQ(conn_.curTransferType, 'I');
  EXPECT_EQ(conn_.hasSIZE, 1);
  EXPECT_EQ(conn_.hasMDTM, 0);
  // Never set in SetUp, so it still has the default of an initialised record.
  EXPECT_EQ(conn_.hasREST, kCapabilityUnknown);
  EXPECT_EQ(conn_.numDownloads, 7);
  EXPECT_EQ(conn_.dataPortMode, kDataPortModePasv);
  EXPECT_EQ(conn_.ctrlTimeout, 135u);

  // A fresh, empty line reader over the record's own buffer.
  EXPECT_EQ(conn_.ctrlSrl.buf, conn_.srlBuf);
  EXPECT_EQ(conn_.ctrlSrl.bufSizeMax, sizeof(conn_.srlBuf));
  EXPECT_EQ(conn_.ctrlSrl.fd, sv_[0]);
  // The reader's limit comes from ctrlTimeout, whose default is 135 seconds.
  EXPECT_EQ(conn_.ctrlSrl.timeoutLen, 135);
  // The reader works in srlBuf and has not allocated memory of its own.
  EXPECT_EQ(conn_.ctrlSrl.malloc, 0);
  // Equal read position and end mean that nothing is buffered, so the sender's leftover bytes
  // cannot be taken for a reply.
  EXPECT_EQ(conn_.ctrlSrl.bufPtr, conn_.ctrlSrl.bufLim);
}

// 0 is "no limit" in an adopted session as in a fresh one, never "at once".
TEST_F(RebuildTest, LimitsOfZeroWaitForALateReply) {
  // All three limits are 0 together, so none of them can end the wait early.
  img_.ctrlTimeout = 0;
  img_.xferTimeout = 0;
  img_.connTimeout = 0;
  ASSERT_EQ(Receive(), 0);
  std::thread server([fd = sv_[1]] {
    // Longer than a second, so a limit of 0 rounded up to one second would fail as well as one
    // that expires at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    const char reply[] = "200 Late but fine.\r\n";
    (void)send(fd, reply, sizeof(reply) - 1, MSG_NOSIGNAL);
  });
  // FTPCmd gives the first digit of the reply code, 2 for "200".
  EXPECT_EQ(FTPCmd(&conn_, "NOOP"), 2);
  server.join();
  EXPECT_EQ(conn_.errNo, 0);
  EXPECT_STREQ(conn_.lastFTPCmdResultStr, "Late but fine.");
  char got[16] = {};
  // The server thread never reads, so the command is still waiting here after the join. got is
  // zeroed, so its 6 bytes are followed by a NUL for the comparison.
  EXPECT_EQ(recv(sv_[1], got, sizeof(got), MSG_DONTWAIT), 6);
  EXPECT_STREQ(got, "NOOP\r\n");
}

TEST_F(RebuildTest, StreamsHaveTheirOwnDescriptors) {
  ASSERT_EQ(Receive(), 0);
  ASSERT_NE(conn_.cin, nullptr);
  ASSERT_NE(conn_.cout, nullptr);
  // Three different numbers are needed: if a stream shared a descriptor with the other stream or
  // the record, closing one would cut off the other.
  const int rfd = fileno(conn_.cin), wfd = fileno(conn_.cout);
  EXPECT_NE(rfd, sv_[0]);
  EXPECT_NE(wfd, sv_[0]);
  EXPECT_NE(rfd, wfd);

  ASSERT_GE(std::fputs("NOOP\r\n", conn_.cout), 0);
  // stdio holds the text back until the flush; without it the read below would wait forever.
  std::fflush(conn_.cout);
  char got[16] = {};
  ASSERT_EQ(read(sv_[1], got, sizeof(got)), 6);
  EXPECT_STREQ(got, "NOOP\r\n");

  // Closing both streams and the socket closes every descriptor exactly once.
  EXPECT_EQ(std::fclose(conn_.cin), 0);
  EXPECT_EQ(std::fclose(conn_.cout), 0);
  // Cleared so that TearDown does not close the streams a second time.
  conn_.cin = conn_.cout = nullptr;
  // Closing both streams must leave the record's descriptor open and the connection alive.
  EXPECT_TRUE(IsOpen(sv_[0]));
  EXPECT_FALSE(PeerClosed(sv_[1]));
  EXPECT_EQ(close(conn_.ctrlSocketR), 0);
  conn_.ctrlSocketR = conn_.ctrlSocketW = -1;
  EXPECT_FALSE(IsOpen(rfd));
  EXPECT_FALSE(IsOpen(wfd));
  // The peer sees end of stream only when the last of the three descriptors is closed, so this
  // also finds a forgotten duplicate.
  EXPECT_TRUE(PeerClosed(sv_[1]));
}

TEST_F(RebuildTest, RefusesUnusableImagesWithoutLeaks) {
  // One defect for an otherwise good image, with the code the refusal must give.
  struct Case {
    const char *what;
    std::function<void(FTPConnectionInfo &)> damage;
    int code;
  };
  // Several values lie just outside the accepted range: firewall type 8 after 7, server type 11
  // after 10, tri-state 2 after 1. Net mode 1 falls between the allowed 0 and 64. An unusable
  // bufSize is told apart by the malloc code, although no allocation is tried.
  const Case cases[] = {
      {"write socket differs", [](FTPConnectionInfo &c) { c.ctrlSocketW = c.ctrlSocketR + 100; },
       kFtpErrFdopenRead},
      {"bufSize 0", [](FTPConnectionInfo &c) { c.bufSize = 0; }, kFtpErrMallocFailed},
      {"bufSize huge", [](FTPConnectionInfo &c) { c.bufSize = SIZE_MAX / 2; }, kFtpErrMallocFailed},
      {"data port mode", [](FTPConnectionInfo &c) { c.dataPortMode = 3; }, kFtpErrFdopenRead},
      {"firewall type", [](FTPConnectionInfo &c) { c.firewallType = 8; }, kFtpErrFdopenRead},
      {"firewall type negative", [](FTPConnectionInfo &c) { c.firewallType = -1; },
       kFtpErrFdopenRead},
      {"tri-state", [](FTPConnectionInfo &c) { c.NLSTfileParamWorks = 2; }, kFtpErrFdopenRead},
      {"net mode", [](FTPConnectionInfo &c) { c.netMode = 1; }, kFtpErrFdopenRead},
      {"transfer type", [](FTPConnectionInfo &c) { c.curTransferType = 'Z'; }, kFtpErrFdopenRead},
      {"server type", [](FTPConnectionInfo &c) { c.serverType = 11; }, kFtpErrFdopenRead},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (!IsOpen(sv_[0])) {  // each refusal closes the adopted socket; make a new pair
      close(sv_[1]);
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
      img_.ctrlSocketR = img_.ctrlSocketW = sv_[0];
    }
    // The image is put back after each case, so defects do not add up and each code has a single
    // cause.
    FTPConnectionInfo saved = img_;
    c.damage(img_);
    EXPECT_FTP_RESULT_ERRNO(Receive(), conn_, c.code, c.code);
    img_ = saved;
    EXPECT_EQ(conn_.buf, nullptr);
    EXPECT_EQ(conn_.cin, nullptr);
    EXPECT_EQ(conn_.cout, nullptr);
    EXPECT_EQ(conn_.ctrlSocketR, -1);
    EXPECT_EQ(conn_.ctrlSocketW, -1);
    // The sender's pointers are dropped before the first check that can refuse the image, so a
    // refused record holds none of them either.
    EXPECT_EQ(conn_.startingWorkingDirectory, nullptr);
    EXPECT_EQ(conn_.debugLogProc, nullptr);
    EXPECT_TRUE(PeerClosed(sv_[1]));  // the socket was ours: not leaked
  }
}

// Nothing is adopted unless the number names an open socket, so a descriptor of the receiving
// process that the image happens to mention must survive.
TEST_F(RebuildTest, ForeignDescriptorsAreNotClosed) {
  FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // Each value fails another part of IsOpenSocket: the temporary file is open but no socket, -1 is
  // below the valid range, and 1000 is expected to name no open descriptor.
  const int cases[] = {fileno(file), -1, 1000};
  for (int fd : cases) {
    SCOPED_TRACE(fd);
    img_.ctrlSocketR = img_.ctrlSocketW = fd;
    EXPECT_FTP_RESULT(Receive(), conn_, kFtpErrFdopenRead);
    // With -1 in both members, later cleanup cannot close a descriptor that belongs to someone
    // else.
    EXPECT_EQ(conn_.ctrlSocketR, -1);
    EXPECT_EQ(conn_.ctrlSocketW, -1);
    EXPECT_EQ(conn_.buf, nullptr);
    EXPECT_EQ(conn_.cin, nullptr);
  }
  // Checked after the loop, so none of the three refusals may have closed the file.
  EXPECT_TRUE(IsOpen(fileno(file)));
  std::fclose(file);
}

// Null records are refused before anything is written, so the other record can be passed as it is.
TEST_F(RebuildTest, NullRecordsAreRefused) {
  EXPECT_EQ(FTPRebuildConnectionInfo(nullptr, &img_), kFtpErrBadParameter);
  EXPECT_EQ(FTPRebuildConnectionInfo(&lib_, nullptr), kFtpErrBadParameter);
}

TEST_F(RebuildTest, LibraryTextsAreTerminated) {
  // The library record is received as raw bytes too, so both texts are filled to the last byte and
  // must come out one character shorter than the member.
  std::memset(lib_.ourHostName, 'h', sizeof(lib_.ourHostName));
  std::memset(lib_.defaultAnonPassword, 'a', sizeof(lib_.defaultAnonPassword));
  ASSERT_EQ(Receive(), 0);
  EXPECT_EQ(std::strlen(lib_.ourHostName), sizeof(lib_.ourHostName) - 1);
  EXPECT_EQ(std::strlen(lib_.defaultAnonPassword), sizeof(lib_.defaultAnonPassword) - 1);
}

}  // namespace
