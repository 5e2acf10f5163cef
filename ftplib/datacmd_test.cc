#include "ftplib/internal/datacmd.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ftplib/init.h"
#include "ftplib/reply.h"
#include "ftplib/session.h"
#include "testutil/ftp/fake_ftp.h"
#include "testutil/ftp/result.h"
#include "testutil/ftp/session.h"
#include "testutil/sockpair.h"

namespace {

using kvtest::FakeFtp;
using kvtest::FakeRule;
using kvtest::gLog;
using kvtest::Lines;
using kvtest::On;

size_t IndexOf(const Lines &lines, const std::string &want) {
  return static_cast<size_t>(std::find(lines.begin(), lines.end(), want) - lines.begin());
}

const FakeRule kRetr = On("RETR").Reply({"150 Opening BINARY connection."}).Send("hello").Then({"226 Done."});

// A logged-in session on the fake; transcripts start after the login.
class DataCmd : public kvtest::FakeSessionTest {
 protected:
  void Open(const FakeFtp &ftp, int mode) {
    options_.dataPortMode = mode;
    FakeSessionTest::Open(ftp);
  }
};

TEST_F(DataCmd, StartSendsTypeDataConnectionRestThenTheCommand) {
  const struct {
    const char *name;
    int mode;
    int type;
    int64_t restart;
    std::vector<FakeRule> rules;
    Lines sent;
    int64_t startPoint;
  } cases[] = {
      {"PassiveWithRestart", kDataPortModePasv, 'I', 1000, {}, {"TYPE I", "PASV", "REST 1000", "RETR f.bin"}, 1000},
      {"ActiveWithRestart", kDataPortModePort, 'I', 1000, {}, {"TYPE I", "PORT <addr>", "REST 1000", "RETR f.bin"},
       1000},
      {"RestRefusedStartsAtTheBeginning", kDataPortModePasv, 'I', 1000, {On("REST").Reply({"502 No REST."})},
       {"TYPE I", "PASV", "REST 1000", "RETR f.bin"}, 0},
      {"MinusOneSendsNoRest", kDataPortModePasv, 'I', -1, {}, {"TYPE I", "PASV", "RETR f.bin"}, 0},
      {"TypeInForceSendsNoType", kDataPortModePasv, 'A', 0, {}, {"PASV", "RETR f.bin"}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FakeRule> rules = c.rules;
    rules.push_back(On("REST").Reply({"350 Restarting."}));
    rules.push_back(kRetr);
    FakeFtp ftp(rules);
    const int fds = kvtest::OpenFdCount();
    Open(ftp, c.mode);
    ASSERT_EQ(FTPStartDataCmd(&conn_, kNetModeRead, c.type, c.restart, "RETR %s", "f.bin"), 0);
    EXPECT_EQ(conn_.startPoint, c.startPoint);
    EXPECT_EQ(conn_.netMode, kNetModeRead);
    ASSERT_GE(conn_.dataSocket, 0);
    EXPECT_EQ(kvtest::ReadToEnd(conn_.dataSocket), "hello");
    EXPECT_EQ(FTPEndDataCmd(&conn_, 1), 0);
    EXPECT_EQ(conn_.dataSocket, -1);
    EXPECT_EQ(Sent(), c.sent);
    ASSERT_EQ(ftp.Transfers().size(), 1u);
    EXPECT_TRUE(ftp.Transfers()[0].connected);
    EXPECT_EQ(ftp.Transfers()[0].sent, 5u);
    ExpectInStep();
    ExpectNoLeak(ftp, fds);
  }
}

TEST_F(DataCmd, RefusedCommandClosesTheDataSideAndReadsNothingMore) {
  FakeFtp ftp({On("RETR").Reply({"550 No such file."})});
  const int fds = kvtest::OpenFdCount();
  Open(ftp, kDataPortModePasv);
  EXPECT_FTP_RESULT(FTPStartDataCmd(&conn_, kNetModeRead, 'I', 0, "RETR %s", "f.bin"), conn_, kFtpErrStartDataTransfer);
  EXPECT_EQ(conn_.dataSocket, -1);
  EXPECT_EQ(Sent(), (Lines{"TYPE I", "PASV", "RETR f.bin"}));
  ExpectInStep();
  ExpectNoLeak(ftp, fds);
}

TEST_F(DataCmd, RefusedTypeOpensNoDataConnection) {
  const struct {
    const char *name;
    int type;
    int result;
    Lines sent;
  } cases[] = {
      {"TypeRefused", 'I', kFtpErrTypeFailed, {"TYPE I"}},
      {"UnknownLetter", 'T', kFtpErrBadTransferType, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtp ftp({On("TYPE").Reply({"504 Type not supported."}), kRetr});
    const int fds = kvtest::OpenFdCount();
    Open(ftp, kDataPortModePasv);
    EXPECT_EQ(FTPStartDataCmd(&conn_, kNetModeRead, c.type, 0, "RETR %s", "f.bin"), c.result);
    EXPECT_EQ(conn_.dataSocket, -1);
    EXPECT_EQ(conn_.curTransferType, 'A');
    EXPECT_EQ(Sent(), c.sent);
    ExpectNoLeak(ftp, fds);
  }
}

TEST_F(DataCmd, EndReadsTheFinalReplyOnlyAfterATransfer) {
  const struct {
    const char *name;
    Lines final;
    int didXfer;
    int result;
  } cases[] = {
      {"TransferComplete", {"226 Transfer complete."}, 1, 0},
      {"TransferFailed", {"426 Connection closed; transfer aborted."}, 1, kFtpErrDataTransferFailed},
      {"NoTransferReadsNothing", {}, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtp ftp({On("RETR").Reply({"150 Opening."}).Send("hello").Then(c.final)});
    const int fds = kvtest::OpenFdCount();
    Open(ftp, kDataPortModePasv);
    ASSERT_EQ(FTPStartDataCmd(&conn_, kNetModeRead, 'I', 0, "RETR %s", "f.bin"), 0);
    EXPECT_EQ(kvtest::ReadToEnd(conn_.dataSocket), "hello");
    EXPECT_FTP_RESULT(FTPEndDataCmd(&conn_, c.didXfer), conn_, c.result);
    EXPECT_EQ(conn_.dataSocket, -1);
    ExpectInStep();
    ExpectNoLeak(ftp, fds);
  }
}

// The server answers RETR with its final reply at once (and connects back
// afterwards): the accept still happens, and no second reply is awaited.
TEST_F(DataCmd, CommandAnsweredWithItsFinalReplyAtOnce) {
  FakeFtp ftp({On("RETR").Times(1).Reply({"226 Transfer complete."}).Send("early"), kRetr});
  const int fds = kvtest::OpenFdCount();
  Open(ftp, kDataPortModePort);
  ASSERT_EQ(FTPStartDataCmd(&conn_, kNetModeRead, 'I', 0, "RETR %s", "a"), 0);
  EXPECT_EQ(kvtest::ReadToEnd(conn_.dataSocket), "early");
  EXPECT_EQ(FTPEndDataCmd(&conn_, 1), 0);
  ExpectInStep();

  // The next transfer waits for its final reply again.
  ASSERT_EQ(FTPStartDataCmd(&conn_, kNetModeRead, 'I', 0, "RETR %s", "b"), 0);
  EXPECT_EQ(kvtest::ReadToEnd(conn_.dataSocket), "hello");
  EXPECT_EQ(FTPEndDataCmd(&conn_, 1), 0);
  EXPECT_EQ(conn_.lastFTPCmdResultNum, 226);
  ExpectInStep();
  EXPECT_EQ(Sent(), (Lines{"TYPE I", "PORT <addr>", "RETR a", "NOOP", "PORT <addr>", "RETR b", "NOOP"}));
  ExpectNoLeak(ftp, fds);
}

TEST_F(DataCmd, FailedAcceptAfterThePreliminaryReplyKeepsTheChannelInStep) {
  // The server never connects back and says so after its 150.
  FakeFtp ftp({On("RETR").Reply({"150 Opening."}).NoData().Then({"425 Can't open data connection."})});
  const int fds = kvtest::OpenFdCount();
  Open(ftp, kDataPortModePort);
  conn_.connTimeout = 1;
  EXPECT_FTP_RESULT(FTPStartDataCmd(&conn_, kNetModeRead, 'I', 0, "RETR %s", "f.bin"), conn_, kFtpErrAcceptDataSocket);
  EXPECT_EQ(conn_.dataSocket, -1);
  EXPECT_EQ(conn_.lastFTPCmdResultNum, 425);
  EXPECT_TRUE(ftp.Transfers().empty());
  ExpectInStep();
  EXPECT_EQ(Sent(), (Lines{"TYPE I", "PORT <addr>", "RETR f.bin", "NOOP"}));
  ExpectNoLeak(ftp, fds);
}

TEST_F(DataCmd, AbortInterruptsThenReadsOneReply) {
  // Many servers answer ABOR with two replies; the second belongs to the next command.
  FakeFtp ftp({On("RETR").Reply({"150 Opening."}).Stall(),
               On("ABOR").Reply({"426 Transfer aborted.", "226 Abort successful."})});
  const int fds = kvtest::OpenFdCount();
  Open(ftp, kDataPortModePasv);
  ASSERT_EQ(FTPStartDataCmd(&conn_, kNetModeRead, 'I', 0, "RETR %s", "f.bin"), 0);
  FTPAbortDataTransfer(&conn_);
  EXPECT_EQ(conn_.dataSocket, -1);
  EXPECT_EQ(conn_.lastFTPCmdResultNum, 426);
  EXPECT_EQ(Sent(), (Lines{"TYPE I", "PASV", "RETR f.bin", "<IAC IP><IAC DM>ABOR"}));
  const size_t start = IndexOf(gLog.debug, "Starting abort sequence.\n");
  const size_t end = IndexOf(gLog.debug, "End abort.\n");
  ASSERT_LT(start, gLog.debug.size());
  ASSERT_LT(end, gLog.debug.size());
  EXPECT_LT(start, end);
  EXPECT_EQ(FTPCmd(&conn_, "NOOP"), 2);
  EXPECT_EQ(conn_.lastFTPCmdResultNum, 226);
  ExpectNoLeak(ftp, fds);
}

TEST_F(DataCmd, AbortGivesUpOnASilentServer) {
  FakeFtp ftp({On("RETR").Reply({"150 Opening."}).Stall(),
               On("ABOR").Delay(std::chrono::milliseconds(3500)).Reply({"226 Late."})});
  const int fds = kvtest::OpenFdCount();
  Open(ftp, kDataPortModePasv);
  conn_.abortTimeout = 2;
  ASSERT_EQ(FTPStartDataCmd(&conn_, kNetModeRead, 'I', 0, "RETR %s", "f.bin"), 0);
  const auto t0 = std::chrono::steady_clock::now();
  FTPAbortDataTransfer(&conn_);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(3400));
  EXPECT_EQ(conn_.dataSocket, -1);
  EXPECT_LT(IndexOf(gLog.debug, "No response received to abort request.\n"), gLog.debug.size());
  EXPECT_EQ(IndexOf(gLog.debug, "End abort.\n"), gLog.debug.size());
  ExpectNoLeak(ftp, fds);
}

// Data queued to a server that stopped reading: ending the command (as a
// caller that gives up does) closes at once instead of lingering for it.
TEST_F(DataCmd, EndWithUnsentDataReturnsAtOnce) {
  for (const int mode : {kDataPortModePasv, kDataPortModePort}) {
    SCOPED_TRACE(mode);
    FakeFtp ftp({On("STOR").Reply({"150 Go."}).Stall()});
    const int fds = kvtest::OpenFdCount();
    Open(ftp, mode);
    ASSERT_EQ(FTPStartDataCmd(&conn_, kNetModeWrite, 'I', 0, "STOR %s", "f.bin"), 0);
    const std::string block(65536, 'x');
    size_t queued = 0;
    for (ssize_t n; (n = send(conn_.dataSocket, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL)) > 0;)
      queued += static_cast<size_t>(n);
    ASSERT_GT(queued, 0u);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(FTPEndDataCmd(&conn_, 0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(conn_.dataSocket, -1);
    ExpectInStep();
    EXPECT_EQ(Sent(), (Lines{"TYPE I", mode == kDataPortModePasv ? "PASV" : "PORT <addr>", "STOR f.bin", "NOOP"}));
    ExpectNoLeak(ftp, fds);
  }
}

TEST_F(DataCmd, AbortWithoutADataConnectionDoesNothing) {
  FakeFtp ftp;
  Open(ftp, kDataPortModePasv);
  FTPAbortDataTransfer(&conn_);
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(gLog.debug.empty());
  EXPECT_TRUE(gLog.error.empty());
}

TEST_F(DataCmd, ClosingASessionAbortsItsOpenTransfer) {
  FakeFtp ftp({On("RETR").Reply({"150 Opening."}).Stall()});
  const int fds = kvtest::OpenFdCount();
  Open(ftp, kDataPortModePasv);
  ASSERT_EQ(FTPStartDataCmd(&conn_, kNetModeRead, 'I', 0, "RETR %s", "f.bin"), 0);
  EXPECT_EQ(FTPCloseHost(&conn_), 0);
  EXPECT_EQ(conn_.dataSocket, -1);
  EXPECT_EQ(Sent(), (Lines{"TYPE I", "PASV", "RETR f.bin", "<IAC IP><IAC DM>ABOR", "QUIT"}));
  ExpectNoLeak(ftp, fds);
}

TEST_F(DataCmd, EntryChecks) {
  EXPECT_EQ(FTPStartDataCmd(nullptr, kNetModeRead, 'I', 0, "LIST"), kFtpErrBadParameter);
  EXPECT_EQ(FTPEndDataCmd(nullptr, 1), kFtpErrBadParameter);
  FTPConnectionInfo blank{};
  EXPECT_EQ(FTPStartDataCmd(&blank, kNetModeRead, 'I', 0, "LIST"), kFtpErrBadMagic);
  EXPECT_EQ(FTPEndDataCmd(&blank, 1), kFtpErrBadMagic);
  EXPECT_EQ(blank.errNo, 0);
}

}  // namespace
