// Real FTP servers as test peers: vsftpd, proftpd, pure-ftpd and pyftpdlib, each
// started by a test as its own child, in the foreground, on 127.0.0.1.
//
// Conventions:
//  1. Needs root: pure-ftpd runs only as root, the servers chroot their logins,
//     and vsftpd's PAM service and the `ftp` account vsftpd and pure-ftpd run
//     anonymous as are given to each instance in a mount namespace of its own
//     (nothing under /etc is written, so instances cannot collide there).
//  2. The programs come from scripts/setup.sh: vsftpd, proftpd and pure-ftpd
//     unpacked under KV_FTPD_DIR, pyftpdlib under Debian's /usr/bin/python3.
//  3. A server that cannot start throws std::runtime_error naming the server and
//     quoting the end of its log. Tests let it fail them; nothing is skipped.
//  4. Each instance has its own control port, passive port range, temporary
//     folder, password and token, so any number run side by side (ctest -j).
//  5. Every login is chrooted (pyftpdlib: a virtual root) to root(), which the
//     test may fill and inspect directly. The user login may upload everywhere;
//     anonymous may too, except on vsftpd, which refuses an anonymous chroot
//     its anonymous user could write (its root belongs to the user login's
//     'daemon'; anonymous uploads get 553 there).
//  6. Files the test puts in root() belong to root: a login can read them but
//     overwrite them only if the test makes them writable to everyone
//     (pyftpdlib, which runs as root, can anyway).
//  7. A server dies with the thread that started it (so a test killed by a
//     time-out leaves none behind): start it on the test's main thread.
//  8. Close your connections before the server goes: its destructor waits up
//     to 2 s for open sessions to end before it stops them.
#ifndef KAVEX_TESTUTIL_FTP_FTP_SERVERS_H
#define KAVEX_TESTUTIL_FTP_FTP_SERVERS_H

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "testutil/tempdir.h"

namespace kvtest {

enum class FtpServerKind { kVsftpd, kProftpd, kPureFtpd, kPyftpdlib };

inline constexpr std::array<FtpServerKind, 4> kAllFtpServerKinds = {
    FtpServerKind::kVsftpd, FtpServerKind::kProftpd, FtpServerKind::kPureFtpd,
    FtpServerKind::kPyftpdlib};

// "vsftpd", "proftpd", "pure-ftpd" or "pyftpdlib".
std::string_view FtpServerKindName(FtpServerKind kind);

namespace detail {

// Owns a descriptor; closes it once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd &&other) noexcept : fd_(other.Release()) {}
  UniqueFd &operator=(UniqueFd &&other) noexcept;
  ~UniqueFd() { Reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release();
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A folder made with mkdtemp, removed with everything in it.
using TempDir = kvtest::TempDir;

// A started child in its own process group, stopped and reaped by Stop() or the
// destructor, so no test leaves a server (or one of its sessions) behind.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;
  // Takes over a child that fork() returned.
  void Adopt(pid_t pid) { pid_ = pid; }
  pid_t pid() const { return pid_; }
  // True while the child has not exited; reaps it (and keeps its status) if it has.
  bool Running();
  // Exit status as waitpid() gave it; only meaningful once Running() is false.
  int status() const { return status_; }
  // Waits a bounded time for the child's own children (sessions) to end, then
  // SIGTERM to the group, SIGKILL after a bound, and reaps it. A child that
  // has already been reaped is only forgotten.
  void Stop();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace detail

// One running server. Construction returns once the server's final "220 " greeting
// line has arrived on its port and the process is still alive and owns that
// port; destruction lets finished sessions end (2 s at most), stops the server
// and what is left of its sessions (SIGTERM, SIGKILL after a
// few seconds), reaps it and removes the temporary folder.
class FtpServer {
 public:
  // Throws std::runtime_error when the server cannot start (convention 3).
  explicit FtpServer(FtpServerKind kind);
  ~FtpServer() = default;
  FtpServer(const FtpServer &) = delete;
  FtpServer &operator=(const FtpServer &) = delete;

  FtpServerKind kind() const { return kind_; }
  std::string_view name() const { return FtpServerKindName(kind_); }
  uint16_t port() const { return port_; }
  // The folder logins see as "/"; inside the instance's temporary folder.
  const std::string &root() const { return root_; }
  // The instance's temporary folder (holds root() and the server's files).
  const std::string &folder() const { return dir_.path(); }
  const std::string &user() const { return user_; }
  const std::string &password() const { return password_; }
  // Whether "anonymous" (any password) logs in; true for all four kinds.
  bool anonymous() const { return anonymous_; }
  // Random text of this instance carried in its greeting; empty for pure-ftpd,
  // whose greeting stays its own.
  const std::string &token() const { return token_; }
  // The greeting the readiness check read, lines joined with '\n'.
  const std::string &greeting() const { return greeting_; }
  // The server's process; gone once the destructor has returned.
  pid_t pid() const { return pid_; }
  // The passive port range, both ends included; no other instance's overlaps it.
  uint16_t passive_low() const { return passive_low_; }
  uint16_t passive_high() const { return passive_high_; }

 private:
  enum class StartResult { kReady, kPortTaken, kFailed };

  StartResult TryStart(std::string *why);
  std::string LogTail() const;

  // Declared first so that it goes last, after the server has been stopped.
  detail::TempDir dir_;
  FtpServerKind kind_;
  std::string root_;  // dir_/root
  std::string log_;   // dir_/server.log: the server's stdout and stderr
  std::string user_ = "tester";
  std::string password_;
  bool anonymous_ = true;
  std::string token_;
  std::string greeting_;
  uint16_t port_ = 0;
  uint16_t passive_low_ = 0;
  uint16_t passive_high_ = 0;
  detail::UniqueFd passive_lock_;  // holds the passive range against other instances
  pid_t pid_ = -1;                 // kept after the stop, for the tests' checks
  detail::ChildProcess child_;
};

}  // namespace kvtest

#endif
