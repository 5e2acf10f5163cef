// The upload engine's own calls: the engine itself, as the multi-file uploads
// call it, and the wait before each data write.
//
// Conventions:
//  1. Results as FTPPutOneFile3's (ftplib/upload.h).
//  2. No record or argument checks: callers have made them.
#ifndef KAVEX_FTPLIB_INTERNAL_UPLOAD_H
#define KAVEX_FTPLIB_INTERNAL_UPLOAD_H

#include "ftplib/ftp.h"

// Waits in one-second steps until the data connection can take data
// (maintains `stalled`). 1 ready (or no wait wanted); 0 the limit passed; -1
// cancelled or the wait failed.
int WaitForRemoteOutput(FTPCIPtr cip);

// The engine behind FTPPutOneFile3.
int FTPPutOneF(FTPCIPtr cip, const char *file, const char *dstfile, int xtype, int fdtouse, int appendflag,
               const char *tmppfx, const char *tmpsfx, int resumeflag, int deleteflag,
               ConfirmResumeUploadProc resumeProc);

#endif
