// The library's one output path: debug lines and error lines of a session.
// Only the library writes them; a program chooses where they land through
// the session's log streams and callbacks.
//
// Conventions:
//  1. Lines go out exactly as formatted: no prefix, no time stamp, no added
//     newline; callers end each message with its newline.
//  2. Callbacks and log streams get at most 255 characters per line (a longer
//     line is cut), except PrintF's debug stream, which gets the whole text.
//  3. Nothing is returned and nothing fails; a NULL session, a record without
//     the magic, or unset streams and callbacks simply receive nothing.
//  4. Text from outside (server replies, file names) is only ever an argument
//     of the format, never the format itself.
#ifndef KAVEX_FTPLIB_INTERNAL_LOG_H
#define KAVEX_FTPLIB_INTERNAL_LOG_H

#include "ftplib/ftp.h"

// A debug line: to debugLog (flushed), then to debugLogProc.
void PrintF(const FTPConnectionInfo *cip, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// An error line: to errLog, debugLog, errLogProc and debugLogProc, never twice
// to one stream or callback, and not to standard output as debugLog when
// errLog is standard error. With `flag` non-zero the text of errno at entry is
// merged in: "...: <system text>" before a final "." and newline.
void Error(const FTPConnectionInfo *cip, int flag, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

#endif
