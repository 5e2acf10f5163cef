// SITE SYMLINK, SITE UMASK and SITE UTIME.
//
// Conventions:
//  1. Results: 0, or a negative kFtpErr code; each checks the record first.
//  2. Only SITE UTIME learns whether the server has it (hasUTIME); once it is
//     known to be missing, FTPUtime answers kFtpErrUtimeNotAvailable at once.
#ifndef KAVEX_FTPLIB_SITE_H
#define KAVEX_FTPLIB_SITE_H

#include <cstddef>
#include <ctime>

#include "ftplib/ftp.h"

// SITE SYMLINK lfrom lto. 0 or kFtpErrSymlinkFailed; kFtpErrBadParameter for a missing path.
int FTPSymlink(FTPCIPtr cip, const char *lfrom, const char *lto);

// SITE UMASK umsk. 0 or kFtpErrUmaskFailed; kFtpErrBadParameter for a missing mask.
int FTPUmask(FTPCIPtr cip, const char *umsk);

// SITE UTIME name atime mtime ctime UTC (0 or -1: now; ctime then mtime).
// 0, kFtpErrUtimeNotAvailable, kFtpErrUtimeFailed, or a control-channel code.
int FTPUtime(FTPCIPtr cip, const char *file, time_t actime, time_t modtime, time_t crtime);

// "YYYYMMDDhhmmss" of `t` in UTC into dst (cut to dsize); empty when `t`
// cannot be broken down.
void GmTimeStr(char *dst, size_t dsize, time_t t);

#endif
