#include "ftplib/session.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ftplib/init.h"
#include "ftplib/internal/control.h"
#include "ftplib/internal/session.h"
#include "ftplib/reply.h"
#include "strn/strn.h"
#include "testutil/ftp/fake_ftp.h"
#include "testutil/ftp/result.h"
#include "testutil/ftp/session.h"
#include "testutil/sockpair.h"

namespace {

using kvtest::FakeFtp;
using kvtest::FakeRule;
using kvtest::gLog;
using kvtest::Greeting;
using kvtest::Has;
using kvtest::Lines;
using kvtest::On;
using kvtest::OnPrefix;
using kvtest::Starting;

constexpr char kAnonPass[] = "tester@example.org";

// The redial loop's clock: each reading advances it by `step` seconds, so an
// attempt "takes" step seconds; sleeps are recorded and pass at once.
struct FakeClock {
  time_t now = 1000;
  time_t step = 0;
  int reads = 0;
  std::vector<unsigned> sleeps;
};
FakeClock gClock;

time_t ClockNow() {
  ++gClock.reads;
  const time_t t = gClock.now;
  gClock.now += gClock.step;
  return t;
}
void ClockSleep(unsigned seconds) {
  gClock.sleeps.push_back(seconds);
  gClock.now += seconds;
}

std::vector<std::pair<int, int>> gRedials;
void RecordRedial(const FTPConnectionInfo *, int mode, int val) { gRedials.emplace_back(mode, val); }

// A port on 127.0.0.1 where nothing listens.
uint16_t RefusingPort() {
  sockaddr_in a{};
  kvtest::Fd gone = kvtest::Listen(1, &a);
  return ntohs(a.sin_port);
}

const FakeRule kPwd = On("PWD").Reply({"257 \"/home/ann\" is the current directory."});

// One session record for user ann on the fake; no test sleeps (fake clock).
class Session : public kvtest::FakeSessionTest {
 protected:
  Session() { options_.anonPassword = kAnonPass; }
  void SetUp() override {
    gClock = {};
    gRedials.clear();
    FTPSetRedialClock({.now = ClockNow, .sleep = ClockSleep});
    Reset();
  }
  void TearDown() override {
    FakeSessionTest::TearDown();
    FTPSetRedialClock({});
  }
  // A fresh record for `user`, not connected, its redials recorded; the
  // test sets the port.
  void Reset(const char *user = "ann", const char *pass = "secret") {
    FakeSessionTest::Reset(user, pass);
    conn_.redialStatusProc = RecordRedial;
  }
  // Connects to the fake (or through it as the firewall) for FTPLoginHost.
  void Connect(const FakeFtp &ftp) {
    if (conn_.firewallType != kFirewallNone) {
      Strncpy(conn_.firewallHost, "127.0.0.1", sizeof(conn_.firewallHost));
      conn_.firewallPort = ftp.port();
      ASSERT_EQ(OpenControlConnection(&conn_, conn_.host, 21), 0);
    } else {
      ASSERT_EQ(OpenControlConnection(&conn_, "127.0.0.1", ftp.port()), 0);
    }
  }
};

// ---- Login ----

struct FirewallCase {
  int type;
  std::vector<FakeRule> rules;
  Lines sent;
};

const FirewallCase kFirewallCases[] = {
    {kFirewallNone,
     {On("PASS").Reply({"332 Need account for login."}), On("ACCT").Reply({"230 Logged in."})},
     {"USER ann", "PASS secret", "ACCT acct1", "PWD"}},
    {kFirewallUserAtHost, {}, {"USER ann@h.invalid", "PASS secret", "PWD"}},
    {kFirewallLoginThenUserAtHost, {}, {"USER fwu", "PASS fwpw", "USER ann@h.invalid", "PASS secret", "PWD"}},
    {kFirewallLoginThenSite,
     {OnPrefix("SITE").Reply({"220 Connected to h.invalid."})},
     {"USER fwu", "PASS fwpw", "SITE h.invalid", "USER ann", "PASS secret", "PWD"}},
    {kFirewallLoginThenOpen,
     {On("OPEN").Reply({"220 Connected to h.invalid."})},
     {"USER fwu", "PASS fwpw", "OPEN h.invalid", "USER ann", "PASS secret", "PWD"}},
    {kFirewallUserAtFwUserAtHost, {}, {"USER ann@fwu@h.invalid", "PASS secret@fwpw", "PWD"}},
    {kFirewallFwUserAtHostThenUser, {}, {"USER fwu@h.invalid", "PASS fwpw", "USER ann", "PASS secret", "PWD"}},
    {kFirewallUserAtHostFwUserAcct,
     {On("PASS").Reply({"332 Need account for login."}), On("ACCT").Reply({"230 Logged in."})},
     {"USER ann@h.invalid fwu", "PASS secret", "ACCT fwpw", "PWD"}},
};

TEST_F(Session, EveryFirewallTypeSendsItsLoginSequence) {
  for (const auto &c : kFirewallCases) {
    SCOPED_TRACE(c.type);
    Reset();
    Strncpy(conn_.host, "h.invalid", sizeof(conn_.host));
    Strncpy(conn_.acct, "acct1", sizeof(conn_.acct));
    Strncpy(conn_.firewallUser, "fwu", sizeof(conn_.firewallUser));
    Strncpy(conn_.firewallPass, "fwpw", sizeof(conn_.firewallPass));
    conn_.firewallType = c.type;
    std::vector<FakeRule> rules = c.rules;
    rules.push_back(kPwd);
    FakeFtp ftp(rules);
    const int fds = kvtest::OpenFdCount();
    Connect(ftp);
    EXPECT_EQ(FTPLoginHost(&conn_), 0);
    EXPECT_EQ(ftp.NormalisedCommands(), c.sent);
    EXPECT_EQ(conn_.loggedIn, 1);
    ASSERT_NE(conn_.startingWorkingDirectory, nullptr);
    EXPECT_STREQ(conn_.startingWorkingDirectory, "/home/ann");
    EXPECT_EQ(conn_.curTransferType, 'A');
    EXPECT_STREQ(conn_.pass, "******");
    EXPECT_TRUE(Has(gLog.debug, "Logged in to h.invalid as ann.\n"));
    for (const auto &l : gLog.debug) {
      EXPECT_EQ(l.find("secret"), std::string::npos) << l;
      EXPECT_EQ(l.find("fwpw"), std::string::npos) << l;
    }
    EXPECT_TRUE(gLog.error.empty());
    ExpectNoLeak(ftp, 1, fds);
  }
}

struct LoginCase {
  const char *name;
  const char *user;
  const char *pass;
  int firewallType;
  std::vector<FakeRule> rules;
  int result;
  Lines sent;
  const char *userAfter;
  const char *passAfter;
  const char *error;  // an error line expected; nullptr: none at all
};

const LoginCase kLoginCases[] = {
    {"Named", "ann", "secret", kFirewallNone, {}, 0, {"USER ann", "PASS secret", "PWD"}, "ann", "******", nullptr},
    {"EmptyUserIsAnonymousWithTheDefaultPassword", "", "", kFirewallNone, {}, 0,
     {"USER anonymous", std::string("PASS ") + kAnonPass, "PWD"}, "anonymous", kAnonPass, nullptr},
    {"FtpIsAnonymousToo", "ftp", "", kFirewallNone, {}, 0, {"USER ftp", std::string("PASS ") + kAnonPass, "PWD"},
     "ftp", kAnonPass, nullptr},
    {"AnonymousKeepsItsOwnPassword", "anonymous", "me@here", kFirewallNone, {}, 0,
     {"USER anonymous", "PASS me@here", "PWD"}, "anonymous", "me@here", nullptr},
    {"UserAnswered230NeedsNoPass", "ann", "secret", kFirewallNone, {On("USER").Reply({"230 Come in."})}, 0,
     {"USER ann", "PWD"}, "ann", "******", nullptr},
    {"RefusedBeforePass", "ann", "secret", kFirewallNone, {On("USER").Reply({"530 Not you."})}, kFtpErrUserRefused,
     {"USER ann"}, "ann", "******", nullptr},
    {"RefusedAfterPass", "ann", "secret", kFirewallNone, {On("PASS").Reply({"530 Login incorrect."})},
     kFtpErrUserOrPassRefused, {"USER ann", "PASS secret"}, "ann", "******", nullptr},
    {"Refused550", "ann", "secret", kFirewallNone, {On("PASS").Reply({"550 No."})}, kFtpErrLoginFailed,
     {"USER ann", "PASS secret"}, "ann", "******", nullptr},
    {"ServerClosingAtUser", "ann", "secret", kFirewallNone, {On("USER").Reply({"421 Going down."})},
     kFtpErrControlClosed, {"USER ann"}, "ann", "******", ""},
    {"ServerClosingAtPass", "ann", "secret", kFirewallNone, {On("PASS").Reply({"421 Going down."})},
     kFtpErrControlClosed, {"USER ann", "PASS secret"}, "ann", "******", ""},
    {"UnknownCode", "ann", "secret", kFirewallNone, {On("USER").Reply({"200 Whatever."})}, kFtpErrLoginFailed,
     {"USER ann"}, "ann", "******", "Unexpected response: Whatever.\n"},
    {"AccountAskedByAFirewallWithoutOne", "ann", "secret", kFirewallUserAtHost,
     {On("USER").Reply({"332 Need account."})}, kFtpErrLoginFailed, {"USER ann@127.0.0.1"}, "ann", "******",
     "Unexpected response: Need account.\n"},
};

TEST_F(Session, LoginOutcomes) {
  for (const auto &c : kLoginCases) {
    SCOPED_TRACE(c.name);
    Reset(c.user, c.pass);
    conn_.firewallType = c.firewallType;
    std::vector<FakeRule> rules = c.rules;
    rules.push_back(kPwd);
    FakeFtp ftp(rules);
    const int fds = kvtest::OpenFdCount();
    Connect(ftp);
    const int r = FTPLoginHost(&conn_);
    EXPECT_FTP_RESULT(r, conn_, c.result);
    if (r < 0) {
      EXPECT_EQ(conn_.loggedIn, 0);
    }
    EXPECT_EQ(ftp.NormalisedCommands(), c.sent);
    EXPECT_STREQ(conn_.user, c.userAfter);
    EXPECT_STREQ(conn_.pass, c.passAfter);
    if (c.error == nullptr) {
      EXPECT_TRUE(gLog.error.empty());
    } else if (c.error[0] != '\0') {
      EXPECT_TRUE(Has(gLog.error, c.error));
    }
    ExpectNoLeak(ftp, 1, fds);
  }
}

TEST_F(Session, PasswordIsNeverTracedForANamedLogin) {
  FakeFtp ftp({kPwd});
  Connect(ftp);
  ASSERT_EQ(FTPLoginHost(&conn_), 0);
  EXPECT_TRUE(Has(gLog.debug, "Cmd: PASS xxxxxxxx\n"));
  for (const auto &l : gLog.debug) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
}

// A server that keeps asking again must not hold the login for ever.
TEST_F(Session, LoginThatNeverEndsIsCutOff) {
  const struct {
    const char *name;
    FakeRule rule;
    const char *error;
  } cases[] = {
      {"EveryPassAnswered331", On("PASS").Reply({"331 Once more."}), "Unexpected response: Once more.\n"},
      {"EveryUserAnswered220", On("USER").Reply({"220 Hello again."}), "Unexpected response: Hello again.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    FakeFtp ftp({c.rule});
    const int fds = kvtest::OpenFdCount();
    Connect(ftp);
    EXPECT_FTP_RESULT(FTPLoginHost(&conn_), conn_, kFtpErrLoginFailed);
    const Lines sent = ftp.NormalisedCommands();
    EXPECT_GT(sent.size(), 8u);   // well above the longest firewall sequence
    EXPECT_LT(sent.size(), 100u);
    EXPECT_TRUE(Has(gLog.error, c.error));
    ExpectNoLeak(ftp, 1, fds);
  }
}

// ---- Opening and closing ----

TEST_F(Session, OpenLogsInRemembersTheStartDirectoryAndProbes) {
  const struct {
    const char *name;
    std::vector<FakeRule> rules;
    Lines sent;
    int hasMDTM;
  } cases[] = {
      {"FeatAccepted",
       {On("FEAT").Reply({"211-Features:", " MDTM", " SIZE", "211 End"}), OnPrefix("HELP SITE").Reply({"214 None."})},
       {"USER ann", "PASS secret", "PWD", "FEAT", "HELP SITE"},
       1},
      {"FeatRefusedByAnUnknownServer", {}, {"USER ann", "PASS secret", "PWD", "FEAT"}, kCapabilityUnknown},
      // Servers of this type support the basics even when FEAT is refused.
      {"FeatRefusedByKavexd",
       {Greeting({"220 Kavexd 1.0 ready"}), OnPrefix("HELP SITE").Reply({"214 None."})},
       {"USER ann", "PASS secret", "PWD", "FEAT", "HELP SITE"},
       1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    std::vector<FakeRule> rules = c.rules;
    rules.push_back(kPwd);
    FakeFtp ftp(rules);
    const int fds = kvtest::OpenFdCount();
    conn_.port = ftp.port();
    ASSERT_EQ(FTPOpenHost(&conn_), 0);
    EXPECT_EQ(ftp.NormalisedCommands(), c.sent);
    EXPECT_EQ(conn_.connected, 1);
    EXPECT_EQ(conn_.loggedIn, 1);
    ASSERT_NE(conn_.startingWorkingDirectory, nullptr);
    EXPECT_STREQ(conn_.startingWorkingDirectory, "/home/ann");
    EXPECT_EQ(conn_.hasMDTM, c.hasMDTM);
    EXPECT_STREQ(conn_.pass, "******");
    EXPECT_TRUE(Has(gLog.debug, "Connected to 127.0.0.1.\n"));
    EXPECT_TRUE(Has(gLog.debug, "Logged in to 127.0.0.1 as ann.\n"));
    EXPECT_TRUE(gRedials.empty());  // no status for the first attempt

    EXPECT_EQ(FTPCloseHost(&conn_), 0);
    Lines withQuit = c.sent;
    withQuit.push_back("QUIT");
    EXPECT_EQ(ftp.NormalisedCommands(), withQuit);
    EXPECT_EQ(conn_.connected, 0);
    EXPECT_EQ(conn_.buf, nullptr);
    EXPECT_EQ(conn_.startingWorkingDirectory, nullptr);
    ExpectNoLeak(ftp, 1, fds);
  }
}

TEST_F(Session, ShutdownSendsNothing) {
  FakeFtp ftp({kPwd});
  const int fds = kvtest::OpenFdCount();
  conn_.port = ftp.port();
  ASSERT_EQ(FTPOpenHost(&conn_), 0);
  const Lines before = ftp.NormalisedCommands();
  FTPShutdownHost(&conn_);
  EXPECT_EQ(conn_.connected, 0);
  EXPECT_EQ(conn_.ctrlSocketR, -1);
  EXPECT_EQ(conn_.buf, nullptr);
  ASSERT_TRUE(ftp.WaitForSessionsEnded(1));
  EXPECT_EQ(ftp.NormalisedCommands(), before);
  EXPECT_EQ(kvtest::OpenFdCount(), fds);
}

TEST_F(Session, CloseAfterTheServerHasGoneSendsNoQuit) {
  FakeFtp ftp({kPwd, On("NOOP").CloseBefore()});
  const int fds = kvtest::OpenFdCount();
  conn_.port = ftp.port();
  ASSERT_EQ(FTPOpenHost(&conn_), 0);
  EXPECT_EQ(FTPCmd(&conn_, "NOOP"), kFtpErrControlClosed);
  EXPECT_EQ(FTPCloseHost(&conn_), 0);
  EXPECT_EQ(ftp.NormalisedCommands(), (Lines{"USER ann", "PASS secret", "PWD", "FEAT", "NOOP"}));
  EXPECT_EQ(conn_.buf, nullptr);
  ExpectNoLeak(ftp, 1, fds);
}

// The login itself succeeds; the session dies in its PWD or in the probe.
TEST_F(Session, OpenReportsASessionLostAfterTheLogin) {
  const struct {
    const char *name;
    std::vector<FakeRule> rules;
    Lines sent;
  } cases[] = {
      {"ClosedAtPwd", {On("PWD").CloseBefore()}, {"USER ann", "PASS secret", "PWD"}},
      {"ClosedAtFeat", {kPwd, On("FEAT").CloseBefore()}, {"USER ann", "PASS secret", "PWD", "FEAT"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    FakeFtp ftp(c.rules);
    const int fds = kvtest::OpenFdCount();
    conn_.port = ftp.port();
    const int r = FTPOpenHost(&conn_);
    EXPECT_FTP_RESULT(r, conn_, kFtpErrControlClosed);
    EXPECT_EQ(conn_.connected, 0);
    EXPECT_EQ(ftp.NormalisedCommands(), c.sent);
    ExpectNoLeak(ftp, 1, fds);
  }
}

TEST_F(Session, OpenChecksItsRecord) {
  EXPECT_EQ(FTPOpenHost(nullptr), kFtpErrBadParameter);
  conn_.host[0] = '\0';
  EXPECT_FTP_RESULT(FTPOpenHost(&conn_), conn_, kFtpErrBadParameter);
  EXPECT_EQ(gClock.reads, 0);
}

// ---- Redial ----

TEST_F(Session, RefusedConnectionsAreRedialledWithTheDelayLeft) {
  using Status = std::vector<std::pair<int, int>>;
  const struct {
    const char *name;
    time_t attemptTakes;
    std::vector<unsigned> sleeps;
    Lines debug;  // the redial lines
    Status status;
  } cases[] = {
      {"ImmediateRefusal", 0, {20, 20},
       {"Sleeping 20 seconds.\n", "Retry Number: 1\n", "Sleeping 20 seconds.\n", "Retry Number: 2\n"},
       {{kRedialSleeping, 20}, {kRedialDialing, 1}, {kRedialSleeping, 20}, {kRedialDialing, 2}}},
      {"FiveSecondAttempt", 5, {15, 15},
       {"Sleeping 15 seconds.\n", "Retry Number: 1\n", "Sleeping 15 seconds.\n", "Retry Number: 2\n"},
       {{kRedialSleeping, 15}, {kRedialDialing, 1}, {kRedialSleeping, 15}, {kRedialDialing, 2}}},
      {"AttemptAsLongAsTheDelay", 20, {}, {"Retry Number: 1\n", "Retry Number: 2\n"},
       {{kRedialDialing, 1}, {kRedialDialing, 2}}},
      {"AttemptLongerThanTheDelay", 25, {}, {"Retry Number: 1\n", "Retry Number: 2\n"},
       {{kRedialDialing, 1}, {kRedialDialing, 2}}},
  };
  const uint16_t port = RefusingPort();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    gClock = {};
    gClock.step = c.attemptTakes;
    gRedials.clear();
    const int fds = kvtest::OpenFdCount();
    conn_.port = port;
    conn_.maxDials = 3;
    conn_.redialDelay = 20;
    EXPECT_EQ(FTPOpenHost(&conn_), kFtpErrConnectRefused);
    EXPECT_EQ(gClock.sleeps, c.sleeps);
    Lines got;
    for (const auto &l : gLog.debug)
      if (l.starts_with("Sleeping ") || l.starts_with("Retry Number: ")) got.push_back(l);
    EXPECT_EQ(got, c.debug);
    EXPECT_EQ(gRedials, c.status);
    EXPECT_EQ(Starting(gLog.error, "Could not connect to 127.0.0.1").size(), 3u);
    EXPECT_EQ(conn_.connected, 0);
    EXPECT_EQ(kvtest::OpenFdCount(), fds);
  }
}

TEST_F(Session, DialCountLimits) {
  const uint16_t port = RefusingPort();
  conn_.port = port;
  conn_.redialDelay = 20;

  conn_.maxDials = 1;
  EXPECT_EQ(FTPOpenHost(&conn_), kFtpErrConnectRefused);
  EXPECT_EQ(Starting(gLog.error, "Could not connect").size(), 1u);
  EXPECT_TRUE(Starting(gLog.debug, "Retry Number").empty());
  EXPECT_TRUE(Starting(gLog.debug, "Sleeping").empty());
  EXPECT_TRUE(gClock.sleeps.empty());
  EXPECT_TRUE(gRedials.empty());
  EXPECT_EQ(conn_.buf, nullptr);  // fails: a refused dial keeps the transfer buffer (session.h, convention 4)

  gLog = {};
  gClock = {};
  conn_.maxDials = 0;
  EXPECT_EQ(FTPOpenHost(&conn_), kFtpErrConnectMisc);
  EXPECT_EQ(gClock.reads, 0);  // not dialled
  EXPECT_TRUE(gLog.error.empty());
  EXPECT_TRUE(gRedials.empty());
}

// A refused login is redialled only for "anonymous"; any redial logs in with
// the clear password again, although the record was masked after the attempt.
TEST_F(Session, RefusedLoginsAndRedial) {
  const struct {
    const char *name;
    const char *user;
    const char *pass;
    FakeRule firstPass;
    int result;
    int connections;
    Lines sent;
  } cases[] = {
      {"NamedUserRefused", "ann", "secret", On("PASS").Times(1).Reply({"530 Login incorrect."}),
       kFtpErrUserOrPassRefused, 1, {"USER ann", "PASS secret", "QUIT"}},
      {"FtpRefused", "ftp", "me@here", On("PASS").Times(1).Reply({"530 Login incorrect."}),
       kFtpErrUserOrPassRefused, 1, {"USER ftp", "PASS me@here", "QUIT"}},
      {"AnonymousRefusedWhenFull", "anonymous", "guest@example.org",
       On("PASS").Times(1).Reply({"530 Too many users."}), 0, 2,
       {"USER anonymous", "PASS guest@example.org", "QUIT", "USER anonymous", "PASS guest@example.org", "PWD",
        "FEAT"}},
      {"NamedUserFailedOtherwise", "ann", "secret", On("PASS").Times(1).Reply({"550 Not now."}), 0, 2,
       {"USER ann", "PASS secret", "QUIT", "USER ann", "PASS secret", "PWD", "FEAT"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Reset(c.user, c.pass);
    gClock = {};
    gRedials.clear();
    FakeFtp ftp({c.firstPass, kPwd});
    const int fds = kvtest::OpenFdCount();
    conn_.port = ftp.port();
    conn_.maxDials = 3;
    conn_.redialDelay = 20;
    EXPECT_EQ(FTPOpenHost(&conn_), c.result);
    EXPECT_EQ(ftp.NormalisedCommands(), c.sent);
    EXPECT_EQ(ftp.Connections(), c.connections);
    EXPECT_EQ(gClock.sleeps, c.connections == 2 ? std::vector<unsigned>{20} : std::vector<unsigned>{});
    if (c.result < 0) {
      EXPECT_EQ(conn_.buf, nullptr);
    }
    ExpectNoLeak(ftp, c.connections, fds);
  }
}

}  // namespace
