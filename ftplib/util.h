// Small local utilities of the library: signal handlers, writes to local
// descriptors, directories, text files, socket buffer sizes, memory.
//
// Conventions:
//  1. Results are plain values: a pointer or NULL, 0 or -1 with errno set by
//     the failing system call. No library error code comes from here.
//  2. Sizes are full buffer sizes, room for the NUL included; every copy into
//     a caller's buffer is bounded and terminated.
//  3. FTPGetLocalCWD keeps one process-wide static buffer; not thread-safe.
#ifndef KAVEX_FTPLIB_UTIL_H
#define KAVEX_FTPLIB_UTIL_H

#include <csignal>

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

// A signal handler; also what KvSignal returns.
typedef void (*FTPSigProc)(int sig);

// Installs `handler` (or SIG_DFL / SIG_IGN) for `sig` with an empty mask and no
// flags (so no SA_RESTART). Returns the previous handler, or SIG_ERR.
FTPSigProc KvSignal(int sig, FTPSigProc handler);

// Writes all `n` bytes to the local descriptor `fd` (again after a signal or a
// short write) with SIGPIPE held back for the calling thread, so that a pipe
// or socket whose reader is gone gives EPIPE instead of ending the process; a
// SIGPIPE pending before the call stays pending. 0, or -1 with errno (EIO
// when a write makes no progress).
int WriteLocal(int fd, const void *buf, size_t n);

// Holds SIGPIPE back for the calling thread while it lives, for writes to a
// caller's descriptor or stream whose reader may be gone; a SIGPIPE that the
// writes raised is consumed, one pending before stays pending. Keeps errno.
// Holds nest: only the outermost changes the signal mask.
class SigPipeHold {
 public:
  SigPipeHold();
  ~SigPipeHold();
  SigPipeHold(const SigPipeHold &) = delete;
  SigPipeHold &operator=(const SigPipeHold &) = delete;

 private:
  sigset_t old_;
  bool held_ = false;
  bool wasPending_ = false;
};

// Creates `path` and its missing ancestors with `mode`. 0 when path is a
// directory afterwards; -1 with errno (ENOTDIR: exists as a non-directory;
// ENAMETOOLONG: 512 characters or more; else mkdir's), partial trees stay.
int MkDirs(const char *path, mode_t mode);

// Copies the current directory into buf (bounded by size). Returns buf, or
// NULL: with "." in buf when getcwd fails, buf untouched when out of memory.
char *FTPGetLocalCWD(char *buf, size_t size);

// Reads one line of at most size-2 characters and drops one trailing newline.
// Returns buf, or NULL at end of file or on error (all size bytes zeroed).
char *FGets(char *buf, size_t size, FILE *fp);

// Closes *fpp unless it is NULL or a standard stream; *fpp becomes NULL.
void CloseFile(FILE **fpp);

// Sets SO_SNDBUF to ssize, then SO_RCVBUF to rsize, each only when non-zero.
// Returns the last setsockopt's result, or -1 when both are 0.
int SetSockBufSize(int sockfd, size_t rsize, size_t ssize);

// Reads SO_SNDBUF into *ssizeOut, then SO_RCVBUF into *rsizeOut, for the
// pointers that are not NULL (0 when a read fails). Returns the last
// getsockopt's result, or -1 when both pointers are NULL.
int GetSockBufSize(int sockfd, size_t *rsizeOut, size_t *ssizeOut);

// malloc(size) when ptr is NULL, else realloc(ptr, size).
void *Realloc(void *ptr, size_t size);

// dst := src XOR the repeated `key`, at most dstsize-1 bytes, terminated. An
// empty or NULL key leaves dst empty.
void Scramble(unsigned char *dst, size_t dstsize, const unsigned char *src, const char *key);

#endif
