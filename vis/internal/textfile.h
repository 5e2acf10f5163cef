// Text-file helpers of the bookmarks and preferences files: lines read whole
// and the temporary file of a rewrite.
//
// Conventions:
//  1. A line is never cut: one buffer grows to the longest line seen and is
//     reused, so reading a file allocates only as its longest line grows.
//  2. Results are 0 or -1 (NULL for streams) with errno from the failing call.
//  3. A rewrite is: CreateTempFile, writes, FinishTempFile, then one rename
//     of the temporary file over the old one by the caller.
#ifndef KAVEX_VIS_INTERNAL_TEXTFILE_H
#define KAVEX_VIS_INTERNAL_TEXTFILE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

// Reads text lines of any length from a stream.
class LineReader {
 public:
  LineReader() = default;
  ~LineReader();
  LineReader(const LineReader &) = delete;
  LineReader &operator=(const LineReader &) = delete;

  // The next line without its newline, or NULL at the end of the file and on
  // a failure (then Failed(fp) is true). Valid until the next call.
  char *Next(FILE *fp);
  // The length of the line Next gave (it may hold NUL bytes).
  size_t length() const { return len_; }
  // True when the last NULL of Next on fp was a read or memory failure.
  static bool Failed(FILE *fp);

 private:
  char *buf_ = nullptr;
  size_t cap_ = 0;
  size_t len_ = 0;
};

// Creates path afresh for writing with exactly mode (whatever the umask): a
// stale file or link of that name is removed first, links are never
// followed. The stream, or NULL with errno; its descriptor can be read
// (pread) as well.
FILE *CreateTempFile(const char *path, mode_t mode);

// Flushes, checks for earlier write errors, syncs and closes fp (always
// closed). 0, or -1 with the errno of the first failure.
int FinishTempFile(FILE *fp);

#endif
