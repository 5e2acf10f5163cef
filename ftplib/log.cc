#include "ftplib/internal/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ftplib/internal/checks.h"
#include "ftplib/util.h"
#include "strn/strn.h"

namespace {

constexpr size_t kLineSize = 256;

// The caller's streams may be pipes whose reader is gone: a log line must
// never end the program.
void WriteLine(FILE *fp, const char *line) {
  const SigPipeHold hold;
  std::fputs(line, fp);
  std::fflush(fp);
}

}  // namespace

void PrintF(const FTPConnectionInfo *cip, const char *format, ...) {
  if (CheckConnectionInfo(cip) != 0) return;
  va_list ap;
  if (cip->debugLog != nullptr) {
    const SigPipeHold hold;
    va_start(ap, format);
    std::vfprintf(cip->debugLog, format, ap);
    va_end(ap);
    std::fflush(cip->debugLog);
  }
  if (cip->debugLogProc != nullptr) {
    char line[kLineSize];
    va_start(ap, format);
    std::vsnprintf(line, sizeof(line), format, ap);
    va_end(ap);
    cip->debugLogProc(cip, line);
  }
}

void Error(const FTPConnectionInfo *cip, int flag, const char *format, ...) {
  const int savedErrno = errno;  // before anything here can change it
  if (CheckConnectionInfo(cip) != 0) return;

  char line[kLineSize];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof(line), format, ap);
  va_end(ap);

  if (flag != 0) {
    // The system text goes before the message's own ending: "...: Broken pipe.\n".
    size_t len = std::strlen(line);
    bool newline = false, stop = false;
    if (len >= 3) {
      if (line[len - 1] == '\n') {
        line[--len] = '\0';
        newline = true;
      }
      if (len > 0 && line[len - 1] == '.') {
        line[--len] = '\0';
        stop = true;
      }
    }
    Strncat(line, ": ", sizeof(line));
    Strncat(line, std::strerror(savedErrno), sizeof(line));
    if (stop) Strncat(line, ".", sizeof(line));
    if (newline) Strncat(line, "\n", sizeof(line));
  }

  if (cip->errLog != nullptr) WriteLine(cip->errLog, line);
  // Standard error and standard output usually share a terminal: show it once.
  if (cip->debugLog != nullptr && cip->debugLog != cip->errLog &&
      !(cip->errLog == stderr && cip->debugLog == stdout))
    WriteLine(cip->debugLog, line);
  if (cip->errLogProc != nullptr) cip->errLogProc(cip, line);
  if (cip->debugLogProc != nullptr && cip->debugLogProc != cip->errLogProc)
    cip->debugLogProc(cip, line);
}
