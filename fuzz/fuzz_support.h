// Shared by the fuzz targets: the contract check, and a session on one end of
// a socket pair (set up as tests/support/session_fixture.h does) whose server
// side the target plays with the fuzzer's bytes.
#ifndef KAVEX_FUZZ_FUZZ_SUPPORT_H
#define KAVEX_FUZZ_FUZZ_SUPPORT_H

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ftplib/ftp.h"
#include "ftplib/init.h"
#include "socketio/srl.h"

namespace kvfuzz {

// A broken contract is a finding: abort, so that libFuzzer keeps the input.
inline void Require(bool ok) {
  if (!ok) std::abort();
}

// Log lines are only measured, so that the sanitizers see every byte of them.
inline void SinkLog(const FTPConnectionInfo *, const char *line) { Require(std::strlen(line) < 1u << 20); }

class PairedSession {
 public:
  // A setup failure (no descriptors left) is the machine's, not the library's.
  PairedSession() {
    int fds[2];
    if (FTPInitLibrary(&lib_) != 0 || FTPInitConnectionInfo(&lib_, &conn_, 4096) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
      std::abort();
    peer_ = fds[1];
    conn_.ctrlSocketR = conn_.ctrlSocketW = fds[0];
    // Short, so that a read that should have met end of file cannot stall a run.
    conn_.ctrlTimeout = 1;
    if (InitSReadlineInfo(&conn_.ctrlSrl, fds[0], conn_.srlBuf, sizeof(conn_.srlBuf), 1) != 0) std::abort();
    conn_.connected = 1;
    conn_.debugLogProc = SinkLog;
    conn_.errLogProc = SinkLog;
  }
  ~PairedSession() {
    // The client's end goes first, so that a writer still waiting to send
    // fails at once and can be joined.
    if (conn_.ctrlSocketR >= 0) close(conn_.ctrlSocketR);
    conn_.ctrlSocketR = conn_.ctrlSocketW = -1;
    DisposeSReadlineInfo(&conn_.ctrlSrl);
    FTPDeallocateHost(&conn_);
    if (writer_.joinable()) writer_.join();
    close(peer_);
  }
  PairedSession(const PairedSession &) = delete;
  PairedSession &operator=(const PairedSession &) = delete;

  FTPConnectionInfo *conn() { return &conn_; }

  // Sends `data` as the server and then ends the server's sending side, so
  // that the client's reads end at end of file. What fits the socket buffer
  // is written at once; a longer input is finished by a thread while the
  // client reads. The client may still send: its commands are never read.
  void Serve(const uint8_t *data, size_t size) {
    fcntl(peer_, F_SETFL, fcntl(peer_, F_GETFL) | O_NONBLOCK);
    size_t done = 0;
    while (done < size) {
      const ssize_t n = send(peer_, data + done, size - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (done == size) {
      shutdown(peer_, SHUT_WR);
      return;
    }
    writer_ = std::thread([this, data, done, size] {
      size_t at = done;
      while (at < size) {
        const ssize_t n = send(peer_, data + at, size - at, MSG_NOSIGNAL);
        if (n > 0) {
          at += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
          pollfd p{peer_, POLLOUT, 0};
          (void)poll(&p, 1, 1000);
        } else {
          break;  // the client has closed its end
        }
      }
      shutdown(peer_, SHUT_WR);
    });
  }

 private:
  FTPLibraryInfo lib_{};
  FTPConnectionInfo conn_{};
  int peer_ = -1;
  std::thread writer_;
};

}  // namespace kvfuzz

#endif
