// Directory listings over a data connection: to a descriptor, or into a line
// list; and the MLST fact selection sent before the first machine listing.
//
// Conventions:
//  1. Results: 0, or a negative kFtpErr code (also in errNo).
//  2. Listings always use transfer type 'A'. A listing that times out or
//     breaks off ends its data command, so the next command reads its own
//     reply, and reports failure.
//  3. The session's xferTimeout bounds each wait for listing data; 0 means
//     no limit.
//  4. A listing into memory is bounded (the limits below): one that passes
//     a bound, however the server goes on, fails with
//     kFtpErrDataTransferFailed, its data command aborted, and what was read
//     before stays in the list.
//  5. A listing to a descriptor fails with kFtpErrFileWrite (data command
//     aborted) when a write fails or stops short; a reader that has gone
//     never raises SIGPIPE.
#ifndef KAVEX_FTPLIB_LISTING_H
#define KAVEX_FTPLIB_LISTING_H

#include <cstddef>

#include "ftplib/ftp.h"
#include "ftplib/linelist.h"

// The longest line an in-memory listing keeps. A longer line is no entry at
// all (it is read up to its line feed and left out, with a log line): neither
// its start nor its tail may pass for a name of its own.
constexpr size_t kMaxListingLineLength = 511;
// The most lines an in-memory listing reads (dropped lines, such as "." or
// blank ones, count); one more fails it.
constexpr int kMaxListingLines = 1000000;
// The most bytes an in-memory listing reads from the data connection (line
// ends, CR and NUL bytes count); one more fails it.
constexpr size_t kMaxListingBytes = size_t{64} << 20;

// LIST (longMode non-zero) or NLST, with `lsflags` after a blank, copied to
// `fd` with CR and NUL bytes removed; kFtpErrFileWrite when a write to `fd` fails.
int FTPList(FTPCIPtr cip, int fd, int longMode, const char *lsflags);

// NLST (or LIST when lsflags has an 'l', MLSD when *tryMLSD is set and the
// server has it) of `pattern` into `llines` (initialised here: it must be
// empty), within the bounds above. "." and ".." are dropped, empty lines
// unless `blankLines`.
// *tryMLSD (when not NULL) tells whether the listing is an MLSD.
int FTPListToMemory2(FTPCIPtr cip, const char *pattern, LineListPtr llines, const char *lsflags, int blankLines,
                     int *tryMLSD);

// Sends "OPTS MLST" with the facts the server offers, once per session.
void FTPRequestMlsOptions(FTPCIPtr cip);

#endif
