// A session wired to one end of a socket pair, for tests that play the server
// by hand: what the client sends is read from `peer`, replies are written to it.
#ifndef KAVEX_TESTUTIL_FTP_SESSION_FIXTURE_H
#define KAVEX_TESTUTIL_FTP_SESSION_FIXTURE_H

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ftplib/ftp.h"
#include "ftplib/init.h"
#include "socketio/srl.h"

namespace kvtest {

// Every debug and error line of the sessions in this test program.
struct LogLines {
  std::vector<std::string> debug;
  std::vector<std::string> error;
};
inline LogLines gLog;

inline void DebugProc(const FTPConnectionInfo *, const char *line) { gLog.debug.emplace_back(line); }
inline void ErrorProc(const FTPConnectionInfo *, const char *line) { gLog.error.emplace_back(line); }

class PairedSession : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog = {};
    ASSERT_EQ(FTPInitLibrary(&lib_), 0);
    ASSERT_EQ(FTPInitConnectionInfo(&lib_, &conn_, 4096), 0);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peer_ = fds[1];
    conn_.ctrlSocketR = conn_.ctrlSocketW = fds[0];
    conn_.ctrlTimeout = 2;
    ASSERT_EQ(InitSReadlineInfo(&conn_.ctrlSrl, fds[0], conn_.srlBuf, sizeof(conn_.srlBuf), 2), 0);
    conn_.connected = 1;
    conn_.debugLogProc = DebugProc;
    conn_.errLogProc = ErrorProc;
  }
  void TearDown() override {
    if (conn_.ctrlSocketR >= 0) close(conn_.ctrlSocketR);
    DisposeSReadlineInfo(&conn_.ctrlSrl);
    FTPDeallocateHost(&conn_);
    if (peer_ >= 0) close(peer_);
  }
  // Writes server bytes.
  void Feed(std::string_view bytes) {
    ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the client has sent so far (without waiting).
  std::string Sent() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = recv(peer_, buf, sizeof(buf), MSG_DONTWAIT)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  bool ShutDown() const { return conn_.ctrlSocketW == -1 && conn_.ctrlSocketR == -1; }

  FTPLibraryInfo lib_{};
  FTPConnectionInfo conn_{};
  int peer_ = -1;
};

}  // namespace kvtest

#endif
