#include "ftplib/internal/reply.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ftplib/internal/control.h"
#include "ftplib/internal/log.h"
#include "ftplib/session.h"
#include "socketio/sio.h"
#include "socketio/srl.h"
#include "strn/strn.h"
#include "ftplib/internal/common.h"

using namespace ftplib_internal;

namespace {

// 158 bytes per read, the line feed included.
constexpr size_t kReplyLineSize = kMaxReplyLineLength + 1;
constexpr size_t kCommandBufSize = 512;
constexpr size_t kMaxCommandLength = kCommandBufSize - 3;  // room for CR, LF and NUL

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

using Clock = std::chrono::steady_clock;

// What one whole reply may still take from the connection, in bytes and time.
struct ReplyBounds {
  size_t budget = kMaxReplyBytes;
  Clock::time_point deadline = Clock::time_point::max();
};

ReplyBounds BoundsFor(const FTPConnectionInfo *cip) {
  ReplyBounds b;
  if (cip->ctrlTimeout != 0) {
    const auto limit = std::chrono::seconds(SockLimit(cip->ctrlTimeout));
    b.deadline = Clock::now() + kReplyTimeFactor * limit;
  }
  return b;
}

// A line that the end of file cut off before its line feed.
constexpr int kLineCutOff = -1000;

// Reads one reply line into `line`: its length with the line feed removed
// (0 for a blank line). A line longer than the room keeps its first part; the
// rest, up to its line feed, is read and dropped here so that it cannot pass
// for the start of the next reply. Otherwise kLineCutOff, a negative socket
// result or kSrlBudgetSpent.
int ReadReplyLine(FTPCIPtr cip, char (&line)[kReplyLineSize], ReplyBounds *b) {
  const int r = SReadlineBounded(&cip->ctrlSrl, line, sizeof(line), &b->budget, b->deadline);
  if (r < 0) return r;
  if (r == 0) return kLineCutOff;
  size_t len = static_cast<size_t>(r);
  if (line[len - 1] == '\n') {
    line[--len] = '\0';
    return static_cast<int>(len);
  }
  // Room full, or the end of file came first (the next read then gives 0).
  char rest[kReplyLineSize];
  for (;;) {
    const int n = SReadlineBounded(&cip->ctrlSrl, rest, sizeof(rest), &b->budget, b->deadline);
    if (n < 0) return n;
    if (n == 0) return kLineCutOff;
    if (rest[n - 1] == '\n') return static_cast<int>(len);
  }
}

// The server closed the connection (end of file or 421).
int Closed(FTPCIPtr cip, ResponsePtr rp) {
  if (rp->eofOkay == 0) Error(cip, 0, "Remote host has closed the connection.\n");
  FTPShutdownHost(cip);
  cip->errNo = kFtpErrControlClosed;
  return kFtpErrControlClosed;
}

// The failures of a reply read; each shuts the session down.
int ReadFailed(FTPCIPtr cip, ResponsePtr rp, int r) {
  int code;
  if (r == kLineCutOff) {
    rp->hadEof = 1;
    return Closed(cip, rp);
  }
  if (r == kSockTimedOut) {
    Error(cip, 0, "Could not read reply from control connection -- timed out.\n");
    code = kFtpErrControlTimedOut;
  } else if (r == kSrlBudgetSpent) {
    Error(cip, 0, "Reply from control connection is too long.\n");
    code = kFtpErrInvalidReply;
  } else {
    Error(cip, 1, "Could not read reply from control connection");
    code = kFtpErrInvalidReply;
  }
  FTPShutdownHost(cip);
  cip->errNo = code;
  return code;
}

// What a line contributes after its code and separator.
const char *TextAfterCode(const char *line) { return std::strlen(line) > 4 ? line + 4 : ""; }

void FinishResponse(FTPCIPtr cip, ResponsePtr rp) {
  TraceResponse(cip, rp);
  if (cip->printResponseProc != nullptr && (rp->printMode & kResponseNoSave) == 0)
    cip->printResponseProc(cip, rp);
  // The callback may have changed the mode.
  if ((rp->printMode & kResponseNoSave) != 0)
    DisposeLineListContents(&rp->msg);
  else
    SaveLastResponse(cip, rp);
  std::memset(rp, 0, sizeof(*rp));
}

// Whether a PASS command carries the library's own anonymous password on a
// direct anonymous login: the one password that may be shown. Any other came
// from the user (an entry, a bookmark, the firewall file), anonymous or not.
bool ShowsDefaultAnonPassword(const FTPConnectionInfo *cip, const char *cmd) {
  if (std::strcmp(cip->user, "anonymous") != 0 || cip->firewallType != kFirewallNone) return false;
  if (cip->lip == nullptr || cip->lip->defaultAnonPassword[0] == '\0' || cmd[4] != ' ') return false;
  return std::strcmp(cmd + 5, cip->lip->defaultAnonPassword) == 0;
}

// The trace form of a command: passwords and accounts are never shown,
// except the library's anonymous password of a direct login.
void TraceCommand(FTPCIPtr cip, const char *cmd) {
  if (std::strncmp(cmd, "PASS", 4) == 0 && !ShowsDefaultAnonPassword(cip, cmd)) {
    PrintF(cip, "Cmd: %s\n", "PASS xxxxxxxx");
  } else if (std::strncmp(cmd, "ACCT", 4) == 0) {
    PrintF(cip, "Cmd: %s\n", "ACCT xxxxxxxx");
  } else {
    PrintF(cip, "Cmd: %s\n", cmd);
  }
}

}  // namespace

ResponsePtr InitResponse() { return static_cast<ResponsePtr>(std::calloc(1, sizeof(Response))); }

int GetResponse(FTPCIPtr cip, ResponsePtr rp) {
  char line[kReplyLineSize];
  ReplyBounds bounds = BoundsFor(cip);

  int r = ReadReplyLine(cip, line, &bounds);
  if (r < 0) return ReadFailed(cip, rp, r);
  if (!IsDigit(line[0])) {
    Error(cip, 0, "Invalid reply: \"%s\"\n", line);
    cip->errNo = kFtpErrInvalidReply;
    return kFtpErrInvalidReply;
  }
  rp->codeType = line[0] - '0';
  rp->code = 0;
  for (int i = 0; i < 3 && IsDigit(line[i]); ++i) rp->code = rp->code * 10 + (line[i] - '0');
  bool more = std::strlen(line) >= 4 && line[3] == '-';
  char codeText[4];
  Strncpy(codeText, line, sizeof(codeText));
  AddLine(&rp->msg, TextAfterCode(line));

  while (more) {
    r = ReadReplyLine(cip, line, &bounds);
    if (r < 0) return ReadFailed(cip, rp, r);
    if (std::strncmp(line, codeText, 3) == 0) {
      AddLine(&rp->msg, TextAfterCode(line));
      if (line[3] == ' ') more = false;
    } else {
      AddLine(&rp->msg, line);
    }
  }
  if (rp->code == 421) return Closed(cip, rp);
  return 0;
}

int SendCommand(FTPCIPtr cip, const char *cmdspec, va_list ap) {
  if (cip->ctrlSocketW == -1) return kFtpErrNotConnected;
  char command[kCommandBufSize];
  const int n = std::vsnprintf(command, sizeof(command), cmdspec, ap);
  // Too long to send whole, or carrying its own line end or a NUL: a second
  // command must never ride in on an argument.
  if (n < 0 || static_cast<size_t>(n) > kMaxCommandLength || std::strlen(command) != static_cast<size_t>(n) ||
      std::strpbrk(command, "\r\n") != nullptr) {
    cip->errNo = kFtpErrBadParameter;
    return kFtpErrBadParameter;
  }
  TraceCommand(cip, command);
  size_t len = static_cast<size_t>(n);
  command[len++] = '\r';
  command[len++] = '\n';

  cip->lastFTPCmdResultStr[0] = '\0';
  cip->lastFTPCmdResultNum = -1;

  const int w = SWrite(cip->ctrlSocketW, command, len, SockLimit(cip->ctrlTimeout), 0);
  // Half a command on the wire is as broken as none, and worse for what
  // follows: the server would read the next command glued to this part.
  if (w != static_cast<int>(len)) {
    if (w >= 0) errno = ETIMEDOUT;
    Error(cip, 1, "Could not write to control stream.\n");
    FTPShutdownHost(cip);
    cip->errNo = kFtpErrSocketWrite;
    return kFtpErrSocketWrite;
  }
  return 0;
}

int FTPCmd(FTPCIPtr cip, const char *cmdspec, ...) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  Reply reply(cip);
  if (!reply) return MallocFailed(cip);
  va_list ap;
  va_start(ap, cmdspec);
  int result = SendCommand(cip, cmdspec, ap);
  va_end(ap);
  if (result < 0) {
    reply.Discard();  // nothing was read: nothing to trace
    return result;
  }
  result = GetResponse(cip, reply.get());
  return result == 0 ? reply->codeType : result;
}

int RCmd(FTPCIPtr cip, ResponsePtr rp, const char *cmdspec, ...) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  va_list ap;
  va_start(ap, cmdspec);
  int result = SendCommand(cip, cmdspec, ap);
  va_end(ap);
  if (result < 0) return result;
  result = GetResponse(cip, rp);
  return result == 0 ? rp->codeType : result;
}

int FTPCmdNoResponse(FTPCIPtr cip, const char *cmdspec, ...) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  va_list ap;
  va_start(ap, cmdspec);
  const int result = SendCommand(cip, cmdspec, ap);
  va_end(ap);
  return result;
}

int WaitResponse(FTPCIPtr cip, unsigned int sec) {
  if (cip->ctrlSocketR < 0) return -1;
  // Bytes the line reader already holds are a reply waiting, although the
  // socket itself may be empty (two replies that came in one packet).
  if (cip->ctrlSrl.buf != nullptr && cip->ctrlSrl.bufPtr < cip->ctrlSrl.bufLim) return 1;
  pollfd p{cip->ctrlSocketR, POLLIN, 0};
  const unsigned long long ms = static_cast<unsigned long long>(sec) * 1000ULL;
  return poll(&p, 1, ms > 0x7FFFFFFFULL ? 0x7FFFFFFF : static_cast<int>(ms));
}

void DoneWithResponse(FTPCIPtr cip, ResponsePtr rp) {
  if (rp == nullptr) return;
  FinishResponse(cip, rp);
  std::free(rp);
}

void ReInitResponse(FTPCIPtr cip, ResponsePtr rp) {
  if (rp == nullptr) return;
  FinishResponse(cip, rp);
}

void TraceResponse(const FTPConnectionInfo *cip, ResponsePtr rp) {
  if (rp == nullptr || rp->msg.first == nullptr) return;
  const LinePtr first = rp->msg.first;
  PrintF(cip, "%3d: %s\n", rp->code, first->line != nullptr ? first->line : "");
  for (LinePtr lp = first->next; lp != nullptr; lp = lp->next)
    PrintF(cip, "     %s\n", lp->line != nullptr ? lp->line : "");
}

void SaveLastResponse(FTPCIPtr cip, ResponsePtr rp) {
  DisposeLineListContents(&cip->lastFTPCmdResultLL);
  if (rp == nullptr) {
    cip->lastFTPCmdResultStr[0] = '\0';
    cip->lastFTPCmdResultNum = -1;
    return;
  }
  cip->lastFTPCmdResultNum = rp->code;
  const LinePtr first = rp->msg.first;
  if (first == nullptr || first->line == nullptr || first->line[0] == '\0') {
    cip->lastFTPCmdResultStr[0] = '\0';
    DisposeLineListContents(&rp->msg);
    return;
  }
  Strncpy(cip->lastFTPCmdResultStr, first->line, sizeof(cip->lastFTPCmdResultStr));
  cip->lastFTPCmdResultLL = rp->msg;
  InitLineList(&rp->msg);
}

void PrintResponse(const FTPConnectionInfo *cip, const LineList *llp) {
  if (llp == nullptr) return;
  for (LinePtr lp = llp->first; lp != nullptr; lp = lp->next)
    PrintF(cip, "%s\n", lp->line != nullptr ? lp->line : "");
}

int BufferGets(char *dst, size_t dstsize, int fd, char *buf, char **bp, char **bufend, size_t bufsize) {
  if (dstsize == 0) return -1;
  char *src = *bp;
  char *end = *bufend;
  size_t stored = 0;
  bool eof = false;
  while (stored < dstsize - 1) {
    if (src >= end) {
      const ssize_t n = read(fd, buf, bufsize);
      if (n < 0) return -1;
      if (n == 0) {
        eof = true;
        break;
      }
      src = buf;
      end = buf + n;
      if (static_cast<size_t>(n) < bufsize) *end = '\0';
    }
    const char c = *src++;
    if (c == '\r') continue;
    if (c == '\n') break;
    dst[stored++] = c;
  }
  dst[stored] = '\0';
  *bp = src;
  *bufend = end;
  return eof && stored == 0 ? -1 : static_cast<int>(stored);
}
