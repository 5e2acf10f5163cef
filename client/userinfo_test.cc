/*
 * Checks how the user globals and the program directory are settled, partly in this process and
 * partly through a probe program run under another user id. Cases run here set KAVEXDIR or write
 * gHome, call InitUserInfo or InitOurDirectory, then read the globals, which outlive a single
 * test. The branch for a user without a password entry needs a different effective id, so
 * RunProbeAs starts the probe in a child process and hands back its exit status and printed text
 * for comparison.
 */
#include "client/userinfo.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>

#include "strn/strn.h"
#include "testutil/env.h"
#include "testutil/skip.h"
#include "testutil/files.h"
#include "testutil/tempdir.h"

namespace {

using kvtest::ModeOf;
using kvtest::ReadText;

using kvtest::ScopedEnv;
using kvtest::TempDir;

bool Exists(const std::string &path) {
  struct stat st;
  // lstat looks at the name itself, so a symbolic link with no target counts as existing too.
  return lstat(path.c_str(), &st) == 0;
}

// Keeps the process's directory: one case changes into the temporary folder.
class InCwd {
 public:
  // old_ is filled before the body changes directory; getcwd with a null buffer allocates the
  // string, which the destructor frees.
  explicit InCwd(const std::string &dir) : old_(getcwd(nullptr, 0)) { EXPECT_EQ(chdir(dir.c_str()), 0); }
  ~InCwd() {
    // Going on in the wrong directory would upset later cases, so the process ends instead.
    if (chdir(old_) != 0) std::abort();
    std::free(old_);
  }

 private:
  char *old_;
};

TEST(UserInfo, TakesTheIdentityFromThePasswordEntry) {
  const struct passwd *pw = getpwuid(geteuid());
  if (pw == nullptr) KV_SKIP_OR_FAIL("this user has no password entry");
  // Copied now, because getpwuid returns static storage that the getpwuid call inside InitUserInfo
  // may overwrite.
  const std::string name = pw->pw_name, shell = pw->pw_shell;
  TempDir tmp("kv-ui-");
  // Points the program directory into the temporary folder, so that InitUserInfo does not create
  // .kavex in the real home directory.
  ScopedEnv kavexdir("KAVEXDIR", (tmp / "kd").c_str());
  ScopedEnv logname("LOGNAME", "somebody-else");
  InitUserInfo();
  EXPECT_EQ(gUid, geteuid());
  EXPECT_EQ(gUser, name);
  EXPECT_EQ(gShell, shell);
  EXPECT_EQ(gOurDirectoryPath, tmp / "kd");
}

TEST(OurDirectory, SettlesTheDirectoryFromKavexDirOrHome) {
  TempDir tmp("kv-ui-");
  // 0755 differs from the 0700 of a new folder, so the check after the loop can tell whether the
  // mode was touched.
  ASSERT_EQ(mkdir((tmp / "exists").c_str(), 0755), 0);
  std::ofstream(tmp / "plainfile") << "x";
  // Exactly kMaxOurDirectoryLen characters, which is 215: with a temporary path of 20 characters,
  // 194 times "d" follow the slash, and 20 + 1 + 194 = 215.
  const std::string longest = tmp.path() + "/" + std::string(kMaxOurDirectoryLen - tmp.path().size() - 1, 'd');

  struct Case {
    const char *what;
    std::optional<std::string> kavexdir;  // nullopt: unset
    std::string home;
    std::string want;      // the directory, "" for none
    bool made;             // created by this call
    std::string problem;   // OurDirectoryProblem afterwards
  };
  // A plain file is accepted because a successful stat is enough, whatever stands there. The
  // missing parent fails because mkdir makes just the last component.
  const Case cases[] = {
      {"KAVEXDIR is made", tmp / "new", "/", tmp / "new", true, ""},
      {"existing folder kept", tmp / "exists", "/", tmp / "exists", false, ""},
      {"plain file accepted", tmp / "plainfile", "/", tmp / "plainfile", false, ""},
      {"missing parent", tmp / "no/such", "/", "", false, tmp / "no/such" + ": No such file or directory"},
      {"empty KAVEXDIR", "", tmp.path(), "", false, "KAVEXDIR is empty"},
      {"home's .kavex", std::nullopt, tmp.path(), tmp / ".kavex", true, ""},
      {"home is the root", std::nullopt, "/", "", false, "the home directory is \"/\""},
      {"longest that fits", longest, "/", longest, true, ""},
      {"one too long", longest + "x", "/", "", false,
       longest + "x: longer than " + std::to_string(kMaxOurDirectoryLen) + " characters"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv env("KAVEXDIR", c.kavexdir ? c.kavexdir->c_str() : nullptr);
    // InitOurDirectory reads gHome and not HOME, so the field is written directly.
    Strncpy(gHome, c.home.c_str(), sizeof(gHome));
    // Junk from end to end, to prove that the call clears the field even when it finds no
    // directory.
    std::memset(gOurInstallationPath, 'x', sizeof(gOurInstallationPath));
    InitOurDirectory();
    EXPECT_EQ(gOurDirectoryPath, c.want);
    EXPECT_EQ(OurDirectoryProblem(), c.problem);
    EXPECT_EQ(gOurInstallationPath[0], '\0');
    if (c.made) {
      EXPECT_EQ(ModeOf(c.want), 0700u) << "holds password files";
    }
  }
  // The length is tested before mkdir, so a refused name leaves nothing on disk.
  EXPECT_FALSE(Exists(longest + "x"));
  EXPECT_EQ(ModeOf(tmp / "exists"), 0755u) << "an existing folder keeps its mode";
}

TEST(OurDirectory, ARelativeKavexDirIsMadeAbsolute) {
  TempDir tmp("kv-ui-");
  {
    InCwd in(tmp.path());
    ScopedEnv env("KAVEXDIR", "rel/../kd");
    // The path is prefixed but not normalised, so "rel" must exist for the system to resolve
    // "rel/..".
    ASSERT_EQ(mkdir("rel", 0755), 0);
    InitOurDirectory();
  }
  EXPECT_EQ(gOurDirectoryPath, tmp / "rel/../kd");
  EXPECT_EQ(ModeOf(tmp / "kd"), 0700u);
  // Still the same folder after the process moves elsewhere.
  char p[256];
  EXPECT_EQ(std::string(OurDirectoryPath(p, sizeof(p), "x")), tmp / "rel/../kd/x");
}

TEST(Path, JoinsOrRefusesWhatDoesNotFit) {
  char small[8];
  EXPECT_STREQ(Path(small, sizeof(small), "/home", "b"), "/home/b");
  EXPECT_STREQ(Path(small, sizeof(small), "/home", "bookmarks"), "") << "a cut path names another file";
  // One byte short: 5 + 1 + 2 characters fill the 8 bytes and leave no room for the terminator.
  EXPECT_STREQ(Path(small, sizeof(small), "/home", "bo"), "");

  gOurDirectoryPath[0] = '\0';
  char p[256];
  // An empty parent still gets its slash and yields a name in the root, which is why callers test
  // gOurDirectoryPath first.
  EXPECT_STREQ(OurDirectoryPath(p, sizeof(p), "firewall"), "/firewall");
  Strncpy(gOurDirectoryPath, "/u/.kavex", sizeof(gOurDirectoryPath));
  EXPECT_STREQ(OurDirectoryPath(p, sizeof(p), "firewall"), "/u/.kavex/firewall");
  EXPECT_STREQ(OurInstallationPath(p, sizeof(p), "x"), "/x");
}

// A user id with no password entry, for the identity from the environment.
uid_t UnknownUid() {
  for (uid_t uid = 54321; uid < 54400; ++uid)
    if (getpwuid(uid) == nullptr) return uid;
  // The scan starts far above 0, so 0 can stand for "none found"; the caller asserts against it.
  return 0;
}

struct ProbeRun {
  int status;
  std::string out, err;
};

ProbeRun RunProbeAs(uid_t uid, const std::string &env, const TempDir &tmp) {
  const std::string probe = kvtest::CopyForOtherUsers(USERINFO_PROBE_PATH, tmp.path());
  // The shell opens the two output files before setpriv changes the id, so they are created with
  // the test's own rights. "env -i" drops the inherited variables, leaving the probe just those
  // named in env.
  const std::string cmd = "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(uid) +
                          " --clear-groups env -i " + env + " " + probe + " >" + (tmp / "out") +
                          " 2>" + (tmp / "err");
  const int st = std::system(cmd.c_str());
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, ReadText(tmp / "out"), ReadText(tmp / "err")};
}

TEST(UserInfo, WithoutAPasswordEntryTakesTheEnvironment) {
  if (geteuid() != 0) KV_SKIP_OR_FAIL("switching to a user id without an entry needs root");
  const uid_t uid = UnknownUid();
  ASSERT_NE(uid, 0u);
  TempDir tmp("kv-ui-");
  const std::string id = std::to_string(uid);

  // With nothing in the environment each field takes its fallback, and the home "/" rules out a
  // program directory.
  ProbeRun r = RunProbeAs(uid, "", tmp);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Who are you?\nYou have a user id number of " + id +
                       ", but no username associated with it.\n");
  EXPECT_EQ(r.out, "user=unknown\nhome=/\nshell=/bin/sh\ndir=\nproblem=the home directory is \"/\"\n")
      << "no folder in the root";

  r = RunProbeAs(uid, "LOGNAME=bob HOME=/nowhere SHELL=/bin/zsh", tmp);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "user=bob\nhome=/nowhere\nshell=/bin/zsh\ndir=\n"
                   "problem=/nowhere/.kavex: No such file or directory\n")
      << "/nowhere/.kavex cannot be made";

  // A home directory too long for its field is named as it is, not as "/".
  const std::string longHome = "/" + std::string(300, 'h');
  // 301 characters exceed the 255 that gHome can hold, so home prints as "/", while the problem
  // text still carries the full name.
  r = RunProbeAs(uid, "LOGNAME=bob HOME=" + longHome, tmp);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "user=bob\nhome=/\nshell=/bin/sh\ndir=\nproblem=" + longHome + "/.kavex: longer than " +
                       std::to_string(kMaxOurDirectoryLen) + " characters\n");
}

}  // namespace
