// Small loopback helpers shared by the socket tests.
//
// Conventions:
//  1. Everything is on 127.0.0.1, with ports of the kernel's choosing.
//  2. An Fd owns its descriptor and closes it once; a set-up that fails
//     aborts, as a test could not run without it.
#ifndef KAVEX_TESTUTIL_SOCKPAIR_H
#define KAVEX_TESTUTIL_SOCKPAIR_H

#include <netinet/in.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

namespace kvtest {

// Owns one descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd &operator=(Fd &&o) noexcept {
    reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A TCP listener on 127.0.0.1 and a free port of the kernel's choosing.
Fd Listen(int backlog, sockaddr_in *addr);

// The loopback address with `port` (host order).
sockaddr_in Loopback(int port);

// A connected TCP pair over loopback: first is the client end.
std::pair<Fd, Fd> ConnectedPair();

// Number of open descriptors of this process.
int OpenFdCount();

// Sends all of bytes (MSG_NOSIGNAL, EINTR retried); false when a send fails.
bool SendAll(int fd, std::string_view bytes);

// Everything readable on `fd` until end of file; gives up when nothing comes
// for 5 s, so that a peer that never closes fails the test instead of hanging it.
std::string ReadToEnd(int fd);

}  // namespace kvtest

#endif
