#include "client/userinfo.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "strn/strn.h"

uid_t gUid;
char gUser[32];
char gHome[256];
char gShell[256];
char gOurDirectoryPath[260];
char gOurInstallationPath[260];

namespace {

// Why gOurDirectoryPath is empty, "" while it is not.
std::string gOurDirectoryProblem;
// The home directory that did not fit gHome, "" when it did.
std::string gLongHome;

const char *EnvOr(const char *name, const char *fallback) {
  const char *v = std::getenv(name);
  return v != nullptr ? v : fallback;
}

// A home directory that does not fit its field would put the program
// directory somewhere else: it counts as "/", which has none.
void SetHome(const char *home) {
  const bool fits = std::strlen(home) < sizeof(gHome);
  gLongHome = fits ? "" : home;
  Strncpy(gHome, fits ? home : "/", sizeof(gHome));
}

void NoDirectory(std::string why) { gOurDirectoryProblem = std::move(why); }

// KAVEXDIR as an absolute path: the batch processor changes directory per
// job, so a relative one would name another folder after the first job.
std::string AbsoluteDir(const char *dir) {
  if (dir[0] == '/') return dir;
  char cwd[4096];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) return {};
  std::string abs = cwd;
  if (abs.back() != '/') abs += '/';
  return abs + dir;
}

}  // namespace

void InitUserInfo() {
  gUid = geteuid();
  if (const struct passwd *pw = getpwuid(gUid); pw != nullptr) {
    SetHome(pw->pw_dir);
    Strncpy(gUser, pw->pw_name, sizeof(gUser));
    Strncpy(gShell, pw->pw_shell, sizeof(gShell));
  } else {
    if (const char *logname = std::getenv("LOGNAME"); logname != nullptr) {
      Strncpy(gUser, logname, sizeof(gUser));
    } else {
      std::fprintf(stderr, "Who are you?\n");
      std::fprintf(stderr, "You have a user id number of %d, but no username associated with it.\n",
                   static_cast<int>(gUid));
      Strncpy(gUser, "unknown", sizeof(gUser));
    }
    SetHome(EnvOr("HOME", "/"));
    Strncpy(gShell, EnvOr("SHELL", "/bin/sh"), sizeof(gShell));
  }
  InitOurDirectory();
}

void InitOurDirectory() {
  std::memset(gOurInstallationPath, 0, sizeof(gOurInstallationPath));
  gOurDirectoryPath[0] = '\0';
  gOurDirectoryProblem.clear();

  std::string dir;
  if (const char *env = std::getenv("KAVEXDIR"); env != nullptr) {
    if (env[0] == '\0') return NoDirectory("KAVEXDIR is empty");
    dir = AbsoluteDir(env);
    if (dir.empty()) return NoDirectory(std::string(env) + ": the current directory cannot be learned");
  } else if (std::strcmp(gHome, "/") != 0) {
    dir = std::string(gHome) + "/.kavex";
  } else if (!gLongHome.empty()) {
    dir = gLongHome + "/.kavex";  // too long: refused below
  } else {
    return NoDirectory("the home directory is \"/\"");  // none is made in the root
  }
  // A cut path would name another folder: too long counts as none.
  if (dir.size() > kMaxOurDirectoryLen)
    return NoDirectory(dir + ": longer than " + std::to_string(kMaxOurDirectoryLen) + " characters");

  struct stat st;
  // The folder holds password files: owner only.
  if (stat(dir.c_str(), &st) != 0 && mkdir(dir.c_str(), 0700) != 0)
    return NoDirectory(dir + ": " + std::strerror(errno));
  Strncpy(gOurDirectoryPath, dir.c_str(), sizeof(gOurDirectoryPath));
}

const char *OurDirectoryProblem() { return gOurDirectoryProblem.c_str(); }

char *Path(char *dst, size_t siz, const char *parent, const char *fname) {
  if (siz == 0) return dst;
  const size_t plen = std::strlen(parent);
  const size_t flen = std::strlen(fname);
  if (plen + 1 + flen >= siz) {
    dst[0] = '\0';
    return dst;
  }
  Strncpy(dst, parent, siz);
  Strncat(dst, "/", siz);
  Strncat(dst, fname, siz);
  return dst;
}

char *OurDirectoryPath(char *dst, size_t siz, const char *fname) {
  return Path(dst, siz, gOurDirectoryPath, fname);
}

char *OurInstallationPath(char *dst, size_t siz, const char *fname) {
  return Path(dst, siz, gOurInstallationPath, fname);
}
