#include "socketio/server.h"
#include "socketio/errno_guard.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

int NewSocket(int type) {
  const int fd = socket(AF_INET, type, 0);
  return fd < 0 ? kSockCreateFailed : fd;
}

// Closes `fd` after a failed set-up step, keeping that step's errno.
int CloseAndFail(int fd, int code) {
  CloseKeepingErrno(fd);
  return code;
}

int NewServer(int type, int port, int nTries, int reuseFlag, int listenQueueSize) {
  const int fd = NewSocket(type);
  if (fd < 0) return fd;
  if (SBind(fd, port, nTries, reuseFlag) < 0) return CloseAndFail(fd, kSockBindFailed);
  if (type == SOCK_STREAM && SListen(fd, listenQueueSize) < 0) return CloseAndFail(fd, kSockListenFailed);
  return fd;
}

}  // namespace

int SNewStreamClient() { return NewSocket(SOCK_STREAM); }

int SNewDatagramClient() { return NewSocket(SOCK_DGRAM); }

int SNewStreamServer(int port, int nTries, int reuseFlag, int listenQueueSize) {
  return NewServer(SOCK_STREAM, port, nTries, reuseFlag, listenQueueSize);
}

int SNewDatagramServer(int port, int nTries, int reuseFlag) {
  return NewServer(SOCK_DGRAM, port, nTries, reuseFlag, 0);
}

int SBind(int sockfd, int port, int nTries, int reuseFlag) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(static_cast<uint16_t>(port));
  if (reuseFlag != 0) {
    const int on = 1;
    (void)setsockopt(sockfd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  }
  for (int attempt = 1;; ++attempt) {
    if (bind(sockfd, reinterpret_cast<const sockaddr *>(&local), sizeof(local)) == 0) return 0;
    if (attempt >= nTries) return -1;
    const SavedErrno keep;
    sleep(static_cast<unsigned>(3 * attempt));
  }
}

int SListen(int sfd, int backlog) { return listen(sfd, backlog); }
