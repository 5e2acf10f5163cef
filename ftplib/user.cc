#include "ftplib/user.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ftplib/util.h"
#include "strn/strn.h"

namespace {

constexpr size_t kPassBufSize = 128;

const char *NonEmpty(const char *s) { return s != nullptr && s[0] != '\0' ? s : nullptr; }

struct passwd *OwnEntry() {
  struct passwd *pw = GetPwByName();
  return pw != nullptr ? pw : getpwuid(getuid());
}

}  // namespace

struct passwd *GetPwByName() {
  const char *name = NonEmpty(getlogin());
  if (name == nullptr) name = NonEmpty(std::getenv("LOGNAME"));
  if (name == nullptr) name = NonEmpty(std::getenv("USER"));
  if (name == nullptr) return nullptr;
  struct passwd *pw = getpwnam(name);
  // LOGNAME and USER are anyone's to set: another user's entry is not ours.
  if (pw == nullptr || pw->pw_uid != getuid()) return nullptr;
  return pw;
}

void GetUsrName(char *dst, size_t size) {
  const struct passwd *pw = OwnEntry();
  const char *name = pw != nullptr ? NonEmpty(pw->pw_name) : nullptr;
  if (name == nullptr) name = NonEmpty(std::getenv("LOGNAME"));
  Strncpy(dst, name != nullptr ? name : "UNKNOWN", size);
}

void GetHomeDir(char *dst, size_t size) {
  const struct passwd *pw = OwnEntry();
  const char *home = pw != nullptr ? NonEmpty(pw->pw_dir) : nullptr;
  if (home == nullptr) home = NonEmpty(std::getenv("HOME"));
  Strncpy(dst, home != nullptr ? home : ".", size);
}

char *GetPass(const char *prompt) {
  static char pwbuf[kPassBufSize];
  std::memset(pwbuf, 0, sizeof(pwbuf));
  if (isatty(STDOUT_FILENO) == 0) return pwbuf;

  std::fputs(prompt, stdout);
  std::fflush(stdout);
  struct termios saved;
  const bool haveTty = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (haveTty) {
    struct termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  FGets(pwbuf, sizeof(pwbuf), stdin);
  if (haveTty) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  std::fflush(stdout);
  std::fflush(stdin);
  return pwbuf;
}
