/*
 * Builds loopback TCP sockets for tests and moves bytes over them. Listen binds to port 0 and
 * reads the chosen address back, which ConnectedPair then connects to and accepts from. SendAll
 * and ReadToEnd loop because one call may transfer only part of the data.
 */
#include "testutil/sockpair.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>

namespace kvtest {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

Fd Listen(int backlog, sockaddr_in *addr) {
  Fd fd(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a = Loopback(0);
  if (bind(fd.get(), reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) abort();
  if (listen(fd.get(), backlog) != 0) abort();
  socklen_t len = sizeof(a);
  getsockname(fd.get(), reinterpret_cast<sockaddr *>(&a), &len);
  if (addr != nullptr) *addr = a;
  return fd;
}

std::pair<Fd, Fd> ConnectedPair() {
  sockaddr_in a{};
  Fd l = Listen(1, &a);
  Fd c(socket(AF_INET, SOCK_STREAM, 0));
  // The kernel completes the handshake into the listener's backlog, so connect returns before
  // accept is called and one thread can do both.
  if (connect(c.get(), reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) abort();
  Fd s(accept(l.get(), nullptr, nullptr));
  if (s.get() < 0) abort();
  return {std::move(c), std::move(s)};
}

int OpenFdCount() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  // With just descriptors 0, 1 and 2 open beforehand, the loop counts six entries and the result
  // is 3.
  return n - 3;  // ".", ".." and the directory's own descriptor
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string ReadToEnd(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The limit applies to each wait, not to the whole read. A time-out or an error returns what
    // has arrived so far, just as end of file does.
    if (poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace kvtest
