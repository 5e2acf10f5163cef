#include "ftplib/internal/data.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ftplib/internal/control.h"
#include "ftplib/internal/common.h"
#include "ftplib/internal/log.h"
#include "ftplib/internal/reply.h"
#include "ftplib/timer.h"
#include "ftplib/util.h"
#include "socketio/sio.h"
#include "socketio/errno_guard.h"

using namespace ftplib_internal;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRound = std::chrono::seconds(1);

// Milliseconds until `t`, rounded up so that a poll does not end before it.
int MsUntil(Clock::time_point t) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Closes a socket of a failed attempt, keeping the errno of the failure.
void CloseQuietly(int *sockfd) {
  CloseKeepingErrno(*sockfd);
  *sockfd = -1;
}

int FailClosing(FTPCIPtr cip, int *sockfd, int code) {
  CloseQuietly(sockfd);
  cip->errNo = code;
  return code;
}

// Draws a port from [lo, hi); a handful of draws, since another process may
// hold the port drawn.
constexpr int kPortDraws = 10;

bool HasPortRange(FTPCIPtr cip) { return cip->ephemLo != 0 && cip->ephemLo < cip->ephemHi; }

enum class PassiveOutcome { kConnected, kFallBack, kFailed };

// The passive way; on kFailed the code is in *code.
PassiveOutcome TryPassive(FTPCIPtr cip, int mode, int *sockfd, int *code) {
  cip->servDataAddr = cip->servCtlAddr;
  cip->servDataAddr.sin_family = AF_INET;
  cip->ourDataAddr = cip->ourCtlAddr;
  cip->ourDataAddr.sin_family = AF_INET;

  int weird = 0;
  sockaddr_in named{};
  if (Passive(cip, &named, &weird) < 0) {
    Error(cip, 0, "Passive mode refused.\n");
    cip->hasPASV = 0;
    if (mode == kDataPortModePasvThenPort) return PassiveOutcome::kFallBack;
    *code = FailClosing(cip, sockfd, kFtpErrPassiveMode);
    return PassiveOutcome::kFailed;
  }
  // Only the port is taken from the reply: the address is always the control
  // connection's peer, so a reply cannot aim the connection at a third host.
  if (named.sin_addr.s_addr != cip->servCtlAddr.sin_addr.s_addr) {
    char said[INET_ADDRSTRLEN], peer[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &named.sin_addr, said, sizeof(said));
    inet_ntop(AF_INET, &cip->servCtlAddr.sin_addr, peer, sizeof(peer));
    PrintF(cip, "PASV reply names %s; connecting to %s instead.\n", said, peer);
  }
  cip->servDataAddr.sin_port = named.sin_port;

  // Without a port range the connect binds the socket itself, to the address
  // the route to the server gives, which is the control connection's.
  if (!HasPortRange(cip)) {
    cip->ourDataAddr.sin_port = 0;
  } else if (BindToEphemeralPortNumber(*sockfd, &cip->ourDataAddr, cip->ephemLo, cip->ephemHi) < 0) {
    Error(cip, 1, "Could not bind the data socket");
    *code = FailClosing(cip, sockfd, kFtpErrBindDataSocket);
    return PassiveOutcome::kFailed;
  }

  const int limit = cip->connTimeout == 0 ? 0 : SockLimit(cip->connTimeout);
  const int r = SConnect(*sockfd, &cip->servDataAddr, limit);
  if (r == 0) {
    if (GetSocketAddress(cip, *sockfd, &cip->ourDataAddr) < 0) {
      *code = FailClosing(cip, sockfd, kFtpErrGetSockName);
      return PassiveOutcome::kFailed;
    }
    cip->dataPortMode = kDataPortModePasv;
    cip->hasPASV = 1;
    return PassiveOutcome::kConnected;
  }

  int failCode = kFtpErrConnectDataSocket;
  if (r == kSockTimedOut) {
    Error(cip, 0, "Data connection timed out.\n");
  } else if (errno == ECONNREFUSED && weird > 0) {
    Error(cip, 0, "Server sent back a bogus port number.\nI will fall back to PORT instead of PASV mode.\n");
    failCode = kFtpErrBogusPortNumber;
  } else {
    Error(cip, 1, "connect failed.\n");
  }
  if (mode == kDataPortModePasvThenPort) {
    if (failCode != kFtpErrBogusPortNumber) Error(cip, 0, "Falling back to PORT instead of PASV mode.\n");
    CloseQuietly(sockfd);
    cip->hasPASV = 0;
    return PassiveOutcome::kFallBack;
  }
  *code = FailClosing(cip, sockfd, failCode);
  return PassiveOutcome::kFailed;
}

// A socket made for a timed passive connect starts non-blocking, as the
// connect wants it; the connect leaves it blocking.
bool StartsNonBlocking(FTPCIPtr cip, int mode) {
  return cip->hasPASV != 0 && mode != kDataPortModePort && cip->connTimeout != 0;
}

int NewDataSocket(FTPCIPtr cip, bool nonBlocking) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) {
    Error(cip, 1, "Could not get a data socket.\n");
    cip->errNo = kFtpErrNewStreamSocket;
    return kFtpErrNewStreamSocket;
  }
  if (cip->dataSocketRBufSize != 0 || cip->dataSocketSBufSize != 0)
    (void)SetSockBufSize(fd, cip->dataSocketRBufSize, cip->dataSocketSBufSize);
  return fd;
}

// One PASV number as "%d" reads it (blanks, a sign, digits), but without
// its undefined overflow: the value is kept as its low 8 bits, which is what
// an address byte takes, and a number outside 0..255 is counted in *outOfRange.
bool ReadPasvNumber(const char **cp, unsigned char *byte, int *outOfRange) {
  const char *p = *cp;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (!(*p >= '0' && *p <= '9')) return false;
  unsigned low = 0;    // the magnitude modulo 256
  unsigned exact = 0;  // the magnitude, until it passes 255
  for (; *p >= '0' && *p <= '9'; ++p) {
    const unsigned d = static_cast<unsigned>(*p - '0');
    low = (low * 10 + d) & 0xFFu;
    if (exact <= 255) exact = exact * 10 + d;
  }
  if (exact > 255 || (negative && exact != 0)) ++*outOfRange;
  *byte = static_cast<unsigned char>(negative ? (256 - low) & 0xFFu : low);
  *cp = p;
  return true;
}

// The six numbers h1,h2,h3,h4,p1,p2 from the first digit of `text` on;
// whatever follows the sixth is not read.
bool ParsePasvNumbers(const char *text, unsigned char (&b)[6], int *outOfRange) {
  const char *cp = text;
  while (*cp != '\0' && !(*cp >= '0' && *cp <= '9')) ++cp;
  if (*cp == '\0') return false;
  for (int i = 0; i < 6; ++i) {
    if (i > 0 && *cp++ != ',') return false;
    if (!ReadPasvNumber(&cp, &b[i], outOfRange)) return false;
  }
  return true;
}

}  // namespace

int OpenDataConnection(FTPCIPtr cip, int mode) {
  for (;;) {
    CloseDataConnection(cip);
    const bool nonBlocking = StartsNonBlocking(cip, mode);
    int sockfd = NewDataSocket(cip, nonBlocking);
    if (sockfd < 0) return sockfd;

    bool passive = false;
    if (cip->hasPASV != 0 && mode != kDataPortModePort) {
      int code = 0;
      switch (TryPassive(cip, mode, &sockfd, &code)) {
        case PassiveOutcome::kConnected:
          passive = true;
          break;
        case PassiveOutcome::kFailed:
          return code;
        case PassiveOutcome::kFallBack:
          if (sockfd < 0) continue;  // the socket was spent on the connect: start over
          // PASV itself was refused: PORT on this socket, which listens in
          // blocking mode as every active one does (O_NONBLOCK is a fresh
          // socket's only status flag).
          if (nonBlocking) (void)fcntl(sockfd, F_SETFL, 0);
          break;
      }
    }

    if (!passive) {
      cip->ourDataAddr = cip->ourCtlAddr;
      cip->ourDataAddr.sin_family = AF_INET;
      if (BindToEphemeralPortNumber(sockfd, &cip->ourDataAddr, cip->ephemLo, cip->ephemHi) < 0) {
        Error(cip, 1, "Could not bind the data socket");
        return FailClosing(cip, &sockfd, kFtpErrBindDataSocket);
      }
      if (GetSocketAddress(cip, sockfd, &cip->ourDataAddr) < 0) return FailClosing(cip, &sockfd, kFtpErrGetSockName);
      if (listen(sockfd, 1) < 0) {
        Error(cip, 1, "listen failed");
        return FailClosing(cip, &sockfd, kFtpErrListenDataSocket);
      }
      if (const int r = SendPort(cip, &cip->ourDataAddr); r < 0) {
        CloseQuietly(&sockfd);
        return r;
      }
      cip->dataPortMode = kDataPortModePort;
    }
    // No lingering close: with a peer that stopped reading it would block for
    // the linger time. An upload's end is confirmed by the server instead.
    (void)SetKeepAlive(cip, sockfd);
    cip->dataSocket = sockfd;
    return 0;
  }
}

int AcceptDataConnection(FTPCIPtr cip) {
  if (cip->dataPortMode != kDataPortModePort) return 0;
  std::memset(&cip->servDataAddr, 0, sizeof(cip->servDataAddr));
  const int limit = cip->connTimeout == 0 ? 0 : SockLimit(cip->connTimeout);
  const int fd = SAcceptS(cip->dataSocket, &cip->servDataAddr, limit);
  CloseKeepingErrno(cip->dataSocket);
  cip->dataSocket = -1;
  if (fd < 0) {
    Error(cip, 1, "Could not accept a data connection.\n");
    cip->errNo = kFtpErrAcceptDataSocket;
    return kFtpErrAcceptDataSocket;
  }
  const char *refusal = nullptr;
  if (cip->require20 != 0 && ntohs(cip->servDataAddr.sin_port) != ntohs(cip->servCtlAddr.sin_port) - 1)
    refusal = "Data connection did not originate on correct port!\n";
  else if (cip->servDataAddr.sin_addr.s_addr != cip->servCtlAddr.sin_addr.s_addr)
    refusal = "Data connection did not originate from remote server!\n";
  if (refusal != nullptr) {
    Error(cip, 0, "%s", refusal);
    close(fd);
    cip->errNo = kFtpErrAcceptDataSocket;
    return kFtpErrAcceptDataSocket;
  }
  cip->dataSocket = fd;
  return 0;
}

void CloseDataConnection(FTPCIPtr cip) {
  if (cip->dataSocket != -1) {
    close(cip->dataSocket);
    cip->dataSocket = -1;
  }
  std::memset(&cip->servDataAddr, 0, sizeof(cip->servDataAddr));
  std::memset(&cip->ourDataAddr, 0, sizeof(cip->ourDataAddr));
}

int SetStartOffset(FTPCIPtr cip, int64_t startPoint) {
  if (startPoint == 0) return 0;
  Reply reply(cip);
  if (reply.get() == nullptr) return MallocFailed(cip);
  const int64_t sent = startPoint == -1 ? 0 : startPoint;
  const int r = RCmd(cip, reply.get(), "REST %" PRId64, sent);
  if (r < 0) return r;
  return LearnCapability(cip, &cip->hasREST, r == 3, reply->code, kFtpErrSetRestartPoint, kFtpErrSetRestartPoint);
}

int Passive(FTPCIPtr cip, struct sockaddr_in *saddr, int *weird) {
  Reply reply(cip);
  if (reply.get() == nullptr) return MallocFailed(cip);
  const int r = RCmd(cip, reply.get(), "PASV");
  if (r < 0) return r;
  if (r != 2) {
    cip->errNo = kFtpErrPasvFailed;
    return kFtpErrPasvFailed;
  }
  const LinePtr first = reply.get()->msg.first;
  const char *line = first != nullptr && first->line != nullptr ? first->line : "";
  unsigned char b[6];
  int outOfRange = 0;
  if (!ParsePasvNumbers(line, b, &outOfRange)) {
    Error(cip, 0, "Cannot parse PASV response: %s\n", line);
    cip->errNo = kFtpErrPasvFailed;
    return kFtpErrPasvFailed;
  }
  *weird = outOfRange;
  std::memset(saddr, 0, sizeof(*saddr));
  saddr->sin_family = AF_INET;
  std::memcpy(&saddr->sin_addr, b, 4);
  saddr->sin_port = htons(static_cast<uint16_t>(b[4] * 256 + b[5]));
  return 0;
}

int SendPort(FTPCIPtr cip, const struct sockaddr_in *saddr) {
  Reply reply(cip);
  if (reply.get() == nullptr) return MallocFailed(cip);
  unsigned char a[4];
  std::memcpy(a, &saddr->sin_addr, 4);
  const unsigned port = ntohs(saddr->sin_port);
  const int r = RCmd(cip, reply.get(), "PORT %d,%d,%d,%d,%d,%d", a[0], a[1], a[2], a[3],
                     static_cast<int>(port >> 8), static_cast<int>(port & 0xFF));
  if (r < 0) return r;
  if (r == 2) return 0;
  cip->errNo = kFtpErrPortFailed;
  return kFtpErrPortFailed;
}

int WaitForDataSocket(FTPCIPtr cip, short events, bool countStalls) {
  if (cip->xferTimeout == 1 || cip->dataSocket < 0) return 1;
  // The limit is one deadline for the whole wait, as in the socket layer: a
  // signal resumes the round with the time left, so signals arriving more
  // often than a round never make the wait endless.
  const auto deadline = Clock::now() + std::chrono::seconds(SockLimit(cip->xferTimeout));
  auto roundEnd = std::min(Clock::now() + kRound, deadline);
  for (;;) {
    if (cip->cancelXfer != 0) return -1;
    if (Clock::now() >= roundEnd) {
      if (countStalls) ++cip->stalled;
      FTPUpdateIOTimer(cip);
      if (roundEnd >= deadline) return 0;
      roundEnd = std::min(roundEnd + kRound, deadline);
      continue;  // the progress callback may have cancelled
    }
    pollfd p{cip->dataSocket, events, 0};
    const int r = poll(&p, 1, MsUntil(roundEnd));
    if (r > 0) {
      if (countStalls) cip->stalled = 0;
      return 1;
    }
    if (r < 0 && errno != EINTR) {
      Error(cip, 1, "Could not wait for the data connection.\n");
      return -1;
    }
  }
}

int BindToEphemeralPortNumber(int sockfd, struct sockaddr_in *addr, int ephemLo, int ephemHi) {
  addr->sin_family = AF_INET;
  if (ephemLo == 0 || ephemLo >= ephemHi) {
    addr->sin_port = 0;
    return bind(sockfd, reinterpret_cast<sockaddr *>(addr), sizeof(*addr));
  }
  int r = -1;
  for (int i = 0; i < kPortDraws && r != 0; ++i) {
    const int port = ephemLo + std::rand() % (ephemHi - ephemLo);
    addr->sin_port = htons(static_cast<uint16_t>(port));
    r = bind(sockfd, reinterpret_cast<sockaddr *>(addr), sizeof(*addr));
  }
  return r;
}
