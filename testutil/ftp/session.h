// A session of user "ann" on the scripted fake server (fake_ftp.h), as the
// library's tests of remote operations use it: a fixture that logs in, a
// session for tests without a fixture, and the pieces they are made of.
#ifndef KAVEX_TESTUTIL_FTP_SESSION_H
#define KAVEX_TESTUTIL_FTP_SESSION_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ftplib/ftp.h"
#include "ftplib/init.h"
#include "ftplib/reply.h"
#include "ftplib/session.h"
#include "testutil/ftp/session_fixture.h"
#include "strn/strn.h"
#include "testutil/ftp/fake_ftp.h"
#include "testutil/sockpair.h"

namespace kvtest {

// How the session record is set up; the defaults are what most tests use.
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

// Sets up `lib` and `conn` for `user` on 127.0.0.1 (one dial, log lines to
// gLog) without connecting; the caller sets the port. 0, or the result of the
// set-up call that failed.
inline int PrepareFakeLogin(FTPLibraryInfo *lib, FTPConnectionInfo *conn, const FakeLoginOptions &o,
                            const char *user = "ann", const char *pass = "secret") {
  if (const int r = FTPInitLibrary(lib); r != 0) return r;
  if (o.anonPassword != nullptr) Strncpy(lib->defaultAnonPassword, o.anonPassword, sizeof(lib->defaultAnonPassword));
  if (const int r = FTPInitConnectionInfo(lib, conn, o.bufSize); r != 0) return r;
  Strncpy(conn->host, "127.0.0.1", sizeof(conn->host));
  Strncpy(conn->user, user, sizeof(conn->user));
  Strncpy(conn->pass, pass, sizeof(conn->pass));
  conn->maxDials = 1;
  conn->connTimeout = o.connTimeout;
  conn->ctrlTimeout = o.ctrlTimeout;
  if (o.xferTimeout) conn->xferTimeout = *o.xferTimeout;
  if (o.abortTimeout) conn->abortTimeout = *o.abortTimeout;
  if (o.dataPortMode) conn->dataPortMode = *o.dataPortMode;
  conn->debugLogProc = DebugProc;
  conn->errLogProc = ErrorProc;
  return 0;
}

// The normalised commands the fake has had since its first `base`.
inline std::vector<std::string> CommandsAfter(const FakeFtp &ftp, size_t base) {
  const std::vector<std::string> all = ftp.NormalisedCommands();
  return {all.begin() + static_cast<std::ptrdiff_t>(std::min(base, all.size())), all.end()};
}

// The next command reads its own reply: the channel is in step.
inline void ExpectInStep(FTPConnectionInfo *conn) {
  EXPECT_EQ(FTPCmd(conn, "NOOP"), 2);
  EXPECT_EQ(conn->lastFTPCmdResultNum, 200);
}

// A session logged in on `ftp` for a test without a fixture; declared after
// the fake so that it closes first. Transcripts and log lines start after the
// login; a failed login is a test failure and leaves `ok` false.
struct FakeLogin {
  FTPLibraryInfo lib{};
  FTPConnectionInfo conn{};
  FTPCIPtr c = &conn;
  const FakeFtp &ftp;
  size_t base = 0;
  bool ok = false;

  explicit FakeLogin(const FakeFtp &fake, const FakeLoginOptions &options = {}) : ftp(fake) {
    if (PrepareFakeLogin(&lib, &conn, options) == 0) {
      conn.port = fake.port();
      ok = FTPOpenHost(&conn) == 0;
    }
    EXPECT_TRUE(ok) << "login on the fake failed";
    base = fake.Commands().size();
    gLog = {};
  }
  ~FakeLogin() { FTPShutdownHost(&conn); }
  FakeLogin(const FakeLogin &) = delete;
  FakeLogin &operator=(const FakeLogin &) = delete;

  std::vector<std::string> Sent() const { return CommandsAfter(ftp, base); }
  void ExpectInStep() { kvtest::ExpectInStep(&conn); }
};

// A session logged in on the fake by Open(); transcripts (Sent) and log lines
// start after the login.
class FakeSession : public ::testing::Test {
 protected:
  explicit FakeSession(FakeLoginOptions options = {}) : options_(options) {}
  void TearDown() override { FTPShutdownHost(&conn_); }

  // Ends any earlier session, then logs in on `ftp`.
  void Open(const FakeFtp &ftp) {
    FTPShutdownHost(&conn_);
    ASSERT_EQ(PrepareFakeLogin(&lib_, &conn_, options_), 0);
    conn_.port = ftp.port();
    ASSERT_EQ(FTPOpenHost(&conn_), 0);
    AfterLogin();
    base_ = ftp.Commands().size();
    gLog = {};
  }
  // For a fixture's own checks and settings once logged in; still part of the login.
  virtual void AfterLogin() {}

  std::vector<std::string> Sent(const FakeFtp &ftp) const { return CommandsAfter(ftp, base_); }
  void ExpectInStep() { kvtest::ExpectInStep(&conn_); }
  // After the session is gone and the fake has closed its side of `sessions`.
  void ExpectNoLeak(const FakeFtp &ftp, int sessions, int fdsBefore) {
    FTPShutdownHost(&conn_);
    ASSERT_TRUE(ftp.WaitForSessionsEnded(sessions));
    EXPECT_EQ(OpenFdCount(), fdsBefore);
  }
  void ExpectNoLeak(const FakeFtp &ftp, int fdsBefore) { ExpectNoLeak(ftp, 1, fdsBefore); }

  FakeLoginOptions options_;
  FTPLibraryInfo lib_{};
  FTPConnectionInfo conn_{};
  size_t base_ = 0;
};

}  // namespace kvtest

#endif
