#include "client/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "client/program.h"
#include "client/userinfo.h"
#include "client/version.h"
#include "ftplib/session.h"
#include "socketio/errno_guard.h"

int gDebug = 0;
FILE *gTraceFile = nullptr;
time_t gTraceTime = 0;

namespace {

// Levels above this always reach the trace file, whatever gDebug says.
constexpr int kHighestFilteredLevel = 8;

// The private hooks of the trace; the batch log has a DebugHook of its own.
void DebugHook(const FTPConnectionInfo *, const char *msg) { Trace(0, "%s", msg); }
void ErrorHook(const FTPConnectionInfo *, const char *msg) { std::fputs(msg, stdout); }

// "trace.<pid>" of this process in the program directory.
void OwnTracePath(char *dst, size_t size) {
  char name[32];
  std::snprintf(name, sizeof(name), "trace.%u", static_cast<unsigned>(getpid()));
  OurDirectoryPath(dst, size, name);
}

// Opens path for writing, owner only even when it existed, then empties it.
FILE *CreatePrivate(const char *path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  if (fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0) {
    CloseKeepingErrno(fd);
    return nullptr;
  }
  FILE *fp = fdopen(fd, "w");
  if (fp == nullptr) CloseKeepingErrno(fd);
  return fp;
}

}  // namespace

void Trace(int level, const char *fmt, ...) {
  if (level > gDebug && level <= kHighestFilteredLevel) return;
  char msg[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, sizeof(msg), fmt, ap);
  va_end(ap);

  gTraceTime = time(nullptr);
  struct tm lt;
  if (gTraceFile != nullptr && localtime_r(&gTraceTime, &lt) != nullptr)
    std::fprintf(gTraceFile, "%02d:%02d:%02d  %s", lt.tm_hour, lt.tm_min, lt.tm_sec, msg);
  if (gDebug > level) std::fputs(msg, stdout);
}

void SetDebug(int i) { gDebug = i; }

void UseTrace() {
  gConn.debugLogProc = DebugHook;
  gConn.errLogProc = ErrorHook;
  gConn.debugLog = nullptr;
  gConn.errLog = nullptr;
}

void OpenTrace() {
  if (gOurDirectoryPath[0] == '\0' || gTraceFile != nullptr) return;
  char path[256];
  OwnTracePath(path, sizeof(path));
  FILE *fp = CreatePrivate(path);
  if (fp == nullptr) return;

  gTraceTime = time(nullptr);
  char when[32];
  std::fprintf(fp, "SESSION STARTED at:  %s", ctime_r(&gTraceTime, when));
  std::fprintf(fp, "   Program Version:  %s\n", gVersion + kVersionPrintOffset);
  std::fprintf(fp, "   Library Version:  %s\n", gLibKavexVersion + kVersionPrintOffset);
  std::fprintf(fp, "        Process ID:  %u\n", static_cast<unsigned>(getpid()));
  if (gOS[0] != '\0') std::fprintf(fp, "          Platform:  %s\n", gOS);
  FTPInitializeOurHostName(&gLib);
  std::fprintf(fp, "          Hostname:  %s  (rc=%d)\n", gLib.ourHostName, static_cast<int>(gLib.hresult));
  gTraceFile = fp;
}

void CloseTrace() {
  if (gOurDirectoryPath[0] == '\0' || gTraceFile == nullptr) return;
  const time_t now = time(nullptr);
  char when[32];
  std::fprintf(gTraceFile, "SESSION ENDED at:    %s", ctime_r(&now, when));
  std::fclose(gTraceFile);
  gTraceFile = nullptr;

  char own[256], last[256];
  OwnTracePath(own, sizeof(own));
  OurDirectoryPath(last, sizeof(last), "trace");
  // rename replaces the older "trace" in one step.
  std::rename(own, last);
}
