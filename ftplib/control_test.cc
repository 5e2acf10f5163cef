#include "ftplib/internal/control.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ftplib/init.h"
#include "ftplib/reply.h"
#include "ftplib/session.h"
#include "strn/strn.h"
#include "testutil/ftp/fake_ftp.h"
#include "testutil/ftp/lists.h"
#include "testutil/ftp/result.h"
#include "testutil/ftp/session.h"
#include "testutil/netns.h"
#include "testutil/skip.h"
#include "testutil/sockpair.h"

namespace {

using kvtest::FakeFtp;
using kvtest::gLog;
using kvtest::Greeting;
using kvtest::LinesOf;

LineList MakeLines(const std::vector<std::string> &lines) {
  LineList ll{};
  for (const auto &l : lines) AddLine(&ll, l.c_str());
  return ll;
}

TEST(ServerRecognition, FirstMatchingRuleOfTheTableWins) {
  struct Case {
    std::vector<std::string> greeting;
    int type;
  };
  const Case cases[] = {
      {{"ProFTPD 1.3.8 Server (ftptest) [127.0.0.1]"}, kFtpServerProFtpd},
      {{"ProFTPD Server (ftptest proftpd) [127.0.0.1]"}, kFtpServerProFtpd},
      {{"Welcome to ProFTPD"}, kFtpServerUnknown},
      {{"Serv-U FTP Server v6.4 ready..."}, kFtpServerServU},
      {{"host FTP server (Version wu-2.6.2) Kavexd"}, kFtpServerWuFtpd},
      {{"Kavexd 1.0 ready"}, kFtpServerKavexd},
      {{"Microsoft FTP Service"}, kFtpServerMicrosoft},
      {{"WFTPD 2.0 service"}, kFtpServerWftpd},
      {{"a VFTPD b"}, kFtpServerVftpd},
      {{"FTP-Max ready"}, kFtpServerFtpMax},
      {{"Roxen Challenger"}, kFtpServerRoxen},
      {{"Hello", "WarFTPd 1.82 ready"}, kFtpServerWarFtpd},
      {{"Roxen", "WarFTPd"}, kFtpServerRoxen},
      {{"(vsFTPd 3.0.3)"}, kFtpServerUnknown},
      {{"proftpd"}, kFtpServerUnknown},  // case matters
      {{}, kFtpServerUnknown},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.greeting.empty() ? "(none)" : c.greeting[0]);
    LineList ll = MakeLines(c.greeting);
    EXPECT_EQ(RecognizeServerType(&ll), c.type);
    DisposeLineListContents(&ll);
  }
}

int gConnectMsgs = 0;
void CountConnectMsg(const FTPConnectionInfo *, ResponsePtr) { ++gConnectMsgs; }

// A session record, not connected, whose greetings are counted.
class ControlConnection : public kvtest::FakeSessionTest {
 protected:
  void SetUp() override {
    gConnectMsgs = 0;
    conn_.onConnectMsgProc = CountConnectMsg;
    fdsBefore_ = kvtest::OpenFdCount();
  }
  bool Unconnected() const { return conn_.connected == 0 && conn_.ctrlSocketR == -1 && conn_.ctrlSocketW == -1; }

  int fdsBefore_ = 0;
};

TEST_F(ControlConnection, GreetingIsReadAndTheServerRecognised) {
  FakeFtp ftp({Greeting({"220 ProFTPD Server (ftptest) [127.0.0.1]"})});
  fdsBefore_ = kvtest::OpenFdCount();
  ASSERT_EQ(OpenControlConnection(&conn_, "127.0.0.1", ftp.port()), 0);
  EXPECT_EQ(conn_.connected, 1);
  EXPECT_EQ(conn_.serverType, kFtpServerProFtpd);
  EXPECT_STREQ(conn_.ip, "127.0.0.1");
  EXPECT_STREQ(conn_.actualHost, "127.0.0.1");
  EXPECT_EQ(ntohs(conn_.servCtlAddr.sin_port), ftp.port());
  EXPECT_EQ(ntohl(conn_.ourCtlAddr.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(conn_.ctrlSocketR, conn_.ctrlSocketW);
  EXPECT_EQ(gConnectMsgs, 1);
  EXPECT_EQ(conn_.lastFTPCmdResultNum, 220);
  EXPECT_NE(std::find(gLog.debug.begin(), gLog.debug.end(), "Remote server is running ProFTPD.\n"),
            gLog.debug.end());
  int on = 0;
  socklen_t len = sizeof(on);
  getsockopt(conn_.ctrlSocketR, SOL_SOCKET, SO_OOBINLINE, &on, &len);
  EXPECT_EQ(on, 1);
  CloseControlConnection(&conn_);
  EXPECT_TRUE(Unconnected());
  ASSERT_TRUE(ftp.WaitForSessionsEnded(1));
  EXPECT_EQ(kvtest::OpenFdCount(), fdsBefore_);
}

TEST_F(ControlConnection, BlankLineInsideTheGreetingIsOneOfItsLines) {
  FakeFtp ftp({Greeting({"220-Welcome", "", "220 Ready."})});
  ASSERT_EQ(OpenControlConnection(&conn_, "127.0.0.1", ftp.port()), 0);
  EXPECT_EQ(conn_.connected, 1);
  EXPECT_TRUE(gLog.error.empty());
  EXPECT_EQ(LinesOf(conn_.lastFTPCmdResultLL), (std::vector<std::string>{"Welcome", "", "Ready."}));
  // The session goes on after it.
  EXPECT_EQ(FTPCmd(&conn_, "NOOP"), 2);
  EXPECT_EQ(ftp.Commands(), std::vector<std::string>{"NOOP"});
}

TEST_F(ControlConnection, NamedHostShowsItsOfficialName) {
  FakeFtp ftp;
  ASSERT_EQ(OpenControlConnection(&conn_, "localhost", ftp.port()), 0);
  EXPECT_STREQ(conn_.actualHost, "localhost");
  EXPECT_STREQ(conn_.ip, "127.0.0.1");
}

TEST_F(ControlConnection, FailuresLeaveTheSessionUnconnectedWithoutLeaks) {
  struct Case {
    const char *name;
    std::vector<kvtest::FakeRule> rules;
    int result;
    const char *error;  // the first error line
    int connectMsgs;
  };
  const Case cases[] = {
      {"Greeting530", {Greeting({"530 Too many users"})}, kFtpErrConnectRetryable,
       "Server hungup immediately after connect.\n", 1},
      {"Greeting421", {Greeting({"421 Service not available"})}, kFtpErrControlClosed,
       "Remote host has closed the connection.\n", 0},
      {"ClosedAtOnce", {Greeting({}).CloseBefore()}, kFtpErrControlClosed,
       "Remote host has closed the connection.\n", 0},
      {"GreetingNotACode", {Greeting({"Hello there"})}, kFtpErrInvalidReply, "Invalid reply: \"Hello there\"\n", 0},
      {"NoGreeting", {Greeting({}).Delay(std::chrono::milliseconds(4500))}, kFtpErrControlTimedOut,
       "Could not read reply from control connection -- timed out.\n", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    gLog = {};
    gConnectMsgs = 0;
    {
      FakeFtp ftp(c.rules);
      EXPECT_FTP_RESULT_ERRNO(OpenControlConnection(&conn_, "127.0.0.1", ftp.port()), conn_, c.result, c.result);
      EXPECT_TRUE(Unconnected());
      ASSERT_FALSE(gLog.error.empty());
      EXPECT_EQ(gLog.error[0], c.error);
      EXPECT_EQ(gConnectMsgs, c.connectMsgs);
    }
    EXPECT_EQ(kvtest::OpenFdCount(), fdsBefore_);
  }
}

TEST_F(ControlConnection, ConnectFailuresMapToTheirCodes) {
  sockaddr_in refusing{};
  { kvtest::Fd gone = kvtest::Listen(1, &refusing); }
  EXPECT_FTP_RESULT(OpenControlConnection(&conn_, "127.0.0.1", ntohs(refusing.sin_port)), conn_, kFtpErrConnectRefused);
  ASSERT_EQ(gLog.error.size(), 1u);
  EXPECT_EQ(gLog.error[0], "Could not connect to 127.0.0.1: Connection refused.\n");

  // A listener whose queue is full never completes the connect.
  sockaddr_in full{};
  kvtest::Fd l = kvtest::Listen(0, &full);
  std::vector<kvtest::Fd> fillers;
  for (int i = 0; i < 8; ++i) {
    kvtest::Fd f(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    connect(f.get(), reinterpret_cast<const sockaddr *>(&full), sizeof(full));
    fillers.push_back(std::move(f));
  }
  conn_.connTimeout = 1;
  gLog = {};
  EXPECT_EQ(OpenControlConnection(&conn_, "127.0.0.1", ntohs(full.sin_port)), kFtpErrConnectRetryable);
  ASSERT_EQ(gLog.error.size(), 1u);
  EXPECT_EQ(gLog.error[0], "Could not connect to 127.0.0.1 -- try again later: Connection timed out.\n");

  // The resolver refuses an over-long label itself: nothing leaves the machine.
  const std::string unknown = std::string(70, 'q') + ".invalid";
  gLog = {};
  EXPECT_EQ(OpenControlConnection(&conn_, unknown.c_str(), 21), kFtpErrUnknownHost);
  ASSERT_EQ(gLog.error.size(), 1u);
  EXPECT_EQ(gLog.error[0], unknown + ": unknown host.\n");
  EXPECT_TRUE(Unconnected());
  fillers.clear();
  l.reset();
  EXPECT_EQ(kvtest::OpenFdCount(), fdsBefore_);
}

TEST_F(ControlConnection, FirewallIsDialledInsteadOfTheHost) {
  FakeFtp firewall;
  conn_.firewallType = kFirewallUserAtHost;
  Strncpy(conn_.firewallHost, "127.0.0.1", sizeof(conn_.firewallHost));
  conn_.firewallPort = firewall.port();
  ASSERT_EQ(OpenControlConnection(&conn_, "ftp.example.invalid", 21), 0);
  EXPECT_EQ(firewall.Connections(), 1);
}

TEST_F(ControlConnection, EveryAddressOfTheHostIsTriedInTurn) {
  static uint16_t port;
  FakeFtp ftp;
  port = ftp.port();
  // Nothing listens on 127.0.0.2 and 127.0.0.3 at the fake's port.
  const int rc = kvtest::WithHostsFile(
      "127.0.0.2 multi.test\n127.0.0.3 multi.test\n127.0.0.1 multi.test\n", nullptr, [] {
        FTPLibraryInfo lib{};
        FTPConnectionInfo conn{};
        FTPInitLibrary(&lib);
        FTPInitConnectionInfo(&lib, &conn, 4096);
        conn.connTimeout = 2;
        conn.ctrlTimeout = 3;
        if (OpenControlConnection(&conn, "multi.test", port) != 0) return 1;
        if (std::string(conn.ip) != "127.0.0.1") return 2;
        if (std::string(conn.actualHost) != "multi.test") return 3;
        FTPShutdownHost(&conn);
        return 0;
      });
  if (rc == kvtest::kNoNamespace) KV_SKIP_OR_FAIL("no private mount namespace here");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ftp.Connections(), 1);
}

TEST_F(ControlConnection, AdoptedStreamsAndSocketAreEachClosedOnce) {
  auto [client, server] = kvtest::ConnectedPair();
  const int fd = client.release();
  conn_.ctrlSocketR = conn_.ctrlSocketW = fd;
  conn_.cin = fdopen(dup(fd), "r");
  conn_.cout = fdopen(dup(fd), "w");
  ASSERT_NE(conn_.cin, nullptr);
  ASSERT_NE(conn_.cout, nullptr);
  server.reset();
  CloseControlConnection(&conn_);
  EXPECT_EQ(conn_.cin, nullptr);
  EXPECT_EQ(conn_.cout, nullptr);
  EXPECT_TRUE(Unconnected());
  EXPECT_EQ(kvtest::OpenFdCount(), fdsBefore_);
}

TEST(TelnetInterrupt, PutsIpThenAnUrgentDataMarkOnTheWire) {
  auto [client, server] = kvtest::ConnectedPair();
  FTPLibraryInfo lib{};
  FTPConnectionInfo conn{};
  FTPInitLibrary(&lib);
  FTPInitConnectionInfo(&lib, &conn, 4096);
  conn.ctrlSocketR = conn.ctrlSocketW = client.get();
  const int on = 1;
  setsockopt(server.get(), SOL_SOCKET, SO_OOBINLINE, &on, sizeof(on));
  SendTelnetInterrupt(&conn);
  unsigned char got[4] = {};
  size_t have = 0;
  while (have < 3) {
    const ssize_t n = recv(server.get(), got + have, 3 - have, 0);
    ASSERT_GT(n, 0);
    have += static_cast<size_t>(n);
  }
  // The last byte is the urgent one.
  EXPECT_EQ(sockatmark(server.get()), 1);
  ASSERT_EQ(recv(server.get(), got + 3, 1, 0), 1);
  EXPECT_EQ(std::vector<int>(got, got + 4), (std::vector<int>{255, 244, 255, 242}));
}

// Name look-ups of the local machine, each in a namespace of its own.
struct HostNameCase {
  const char *name;
  const char *hostname;
  const char *hosts;
  const char *resolvConf;  // nullptr: no such file
  int result;
  const char *want;
};

const HostNameCase kHostNameCases[] = {
    {"SystemNameWithADot", "box.lan.example", "127.0.0.1 localhost\n", nullptr, 2, "box.lan.example"},
    {"OfficialName", "box", "127.0.0.1 box.corp.example box\n", nullptr, 3, "box.corp.example"},
    {"AliasName", "box", "127.0.0.1 box box. box.alias.example\n", nullptr, 4, "box.alias.example"},
    {"DomainOfTheResolverFile", "box", "127.0.0.1 box\n", "# comment\nnameserver 10.0.0.1\ndomain example.org.\n",
     7, "box.example.org"},
    {"DomainBeginningWithADot", "box", "127.0.0.1 box\n", "domain .example.net\n", 7, "box.example.net"},
    {"FirstDomainLineWins", "box", "127.0.0.1 box\n", "search a.b\ndomain first.example\ndomain second.example\n", 7,
     "box.first.example"},
    {"NoDomain", "box", "127.0.0.1 box\n", "nameserver 10.0.0.1\n domain indented.example\n", -1, ""},
    {"NoResolverFile", "box", "127.0.0.1 box\n", nullptr, -1, ""},
};

const HostNameCase *gHostNameCase;
std::string gResolvPath;

TEST(OurHostName, IsCompletedAsFarAsTheSystemAllows) {
  for (const auto &c : kHostNameCases) {
    SCOPED_TRACE(c.name);
    char dir[] = "/tmp/kvresolvXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    gResolvPath = std::string(dir) + "/resolv.conf";
    if (c.resolvConf != nullptr) {
      FILE *fp = fopen(gResolvPath.c_str(), "w");
      fputs(c.resolvConf, fp);
      fclose(fp);
    }
    gHostNameCase = &c;
    const int rc = kvtest::WithHostsFile(c.hosts, c.hostname, [] {
      char buf[64];
      std::memset(buf, 'z', sizeof(buf));
      const int r = GetOurHostNameFrom(buf, sizeof(buf), gResolvPath.c_str());
      if (r != gHostNameCase->result) return 1;
      if (std::string(buf) != gHostNameCase->want) return 2;
      return 0;
    });
    unlink(gResolvPath.c_str());
    rmdir(dir);
    if (rc == kvtest::kNoNamespace) KV_SKIP_OR_FAIL("no private namespaces here");
    EXPECT_EQ(rc, 0);
  }
}

TEST(SockLimit, ZeroMeansNoLimitNotAtOnce) {
  EXPECT_EQ(SockLimit(5), 5);
  EXPECT_GE(SockLimit(0), 20 * 24 * 3600);
  EXPECT_LE(static_cast<long long>(SockLimit(0)) * 1000, 0x7FFFFFFFLL);  // fits poll()
  EXPECT_EQ(SockLimit(0xFFFFFFFFu), SockLimit(0));
}

}  // namespace
