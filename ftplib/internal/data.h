// Data connections: passive (PASV, then connect) or active (listen, PORT,
// then accept), the restart offset, and closing.
//
// Conventions:
//  1. Results: 0, or a negative kFtpErr code that is also left in errNo.
//  2. Every failure closes the socket it made and leaves dataSocket at -1.
//  3. A passive connection goes to the control connection's peer; an active
//     one is accepted only from that peer. A server's reply never sends the
//     data connection elsewhere.
//  4. The record's magic is not checked here: callers hold an open session.
//  5. The sockets made here are close-on-exec; the connected or listening
//     socket left in dataSocket is in blocking mode.
#ifndef KAVEX_FTPLIB_INTERNAL_DATA_H
#define KAVEX_FTPLIB_INTERNAL_DATA_H

#include <netinet/in.h>

#include <cstdint>

#include "ftplib/ftp.h"

// Opens the data connection in `mode` (the session's dataPortMode): connected
// (passive) or listening and announced (active). Mode 2 falls back to active.
int OpenDataConnection(FTPCIPtr cip, int mode);

// After the transfer command was accepted: accepts the server's connection in
// active mode (nothing to do in passive mode). 0 or kFtpErrAcceptDataSocket.
int AcceptDataConnection(FTPCIPtr cip);

// Closes dataSocket (when open; data sockets never linger, so this never
// blocks) and clears the data addresses.
void CloseDataConnection(FTPCIPtr cip);

// Sends REST for `startPoint` (nothing for 0; -1 sends REST 0). 0,
// kFtpErrSetRestartPoint, kFtpErrMallocFailed or a command error.
int SetStartOffset(FTPCIPtr cip, int64_t startPoint);

// Sends PASV and fills `saddr` with the address the reply names; `weird` gets
// the count of numbers out of byte range. 0, kFtpErrPasvFailed,
// kFtpErrMallocFailed or a command error.
int Passive(FTPCIPtr cip, struct sockaddr_in *saddr, int *weird);

// Announces `saddr` with PORT. 0, kFtpErrPortFailed, kFtpErrMallocFailed or a
// command error.
int SendPort(FTPCIPtr cip, const struct sockaddr_in *saddr);

// Waits in one-second rounds until the data connection has `events` (poll
// bits) or the transfer limit (0: none) passes, measured from the call: signals
// neither restart nor extend it. Each round updates the transfer timer; a
// cancel is noticed within a round, also one set before the wait began or by
// a signal handler. With `countStalls`, `stalled` counts the rounds without
// readiness. 1 ready (or no wait wanted: xferTimeout 1, no data socket); 0 the
// limit passed; -1 cancelled, or the wait failed (reported as an error line).
int WaitForDataSocket(FTPCIPtr cip, short events, bool countStalls);

// Binds `sockfd` to `addr` with a port drawn from [ephemLo, ephemHi) (the
// system's choice when the range is empty). 0, or -1 with errno.
int BindToEphemeralPortNumber(int sockfd, struct sockaddr_in *addr, int ephemLo, int ephemHi);

#endif
