#include "socketio/sio.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include "socketio/internal/trace.h"
#include "socketio/errno_guard.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every limit is one deadline for the whole call: a signal restarts a wait
// with the time that is left, so signals neither shorten a call nor (arriving
// more often than the limit) keep it waiting for ever.
Clock::time_point Deadline(int seconds) { return Clock::now() + std::chrono::seconds(seconds); }

// Milliseconds left, clamped to poll()'s int range.
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// One readiness wait on one descriptor: > 0 ready (any event, errors and
// hang-ups included, so the next call reports them), 0 timed out, -1 failed
// (errno, EINTR included).
int WaitOnce(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  return poll(&p, 1, ms);
}

// Waits until ready or the deadline passes, going on after signals:
// > 0 ready, 0 timed out, -1 failed (errno).
int WaitUntil(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const int r = WaitOnce(fd, events, MsLeft(deadline));
    if (r >= 0 || errno != EINTR) return r;
    if (MsLeft(deadline) <= 0) return 0;
  }
}

bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

int TimedOut() {
  errno = ETIMEDOUT;
  return kSockTimedOut;
}

// Shuts a failed connection down without losing the errno of the failure.
void ShutdownKeepingErrno(int sfd) {
  const SavedErrno keep;
  shutdown(sfd, SHUT_RDWR);
}

int SetBlocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  const int want = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return want == flags ? 0 : fcntl(fd, F_SETFL, want);
}

}  // namespace

int SRead(int sfd, char *buf, size_t size, int tlen, int retry) {
  errno = 0;
  if (tlen <= 0) return TimedOut();
  const auto deadline = Deadline(tlen);
  const bool fullRead = (retry & (kSockFullRead | kSockFullReadAlt)) != 0;
  const bool firstWait = (retry & kSockNoFirstWait) == 0;
  // Receive first: data already queued needs no readiness wait. Only a
  // receive that would block, or one that left a full read short, waits. A
  // zero-byte receive cannot tell data from none, so it keeps the first wait.
  bool mayWait = size == 0 && firstWait;
  bool waited = false;
  size_t got = 0;

  for (;;) {
    if (MsLeft(deadline) <= 0) return TimedOut();
    if (mayWait) {
      const int r = WaitUntil(sfd, POLLIN, deadline);
      if (r == 0) return TimedOut();
      if (r < 0) return -1;
      waited = true;
    }
    // Receive without blocking: readiness can be stale, and a blocking
    // receive would then wait past the limit.
    const ssize_t n = recv(sfd, buf + got, size - got, MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<size_t>(n);
      KvSockTrace("recv fd %d: %zd bytes", sfd, n);
      if (got == size) return static_cast<int>(size);
      if (!fullRead) return static_cast<int>(n);
      mayWait = true;
      continue;
    }
    if (n == 0) return 0;
    if (errno == EINTR) {
      errno = 0;
      continue;
    }
    if (WouldBlock(errno) || (errno == ENOTSOCK && firstWait && !waited)) {
      // A descriptor that is not a socket takes no receive: the wait the
      // caller asked for comes first, as it always did.
      errno = 0;
      mayWait = true;
      continue;
    }
    return got > 0 ? static_cast<int>(got) : -1;
  }
}

int SWrite(int sfd, const char *buf, size_t size, int tlen, int swopts) {
  if (tlen <= 0) return TimedOut();
  const auto deadline = Deadline(tlen);
  const bool firstWait = (swopts & kSockNoFirstWait) == 0;
  // Send first: a socket with room takes the data without a readiness wait.
  // Only a send that would block, or one that took a part, waits. A
  // zero-byte send succeeds even on a full socket, so it keeps the first wait.
  bool mayWait = size == 0 && firstWait;
  bool waited = false;
  size_t sent = 0;

  for (;;) {
    if (MsLeft(deadline) <= 0) break;
    if (mayWait) {
      const int r = WaitUntil(sfd, POLLOUT, deadline);
      if (r == 0) break;
      if (r < 0) return -1;
      waited = true;
    }
    mayWait = true;
    // Never block in send(): a blocking send waits until every byte is
    // queued, which a peer that stops reading turns into "for ever". Never
    // raise SIGPIPE either: a reset peer is an error result, not a crash.
    const ssize_t n = send(sfd, buf + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      KvSockTrace("send fd %d: %zd bytes", sfd, n);
      if (sent == size) return static_cast<int>(size);
      continue;
    }
    // Not a socket: as in SRead, the wait comes first.
    if (errno == EINTR || WouldBlock(errno) || (errno == ENOTSOCK && firstWait && !waited)) {
      errno = 0;
      continue;
    }
    return sent > 0 ? static_cast<int>(sent) : -1;
  }
  if (sent > 0) return static_cast<int>(sent);
  return TimedOut();
}

int SConnect(int sfd, const struct sockaddr_in *addr, int tlen) {
  errno = 0;
  const auto *sa = reinterpret_cast<const sockaddr *>(addr);
  if (tlen <= 0) {
    if (connect(sfd, sa, sizeof(*addr)) == 0) return 0;
    if (errno != EINTR) return -1;
    // An interrupted blocking connect goes on in the background; calling
    // connect() again would only say EALREADY. Wait for it to finish.
    for (;;) {
      if (WaitOnce(sfd, POLLOUT, -1) >= 0) break;
      if (errno != EINTR) return -1;
    }
    int soerr = 0;
    socklen_t len = sizeof(soerr);
    if (getsockopt(sfd, SOL_SOCKET, SO_ERROR, &soerr, &len) < 0) return -1;
    if (soerr != 0) {
      errno = soerr;
      return -1;
    }
    return 0;
  }

  if (SetBlocking(sfd, false) < 0) return -1;
  errno = 0;
  if (connect(sfd, sa, sizeof(*addr)) == 0) {
    if (SetBlocking(sfd, true) < 0) {
      ShutdownKeepingErrno(sfd);
      return -1;
    }
    return 0;
  }
  if (errno != EINPROGRESS && !WouldBlock(errno)) {
    ShutdownKeepingErrno(sfd);
    return -1;
  }

  const int r = WaitUntil(sfd, POLLOUT, Deadline(tlen));
  if (r == 0) return TimedOut();
  if (r < 0) return -1;

  // Any event means the connect has finished; its outcome is in SO_ERROR
  // (a refused connect shows as writable on Linux).
  int soerr = 0;
  socklen_t len = sizeof(soerr);
  if (getsockopt(sfd, SOL_SOCKET, SO_ERROR, &soerr, &len) < 0) soerr = errno;
  if (soerr != 0) {
    shutdown(sfd, SHUT_RDWR);
    errno = soerr;
    return -1;
  }
  if (SetBlocking(sfd, true) < 0) {
    ShutdownKeepingErrno(sfd);
    return -1;
  }
  return 0;
}

int SAcceptS(int sfd, struct sockaddr_in *addr, int tlen) {
  if (tlen > 0) {
    errno = 0;
    const int r = WaitUntil(sfd, POLLIN, Deadline(tlen));
    if (r == 0) return TimedOut();
    if (r < 0) return -1;
  }
  errno = 0;
  sockaddr_in dummy{};
  sockaddr_in *peer = addr != nullptr ? addr : &dummy;
  int fd;
  do {
    socklen_t len = sizeof(*peer);
    fd = accept(sfd, reinterpret_cast<sockaddr *>(peer), &len);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) KvSockTrace("accept fd %d: new fd %d", sfd, fd);
  return fd;
}

int SClose(int sfd, int /*tlen*/) { return close(sfd); }
