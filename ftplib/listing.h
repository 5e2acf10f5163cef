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
#ifndef KAVEX_FTPLIB_LISTING_H
#define KAVEX_FTPLIB_LISTING_H

#include "ftplib/ftp.h"
#include "ftplib/linelist.h"

// LIST (longMode non-zero) or NLST, with `lsflags` after a blank, copied to
// `fd` with CR and NUL bytes removed.
int FTPList(FTPCIPtr cip, int fd, int longMode, const char *lsflags);

// NLST (or LIST when lsflags has an 'l', MLSD when *tryMLSD is set and the
// server has it) of `pattern` into `llines` (initialised here: it must be
// empty). "." and ".." are dropped, empty lines unless `blankLines`.
// *tryMLSD (when not NULL) tells whether the listing is an MLSD.
int FTPListToMemory2(FTPCIPtr cip, const char *pattern, LineListPtr llines, const char *lsflags, int blankLines,
                     int *tryMLSD);

// Sends "OPTS MLST" with the facts the server offers, once per session.
void FTPRequestMlsOptions(FTPCIPtr cip);

#endif
