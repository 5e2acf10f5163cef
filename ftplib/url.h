// ftp URL decoding: server, user, password and port into a session record,
// the directories into a line list, the last component into a file name.
//
// Conventions:
//  1. Results: 0 decoded, -1 not an ftp URL, -2 an ftp URL that is malformed.
//  2. The URL text is working space and is changed; pass a copy if it is
//     needed afterwards. Every copy into a field is bounded; %xx is decoded.
#ifndef KAVEX_FTPLIB_URL_H
#define KAVEX_FTPLIB_URL_H

#include <cstddef>

#include "ftplib/ftp.h"
#include "ftplib/linelist.h"

// Decodes `url` (cdlist initialised here; xtype and wantnlst may be NULL).
int FTPDecodeURL(FTPCIPtr cip, char *url, LineListPtr cdlist, char *fn, size_t fnsize, int *xtype, int *wantnlst);

// Copies the first `toklen` characters of `src` into dst (dsize >= 1),
// decoding %xx escapes; always terminated.
void URLCopyToken(char *dst, size_t dsize, const char *src, size_t toklen);

#endif
