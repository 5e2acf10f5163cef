// The library's session on a real server (ftp_servers.h), as the tests that
// run against every server use it, and the naming of those tests.
#ifndef KAVEX_TESTUTIL_FTP_REAL_SESSION_H
#define KAVEX_TESTUTIL_FTP_REAL_SESSION_H

#include <sys/socket.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ftplib/ftp.h"
#include "ftplib/init.h"
#include "ftplib/reply.h"
#include "ftplib/session.h"
#include "strn/strn.h"
#include "testutil/ftp/ftp_servers.h"

namespace kvtest {

// A session record for `srv` on 127.0.0.1 with the given login and buffer
// size, not opened: one dial, no redial delay, and time limits that only a
// stuck server meets. Declare it after the server, so that it closes first.
struct ServerSession {
  FTPLibraryInfo lib{};
  FTPConnectionInfo conn{};
  FTPCIPtr c = &conn;

  static constexpr size_t kBufSize = 8192;

  ServerSession(const FtpServer &srv, std::string_view user, std::string_view pass, size_t bufSize = kBufSize) {
    if (FTPInitLibrary(&lib) != 0 || FTPInitConnectionInfo(&lib, &conn, bufSize) != 0)
      throw std::runtime_error("session record set-up failed");
    Strncpy(conn.host, "127.0.0.1", sizeof(conn.host));
    conn.port = srv.port();
    Strncpy(conn.user, std::string(user).c_str(), sizeof(conn.user));
    Strncpy(conn.pass, std::string(pass).c_str(), sizeof(conn.pass));
    conn.maxDials = 1;
    conn.redialDelay = 0;
    conn.connTimeout = 10;
    conn.ctrlTimeout = 20;
    conn.xferTimeout = 20;
  }
  // The server's user login.
  explicit ServerSession(const FtpServer &srv, size_t bufSize = kBufSize)
      : ServerSession(srv, srv.user(), srv.password(), bufSize) {}
  ~ServerSession() { FTPCloseHost(&conn); }  // harmless once closed
  ServerSession(const ServerSession &) = delete;
  ServerSession &operator=(const ServerSession &) = delete;
};

// Logs in with raw commands on an open control connection: USER, then PASS
// when the server asks for it.
inline void LogInRaw(FTPConnectionInfo *c, const FtpServer &srv) {
  const int user = FTPCmd(c, "USER %s", srv.user().c_str());
  ASSERT_TRUE(user == 2 || user == 3) << user;
  if (user == 3) {
    ASSERT_EQ(FTPCmd(c, "PASS %s", srv.password().c_str()), 2);
  }
}

// The commands in the debug lines from `first` on, as traced ("Cmd: X" lines).
inline std::vector<std::string> TracedCommands(const std::vector<std::string> &debug, size_t first = 0) {
  std::vector<std::string> out;
  for (size_t i = first; i < debug.size(); ++i) {
    if (!debug[i].starts_with("Cmd: ")) continue;
    std::string cmd = debug[i].substr(5);
    while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == '\r')) cmd.pop_back();
    out.push_back(cmd);
  }
  return out;
}

// Reads a socket until the peer closes it (or it fails).
inline std::string RecvToEnd(int fd) {
  std::string got;
  char buf[8192];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// The server's name as a test name can carry it: letters and digits only.
inline std::string KindName(FtpServerKind kind) {
  std::string name;
  for (char ch : FtpServerKindName(kind))
    if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
  return name;
}

inline std::string ServerTestName(const ::testing::TestParamInfo<FtpServerKind> &info) {
  return KindName(info.param);
}

// So that a failing test names the server rather than the enum's bytes.
inline void PrintTo(FtpServerKind kind, std::ostream *out) { *out << FtpServerKindName(kind); }

}  // namespace kvtest

#endif
