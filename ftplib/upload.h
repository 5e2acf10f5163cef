// The upload engine: one local file (or a caller's descriptor) to one remote
// path, with the resume decision, an optional temporary name renamed when
// complete, LF to CR LF in ASCII mode, the local times copied to the server,
// and the progress statistics.
//
// Conventions:
//  1. Results: 0, or a negative kFtpErr code (also in errNo).
//  2. The local file is deleted (delete flag) only after the upload completed
//     and any rename succeeded, or when a skip found the same size and times
//     within a second on both sides.
//  3. Flags count as set only when they equal 1.
//  4. A data connection that takes nothing, or a server that does not close
//     its side after the end of a file, within xferTimeout gives
//     kFtpErrDataTimedOut; a cancel gives kFtpErrTransferAborted.
#ifndef KAVEX_FTPLIB_UPLOAD_H
#define KAVEX_FTPLIB_UPLOAD_H

#include "ftplib/ftp.h"

// Uploads `file` (or `fdtouse` when >= 0) to `dstfile`. `reserved` is unused.
int FTPPutOneFile3(FTPCIPtr cip, const char *file, const char *dstfile, int xtype, int fdtouse, int appendflag,
                   const char *tmppfx, const char *tmpsfx, int resumeflag, int deleteflag,
                   ConfirmResumeUploadProc resumeProc, int reserved);

#endif
