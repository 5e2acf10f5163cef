// echo_client: the client side of lineecho_bench.sh, for any line-echo
// server on 127.0.0.1 that upper-cases what it gets.
//
//   echo_client port                  prints a free loopback port
//   echo_client ready PORT SECONDS    waits until PORT echoes a line
//   echo_client conns PORT SECONDS    connect, one line, reply, close: per second
//   echo_client lines PORT SECONDS    one line at a time over one connection: per second
//
// Every reply is checked byte for byte; a wrong or missing one ends the run
// with status 1, so a figure is never printed for a server that misbehaves.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "testutil/sockpair.h"

namespace {

using kvtest::Fd;
using kvtest::Loopback;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLine = "the quick brown fox jumps over the lazy dog 0123456789\n";
constexpr std::string_view kReply = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789\n";
constexpr int kIoLimitSeconds = 10;  // a stuck server fails the run instead of hanging it

// A connected socket whose reads and writes give up after kIoLimitSeconds,
// or -1 (errno from the connect).
int Dial(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const timeval limit{kIoLimitSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  const sockaddr_in a = Loopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof(a)) != 0) {
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// Sends the line and reads its reply; false with a message on any mismatch.
bool Exchange(int fd) {
  for (std::string_view left = kLine; !left.empty();) {
    const ssize_t n = send(fd, left.data(), left.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      perror("echo_client: send");
      return false;
    }
    left.remove_prefix(static_cast<size_t>(n));
  }
  std::string got;
  char buf[256];
  while (got.size() < kReply.size()) {
    const ssize_t n = recv(fd, buf, kReply.size() - got.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fprintf(stderr, "echo_client: reply cut short after %zu bytes: %s\n", got.size(),
              n == 0 ? "connection closed" : strerror(errno));
      return false;
    }
    got.append(buf, static_cast<size_t>(n));
  }
  if (got != kReply) {
    fprintf(stderr, "echo_client: wrong reply \"%s\"\n", got.c_str());
    return false;
  }
  return true;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int FreePort() {
  const Fd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = Loopback(0);
  socklen_t len = sizeof(a);
  if (bind(s.get(), reinterpret_cast<const sockaddr *>(&a), sizeof(a)) != 0 ||
      getsockname(s.get(), reinterpret_cast<sockaddr *>(&a), &len) != 0)
    return -1;
  return ntohs(a.sin_port);
}

int Ready(int port, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < deadline) {
    const int fd = Dial(port);
    if (fd >= 0) {
      const Fd conn(fd);
      if (Exchange(conn.get())) return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  fprintf(stderr, "echo_client: nothing echoes on port %d\n", port);
  return 1;
}

int Conns(int port, double seconds) {
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  long count = 0;
  while (Clock::now() < end) {
    const int fd = Dial(port);
    if (fd < 0) {
      perror("echo_client: connect");
      return 1;
    }
    const Fd conn(fd);
    if (!Exchange(conn.get())) return 1;
    ++count;
  }
  printf("%.0f\n", static_cast<double>(count) / Seconds(Clock::now() - start));
  return 0;
}

int Lines(int port, double seconds) {
  const int fd = Dial(port);
  if (fd < 0) {
    perror("echo_client: connect");
    return 1;
  }
  const Fd conn(fd);
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  long count = 0;
  while (Clock::now() < end) {
    if (!Exchange(conn.get())) return 1;
    ++count;
  }
  printf("%.0f\n", static_cast<double>(count) / Seconds(Clock::now() - start));
  return 0;
}

[[noreturn]] void Usage() {
  fprintf(stderr, "Usage: echo_client port | {ready|conns|lines} PORT SECONDS\n");
  exit(2);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "port") == 0) {
    const int port = FreePort();
    if (port < 0) return 1;
    printf("%d\n", port);
    return 0;
  }
  if (argc != 4) Usage();
  const int port = atoi(argv[2]);
  const double seconds = atof(argv[3]);
  if (port <= 0 || port > 65535 || seconds <= 0) Usage();
  const std::string_view mode = argv[1];
  if (mode == "ready") return Ready(port, seconds);
  if (mode == "conns") return Conns(port, seconds);
  if (mode == "lines") return Lines(port, seconds);
  Usage();
}
