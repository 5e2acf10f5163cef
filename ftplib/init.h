// Setting up, equipping, stripping and adopting the library and session records.
//
// Conventions:
//  1. Results: 0 on success, else a negative kFtpErr code (ftplib/ftp.h).
//  2. The caller owns both records; the session record owns its transfer
//     buffer from FTPAllocateHost (or FTPRebuildConnectionInfo) until
//     FTPDeallocateHost.
#ifndef KAVEX_FTPLIB_INIT_H
#define KAVEX_FTPLIB_INIT_H

#include <cstddef>

#include "ftplib/ftp.h"

// Zeroes *lip, stores the "ftp"/"tcp" service port (21 without one), init 1
// and the magic. kFtpErrBadParameter for NULL.
int FTPInitLibrary(FTPLIPtr lip);

// Zeroes *cip and gives it every default (see ftplib/ftp.h) for a session of
// `lip` with a transfer buffer of `bufSize` bytes (not yet allocated).
// kFtpErrBadParameter (cip untouched) for NULL records or bufSize 0;
// kFtpErrBadMagic (cip left zeroed, without magic) for a bad library record.
int FTPInitConnectionInfo(FTPLIPtr lip, FTPCIPtr cip, size_t bufSize);

// Allocates the zeroed transfer buffer unless it exists. 0, or
// kFtpErrMallocFailed (reported through the error log, also in errNo).
// Does not check the magic.
int FTPAllocateHost(FTPCIPtr cip);

// Zeroes and frees the transfer buffer, frees the starting directory and the
// last reply's lines. Harmless when repeated; does not check the magic.
void FTPDeallocateHost(FTPCIPtr cip);

// Adopts a session image received from another process (its magic already
// checked): every pointer of the sender is dropped, texts are terminated, the
// data socket is forgotten, a new buffer, read and write streams (each on its
// own dup of the control socket) and a fresh line reader are set up. The
// image is untrusted: kFtpErrMallocFailed for an unusable bufSize or no
// memory; kFtpErrFdopenRead when the control descriptor is not an open socket
// (it is then left open, not ours), when ctrlSocketW differs from it, when a
// mode field is out of range, or when the read stream fails;
// kFtpErrFdopenWrite when the write stream or line reader fails. On every
// failure nothing is leaked, an adopted socket is closed and both control
// socket members are -1. kFtpErrBadParameter for NULL records.
int FTPRebuildConnectionInfo(FTPLIPtr lip, FTPCIPtr cip);

#endif
