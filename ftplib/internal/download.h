// The download engine's own calls: the engine itself, as the multi-file
// downloads call it, and the wait before each data read.
//
// Conventions:
//  1. Results as FTPGetOneFile3's (ftplib/download.h).
//  2. No record or argument checks: callers have made them.
#ifndef KAVEX_FTPLIB_INTERNAL_DOWNLOAD_H
#define KAVEX_FTPLIB_INTERNAL_DOWNLOAD_H

#include <cstdint>
#include <ctime>

#include "ftplib/ftp.h"

// Waits in one-second steps until the data connection can be read. 1 ready
// (or no wait wanted); 0 the limit passed; -1 cancelled or the wait failed.
int WaitForRemoteInput(FTPCIPtr cip);

// The engine behind FTPGetOneFile3; `expectedSize` and `mdtm` may be -1.
int FTPGetOneF(FTPCIPtr cip, const char *file, const char *dstfile, int xtype, int fdtouse, int64_t expectedSize,
               time_t mdtm, int resumeflag, int appendflag, int deleteflag, ConfirmResumeDownloadProc resumeProc);

// Whether the local file may be reached through a symbolic link in its place.
enum class LocalLinks { kFollow, kRefuse };

// FTPGetOneF; with LocalLinks::kRefuse a symbolic link standing where the
// local file goes is refused (a log line, kFtpErrOpenFailed), never followed.
int FTPGetOneFLinks(FTPCIPtr cip, const char *file, const char *dstfile, int xtype, int fdtouse,
                    int64_t expectedSize, time_t mdtm, int resumeflag, int appendflag, int deleteflag,
                    ConfirmResumeDownloadProc resumeProc, LocalLinks links);

#endif
