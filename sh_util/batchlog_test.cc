#include "sh_util/batchlog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "client/program.h"
#include "client/userinfo.h"
#include "ftplib/init.h"
#include "ftplib/internal/log.h"
#include "strn/strn.h"
#include "testutil/capture.h"
#include "testutil/files.h"
#include "testutil/skip.h"
#include "testutil/tempdir.h"
#include "testutil/zone.h"

namespace {

using kvtest::CaptureFd;
using kvtest::ModeOf;
using kvtest::ReadText;
using kvtest::WriteText;

class BatchLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Strncpy(gOurDirectoryPath, dir_.path().c_str(), sizeof(gOurDirectoryPath));
    gLogOpenMode = "a";
    gIsTTY = 0;
  }
  void TearDown() override {
    CloseLog();
    gIsTTY = 0;
    gLogOpenMode = "a";
  }
  std::string LogPath() const { return dir_ / "batchlog"; }
  std::string OldPath() const { return dir_ / "batchlog.old"; }
  off_t LogSize() const {
    struct stat st;
    return stat(LogPath().c_str(), &st) == 0 ? st.st_size : -1;
  }

  kvtest::TempDir dir_{"kv-blog-"};
};

// The messages of a log without their stamps (also those inside a line).
std::string Messages(const std::string &text) {
  static const std::regex stamp(R"(\d{6,} \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| )");
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) out += std::regex_replace(line, stamp, "") + "\n";
  return out;
}

TEST_F(BatchLogTest, StampIsPidAndLocalTimeBeforeEachMessage) {
  kvtest::ZoneGuard zone;
  kvtest::UseZone("KVT-5:30");  // a zone without a data file: UTC + 5:30
  OpenLog();
  ASSERT_NE(gLogFile, nullptr);
  EXPECT_EQ(gMyPID, static_cast<unsigned>(getpid()));
  gMyPID = 42;
  const time_t before = time(nullptr);
  Log(0, "hello %d\n", 7);
  const time_t after = time(nullptr);

  auto stampAt = [](time_t t) {
    t += 5 * 3600 + 30 * 60;
    struct tm utc;
    gmtime_r(&t, &utc);
    char s[64];
    std::snprintf(s, sizeof(s), "000042 %04d-%02d-%02d %02d:%02d:%02d | ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return std::string(s);
  };
  const std::string text = ReadText(LogPath());
  EXPECT_TRUE(text == stampAt(before) + "hello 7\n" || text == stampAt(after) + "hello 7\n") << text;
  EXPECT_GE(gLogTime, before);
  EXPECT_LE(gLogTime, after);
}

TEST_F(BatchLogTest, MessagesErrorTextsAndUnendedLines) {
  OpenLog();
  ASSERT_NE(gLogFile, nullptr);
  Log(1, "Starting pass %d.\n", 3);
  errno = EACCES;
  LogPerror("Could not cd to local-dir=%s", "/srv/in");
  Log(0, "half ");  // a message without its end: the next stamp follows on its line
  Log(0, "whole\n");
  const std::string text = ReadText(LogPath());
  EXPECT_EQ(Messages(text),
            "Starting pass 3.\n"
            "Could not cd to local-dir=/srv/in: Permission denied\n"
            "half whole\n");
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(half \d{6,} \d{4}-)"))) << text;
}

TEST_F(BatchLogTest, EchoOnlyWhileAttachedWithControlCharactersShown) {
  const char *hostile = "get a\x1b[2Jb\tc\rd\x7f\ne\n";
  struct Case {
    int isTTY;
    bool logOpen;
    const char *echo;
  };
  const Case cases[] = {
      {0, true, ""},
      {1, true, "get a?[2Jb\tc?d??e\n"},
      {2, true, ""},
      {1, false, "get a?[2Jb\tc?d??e\nx: No such file or directory\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "gIsTTY " << c.isTTY << (c.logOpen ? " with" : " without") << " log");
    (void)unlink(LogPath().c_str());
    if (c.logOpen) OpenLog();
    gIsTTY = c.isTTY;
    CaptureFd out(1);
    Log(0, "%s", hostile);
    if (!c.logOpen) {
      errno = ENOENT;
      LogPerror("x");
    }
    EXPECT_EQ(out.Take(), c.echo);
    if (c.logOpen) {
      EXPECT_EQ(Messages(ReadText(LogPath())), "get a\x1b[2Jb\tc\rd\x7f\ne\n") << "the file keeps the text";
    }
    CloseLog();
  }
}

// Lines of text, n bytes in all.
std::string Filler(off_t n) {
  std::string text;
  while (static_cast<off_t>(text.size()) + 100 <= n) text += std::string(99, 'o') + "\n";
  text += std::string(static_cast<size_t>(n) - text.size(), 'o');
  return text;
}

TEST_F(BatchLogTest, SizeRuleAndFreshLogsKeepTheOldText) {
  struct Case {
    const char *mode;
    off_t before;
    bool emptied;
  };
  const Case cases[] = {
      {"a", kBatchLogMaxSize, false},
      {"a", kBatchLogMaxSize + 1, true},
      {"w", 10, true},
      {"w", 0, false},  // nothing to keep: the older generation stays
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.before);
    const std::string before = Filler(c.before);
    ASSERT_TRUE(WriteText(OldPath(), "an older generation\n", 0600));
    ASSERT_TRUE(WriteText(LogPath(), before, 0644));
    gLogOpenMode = c.mode;
    OpenLog();
    Log(0, "x\n");
    CloseLog();
    const std::string kept = c.emptied ? "" : before;
    const std::string text = ReadText(LogPath());
    ASSERT_TRUE(text.starts_with(kept));
    EXPECT_EQ(Messages(text.substr(kept.size())), "x\n");
    // Compared whole, not shown: the texts are 200000 bytes long.
    EXPECT_TRUE(ReadText(OldPath()) == (c.emptied ? before : "an older generation\n")) << "the record survives";
    EXPECT_EQ(ModeOf(OldPath()), 0600u);
    EXPECT_EQ(ModeOf(LogPath()), 0600u);
  }

  // With -w every reopen starts afresh: the old generation holds the lines
  // since the reopen before.
  gLogOpenMode = "w";
  for (const char *line : {"pass 1\n", "pass 2\n", "pass 3\n"}) {
    OpenLog();
    Log(0, "%s", line);
  }
  CloseLog();
  EXPECT_EQ(Messages(ReadText(OldPath())), "pass 2\n");
  EXPECT_EQ(Messages(ReadText(LogPath())), "pass 3\n");
}

TEST_F(BatchLogTest, ALogThatCannotBeRenamedIsStillEmptied) {
  // An old generation that is a folder with something in it cannot be replaced.
  ASSERT_EQ(mkdir(OldPath().c_str(), 0700), 0);
  ASSERT_TRUE(WriteText(OldPath() + "/inside", "kept\n"));
  ASSERT_TRUE(WriteText(LogPath(), Filler(kBatchLogMaxSize + 1)));
  struct stat before;
  ASSERT_EQ(stat(LogPath().c_str(), &before), 0);
  OpenLog();
  Log(0, "x\n");
  CloseLog();
  EXPECT_EQ(Messages(ReadText(LogPath())), "x\n") << "never left to grow";
  struct stat after;
  ASSERT_EQ(stat(LogPath().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "emptied in place";
  EXPECT_EQ(ReadText(OldPath() + "/inside"), "kept\n");
}

TEST_F(BatchLogTest, AWriterOfTheFullLogGoesOnInTheOldGeneration) {
  const std::string full = Filler(kBatchLogMaxSize + 1);
  ASSERT_TRUE(WriteText(LogPath(), full));
  // Another process's log, opened before this one's reopen.
  const int other = open(LogPath().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(other, 0);
  OpenLog();
  Log(0, "mine\n");
  ASSERT_EQ(write(other, "theirs\n", 7), 7);
  close(other);
  CloseLog();
  EXPECT_TRUE(ReadText(OldPath()) == full + "theirs\n") << "not lost in a file nobody can see";
  EXPECT_EQ(Messages(ReadText(LogPath())), "mine\n");
}

// True once process pid waits for an advisory lock, within limit.
bool WaitsForLock(pid_t pid, std::chrono::seconds limit) {
  const std::regex waiter("-> FLOCK +ADVISORY +WRITE +" + std::to_string(pid) + " ");
  for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (std::regex_search(ReadText("/proc/locks"), waiter)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST_F(BatchLogTest, TwoOpenersOfAFullLogRotateItOnce) {
  if (access("/proc/locks", R_OK) != 0) KV_SKIP_OR_FAIL("/proc/locks cannot be read");
  const std::string full = Filler(kBatchLogMaxSize + 1);
  ASSERT_TRUE(WriteText(LogPath(), full));
  // This process is the first opener, in the middle of its rotation.
  const int first = open(LogPath().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_EQ(flock(first, LOCK_EX), 0);

  // The second has opened the same full log and waits for the lock.
  const pid_t second = fork();
  ASSERT_GE(second, 0);
  if (second == 0) {
    close(first);  // shares the first opener's lock
    OpenLog();
    Log(0, "second\n");
    CloseLog();
    _exit(0);
  }
  const bool waits = WaitsForLock(second, std::chrono::seconds(20));
  // The first opener's rotation, and a line of its own in the fresh log.
  ASSERT_EQ(rename(LogPath().c_str(), OldPath().c_str()), 0);
  ASSERT_TRUE(WriteText(LogPath(), "first\n", 0600));
  close(first);
  int st = 0;
  ASSERT_EQ(waitpid(second, &st, 0), second);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_TRUE(waits) << "the second opener did not wait for the first";

  EXPECT_TRUE(ReadText(OldPath()) == full) << "the second opener rotated again";
  EXPECT_EQ(Messages(ReadText(LogPath())), "first\nsecond\n");
}

TEST_F(BatchLogTest, PrivateAppendOnlyFile) {
  const mode_t oldMask = umask(0);
  OpenLog();
  umask(oldMask);
  ASSERT_NE(gLogFile, nullptr);
  EXPECT_EQ(ModeOf(LogPath()), 0600u);

  Log(0, "one\n");
  // Another process's reopen empties the file under this one, and others
  // append: each line still lands at the end, without a hole before it.
  ASSERT_EQ(truncate(LogPath().c_str(), 0), 0);
  Log(0, "two\n");
  {
    std::ofstream other(LogPath(), std::ios::app);
    other << "other\n";
  }
  Log(0, "three\n");
  EXPECT_EQ(Messages(ReadText(LogPath())), "two\nother\nthree\n");
  EXPECT_EQ(ReadText(LogPath()).find('\0'), std::string::npos);

  CloseLog();
  ASSERT_EQ(chmod(LogPath().c_str(), 0644), 0);
  OpenLog();
  EXPECT_EQ(ModeOf(LogPath()), 0600u) << "an older log is made private too";
}

TEST_F(BatchLogTest, NoProgramDirectoryMeansNoLog) {
  struct stat before;
  const bool rootHadOne = stat("/batchlog", &before) == 0;
  gOurDirectoryPath[0] = '\0';
  OpenLog();
  EXPECT_EQ(gLogFile, nullptr);
  struct stat after;
  EXPECT_EQ(stat("/batchlog", &after) == 0, rootHadOne) << "nothing made in the root directory";
}

TEST_F(BatchLogTest, TwoProcessesLoggingAtOnceKeepEveryLineWhole) {
  constexpr int kLines = 1500;
  const std::string body(3000, 'b');  // longer than a stdio buffer
  // Both open the log before either writes: a later open would find it past
  // the size rule and start a fresh one.
  int opened[2], go[2];
  ASSERT_EQ(pipe(opened), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      close(opened[0]);
      close(go[1]);
      OpenLog();
      char c = 'o';
      if (gLogFile == nullptr || write(opened[1], &c, 1) != 1) _exit(1);
      while (read(go[0], &c, 1) > 0) {  // until the parent closes it: both start together
      }
      for (int i = 0; i < kLines; ++i) Log(0, "child%d %d %s\n", k, i, body.c_str());
      _exit(0);
    }
  }
  close(opened[1]);
  close(go[0]);
  char both[2];
  size_t got = 0;
  for (ssize_t n; got < sizeof(both) && (n = read(opened[0], both + got, sizeof(both) - got)) > 0;)
    got += static_cast<size_t>(n);
  close(opened[0]);
  close(go[1]);
  for (pid_t kid : kids) {
    int st = 0;
    ASSERT_EQ(waitpid(kid, &st, 0), kid);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  ASSERT_EQ(got, sizeof(both)) << "both opened the log";

  // Head and body apart: a regex over the long body would recurse too deep.
  const std::regex head(R"(^(\d{6,}) \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| child([01]) (\d+) $)");
  std::istringstream in(ReadText(LogPath()));
  std::map<int, int> next;  // per child, the next line number expected
  std::string line;
  std::smatch m;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    const size_t split = line.find('b');
    ASSERT_NE(split, std::string::npos) << "line " << lines;
    const std::string start = line.substr(0, split);
    ASSERT_TRUE(std::regex_match(start, m, head)) << "line " << lines << " is mixed: " << start;
    ASSERT_EQ(line.substr(split), body) << "line " << lines << " is mixed";
    const int k = std::stoi(m[2]);
    EXPECT_EQ(std::stoul(m[1]), static_cast<unsigned long>(kids[k]));
    EXPECT_EQ(std::stoi(m[3]), next[k]++);
  }
  EXPECT_EQ(lines, 2 * kLines);
}

TEST_F(BatchLogTest, DebugHookWritesLibraryLinesAndEndsCutOnes) {
  ASSERT_EQ(FTPInitLibrary(&gLib), 0);
  ASSERT_EQ(FTPInitConnectionInfo(&gLib, &gConn, 4096), 0);
  gConn.debugLogProc = DebugHook;
  OpenLog();
  const std::string longName(300, 'n');
  PrintF(&gConn, "Cmd: %s\n", "RETR 100% done");
  PrintF(&gConn, "%s\n", longName.c_str());  // cut by the library to 255 characters, its end lost
  Log(0, "next\n");
  EXPECT_EQ(Messages(ReadText(LogPath())), "Cmd: RETR 100% done\n" + longName.substr(0, 255) + "\nnext\n");
}

TEST_F(BatchLogTest, ErrBoxAndPerrorBoxWriteStandardError) {
  CaptureFd err(2);
  ErrBox("kavexbatch: init library error %d (%s).\n", -100, "oops");
  errno = ENOENT;
  PerrorBox("/s/spool");
  EXPECT_EQ(err.Take(), "kavexbatch: init library error -100 (oops).\n/s/spool: No such file or directory\n");
}

TEST_F(BatchLogTest, TruncBatchLogEmptiesOnlyALogOlderThanADay) {
  struct Case {
    time_t age;
    bool emptied;
  };
  for (const Case &c : {Case{kBatchLogStaleAge, false}, Case{kBatchLogStaleAge + 1, true}}) {
    SCOPED_TRACE(c.age);
    ASSERT_TRUE(WriteText(LogPath(), "old lines\n"));
    struct stat before;
    ASSERT_EQ(stat(LogPath().c_str(), &before), 0);
    // The age is exact only when the clock did not tick during the call.
    for (int tries = 0; tries < 10; ++tries) {
      const time_t now = time(nullptr);
      const struct utimbuf times = {now - c.age, now - c.age};
      ASSERT_EQ(utime(LogPath().c_str(), &times), 0);
      TruncBatchLog();
      if (time(nullptr) == now) break;
      ASSERT_TRUE(WriteText(LogPath(), "old lines\n"));
    }
    struct stat after;
    ASSERT_EQ(stat(LogPath().c_str(), &after), 0);
    EXPECT_EQ(after.st_size, c.emptied ? 0 : 10);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file";
  }

  ASSERT_EQ(unlink(LogPath().c_str()), 0);
  TruncBatchLog();
  EXPECT_EQ(LogSize(), -1) << "a missing log is not made";
  gOurDirectoryPath[0] = '\0';
  TruncBatchLog();  // no program directory: "/batchlog" is not looked at
}

}  // namespace
