#include "sh_util/passloop.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "client/program.h"
#include "client/userinfo.h"
#include "ftplib/download.h"
#include "ftplib/session.h"
#include "sh_util/batchlog.h"
#include "sh_util/internal/exitsignals.h"
#include "sh_util/internal/passclock.h"
#include "sh_util/runner.h"
#include "sh_util/spoolname.h"
#include "strn/strn.h"

char gSpoolDir[256];
char gItemPath[256];
char gMyItemPath[256];
volatile sig_atomic_t gItemInUse = 0;

namespace {

time_t SystemNow() { return time(nullptr); }
void SystemSleep(unsigned int seconds) { sleep(seconds); }

BatchClock gClock = {SystemNow, SystemSleep};

// Seconds east of UTC of the local time, for the handler's stamp; refreshed
// by the main flow at every pass and claim.
volatile sig_atomic_t gStampOffset = 0;

void RefreshStampOffset() {
  const time_t t = time(nullptr);
  struct tm lt;
  if (localtime_r(&t, &lt) != nullptr) gStampOffset = static_cast<sig_atomic_t>(lt.tm_gmtoff);
}

// Bounded text building without the C library's formatting, for the handler.
class LineBuilder {
 public:
  LineBuilder(char *buf, size_t size) : start_(buf), p_(buf), end_(buf + size) {}
  void Text(const char *s) {
    for (; *s != '\0'; ++s) Char(*s);
  }
  // v in decimal, zero-padded to at least `width` digits.
  void Number(unsigned long long v, int width) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0 && n < static_cast<int>(sizeof(digits)));
    for (int i = n; i < width; ++i) Char('0');
    while (n > 0) Char(digits[--n]);
  }
  void Signed(long long v, int width) {
    if (v < 0) Char('-');
    Number(v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v), width);
  }
  // The length written, NUL-terminated; 0 when it did not fit.
  size_t Finish() {
    if (!fits_) return 0;
    *p_ = '\0';
    return static_cast<size_t>(p_ - start_);
  }

 private:
  void Char(char c) {
    if (p_ + 1 >= end_) {
      fits_ = false;
      return;
    }
    *p_++ = c;
  }
  char *start_;
  char *p_;
  char *end_;
  bool fits_ = true;
};

// The civil date of a count of days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(long long z, long long *y, unsigned *m, unsigned *d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<long long>(yoe) + era * 400 + (*m <= 2 ? 1 : 0);
}

size_t MessageStart(const char *line) {
  const char *bar = std::strstr(line, " | ");
  return bar != nullptr ? static_cast<size_t>(bar + 3 - line) : 0;
}

void WriteAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void ReopenLog() {
  // The handler writes to gLogFile: never while it is being replaced.
  const ExitSignalsBlocked hold;
  OpenLog();
}

// Every name in the spool directory; false (errno set) when it cannot be opened.
bool ListSpoolDir(std::vector<std::string> *names) {
  const std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(gSpoolDir), closedir);
  if (dir == nullptr) return false;
  while (const struct dirent *e = readdir(dir.get())) names->emplace_back(e->d_name);
  return true;
}

// Only the user's own unshared files are jobs: anything else in the
// directory (a link, a planted file) is no entry of ours. True when path is
// one; else false, with *why the reason for the log (NULL: it is gone).
bool IsOwnEntryFile(const char *path, const char **why) {
  struct stat st;
  *why = nullptr;
  if (lstat(path, &st) != 0) return false;
  if (!S_ISREG(st.st_mode))
    *why = "not a regular file";
  else if (st.st_uid != geteuid())
    *why = "owned by another user";
  else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    *why = "writable by its group or by others";
  return *why == nullptr;
}

// Looks at one name of the pass, and runs it when it is due and ours to
// claim. 1 when it counts as queued.
int LookAt(const char *name) {
  if (Path(gItemPath, sizeof(gItemPath), gSpoolDir, name)[0] == '\0') return 0;
  int date, timeOfDay;
  if (DecodeName(name, &date, &timeOfDay) != 0) return 0;
  if (name[0] != 'g' && name[0] != 'p') return 0;
  // A queued entry's name on a file the pass will not run: say so, or the
  // job seems forgotten.
  if (const char *why; !IsOwnEntryFile(gItemPath, &why)) {
    if (why != nullptr) Log(0, "Skipping %s: %s.\n", gItemPath, why);
    return 0;
  }

  int today, now;
  Now(&today, &now);
  if (today < date || (today == date && now < timeOfDay)) return 1;

  Strncpy(gMyItemPath, gItemPath, sizeof(gMyItemPath));
  gMyItemPath[std::strlen(gItemPath) - std::strlen(name)] = 'x';
  {
    const ExitSignalsBlocked hold;
    if (rename(gItemPath, gMyItemPath) != 0) return 1;  // another process has it
    gItemInUse = 1;
  }
  Log(0, "Processing path: %s\n", gMyItemPath);
  RefreshStampOffset();
  const int result = DoItem(name[0]);
  {
    const ExitSignalsBlocked hold;
    if (result < 0) {
      (void)rename(gMyItemPath, gItemPath);
      Log(0, "Re-queueing %s.\n", gItemPath);
    } else {
      (void)remove(gMyItemPath);
      Log(0, "Done with %s.\n", gItemPath);
    }
    gItemInUse = 0;
  }
  (void)chdir("/");
  return 1;
}

}  // namespace

void SetBatchClock(BatchClock clock) {
  gClock.now = clock.now != nullptr ? clock.now : SystemNow;
  gClock.sleep = clock.sleep != nullptr ? clock.sleep : SystemSleep;
}

time_t BatchNow() { return gClock.now(); }

void BatchSleep(unsigned int seconds) { gClock.sleep(seconds); }

unsigned int NextPause(unsigned int sleepval, int r) {
  if (sleepval == 0) return kFirstPause;
  if (sleepval > kMaxPauseBeforeRestart) return kRestartPause;
  const double factor = 1.2 + 0.1 * std::abs(r % 15);
  return static_cast<unsigned int>(sleepval * factor);
}

size_t SignalLogLine(char *buf, size_t size, int sigNum, unsigned int pid, time_t now, long gmtoff) {
  const long long local = static_cast<long long>(now) + gmtoff;
  long long days = local / 86400, secs = local % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  long long year;
  unsigned month, day;
  CivilFromDays(days, &year, &month, &day);
  LineBuilder out(buf, size);
  out.Number(pid, 6);
  out.Text(" ");
  out.Signed(year, 4);
  out.Text("-");
  out.Number(month, 2);
  out.Text("-");
  out.Number(day, 2);
  out.Text(" ");
  out.Number(static_cast<unsigned long long>(secs / 3600), 2);
  out.Text(":");
  out.Number(static_cast<unsigned long long>(secs / 60 % 60), 2);
  out.Text(":");
  out.Number(static_cast<unsigned long long>(secs % 60), 2);
  out.Text(" | -----caught signal ");
  out.Signed(sigNum, 1);
  out.Text(", exiting-----\n");
  return out.Finish();
}

void ExitStuff() {
  if (gItemInUse > 0) {
    gItemInUse = 0;
    (void)rename(gMyItemPath, gItemPath);
  }
}

// Runs with the other exit signals blocked, and the main flow never holds a
// claim half made or a log line half written here; so everything below is
// safe in a handler: no allocation, no stdio, no time zone code.
void SigExit(int sigNum) {
  // The part of a download cut off here must keep the remote time, and have
  // it before the entry is back for another process to take up.
  FTPStampPartialDownload();
  ExitStuff();
  char line[128];
  if (const size_t n = SignalLogLine(line, sizeof(line), sigNum, gMyPID, time(nullptr), gStampOffset); n > 0) {
    if (FILE *log = gLogFile; log != nullptr) WriteAll(fileno_unlocked(log), line, n);
    if (gIsTTY == 1) {
      const size_t at = MessageStart(line);
      WriteAll(STDOUT_FILENO, line + at, n - at);
    }
  }
  BatchSleep(1);
  _exit(0);
}

int InstallSigExit() {
  RefreshStampOffset();
  struct sigaction sa {};
  sa.sa_handler = SigExit;
  sa.sa_mask = ExitSignals();
  sa.sa_flags = 0;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    if (sigaction(sig, &sa, nullptr) != 0) return -1;
  return 0;
}

void Now(int *yyyymmdd, int *hhmmss) {
  const time_t t = BatchNow();
  struct tm lt;
  if (localtime_r(&t, &lt) == nullptr) {
    *yyyymmdd = 0;
    *hhmmss = 0;
    return;
  }
  *yyyymmdd = (lt.tm_year + 1900) * 10000 + (lt.tm_mon + 1) * 100 + lt.tm_mday;
  *hhmmss = lt.tm_hour * 10000 + lt.tm_min * 100 + lt.tm_sec;
}

void EventShell(unsigned int sleepval) {
  ReopenLog();
  Log(0, "-----started-----\n");
  for (int passes = 1;; ++passes) {
    if (passes > 1 || sleepval != 0) {
      sleepval = NextPause(sleepval, std::rand());
      ReopenLog();
      Log(0, "Sleeping %u seconds before starting pass %d.\n", sleepval, passes);
      BatchSleep(sleepval);
    }
    RefreshStampOffset();
    std::vector<std::string> names;
    if (!ListSpoolDir(&names)) {
      PerrorBox(gSpoolDir);
      BatchSleep(1);
      std::exit(1);
    }
    Log(0, "Starting pass %d.\n", passes);
    int queued = 0;
    for (const std::string &name : names) queued += LookAt(name.c_str());
    if (queued == 0) break;
  }
  Log(0, "The spool directory is now empty.\n");
  FTPCloseHost(&gConn);
  Log(0, "-----done-----\n");
}
