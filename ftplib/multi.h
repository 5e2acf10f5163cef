// Multi-file transfers: everything a pattern names, or whole directory
// trees, through the single-file engines.
//
// Conventions:
//  1. Results: 0 when every entry went well, else the failure the result
//     rule keeps (also in errNo); a pattern that cannot be expanded gives the
//     glob's code.
//  2. A server's names never place a local file outside the target folder:
//     every name of a recursive listing must be a safe relative name, else it
//     is refused with a log line. Such a refusal is for good (the server
//     will name it so again): when the other files went well (or were there
//     already, or newer here) the result is kFtpErrNoValidFiles, which no
//     other failure of a download gives; any other failure wins over it.
//     Among the entries a name produced, refused names count, so "same
//     file" or "local file newer" of a lone good file never hides them.
//  3. A recursive download whose listing the server refuses fails.
//  4. A tree download never writes through a symbolic link that stands
//     inside its target: a link in the place of a folder is refused (never
//     entered), one in the place of a file is refused (never followed); each
//     refusal is a log line and counts as a failure, and the other files
//     still come. The target folder itself may be a link.
#ifndef KAVEX_FTPLIB_MULTI_H
#define KAVEX_FTPLIB_MULTI_H

#include "ftplib/ftp.h"

// Uploads what the local `pattern` names into remote `dstdir` (whole trees
// with `recurse` 1, creating remote directories).
int FTPPutFiles3(FTPCIPtr cip, const char *pattern, const char *dstdir, int recurse, int doGlob, int xtype,
                 int appendflag, const char *tmppfx, const char *tmpsfx, int resumeflag, int deleteflag,
                 ConfirmResumeUploadProc resumeProc, int reserved);

// Downloads what the remote `pattern` names into local `dstdir` (whole trees
// with `recurse` 1, recreating their directories). `tarflag` and `reserved`
// are unused.
int FTPGetFiles3(FTPCIPtr cip, const char *pattern, const char *dstdir, int recurse, int doGlob, int xtype,
                 int resumeflag, int appendflag, int deleteflag, int tarflag, ConfirmResumeDownloadProc resumeProc,
                 int reserved);

#endif
