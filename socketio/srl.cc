#include "socketio/srl.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "socketio/errno_guard.h"
#include "socketio/sio.h"
#include "socketio/internal/trace.h"

namespace {

constexpr size_t kMinOwnBuffer = 512;

using Clock = std::chrono::steady_clock;

void MarkEmpty(SReadlineInfo *srl) {
  std::memset(srl->buf, 0, srl->bufSizeMax);
  srl->bufPtr = srl->bufLim = srl->buf + srl->bufSizeMax;
}

// The reader's own refill limit, cut to the whole seconds (rounded up) left
// before `deadline`; 0, which SRead takes as "at once", once it has passed.
int RefillLimit(const SReadlineInfo *srl, Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
  return seconds < srl->timeoutLen ? static_cast<int>(seconds) : srl->timeoutLen;
}

// Gives `fd` a receive time limit of `seconds` when it is a blocking socket
// and the limit is above 0; the limit set, or 0 when none was.
int SetSockLimit(int fd, int seconds) {
  if (seconds <= 0) return 0;
  const SavedErrno keep;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK) != 0) return 0;
  const timeval tv{seconds, 0};
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0 ? seconds : 0;
}

bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

int TimedOut() {
  errno = ETIMEDOUT;
  return kSockTimedOut;
}

int Received(const SReadlineInfo *srl, ssize_t n) {
  if (n > 0) KvSockTrace("recv fd %d: %zd bytes", srl->fd, n);
  return static_cast<int>(n);
}

// Waits for data and receives it, until `deadline` to the millisecond: what
// is left of a timed receive that a signal cut short.
int ReceiveBy(const SReadlineInfo *srl, Clock::time_point deadline) {
  for (;;) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (ms <= 0) return TimedOut();
    pollfd p{srl->fd, POLLIN, 0};
    const int r = poll(&p, 1, ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
    if (r == 0) return TimedOut();
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    const ssize_t n = recv(srl->fd, srl->buf, srl->bufSizeMax, MSG_DONTWAIT);
    if (n >= 0) return Received(srl, n);
    if (errno != EINTR && !WouldBlock(errno)) return -1;
  }
}

// One refill within `limit` seconds, with SRead's results. At the limit set
// on the socket it is one blocking receive: SRead, receiving first, costs a
// receive, a wait and a receive again whenever the data has not come yet.
int Refill(SReadlineInfo *srl, int limit) {
  if (limit <= 0 || limit != srl->sockLimit) return SRead(srl->fd, srl->buf, srl->bufSizeMax, limit, 0);
  const auto deadline = Clock::now() + std::chrono::seconds(limit);
  errno = 0;
  const ssize_t n = recv(srl->fd, srl->buf, srl->bufSizeMax, 0);
  if (n >= 0) return Received(srl, n);
  // A signal never extends the wait, nor ends it early. The kernel's timer may
  // also end it a tick before the limit, and a socket made non-blocking since
  // would not wait at all: the rest of the limit is waited out the same way.
  if (errno == EINTR || (WouldBlock(errno) && Clock::now() < deadline)) {
    errno = 0;
    return ReceiveBy(srl, deadline);
  }
  return WouldBlock(errno) ? TimedOut() : -1;
}

}  // namespace

int InitSReadlineInfo(SReadlineInfo *srl, int fd, char *buf, size_t bsize, int tlen) {
  int owned = 0;
  if (buf == nullptr) {
    if (bsize < kMinOwnBuffer) bsize = kMinOwnBuffer;
    buf = static_cast<char *>(std::malloc(bsize));
    if (buf == nullptr) return -1;
    owned = 1;
  }
  srl->buf = buf;
  srl->bufSize = srl->bufSizeMax = bsize;
  srl->malloc = owned;
  srl->fd = fd;
  srl->timeoutLen = tlen;
  srl->sockLimit = SetSockLimit(fd, tlen);
  MarkEmpty(srl);
  return 0;
}

void FlushSReadlineInfo(SReadlineInfo *srl) {
  srl->bufSize = srl->bufSizeMax;
  MarkEmpty(srl);
}

void DisposeSReadlineInfo(SReadlineInfo *srl) {
  if (srl->buf != nullptr) {
    std::memset(srl->buf, 0, srl->bufSizeMax);
    if (srl->malloc == 1) std::free(srl->buf);
  }
  std::memset(srl, 0, sizeof(*srl));
}

int SReadline(SReadlineInfo *srl, char *linebuf, size_t linebufsize) {
  size_t unlimited = SIZE_MAX;
  return SReadlineBounded(srl, linebuf, linebufsize, &unlimited, Clock::time_point::max());
}

int SReadlineBounded(SReadlineInfo *srl, char *linebuf, size_t linebufsize, size_t *budget,
                     Clock::time_point deadline) {
  if (linebufsize == 0) return 0;
  const size_t room = linebufsize - 1;
  size_t stored = 0;
  int result = 0;
  while (stored < room) {
    if (*budget == 0) {
      result = kSrlBudgetSpent;
      break;
    }
    if (srl->bufPtr >= srl->bufLim) {
      const int n = Refill(srl, RefillLimit(srl, deadline));
      if (n <= 0) {
        result = n;  // 0: end of file ends the line; negative: the call's result
        break;
      }
      srl->bufPtr = srl->buf;
      srl->bufLim = srl->buf + n;
    }
    --*budget;
    const char c = *srl->bufPtr++;
    if (c == '\r' || c == '\0') continue;
    linebuf[stored++] = c;
    if (c == '\n') break;
  }
  linebuf[stored] = '\0';
  return result < 0 ? result : static_cast<int>(stored);
}
