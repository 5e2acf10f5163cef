// Handing an open FTP session over to kavexbatch: the client starts it with
// a pipe and writes its library and session records into it; kavexbatch
// reads them and adopts the open control connection.
//
// Conventions:
//  1. The stream is the two records back to back, sizeof(FTPLibraryInfo)
//     then sizeof(FTPConnectionInfo) bytes, as both ends are built; nothing
//     else. It holds the session's passwords in the clear: it only ever goes
//     through the anonymous pipe, and is never logged or stored.
//  2. The received image is untrusted: both magics are checked before
//     anything is copied, and the library checks the rest when it adopts.
//  3. Failures of the client side are reported on standard error; the
//     reader is silent (the batch then opens sessions of its own).
//  4. The control socket and the pipe's read end stay open across exec; the
//     client lets go of its copy of the socket with close() only.
#ifndef KAVEX_SH_UTIL_HANDOVER_H
#define KAVEX_SH_UTIL_HANDOVER_H

#include <cstddef>

#include "ftplib/ftp.h"

// The batch program that clients start.
inline constexpr char kBatchProgramName[] = "kavexbatch";

// Writes all size bytes to sfd (again after EINTR). The count written, or -1
// when an error came before anything was written.
int PWrite(int sfd, const void *buf0, size_t size);

// Reads until size bytes are in or end of file (with retry 0, one successful
// read is enough). The count read, or -1 when an error came before anything.
int PRead(int sfd, void *buf0, size_t size, int retry);

// Starts kavexbatch -d in the background and waits for its first process;
// with Xstruct non-zero hands the session cip over through a pipe ("-|" and
// the descriptor) and closes the client's copy of its control connection.
void RunBatch(int Xstruct, FTPCIPtr cip);

// When jobs were spooled since the last start: a trace line, then
// RunBatch(0, cip).
void RunBatchIfNeeded(FTPCIPtr cip);

// Receives a hand-over on fd and adopts it into gLib and gConn; a short
// stream, another magic or a refused image leaves them as start-up made them
// (made afresh when the adoption failed half-way).
void ReadCore(int fd);

// The start directory of an adopted session, with one PWD, into dst and the
// session's startingWorkingDirectory. 0; -1 when it cannot be learned (the
// session is then shut down, so the first job logs in afresh) or when gConn
// is not connected.
int LearnAdoptedStartDir(char *dst, size_t size);

#endif
