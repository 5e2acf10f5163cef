#include "ftplib/util.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A fresh folder under TMPDIR, entered for the test and removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/ftplib_util.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ASSERT_NE(getcwd(oldCwd_, sizeof(oldCwd_)), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(oldCwd_), 0);
    const std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static bool IsDir(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  static mode_t Mode(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  static void Touch(const std::string &path) {
    FILE *fp = std::fopen(path.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    std::fclose(fp);
  }
  std::string dir_;
  char oldCwd_[4096] = {};
};

using MkDirsTest = TempDirTest;

TEST_F(MkDirsTest, CreatesMissingAncestors) {
  struct Case {
    const char *path;
    const char *deepest;  // must be a directory afterwards
  };
  const Case cases[] = {
      {"a/b/c", "a/b/c"},
      {"t/u/v/", "t/u/v"},
      {"d//e", "d/e"},
      {"f/./g", "f/g"},
      {"h//i//", "h/i"},
      {"./j/k", "j/k"},
      {"l", "l"},
      {"m///", "m"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(MkDirs(c.path, 0755), 0) << std::strerror(errno);
    EXPECT_TRUE(IsDir(c.deepest));
    EXPECT_EQ(MkDirs(c.path, 0755), 0);  // existing: nothing to do
  }
}

TEST_F(MkDirsTest, AbsolutePathsAndDoubledSeparatorsUnderExistingParents) {
  const std::string abs = dir_ + "/x//y/./z";
  EXPECT_EQ(MkDirs(abs.c_str(), 0755), 0) << std::strerror(errno);
  EXPECT_TRUE(IsDir(dir_ + "/x/y/z"));
  ASSERT_EQ(mkdir("p", 0755), 0);
  EXPECT_EQ(MkDirs("p//q", 0755), 0) << std::strerror(errno);
  EXPECT_TRUE(IsDir("p/q"));
}

TEST_F(MkDirsTest, OnlyMissingPartsAreCreatedWithTheMode) {
  ASSERT_EQ(mkdir("a", 0700), 0);
  ASSERT_EQ(mkdir("a/b", 0700), 0);
  ASSERT_EQ(MkDirs("a/b/c", 0750), 0);
  EXPECT_EQ(Mode("a"), 0700u);
  EXPECT_EQ(Mode("a/b"), 0700u);
  EXPECT_EQ(Mode("a/b/c"), 0750u);
}

TEST_F(MkDirsTest, Failures) {
  Touch("file");
  struct Case {
    std::string path;
    int err;
  };
  const Case cases[] = {
      {"file", ENOTDIR},
      {"file/", ENOTDIR},
      {"file/sub", ENOTDIR},
      {std::string(512, 'n'), ENAMETOOLONG},
      {"ok/" + std::string(509, 'n'), ENAMETOOLONG},  // refused before anything is made
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path.substr(0, 20));
    errno = 0;
    EXPECT_EQ(MkDirs(c.path.c_str(), 0755), -1);
    EXPECT_EQ(errno, c.err);
  }
  EXPECT_FALSE(IsDir("ok"));
}

using LocalCwdTest = TempDirTest;

TEST_F(LocalCwdTest, LongDirectoriesGrowTheBuffer) {
  std::string deep = dir_;
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(40, static_cast<char>('a' + i));
  ASSERT_EQ(MkDirs(deep.c_str(), 0755), 0);
  ASSERT_EQ(chdir(deep.c_str()), 0);
  char real[4096];
  ASSERT_NE(getcwd(real, sizeof(real)), nullptr);
  char buf[4096];
  EXPECT_EQ(FTPGetLocalCWD(buf, sizeof(buf)), buf);
  EXPECT_STREQ(buf, real);
  char small[10];
  EXPECT_EQ(FTPGetLocalCWD(small, sizeof(small)), small);
  EXPECT_EQ(std::string(small), std::string(real).substr(0, 9));
}

using FGetsTest = TempDirTest;

TEST_F(FGetsTest, ReadsBoundedLinesAndDropsOneNewline) {
  FILE *fp = std::tmpfile();
  ASSERT_NE(fp, nullptr);
  std::fputs("abc\nabcdefgh\n\nlast", fp);
  std::rewind(fp);
  // At most size-2 = 4 characters a call; the rest of a long line comes next.
  const char *expected[] = {"abc", "abcd", "efgh", "", "", "last"};
  char buf[6];
  for (const char *e : expected) {
    ASSERT_EQ(FGets(buf, sizeof(buf), fp), buf);
    EXPECT_STREQ(buf, e);
  }
  std::memset(buf, 'z', sizeof(buf));
  EXPECT_EQ(FGets(buf, sizeof(buf), fp), nullptr);
  for (char c : buf) EXPECT_EQ(c, '\0');
  std::fclose(fp);
}

TEST(CloseFileTest, StandardStreamsStayOpen) {
  FILE *fp = stdout;
  CloseFile(&fp);
  EXPECT_EQ(fp, nullptr);
  EXPECT_NE(std::fflush(stdout), EOF);
  fp = std::tmpfile();
  ASSERT_NE(fp, nullptr);
  CloseFile(&fp);
  EXPECT_EQ(fp, nullptr);
  CloseFile(&fp);  // NULL: nothing
}

int gSignals = 0;
void CountSignal(int) { ++gSignals; }

TEST(KvSignalTest, InstallsWithoutRestartAndReturnsThePrevious) {
  const FTPSigProc before = KvSignal(SIGUSR1, CountSignal);
  ASSERT_NE(before, SIG_ERR);
  struct sigaction now;
  ASSERT_EQ(sigaction(SIGUSR1, nullptr, &now), 0);
  EXPECT_EQ(now.sa_flags & SA_RESTART, 0);
  EXPECT_EQ(sigismember(&now.sa_mask, SIGUSR2), 0);
  raise(SIGUSR1);
  EXPECT_EQ(gSignals, 1);
  EXPECT_EQ(KvSignal(SIGUSR1, before), CountSignal);
  EXPECT_EQ(KvSignal(SIGKILL, SIG_IGN), SIG_ERR);
}

bool PipeSignalIn(const sigset_t &set) { return sigismember(&set, SIGPIPE) == 1; }

// A write to a pipe whose reader has gone gives EPIPE: SIGPIPE, at its
// default action, never arrives; a SIGPIPE that was pending before stays; the
// caller's signal mask comes back as it was.
TEST(WriteLocalTest, ClosedPipeGivesEpipeAndLeavesTheCallersSignalsAlone) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(WriteLocal(fds[1], "abc", 3), 0);
  char got[4] = {};
  ASSERT_EQ(read(fds[0], got, sizeof(got)), 3);
  EXPECT_STREQ(got, "abc");
  close(fds[0]);

  sigset_t pipeOnly, oldMask, now, pending;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  void (*const oldAction)(int) = signal(SIGPIPE, SIG_DFL);
  ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &pipeOnly, &oldMask), 0);
  errno = 0;
  EXPECT_EQ(WriteLocal(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &now), 0);
  EXPECT_FALSE(PipeSignalIn(now));
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_FALSE(PipeSignalIn(pending));

  // Blocked by the caller, one already pending: it is the caller's.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr), 0);
  ASSERT_EQ(pthread_kill(pthread_self(), SIGPIPE), 0);
  EXPECT_EQ(WriteLocal(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &now), 0);
  EXPECT_TRUE(PipeSignalIn(now));
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_TRUE(PipeSignalIn(pending));
  const timespec zero{0, 0};
  EXPECT_EQ(sigtimedwait(&pipeOnly, nullptr, &zero), SIGPIPE);

  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  signal(SIGPIPE, oldAction);
  close(fds[1]);
}

TEST(WriteLocalTest, WriteErrorKeepsItsErrno) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  errno = 0;
  EXPECT_EQ(WriteLocal(full, "x", 1), -1);
  EXPECT_EQ(errno, ENOSPC);
  close(full);
  EXPECT_EQ(WriteLocal(-1, "x", 1), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(SockBufTest, SetsAndReadsBothSizes) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(SetSockBufSize(fd, 0, 0), -1);
  EXPECT_EQ(SetSockBufSize(fd, 32768, 16384), 0);
  size_t r = 0, s = 0;
  EXPECT_EQ(GetSockBufSize(fd, &r, &s), 0);
  EXPECT_GE(r, 32768u);  // the system may round up (Linux doubles)
  EXPECT_GE(s, 16384u);
  EXPECT_EQ(GetSockBufSize(fd, nullptr, nullptr), -1);
  close(fd);
  r = 99;
  EXPECT_EQ(GetSockBufSize(fd, &r, nullptr), -1);
  EXPECT_EQ(r, 0u);
}

TEST(ScrambleTest, XorsWithTheRepeatedKeyWithinTheBuffer) {
  const unsigned char src[] = "hello world";
  unsigned char once[32], twice[32];
  Scramble(once, sizeof(once), src, "k3y");
  EXPECT_EQ(once[0], 'h' ^ 'k');
  EXPECT_EQ(once[3], 'l' ^ 'k');  // the key repeats
  EXPECT_EQ(once[11], '\0');
  once[11] = '\0';
  Scramble(twice, sizeof(twice), once, "k3y");
  EXPECT_STREQ(reinterpret_cast<char *>(twice), "hello world");
  unsigned char small[4];
  Scramble(small, sizeof(small), src, "k");
  EXPECT_EQ(small[3], '\0');
  Scramble(small, sizeof(small), src, "");
  EXPECT_EQ(small[0], '\0');
}

TEST(ReallocTest, AllocatesOrGrows) {
  char *p = static_cast<char *>(Realloc(nullptr, 4));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "abc", 4);
  p = static_cast<char *>(Realloc(p, 100));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "abc");
  std::free(p);
}

}  // namespace
