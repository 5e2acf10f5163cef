#include "vis/internal/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "socketio/errno_guard.h"

LineReader::~LineReader() { std::free(buf_); }

char *LineReader::Next(FILE *fp) {
  const ssize_t n = getline(&buf_, &cap_, fp);
  if (n < 0) {
    len_ = 0;
    return nullptr;
  }
  len_ = static_cast<size_t>(n);
  if (len_ > 0 && buf_[len_ - 1] == '\n') buf_[--len_] = '\0';
  return buf_;
}

// getline gives -1 both at the end and on a failure; only the end sets EOF.
bool LineReader::Failed(FILE *fp) { return std::feof(fp) == 0; }

FILE *CreateTempFile(const char *path, mode_t mode) {
  // A stale file of this name could be a hard link to another file, or a FIFO
  // that blocks: only a fresh file is written.
  if (unlink(path) != 0 && errno != ENOENT) return nullptr;
  // Readable too: what was written can be read back before the rename.
  const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return nullptr;
  if (fchmod(fd, mode) != 0) {
    CloseKeepingErrno(fd);
    return nullptr;
  }
  FILE *fp = fdopen(fd, "w");
  if (fp == nullptr) CloseKeepingErrno(fd);
  return fp;
}

int FinishTempFile(FILE *fp) {
  int err = 0;
  errno = 0;
  if (std::fflush(fp) != 0 || std::ferror(fp) != 0)
    err = errno != 0 ? errno : EIO;
  else if (fsync(fileno(fp)) != 0)
    err = errno;
  if (std::fclose(fp) != 0 && err == 0) err = errno;
  if (err == 0) return 0;
  errno = err;
  return -1;
}
