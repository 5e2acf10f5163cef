// The control channel and data connections of the library against every real
// FTP server the tests run: greeting and recognition, feature probing as each
// server's answers make it, and a data connection in every data port mode.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>

#include "ftplib/internal/control.h"
#include "ftplib/internal/data.h"
#include "ftplib/internal/features.h"
#include "ftplib/init.h"
#include "ftplib/internal/reply.h"
#include "ftplib/session.h"
#include "testutil/ftp/ftp_servers.h"
#include "testutil/ftp/session.h"

namespace {

using kvtest::FtpServer;
using kvtest::FtpServerKind;
using kvtest::KindName;
using kvtest::ServerTestName;

constexpr int U = kCapabilityUnknown;

// A record for `srv` with its buffer but no connection, for driving the
// control channel by hand; it closes without a QUIT of its own.
struct Session : kvtest::ServerSession {
  explicit Session(const FtpServer &srv) : ServerSession(srv, 4096) {
    if (FTPAllocateHost(&conn) != 0) throw std::runtime_error("buffer allocation failed");
  }
  ~Session() { FTPShutdownHost(&conn); }
};

class RealControl : public ::testing::TestWithParam<FtpServerKind> {};

TEST_P(RealControl, GreetingIsReadAndTheServerRecognised) {
  FtpServer srv(GetParam());
  Session s(srv);
  ASSERT_EQ(OpenControlConnection(&s.conn, "127.0.0.1", srv.port()), 0);
  EXPECT_EQ(s.conn.connected, 1);
  EXPECT_EQ(s.conn.lastFTPCmdResultNum, 220);
  EXPECT_EQ(s.conn.serverType, GetParam() == FtpServerKind::kProftpd ? kFtpServerProFtpd : kFtpServerUnknown);
  if (GetParam() == FtpServerKind::kPureFtpd) {
    EXPECT_EQ(s.conn.lastFTPCmdResultLL.nLines, 5);
  }
  // In step: the next command reads its own reply (some servers refuse NOOP
  // before a login).
  const int noop = FTPCmd(&s.conn, "NOOP");
  EXPECT_TRUE(noop == 2 || noop == 5) << noop;
  s.conn.eofOkay = 1;
  EXPECT_EQ(FTPCmd(&s.conn, "QUIT"), 2);
}

struct Capabilities {
  int hasFEAT, hasPASV, hasSIZE, hasMDTM, hasREST, hasUTIME, hasMLST, hasMLSD, hasCLNT, mlsFeatures;
  bool operator==(const Capabilities &) const = default;
};

void PrintTo(const Capabilities &c, std::ostream *os) {
  *os << "FEAT " << c.hasFEAT << " PASV " << c.hasPASV << " SIZE " << c.hasSIZE << " MDTM " << c.hasMDTM
      << " REST " << c.hasREST << " UTIME " << c.hasUTIME << " MLST " << c.hasMLST << " MLSD " << c.hasMLSD
      << " CLNT " << c.hasCLNT << " facts 0x" << std::hex << c.mlsFeatures;
}

// What the keyword rules make of each server's FEAT answer (to a user login):
// a capability a server does not list stays unknown, whatever it can do.
Capabilities Expected(FtpServerKind kind) {
  switch (kind) {
    case FtpServerKind::kVsftpd:
      return {1, 1, 1, 1, 1, U, U, U, U, 0};
    case FtpServerKind::kProftpd:
      return {1, U, 1, 1, 1, U, 1, 1, 1,
              kMlsFactModify | kMlsFactPerm | kMlsFactSize | kMlsFactType | kMlsFactUnixGroup | kMlsFactUnixMode |
                  kMlsFactUnixOwner};
    case FtpServerKind::kPureFtpd:
      return {1, 1, 1, 1, 1, U, 1, 1, U,
              kMlsFactType | kMlsFactSize | kMlsFactModify | kMlsFactUnixMode | kMlsFactUnixUid | kMlsFactUnixGid};
    case FtpServerKind::kPyftpdlib:
      return {1, U, 1, 1, 1, U, 1, 1, U,
              kMlsFactType | kMlsFactPerm | kMlsFactSize | kMlsFactModify | kMlsFactUnixMode | kMlsFactUnixUid |
                  kMlsFactUnixGid};
  }
  return {};
}

TEST_P(RealControl, FeatureProbeSetsWhatTheServerLists) {
  FtpServer srv(GetParam());
  Session s(srv);
  ASSERT_EQ(OpenControlConnection(&s.conn, "127.0.0.1", srv.port()), 0);
  kvtest::LogInRaw(&s.conn, srv);
  EXPECT_EQ(FTPQueryFeatures(&s.conn), 2);
  const FTPConnectionInfo &c = s.conn;
  EXPECT_EQ((Capabilities{c.hasFEAT, c.hasPASV, c.hasSIZE, c.hasMDTM, c.hasREST, c.hasUTIME, c.hasMLST, c.hasMLSD,
                          c.hasCLNT, c.mlsFeatures}),
            Expected(GetParam()));
  // None of these servers offers the buffer-size SITE commands.
  for (int v : {c.hasRETRBUFSIZE, c.hasRBUFSIZ, c.hasRBUFSZ, c.hasSTORBUFSIZE, c.hasSBUFSIZ, c.hasSBUFSZ})
    EXPECT_NE(v, 1);
  // The session is still in step: the next command reads its own reply.
  EXPECT_EQ(FTPCmd(&s.conn, "NOOP"), 2);
  EXPECT_EQ(s.conn.lastFTPCmdResultNum, 200);
}

INSTANTIATE_TEST_SUITE_P(Servers, RealControl, ::testing::ValuesIn(kvtest::kAllFtpServerKinds), ServerTestName);

// Runs one data command by hand: connection, command, accept, data, final reply.
std::string Transfer(FTPConnectionInfo *c, int mode, const char *command) {
  EXPECT_EQ(OpenDataConnection(c, mode), 0);
  ResponsePtr rp = InitResponse();
  const int r = RCmd(c, rp, "%s", command);
  DoneWithResponse(c, rp);
  EXPECT_EQ(r, 1) << command;
  if (r != 1) return {};
  EXPECT_EQ(AcceptDataConnection(c), 0);
  std::string got = kvtest::ReadToEnd(c->dataSocket);
  // Close at end of data before the final reply: some servers hold their 226
  // back while the connection stays open.
  CloseDataConnection(c);
  rp = InitResponse();
  EXPECT_EQ(GetResponse(c, rp), 0);
  EXPECT_EQ(rp->codeType, 2) << rp->code;
  DoneWithResponse(c, rp);
  return got;
}

class RealData : public ::testing::TestWithParam<std::tuple<FtpServerKind, int>> {};

TEST_P(RealData, ListAndRetrieveThroughEachDataPortMode) {
  const auto [kind, mode] = GetParam();
  FtpServer srv(kind);
  std::string bytes(70000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 256);
  {
    std::ofstream out(srv.root() + "/blob.bin", std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  Session s(srv);
  ASSERT_EQ(OpenControlConnection(&s.conn, "127.0.0.1", srv.port()), 0);
  kvtest::LogInRaw(&s.conn, srv);
  ASSERT_EQ(FTPCmd(&s.conn, "TYPE I"), 2);

  EXPECT_EQ(Transfer(&s.conn, mode, "RETR blob.bin"), bytes);
  const int settled = mode == kDataPortModePort ? kDataPortModePort : kDataPortModePasv;
  EXPECT_EQ(s.conn.dataPortMode, settled);
  EXPECT_NE(Transfer(&s.conn, s.conn.dataPortMode, "LIST").find("blob.bin"), std::string::npos);
  EXPECT_EQ(FTPCmd(&s.conn, "NOOP"), 2);
}

std::string ModeTestName(const ::testing::TestParamInfo<std::tuple<FtpServerKind, int>> &info) {
  static constexpr const char *kModeNames[] = {"Port", "Pasv", "PasvThenPort"};
  return KindName(std::get<0>(info.param)) + "_" + kModeNames[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Servers, RealData,
                         ::testing::Combine(::testing::ValuesIn(kvtest::kAllFtpServerKinds),
                                            ::testing::Values(kDataPortModePort, kDataPortModePasv,
                                                              kDataPortModePasvThenPort)),
                         ModeTestName);

}  // namespace
