// The pass loop: the pause rule and its sequence from a seeded generator,
// the due test, which directory entries count, the names read before the
// work, the log lines and the QUIT at the end, an unreadable spool
// directory, interrupt, terminate and quit putting a claimed entry back (its
// download's part keeping the remote time), the exit signals held back while
// a log line is written, and two processes sharing one spool directory.
#include "sh_util/passloop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testutil/batch/batch_env.h"
#include "testutil/child.h"
#include "testutil/files.h"
#include "testutil/skip.h"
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
using kvtest::On;

constexpr time_t k20240115133045 = 1705325445;  // 2024-01-15 13:30:45 UTC

const FakeRule kAnyRetr = On("RETR").Reply({"150 Opening."}).Send("data").Then({"226 Done."});

// The clock and sleep the loop sees in-process: a sleep only moves the clock.
struct FakeClock {
  time_t now = 0;
  std::vector<unsigned> sleeps;
  std::function<void()> onSleep;
};
FakeClock gClock;
time_t ClockNow() { return gClock.now; }
void ClockSleep(unsigned seconds) {
  gClock.sleeps.push_back(seconds);
  gClock.now += seconds;
  if (gClock.onSleep) gClock.onSleep();
}
void NoSleep(unsigned) {}

// The pause rule as it reads: 3 first, 60 above 900, else the pause times a
// factor of 1.2 to 2.6 drawn from r.
unsigned Expected(unsigned s, int r) {
  if (s == 0) return 3;
  if (s > 900) return 60;
  return static_cast<unsigned>(s * (1.2 + 0.1 * (r % 15)));
}

std::string Base(const std::string &path) { return fs::path(path).filename().string(); }

class PassLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    kvtest::UseZone("UTC");
    gClock = {};
    gClock.now = k20240115133045;
    SetBatchClock({.now = ClockNow, .sleep = ClockSleep});
  }

  // Runs the loop until its first pause and returns the spool directory's
  // names as the first pass left them; the pause then empties the directory,
  // so that the next pass ends the loop.
  Lines FirstPass(unsigned sleepval = 0) {
    std::optional<Lines> left;
    gClock.onSleep = [&] {
      if (left || gClock.sleeps.size() != (sleepval != 0 ? 2u : 1u)) return;
      left = kvtest::Names(env_.spool());
      for (const std::string &n : *left) fs::remove(env_.spool() + "/" + n);
    };
    EventShell(sleepval);
    gClock.onSleep = nullptr;
    return left.value_or(kvtest::Names(env_.spool()));
  }
  Job Get(const FakeFtp &ftp, const std::string &file = "f") {
    Job j;
    j.port = ftp.port();
    j.rfile = j.lfile = file;
    return j;
  }
  size_t Count(const Lines &lines, const std::string &prefix) {
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.starts_with(prefix); }));
  }

  kvtest::ZoneGuard zone_;
  kvtest::InCwd back_{"/"};  // each entry ends in "/"
  BatchEnv env_;
};

TEST(PauseRule, Table) {
  const struct {
    unsigned sleepval;
    int r;
    unsigned pause;
  } cases[] = {
      {0, 5, 3},
      {3, 0, 3},          // 3 x 1.2
      {3, 14, 7},         // 3 x 2.6
      {3, 29, 7},         // r is taken modulo 15
      {10, 1, 13},        // 10 x 1.3
      {5, 2, 7},          // 5 x 1.4
      {900, 0, 1080},
      {900, 14, 2340},    // the longest pause
      {901, 3, 60},       // above the limit: 60 again
      {2340, 0, 60},
      {static_cast<unsigned>(-5), 7, 60},  // "-s -5" counts as above it
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.sleepval) + " r " + std::to_string(c.r));
    EXPECT_EQ(NextPause(c.sleepval, c.r), c.pause);
  }
}

// The handler's line equals what the batch log's stamp gives, in zones east
// and west of UTC, across the ends of days, months and years.
TEST(SignalLine, MatchesTheLogStamp) {
  kvtest::ZoneGuard guard;
  const struct {
    const char *zone;
    time_t t;
  } cases[] = {
      {"UTC", k20240115133045},         {"America/New_York", 1709449199}, {"Asia/Kolkata", 951782399},
      {"Pacific/Chatham", 1735689599}, {"America/St_Johns", 0},          {"UTC", 4102444799},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.t));
    kvtest::UseZone(c.zone);
    struct tm lt;
    ASSERT_NE(localtime_r(&c.t, &lt), nullptr);
    char want[128];
    std::snprintf(want, sizeof(want), "%06u %04d-%02d-%02d %02d:%02d:%02d | -----caught signal %d, exiting-----\n",
                  4242u, lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, SIGTERM);
    char got[128];
    EXPECT_EQ(SignalLogLine(got, sizeof(got), SIGTERM, 4242, c.t, lt.tm_gmtoff), std::strlen(want));
    EXPECT_STREQ(got, want);
  }
  char small[20];
  EXPECT_EQ(SignalLogLine(small, sizeof(small), SIGINT, 1, 0, 0), 0u);
}

// "-s N": the first pause, before pass 1, from N.
TEST_F(PassLoop, FirstPauseFollowsTheStartingValue) {
  for (const unsigned sleepval : {0u, 10u, 900u, 901u, static_cast<unsigned>(-5)}) {
    SCOPED_TRACE(sleepval);
    gClock.sleeps.clear();
    ASSERT_TRUE(kvtest::WriteText(env_.LogPath(), ""));
    std::srand(11);
    const int r = std::rand();
    std::srand(11);
    EventShell(sleepval);
    Lines ours{"-----started-----"};
    if (sleepval != 0) {
      EXPECT_EQ(gClock.sleeps, std::vector<unsigned>{Expected(sleepval, r)});
      ours.push_back("Sleeping " + std::to_string(Expected(sleepval, r)) + " seconds before starting pass 1.");
    } else {
      EXPECT_EQ(gClock.sleeps, std::vector<unsigned>{});
    }
    EXPECT_EQ(env_.Ours(), Cat(ours, {"Starting pass 1.", "The spool directory is now empty.", "-----done-----"}));
  }
}

// An entry due later keeps the loop going, with growing pauses, until it
// has run; the next pass finds nothing, and the session ends with QUIT.
TEST_F(PassLoop, EntryDueLaterRunsWhenDueThenTheLoopEnds) {
  FakeFtp ftp(BatchRules({kAnyRetr}));
  const time_t due = k20240115133045 + 40;
  const std::string queued = env_.Queue(Get(ftp), 'g', due);
  std::string claimed = queued;
  claimed[env_.spool().size() + 1] = 'x';

  // Pass by pass: counted while not due, run once due, and the pass after
  // that finds nothing.
  std::srand(3);
  std::vector<unsigned> pauses;
  Lines ours{"-----started-----"};
  time_t t = k20240115133045;
  unsigned s = 0;
  bool ran = false;
  for (int pass = 1;; ++pass) {
    if (pass > 1) {
      s = Expected(s, std::rand());
      pauses.push_back(s);
      t += s;
      ours.push_back("Sleeping " + std::to_string(s) + " seconds before starting pass " + std::to_string(pass) + ".");
    }
    ours.push_back("Starting pass " + std::to_string(pass) + ".");
    if (ran) break;
    if (t >= due) {
      ours.insert(ours.end(), {"Processing path: " + claimed, "Was not connected originally.",
                               "Opening 127.0.0.1:" + std::to_string(ftp.port()) + " as user ann...", "Done with f.",
                               "Done with " + queued + "."});
      ran = true;
    }
  }
  ours.insert(ours.end(), {"The spool directory is now empty.", "-----done-----"});

  std::srand(3);
  const kvtest::InCwd here(env_.dir());
  EventShell(0);
  EXPECT_EQ(gClock.sleeps, pauses);
  EXPECT_GE(pauses.size(), 4u);
  EXPECT_EQ(fs::current_path(), "/") << "after each entry";
  EXPECT_EQ(env_.Ours(), ours);
  EXPECT_EQ(kvtest::Names(env_.spool()), Lines{});
  EXPECT_EQ(kvtest::ReadText(env_.local() + "/f"), "data");
  ASSERT_TRUE(ftp.WaitForSessionsEnded(1));
  EXPECT_EQ(ftp.NormalisedCommands().back(), "QUIT");
  EXPECT_EQ(gConn.connected, 0);
}

// Due when the date has passed, or on the day once the time of day has come.
TEST_F(PassLoop, DueTest) {
  FakeFtp ftp(BatchRules({kAnyRetr}));
  const struct {
    const char *name;
    time_t when;
    bool due;
  } cases[] = {
      {"Now", k20240115133045, true},
      {"ASecondAgo", k20240115133045 - 1, true},
      {"InASecond", k20240115133045 + 1, false},
      {"YesterdayLaterInTheDay", 1705273200, true},   // 2024-01-14 23:00:00
      {"TomorrowEarlierInTheDay", 1705280400 + 86400, false},  // 2024-01-16 01:00:00
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    gClock.sleeps.clear();
    gClock.now = k20240115133045;
    const std::string queued = env_.Queue(Get(ftp), 'g', c.when);
    EXPECT_EQ(FirstPass(), c.due ? Lines{} : Lines{Base(queued)});
  }
}

// Only the user's own queued entries count: links, shared or planted files,
// entries being written or held by another process, other names and
// folders are neither run nor counted, so the first pass ends the loop.
// Each file with a queued entry's name that is skipped so gets a line why.
TEST_F(PassLoop, OnlyOwnQueuedEntriesCount) {
  if (geteuid() != 0) KV_SKIP_OR_FAIL("a file of another user can only be planted by the superuser");
  FakeFtp ftp(BatchRules({kAnyRetr}));
  const Job j = Get(ftp);
  const std::string target = env_.dir() + "/target";
  ASSERT_TRUE(kvtest::WriteText(target, env_.Text(j), 0600));
  const std::string spool = env_.spool();
  ASSERT_EQ(symlink(target.c_str(), (spool + "/g-0000000001-0001-20240101-000000").c_str()), 0);
  ASSERT_TRUE(kvtest::WriteText(spool + "/g-0000000001-0002-20240101-000000", env_.Text(j), 0620));
  ASSERT_TRUE(kvtest::WriteText(spool + "/p-0000000001-0003-20240101-000000", env_.Text(j), 0602));
  const std::string planted = spool + "/g-0000000001-0004-20240101-000000";
  ASSERT_TRUE(kvtest::WriteText(planted, env_.Text(j), 0600));
  ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
  ASSERT_TRUE(kvtest::WriteText(spool + "/z-0000000001-0005-20240101-000000", env_.Text(j), 0600));
  ASSERT_TRUE(kvtest::WriteText(spool + "/x-0000000001-0006-20240101-000000", env_.Text(j), 0600));
  ASSERT_TRUE(kvtest::WriteText(spool + "/g-0000000001-0007-20240101", env_.Text(j), 0600));
  ASSERT_TRUE(kvtest::WriteText(spool + "/g-0000000001-0008-20240101-000000-extra", env_.Text(j), 0600));
  ASSERT_TRUE(kvtest::WriteText(spool + "/q-0000000001-0009-20240101-000000", env_.Text(j), 0600));
  ASSERT_EQ(mkdir((spool + "/g-0000000001-000a-20240101-000000").c_str(), 0700), 0);
  const Lines before = kvtest::Names(spool);

  EventShell(0);
  EXPECT_EQ(gClock.sleeps, std::vector<unsigned>{});
  Lines ours = env_.Ours(), skipped;
  ASSERT_GE(ours.size(), 2u);
  // In directory order, after the pass's first line.
  for (auto it = ours.begin() + 2; it != ours.end() && it->starts_with("Skipping ");) {
    skipped.push_back(*it);
    it = ours.erase(it);
  }
  std::sort(skipped.begin(), skipped.end());
  const std::string at = "Skipping " + spool + "/";
  EXPECT_EQ(skipped, (Lines{at + "g-0000000001-0001-20240101-000000: not a regular file.",
                            at + "g-0000000001-0002-20240101-000000: writable by its group or by others.",
                            at + "g-0000000001-0004-20240101-000000: owned by another user.",
                            at + "g-0000000001-000a-20240101-000000: not a regular file.",
                            at + "p-0000000001-0003-20240101-000000: writable by its group or by others."}));
  EXPECT_EQ(ours,
            (Lines{"-----started-----", "Starting pass 1.", "The spool directory is now empty.", "-----done-----"}));
  EXPECT_EQ(kvtest::Names(spool), before);
  EXPECT_EQ(ftp.Connections(), 0);
}

// Entries that fail are put back during the pass; the pass works from the
// names it read first, so each runs once in it.
TEST_F(PassLoop, EachEntryRunsOncePerPass) {
  Job j;
  j.port = 1;  // nothing listens there
  Lines queued;
  for (int i = 0; i < 20; ++i) queued.push_back(Base(env_.Queue(j, 'g', k20240115133045)));
  std::sort(queued.begin(), queued.end());
  EXPECT_EQ(FirstPass(), queued);
  const Lines ours = env_.Ours();
  EXPECT_EQ(Count(ours, "Processing path: "), 20u);
  EXPECT_EQ(Count(ours, "Couldn't open 127.0.0.1, will try again next time."), 20u);
  EXPECT_EQ(Count(ours, "Re-queueing " + env_.spool() + "/g-"), 20u);
  EXPECT_EQ(Count(ours, "Starting pass "), 2u);
}

// A spool directory that cannot be opened ends the program with status 1
// and a perror report.
TEST_F(PassLoop, SpoolDirectoryThatCannotBeOpened) {
  ASSERT_TRUE(kvtest::WriteText(env_.dir() + "/file", ""));
  const struct {
    std::string dir;
    std::string error;
  } cases[] = {{env_.dir() + "/missing", "No such file or directory"}, {env_.dir() + "/file", "Not a directory"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.dir);
    const std::string err = env_.dir() + "/stderr";
    kvtest::Child child([&] {
      const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, 2) < 0) return 90;
      SetBatchClock({.sleep = NoSleep});
      Strncpy(gSpoolDir, c.dir.c_str(), sizeof(gSpoolDir));
      EventShell(0);
      return 91;
    });
    const auto status = child.Wait();
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(kvtest::ReadText(err), c.dir + ": " + c.error + "\n");
  }
}

// Interrupt, terminate or quit in the middle of a download: the entry is
// back under its queued name, the log (and the terminal echo) has the
// signal's line, the status is 0. The part keeps the remote time even when a
// write has just changed it (a remote time of a few hours ago is compared
// with the local one, so a part dated "now" would pass for newer), and the
// next run takes the download up.
TEST_F(PassLoop, SignalDuringATransferPutsTheEntryBack) {
  for (const int sig : {SIGTERM, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(sig);
    const time_t remoteTime = time(nullptr) - 3 * 3600;
    char stamp[32];
    struct tm tm;
    ASSERT_TRUE(gmtime_r(&remoteTime, &tm) != nullptr && std::strftime(stamp, sizeof(stamp), "213 %Y%m%d%H%M%S", &tm));
    FakeFtp ftp(BatchRules({On("RETR").Times(1).Reply({"150 Opening."}).Stall(), kAnyRetr,
                            On("SIZE").Reply({"213 4"}), On("MDTM").Reply({stamp}), On("REST").Reply({"350 Ok."})}));
    const std::string queued = env_.Queue(Get(ftp));
    const std::string part = env_.local() + "/f";
    ASSERT_TRUE(kvtest::WriteText(env_.LogPath(), ""));
    const std::string out = env_.dir() + "/stdout";
    kvtest::Child child([&] {
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, 1) < 0 || InstallSigExit() != 0) return 90;
      gIsTTY = 1;
      SetBatchClock({.sleep = NoSleep});
      EventShell(0);
      return 91;
    });
    ASSERT_TRUE(kvtest::WaitUntil([&] {
      const std::vector<kvtest::FakeTransfer> t = ftp.Transfers();
      return !t.empty() && t.back().connected;
    }));
    // As a write would leave it, just before the signal.
    const time_t written = time(nullptr);
    const timespec ts[2] = {{written, 0}, {written, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, part.c_str(), ts, 0), 0);
    ASSERT_EQ(kill(child.pid(), sig), 0);
    const auto status = child.Wait();
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(kvtest::Names(env_.spool()), Lines{Base(queued)});
    struct stat st {};
    ASSERT_EQ(stat(part.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, remoteTime) << "the part carries the remote time";
    const std::string line = "-----caught signal " + std::to_string(sig) + ", exiting-----";
    const Lines ours = env_.Ours();
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(ours.back(), line);
    EXPECT_EQ(Count(ours, "Processing path: " + env_.spool() + "/x-"), 1u);
    const std::string echoed = kvtest::ReadText(out);
    EXPECT_TRUE(echoed.ends_with("\n" + line + "\n")) << echoed;
    const Lines sent = ftp.Commands();
    EXPECT_EQ(std::find(sent.begin(), sent.end(), "QUIT"), sent.end()) << "no QUIT: the connection ends with the process";

    // The next run fetches the file in its first pass.
    gClock.sleeps.clear();
    gClock.now = time(nullptr);  // the entry is due now
    EXPECT_EQ(FirstPass(), Lines{});
    EXPECT_EQ(kvtest::ReadText(part), "data");
    EXPECT_EQ(Count(env_.Ours(), "Re-queueing "), 0u);
    FTPShutdownHost(&gConn);
    fs::remove(part);
  }
}

// Each exit signal's handler runs with the others blocked.
TEST(ExitHandlers, EachBlocksTheOther) {
  constexpr int kExit[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction old[std::size(kExit)] {};
  for (size_t i = 0; i < std::size(kExit); ++i) ASSERT_EQ(sigaction(kExit[i], nullptr, &old[i]), 0);
  ASSERT_EQ(InstallSigExit(), 0);
  for (const int sig : kExit) {
    SCOPED_TRACE(sig);
    struct sigaction sa {};
    ASSERT_EQ(sigaction(sig, nullptr, &sa), 0);
    EXPECT_EQ(sa.sa_handler, SigExit);
    for (const int other : kExit) {
      if (other != sig) {
        EXPECT_EQ(sigismember(&sa.sa_mask, other), 1) << other;
      }
    }
  }
  for (size_t i = 0; i < std::size(kExit); ++i) sigaction(kExit[i], &old[i], nullptr);
}

// Mask of the blocked signals of thread tid, from /proc.
unsigned long long BlockedOf(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("SigBlk:")) return std::stoull(line.substr(7), nullptr, 16);
  return 0;
}

// The number of the system call thread tid sleeps in, or -1.
long SyscallOf(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string first;
  in >> first;
  return !first.empty() && std::isdigit(static_cast<unsigned char>(first[0])) ? std::stol(first) : -1;
}

// A log line held up in its write (the terminal echo into a full pipe)
// holds interrupt and terminate back the while.
TEST(BatchLogWrite, HoldsTheExitSignalsBack) {
  BatchEnv env;
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
  while (write(p[1], "........", 8) > 0) {
  }
  ASSERT_EQ(fcntl(p[1], F_SETFL, 0), 0);  // the echo's write now waits
  std::fflush(stdout);
  const int saved = dup(1);
  ASSERT_EQ(dup2(p[1], 1), 1);
  gIsTTY = 1;

  const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  std::atomic<bool> logged{false};
  unsigned long long held = 0;
  bool waited = false;
  std::string drained;
  std::thread reader([&] {
    waited = kvtest::WaitUntil([&] { return SyscallOf(tid) == SYS_write; });
    held = BlockedOf(tid);
    char buf[4096];
    for (;;) {
      const ssize_t n = read(p[0], buf, sizeof(buf));
      if (n > 0) drained.append(buf, static_cast<size_t>(n));
      if (n <= 0 && logged) break;
      if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  Log(0, "a line held up\n");
  logged = true;
  reader.join();
  dup2(saved, 1);
  close(saved);
  close(p[0]);
  close(p[1]);
  gIsTTY = 0;

  ASSERT_TRUE(waited) << "the echo never waited in its write";
  EXPECT_NE(held & (1ULL << (SIGINT - 1)), 0u);
  EXPECT_NE(held & (1ULL << (SIGTERM - 1)), 0u);
  EXPECT_TRUE(drained.ends_with("a line held up\n"));
  sigset_t now;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &now), 0);
  EXPECT_EQ(sigismember(&now, SIGTERM), 0) << "the mask is put back";
}

// Two processes on one spool directory of a hundred entries: each job runs
// exactly once. Every entry has a user of its own, so every job has a
// session of its own and the two take turns on the server.
TEST_F(PassLoop, TwoProcessesRunEachEntryOnce) {
  FakeFtp ftp(BatchRules({kAnyRetr}));
  Lines files;
  for (int i = 0; i < 100; ++i) {
    char name[8];
    std::snprintf(name, sizeof(name), "f%03d", i);
    Job j = Get(ftp, name);
    j.user = std::string("u") + name;
    env_.Queue(j);
    files.push_back(std::string("RETR ") + name);
  }
  auto run = [] {
    SetBatchClock({.sleep = NoSleep});
    EventShell(0);
    return 0;
  };
  kvtest::Child a(run), b(run);
  for (kvtest::Child *c : {&a, &b}) {
    const auto status = c->Wait(std::chrono::seconds(120));
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
  }
  Lines retrs;
  for (const std::string &cmd : ftp.Commands())
    if (cmd.starts_with("RETR ")) retrs.push_back(cmd);
  std::sort(retrs.begin(), retrs.end());
  EXPECT_EQ(retrs, files);
  EXPECT_EQ(kvtest::Names(env_.spool()), Lines{});
  EXPECT_EQ(Count(env_.Ours(), "-----done-----"), 2u);
}

}  // namespace
