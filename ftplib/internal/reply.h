// The reply reader and the command sender behind FTPCmd: the library's own
// calls on the control channel.
//
// Conventions:
//  1. RCmd returns the reply class 1 to 5, or a negative kFtpErr code;
//     SendCommand and GetResponse return 0 or a code.
//  2. A Response is made by InitResponse and finished exactly once by its
//     maker with DoneWithResponse (or reused after ReInitResponse), on every
//     path, also after a failed RCmd. Its lines belong to it until the session
//     stores them as the last reply.
//  3. RCmd checks the record as FTPCmd does; the others take their arguments
//     as valid.
//  4. Shutdowns, refused line ends and time limits as in ftplib/reply.h.
#ifndef KAVEX_FTPLIB_INTERNAL_REPLY_H
#define KAVEX_FTPLIB_INTERNAL_REPLY_H

#include <cstdarg>
#include <cstddef>

#include "ftplib/ftp.h"
#include "ftplib/linelist.h"
#include "ftplib/reply.h"

// A zeroed reply record with an empty line list; NULL when memory runs out.
ResponsePtr InitResponse();

// Reads one whole reply into `rp`. 0; kFtpErrInvalidReply (first line not a
// code: session stays; read error or over-long reply: session shut down);
// kFtpErrControlClosed (end of file, also within a line, or 421);
// kFtpErrControlTimedOut (a wait or the whole reply's limit passed).
int GetResponse(FTPCIPtr cip, ResponsePtr rp);

// Formats, traces ("Cmd: %s", passwords masked) and sends one command line.
// 0; kFtpErrNotConnected; kFtpErrBadParameter (too long, or CR/LF/NUL in it);
// kFtpErrSocketWrite (sent in part or not at all: session shut down).
int SendCommand(FTPCIPtr cip, const char *cmdspec, va_list ap) __attribute__((format(printf, 2, 0)));

// Sends a command and reads its reply into the caller's `rp`, which the caller
// finishes.
int RCmd(FTPCIPtr cip, ResponsePtr rp, const char *cmdspec, ...) __attribute__((format(printf, 3, 4)));

// > 0 when reply data is waiting within `sec` seconds, 0 when the time passed,
// -1 without a control socket or when the wait failed.
int WaitResponse(FTPCIPtr cip, unsigned int sec);

// Traces, offers to printResponseProc and stores (or, with kResponseNoSave,
// discards) the reply, then frees it. NULL does nothing.
void DoneWithResponse(FTPCIPtr cip, ResponsePtr rp);

// As DoneWithResponse, but leaves the record allocated and empty for reuse.
void ReInitResponse(FTPCIPtr cip, ResponsePtr rp);

// Writes the reply to the debug output: "%3d: %s" for its first line, then
// five blanks and each further line.
void TraceResponse(const FTPConnectionInfo *cip, ResponsePtr rp);

// Makes `rp` the session's last reply (its lines move into the session); NULL
// clears the last reply.
void SaveLastResponse(FTPCIPtr cip, ResponsePtr rp);

// Writes each line of `llp` to the debug output.
void PrintResponse(const FTPConnectionInfo *cip, const LineList *llp);

// Reads one line (CR dropped, LF not stored) from `fd` through the caller's
// buffer `buf` of `bufsize` bytes and its positions. Count stored, or -1 at
// end of file with nothing stored or after a read error.
int BufferGets(char *dst, size_t dstsize, int fd, char *buf, char **bp, char **bufend, size_t bufsize);

#endif
