// Framing of a data command: TYPE, data connection, REST, the command, the
// accept; then the end (final reply) or an abort (Telnet interrupt and ABOR).
//
// Conventions:
//  1. Results: 0, or a negative kFtpErr code.
//  2. Order of a transfer: FTPStartDataCmd (0) -> the caller moves the data on
//     dataSocket -> FTPEndDataCmd(cip, 1). A failed FTPStartDataCmd has closed
//     the data connection already: no FTPEndDataCmd follows it.
//  3. FTPStartDataCmd and FTPEndDataCmd check the record; FTPAbortDataTransfer
//     acts only when a data connection exists.
#ifndef KAVEX_FTPLIB_INTERNAL_DATACMD_H
#define KAVEX_FTPLIB_INTERNAL_DATACMD_H

#include <cstdint>

#include "ftplib/ftp.h"

// Directions given to FTPStartDataCmd (kept in netMode).
constexpr int kNetModeWrite = 64;  // uploads
constexpr int kNetModeRead = 65;   // listings and downloads

// Starts a data command; `startPoint` 0 or -1 means from the beginning. A
// refused REST starts from the beginning (startPoint becomes 0).
int FTPStartDataCmd(FTPCIPtr cip, int netMode, int type, int64_t startPoint, const char *cmdspec, ...)
    __attribute__((format(printf, 5, 6)));

// Closes the data connection; with `didXfer` non-zero reads the final reply
// (unless it came already). 0, kFtpErrDataTransferFailed or a reply error.
int FTPEndDataCmd(FTPCIPtr cip, int didXfer);

// Interrupt, ABOR, one reply (when it comes within abortTimeout); the data
// connection is closed on every path.
void FTPAbortDataTransfer(FTPCIPtr cip);

// Ends a data command that cannot finish (time-out, cancel): the abort, then
// the second reply a server owes after ABOR (one for the transfer, one for
// the ABOR), read when it comes within the abort limit, so that the next
// command reads its own reply.
void AbortDataCommand(FTPCIPtr cip);

#endif
