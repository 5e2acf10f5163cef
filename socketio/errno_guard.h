// Keeping errno across clean-up steps.
//
// Conventions:
//  1. Header only; no state beyond the one saved value.
#ifndef KAVEX_SOCKETIO_ERRNO_GUARD_H
#define KAVEX_SOCKETIO_ERRNO_GUARD_H

#include <unistd.h>

#include <cerrno>

// Puts errno back, when it goes out of scope, to its value at construction:
// a close or shutdown after a failure must not hide the failure's errno.
class SavedErrno {
 public:
  SavedErrno() : saved_(errno) {}
  ~SavedErrno() { errno = saved_; }
  SavedErrno(const SavedErrno &) = delete;
  SavedErrno &operator=(const SavedErrno &) = delete;

 private:
  int saved_;
};

// Closes `fd` (when >= 0) without changing errno.
inline void CloseKeepingErrno(int fd) {
  if (fd < 0) return;
  const SavedErrno keep;
  (void)close(fd);
}

#endif
