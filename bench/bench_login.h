// The benchmark drivers' session: set up and logged in the same way for
// every driver, so their figures compare.
#ifndef KAVEX_BENCH_BENCH_LOGIN_H
#define KAVEX_BENCH_BENCH_LOGIN_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ftplib/ftplib.h"
#include "strn/strn.h"

namespace bench {

// Copies into one of the record's fixed fields, refusing what would not fit
// (status 2, as a usage error).
template <size_t N>
void SetField(const char *program, char (&field)[N], const char *value, const char *what) {
  if (std::strlen(value) >= N) {
    std::fprintf(stderr, "%s: %s too long\n", program, what);
    std::exit(2);
  }
  Strncpy(field, value, N);
}

// Logs in to host:port in passive mode (as curl, wget and lftp do by
// default), one dial, with a transfer buffer of bufSize bytes. On failure
// prints why and exits with status 1.
inline void LogIn(const char *program, FTPLibraryInfo *li, FTPConnectionInfo *ci, const char *host, int port,
                  const char *user, const char *pass, size_t bufSize) {
  if (FTPInitLibrary(li) != 0 || FTPInitConnectionInfo(li, ci, bufSize) != 0) {
    std::fprintf(stderr, "%s: cannot set up the library\n", program);
    std::exit(1);
  }
  SetField(program, ci->host, host, "host");
  SetField(program, ci->user, user, "user");
  SetField(program, ci->pass, pass, "password");
  ci->port = static_cast<uint32_t>(port);
  ci->dataPortMode = kDataPortModePasv;
  ci->maxDials = 1;
  // No error log: vsftpd cannot take an upload's times, and that warning
  // would be printed on every upload; failures are reported by the drivers.
  ci->errLog = nullptr;
  if (const int r = FTPOpenHost(ci); r < 0) {
    std::fprintf(stderr, "%s: cannot log in to %s:%d: %s\n", program, host, port, FTPStrError(r));
    std::exit(1);
  }
}

}  // namespace bench

#endif
