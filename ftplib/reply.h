// Replies and commands on the control channel: the reply record and the two
// calls a program sends a command with.
//
// Conventions:
//  1. FTPCmd returns the reply class 1 to 5, or a negative kFtpErr code;
//     FTPCmdNoResponse returns 0 or a code.
//  2. Both check the record (kFtpErrBadParameter for NULL, kFtpErrBadMagic)
//     before anything is sent.
//  3. After a time-out, a read error, a 421 reply, an end of file or a command
//     that went out in part or not at all, the session has been shut down
//     without QUIT: later commands give kFtpErrNotConnected.
//  4. A command never carries CR, LF or NUL from its arguments: such a command
//     is refused before anything is traced or sent.
//  5. A reply line ends with its line feed: a blank line is a line of the
//     reply, and a line cut off by the end of file is the closed connection.
//  6. Time limits (ctrlTimeout 0: none): each wait for reply bytes and each
//     command send has ctrlTimeout; a whole reply has kReplyTimeFactor times it.
#ifndef KAVEX_FTPLIB_REPLY_H
#define KAVEX_FTPLIB_REPLY_H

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

// One server reply, as the print-response callback sees it.
struct Response {
  LineList msg;  // the text lines, after each line's code and separator
  int codeType;  // reply class: first digit of the first line
  int code;      // reply code: the number in the first three characters
  int printMode;
  int eofOkay;   // a closing server is expected: no error line for it
  int hadEof;    // 1 when the connection reached end of file during this reply
};
static_assert(std::is_standard_layout_v<Response> && std::is_trivially_copyable_v<Response>);

// Sends a command and reads its reply, which is finished here.
int FTPCmd(FTPCIPtr cip, const char *cmdspec, ...) __attribute__((format(printf, 2, 3)));

// Sends a command and leaves its reply on the connection. 0, or the code of
// the send (kFtpErrNotConnected, kFtpErrBadParameter, kFtpErrSocketWrite).
int FTPCmdNoResponse(FTPCIPtr cip, const char *cmdspec, ...) __attribute__((format(printf, 2, 3)));

#endif
