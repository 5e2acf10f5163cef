// Buffered line reader on one socket.
//
// Conventions:
//  1. The reader does not own the socket and never closes it.
//  2. A reader set up on a caller's buffer never frees it; one that allocated
//     its own (buf null) frees it in DisposeSReadlineInfo.
//  3. SReadlineInfo is plain data and may be embedded in another record; it is
//     set up in place with InitSReadlineInfo and is all zeros once disposed.
//  4. Lines come back with their line feed and without CR or NUL bytes; a line
//     longer than the caller's room comes back in pieces.
//  5. A refill waits at most timeoutLen seconds; SReadlineBounded also bounds
//     what a whole message of many lines may take and how long.
//  6. On a blocking socket, InitSReadlineInfo with a limit above 0 sets the
//     socket's receive time limit (SO_RCVTIMEO) to it, so that a refill is one
//     blocking receive; the socket keeps that limit, and any other blocking
//     receive on it times out after it too.
#ifndef KAVEX_SOCKETIO_SRL_H
#define KAVEX_SOCKETIO_SRL_H

#include <chrono>
#include <cstddef>
#include <type_traits>

struct SReadlineInfo {
  char *buf;          // start of the buffer
  char *bufPtr;       // next byte not yet handed out
  char *bufLim;       // end of the bytes received by the last refill
  size_t bufSize;     // kept equal to bufSizeMax
  size_t bufSizeMax;  // every refill asks for this many bytes
  int malloc;         // 1 when the reader allocated buf
  int fd;             // the socket
  int timeoutLen;     // limit of each refill, seconds
  int sockLimit;      // SO_RCVTIMEO set on fd by Init, seconds; 0: none set
};
static_assert(std::is_standard_layout_v<SReadlineInfo> && std::is_trivially_copyable_v<SReadlineInfo>);

// Sets `srl` up on `fd`. With buf null it allocates max(bsize, 512) bytes;
// returns -1 (srl untouched) when that fails, else 0.
int InitSReadlineInfo(SReadlineInfo *srl, int fd, char *buf, size_t bsize, int tlen);

// Discards what is buffered, so the next SReadline reads the socket.
void FlushSReadlineInfo(SReadlineInfo *srl);

// Zeroes the buffer, frees it when the reader allocated it, zeroes the record.
void DisposeSReadlineInfo(SReadlineInfo *srl);

// SReadlineBounded's result once its byte budget is spent.
constexpr int kSrlBudgetSpent = -3;

// Stores the next line (terminated) in `linebuf` of `linebufsize` (>= 1) bytes.
// Returns the count stored, 0 at end of file, or SRead's negative code (the
// partial line read so far then stays in linebuf).
int SReadline(SReadlineInfo *srl, char *linebuf, size_t linebufsize);

// As SReadline, within bounds a caller keeps across the lines of one message:
// every byte taken from the stream, a dropped CR or NUL too, comes off
// `*budget`, and kSrlBudgetSpent is returned (without waiting) when one more
// is needed than it holds; no refill starts after `deadline` (kSockTimedOut)
// nor waits past it by more than the second SRead rounds up to.
int SReadlineBounded(SReadlineInfo *srl, char *linebuf, size_t linebufsize, size_t *budget,
                     std::chrono::steady_clock::time_point deadline);

#endif
