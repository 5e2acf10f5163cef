/*
 * Once dbug_init sets the flag, KvSockTrace formats each message behind a pid prefix in a stack
 * buffer.
 */
#include "socketio/trace.h"

#include "socketio/internal/trace.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace {
bool gTraceOn = false;
}

void dbug_init() { gTraceOn = true; }

void KvSockTrace(const char *fmt, ...) {
  if (!gTraceOn) return;
  char line[256];
  int len = snprintf(line, sizeof(line), "sock[%d]: ", static_cast<int>(getpid()));
  va_list ap;
  va_start(ap, fmt);
  const int more = vsnprintf(line + len, sizeof(line) - static_cast<size_t>(len) - 1, fmt, ap);
  va_end(ap);
  if (more > 0) len += more;
  // vsnprintf returns the uncut length: after a 12-byte prefix, 300 characters make 312, pulled
  // back to 254, where the newline replaces the NUL.
  if (len > static_cast<int>(sizeof(line)) - 2) len = static_cast<int>(sizeof(line)) - 2;
  line[len++] = '\n';
  // One write per line keeps concurrent children's lines apart.
  ssize_t ignored = write(STDERR_FILENO, line, static_cast<size_t>(len));
  (void)ignored;
}
