// Remote directory and file commands that need no data connection: CWD, CDUP,
// PWD, MKD, RMD, DELE, RNFR/RNTO, SITE CHMOD, HELP, MDTM and TYPE.
//
// Conventions:
//  1. Results: 0, or a negative kFtpErr code, also left in errNo where the
//     operation fails on a reply; control-channel codes pass through unchanged.
//  2. Every operation checks the record first (kFtpErrBadParameter for NULL,
//     kFtpErrBadMagic) without touching errNo.
//  3. The recursive operations remember the current remote directory in the
//     session's transfer buffer and change back to it: they need an open
//     session, and they change nothing when the directory cannot be learned.
//  4. Flags count as set only when they equal 1.
#ifndef KAVEX_FTPLIB_DIRCMDS_H
#define KAVEX_FTPLIB_DIRCMDS_H

#include <cstddef>
#include <ctime>

#include "ftplib/ftp.h"
#include "ftplib/linelist.h"

// CDUP for exactly "..", else CWD. 0, kFtpErrCwdFailed, kFtpErrInvalidDirParam.
int FTPChdir(FTPCIPtr cip, const char *cdCwd);

// PWD into buf (cleared first). 0 only when a directory was read from the
// reply and fits buf whole; else kFtpErrPwdFailed (never a cut directory).
// kFtpErrInvalidDirParam for no buffer.
int FTPGetCWD(FTPCIPtr cip, char *buf, size_t size);

// Changes directory and learns the new one (from the CWD reply when it quotes
// it, else by PWD). 0, kFtpErrCwdFailed, kFtpErrPwdFailed, kFtpErrInvalidDirParam.
int FTPChdirAndGetCWD(FTPCIPtr cip, const char *cdCwd, char *buf, size_t size);

// The longest path FTPMkdir creates with its parents.
constexpr size_t kMaxMkdirPath = 511;

// MKD; with `recurse` non-zero also every missing parent, one level at a time.
// 0, kFtpErrMkdFailed, kFtpErrCdupFailed, kFtpErrPwdFailed, kFtpErrInvalidDirParam
// (also, with nothing sent, for a recursive path longer than kMaxMkdirPath).
int FTPMkdir(FTPCIPtr cip, const char *newDir, int recurse);

// RMD of each name the pattern gives (the pattern itself with globbing off);
// recursive removal of a non-empty directory when `recurse` is 1.
int FTPRmdir(FTPCIPtr cip, const char *pattern, int recurse, int doGlob);

// DELE of each name; with `recurse` 1 a name DELE refuses is removed as a
// directory tree. The last failure's code, or 0.
int FTPDelete(FTPCIPtr cip, const char *pattern, int recurse, int doGlob);

// SITE CHMOD mode name, for each name. The last failure's code, or 0.
int FTPChmod(FTPCIPtr cip, const char *pattern, const char *mode, int doGlob);

// RNFR then RNTO. 0 or kFtpErrRenameFailed.
int FTPRename(FTPCIPtr cip, const char *oldname, const char *newname);

// HELP [topic]; the reply's lines are copied into `llp`. 0 or kFtpErrHelpFailed.
int FTPRemoteHelp(FTPCIPtr cip, const char *pattern, LineListPtr llp);

// MDTM of `file` into *mdtm (-1 when unknown). 0, kFtpErrMdtmFailed,
// kFtpErrMdtmNotAvailable (learned once per session).
int FTPFileModificationTime(FTPCIPtr cip, const char *file, time_t *mdtm);

// TYPE, sent only when the type changes. 0, kFtpErrBadTransferType,
// kFtpErrTypeFailed (a reply other than 2xx), or the command's own code.
int FTPSetTransferType(FTPCIPtr cip, int type);

#endif
