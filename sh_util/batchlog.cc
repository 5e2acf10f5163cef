#include "sh_util/batchlog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <utility>

#include "client/userinfo.h"
#include "ftplib/util.h"
#include "sh_util/internal/exitsignals.h"
#include "socketio/errno_guard.h"

FILE *gLogFile = nullptr;
const char *gLogOpenMode = "a";
time_t gLogTime = 0;
unsigned int gMyPID = 0;
int gIsTTY = 0;

namespace {

// The log's path, "" when it does not fit.
void LogPath(char *dst, size_t size) { OurDirectoryPath(dst, size, kBatchLogName); }

// Whether the log open on fd is to be emptied now.
bool WantsEmptying(const struct stat &st) {
  return gLogOpenMode[0] == 'w' ? st.st_size > 0 : st.st_size > kBatchLogMaxSize;
}

bool SameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens the log at path for appending; where it is to be emptied, its text
// is first kept as old. The descriptor, or -1.
int OpenKeepingOneGeneration(const char *path, const char *old) {
  bool kept = false;
  // Bounded: each round follows one other process's rotation.
  for (int round = 0; round < 16; ++round) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
      CloseKeepingErrno(fd);
      return -1;
    }
    // An older log made with a wider mode becomes owner-only too (and so
    // does the old generation it may become).
    if (S_ISREG(st.st_mode)) (void)fchmod(fd, 0600);
    // Our own fresh file is kept whatever others wrote into it meanwhile.
    if (kept || !S_ISREG(st.st_mode) || !WantsEmptying(st)) return fd;

    // One process at a time: another that opened the same full log waits
    // here, then finds it renamed and opens the fresh one, so it never
    // moves the fresh one over the old generation.
    (void)flock(fd, LOCK_EX);
    struct stat now;
    if (stat(path, &now) != 0 || !SameFile(now, st)) {
      close(fd);  // releases the lock
      continue;
    }
    if (fstat(fd, &st) == 0 && !WantsEmptying(st)) {
      (void)flock(fd, LOCK_UN);
      return fd;
    }
    // Writers that still have it open go on into the old generation.
    if (old[0] != '\0' && rename(path, old) == 0) {
      kept = true;
      close(fd);
      continue;
    }
    // The text cannot be kept: the log is still emptied, never left to grow.
    (void)ftruncate(fd, 0);
    (void)flock(fd, LOCK_UN);
    return fd;
  }
  return -1;
}

__attribute__((format(printf, 2, 0))) void AppendV(std::string &out, const char *fmt, va_list ap) {
  va_list again;
  va_copy(again, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, again);
  va_end(again);
  if (n <= 0) return;
  const size_t old = out.size();
  out.resize(old + static_cast<size_t>(n) + 1);
  std::vsnprintf(out.data() + old, static_cast<size_t>(n) + 1, fmt, ap);
  out.resize(old + static_cast<size_t>(n));
}

void AppendStamp(std::string &out) {
  gLogTime = time(nullptr);
  struct tm lt;
  if (localtime_r(&gLogTime, &lt) == nullptr) return;
  char stamp[80];
  std::snprintf(stamp, sizeof(stamp), "%06u %04d-%02d-%02d %02d:%02d:%02d | ", gMyPID, lt.tm_year + 1900,
                lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
  out += stamp;
}

// A terminal would act on escape sequences in host and file names.
void Echo(std::string msg) {
  for (size_t i = 0; i < msg.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(msg[i]);
    const bool finalLf = c == '\n' && i + 1 == msg.size();
    if ((c < 0x20 && c != '\t' && !finalLf) || c == 0x7f) msg[i] = '?';
  }
  std::fwrite(msg.data(), 1, msg.size(), stdout);
  std::fflush(stdout);
}

// The one path of Log and LogPerror; errnum < 0 means no error text.
__attribute__((format(printf, 2, 0))) void Emit(int errnum, const char *fmt, va_list ap) {
  // The exit handler writes its own line and ends the program: never in the
  // middle of this one.
  const ExitSignalsBlocked hold;
  std::string msg;
  AppendV(msg, fmt, ap);
  if (errnum >= 0) {
    msg += ": ";
    msg += std::strerror(errnum);
    msg += "\n";
  }
  if (gLogFile != nullptr) {
    std::string line;
    AppendStamp(line);
    line += msg;
    // One write: O_APPEND puts it whole at the end, past other writers' lines.
    (void)WriteLocal(fileno(gLogFile), line.data(), line.size());
  }
  if (gIsTTY == 1) Echo(std::move(msg));
}

}  // namespace

void OpenLog() {
  CloseLog();
  // Without a program directory there is no log: "/batchlog" would be a
  // file in the root directory.
  if (gOurDirectoryPath[0] == '\0') return;
  char path[256], old[256];
  LogPath(path, sizeof(path));
  if (path[0] == '\0') return;
  OurDirectoryPath(old, sizeof(old), kBatchLogOldName);

  const int fd = OpenKeepingOneGeneration(path, old);
  if (fd < 0) return;
  FILE *fp = fdopen(fd, "a");
  if (fp == nullptr) {
    CloseKeepingErrno(fd);
    return;
  }
  gLogTime = time(nullptr);
  gLogFile = fp;
  gMyPID = static_cast<unsigned int>(getpid());
}

void CloseLog() {
  if (gLogFile == nullptr) return;
  std::fclose(gLogFile);
  gLogFile = nullptr;
}

void Log(int /*uiShow*/, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Emit(-1, fmt, ap);
  va_end(ap);
}

void LogPerror(const char *fmt, ...) {
  const int errnum = errno;
  va_list ap;
  va_start(ap, fmt);
  Emit(errnum, fmt, ap);
  va_end(ap);
}

void DebugHook(const FTPConnectionInfo * /*cipUnused*/, const char *msg) {
  const size_t len = std::strlen(msg);
  // Without its end, the next stamp would land in the middle of this line.
  if (len > 0 && msg[len - 1] == '\n')
    Log(0, "%s", msg);
  else
    Log(0, "%s\n", msg);
}

void ErrBox(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}

void PerrorBox(const char *whatFailed) { std::perror(whatFailed); }

void TruncBatchLog() {
  if (gOurDirectoryPath[0] == '\0') return;
  char path[256];
  LogPath(path, sizeof(path));
  if (path[0] == '\0') return;
  const time_t stale = time(nullptr) - kBatchLogStaleAge;
  struct stat st;
  if (stat(path, &st) != 0 || st.st_mtime >= stale) return;
  const int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}
