// What the tests of the download and upload engines share: local files
// with their times, a logged-in session on the scripted fake, resume
// callbacks that record what they were told, a progress callback that can
// cancel, and a server that stalls a transfer.
#ifndef KAVEX_TESTS_SUPPORT_TRANSFER_SUPPORT_H
#define KAVEX_TESTS_SUPPORT_TRANSFER_SUPPORT_H

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ftplib/download.h"
#include "ftplib/ftp.h"
#include "tests/support/fake_ftp.h"
#include "tests/support/fake_session.h"
#include "testutil/tempdir.h"

namespace kvtest {

using Lines = std::vector<std::string>;

inline Lines Cat(Lines a, const Lines &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// "YYYYMMDDhhmmss" in UTC, as MDTM and SITE UTIME carry it.
inline std::string Stamp(time_t t) {
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y%m%d%H%M%S", &tm);
  return buf;
}

inline std::string Mdtm(time_t t) { return "213 " + Stamp(t); }

// Every byte value, CR and LF among them.
inline std::string Blob(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) % 256);
  return bytes;
}

// The file at `path` with `bytes`, modified (and accessed) at `mtime`.
inline void WriteFile(const std::string &path, const std::string &bytes, time_t mtime) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  const timespec ts[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

// The whole file; none when it cannot be read.
inline std::optional<std::string> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline time_t MtimeOf(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : static_cast<time_t>(-1);
}

inline bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A command as the tests compare it: SITE UTIME's access and change times
// (which reading the file moves) become "*"; its modification time stays.
inline std::string Comparable(std::string line) {
  if (!line.starts_with("SITE UTIME ")) return line;
  std::vector<std::string> words;
  for (size_t at = 0; at != std::string::npos;) {
    const size_t sp = line.find(' ', at);
    words.push_back(line.substr(at, sp == std::string::npos ? sp : sp - at));
    at = sp == std::string::npos ? sp : sp + 1;
  }
  if (words.size() != 7) return line;
  return "SITE UTIME " + words[2] + " * " + words[4] + " * " + words[6];
}

// A folder of its own for each test's local files.
struct TransferDir : TempDir {
  TransferDir() : TempDir("kv-transfer-") {}
};

// A logged-in session on a fake (declared after it, so that it closes first)
// that waits only briefly for an abort's replies; its transcript is compared
// through Comparable.
struct TransferSession : FakeLogin {
  explicit TransferSession(const FakeFtp &fake, size_t bufSize = 4096) : FakeLogin(fake, Options(bufSize)) {}

  static FakeLoginOptions Options(size_t bufSize) {
    FakeLoginOptions o = kPatientLogin;
    o.abortTimeout = 5;
    o.bufSize = bufSize;
    return o;
  }
  Lines Sent() const {
    Lines out = FakeLogin::Sent();
    for (std::string &line : out) line = Comparable(std::move(line));
    return out;
  }
};

inline const FakeRule kTwoRepliesToAbor = On("ABOR").Reply({"426 Transfer aborted.", "226 Abort successful."});

// The remote file of most cases, and a time well outside the clock-skew window.
inline constexpr char kRemote[] = "0123456789";
inline constexpr time_t kOld = 200000;  // seconds ago

// ---- The resume callbacks: answer what the test says and record what they were told ----

struct CallbackArgs {
  std::string local;
  int64_t localSize;
  time_t localTime;
  std::string remote;
  int64_t remoteSize;
  time_t remoteTime;
  int64_t startPoint;
  bool operator==(const CallbackArgs &) const = default;
};

// What the next callback answers, and every call it had.
struct ResumeCallback {
  static inline std::vector<CallbackArgs> calls;
  static inline int decision = kResumeDecisionBestGuess;
  static inline int64_t start = 0;
  static inline std::string replacement;  // a path the callback substitutes; empty: none

  static void Reset(int answer, int64_t startPoint, std::string path = "") {
    calls.clear();
    decision = answer;
    start = startPoint;
    replacement = std::move(path);
  }
  // The answer to give, after the start point for a resume was stored.
  static int Answer(int64_t *startPoint) {
    if (decision == kResumeDecisionResume) *startPoint = start;
    return decision;
  }
};

// ---- Progress: records every message, and cancels at one of them ----

struct Progress {
  static inline std::vector<int> messages;
  static inline FTPConnectionInfo *cancel = nullptr;  // set cancelXfer on it...
  static inline int cancelOn = 0;                     // ...at this message
  static void Proc(FTPConnectionInfo *, int mode) {
    messages.push_back(mode);
    if (cancel != nullptr && mode == cancelOn) cancel->cancelXfer = 1;
  }
  static void Reset(FTPConnectionInfo *conn = nullptr, int on = 0) {
    messages.clear();
    cancel = conn;
    cancelOn = on;
  }
};

// ---- Stalled transfers: time-outs, signals and cancel ----

using Clock = std::chrono::steady_clock;

inline double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A server whose data connection for `command` (RETR, STOR) is never read
// from nor written to. With `finalReply` the reply a server gives when the
// client closes a stalled upload is already waiting; without it the server
// answers only an abort.
inline std::vector<FakeRule> StalledRules(const char *command, bool finalReply) {
  return {On("SIZE").Reply({"550 No."}), On("MDTM").Reply({"550 No."}), On("REST").Reply({"350 Ok."}),
          On(command)
              .Reply({"150 Opening."})
              .Stall()
              .Then(finalReply ? std::vector<std::string>{"426 Connection closed."} : std::vector<std::string>{}),
          kTwoRepliesToAbor};
}

// When the engine logged its first error line: the moment it saw the time-out.
inline std::optional<Clock::time_point> gFirstError;
inline void TimedError(const FTPConnectionInfo *, const char *) {
  if (!gFirstError) gFirstError = Clock::now();
}

// An AlarmTicker callback: sets cancelXfer on gCancelTarget at the tick
// numbered gCancelAtTick.
inline FTPConnectionInfo *gCancelTarget = nullptr;
inline int gCancelAtTick = 0;
inline void CancelAtTick(int count) {
  if (count == gCancelAtTick && gCancelTarget != nullptr) gCancelTarget->cancelXfer = 1;
}

}  // namespace kvtest

#endif
