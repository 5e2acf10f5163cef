// The library's sessions in tests, one way for each kind of peer: the
// scripted fake (FakeSession, fake_ftp.h), a real server (ServerSession,
// ftp_servers.h), and a socket pair whose server side the test writes by
// hand (PairedSessionTest); and the log every session of a test program
// writes to.
//
// Conventions:
//  1. A session owns its library and session records, `lib` and `conn` (`c`
//     points at conn; a fixture has them as lib_ and conn_), set up by
//     FTPInitLibrary and FTPInitConnectionInfo; the test may change any
//     field before it connects.
//  2. Declare a session after the server it talks to, so that it closes first.
//  3. Debug and error lines go to gLog (DebugProc, ErrorProc) unless the test
//     installs procs of its own. Setting a session up clears gLog, and so
//     does a fake session's login: a test sees the lines of what it does.
//  4. A set-up or a login that fails is a fatal test failure (the test may
//     stop at HasFatalFailure()) and leaves `ok` false; a real session's
//     set-up throws instead, as its server does.
//  5. FakeSession and ServerSession are plain objects for a test body;
//     FakeSessionTest (a FakeSession) and PairedSessionTest are fixtures for
//     the tests of a file that share one.
//
//   FakeFtp ftp({On("CWD").Reply({"250 OK."})});
//   FakeSession s(ftp);
//   EXPECT_FTP_RESULT(FTPChdir(s.c, "pub"), s.conn, 0);   // result.h
//   EXPECT_EQ(s.Sent(), (Lines{"CWD pub"}));
#ifndef KAVEX_TESTUTIL_FTP_SESSION_H
#define KAVEX_TESTUTIL_FTP_SESSION_H

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ftplib/dircmds.h"
#include "ftplib/ftp.h"
#include "ftplib/init.h"
#include "ftplib/reply.h"
#include "ftplib/session.h"
#include "socketio/srl.h"
#include "strn/strn.h"
#include "testutil/ftp/fake_ftp.h"
#include "testutil/ftp/ftp_servers.h"
#include "testutil/lines.h"
#include "testutil/sockpair.h"

namespace kvtest {

// ---- The log ----

// Every debug and error line of the sessions of this test program.
struct LogLines {
  Lines debug;
  Lines error;
};
inline LogLines gLog;

inline void DebugProc(const FTPConnectionInfo *, const char *line) { gLog.debug.emplace_back(line); }
inline void ErrorProc(const FTPConnectionInfo *, const char *line) { gLog.error.emplace_back(line); }

// The commands in the debug lines from `first` on, as traced ("Cmd: X").
inline Lines TracedCommands(const Lines &debug, size_t first = 0) {
  Lines out;
  for (size_t i = first; i < debug.size(); ++i) {
    if (!debug[i].starts_with("Cmd: ")) continue;
    std::string cmd = debug[i].substr(5);
    while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == '\r')) cmd.pop_back();
    out.push_back(cmd);
  }
  return out;
}

// ---- Any session ----

// The next command reads its own reply: the channel is in step.
inline void ExpectInStep(FTPConnectionInfo *conn) {
  EXPECT_EQ(FTPCmd(conn, "NOOP"), 2);
  EXPECT_EQ(conn->lastFTPCmdResultNum, 200);
}

// The session's remote directory, or "<PWD gave r>" when FTPGetCWD fails.
inline std::string Cwd(FTPCIPtr c) {
  char buf[512];
  const int r = FTPGetCWD(c, buf, sizeof(buf));
  return r == 0 ? std::string(buf) : "<PWD gave " + std::to_string(r) + ">";
}

// An AlarmTicker callback (ticker.h): sets cancelXfer on gCancelTarget at
// the tick numbered gCancelAtTick, as a user's interrupt would.
inline FTPConnectionInfo *gCancelTarget = nullptr;
inline int gCancelAtTick = 0;
inline void CancelAtTick(int count) {
  if (count == gCancelAtTick && gCancelTarget != nullptr) gCancelTarget->cancelXfer = 1;
}

// ---- On the scripted fake ----

// How a fake session's record is set up; the defaults are what most tests use.
struct FakeLoginOptions {
  uint32_t connTimeout = 2;
  uint32_t ctrlTimeout = 3;
  std::optional<uint32_t> xferTimeout{};   // unset: the library's default
  std::optional<uint32_t> abortTimeout{};  // unset: the library's default
  std::optional<int32_t> dataPortMode{};   // unset: the library's default
  const char *anonPassword = nullptr;      // the library's default for anonymous logins, when set
  size_t bufSize = 4096;                   // the record's buffer
};

// For sessions that move files: PASV, and limits that only a stuck transfer meets.
inline constexpr FakeLoginOptions kPatientLogin{
    .connTimeout = 10, .ctrlTimeout = 20, .xferTimeout = 20, .dataPortMode = kDataPortModePasv};

// A session of "ann" (password "secret", or the user Reset names) on
// 127.0.0.1: one dial, log lines to gLog; logged in on a fake by Open().
class FakeSession {
 public:
  // The record set up (Reset), not connected.
  explicit FakeSession(const FakeLoginOptions &o = {}) : options(o) { Reset(); }
  // The record set up and logged in on `ftp` (Open).
  explicit FakeSession(const FakeFtp &ftp, const FakeLoginOptions &o = {}) : options(o) { Open(ftp); }
  ~FakeSession() { FTPShutdownHost(&conn); }
  FakeSession(const FakeSession &) = delete;
  FakeSession &operator=(const FakeSession &) = delete;

  // Ends any earlier session without a QUIT, clears gLog and sets the
  // records up afresh for `user` by `options`, not connected (the test sets
  // the port). False, and a test failure, when a set-up call fails.
  bool Reset(const char *user = "ann", const char *pass = "secret") {
    FTPShutdownHost(&conn);
    gLog = {};
    ok = false;
    ftp_ = nullptr;
    const int r = Prepare(user, pass);
    // A fatal failure, so that HasFatalFailure() tells the test to stop.
    if (r != 0) [r] { FAIL() << "setting up the session record failed: " << r; }();
    return r == 0;
  }
  // Reset, then logs in on `ftp` with FTPOpenHost and runs afterLogin (a
  // fixture's own checks and settings, part of the login); Sent() and gLog
  // start after that. False, and a test failure, when the login fails.
  bool Open(const FakeFtp &ftp, const std::function<void()> &afterLogin = {}) {
    if (!Reset()) return false;
    conn.port = ftp.port();
    const int r = FTPOpenHost(&conn);
    ok = r == 0;
    if (!ok) [r] { FAIL() << "login on the fake failed: " << r; }();
    if (ok && afterLogin) afterLogin();
    ftp_ = &ftp;
    base_ = ftp.Commands().size();
    gLog = {};
    return ok;
  }

  // The normalised commands sent since the login on the fake Open() used.
  Lines Sent() const { return ftp_ != nullptr ? CommandsAfter(*ftp_, base_) : Lines{}; }
  void ExpectInStep() { kvtest::ExpectInStep(&conn); }
  // Closes the session (no QUIT); the fake has closed its side of
  // `sessions` connections, and the open descriptors are fdsBefore again.
  void ExpectNoLeak(const FakeFtp &ftp, int sessions, int fdsBefore) {
    FTPShutdownHost(&conn);
    ASSERT_TRUE(ftp.WaitForSessionsEnded(sessions));
    EXPECT_EQ(OpenFdCount(), fdsBefore);
  }
  void ExpectNoLeak(const FakeFtp &ftp, int fdsBefore) { ExpectNoLeak(ftp, 1, fdsBefore); }

  FakeLoginOptions options;
  FTPLibraryInfo lib{};
  FTPConnectionInfo conn{};
  FTPCIPtr c = &conn;
  bool ok = false;  // logged in by the last Open()

 private:
  int Prepare(const char *user, const char *pass) {
    if (const int r = FTPInitLibrary(&lib); r != 0) return r;
    if (options.anonPassword != nullptr)
      Strncpy(lib.defaultAnonPassword, options.anonPassword, sizeof(lib.defaultAnonPassword));
    if (const int r = FTPInitConnectionInfo(&lib, &conn, options.bufSize); r != 0) return r;
    Strncpy(conn.host, "127.0.0.1", sizeof(conn.host));
    Strncpy(conn.user, user, sizeof(conn.user));
    Strncpy(conn.pass, pass, sizeof(conn.pass));
    conn.maxDials = 1;
    conn.connTimeout = options.connTimeout;
    conn.ctrlTimeout = options.ctrlTimeout;
    if (options.xferTimeout) conn.xferTimeout = *options.xferTimeout;
    if (options.abortTimeout) conn.abortTimeout = *options.abortTimeout;
    if (options.dataPortMode) conn.dataPortMode = *options.dataPortMode;
    conn.debugLogProc = DebugProc;
    conn.errLogProc = ErrorProc;
    return 0;
  }

  const FakeFtp *ftp_ = nullptr;
  size_t base_ = 0;
};

// A fixture of one FakeSession, its records as lib_ and conn_ and its
// options as options_; the session is shut down after each test.
class FakeSessionTest : public ::testing::Test {
 protected:
  explicit FakeSessionTest(const FakeLoginOptions &o = {}) : session_(o) {}
  void TearDown() override { FTPShutdownHost(&conn_); }

  // As FakeSession's.
  bool Reset(const char *user = "ann", const char *pass = "secret") { return session_.Reset(user, pass); }
  bool Open(const FakeFtp &ftp) { return session_.Open(ftp, [this] { AfterLogin(); }); }
  Lines Sent() const { return session_.Sent(); }
  void ExpectInStep() { session_.ExpectInStep(); }
  void ExpectNoLeak(const FakeFtp &ftp, int sessions, int fdsBefore) { session_.ExpectNoLeak(ftp, sessions, fdsBefore); }
  void ExpectNoLeak(const FakeFtp &ftp, int fdsBefore) { session_.ExpectNoLeak(ftp, fdsBefore); }
  // The fixture's own checks and settings once logged in; part of the login.
  virtual void AfterLogin() {}

  FakeSession session_;
  FakeLoginOptions &options_ = session_.options;
  FTPLibraryInfo &lib_ = session_.lib;
  FTPConnectionInfo &conn_ = session_.conn;
};

// ---- On a real server ----

// A session record for `srv` on 127.0.0.1 with the given login and buffer
// size, not opened: one dial, no redial delay, time limits that only a stuck
// server meets, log lines to gLog (cleared). It closes with FTPCloseHost
// (a QUIT while connected). Throws std::runtime_error when a set-up call fails.
struct ServerSession {
  FTPLibraryInfo lib{};
  FTPConnectionInfo conn{};
  FTPCIPtr c = &conn;

  static constexpr size_t kBufSize = 8192;

  ServerSession(const FtpServer &srv, std::string_view user, std::string_view pass, size_t bufSize = kBufSize) {
    if (FTPInitLibrary(&lib) != 0 || FTPInitConnectionInfo(&lib, &conn, bufSize) != 0)
      throw std::runtime_error("session record set-up failed");
    gLog = {};
    Strncpy(conn.host, "127.0.0.1", sizeof(conn.host));
    conn.port = srv.port();
    Strncpy(conn.user, std::string(user).c_str(), sizeof(conn.user));
    Strncpy(conn.pass, std::string(pass).c_str(), sizeof(conn.pass));
    conn.maxDials = 1;
    conn.redialDelay = 0;
    conn.connTimeout = 10;
    conn.ctrlTimeout = 20;
    conn.xferTimeout = 20;
    conn.debugLogProc = DebugProc;
    conn.errLogProc = ErrorProc;
  }
  // The server's user login.
  explicit ServerSession(const FtpServer &srv, size_t bufSize = kBufSize)
      : ServerSession(srv, srv.user(), srv.password(), bufSize) {}
  ~ServerSession() { FTPCloseHost(&conn); }  // harmless once closed
  ServerSession(const ServerSession &) = delete;
  ServerSession &operator=(const ServerSession &) = delete;

  // The commands this session has sent from the `first`-th on, as traced in
  // gLog (so that a mark is Commands().size()).
  Lines Commands(size_t first = 0) const { return After(TracedCommands(gLog.debug), first); }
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

// The server's name as a test name can carry it: letters and digits only.
inline std::string KindName(FtpServerKind kind) {
  std::string name;
  for (char ch : FtpServerKindName(kind))
    if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
  return name;
}

// The name of a test run against each server (INSTANTIATE_TEST_SUITE_P).
inline std::string ServerTestName(const ::testing::TestParamInfo<FtpServerKind> &info) {
  return KindName(info.param);
}

// So that a failing test names the server rather than the enum's bytes.
inline void PrintTo(FtpServerKind kind, std::ostream *out) { *out << FtpServerKindName(kind); }

// ---- On a socket pair ----

// A session wired to one end of a socket pair, for tests that play the
// server by hand: what the client sends is read from `peer`, replies are
// written to it (peer_). Connected as far as the library can tell, never
// logged in; its records are lib_ and conn_.
class PairedSessionTest : public ::testing::Test {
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
  // The library has closed the control connection.
  bool ShutDown() const { return conn_.ctrlSocketW == -1 && conn_.ctrlSocketR == -1; }

  FTPLibraryInfo lib_{};
  FTPConnectionInfo conn_{};
  int peer_ = -1;
};

}  // namespace kvtest

#endif
