// Replies and commands on the control channel.
//
// Conventions:
//  1. Command functions (FTPCmd, RCmd) return the reply class 1 to 5, or a
//     negative kFtpErr code; SendCommand and GetResponse return 0 or a code.
//  2. A Response is made by InitResponse and finished exactly once by its
//     maker with DoneWithResponse (or reused after ReInitResponse), on every
//     path, also after a failed RCmd. Its lines belong to it until the session
//     stores them as the last reply.
//  3. After a time-out, a read error, a 421 reply, an end of file or a command
//     that went out in part or not at all, the session has been shut down
//     without QUIT: later commands give kFtpErrNotConnected.
//  4. A command never carries CR, LF or NUL from its arguments: such a command
//     is refused before anything is traced or sent.
//  5. The public functions (FTPCmd, RCmd, FTPCmdNoResponse) check the record;
//     the others take their arguments as valid.
//  6. A reply line ends with its line feed: a blank line is a line of the
//     reply, and a line cut off by the end of file is the closed connection.
//  7. Time limits (ctrlTimeout 0: none): each wait for reply bytes and each
//     command send has ctrlTimeout; a whole reply has kReplyTimeFactor times it.
#ifndef KAVEX_FTPLIB_REPLY_H
#define KAVEX_FTPLIB_REPLY_H

#include <cstdarg>
#include <cstddef>
#include <type_traits>

#include "ftplib/ftp.h"
#include "ftplib/linelist.h"

// printMode bits.
constexpr int kResponseNoDisplay = 1;  // for the print-response callback only
constexpr int kResponseNoSave = 2;     // neither shown nor stored as the last reply

// A reply line keeps at most this many bytes; the rest of a longer line is dropped.
constexpr size_t kMaxReplyLineLength = 158;

// A reply of more than this many bytes (every byte read counts: discarded
// overlong parts, CR and NUL bytes too) is refused: a server cannot grow a
// reply, or stall a session, without end.
constexpr size_t kMaxReplyBytes = size_t{4} << 20;

// A whole reply must arrive within this many times ctrlTimeout, so a server
// that drips lines just inside the per-read limit cannot hold a call for hours.
constexpr int kReplyTimeFactor = 4;

struct Response {
  LineList msg;  // the text lines, after each line's code and separator
  int codeType;  // reply class: first digit of the first line
  int code;      // reply code: the number in the first three characters
  int printMode;
  int eofOkay;   // a closing server is expected: no error line for it
  int hadEof;    // 1 when the connection reached end of file during this reply
};
static_assert(std::is_standard_layout_v<Response> && std::is_trivially_copyable_v<Response>);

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

// Sends a command and reads its reply, which is finished here.
int FTPCmd(FTPCIPtr cip, const char *cmdspec, ...) __attribute__((format(printf, 2, 3)));

// Sends a command and reads its reply into the caller's `rp`, which the caller
// finishes.
int RCmd(FTPCIPtr cip, ResponsePtr rp, const char *cmdspec, ...) __attribute__((format(printf, 3, 4)));

// Sends a command and leaves its reply on the connection. 0 or SendCommand's code.
int FTPCmdNoResponse(FTPCIPtr cip, const char *cmdspec, ...) __attribute__((format(printf, 2, 3)));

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
