#include "ftplib/site.h"

#include <cstdio>

#include "ftplib/internal/common.h"
#include "ftplib/internal/log.h"
#include "ftplib/internal/reply.h"
#include "strn/strn.h"

using namespace ftplib_internal;

int FTPSymlink(FTPCIPtr cip, const char *lfrom, const char *lto) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  if (Empty(lfrom) || Empty(lto)) return kFtpErrBadParameter;
  return FTPCmd(cip, "SITE SYMLINK %s %s", lfrom, lto) == 2 ? 0 : kFtpErrSymlinkFailed;
}

int FTPUmask(FTPCIPtr cip, const char *umsk) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  if (Empty(umsk)) return kFtpErrBadParameter;
  return FTPCmd(cip, "SITE UMASK %s", umsk) == 2 ? 0 : kFtpErrUmaskFailed;
}

void GmTimeStr(char *dst, size_t dsize, time_t t) {
  if (dsize == 0) return;
  struct tm tm;
  if (gmtime_r(&t, &tm) == nullptr) {
    dst[0] = '\0';
    return;
  }
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  Strncpy(dst, buf, dsize);
}

int FTPUtime(FTPCIPtr cip, const char *file, time_t actime, time_t modtime, time_t crtime) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  if (cip->hasUTIME == 0) {
    cip->errNo = kFtpErrUtimeNotAvailable;
    return kFtpErrUtimeNotAvailable;
  }
  const time_t now = time(nullptr);
  if (actime == 0 || actime == -1) actime = now;
  if (modtime == 0 || modtime == -1) modtime = now;
  if (crtime == 0 || crtime == -1) crtime = modtime;
  char a[64], m[64], c[64];
  GmTimeStr(a, sizeof(a), actime);
  GmTimeStr(m, sizeof(m), modtime);
  GmTimeStr(c, sizeof(c), crtime);

  Reply reply(cip);
  if (!reply) return MallocFailed(cip);
  const int r = RCmd(cip, reply.get(), "SITE UTIME %s %s %s %s UTC", file != nullptr ? file : "", a, m, c);
  if (r <= 0) return r;
  return LearnCapability(cip, &cip->hasUTIME, r == 2, reply->code, kFtpErrUtimeNotAvailable, kFtpErrUtimeFailed);
}
