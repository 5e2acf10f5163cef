// The job runner on the scripted server: the exact commands of a fresh and a
// reused session, when a session is replaced (host, user, port), the start
// directory, empty and relative directories, the firewall, every failure and
// outcome with its log line and job result, and no password in the log.
#include "sh_util/runner.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "client/encode.h"
#include "testutil/batch/batch_env.h"
#include "testutil/batch/batch_log.h"
#include "testutil/child.h"
#include "testutil/files.h"
#include "testutil/zone.h"

namespace {

namespace fs = std::filesystem;
using kvtest::BatchEnv;
using kvtest::BatchRules;
using kvtest::Cat;
using kvtest::FakeFtp;
using kvtest::FakeRule;
using kvtest::Job;
using kvtest::Lines;
using kvtest::LoginLines;
using kvtest::On;
using kvtest::OnLine;

// RETR of `name` answered with "data".
FakeRule Serves(const std::string &name) {
  return OnLine("RETR " + name).Reply({"150 Opening."}).Send("data").Then({"226 Done."});
}
const FakeRule kAnyRetr = On("RETR").Reply({"150 Opening."}).Send("data").Then({"226 Done."});
const FakeRule kAnyStor = On("STOR").Reply({"150 Ready."}).Receive().Then({"226 Stored."});

// The first download of a session learns the size and REST support.
const Lines kFirstGet = {"TYPE I", "SIZE f", "REST 1", "PASV", "RETR f"};
// Later ones on the same session only fetch.
const Lines kLaterGet = {"PASV", "RETR f"};

std::string Stored(const std::string &clear) {
  char buf[256];
  EXPECT_EQ(EncodeStoredPassword(buf, sizeof(buf), clear.c_str()), 0);
  return buf;
}

// A local port where nothing listens.
unsigned ClosedPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
  EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr *>(&a), &len), 0);
  close(s);
  return ntohs(a.sin_port);
}

class Runner : public ::testing::Test {
 protected:
  void SetUp() override { OpenLog(); }

  // Runs job j as the claimed entry; DoItem's result.
  int Run(const Job &j, int letter = 'g') {
    env_.Claim(j);
    return DoItem(letter);
  }
  Job Get(const FakeFtp &ftp) {
    Job j;
    j.port = ftp.port();
    j.pass = Stored("secret");
    return j;
  }
  std::string Local(const std::string &name) const { return env_.local() + "/" + name; }

  kvtest::InCwd back_{"/"};  // the runner changes directories; put back afterwards
  BatchEnv env_;
};

TEST_F(Runner, FreshSessionLogsInOnceAndFillsTheSessionRecord) {
  FakeFtp ftp(BatchRules({kAnyRetr}));
  const Job j = Get(ftp);
  EXPECT_EQ(Run(j), 0);
  EXPECT_EQ(ftp.NormalisedCommands(), Cat(LoginLines(), kFirstGet));
  EXPECT_EQ(env_.Ours(), (Lines{"Was not connected originally.",
                                "Opening 127.0.0.1:" + std::to_string(j.port) + " as user ann...", "Done with f."}));
  EXPECT_EQ(kvtest::ReadText(Local("f")), "data");
  EXPECT_STREQ(gRStartDir, "/");

  EXPECT_EQ(gConn.debugLogProc, DebugHook);
  EXPECT_EQ(gConn.errLogProc, nullptr);
  EXPECT_EQ(gConn.debugLog, nullptr);
  EXPECT_EQ(gConn.errLog, nullptr);
  EXPECT_STREQ(gConn.host, "127.0.0.1");
  EXPECT_EQ(gConn.port, j.port);
  EXPECT_STREQ(gConn.user, "ann");
  EXPECT_EQ(gConn.dataPortMode, kDataPortModePasv);
  EXPECT_EQ(gConn.maxDials, 1);
  EXPECT_EQ(gConn.redialDelay, 20);  // the library's default, untouched
  EXPECT_EQ(gConn.connTimeout, 30u);
  EXPECT_EQ(gConn.ctrlTimeout, 135u);
  EXPECT_EQ(gConn.xferTimeout, 300u);
  EXPECT_EQ(gConn.firewallType, 0);
  EXPECT_EQ(gConn.connected, 1);
}

// A second job after a first one to ann@localhost on the fake.
TEST_F(Runner, SessionIsReusedOnlyForTheSameHostUserAndPort) {
  FakeFtp other(BatchRules({kAnyRetr}));
  struct Case {
    const char *name;
    std::string host2;
    std::string user2;
    bool otherPort;
    bool reused;
  };
  const Case cases[] = {
      {"Same", "localhost", "ann", false, true},
      {"HostInCapitalsIsTheSameHost", "LOCALHOST", "ann", false, true},
      {"AnotherHost", "127.0.0.1", "ann", false, false},
      {"AnotherUser", "localhost", "bob", false, false},
      {"AnotherPort", "localhost", "ann", true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtp ftp(BatchRules({kAnyRetr}));
    const size_t otherBase = other.Commands().size();
    Job j = Get(ftp);
    j.host = "localhost";
    ASSERT_EQ(Run(j), 0);
    const size_t base = ftp.Commands().size();
    ASSERT_TRUE(kvtest::WriteText(env_.LogPath(), ""));

    j.host = c.host2;
    j.user = c.user2;
    j.rdir = "/r2";
    if (c.otherPort) j.port = other.port();
    EXPECT_EQ(Run(j), 0);
    const Lines second = kvtest::CommandsAfter(ftp, base);
    if (c.reused) {
      EXPECT_EQ(second, Cat({"CWD /", "CWD /r2"}, kLaterGet));
      EXPECT_EQ(env_.Ours(), Lines{"Done with f."});
      EXPECT_EQ(ftp.Connections(), 1);
    } else {
      const Lines login = Cat(LoginLines(c.user2, "secret", "/r2"), kFirstGet);
      if (c.otherPort) {
        EXPECT_EQ(second, Lines{"QUIT"});
        EXPECT_EQ(kvtest::CommandsAfter(other, otherBase), login);
      } else {
        EXPECT_EQ(second, Cat({"QUIT"}, login));
      }
      const std::string why =
          c.host2 != "localhost" ? "New host (127.0.0.1), old host was (localhost)."
          : c.user2 != "ann"     ? "New user (bob), old user was (ann)."
                                 : "New port (" + std::to_string(other.port()) + "), old port was (" +
                                   std::to_string(ftp.port()) + ").";
      EXPECT_EQ(env_.Ours(), (Lines{why, "Opening " + c.host2 + ":" + std::to_string(j.port) + " as user " +
                                              c.user2 + "...",
                                    "Done with f."}));
    }
    FTPCloseHost(&gConn);
  }
}

// Port 0 in a session record (as a handed-over one may have) is the
// library's default port, the port the entry names when it has none.
TEST_F(Runner, PortZeroCountsAsTheDefaultPort) {
  FakeFtp ftp(BatchRules({kAnyRetr}));
  Job j = Get(ftp);
  ASSERT_EQ(Run(j), 0);
  gConn.port = 0;
  gLib.defaultPort = ftp.port();
  EXPECT_EQ(Run(j), 0);
  EXPECT_EQ(ftp.Connections(), 1);
  const Lines sent = ftp.Commands();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "USER ann"), 1);
}

// An empty remote directory is the start directory; an empty local one is
// wherever the program is.
TEST_F(Runner, EmptyDirectoriesStayWhereTheyAre) {
  FakeFtp ftp(BatchRules({kAnyRetr}));
  Job j = Get(ftp);
  j.rdir = "";
  j.ldir = "";
  const kvtest::InCwd here(env_.dir());
  EXPECT_EQ(Run(j), 0);
  EXPECT_EQ(kvtest::ReadText(env_.dir() + "/f"), "data");
  EXPECT_EQ(ftp.NormalisedCommands(), Cat(LoginLines("ann", "secret", ""), kFirstGet));
  const size_t base = ftp.Commands().size();
  EXPECT_EQ(Run(j), 0);
  EXPECT_EQ(kvtest::CommandsAfter(ftp, base), Cat({"CWD /"}, kLaterGet));
}

// A session whose start directory is not known (one handed over by a
// client) learns it where it stands; when it cannot, a fresh one is made.
TEST_F(Runner, UnknownStartDirectoryIsLearnedWithPwd) {
  const FakeRule ok = On("PWD").Reply({"257 \"/home/ann\" is the current directory."});
  struct Case {
    const char *name;
    std::vector<FakeRule> rules;
    Lines second;
    std::string startDir;
  };
  const Case cases[] = {
      {"Learned", {ok}, Cat({"PWD", "CWD /r2"}, kLaterGet), "/home/ann"},
      {"NotLearnedGivesAFreshSession",
       {FakeRule(ok).Times(2), On("PWD").Times(1).Reply({"550 Not now."}), ok},
       Cat(Cat({"PWD", "QUIT"}, LoginLines("ann", "secret", "/r2")), kFirstGet), "/home/ann"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FakeRule> rules = c.rules;
    rules.push_back(kAnyRetr);
    FakeFtp ftp(BatchRules(rules));
    Job j = Get(ftp);
    ASSERT_EQ(Run(j), 0);
    gRStartDir[0] = '\0';
    const size_t base = ftp.Commands().size();
    j.rdir = "/r2";
    EXPECT_EQ(Run(j), 0);
    EXPECT_EQ(kvtest::CommandsAfter(ftp, base), c.second);
    EXPECT_STREQ(gRStartDir, c.startDir.c_str());
    FTPCloseHost(&gConn);
  }
}

std::string FileLine(const std::string &name) { return "-rw-r--r-- 1 0 0 4 Mar  4  2021 " + name + "\r\n"; }
std::string DirLine(const std::string &name) { return "drwxr-xr-x 1 0 0 4 Mar  4  2021 " + name + "\r\n"; }

// "local/rel" and "pub/sub" are entered once: the trees come and go in ".".
TEST_F(Runner, RelativeDirectoriesAreNotAppliedTwice) {
  const std::string listing = FileLine("a") + DirLine("d") + "\r\n./d:\r\n" + FileLine("b");
  FakeFtp ftp(BatchRules({OnLine("LIST -Ra").Reply({"150 Listing."}).Send(listing).Then({"226 Done."}),
                          Serves("tree/a"), Serves("tree/d/b"), On("MDTM").Reply({"213 20210304050607"}),
                          On("MKD").Reply({"257 Created."}), kAnyStor}));
  const kvtest::InCwd here(env_.dir());
  ASSERT_EQ(mkdir("local/rel", 0755), 0);
  fs::create_directories("local/up/ltree/s");
  ASSERT_TRUE(kvtest::WriteText("local/up/ltree/x", "x"));
  ASSERT_TRUE(kvtest::WriteText("local/up/ltree/s/y", "y"));

  Job get = Get(ftp);
  get.recursive = true;
  get.ldir = "local/rel";
  get.rdir = "pub/sub";
  get.rfile = "tree";
  EXPECT_EQ(Run(get), 0);
  EXPECT_EQ(kvtest::ReadText(env_.dir() + "/local/rel/tree/a"), "data");
  EXPECT_EQ(kvtest::ReadText(env_.dir() + "/local/rel/tree/d/b"), "data");
  EXPECT_EQ(kvtest::Names(env_.dir() + "/local/rel"), Lines{"tree"});
  // Below the directory change nothing names either directory again.
  auto noPrefix = [](const Lines &sent) {
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].find("pub/"), std::string::npos) << sent[i];
      EXPECT_EQ(sent[i].find("local"), std::string::npos) << sent[i];
    }
  };
  const Lines got = kvtest::CommandsAfter(ftp, LoginLines().size() - 1);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], "CWD pub/sub");
  EXPECT_NE(std::find(got.begin(), got.end(), "RETR tree/d/b"), got.end());
  noPrefix(Lines(got.begin() + 1, got.end()));
  ASSERT_EQ(chdir(env_.dir().c_str()), 0);
  const size_t base = ftp.Commands().size();
  Job put = get;
  put.op = "put";
  put.ldir = "local/up";
  put.rdir = "pub/in";
  put.lfile = "ltree";
  EXPECT_EQ(Run(put, 'p'), 0);
  const Lines sent = kvtest::CommandsAfter(ftp, base);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(Lines(sent.begin(), sent.begin() + 2), (Lines{"CWD /", "CWD pub/in"}));
  Lines stored;
  for (const std::string &s : sent)
    if (s.starts_with("STOR ")) stored.push_back(s);
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (Lines{"STOR ltree/s/y", "STOR ltree/x"}));
  noPrefix(Lines(sent.begin() + 2, sent.end()));
}

TEST_F(Runner, FirewallOnlyForHostsThatAreNotExempt) {
  struct Case {
    const char *name;
    const char *host;
    const char *exceptions;
    Lines login;
    int firewallType;
  };
  const Case cases[] = {
      {"Exempt", "127.0.0.1", "127.0.0.1", {"USER ann", "PASS secret"}, 0},
      {"ThroughTheFirewall", "h.example", "", {"USER fwu", "PASS fwpw", "USER ann@h.example", "PASS secret"},
       kFirewallLoginThenUserAtHost},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtp ftp(BatchRules({kAnyRetr}));
    gFirewallType = kFirewallLoginThenUserAtHost;
    Strncpy(gFirewallHost, "127.0.0.1", sizeof(gFirewallHost));
    gFirewallPort = ftp.port();
    Strncpy(gFirewallUser, "fwu", sizeof(gFirewallUser));
    Strncpy(gFirewallPass, "fwpw", sizeof(gFirewallPass));
    Strncpy(gFirewallExceptionList, c.exceptions, sizeof(gFirewallExceptionList));
    Job j = Get(ftp);
    j.host = c.host;
    ASSERT_TRUE(kvtest::WriteText(env_.LogPath(), ""));
    EXPECT_EQ(Run(j), 0);
    const Lines sent = ftp.NormalisedCommands();
    EXPECT_EQ(Lines(sent.begin(), sent.begin() + static_cast<long>(std::min(sent.size(), c.login.size()))),
              c.login);
    EXPECT_EQ(gConn.firewallType, c.firewallType);
    EXPECT_STREQ(gConn.firewallHost, c.firewallType != 0 ? "127.0.0.1" : "");
    EXPECT_STREQ(gConn.firewallUser, c.firewallType != 0 ? "fwu" : "");
    EXPECT_EQ(gConn.firewallPort, c.firewallType != 0 ? ftp.port() : gLib.defaultPort);

    // Neither password reaches the log, in clear or in its stored form.
    const std::string log = kvtest::ReadText(env_.LogPath());
    EXPECT_NE(log.find("PASS xxxxxxxx"), std::string::npos);
    for (const std::string &secret : {std::string("secret"), std::string("fwpw"), Stored("secret").substr(9),
                                      Stored("fwpw").substr(9)})
      EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    FTPCloseHost(&gConn);
  }
}

// How each failure ends a job: the log's line and the result (0: the
// entry goes; negative: it comes back).
TEST_F(Runner, FailuresAndTheirResults) {
  struct Case {
    const char *name;
    std::vector<FakeRule> rules;
    std::function<void(Job &)> change;
    int result;
    Lines ours;  // "@P" stands for the fake's port, "@L" for the local folder
    bool connected;
  };
  const std::string longPass(64, 'p');
  const Case cases[] = {
      {"LocalDirMissing", {}, [](Job &j) { *j.ldir += "/missing"; }, 0,
       {"Could not cd to local-dir=@L/missing: No such file or directory"}, false},
      {"LocalDirIsAFile", {}, [](Job &j) { *j.ldir += "/f"; }, 0,
       {"Could not cd to local-dir=@L/f: Not a directory"}, false},
      {"IncompleteEntry", {}, [](Job &j) { j.lfile = ""; }, 0, {"batch file parameter missing: local-file."}, false},
      {"ClearPasswordTooLong", {}, [&](Job &j) { j.pass = longPass; }, 0, {"batch file parameter missing: pass."},
       false},
      {"StoredPasswordTooLong", {}, [&](Job &j) { j.pass = Stored(longPass); }, 0,
       {"batch file parameter missing: pass."}, false},
      // Never taken modulo 65536: that would be the fake's own port.
      {"PortAboveTheRange", {}, [](Job &j) { j.port += 65536; }, 0, {"batch file parameter missing: port."}, false},
      {"PortFarAboveTheRange", {}, [](Job &j) { j.port = 123015; }, 0, {"batch file parameter missing: port."},
       false},
      {"ConnectRefused", {}, [](Job &j) { j.port = ClosedPort(); }, -1,
       {"Was not connected originally.", "Opening 127.0.0.1:@P as user ann...",
        "Couldn't open 127.0.0.1, will try again next time."},
       false},
      {"LoginRefused", {On("PASS").Reply({"530 Login incorrect."})}, nullptr, -1,
       {"Was not connected originally.", "Opening 127.0.0.1:@P as user ann...",
        "Couldn't open 127.0.0.1, will try again next time."},
       false},
      {"NoStartDirectory", {On("PWD").Reply({"550 No."})}, nullptr, -1,
       {"Was not connected originally.", "Opening 127.0.0.1:@P as user ann...",
        "Couldn't get start directory on 127.0.0.1, will try again next time."},
       false},
      {"RemoteDirMissingAfterLogin", {OnLine("CWD /r").Reply({"550 No such directory."})}, nullptr, 0,
       {"Was not connected originally.", "Opening 127.0.0.1:@P as user ann...", "Could not remote cd to /r."}, true},
  };
  ASSERT_TRUE(kvtest::WriteText(Local("f"), "a file"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtp ftp(BatchRules(c.rules));
    Job j = Get(ftp);
    j.ldir = env_.local();
    if (c.change) c.change(j);
    ASSERT_TRUE(kvtest::WriteText(env_.LogPath(), ""));
    EXPECT_EQ(Run(j), c.result);
    Lines want;
    for (std::string line : c.ours) {
      if (const size_t at = line.find("@P"); at != std::string::npos) line.replace(at, 2, std::to_string(j.port));
      if (const size_t at = line.find("@L"); at != std::string::npos) line.replace(at, 2, env_.local());
      want.push_back(line);
    }
    EXPECT_EQ(env_.Ours(), want);
    EXPECT_EQ(gConn.connected != 0, c.connected);
    if (std::string(c.name) == "NoStartDirectory") {
      EXPECT_EQ(ftp.NormalisedCommands().back(), "QUIT");
    }
    FTPCloseHost(&gConn);
  }

  // An entry that cannot be read comes back for the next pass.
  Strncpy(gMyItemPath, (env_.spool() + "/x-gone").c_str(), sizeof(gMyItemPath));
  ASSERT_TRUE(kvtest::WriteText(env_.LogPath(), ""));
  EXPECT_EQ(DoItem('g'), -1);
  EXPECT_EQ(env_.LogText(), env_.spool() + "/x-gone: No such file or directory\n");
}

// On a reused session a directory change that fails may work next time.
TEST_F(Runner, RemoteDirectoryFailuresOnAReusedSession) {
  struct Case {
    const char *name;
    FakeRule rule;
    std::string line;
  };
  const Case cases[] = {
      {"StartDirectoryGone", OnLine("CWD /").Reply({"550 Gone."}), "Could not remote cd back to /."},
      {"RemoteDirMissing", OnLine("CWD /r2").Reply({"550 No such directory."}), "Could not remote cd to /r2."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtp ftp(BatchRules({c.rule, kAnyRetr}));
    Job j = Get(ftp);
    ASSERT_EQ(Run(j), 0);
    ASSERT_TRUE(kvtest::WriteText(env_.LogPath(), ""));
    j.rdir = "/r2";
    EXPECT_EQ(Run(j), -1);
    EXPECT_EQ(env_.Ours(), Lines{c.line});
    EXPECT_EQ(gConn.connected, 1) << "the session stays for the next job";
    FTPCloseHost(&gConn);
  }
}

// The transfer's result decides: delete (0) or put back (negative); a
// refusal is for good only when the server's reply was 5xx.
TEST_F(Runner, TransferOutcomes) {
  const std::string listing = FileLine("a") + FileLine("b");
  const std::vector<FakeRule> tree = {
      OnLine("LIST -Ra").Reply({"150 Listing."}).Send(listing).Then({"226 Done."}),
      On("MDTM").Reply({"213 20210304050607"}), Serves("tree/b")};
  auto treeWith = [&](const FakeRule &refusal) {
    std::vector<FakeRule> rules{refusal};
    rules.insert(rules.end(), tree.begin(), tree.end());
    return rules;
  };
  struct Case {
    const char *name;
    const char *op;
    bool recursive;
    std::vector<FakeRule> rules;
    int result;
    std::string line;
  };
  const Case cases[] = {
      {"Fetched", "get", false, {kAnyRetr}, 0, "Done with rf."},
      {"RetrRefusedForGood", "get", false, {On("RETR").Reply({"550 No such file."})}, 0,
       "Remote item rf is no longer retrievable."},
      {"RetrRefusedForNow", "get", false, {On("RETR").Reply({"450 Busy, try later."})}, kFtpErrStartDataTransfer,
       "Done with rf."},
      {"CutTransfer", "get", false,
       {On("SIZE").Reply({"213 10"}), On("RETR").Reply({"150 Opening."}).Send("0123456789").CutAfter(4).Then(
                                          {"226 Done."})},
       kFtpErrDataTransferFailed, "Done with rf."},
      {"SameFileLocally", "get", false,
       {On("SIZE").Reply({"213 6"}), On("MDTM").Reply({"213 20210304050607"}), On("REST").Reply({"350 Restarting."})},
       0,
       "Remote item rf is already present locally."},
      {"TreeFileRefusedForGood", "get", true, treeWith(OnLine("RETR tree/a").Reply({"550 Permission denied."})), 0,
       "Remote item tree is no longer retrievable."},
      {"TreeFileRefusedForNow", "get", true, treeWith(OnLine("RETR tree/a").Reply({"450 Later."})),
       kFtpErrStartDataTransfer, "Done with tree."},
      {"Stored", "put", false, {kAnyStor}, 0, "Done with lf."},
      {"StorRefusedForGood", "put", false, {On("STOR").Reply({"553 Not allowed."})}, 0,
       "Remote item rf is no longer sendable.  Perhaps permission denied on destination?"},
      {"StorRefusedForNow", "put", false, {On("STOR").Reply({"452 Disk full, later."})}, kFtpErrStartDataTransfer,
       "Done with lf."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(env_.local());
    fs::create_directories(env_.local());
    // "lf" is the same file as the one the size and time rules describe.
    ASSERT_TRUE(kvtest::WriteText(Local("lf"), "abcdef"));
    const timespec t[2] = {{1614834367, 0}, {1614834367, 0}};  // 2021-03-04 05:06:07 UTC
    ASSERT_EQ(utimensat(AT_FDCWD, Local("lf").c_str(), t, 0), 0);
    FakeFtp ftp(BatchRules(c.rules));
    Job j = Get(ftp);
    j.op = c.op;
    j.recursive = c.recursive;
    j.rfile = c.recursive ? "tree" : "rf";
    j.lfile = "lf";
    j.rdir = "/r";
    ASSERT_TRUE(kvtest::WriteText(env_.LogPath(), ""));
    EXPECT_EQ(Run(j, c.op[0]), c.result);
    const Lines ours = env_.Ours();
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(ours.back(), c.line);
    FTPCloseHost(&gConn);
  }
}

// A tree whose only failures are names refused as unsafe is finished in
// one pass, one log line per refused name, with one good file as with many
// and whether the good files came now or were here already.
TEST_F(Runner, TreeWithOnlyUnsafeNamesRefusedIsFinished) {
  const struct {
    const char *name;
    Lines good;
    Lines bad;
    bool here;  // the good files are here already, the same as the remote ones
  } cases[] = {
      {"OneGoodFile", {"a"}, {"../x"}, false},
      {"OneGoodFileAlreadyHere", {"a"}, {"../x"}, true},
      {"SeveralGoodFiles", {"a", "b"}, {"../x", "/abs", "..\\y"}, false},
      {"SeveralGoodFilesAlreadyHere", {"a", "b"}, {"/abs"}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(env_.local());
    fs::create_directories(env_.local() + "/tree");
    std::string listing;
    std::vector<FakeRule> rules = {On("MDTM").Reply({"213 20210304050607"}), On("REST").Reply({"350 Ok."})};
    for (const std::string &g : c.good) {
      listing += FileLine(g);
      rules.push_back(Serves("tree/" + g));
      if (c.here) {
        ASSERT_TRUE(kvtest::WriteText(Local("tree/" + g), "data"));
        const timespec t[2] = {{1614834367, 0}, {1614834367, 0}};  // the MDTM above
        ASSERT_EQ(utimensat(AT_FDCWD, Local("tree/" + g).c_str(), t, 0), 0);
      }
    }
    for (const std::string &b : c.bad) listing += FileLine(b);
    rules.push_back(OnLine("LIST -Ra").Reply({"150 Listing."}).Send(listing).Then({"226 Done."}));
    FakeFtp ftp(BatchRules(rules));
    Job j = Get(ftp);
    j.recursive = true;
    j.rfile = "tree";
    ASSERT_TRUE(kvtest::WriteText(env_.LogPath(), ""));
    EXPECT_EQ(Run(j), 0);
    for (const std::string &g : c.good) EXPECT_EQ(kvtest::ReadText(Local("tree/" + g)), "data") << g;
    const std::string log = env_.LogText();
    for (const std::string &b : c.bad)
      EXPECT_EQ(kvtest::CountOf(log, "Refusing unsafe name from the server: [" + b + "]\n"), 1u) << b;
    const Lines ours = env_.Ours();
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(ours.back(), "Remote item tree held names refused as unsafe; the rest is done.");
    FTPCloseHost(&gConn);
  }
}

// A password of an entry never reaches the log, also when the login is
// anonymous; only the library's own anonymous password is shown as sent.
TEST_F(Runner, AnonymousLoginShowsOnlyTheDefaultPassword) {
  Strncpy(gLib.defaultAnonPassword, "kavex@here.example", sizeof(gLib.defaultAnonPassword));
  const struct {
    const char *name;
    std::string pass;  // as stored in the entry
    std::string shown;
  } cases[] = {
      {"ClearPassword", "Entry-Secret-1", "PASS xxxxxxxx"},
      {"StoredPassword", Stored("Entry-Secret-2"), "PASS xxxxxxxx"},
      {"NoPassword", "", "PASS kavex@here.example"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtp ftp(BatchRules({kAnyRetr}));
    Job j = Get(ftp);
    j.user = "";
    j.pass = c.pass;
    ASSERT_TRUE(kvtest::WriteText(env_.LogPath(), ""));
    EXPECT_EQ(Run(j), 0);
    const Lines sent = ftp.NormalisedCommands();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], "USER anonymous");
    const std::string log = env_.LogText();
    EXPECT_EQ(kvtest::CountOf(log, "Cmd: PASS "), 1u) << log;
    EXPECT_NE(log.find("Cmd: " + c.shown + "\n"), std::string::npos) << log;
    for (const char *secret : {"Entry-Secret-1", "Entry-Secret-2"}) EXPECT_EQ(log.find(secret), std::string::npos);
    EXPECT_EQ(log.find(Stored("Entry-Secret-2").substr(9)), std::string::npos);
    FTPCloseHost(&gConn);
  }
}

// A download put back because the local file is newer says so, with both
// times, before the pass loop's "Re-queueing".
TEST_F(Runner, LocalFileNewerLogsBothTimes) {
  const kvtest::ZoneGuard zone;
  kvtest::UseZone("Europe/Berlin");
  ASSERT_TRUE(kvtest::WriteText(Local("f"), "mine"));
  const timespec t[2] = {{1705325445, 0}, {1705325445, 0}};  // 2024-01-15 13:30:45 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, Local("f").c_str(), t, 0), 0);
  FakeFtp ftp(BatchRules({On("SIZE").Reply({"213 10"}), On("MDTM").Reply({"213 20210304050607"}),
                          On("REST").Reply({"350 Ok."}), kAnyRetr}));
  EXPECT_EQ(Run(Get(ftp)), kFtpErrLocalFileNewer);
  EXPECT_EQ(kvtest::ReadText(Local("f")), "mine");
  // Local times, as the log's stamps are.
  const std::string log = env_.LogText();
  const size_t at = log.find(
      "Local file f is newer than the remote file (local time 2024-01-15 14:30:45, remote time 2021-03-04 "
      "06:06:07).\n");
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_GT(log.find("Done with f.\n"), at);
}

// A local folder the job may enter but not write to: the download is dropped.
TEST_F(Runner, DownloadIntoAFolderThatCannotBeWritten) {
  const std::string ro = env_.dir() + "/ro";
  ASSERT_EQ(mkdir(ro.c_str(), 0555), 0);
  Job j;
  j.ldir = ro;
  env_.Claim(j);
  kvtest::Child child([&] {
    // The superuser may write anywhere: be somebody else for the test.
    if (geteuid() == 0) {
      if (chmod(env_.dir().c_str(), 0755) != 0 || chmod(gSpoolDir, 0755) != 0 ||
          chown(gMyItemPath, 65534, 65534) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
        return 90;
    }
    return DoItem('g') == 0 ? 0 : 1;
  });
  const auto status = child.Wait();
  ASSERT_TRUE(status && WIFEXITED(*status)) << "child did not end";
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_EQ(env_.Ours(), Lines{"Could not write to local-dir=" + ro + ": Permission denied"});
}

// When the session record cannot be set up the program ends, the entry back
// under its queued name.
TEST_F(Runner, SessionRecordThatCannotBeSetUpEndsTheProgram) {
  Job j;
  const std::string queued = env_.Queue(j);
  Strncpy(gItemPath, queued.c_str(), sizeof(gItemPath));
  Strncpy(gMyItemPath, queued.c_str(), sizeof(gMyItemPath));
  gMyItemPath[env_.spool().size() + 1] = 'x';
  ASSERT_EQ(rename(gItemPath, gMyItemPath), 0);
  kvtest::Child child([] {
    SetBatchClock({.sleep = [](unsigned) {}});
    gItemInUse = 1;
    gLib.magic[0] = '\0';
    DoItem('g');
    return 3;
  });
  const auto status = child.Wait();
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_EQ(kvtest::Names(env_.spool()), Lines{fs::path(queued).filename().string()});
  EXPECT_EQ(env_.Ours(), (Lines{"Was not connected originally.", "init connection info failed!"}));
}

}  // namespace
