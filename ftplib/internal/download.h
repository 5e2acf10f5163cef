// What the multi-file downloads ask of the download engine beyond its public
// calls.
//
// Conventions:
//  1. Results as FTPGetOneF's (ftplib/download.h).
#ifndef KAVEX_FTPLIB_INTERNAL_DOWNLOAD_H
#define KAVEX_FTPLIB_INTERNAL_DOWNLOAD_H

#include <cstdint>
#include <ctime>

#include "ftplib/ftp.h"

// Whether the local file may be reached through a symbolic link in its place.
enum class LocalLinks { kFollow, kRefuse };

// FTPGetOneF; with LocalLinks::kRefuse a symbolic link standing where the
// local file goes is refused (a log line, kFtpErrOpenFailed), never followed.
int FTPGetOneFLinks(FTPCIPtr cip, const char *file, const char *dstfile, int xtype, int fdtouse,
                    int64_t expectedSize, time_t mdtm, int resumeflag, int appendflag, int deleteflag,
                    ConfirmResumeDownloadProc resumeProc, LocalLinks links);

#endif
