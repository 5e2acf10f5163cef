// Patterns and trees: remote and local globbing, recursive file lists of a
// remote or local directory, and the remote tree walk.
//
// Conventions:
//  1. Results: 0, or a negative kFtpErr code (where stated also in errNo).
//  2. The caller owns the lists it passes; they are initialised here and the
//     caller disposes of their contents.
//  3. Local patterns are matched without any shell (glob(3)): ';', '$(...)',
//     quotes and backquotes are ordinary characters of file names.
//  4. The remote functions change the remote directory while they work and
//     change back before they return; a failed return gives kFtpErrCdupFailed.
//  5. The local walk never loops on symbolic links: a directory already on
//     the current path is not entered again.
#ifndef KAVEX_FTPLIB_GLOB_H
#define KAVEX_FTPLIB_GLOB_H

#include <cstddef>

#include "ftplib/fileinfo.h"
#include "ftplib/ftp.h"
#include "ftplib/linelist.h"

// The longest pattern FTPRemoteGlob sends to the server to be expanded.
constexpr size_t kMaxRemoteGlobPattern = 159;

// The remote names `pattern` stands for (NLST); with doGlob not 1, or no glob
// character, the pattern itself. 0, kFtpErrNoMatch, kFtpErrGlobFailed,
// kFtpErrBadParameter (a pattern to expand longer than kMaxRemoteGlobPattern:
// nothing sent), or the listing's code.
int FTPRemoteGlob(FTPCIPtr cip, LineListPtr fileList, const char *pattern, int doGlob);

// The local names `pattern` stands for, after "~" expansion. 0 (no match
// leaves the list empty) or kFtpErrGlobFailed.
int FTPLocalGlob(FTPCIPtr cip, LineListPtr fileList, const char *pattern, int doGlob);

// Every entry below remote `rdir` (a file: itself), named with rdir as prefix.
int FTPRemoteRecursiveFileList1(FTPCIPtr cip, const char *rdir, FileInfoListPtr files);

// FTPRemoteRecursiveFileList1 for every directory of `rdirs`, into one list.
int FTPRemoteRecursiveFileList(FTPCIPtr cip, const LineList *rdirs, FileInfoListPtr files);

// Every local path of `items`: a file as itself, a directory with everything
// below it. kFtpErrMisc (the list holds what could be read) when an item or
// an entry could not be read.
int FTPLocalRecursiveFileList(FTPCIPtr cip, const LineList *items, FileInfoListPtr files);

// Walks the remote tree below `dir`, calling proc for each entry; a non-zero
// result of proc ends the walk with it. kFtpErrNotADirectory,
// kFtpErrRecursionLimit, kFtpErrCdupFailed or a command's code.
int FTPFtw(FTPCIPtr cip, const char *dir, FTPFtwProc proc, int maxdepth);

#endif
