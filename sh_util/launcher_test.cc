/*
 * Runs the launcher's functions for real against throwaway directories, with small shell scripts
 * standing in for kavexbatch. The inputs are process-wide: gOurDirectoryPath, the cached answer
 * gHaveSpool, PATH and the descriptors 1 and 2, so a test sets what it depends on before the call.
 * Whatever would change the whole process, such as another user id or a private mount table,
 * happens in a child, which hands its answer back as an exit status or an output file.
 */
#include "sh_util/launcher.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "client/userinfo.h"
#include "ftplib/util.h"
#include "strn/strn.h"
#include "testutil/capture.h"
#include "testutil/env.h"
#include "testutil/files.h"
#include "testutil/netns.h"
#include "testutil/skip.h"
#include "testutil/tempdir.h"

namespace {

using kvtest::CaptureFd;
using kvtest::ModeOf;
using kvtest::ScopedEnv;
using kvtest::ReadText;
using kvtest::TempDir;

// Keeps the process's umask while it lives.
class Umask {
 public:
  // umask() installs the new mask and returns the previous one, so a single call both sets and
  // saves.
  explicit Umask(mode_t m) : old_(umask(m)) {}
  ~Umask() { umask(old_); }

 private:
  mode_t old_;
};

// A stand-in "kavexbatch" script in dir, made executable by everybody.
void StandIn(const TempDir &dir, const std::string &body) {
  // A failed ASSERT here returns from StandIn only; the calling test is marked failed but runs on.
  ASSERT_TRUE(kvtest::WriteText(dir / "kavexbatch", "#!/bin/sh\n" + body + "\n", 0755));
}

// PATH with dir first and the system's programs behind it.
std::string PathWith(const TempDir &dir) { return dir.path() + ":/usr/bin:/bin"; }

TEST(MkSpoolDir, MakesThePrivateDirectoryWithItsParents) {
  TempDir tmp("kv-launch-");
  // With a mask of 0 the 0700 checked below has to come from MkSpoolDir itself; under a mask of
  // 077 even a mkdir with 0777 would give it.
  const Umask open(0);
  const std::string ours = tmp / "a/b";
  Strncpy(gOurDirectoryPath, ours.c_str(), sizeof(gOurDirectoryPath));
  char sdir[256];
  ASSERT_EQ(MkSpoolDir(sdir, sizeof(sdir)), 0);
  EXPECT_EQ(sdir, ours + "/spool");
  for (const char *d : {"a", "a/b", "a/b/spool"}) EXPECT_EQ(ModeOf(tmp / d), 0700u) << d;
  EXPECT_EQ(CanSpool(), 0);

  ASSERT_EQ(chmod(sdir, 0755), 0);
  EXPECT_EQ(MkSpoolDir(sdir, sizeof(sdir)), 0);
  EXPECT_EQ(ModeOf(sdir), 0755u) << "something of the name exists: left as it is";
}

TEST(MkSpoolDir, NoDirectoryOrAPlainFile) {
  TempDir tmp("kv-launch-");
  // Filled beforehand, so that the empty string expected below shows that a failed call clears the
  // buffer.
  char sdir[256] = "stale";
  gOurDirectoryPath[0] = '\0';
  EXPECT_EQ(MkSpoolDir(sdir, sizeof(sdir)), -1);
  EXPECT_STREQ(sdir, "");
  EXPECT_EQ(CanSpool(), -1);

  // A plain file of the name passes; entries then fail in the writer.
  Strncpy(gOurDirectoryPath, tmp.path().c_str(), sizeof(gOurDirectoryPath));
  ASSERT_TRUE(kvtest::WriteText(tmp / "spool", ""));
  EXPECT_EQ(MkSpoolDir(sdir, sizeof(sdir)), 0);
  EXPECT_EQ(CanSpool(), 0);

  // The program directory itself a plain file: reported.
  const std::string file = tmp / "spool";
  Strncpy(gOurDirectoryPath, file.c_str(), sizeof(gOurDirectoryPath));
  // Covers both calls below: each prints the report once, hence the doubled line.
  CaptureFd err(2);
  EXPECT_EQ(MkSpoolDir(sdir, sizeof(sdir)), -1);
  EXPECT_EQ(CanSpool(), -1);
  EXPECT_EQ(err.Take(), file + "/spool: Not a directory\n" + file + "/spool: Not a directory\n");
}

TEST(HaveSpool, TheSuperuserTrustsOnlyTheInstalledProgram) {
  if (geteuid() != 0) KV_SKIP_OR_FAIL("the superuser's answer needs root");
  TempDir bin("kv-launch-");
  // Leaves a file behind if it is ever started, which is how the test can tell that it was not.
  StandIn(bin, "echo ran >" + (bin / "ran"));
  ScopedEnv path("PATH", PathWith(bin).c_str());
  gHaveSpool = -1;
  EXPECT_EQ(HaveSpool(), 0) << "only on the search path";
  EXPECT_EQ(ReadText(bin / "ran"), "") << "the search path is not consulted";
  // The opposite of the 0 just worked out, so a 1 can only come from the cache.
  gHaveSpool = 1;
  EXPECT_EQ(HaveSpool(), 1) << "the cached answer";
  // Back to "not asked yet", or later tests in this process would get the planted 1.
  gHaveSpool = -1;
}

// The answer in a private mount namespace whose /usr/bin is dir, holding
// only a kavexbatch of the given mode. kvtest::kNoNamespace when none can be made.
int RootAnswerWith(const TempDir &dir, mode_t mode) {
  if (!kvtest::WriteText(dir / "kavexbatch", "#!/bin/sh\n", mode)) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    // The mounts are made private first: where "/" is shared, the bind mount over /usr/bin would
    // otherwise spread to the parent's namespace.
    const bool ok = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    mount(dir.path().c_str(), "/usr/bin", nullptr, MS_BIND, nullptr) == 0;
    if (!ok) _exit(kvtest::kNoNamespace);
    // The fork copied the parent's cached answer, which must not stand in for a fresh look.
    gHaveSpool = -1;
    // _exit leaves alone the stdio buffers and exit handlers inherited from the test process.
    _exit(HaveSpool());
  }
  int st = 0;
  waitpid(pid, &st, 0);
  // 99 means the child was ended by a signal; like the -1 above, it matches neither answer.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 99;
}

TEST(HaveSpool, TheSuperuserRunsAnInstalledProgram) {
  if (geteuid() != 0) KV_SKIP_OR_FAIL("the superuser's answer needs root");
  TempDir bin("kv-launch-");
  const int executable = RootAnswerWith(bin, 0755);
  if (executable == kvtest::kNoNamespace) KV_SKIP_OR_FAIL("no private mount namespace");
  EXPECT_EQ(executable, 1);
  // Root passes read and write checks whatever the mode, but executing needs at least one x bit,
  // so 0644 gives 0.
  EXPECT_EQ(RootAnswerWith(bin, 0644), 0);
}

TEST(HaveSpool, AnotherUserAsksTheProgramOnItsPathOnce) {
  if (geteuid() != 0) KV_SKIP_OR_FAIL("running the probe as another user needs root");
  struct Case {
    const char *what;
    const char *body;  // of the stand-in; NULL: none on the path
    const char *out;
  };
  // The probe asks twice, yet "ran -X" is expected once: the second answer comes from the cache.
  const Case cases[] = {
      {"answers", "echo ran \"$@\"; exit 0", "ran -X\nhave=1 have=1\n"},
      {"fails", "echo ran \"$@\"; exit 3", "ran -X\nhave=0 have=0\n"},
      {"missing", nullptr, "have=0 have=0\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir bin("kv-launch-");
    ASSERT_EQ(chmod(bin.path().c_str(), 0755), 0);  // for the other user
    if (c.body != nullptr) StandIn(bin, c.body);
    const std::string probe = kvtest::CopyForOtherUsers(LAUNCHER_PROBE_PATH, bin.path());
    ASSERT_NE(probe, "");
    // The redirections are opened by the shell while it is still root, so user 65534 needs no
    // write access to bin.
    const std::string cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH=" + PathWith(bin) +
                            " " + probe + " >" + (bin / "out") + " 2>" + (bin / "err");
    const int st = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << ReadText(bin / "err");
    EXPECT_EQ(ReadText(bin / "out"), c.out);
  }
}

TEST(Jobs, RunsTheListingAndReportsItsEnd) {
  struct Case {
    const char *what;
    const char *body;  // NULL: no kavexbatch on the path
    const char *out;
    const char *err;
  };
  // In "killed", $$ is the script's own shell, so the program itself dies of signal 15.
  const Case cases[] = {
      {"lists", "echo listing \"$@\"", "listing -l\n", ""},
      {"fails", "echo listing; exit 3", "listing\n", "kavexbatch -l exited with status 3.\n"},
      {"killed", "kill -TERM $$", "", "kavexbatch -l was ended by signal 15.\n"},
      {"missing", nullptr, "",
       "Could not run kavexbatch.  Is it in your $PATH?\nkavexbatch: No such file or directory\n"
       "kavexbatch -l exited with status 1.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir bin("kv-launch-");
    if (c.body != nullptr) StandIn(bin, c.body);
    // For "missing", PATH is the empty bin alone, so a kavexbatch installed in /usr/bin cannot be
    // found.
    ScopedEnv path("PATH", c.body != nullptr ? PathWith(bin).c_str() : bin.path().c_str());
    CaptureFd out(1), err(2);
    Jobs();
    EXPECT_EQ(err.Take(), c.err);
    EXPECT_EQ(out.Take(), c.out);
  }
}

TEST(Jobs, WaitsForItsOwnChildThroughSignals) {
  TempDir bin("kv-launch-");
  StandIn(bin, "sleep 0.3; echo listed");
  ScopedEnv path("PATH", PathWith(bin).c_str());

  // A child of the caller that has already ended: not Jobs's to reap.
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) _exit(7);
  siginfo_t info{};
  // WNOWAIT waits for the end but leaves the child to be reaped, so a wait for any child inside
  // Jobs would collect this one first.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(other), &info, WEXITED | WNOWAIT), 0);

  // Timer signals without SA_RESTART interrupt the wait again and again.
  const FTPSigProc oldHandler = KvSignal(SIGALRM, [](int) {});
  const struct itimerval every10ms = {{0, 10000}, {0, 10000}};
  // A child made by fork does not inherit the timer. The script's 0.3 s spans about 30 ticks, so
  // giving up at the first interrupted wait would miss "listed".
  ASSERT_EQ(setitimer(ITIMER_REAL, &every10ms, nullptr), 0);
  CaptureFd out(1), err(2);
  Jobs();
  const struct itimerval off = {};
  // The timer stops before the old handler returns: a late SIGALRM under the default action would
  // end the test process.
  setitimer(ITIMER_REAL, &off, nullptr);
  KvSignal(SIGALRM, oldHandler);

  EXPECT_EQ(out.Take(), "listed\n") << "returned before the listing ended";
  EXPECT_EQ(err.Take(), "");
  int st = 0;
  // Had Jobs reaped this child, waitpid would return -1 here.
  ASSERT_EQ(waitpid(other, &st, 0), other);
  EXPECT_EQ(WEXITSTATUS(st), 7);
}

}  // namespace
