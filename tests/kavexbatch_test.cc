// kavexbatch as a program: options, usage, the queue listing, its exit
// statuses, the signals that end it (and no core file), and a session
// handed over by a client.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "client/userinfo.h"
#include "testutil/batch/batch_log.h"
#include "testutil/ftp/fake_ftp.h"
#include "testutil/env.h"
#include "testutil/files.h"
#include "testutil/run.h"
#include "testutil/skip.h"
#include "testutil/tmux.h"
#include "testutil/tempdir.h"

namespace {

using kvtest::ReadText;
using kvtest::RunResult;
using kvtest::WriteText;
using namespace std::chrono_literals;

const std::string kUsage =
    "Usages:\n"
    "\tkavexbatch -d | -D\t\t\t(start Kavex batch processing)\n"
    "\tkavexbatch -l\t\t\t\t(list spooled jobs)\n"
    "\nLibrary version: LibKavex 3.0b3 (October 2, 1999).\n";

const std::string kHeader = "---Scheduled-For-----Host----------------------------Command--------------------\n";

// A program directory of the test's own, with a firewall file that names
// an exception list: start-up then writes no default file and looks up
// nothing. The build folder leads the search path, as an installed program
// would be found.
class KavexBatch : public ::testing::Test {
 protected:
  KavexBatch() {
    EXPECT_EQ(mkdir(kd_.c_str(), 0700), 0);
    EXPECT_TRUE(WriteText(kd_ + "/firewall", "firewall-exception-list=localhost,localdomain\n", 0600));
  }
  RunResult Batch(const std::vector<std::string> &args) {
    return kvtest::Run(KAVEXBATCH_PATH, "kavexbatch", args, tmp_.path());
  }
  RunResult Spool(const std::vector<std::string> &args) {
    return kvtest::Run(KVSPOOL_PATH, "kvspool", args, tmp_.path());
  }
  std::string SpoolDir() const { return kd_ + "/spool"; }
  // The names in the spool directory.
  std::vector<std::string> Entries() const { return kvtest::Names(SpoolDir()); }
  std::string Log() const { return ReadText(kd_ + "/batchlog"); }
  bool LogShows(const std::string &text, std::chrono::milliseconds limit = 20s) const {
    return kvtest::LogShows(kd_ + "/batchlog", text, limit);
  }
  pid_t LoggingPid() const { return kvtest::LastLinePid(Log()); }
  // Polls until the fake's last transfer has its data connection (the batch
  // then waits in the stalled download); false when `limit` passes first.
  static bool TransferStalls(const kvtest::FakeFtp &ftp, std::chrono::milliseconds limit = 20s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms)) {
      const std::vector<kvtest::FakeTransfer> t = ftp.Transfers();
      if (!t.empty() && t.back().connected) return true;
    }
    return false;
  }
  // A fake whose RETR opens the data connection and never sends.
  static std::vector<kvtest::FakeRule> StalledRetr() {
    return {kvtest::On("PWD").Reply({"257 \"/\""}), kvtest::On("CWD").Reply({"250 OK."}),
            kvtest::On("SIZE").Reply({"213 4"}), kvtest::On("RETR").Reply({"150 Opening."}).Stall()};
  }
  // Queues a download of "f" from the fake into `local`; the spool's names after.
  std::vector<std::string> QueueGet(const kvtest::FakeFtp &ftp, const std::string &local) {
    EXPECT_EQ(Spool({"-o", "get", "-h", "127.0.0.1", "-P", std::to_string(ftp.port()), "-u", "ann", "-p", "secret",
                     "-d", "/pub", "-D", local, "-r", "f", "-l", "f", "-m", "1"})
                  .status,
              0);
    return Entries();
  }

  kvtest::TempDir tmp_{"kv-batch-"};
  std::string kd_ = tmp_ / "kd";
  kvtest::ScopedEnv dir_{"KAVEXDIR", kd_.c_str()};
  kvtest::ScopedEnv tz_{"TZ", "UTC0"};
  kvtest::ScopedEnv path_{"PATH", (std::filesystem::path(KAVEXBATCH_PATH).parent_path().string() + ":/usr/bin:/bin").c_str()};
};

TEST_F(KavexBatch, UsageErrorsAndTheProbe) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{}, 2, kUsage},          {{"-w"}, 2, kUsage},  {{"-s", "5"}, 2, kUsage},
      {{"-q"}, 2, kUsage},
      {{"-X"}, 0, ""},          {{"-X", "-q"}, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no options" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const auto t0 = std::chrono::steady_clock::now();
    const RunResult r = Batch(c.args);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1s) << "every end waits a second";
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(kvtest::Names(kd_), (std::vector<std::string>{"firewall"})) << "no log, no spool directory";
}

TEST_F(KavexBatch, ListingOfAMissingOrEmptySpoolDirectory) {
  RunResult r = Batch({"-l"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, SpoolDir() +
                       ": No such file or directory\n"
                       "This directory is created automatically the first time you do a background\n"
                       "operation from Kavex.\n");
  ASSERT_EQ(mkdir(SpoolDir().c_str(), 0700), 0);
  r = Batch({"-l", "-d"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Your \"" + SpoolDir() + "\" directory is empty.\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(KavexBatch, WithoutAUsableProgramDirectoryItSaysWhichAndWhy) {
  const std::string missing = tmp_ / "no/such";
  const std::string tooLong = tmp_.path() + "/" + std::string(kMaxOurDirectoryLen - tmp_.path().size(), 'd');
  struct Case {
    std::string dir;
    std::vector<std::string> args;
    std::string err;
  };
  const std::string missingLine = "kavexbatch: no program directory: " + missing + ": No such file or directory.\n";
  const std::string tooLongLine = "kavexbatch: no program directory: " + tooLong + ": longer than " +
                                  std::to_string(kMaxOurDirectoryLen) + " characters.\n";
  const Case cases[] = {
      {missing, {"-l"}, missingLine}, {missing, {"-D"}, missingLine},  {missing, {"-d"}, missingLine},
      {tooLong, {"-l"}, tooLongLine}, {tooLong, {"-D", "-s", "1"}, tooLongLine},
      {"", {"-l"}, "kavexbatch: no program directory: KAVEXDIR is empty.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dir.substr(0, 40) + " " + c.args[0]);
    const kvtest::ScopedEnv dir("KAVEXDIR", c.dir.c_str());
    const RunResult r = Batch(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_NE(access(missing.c_str(), F_OK), 0);
  EXPECT_NE(access(tooLong.c_str(), F_OK), 0);

  // The probe still answers: the program is there.
  const kvtest::ScopedEnv dir("KAVEXDIR", missing.c_str());
  const RunResult probe = Batch({"-X"});
  EXPECT_EQ(probe.status, 0);
  EXPECT_EQ(probe.err, "");
}

TEST_F(KavexBatch, ListingShowsEveryCompleteEntryAndMarksClaimedOnes) {
  // 13:30:45 on 15 January 2024 (the zone is UTC).
  ASSERT_EQ(Spool({"-o", "get", "-h", "H", "-r", "T", "-l", "T", "-R", "-w", "1705325445"}).status, 0);
  ASSERT_EQ(Spool({"-o", "put", "-h", "ftp.example.org", "-r", "up.txt", "-l", "local.txt", "-w", "1705325400"}).status,
            0);
  // A claimed entry: a running batch renamed it to its 'x' name.
  std::vector<std::string> names = Entries();
  ASSERT_EQ(names.size(), 2u);
  for (const std::string &n : names) {
    if (n.find("-20240115-133000") != std::string::npos) {
      ASSERT_EQ(rename((SpoolDir() + "/" + n).c_str(), (SpoolDir() + "/x" + n.substr(1)).c_str()), 0);
    }
  }
  // Not an entry: neither listed nor a failure.
  ASSERT_TRUE(WriteText(SpoolDir() + "/notes.txt", "x", 0600));

  const RunResult r = Batch({"-l"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string tree = "   2024-01-15 13:30  H                               GET -R T\n";
  const std::string put = "*  2024-01-15 13:30  ftp.example.org                 PUT local.txt\n";
  EXPECT_TRUE(r.out == kHeader + tree + put || r.out == kHeader + put + tree) << r.out;
}

TEST_F(KavexBatch, AClosedStandardOutputDoesNotKillIt) {
  ASSERT_EQ(Spool({"-o", "get", "-h", "H", "-r", "T", "-l", "T"}).status, 0);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);  // nobody reads the listing
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    execl(KAVEXBATCH_PATH, "kavexbatch", "-l", static_cast<char *>(nullptr));
    _exit(98);
  }
  close(p[1]);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st)) << "ended by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
}

// The fake's answers for the hand-over: a login directory and a file "f".
std::vector<kvtest::FakeRule> HandOverRules() {
  using kvtest::On;
  using kvtest::OnLine;
  return {On("PWD").Reply({"257 \"/home/ann\""}),
          On("CWD").Reply({"250 OK."}),
          On("SIZE").Reply({"213 4"}),
          On("MDTM").Reply({"213 20240115133045"}),
          OnLine("RETR f").Reply({"150 Opening."}).Send("data").Then({"226 Done."}),
          OnLine("RETR g").Reply({"150 Opening."}).Send("more").Then({"226 Done."})};
}

TEST_F(KavexBatch, AHandedOverSessionRunsTheJobsOnOneLogin) {
  kvtest::FakeFtp ftp(HandOverRules());
  const std::string port = std::to_string(ftp.port());
  const std::string dl = tmp_ / "dl";
  ASSERT_EQ(mkdir(dl.c_str(), 0755), 0);
  // A job due a little later keeps the batch in a pause, to look at it.
  ASSERT_EQ(Spool({"-o", "get", "-h", "127.0.0.1", "-P", port, "-u", "ann", "-p", "secret", "-d", "/pub", "-D", dl,
                   "-r", "g", "-l", "g", "-m", "1", "-w", "+3"})
                .status,
            0);

  const RunResult client = kvtest::Run(STANDIN_CLIENT_PATH, "standin_client", {port, "/pub", dl, "f"}, tmp_.path());
  ASSERT_EQ(client.status, 0) << client.err;
  EXPECT_EQ(client.out, "0 0 -1 -1\n") << "the client's record shows the connection gone";
  EXPECT_EQ(client.err, "");

  // The detached batch holds the connection's socket, and not the pipe.
  ASSERT_TRUE(LogShows("Sleeping ")) << Log();
  const pid_t batch = LoggingPid();
  ASSERT_GT(batch, 1);
  int sockets = 0, pipes = 0;
  for (const auto &e : std::filesystem::directory_iterator("/proc/" + std::to_string(batch) + "/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    sockets += target.starts_with("socket:") ? 1 : 0;
    pipes += target.starts_with("pipe:") ? 1 : 0;
  }
  EXPECT_GE(sockets, 1);
  EXPECT_EQ(pipes, 0);

  const bool done = LogShows("-----done-----\n", 30s);
  if (!done) kill(batch, SIGKILL);
  ASSERT_TRUE(done) << Log();
  ASSERT_TRUE(ftp.WaitForSessionsEnded(1));
  const std::vector<std::string> sent = ftp.NormalisedCommands();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "USER ann"), 1) << "one login for the client and the batch";
  EXPECT_NE(std::find(sent.begin(), sent.end(), "RETR f"), sent.end());
  EXPECT_NE(std::find(sent.begin(), sent.end(), "RETR g"), sent.end());
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), "QUIT");
  // The batch learned the start directory with one PWD after the client's.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "PWD"), 2);
  EXPECT_EQ(ReadText(dl + "/f"), "data");
  EXPECT_EQ(ReadText(dl + "/g"), "more");
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(Log().find("Opening "), std::string::npos) << "no session of its own";
}

TEST_F(KavexBatch, AHandOverOfAnotherLibraryIsIgnored) {
  kvtest::FakeFtp ftp(HandOverRules());
  const std::string port = std::to_string(ftp.port());
  const std::string dl = tmp_ / "dl";
  ASSERT_EQ(mkdir(dl.c_str(), 0755), 0);
  // Not the records kavexbatch expects: a stream of another size.
  ASSERT_TRUE(WriteText(tmp_ / "stream", std::string(1984, 'x')));
  ASSERT_EQ(Spool({"-o", "get", "-h", "127.0.0.1", "-P", port, "-u", "ann", "-p", "secret", "-d", "/pub", "-D", dl,
                   "-r", "f", "-l", "f", "-m", "1"})
                .status,
            0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open((tmp_ / "stream").c_str(), O_RDONLY);
    if (fd < 0 || dup2(fd, 7) < 0) _exit(97);
    execl(KAVEXBATCH_PATH, "kavexbatch", "-D", "-|", "7", static_cast<char *>(nullptr));
    _exit(98);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(ReadText(dl + "/f"), "data");
  EXPECT_NE(Log().find("Opening 127.0.0.1:" + port + " as user ann...\n"), std::string::npos)
      << "a session of its own\n"
      << Log();
}

TEST_F(KavexBatch, HangUpBeforeDetachingPutsTheJobBack) {
  kvtest::FakeFtp ftp(StalledRetr());
  const std::vector<std::string> queued = QueueGet(ftp, tmp_.path());
  ASSERT_EQ(queued.size(), 1u);
  const pid_t pid = fork();
  if (pid == 0) {
    execl(KAVEXBATCH_PATH, "kavexbatch", "-D", static_cast<char *>(nullptr));
    _exit(98);
  }
  const bool stalled = LogShows("Processing path: ") && TransferStalls(ftp);
  kill(pid, stalled ? SIGHUP : SIGKILL);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(stalled) << Log();
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_EQ(Entries(), queued) << "back under its queued name";
  EXPECT_NE(Log().find("-----caught signal 1, exiting-----\n"), std::string::npos) << Log();
}

// Quit (Ctrl-\ with -D) ends the batch as terminate does: the job back
// under its queued name, the signal's line, status 0. Once detached it is
// ignored. The batch never leaves a core file (it holds passwords), even
// started with the core limit raised: a crash in the middle of a job leaves
// none in the job's local folder, where the batch works then.
TEST_F(KavexBatch, QuitPutsTheJobBackAndNoCoreFileIsEverWritten) {
  const std::string pattern = ReadText("/proc/sys/kernel/core_pattern");
  // With a plain file name the kernel would write the core into the working folder.
  const bool plainCoreName = !pattern.empty() && pattern[0] != '|' && pattern.find('/') == std::string::npos;
  enum class How { kForeground, kDetached };
  const struct {
    const char *name;
    How how;
    std::vector<int> signals;  // sent in this order, once the transfer stalls
    int caught;                // the signal the log names; 0: the batch dies of the first one
  } cases[] = {
      {"QuitInTheForeground", How::kForeground, {SIGQUIT}, SIGQUIT},
      {"QuitIgnoredOnceDetached", How::kDetached, {SIGQUIT, SIGTERM}, SIGTERM},
      {"Abort", How::kForeground, {SIGABRT}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::FakeFtp ftp(StalledRetr());
    const std::string local = tmp_ / c.name;
    ASSERT_EQ(mkdir(local.c_str(), 0755), 0);
    ASSERT_TRUE(WriteText(kd_ + "/batchlog", "", 0600));
    const std::vector<std::string> queued = QueueGet(ftp, local);
    ASSERT_EQ(queued.size(), 1u);
    const pid_t pid = fork();
    if (pid == 0) {
      const rlimit any{RLIM_INFINITY, RLIM_INFINITY};
      const int null = open("/dev/null", O_RDWR);
      if (setrlimit(RLIMIT_CORE, &any) != 0 || null < 0 || chdir(tmp_.path().c_str()) != 0) _exit(97);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execl(KAVEXBATCH_PATH, "kavexbatch", c.how == How::kDetached ? "-d" : "-D", static_cast<char *>(nullptr));
      _exit(98);
    }
    const bool stalled = TransferStalls(ftp);
    int st = 0;
    pid_t batch = pid;
    if (c.how == How::kDetached) {
      // The parent has ended; the job's lines name the detached child.
      ASSERT_EQ(waitpid(pid, &st, 0), pid);
      batch = LoggingPid();
    }
    if (!stalled || batch <= 1) kill(pid, SIGKILL);
    ASSERT_TRUE(stalled) << Log();
    ASSERT_GT(batch, 1);
    for (const int sig : c.signals) ASSERT_EQ(kill(batch, sig), 0);
    if (c.how == How::kForeground) {
      ASSERT_EQ(waitpid(pid, &st, 0), pid);
      if (c.caught != 0) {
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
      } else {
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.signals[0]) << st;
      }
      EXPECT_FALSE(WCOREDUMP(st)) << "a core was dumped";
    } else {
      const bool gone = kvtest::LogShows(kd_ + "/batchlog", "exiting-----\n", 20s);
      if (!gone) kill(batch, SIGKILL);
      ASSERT_TRUE(gone) << Log();
      for (auto end = std::chrono::steady_clock::now() + 10s;
           kill(batch, 0) == 0 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(20ms);
    }
    if (c.caught != 0) {
      EXPECT_EQ(Entries(), queued) << "back under its queued name";
      const std::string log = Log();
      EXPECT_NE(log.find("| -----caught signal " + std::to_string(c.caught) + ", exiting-----\n"),
                std::string::npos)
          << log;
      EXPECT_EQ(kvtest::CountOf(log, "-----caught signal "), 1u) << log;
    }
    if (plainCoreName) {
      for (const std::string &dir : {local, tmp_.path(), kd_}) {
        for (const std::string &n : kvtest::Names(dir)) EXPECT_FALSE(n.starts_with("core")) << dir << "/" << n;
      }
    }
    for (const std::string &e : Entries()) std::filesystem::remove(SpoolDir() + "/" + e);
  }
}

// In a terminal: -D keeps it and echoes the log's messages there; -d gives
// the prompt back at once, echoes nothing, and the detached batch's
// terminal descriptors are /dev/null.
class KavexBatchInATerminal : public KavexBatch {
 protected:
  kvtest::Tmux::Options Pane() const {
    kvtest::Tmux::Options o;
    o.home = kd_;
    o.cwd = tmp_.path();
    o.env = {{"PATH", std::getenv("PATH")}, {"TZ", "UTC0"}};
    return o;
  }
  // One download from a fake server, and one due a little later, which
  // keeps the batch in a pause long enough to look at it.
  void Queue(const kvtest::FakeFtp &ftp) {
    const std::string port = std::to_string(ftp.port());
    for (const char *when : {"0", "+3"}) {
      ASSERT_EQ(Spool({"-o", "get", "-h", "127.0.0.1", "-P", port, "-u", "ann", "-p", "secret", "-d", "/pub", "-D",
                       tmp_.path(), "-r", std::string(when) == "0" ? "f" : "g", "-l",
                       std::string(when) == "0" ? "f" : "g", "-m", "1", "-w", when})
                    .status,
                0);
    }
  }
};

TEST_F(KavexBatchInATerminal, ForegroundEchoesTheLog) {
  if (!kvtest::HaveTmux()) KV_SKIP_OR_FAIL("tmux is not installed");
  kvtest::FakeFtp ftp(HandOverRules());
  Queue(ftp);
  kvtest::Tmux pane({KAVEXBATCH_PATH, "-D"}, Pane());
  ASSERT_TRUE(pane.ok()) << pane.error();
  EXPECT_TRUE(pane.WaitFor("Done with f.", 20000)) << pane.lastScreen();
  EXPECT_EQ(pane.WaitExit(30000), 0);
  EXPECT_EQ(pane.Screen().find(" | "), std::string::npos) << "the messages alone, without stamps";
  EXPECT_TRUE(LogShows("-----done-----\n"));
}

TEST_F(KavexBatchInATerminal, DetachedGivesThePromptBackAndLeavesTheTerminal) {
  if (!kvtest::HaveTmux()) KV_SKIP_OR_FAIL("tmux is not installed");
  kvtest::FakeFtp ftp(HandOverRules());
  Queue(ftp);
  kvtest::Tmux pane({"/bin/sh", "-c", std::string(KAVEXBATCH_PATH) + " -d; echo prompt-back:$?; sleep 60"}, Pane());
  ASSERT_TRUE(pane.ok()) << pane.error();
  // The parent ends as soon as the child is detached, without the exit wait.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(pane.WaitFor("prompt-back:0", 5000)) << pane.lastScreen();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  ASSERT_TRUE(LogShows("Sleeping ")) << Log();
  const pid_t batch = LoggingPid();
  ASSERT_GT(batch, 1);
  for (int fd = 0; fd <= 2; ++fd) {
    std::error_code ec;
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(batch) + "/fd/" + std::to_string(fd), ec),
              "/dev/null")
        << fd;
  }
  const bool done = LogShows("-----done-----\n", 30s);
  if (!done) kill(batch, SIGKILL);
  EXPECT_TRUE(done) << Log();
  EXPECT_EQ(pane.Screen().find("Done with"), std::string::npos) << "nothing echoed after detaching";
  EXPECT_TRUE(Entries().empty());
}

}  // namespace
