// lineecho: the line-echo test server of the socket layer. One child process
// per connection; every line read is sent back with a-z upper-cased.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "socketio/addr.h"
#include "socketio/server.h"
#include "socketio/sio.h"
#include "socketio/srl.h"
#include "socketio/trace.h"

namespace {

constexpr int kAcceptLimit = 5;
constexpr int kReadLimit = 5;
constexpr int kWriteLimit = 15;

[[noreturn]] void Usage(const char *prog) {
  fprintf(stderr, "Usage: %s <port>\n", prog);
  exit(2);
}

// The port argument: a decimal number from 1 to 65535, nothing else, so that
// a typo never leaves the server listening on a random port.
int ParsePort(const char *s) {
  if (*s == '\0') return -1;
  long v = 0;
  for (const char *p = s; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return -1;
    v = v * 10 + (*p - '0');
    if (v > 65535) return -1;
  }
  return v >= 1 ? static_cast<int>(v) : -1;
}

void UpperCase(char *s, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 'a' + 'A');
}

// Every child names its peer. The first lookup in a process reads the
// resolver's and the name service's configuration and probes for nscd; done
// once here, every child inherits that and only reads /etc/hosts (or asks
// DNS). /etc/hosts names the loopback address, so this normally never waits.
void WarmUpResolver() {
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  char name[64];
  AddrToAddrStr(name, sizeof(name), &loopback, 1, "%h");
}

[[noreturn]] void Serve(int fd, const sockaddr_in &peer) {
  const int pid = static_cast<int>(getpid());
  char who[64];
  AddrToAddrStr(who, sizeof(who), &peer, 1, "<%h:%p>");
  printf("subserver[%d]: started, connected to %s.\n", pid, who);

  char rbuf[320];
  SReadlineInfo srl;
  if (InitSReadlineInfo(&srl, fd, rbuf, sizeof(rbuf), kReadLimit) < 0) {
    fprintf(stderr, "subserver[%d]: InitSReadlineInfo error: %s\n", pid, strerror(errno));
    exit(1);
  }

  char line[80];
  size_t held = 0;  // bytes of a line whose end had not come when a read went idle
  for (;;) {
    const int r = SReadline(&srl, line + held, sizeof(line) - held);
    if (r == kSockTimedOut) {
      // The reader leaves the start of an unfinished line in our buffer; keep
      // it, so the line is echoed whole once the rest arrives.
      held += strlen(line + held);
      printf("subserver[%d]: idle\n", pid);
      continue;
    }
    if (r < 0) {
      fprintf(stderr, "subserver[%d]: read error: %s\n", pid, strerror(errno));
      break;
    }
    const size_t n = held + static_cast<size_t>(r);
    held = 0;
    if (n == 0) break;  // the client closed the connection
    UpperCase(line, n);
    // The echo follows a read, so the socket is all but always writable: try
    // the send first, and wait (within the same limit) only when it is full.
    if (SWrite(fd, line, n, kWriteLimit, kSockNoFirstWait) < 0) {
      fprintf(stderr, "subserver[%d]: write error: %s\n", pid, strerror(errno));
      break;
    }
    if (r == 0) break;  // end of file right after a held partial line
  }
  DisposeSReadlineInfo(&srl);
  SClose(fd, 0);
  printf("subserver[%d]: done.\n", pid);
  exit(0);
}

}  // namespace

int main(int argc, char **argv) {
  // Lines must show at once even when output is a pipe, and nothing may sit
  // in the buffer at fork() to be printed twice.
  setvbuf(stdout, nullptr, _IOLBF, 0);

  if (argc < 2) Usage(argv[0]);
  const int port = ParsePort(argv[1]);
  if (port < 0) Usage(argv[0]);
  if (argc == 3 && strcmp(argv[2], "-d") == 0) dbug_init();

  const int listener = SNewStreamServer(port, 3, 1, 3);
  if (listener < 0) {
    perror("Server setup failed");
    exit(1);
  }
  printf("server[%d]: started.\n", static_cast<int>(getpid()));
  WarmUpResolver();

  for (;;) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    sockaddr_in peer{};
    const int fd = SAcceptS(listener, &peer, kAcceptLimit);
    if (fd == kSockTimedOut) {
      printf("server[%d]: idle\n", static_cast<int>(getpid()));
      continue;
    }
    if (fd < 0) {
      fprintf(stderr, "server[%d]: accept error: %s\n", static_cast<int>(getpid()), strerror(errno));
      continue;
    }
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) {
      fprintf(stderr, "server[%d]: fork error: %s\n", static_cast<int>(getpid()), strerror(errno));
      exit(1);
    }
    if (pid == 0) {
      // The child serves one connection; it must not keep the listening
      // socket open, or a stopped server would leave a port nobody serves.
      SClose(listener, 0);
      Serve(fd, peer);
    }
    SClose(fd, 0);
  }
}
