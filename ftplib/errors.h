// Texts of the library's error codes.
//
// Conventions:
//  1. The codes themselves (kFtpErr...) are declared in ftplib/ftp.h.
//  2. Texts are constants with static storage; callers never free them.
#ifndef KAVEX_FTPLIB_ERRORS_H
#define KAVEX_FTPLIB_ERRORS_H

#include "ftplib/ftp.h"

// Texts of codes -100 to -194: entry i is the text of -(100 + i); a final NULL.
extern const char *const gErrList[96];

// Text of code `e` (-1, 0, or -100 to -194; the sign is ignored); never NULL:
// "unrecognized error number" for any other value.
const char *FTPStrError(int e);

// Reports one line about `result` through the session's error output (Error
// in log.h): nothing for 0; the server's last reply line when result is
// `refusal`, else the text of the session's errNo. `first` and `second` (each
// may be NULL or empty) lead the line. A NULL session reports nothing.
void FTPPerror(const FTPConnectionInfo *cip, int result, int refusal, const char *first,
               const char *second);

// The reply code (e.g. 550, 450) that made the last transfer call fail with
// kFtpErrStartDataTransfer: for a multi-file call, that of the failure it
// returned. 0 when that call did not fail so, or for a NULL session.
int FTPStartFailReplyCode(const FTPConnectionInfo *cip);

#endif
