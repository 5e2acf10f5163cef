// Tests that read what the code under test (and the children it starts)
// writes on standard output or standard error: the descriptor goes to a
// file while the guard lives.
//
// Conventions:
//  1. One guard per descriptor at a time; Take() ends the capture early.
//  2. A failure to redirect aborts: the test could not see its output.
#ifndef KAVEX_TESTUTIL_CAPTURE_H
#define KAVEX_TESTUTIL_CAPTURE_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kvtest {

class CaptureFd {
 public:
  // fd is 1 or 2.
  explicit CaptureFd(int fd) : fd_(fd), file_(std::tmpfile()) {
    if (file_ == nullptr) std::abort();
    Flush();
    saved_ = dup(fd_);
    if (saved_ < 0 || dup2(fileno(file_), fd_) < 0) std::abort();
  }
  ~CaptureFd() {
    Restore();
    std::fclose(file_);
  }
  CaptureFd(const CaptureFd &) = delete;
  CaptureFd &operator=(const CaptureFd &) = delete;

  // Puts the descriptor back and returns everything written to it.
  std::string Take() {
    Restore();
    std::string out;
    std::rewind(file_);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof(buf), file_)) > 0;) out.append(buf, n);
    return out;
  }

 private:
  void Flush() { std::fflush(fd_ == 1 ? stdout : stderr); }
  void Restore() {
    if (saved_ < 0) return;
    Flush();
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }

  int fd_;
  std::FILE *file_;
  int saved_ = -1;
};

}  // namespace kvtest

#endif
