// Temporary stand-in until the trace module lands: level filter and stdout only.
#include "client/trace.h"

#include <cstdarg>

int gDebug = 0;
FILE *gTraceFile = nullptr;
time_t gTraceTime = 0;

void Trace(int level, const char *fmt, ...) {
  if (gDebug <= level) return;
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
}
