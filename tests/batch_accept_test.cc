// kavexbatch end to end, as a user runs it: the built programs on a spool
// directory of the test's own, against the real servers and, where a fault
// must come on demand, the scripted fake; terminals through tmux, another
// user through setpriv. Every wait is a bounded poll on the batch log or on
// a process, and every process started here is stopped by its pid.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testutil/batch/batch_log.h"
#include "testutil/env.h"
#include "testutil/files.h"
#include "testutil/ftp/fake_ftp.h"
#include "testutil/ftp/ftp_servers.h"
#include "testutil/run.h"
#include "testutil/skip.h"
#include "testutil/sockpair.h"
#include "testutil/tempdir.h"
#include "testutil/tmux.h"

namespace {

using kvtest::Blob;
using kvtest::Messages;

namespace fs = std::filesystem;
using kvtest::FakeFtp;
using kvtest::FakeRule;
using kvtest::FakeTransfer;
using kvtest::FtpServer;
using kvtest::FtpServerKind;
using kvtest::On;
using kvtest::OnLine;
using kvtest::ReadText;
using kvtest::WriteText;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kFirewallPass[] = "FwGate-7q2Zr";

// The stored-password form's base64 (standard alphabet, no '='), which is
// also the start of the padded form.
std::string Base64(const std::string &in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    unsigned v = static_cast<unsigned>(static_cast<unsigned char>(in[i])) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned>(static_cast<unsigned char>(in[i + 1])) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    for (int k = 0; k < 4 && (k < 2 || i + static_cast<size_t>(k) - 1 < in.size()); ++k)
      out += kAlphabet[(v >> (18 - 6 * k)) & 63];
  }
  return out;
}

// A free loopback port that nobody listens on: connects to it are refused.
uint16_t RefusedPort() {
  sockaddr_in a{};
  kvtest::Fd listener = kvtest::Listen(1, &a);
  return listener.ok() ? ntohs(a.sin_port) : 0;
}

// Whether pid is gone (or only a zombie of someone else's), within limit.
bool ProcessGone(pid_t pid, std::chrono::milliseconds limit = 5s) {
  for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(50ms)) {
    const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    if (stat.empty() || (paren != std::string::npos && stat.compare(paren + 1, 3, " Z ") == 0)) return true;
  }
  return false;
}

// The answers of a fake that serves `files` (name, bytes) from "/".
std::vector<FakeRule> ServeFiles(const std::map<std::string, std::string> &files) {
  std::vector<FakeRule> rules = {On("PWD").Reply({"257 \"/\""}), On("CWD").Reply({"250 OK."}),
                                 On("REST").Reply({"350 Restarting."})};
  for (const auto &[name, bytes] : files) {
    rules.push_back(OnLine("SIZE " + name).Reply({"213 " + std::to_string(bytes.size())}));
    rules.push_back(OnLine("MDTM " + name).Reply({"213 20240115133045"}));
    rules.push_back(OnLine("RETR " + name).Reply({"150 Opening."}).Send(bytes).Then({"226 Done."}));
  }
  return rules;
}

// A program directory of the test's own with a firewall file (a gateway
// and its password that loopback is exempt from: start-up writes no default
// file and the jobs never use it), the build folder leading the search path.
class Accept : public ::testing::Test {
 protected:
  Accept() {
    EXPECT_EQ(mkdir(kd_.c_str(), 0700), 0);
    EXPECT_TRUE(WriteText(kd_ + "/firewall",
                          std::string("firewall-type=1\nfirewall-host=gate.invalid\nfirewall-user=fwuser\n"
                                      "firewall-password=") +
                              kFirewallPass + "\nfirewall-exception-list=127.0.0.1,localhost,localdomain\n",
                          0600));
    EXPECT_EQ(mkdir(local_.c_str(), 0755), 0);
  }
  ~Accept() override {
    for (const pid_t pid : started_) {
      if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  }

  // Queues one entry with kvspool; its path, "" when it was not queued.
  std::string Spool(const std::vector<std::string> &args) {
    const kvtest::RunResult r = kvtest::Run(KVSPOOL_PATH, "kvspool", args, tmp_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 && !r.out.empty() ? r.out.substr(0, r.out.size() - 1) : "";
  }
  // A download of `file` from 127.0.0.1:port into local_.
  std::string SpoolGet(uint16_t port, const std::string &file, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-o", "get", "-h", "127.0.0.1", "-P", std::to_string(port), "-r", file,
                                     "-l", file, "-D", local_, "-d", "/", "-u", "ann", "-p", "secret"};
    args.insert(args.end(), more.begin(), more.end());
    return Spool(args);
  }

  // Starts kavexbatch with args, its outputs into files of the test; its pid.
  pid_t Start(const std::vector<std::string> &args) {
    const std::string out = tmp_ / ("out" + std::to_string(started_.size()));
    const pid_t pid = fork();
    if (pid == 0) {
      const int in = open("/dev/null", O_RDONLY);
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || fd < 0 || dup2(in, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(97);
      std::vector<char *> argv = {const_cast<char *>("kavexbatch")};
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(KAVEXBATCH_PATH, argv.data());
      _exit(98);
    }
    started_.push_back(pid);
    outputs_.push_back(out);
    return pid;
  }
  // The exit status of a started batch, or nothing when it still runs after limit.
  std::optional<int> WaitExit(pid_t pid, std::chrono::milliseconds limit = 60s) {
    for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return std::nullopt;
  }
  // Runs `kavexbatch -D` to its end.
  std::optional<int> RunToEnd(std::chrono::milliseconds limit = 60s) { return WaitExit(Start({"-D"}), limit); }

  std::string SpoolDir() const { return kd_ + "/spool"; }
  std::vector<std::string> Entries() const { return kvtest::Names(SpoolDir()); }
  std::string Log() const { return ReadText(kd_ + "/batchlog"); }
  // Everything the batches wrote: the log and their outputs.
  std::string Everything() const {
    std::string all = Log();
    for (const std::string &o : outputs_) all += ReadText(o);
    return all;
  }
  bool LogShows(const std::string &text, std::chrono::milliseconds limit = 30s) const {
    return kvtest::LogShows(kd_ + "/batchlog", text, limit);
  }
  pid_t LoggingPid() const { return kvtest::LastLinePid(Log()); }
  // No secret shows anywhere the batch wrote, in clear or in base64.
  void ExpectNoSecret(const std::string &secret) const {
    const std::string all = Everything();
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    EXPECT_EQ(all.find(Base64(secret)), std::string::npos) << Base64(secret);
  }

  kvtest::TempDir tmp_{"kv-accept-"};
  std::string kd_ = tmp_ / "kd";
  std::string local_ = tmp_ / "local";
  kvtest::ScopedEnv dir_{"KAVEXDIR", kd_.c_str()};
  kvtest::ScopedEnv tz_{"TZ", "UTC0"};
  std::string path_text_ = fs::path(KAVEXBATCH_PATH).parent_path().string() + ":/usr/bin:/bin";
  kvtest::ScopedEnv path_{"PATH", path_text_.c_str()};
  std::vector<pid_t> started_;
  std::vector<std::string> outputs_;
};

// ---------------------------------------------------------------------------
// Whole runs against the real servers: one row per server, data port mode
// and login.

struct Row {
  FtpServerKind kind;
  int mode;  // data port mode of every entry
  bool named;
};

std::string RowName(const ::testing::TestParamInfo<Row> &info) {
  std::string n(kvtest::FtpServerKindName(info.param.kind));
  n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
  return n + "_mode" + std::to_string(info.param.mode) + (info.param.named ? "_named" : "_anonymous");
}

void PrintTo(const Row &r, std::ostream *out) {
  *out << kvtest::FtpServerKindName(r.kind) << " mode " << r.mode << (r.named ? " named" : " anonymous");
}

class RealRun : public Accept, public ::testing::WithParamInterface<Row> {};

TEST_P(RealRun, QueuedTransfersRunOnOneLoginAndLeaveNothingBehind) {
  const Row row = GetParam();
  FtpServer srv(row.kind);
  const std::string port = std::to_string(srv.port());
  const bool trees = row.kind != FtpServerKind::kPyftpdlib;             // it refuses "LIST -Ra"
  const bool uploads = row.named || row.kind != FtpServerKind::kVsftpd;  // anonymous vsftpd: 553
  const std::string user = row.named ? srv.user() : "anonymous";

  ASSERT_TRUE(WriteText(srv.root() + "/pub/data file.bin", Blob(70000, 1), 0644));
  ASSERT_TRUE(WriteText(srv.root() + "/pub/notes.txt", "first line\nsecond line\n", 0644));
  ASSERT_TRUE(WriteText(srv.root() + "/pub/tree/a.bin", Blob(20000, 2), 0644));
  ASSERT_TRUE(WriteText(srv.root() + "/pub/tree/sub/b.bin", Blob(300, 3), 0644));
  fs::create_directories(srv.root() + "/in");
  fs::permissions(srv.root() + "/in", fs::perms::all);
  ASSERT_TRUE(WriteText(srv.root() + "/in/gone.bin", Blob(1000, 4), 0644));
  ASSERT_TRUE(WriteText(local_ + "/up file.bin", Blob(30000, 5), 0644));
  ASSERT_TRUE(WriteText(local_ + "/moved.bin", Blob(500, 6), 0644));
  ASSERT_TRUE(WriteText(local_ + "/ltree/x.bin", Blob(9000, 7), 0644));
  ASSERT_TRUE(WriteText(local_ + "/ltree/s/y.bin", Blob(10, 8), 0644));
  const auto tree = kvtest::TreeOf(srv.root() + "/pub/tree");
  const auto ltree = kvtest::TreeOf(local_ + "/ltree");

  auto spool = [&](const std::string &op, const std::string &rdir, const std::string &rfile, const std::string &lfile,
                   std::vector<std::string> more) {
    std::vector<std::string> args = {"-o", op,    "-h", "127.0.0.1", "-P", port, "-d", rdir, "-D", local_,
                                     "-r", rfile, "-l", lfile, "-m", std::to_string(row.mode)};
    if (row.named) args.insert(args.end(), {"-u", srv.user(), "-p", srv.password()});
    args.insert(args.end(), more.begin(), more.end());
    return !Spool(args).empty();
  };
  int jobs = 0;
  ASSERT_TRUE(spool("get", "/pub", "data file.bin", "data file.bin", {}) && ++jobs);
  ASSERT_TRUE(spool("get", "/pub", "notes.txt", "notes.txt", {"-t", "A"}) && ++jobs);
  ASSERT_TRUE(spool("get", "/pub", "tree", "tree", {"-R"}) && ++jobs);
  if (row.named) {
    ASSERT_TRUE(spool("get", "/in", "gone.bin", "gone.bin", {"-x"}) && ++jobs);
  }
  if (uploads) {
    ASSERT_TRUE(spool("put", "/in", "up file.bin", "up file.bin", {}) && ++jobs);
    ASSERT_TRUE(spool("put", "/in", "ltree", "ltree", {"-R"}) && ++jobs);
    ASSERT_TRUE(spool("put", "/in", "moved.bin", "moved.bin", {"-x"}) && ++jobs);
  }
  for (const std::string &e : Entries()) EXPECT_EQ(kvtest::ModeOf(SpoolDir() + "/" + e), 0600u) << e;

  ASSERT_EQ(RunToEnd(), std::optional<int>(0)) << Log();

  EXPECT_EQ(Entries(), std::vector<std::string>{}) << "every entry done";
  EXPECT_EQ(ReadText(local_ + "/data file.bin"), Blob(70000, 1));
  EXPECT_EQ(ReadText(local_ + "/notes.txt"), "first line\nsecond line\n") << "carriage returns removed";
  EXPECT_EQ(kvtest::TreeOf(local_ + "/tree"), trees ? tree : decltype(tree){});
  if (row.named) {
    EXPECT_EQ(ReadText(local_ + "/gone.bin"), Blob(1000, 4));
    EXPECT_FALSE(fs::exists(srv.root() + "/in/gone.bin")) << "deleted on the server";
  }
  if (uploads) {
    EXPECT_EQ(ReadText(srv.root() + "/in/up file.bin"), Blob(30000, 5));
    EXPECT_EQ(kvtest::TreeOf(srv.root() + "/in/ltree"), ltree);
    EXPECT_EQ(ReadText(srv.root() + "/in/moved.bin"), Blob(500, 6));
    EXPECT_FALSE(fs::exists(local_ + "/moved.bin")) << "deleted here";
  }

  const std::string log = Log();
  const std::vector<std::string> said = Messages(log);
  auto has = [&](const std::string &line) { return std::find(said.begin(), said.end(), line) != said.end(); };
  auto count = [&](const std::string &prefix) {
    return std::count_if(said.begin(), said.end(), [&](const std::string &l) { return l.starts_with(prefix); });
  };
  EXPECT_EQ(count("Opening "), 1) << "one login for all jobs\n" << log;
  EXPECT_TRUE(has("Opening 127.0.0.1:" + port + " as user " + user + "..."));
  EXPECT_EQ(count("Was not connected originally."), 1);
  EXPECT_EQ(count("Processing path: " + SpoolDir() + "/x-"), jobs);
  EXPECT_EQ(count("Done with " + SpoolDir() + "/"), jobs);
  EXPECT_EQ(count("Re-queueing "), 0);
  EXPECT_TRUE(has("Done with data file.bin."));
  EXPECT_TRUE(has("Done with notes.txt."));
  EXPECT_EQ(has("Done with tree."), trees);
  EXPECT_EQ(has("Remote item tree is no longer retrievable."), !trees);
  if (uploads) {
    EXPECT_TRUE(has("Done with up file.bin."));
    EXPECT_TRUE(has("Done with ltree."));
  }
  EXPECT_TRUE(has("Cmd: PASS xxxxxxxx") || !row.named);
  ASSERT_GE(said.size(), 7u);
  EXPECT_EQ(said.front(), "-----started-----");
  EXPECT_EQ(said[1], "Starting pass 1.");
  EXPECT_TRUE(has("Sleeping 3 seconds before starting pass 2."));
  EXPECT_TRUE(has("Starting pass 2."));
  EXPECT_FALSE(has("Starting pass 3."));
  EXPECT_EQ(said[said.size() - 1], "-----done-----");
  EXPECT_TRUE(has("The spool directory is now empty."));
  EXPECT_EQ(count("Cmd: QUIT"), 1);
  if (row.named) ExpectNoSecret(srv.password());
  ExpectNoSecret(kFirewallPass);
}

INSTANTIATE_TEST_SUITE_P(Servers, RealRun,
                         ::testing::Values(Row{FtpServerKind::kVsftpd, 0, true}, Row{FtpServerKind::kVsftpd, 1, false},
                                           Row{FtpServerKind::kProftpd, 2, true},
                                           Row{FtpServerKind::kProftpd, 0, false},
                                           Row{FtpServerKind::kPureFtpd, 1, true},
                                           Row{FtpServerKind::kPureFtpd, 2, false},
                                           Row{FtpServerKind::kPyftpdlib, 0, true},
                                           Row{FtpServerKind::kPyftpdlib, 2, false}),
                         RowName);

// Two batches started together on one spool directory of many entries:
// each job runs once. pyftpdlib logs every finished RETR.
TEST_F(Accept, TwoBatchesRunEachJobOnce) {
  FtpServer srv(FtpServerKind::kPyftpdlib);
  constexpr int kJobs = 200;
  for (int i = 0; i < kJobs; ++i) {
    const std::string name = "f" + std::to_string(1000 + i);
    ASSERT_TRUE(WriteText(srv.root() + "/" + name, name, 0644));
    ASSERT_FALSE(Spool({"-o", "get", "-h", "127.0.0.1", "-P", std::to_string(srv.port()), "-d", "/", "-D", local_,
                        "-r", name, "-l", name, "-m", "1"})
                     .empty());
  }
  const pid_t a = Start({"-D"});
  const pid_t b = Start({"-D"});
  EXPECT_EQ(WaitExit(a), std::optional<int>(0));
  EXPECT_EQ(WaitExit(b), std::optional<int>(0));

  EXPECT_EQ(Entries(), std::vector<std::string>{});
  const std::string server = ReadText(srv.folder() + "/server.log");
  for (int i = 0; i < kJobs; ++i) {
    const std::string name = "f" + std::to_string(1000 + i);
    EXPECT_EQ(kvtest::CountOf(server, "RETR " + srv.root() + "/" + name + " completed=1"), 1u) << name;
    EXPECT_EQ(ReadText(local_ + "/" + name), name);
  }
}

// The session handed over by a client: one login on the server, and the
// batch's commands go on on that connection.
TEST_F(Accept, AHandedOverSessionIsOneLoginOnTheServer) {
  FtpServer srv(FtpServerKind::kPyftpdlib);
  ASSERT_TRUE(WriteText(srv.root() + "/pub/f", Blob(4000, 9), 0644));
  ASSERT_TRUE(WriteText(srv.root() + "/pub/g", Blob(5000, 10), 0644));
  kvtest::ScopedEnv user("STANDIN_USER", srv.user().c_str());
  kvtest::ScopedEnv pass("STANDIN_PASS", srv.password().c_str());
  const kvtest::RunResult client = kvtest::Run(
      STANDIN_CLIENT_PATH, "standin_client", {std::to_string(srv.port()), "/pub", local_, "f", "g"}, tmp_.path());
  ASSERT_EQ(client.status, 0) << client.err;
  ASSERT_TRUE(LogShows("-----done-----\n")) << Log();
  const pid_t batch = LoggingPid();
  EXPECT_TRUE(ProcessGone(batch));

  EXPECT_EQ(ReadText(local_ + "/f"), Blob(4000, 9));
  EXPECT_EQ(ReadText(local_ + "/g"), Blob(5000, 10));
  EXPECT_EQ(Entries(), std::vector<std::string>{});
  const std::string server = ReadText(srv.folder() + "/server.log");
  EXPECT_EQ(kvtest::CountOf(server, "USER '" + srv.user() + "' logged in."), 1u) << server;
  EXPECT_EQ(kvtest::CountOf(server, "RETR " + srv.root() + "/pub/f completed=1"), 1u) << server;
  EXPECT_EQ(kvtest::CountOf(server, "RETR " + srv.root() + "/pub/g completed=1"), 1u);
  EXPECT_EQ(Log().find("| Opening "), std::string::npos) << "no session of its own";
  ExpectNoSecret(srv.password());
}

// A wrong password and a refused port are put back on every pass, the
// pauses growing by the formula's factors; terminate during a pause ends
// the run with both still queued.
TEST_F(Accept, FailedLoginsAreRequeuedEveryPassUntilTerminated) {
  FtpServer srv(FtpServerKind::kVsftpd);
  ASSERT_TRUE(WriteText(srv.root() + "/f", "f", 0644));
  const std::string badPass = "Wrong-" + srv.password();
  ASSERT_FALSE(Spool({"-o", "get", "-h", "127.0.0.1", "-P", std::to_string(srv.port()), "-u", srv.user(), "-p",
                      badPass, "-d", "/", "-D", local_, "-r", "f", "-l", "f"})
                   .empty());
  ASSERT_FALSE(SpoolGet(RefusedPort(), "g").empty());
  const std::vector<std::string> queued = Entries();
  ASSERT_EQ(queued.size(), 2u);

  const pid_t pid = Start({"-D"});
  const bool third = LogShows("before starting pass 4.\n", 30s);
  kill(pid, SIGTERM);
  ASSERT_TRUE(third) << Log();
  EXPECT_EQ(WaitExit(pid, 10s), std::optional<int>(0));

  EXPECT_EQ(Entries(), queued) << "both back under their queued names";
  const std::string log = Log();
  EXPECT_EQ(kvtest::CountOf(log, "| Re-queueing "), 6u) << log;
  EXPECT_EQ(kvtest::CountOf(log, "| Couldn't open 127.0.0.1, will try again next time.\n"), 6u);
  EXPECT_NE(log.find("| 530: Login incorrect.\n"), std::string::npos);
  EXPECT_NE(log.find("| -----caught signal 15, exiting-----\n"), std::string::npos);
  EXPECT_EQ(log.find("-----done-----"), std::string::npos);
  std::vector<unsigned> pauses;
  static const std::regex kSleep(R"(\| Sleeping (\d+) seconds before starting pass (\d+)\.)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), kSleep); it != std::sregex_iterator(); ++it)
    pauses.push_back(static_cast<unsigned>(std::stoul((*it)[1])));
  ASSERT_EQ(pauses.size(), 3u);
  EXPECT_EQ(pauses[0], 3u);
  for (size_t i = 1; i < pauses.size(); ++i) {
    EXPECT_GE(pauses[i], pauses[i - 1]);
    bool byAFactor = false;
    for (int k = 0; k < 15; ++k) byAFactor |= pauses[i] == static_cast<unsigned>(pauses[i - 1] * (1.2 + 0.1 * k));
    EXPECT_TRUE(byAFactor) << pauses[i - 1] << " -> " << pauses[i];
  }
  ExpectNoSecret(badPass);
}

// ---------------------------------------------------------------------------
// Faults made on demand by the fake server.

// A claimed entry is listed with '*'; terminate during its transfer puts it
// back, and the next run carries it out.
TEST_F(Accept, TerminateDuringATransferPutsTheJobBack) {
  std::vector<FakeRule> rules = {OnLine("RETR f").Times(1).Reply({"150 Opening."}).Stall()};
  for (FakeRule &r : ServeFiles({{"f", "data"}})) rules.push_back(r);
  FakeFtp ftp(rules);
  ASSERT_FALSE(SpoolGet(ftp.port(), "f").empty());
  const std::vector<std::string> queued = Entries();

  const pid_t pid = Start({"-D"});
  bool stalled = false;
  for (auto end = Clock::now() + 20s; !stalled && Clock::now() < end; std::this_thread::sleep_for(20ms)) {
    const std::vector<FakeTransfer> t = ftp.Transfers();
    stalled = !t.empty() && t.back().connected;
  }
  const kvtest::RunResult listing = kvtest::Run(KAVEXBATCH_PATH, "kavexbatch", {"-l"}, tmp_.path());
  kill(pid, SIGTERM);
  ASSERT_TRUE(stalled) << Log();
  EXPECT_EQ(WaitExit(pid, 10s), std::optional<int>(0));
  EXPECT_EQ(listing.status, 0);
  EXPECT_NE(listing.out.find("\n*  "), std::string::npos) << listing.out;
  EXPECT_EQ(Entries(), queued);
  EXPECT_NE(Log().find("| -----caught signal 15, exiting-----\n"), std::string::npos) << Log();

  ASSERT_EQ(RunToEnd(), std::optional<int>(0)) << Log();
  EXPECT_EQ(ReadText(local_ + "/f"), "data");
  EXPECT_EQ(Entries(), std::vector<std::string>{});
}

// kill -9 runs no handler: the claim stays, and no later run takes it up.
TEST_F(Accept, KillNineLeavesTheClaimForGood) {
  FakeFtp ftp({On("PWD").Reply({"257 \"/\""}), On("CWD").Reply({"250 OK."}), On("SIZE").Reply({"213 4"}),
               On("RETR").Reply({"150 Opening."}).Stall()});
  ASSERT_FALSE(SpoolGet(ftp.port(), "f").empty());
  const std::string name = Entries().at(0);

  const pid_t pid = Start({"-D"});
  const bool claimed = LogShows("Processing path: ");
  kill(pid, SIGKILL);
  ASSERT_TRUE(claimed) << Log();
  EXPECT_EQ(WaitExit(pid, 10s), std::optional<int>(128 + SIGKILL));
  EXPECT_EQ(Entries(), std::vector<std::string>{"x" + name.substr(1)});

  ASSERT_EQ(RunToEnd(), std::optional<int>(0));
  EXPECT_EQ(Entries(), std::vector<std::string>{"x" + name.substr(1)}) << "never run again";
  const std::vector<std::string> said = Messages(Log());
  EXPECT_EQ(std::count(said.begin(), said.end(), "Processing path: " + SpoolDir() + "/x" + name.substr(1)), 1);
  EXPECT_EQ(std::count(said.begin(), said.end(), "The spool directory is now empty."), 1);
}

// A transfer cut with its session (the server's session process gone, the
// server still on its port): the entry goes back, a later pass logs in again
// and resumes where the file ends; the file comes out whole.
TEST_F(Accept, ACutTransferIsResumedByALaterPass) {
  const std::string data = Blob(200000, 11);
  constexpr size_t kCut = 65536;
  std::vector<FakeRule> rules = {
      OnLine("RETR f").Times(1).Reply({"150 Opening."}).Send(data).CutAfter(kCut).CloseAfter(),
      OnLine("RETR f").Reply({"150 Opening."}).Send(data.substr(kCut)).Then({"226 Done."})};
  for (FakeRule &r : ServeFiles({{"f", data}})) rules.push_back(r);
  FakeFtp ftp(rules);
  ASSERT_FALSE(SpoolGet(ftp.port(), "f").empty());

  ASSERT_EQ(RunToEnd(), std::optional<int>(0)) << Log();
  EXPECT_EQ(ReadText(local_ + "/f"), data);
  EXPECT_EQ(Entries(), std::vector<std::string>{});
  const std::vector<std::string> sent = ftp.NormalisedCommands();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "USER ann"), 2) << "a new login";
  EXPECT_NE(std::find(sent.begin(), sent.end(), "REST " + std::to_string(kCut)), sent.end());
  const std::string log = Log();
  EXPECT_EQ(kvtest::CountOf(log, "| Re-queueing "), 1u) << log;
  ExpectNoSecret("secret");
}

// A full disk under the local folder: the first write of the download
// fails and the entry goes back with the system's reason; once the disk has
// room the next pass fetches the file, which comes out whole. The remote
// file changed a few hours ago, where the times are compared: the empty part
// must not pass for a newer local file. The local folder is a tmpfs in a
// mount namespace of the batch's own, grown by remounting it.
TEST_F(Accept, ADiskThatIsFullThenGrowsFinishesTheDownload) {
  FtpServer srv(FtpServerKind::kPyftpdlib);
  const std::string data = Blob(3 << 20, 12);
  ASSERT_TRUE(WriteText(srv.root() + "/pub/big.bin", data, 0644));
  const time_t changed = time(nullptr) - 3 * 3600;
  const timespec ts[2] = {{changed, 0}, {changed, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (srv.root() + "/pub/big.bin").c_str(), ts, 0), 0);
  ASSERT_FALSE(Spool({"-o", "get", "-h", "127.0.0.1", "-P", std::to_string(srv.port()), "-u", srv.user(), "-p",
                      srv.password(), "-d", "/pub", "-D", local_, "-r", "big.bin", "-l", "big.bin"})
                   .empty());
  const std::string fetched = tmp_ / "fetched", mtime = tmp_ / "mtime", out = tmp_ / "out";
  constexpr int kNoNamespace = 91;

  int grow[2];
  ASSERT_EQ(pipe(grow), 0);
  const pid_t ns = fork();
  if (ns == 0) {
    close(grow[1]);
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", local_.c_str(), "tmpfs", 0, "size=512k") != 0)
      _exit(kNoNamespace);
    {
      // Nothing left for the download's first write.
      std::ofstream filler(local_ + "/filler", std::ios::binary);
      const std::string chunk(65536, 'f');
      while (filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size())).flush()) {
      }
    }
    const pid_t batch = fork();
    if (batch == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // goes with the namespace's process
      const int in = open("/dev/null", O_RDONLY);
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || fd < 0 || dup2(in, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(97);
      execl(KAVEXBATCH_PATH, "kavexbatch", "-D", static_cast<char *>(nullptr));
      _exit(98);
    }
    char c = 0;
    if (read(grow[0], &c, 1) == 1 && mount(nullptr, local_.c_str(), nullptr, MS_REMOUNT, "size=8m") != 0) _exit(93);
    int st = 0;
    if (waitpid(batch, &st, 0) != batch) _exit(94);
    // The tmpfs goes with the namespace: what the test looks at is copied out.
    struct stat fst {};
    if (stat((local_ + "/big.bin").c_str(), &fst) == 0) {
      std::error_code ec;
      fs::copy_file(local_ + "/big.bin", fetched, ec);
      std::ofstream(mtime) << fst.st_mtime;
    }
    _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
  }
  close(grow[0]);
  started_.push_back(ns);
  // The first pass is over when the batch sleeps before the second.
  const bool slept = LogShows("Sleeping 3 seconds before starting pass 2.\n", 30s);
  int st = 0;
  if (!slept && waitpid(ns, &st, WNOHANG) == ns && WIFEXITED(st) && WEXITSTATUS(st) == kNoNamespace) {
    close(grow[1]);
    KV_SKIP_OR_FAIL("no private mount namespace with a tmpfs");
  }
  ASSERT_EQ(write(grow[1], "g", 1), 1);
  close(grow[1]);
  ASSERT_TRUE(slept) << Log() << ReadText(out);
  EXPECT_EQ(WaitExit(ns), std::optional<int>(0)) << Log() << ReadText(out);

  EXPECT_EQ(ReadText(fetched).size(), data.size());
  EXPECT_TRUE(ReadText(fetched) == data) << "the file came whole";
  EXPECT_EQ(ReadText(mtime), std::to_string(changed));
  EXPECT_EQ(Entries(), std::vector<std::string>{});
  const std::string log = Log();
  EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
  EXPECT_GE(kvtest::CountOf(log, "| Re-queueing "), 1u);
  EXPECT_EQ(log.find(" is newer than the remote file "), std::string::npos) << log;
  EXPECT_EQ(kvtest::CountOf(log, "| Cmd: RETR big.bin\n"), kvtest::CountOf(log, "| Re-queueing ") + 1) << log;
  EXPECT_TRUE(log.ends_with("| -----done-----\n"));
}

// A job due later keeps the batch alive until it runs; an entry queued
// while the batch sleeps runs in a later pass; a session that the server
// closed for idling while the batch slept is replaced by the next job.
TEST_F(Accept, LaterJobsAndADroppedSession) {
  std::vector<FakeRule> rules = {
      OnLine("RETR a").Times(1).Reply({"150 Opening."}).Send("aaaa").Then({"226 Done.", "421 Timeout."}).CloseAfter()};
  for (FakeRule &r : ServeFiles({{"a", "aaaa"}, {"b", "bbbb"}, {"c", "cccc"}})) rules.push_back(r);
  FakeFtp ftp(rules);
  ASSERT_FALSE(SpoolGet(ftp.port(), "a").empty());
  ASSERT_FALSE(SpoolGet(ftp.port(), "b", {"-w", "+2"}).empty());

  const pid_t pid = Start({"-D"});
  ASSERT_TRUE(LogShows("Sleeping 3 seconds before starting pass 2.\n")) << Log();
  ASSERT_FALSE(SpoolGet(ftp.port(), "c").empty());
  EXPECT_EQ(WaitExit(pid, 40s), std::optional<int>(0)) << Log();

  EXPECT_EQ(ReadText(local_ + "/a"), "aaaa");
  EXPECT_EQ(ReadText(local_ + "/b"), "bbbb");
  EXPECT_EQ(ReadText(local_ + "/c"), "cccc");
  EXPECT_EQ(Entries(), std::vector<std::string>{});
  const std::string log = Log();
  const size_t pass2 = log.find("| Starting pass 2.\n");
  ASSERT_NE(pass2, std::string::npos);
  EXPECT_GT(log.find("| Done with c.\n"), pass2) << "queued during the pause";
  EXPECT_GT(log.find("| Done with b.\n"), pass2) << "not due in the first pass";
  EXPECT_EQ(kvtest::CountOf(log, "| Re-queueing "), 0u) << "the dropped session is no job's failure\n" << log;
  EXPECT_EQ(kvtest::CountOf(log, "| Opening 127.0.0.1:"), 2u) << "one login for a, one for b and c";
  EXPECT_NE(log.find("| Could not remote cd back to /.\n"), std::string::npos);
  EXPECT_EQ(ftp.Connections(), 2);
}

// An entry being written is neither run nor removed; incomplete and invalid
// entries are dropped with their lines.
TEST_F(Accept, HalfWrittenAndInvalidEntries) {
  const std::string path = SpoolGet(21, "f");
  ASSERT_FALSE(path.empty());
  const std::string name = fs::path(path).filename().string();
  const std::string writing = "z" + name.substr(1);
  ASSERT_EQ(rename(path.c_str(), (SpoolDir() + "/" + writing).c_str()), 0);
  ASSERT_TRUE(WriteText(SpoolDir() + "/g-0000000001-0001-20000101-000000",
                        "op=get\nhostname=h.example.org\nremote-file=f\n", 0600));
  ASSERT_TRUE(WriteText(SpoolDir() + "/g-0000000001-0002-20000101-000000",
                        "op=q\nhostname=h.example.org\nremote-file=f\nlocal-file=f\n", 0600));

  ASSERT_EQ(RunToEnd(), std::optional<int>(0));
  EXPECT_EQ(Entries(), std::vector<std::string>{writing});
  const std::vector<std::string> said = Messages(Log());
  auto has = [&](const std::string &line) { return std::find(said.begin(), said.end(), line) != said.end(); };
  EXPECT_TRUE(has("batch file parameter missing: local-file.")) << Log();
  EXPECT_TRUE(has("Invalid batch operation: Q."));
  EXPECT_TRUE(has("Done with " + SpoolDir() + "/g-0000000001-0001-20000101-000000."));
  EXPECT_TRUE(has("Done with " + SpoolDir() + "/g-0000000001-0002-20000101-000000."));
  EXPECT_FALSE(has("Starting pass 3."));
  EXPECT_EQ(said.back(), "-----done-----");
}

// ---------------------------------------------------------------------------
// The launch paths: a terminal, a pipe that closes, another user.

std::vector<std::pair<std::string, std::string>> TmuxEnv(const std::string &path) {
  return {{"PATH", path}, {"TZ", "UTC0"}};
}

// -d from a shell in a pane gives the prompt back while the batch works;
// the pane's end does not end the batch, which ends by itself later.
TEST_F(Accept, DetachedFromAPaneItOutlivesThePane) {
  if (!kvtest::HaveTmux()) KV_SKIP_OR_FAIL("tmux is missing");
  FakeFtp ftp(ServeFiles({{"f", "ffff"}}));
  ASSERT_FALSE(SpoolGet(ftp.port(), "f", {"-w", "+2"}).empty());
  kvtest::Tmux::Options o;
  o.home = kd_;
  o.cwd = tmp_.path();
  o.env = TmuxEnv(path_text_);
  auto pane = std::make_unique<kvtest::Tmux>(std::vector<std::string>{"/bin/sh"}, o);
  ASSERT_TRUE(pane->ok()) << pane->error();
  ASSERT_TRUE(pane->Type("kavexbatch -d; echo prompt-back-$?"));
  ASSERT_TRUE(pane->Keys({"Enter"}));
  ASSERT_TRUE(pane->WaitFor("prompt-back-0", 10000)) << pane->lastScreen();
  EXPECT_EQ(Log().find("Done with f."), std::string::npos) << "back before the job ran";
  ASSERT_TRUE(LogShows("Sleeping ")) << Log();
  const pid_t batch = LoggingPid();
  ASSERT_GT(batch, 1);
  EXPECT_EQ(pane->Screen().find("Sleeping"), std::string::npos) << "nothing echoed once detached";

  pane.reset();  // the pane, its shell and its terminal go
  EXPECT_FALSE(ProcessGone(batch, 300ms)) << "still running";
  const bool done = LogShows("-----done-----\n");
  if (!done) kill(batch, SIGKILL);
  ASSERT_TRUE(done) << Log();
  EXPECT_TRUE(ProcessGone(batch)) << "no process left";
  EXPECT_EQ(ReadText(local_ + "/f"), "ffff");
  EXPECT_EQ(Entries(), std::vector<std::string>{});
}

// The echo on a pipe whose reader has gone: the run still finishes its jobs
// and puts no claim aside.
TEST_F(Accept, APipeClosedByHeadDoesNotStopTheRun) {
  if (!kvtest::HaveTmux()) KV_SKIP_OR_FAIL("tmux is missing");
  FakeFtp ftp(ServeFiles({{"a", "aaaa"}, {"b", "bbbb"}, {"c", "cccc"}}));
  for (const char *f : {"a", "b"}) ASSERT_FALSE(SpoolGet(ftp.port(), f).empty());
  // One job later, so that the run goes on well after head has gone.
  ASSERT_FALSE(SpoolGet(ftp.port(), "c", {"-w", "+2"}).empty());
  kvtest::Tmux::Options o;
  o.home = kd_;
  o.cwd = tmp_.path();
  o.env = TmuxEnv(path_text_);
  kvtest::Tmux pane({"/bin/sh", "-c", "kavexbatch -D | head -1"}, o);
  ASSERT_TRUE(pane.ok()) << pane.error();
  EXPECT_TRUE(pane.WaitFor("-----started-----")) << "the echo went into the pipe";
  const std::optional<int> status = pane.WaitExit(30000);
  ASSERT_TRUE(status.has_value()) << pane.Screen();
  ASSERT_TRUE(LogShows("-----done-----\n")) << Log();
  EXPECT_TRUE(ProcessGone(LoggingPid()));
  for (const char *f : {"a", "b", "c"}) EXPECT_EQ(ReadText(local_ + "/" + f), std::string(4, f[0]));
  EXPECT_EQ(Entries(), std::vector<std::string>{}) << "no entry left as 'x'";
}

// Run by a user other than root: the program's folders and files are the
// user's alone, and a local folder the user cannot write drops its job
// with the system's reason.
TEST_F(Accept, AnUnprivilegedUserRunsItOwnerOnly) {
  if (geteuid() != 0) KV_SKIP_OR_FAIL("needs root to run as another user");
  const passwd *nobody = getpwnam("nobody");
  if (nobody == nullptr) KV_SKIP_OR_FAIL("no user 'nobody'");
  const std::string uid = std::to_string(nobody->pw_uid), gid = std::to_string(nobody->pw_gid);
  ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
  const std::string bin = tmp_ / "bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  const std::string batch = kvtest::CopyForOtherUsers(KAVEXBATCH_PATH, bin);
  const std::string spool = kvtest::CopyForOtherUsers(KVSPOOL_PATH, bin);
  ASSERT_FALSE(batch.empty() || spool.empty());
  const std::string home = tmp_ / "home", dl = home + "/dl", ro = tmp_ / "readonly";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dl.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
  ASSERT_EQ(chown(home.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(chown(dl.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const std::string kd = home + "/kd";
  kvtest::ScopedEnv dir("KAVEXDIR", kd.c_str());
  FakeFtp ftp(ServeFiles({{"f", "ffff"}}));
  auto as = [&](const std::string &program, std::vector<std::string> args) {
    std::vector<std::string> all = {"--reuid=" + uid, "--regid=" + gid, "--clear-groups", "--", program};
    all.insert(all.end(), args.begin(), args.end());
    return kvtest::Run("/usr/bin/setpriv", "setpriv", all, tmp_.path());
  };
  const std::string port = std::to_string(ftp.port());
  for (const std::string &into : {dl, ro}) {
    const kvtest::RunResult r = as(spool, {"-o", "get", "-h", "127.0.0.1", "-P", port, "-u", "ann", "-p", "secret",
                                           "-d", "/", "-D", into, "-r", "f", "-l", "f"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  ASSERT_TRUE(WriteText(kd + "/firewall", "firewall-exception-list=127.0.0.1,localhost,localdomain\n", 0600));
  ASSERT_EQ(chown((kd + "/firewall").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  EXPECT_EQ(kvtest::ModeOf(kd), 0700u);
  EXPECT_EQ(kvtest::ModeOf(kd + "/spool"), 0700u);
  for (const std::string &e : kvtest::Names(kd + "/spool")) EXPECT_EQ(kvtest::ModeOf(kd + "/spool/" + e), 0600u);

  const kvtest::RunResult r = as(batch, {"-D"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadText(dl + "/f"), "ffff");
  EXPECT_FALSE(fs::exists(ro + "/f"));
  EXPECT_EQ(kvtest::Names(kd + "/spool"), std::vector<std::string>{});
  EXPECT_EQ(kvtest::Names(kd), (std::vector<std::string>{"batchlog", "firewall", "spool"}));
  EXPECT_EQ(kvtest::ModeOf(kd + "/batchlog"), 0600u);
  struct stat st {};
  ASSERT_EQ(stat((kd + "/batchlog").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  const std::string log = ReadText(kd + "/batchlog");
  EXPECT_NE(log.find("| Could not write to local-dir=" + ro + ": Permission denied\n"), std::string::npos) << log;
}

}  // namespace
