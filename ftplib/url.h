// ftp URL decoding: server, user, password and port into a session record,
// the directories into a line list, the last component into a file name.
//
// Conventions:
//  1. Results: 0 decoded, -1 not an ftp URL, -2 an ftp URL that is malformed
//     or has a part that does not fit its field (host, user or password of
//     the record's size, a directory component longer than
//     kMaxURLDirComponent, a file name that does not fit fnsize), or
//     kFtpErrMallocFailed. A part is refused whole, never cut.
//  2. The URL text is only read. %xx escapes are decoded; one that decodes to
//     NUL, CR or LF makes the URL malformed.
//  3. A URL that is not decoded leaves the session record as it was: it is
//     written only after every part was checked. The outputs cdlist, fn,
//     *xtype and *wantnlst are first set to empty, "", kTypeBinary and 0, and
//     stay so unless the URL is decoded.
//  4. The decoded directory components and file name are the server's path
//     text: they may hold "/" (from %2F), start with it, or be "..". They are
//     never a safe local name; check one before storing a file under it.
#ifndef KAVEX_FTPLIB_URL_H
#define KAVEX_FTPLIB_URL_H

#include <cstddef>

#include "ftplib/ftp.h"
#include "ftplib/linelist.h"

// The longest directory component (decoded) a URL may hold.
constexpr size_t kMaxURLDirComponent = 127;

// Decodes `url` (cdlist initialised here, its earlier lines not freed; xtype
// and wantnlst may be NULL, fn NULL or fnsize 0 to ignore the file part).
int FTPDecodeURL(FTPCIPtr cip, const char *url, LineListPtr cdlist, char *fn, size_t fnsize, int *xtype,
                 int *wantnlst);

// Copies the first `toklen` characters of `src` (up to a NUL) into dst,
// decoding %xx escapes. 0, or -1 with dst empty when the decoded text does
// not fit dsize (nothing written for dsize 0).
int URLCopyToken(char *dst, size_t dsize, const char *src, size_t toklen);

#endif
