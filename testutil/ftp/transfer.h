// What the tests of the download and upload engines share: the session
// they run on, remote times as the fake answers them, resume callbacks that
// record what they were told, a progress callback that can cancel, and a
// server that stalls a transfer with the checks of how the transfer then
// ends.
//
// Conventions:
//  1. Every case runs on a FakeSession set up by TransferLogin() (session.h)
//     and local files in a TempDir of its own (files.h writes them).
//  2. Transcripts are compared through Comparable: the times of SITE UTIME
//     that the engine reads from the file as it sends it become "*".
//  3. The callbacks' records are process-wide: each case resets them first.
#ifndef KAVEX_TESTUTIL_FTP_TRANSFER_H
#define KAVEX_TESTUTIL_FTP_TRANSFER_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ftplib/download.h"
#include "ftplib/ftp.h"
#include "testutil/ftp/fake_ftp.h"
#include "testutil/ftp/result.h"
#include "testutil/ftp/session.h"
#include "testutil/lines.h"
#include "testutil/tempdir.h"
#include "testutil/ticker.h"

namespace kvtest {

// "YYYYMMDDhhmmss" in UTC, as MDTM and SITE UTIME carry it.
inline std::string Stamp(time_t t) {
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y%m%d%H%M%S", &tm);
  return buf;
}

// The fake's answer to MDTM for a file of time t.
inline std::string Mdtm(time_t t) { return "213 " + Stamp(t); }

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

// Each line through Comparable.
inline Lines Comparable(Lines lines) {
  for (std::string &line : lines) line = Comparable(std::move(line));
  return lines;
}

// The session of an engine test: PASV, limits that only a stuck transfer
// meets, a short wait for an abort's replies, and a buffer of bufSize.
inline FakeLoginOptions TransferLogin(size_t bufSize = 4096) {
  FakeLoginOptions o = kPatientLogin;
  o.abortTimeout = 5;
  o.bufSize = bufSize;
  return o;
}

// The two replies many servers give an abort.
inline const FakeRule kTwoRepliesToAbor = On("ABOR").Reply({"426 Transfer aborted.", "226 Abort successful."});

// The remote file of most cases, and a time well outside the clock-skew window.
inline constexpr char kRemote[] = "0123456789";
inline constexpr time_t kOld = 200000;  // seconds ago

// ---- The resume callbacks: answer what the test says and record what they were told ----

// What a resume callback was told, as one call's record.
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

  // Forgets the calls; the next ones answer `answer` (a resume from
  // startPoint), substituting `path` when it is not empty.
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
  // The progress callback to install.
  static void Proc(FTPConnectionInfo *, int mode) {
    messages.push_back(mode);
    if (cancel != nullptr && mode == cancelOn) cancel->cancelXfer = 1;
  }
  // Forgets the messages; cancels conn's transfer at message `on` (none without conn).
  static void Reset(FTPConnectionInfo *conn = nullptr, int on = 0) {
    messages.clear();
    cancel = conn;
    cancelOn = on;
  }
};

// ---- Stalled transfers: time-outs, signals and cancel ----

using Clock = std::chrono::steady_clock;

// The CPU time this thread has used, to tell a wait from a spin.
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

// One transfer of a fresh local file (the test's direction) on `s`.
using TransferRun = std::function<int(FakeSession &s, const TempDir &tmp)>;

// A transfer on a server that stalls it ends as timed out: the stall seen
// after about `xferTimeout` and by `noticeBy` seconds, the data command
// ended at once after it, the wait not spinning, the channel in step, and
// `sent` on the wire.
inline void ExpectStallTimesOut(const std::vector<FakeRule> &rules, uint32_t xferTimeout, double noticeBy,
                                const Lines &sent, const TransferRun &run) {
  TempDir tmp("kv-transfer-");
  FakeFtp ftp(rules);
  FakeSession s(ftp, TransferLogin());
  ASSERT_TRUE(s.ok);
  s.conn.xferTimeout = xferTimeout;
  s.conn.errLogProc = TimedError;
  gFirstError.reset();
  // A small send buffer: the stalled peer takes only a little of an upload.
  s.conn.dataSocketSBufSize = 16384;
  const auto t0 = Clock::now();
  const double cpu0 = ThreadCpuSeconds();
  const int r = run(s, tmp);
  const auto t1 = Clock::now();
  const double cpu = ThreadCpuSeconds() - cpu0;
  EXPECT_FTP_RESULT(r, s.conn, kFtpErrDataTimedOut);
  ASSERT_TRUE(gFirstError.has_value());
  const double seen = std::chrono::duration<double>(*gFirstError - t0).count();
  const double ended = std::chrono::duration<double>(t1 - *gFirstError).count();
  EXPECT_GE(seen, 0.9);
  EXPECT_LE(seen, noticeBy) << "the stall was noticed late";
  // An upload that fails closes its data socket at once, not after the linger time.
  EXPECT_LE(ended, 1.0) << "ending the command after the time-out blocked";
  EXPECT_LT(cpu, 0.5) << "the wait spins";
  s.ExpectInStep();
  EXPECT_EQ(Comparable(s.Sent()), sent);
}

// A stalled transfer under SIGALRM ticks (none when `first` is zero).
struct SignalCase {
  const char *name;
  size_t sendBuffer;                          // dataSocketSBufSize
  std::chrono::milliseconds first, interval;  // the ticks
  int cancelAt;  // the tick that cancels: ends a wait that would otherwise never end
  uint32_t xferTimeout;
  int result;
  Lines sent;
};

// The transfer ends with the case's result within the transfer limit, in
// step, with the case's commands on the wire.
inline void ExpectSignalsEndTheStall(const SignalCase &c, const std::vector<FakeRule> &rules, const TransferRun &run) {
  TempDir tmp("kv-transfer-");
  // The fake's thread takes no tick: every one interrupts the library's waits.
  const auto ftp = WithAlarmsBlocked([&] { return std::make_unique<FakeFtp>(rules); });
  FakeSession s(*ftp, TransferLogin());
  ASSERT_TRUE(s.ok);
  s.conn.xferTimeout = c.xferTimeout;
  s.conn.dataSocketSBufSize = c.sendBuffer;
  gCancelTarget = &s.conn;
  gCancelAtTick = c.cancelAt;
  const auto t0 = Clock::now();
  int r;
  {
    std::optional<AlarmTicker> ticks;
    if (c.first.count() > 0) ticks.emplace(c.first, c.interval, CancelAtTick);
    r = run(s, tmp);
  }
  const double took = std::chrono::duration<double>(Clock::now() - t0).count();
  gCancelTarget = nullptr;
  EXPECT_FTP_RESULT_ERRNO(r, s.conn, c.result, c.result);
  EXPECT_LT(took, 15.0) << "a wait or a close outlasted the transfer limit";
  s.ExpectInStep();
  EXPECT_EQ(Comparable(s.Sent()), c.sent);
}

// A cancel from the progress callback at message `cancelOn` aborts the
// stalled transfer within `atMost` seconds and keeps the channel in step.
inline void ExpectCancelAborts(const std::vector<FakeRule> &rules, int cancelOn, double atMost, const Lines &sent,
                               const TransferRun &run) {
  TempDir tmp("kv-transfer-");
  FakeFtp ftp(rules);
  FakeSession s(ftp, TransferLogin());
  ASSERT_TRUE(s.ok);
  s.conn.dataSocketSBufSize = 16384;
  s.conn.progress = Progress::Proc;
  Progress::Reset(&s.conn, cancelOn);
  const auto t0 = Clock::now();
  const int r = run(s, tmp);
  const double took = std::chrono::duration<double>(Clock::now() - t0).count();
  Progress::Reset();
  EXPECT_FTP_RESULT(r, s.conn, kFtpErrTransferAborted);
  EXPECT_LT(took, atMost);
  s.ExpectInStep();  // both replies to the abort were read
  EXPECT_EQ(Comparable(s.Sent()), sent);
}

// A row of a stall table: the transfer limit, and by when (seconds from
// the call) the stall must have been seen.
struct StallCase {
  const char *name;
  uint32_t xferTimeout;
  double noticeBy;
};

// ExpectStallTimesOut for each row, traced by its name.
inline void ExpectStallsTimeOut(std::initializer_list<StallCase> rows, const std::vector<FakeRule> &rules,
                                const Lines &sent, const TransferRun &run) {
  for (const StallCase &c : rows) {
    SCOPED_TRACE(c.name);
    ExpectStallTimesOut(rules, c.xferTimeout, c.noticeBy, sent, run);
  }
}

// A row of a cancel table: the progress message that sets cancelXfer, and
// the seconds the abort may take.
struct CancelCase {
  const char *name;
  int cancelOn;
  double atMost;
};

// ExpectCancelAborts for each row, traced by its name.
inline void ExpectCancelsAbort(std::initializer_list<CancelCase> rows, const std::vector<FakeRule> &rules,
                               const Lines &sent, const TransferRun &run) {
  for (const CancelCase &c : rows) {
    SCOPED_TRACE(c.name);
    ExpectCancelAborts(rules, c.cancelOn, c.atMost, sent, run);
  }
}

}  // namespace kvtest

#endif
