// echo_peer: the peer of lineecho_bench.sh. The same job as lineecho, done
// the plainest way: one child process per connection (forked after accept,
// children reaped without blocking before each accept), blocking read() and
// write() only, no time limits, no log.
//
// The bytes it sends back are lineecho's: CR and NUL dropped, a to z
// upper-cased, one write per line, and a line longer than 79 bytes written in
// 79-byte pieces as each piece fills.
//
//   echo_peer PORT    listens on 127.0.0.1:PORT until it is stopped

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kPiece = 79;      // lineecho's line room
constexpr size_t kReadSize = 320;  // lineecho's reader buffer

bool WriteAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

[[noreturn]] void Serve(int fd) {
  char in[kReadSize];
  char line[kPiece];
  size_t held = 0;
  for (;;) {
    const ssize_t n = read(fd, in, sizeof(in));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      char c = in[i];
      if (c == '\r' || c == '\0') continue;
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      line[held++] = c;
      if (c == '\n' || held == kPiece) {
        if (!WriteAll(fd, line, held)) _exit(1);
        held = 0;
      }
    }
  }
  if (held > 0) WriteAll(fd, line, held);
  close(fd);
  _exit(0);
}

}  // namespace

int main(int argc, char **argv) {
  const int port = argc == 2 ? atoi(argv[1]) : 0;
  if (port <= 0 || port > 65535) {
    fprintf(stderr, "Usage: echo_peer PORT\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);  // a client that resets ends its child, not the server

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // lineecho's listen queue, so neither server gets a longer one.
  if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr *>(&a), sizeof(a)) != 0 ||
      listen(listener, 3) != 0) {
    perror("echo_peer");
    return 1;
  }

  for (;;) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) {
      if (errno != EINTR) perror("echo_peer: accept");
      continue;
    }
    const pid_t pid = fork();
    if (pid < 0) {
      perror("echo_peer: fork");
      return 1;
    }
    if (pid == 0) {
      close(listener);
      Serve(fd);
    }
    close(fd);
  }
}
