// Timed socket operations: connect, accept, read, write and close, each wait
// bounded by a limit in whole seconds.
//
// Conventions:
//  1. Results: 0 or more is success (a byte count, 0, or a new descriptor);
//     -1 is a failure with errno set by the failing call; kSockTimedOut (-2)
//     means the limit passed (errno ETIMEDOUT).
//  2. A limit of 0 or less means: SRead and SWrite time out at once, before any
//     I/O; SConnect and SAcceptS wait without a limit.
//  3. A signal (EINTR) never ends an operation early; it simply goes on.
//  4. No call ever raises SIGPIPE: a peer that resets gives -1 (EPIPE or
//     ECONNRESET).
//  5. Nothing is printed; the caller reports. No call closes a descriptor it
//     was given, except SClose.
//  6. Addresses are IPv4 (sockaddr_in).
//  7. SRead and SWrite receive or send first and wait for readiness only when
//     that would block or moved a part; a zero-byte call, or a descriptor that
//     is not a socket, waits first unless kSockNoFirstWait says otherwise.
#ifndef KAVEX_SOCKETIO_SIO_H
#define KAVEX_SOCKETIO_SIO_H

#include <netinet/in.h>

#include <cstddef>

constexpr int kSockTimedOut = -2;
constexpr int kSockFullRead = 1;     // SRead: keep reading until the buffer is full
constexpr int kSockFullReadAlt = 2;  // same effect as kSockFullRead
constexpr int kSockNoFirstWait = 8;  // SRead/SWrite: no readiness wait before the first attempt

// Receives up to `size` bytes within `tlen` seconds. Returns the count of the
// first receive that delivers data (full-read mode: `size` once filled), 0 at
// end of file, kSockTimedOut, or -1.
int SRead(int sfd, char *buf, size_t size, int tlen, int retry);

// Sends `size` bytes within `tlen` seconds. Returns `size`, the partial count
// when the limit passed or an error followed a partial send, kSockTimedOut
// when nothing was sent in time, or -1.
int SWrite(int sfd, const char *buf, size_t size, int tlen, int swopts);

// Connects `sfd` to `addr` within `tlen` seconds. 0 with the socket in
// blocking mode; -1 with the connect's errno (socket shut down, still open);
// kSockTimedOut (socket left open and non-blocking; the caller closes it).
int SConnect(int sfd, const struct sockaddr_in *addr, int tlen);

// Accepts one connection on listening `sfd` within `tlen` seconds and stores
// the peer's address in `addr` (may be null). New descriptor, kSockTimedOut or -1.
int SAcceptS(int sfd, struct sockaddr_in *addr, int tlen);

// Closes `sfd`; returns close()'s result. `tlen` is not used.
int SClose(int sfd, int tlen);

#endif
