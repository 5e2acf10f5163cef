// The download and upload engines on the scripted server: every resume
// decision (through the callbacks and without them), the safety of the local
// file, resume after a cut data connection or any other early end (the part's
// time), temporary names and renames, the delete flags, line-end conversion,
// caller descriptors, time-outs and cancel.
#include "ftplib/download.h"
#include "ftplib/upload.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ftplib/internal/control.h"
#include "ftplib/reply.h"
#include "tests/support/session_fixture.h"
#include "ftplib/timer.h"
#include "tests/support/fake_ftp.h"
#include "tests/support/fake_session.h"
#include "testutil/sockpair.h"
#include "testutil/tempdir.h"
#include "testutil/ticker.h"

namespace {

using kvtest::FakeFtp;
using kvtest::FakeRule;
using kvtest::On;
using kvtest::OnLine;
using kvtest::OnPrefix;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Takes the first list by value, so shared constants such as kAsk stay as they are when a row adds
// its own commands to a copy.
Lines Cat(Lines a, const Lines &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// "YYYYMMDDhhmmss" in UTC, as MDTM and SITE UTIME carry it.
std::string Stamp(time_t t) {
  struct tm tm;
  // Broken down in UTC, so the stamp does not depend on the zone the tests run in: 938874600 gives
  // 19991002143000 everywhere.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y%m%d%H%M%S", &tm);
  return buf;
}

// 213 is FTP's file status reply, the code that answers a successful MDTM or SIZE. The tests
// refuse the same commands with 550 or 500.
std::string Mdtm(time_t t) { return "213 " + Stamp(t); }

// Every byte value, CR and LF among them.
std::string Blob(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // 131 is odd, so 256 successive values of i give 256 different bytes, and then the pattern
  // repeats. A piece lost or doubled shows in the content unless its length is a multiple of 256,
  // and different seeds give different files.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) % 256);
  return bytes;
}

// An ASSERT inside a helper leaves only the helper, which therefore has to return void. The
// calling test goes on after a failure here.
void WriteFile(const std::string &path, const std::string &bytes, time_t mtime) {
  // The stream is a temporary, flushed and closed at the end of this statement. The time has to be
  // set after that, because a write still to come would move the modification time again.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  const timespec ts[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

// An absent file gives nullopt and an empty one an empty string. The tables rely on the
// difference: a refused RETR must not leave a file it created, while an empty remote file must
// leave an empty local one.
std::optional<std::string> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whole seconds, which is as fine as the stamps the fake server sends. A file that cannot be
// examined gives -1, the value that also stands for an unknown remote time.
time_t MtimeOf(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : static_cast<time_t>(-1);
}

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A command as the tests compare it: SITE UTIME's access and change times
// (which reading the file moves) become "*"; its modification time stays.
std::string Comparable(std::string line) {
  if (!line.starts_with("SITE UTIME ")) return line;
  std::vector<std::string> words;
  // Splits at single spaces. At the last word find returns npos, so substr takes the rest of the
  // line and the index becomes npos too, which ends the loop.
  for (size_t at = 0; at != std::string::npos;) {
    const size_t sp = line.find(' ', at);
    words.push_back(line.substr(at, sp == std::string::npos ? sp : sp - at));
    at = sp == std::string::npos ? sp : sp + 1;
  }
  // SITE, UTIME, the name, three stamps and UTC make seven words, with the modification time in
  // the middle of the stamps. A line of another shape, such as one whose name holds a space, is
  // returned unchanged and compared as it was sent.
  if (words.size() != 7) return line;
  return "SITE UTIME " + words[2] + " * " + words[4] + " * " + words[6];
}

// Builds the expected line in the form that Comparable leaves behind, so that both sides of a
// comparison have the same two stamps starred out.
std::string UtimeLine(const std::string &name, time_t mtime) {
  return "SITE UTIME " + name + " * " + Stamp(mtime) + " * UTC";
}

// A folder of its own for each test's local files.
struct TempDir : kvtest::TempDir {
  TempDir() : kvtest::TempDir("kv-transfer-") {}
};

// A logged-in session on a fake (declared after it, so that it closes first)
// that waits only briefly for an abort's replies; its transcript is compared
// through Comparable.
struct Session : kvtest::FakeLogin {
  explicit Session(const FakeFtp &fake, size_t bufSize = 4096) : FakeLogin(fake, Options(bufSize)) {}

  // Static because it makes the argument of the base class constructor, which runs before there is
  // a Session to call it on.
  static kvtest::FakeLoginOptions Options(size_t bufSize) {
    kvtest::FakeLoginOptions o = kvtest::kPatientLogin;
    o.abortTimeout = 5;
    o.bufSize = bufSize;
    return o;
  }
  Lines Sent() const {
    // The qualified name matters: a plain Sent() would call this function again without end.
    Lines out = FakeLogin::Sent();
    for (std::string &line : out) line = Comparable(std::move(line));
    return out;
  }
};

// Aborting a running transfer is answered twice, by 426 for the transfer and by 226 for the ABOR
// itself. The engine has to read both; a reply left over would be taken for the answer to the next
// command.
const FakeRule kTwoRepliesToAbor = On("ABOR").Reply({"426 Transfer aborted.", "226 Abort successful."});

// ---- The resume callbacks: answer what the test says and record what they were told ----

struct CallbackArgs {
  // The two paths are kept as copies, since the pointers a callback receives need not outlive the
  // call.
  std::string local;
  int64_t localSize;
  time_t localTime;
  std::string remote;
  int64_t remoteSize;
  time_t remoteTime;
  // The value on entry, before the callback puts its own offset there.
  int64_t startPoint;
  // Lets a test compare a whole call with one EXPECT_EQ instead of seven.
  bool operator==(const CallbackArgs &) const = default;
};

// The callbacks are plain function pointers without a context argument, so their answer and their
// record have to be globals.
std::vector<CallbackArgs> gCalls;
int gDecision = kResumeDecisionBestGuess;
// Handed out only together with kResumeDecisionResume; with the other answers it has no effect.
int64_t gStart = 0;
std::string gReplacement;  // a path the callback substitutes; empty: none

// To be called before a transfer that uses a callback, because the answer and the recorded calls
// would otherwise be those of the test before.
void ResetCallback(int decision, int64_t start, std::string replacement = "") {
  gCalls.clear();
  gDecision = decision;
  gStart = start;
  gReplacement = std::move(replacement);
}

int DownloadCallback(const char **localpath, int64_t localsize, time_t localmtime, const char *remotepath,
                     int64_t remotesize, time_t remotemtime, int64_t *startPoint) {
  // Recorded first, since the next two lines may change the path and the start point that the
  // engine passed in.
  gCalls.push_back({*localpath, localsize, localmtime, remotepath, remotesize, remotemtime, *startPoint});
  // The engine goes on using this pointer after the callback has returned. The string is a global
  // and stays unchanged until the next ResetCallback, so the pointer holds for the whole transfer;
  // a local string would be gone.
  if (!gReplacement.empty()) *localpath = gReplacement.c_str();
  // Other decisions leave the start point as the engine set it, so a row cannot pass by accident
  // because of an offset it did not ask for.
  if (gDecision == kResumeDecisionResume) *startPoint = gStart;
  return gDecision;
}

// The mirror image of DownloadCallback: here the remote path is the one that may be replaced, and
// the local path is only read.
int UploadCallback(const char *localpath, int64_t localsize, time_t localmtime, const char **remotepath,
                   int64_t remotesize, time_t remotemtime, int64_t *startPoint) {
  gCalls.push_back({localpath, localsize, localmtime, *remotepath, remotesize, remotemtime, *startPoint});
  if (!gReplacement.empty()) *remotepath = gReplacement.c_str();
  if (gDecision == kResumeDecisionResume) *startPoint = gStart;
  return gDecision;
}

// ---- Download decisions ----

constexpr char kRemote[] = "0123456789";
constexpr time_t kOld = 200000;  // seconds ago: well outside the clock-skew window
// Puts the remote file far behind the local one, so that only the local file's age decides. At
// 46200 seconds the local file counts as newer and the download is refused; at 46199 the sizes
// decide instead.
constexpr time_t kTwoDays = 172800;

// An age rather than a point in time, so a table can be built without a clock and each run counts
// back from its own present.
struct Local {
  std::string bytes;
  time_t age;  // seconds before now; negative: in the future
};

// The local file's time afterwards: as it was, the remote one, or the time of writing.
enum class TimeAfter { kUnchanged, kRemoteTime, kNow };

// The defaults describe the simplest download: no local file, ten remote bytes, binary, resume
// allowed, no callback, success. A row names only what differs. Designated initialisers must
// follow the order of declaration, so moving a member here breaks the rows that use it.
struct DownloadCase {
  const char *name = "";
  std::optional<Local> local = std::nullopt;  // none: no local file
  std::string remote = kRemote;               // its size is what SIZE says
  std::optional<time_t> remoteAge = kOld;     // none: MDTM refused
  std::optional<std::string> served = std::nullopt;  // what RETR sends; none: all of remote
  int type = 'I';
  int resume = 1;
  int append = 0;
  int del = 0;
  std::optional<int> decision = std::nullopt;  // the callback's answer; none: no callback
  int64_t callbackStart = 0;
  // Placed first so that a narrow rule such as the one for REST 4 is met before the general one
  // for REST, which still answers the probe.
  std::vector<FakeRule> rules = {};  // ahead of the standard ones
  bool exactSecond = false;     // depends on the engine reading the same second as the test
  int result = 0;
  // Compared as a whole and in order, so one command too many fails a row just as a missing one
  // does.
  Lines sent = {};
  std::optional<std::string> after = std::nullopt;  // the local file afterwards; none: absent
  TimeAfter time = TimeAfter::kRemoteTime;
};

// What a fresh session sends before a binary download that may resume: type, size and time, then
// the restart probe with offset 1 and its return to 0. A later call on the same session leaves out
// TYPE and the probe, because the record already knows both answers.
const Lines kAsk = {"TYPE I", "SIZE f", "MDTM f", "REST 1", "REST 0"};
const Lines kFetch = {"PASV", "RETR f"};
// REST comes after PASV and directly before RETR, since an offset applies to the transfer command
// that follows it.
const Lines kResume4 = {"PASV", "REST 4", "RETR f"};

// Gathered inside RunDownload while the folder and the session still exist; the expectations are
// checked after both have gone.
struct DownloadOutcome {
  int result = 0;
  int errNo = 0;
  Lines sent;
  std::optional<std::string> after;
  time_t mtime = -1;
  time_t localTime = -1;
  time_t remoteTime = -1;
  std::vector<CallbackArgs> calls;
  // The two clock readings enclose the call. A file that should carry the time of its writing has
  // to lie between them, and equal values show that no second ticked during the run.
  time_t before = 0, afterNow = 0;
};

// Runs one row with its own folder, server and session, so that nothing one row leaves behind,
// such as a known restart capability, reaches the next. It only collects; apart from the check
// that the channel is in step, the judging is left to the caller.
DownloadOutcome RunDownload(const DownloadCase &c) {
  DownloadOutcome o;
  TempDir dir;
  const std::string path = dir / "local";
  // Read before the local file is written, so that both ages count from the same moment and the
  // lower bound for the time of writing is sure to be early enough.
  o.before = time(nullptr);
  if (c.local) {
    o.localTime = o.before - c.local->age;
    WriteFile(path, c.local->bytes, o.localTime);
  }
  if (c.remoteAge) o.remoteTime = o.before - *c.remoteAge;
  std::vector<FakeRule> rules = c.rules;
  // SIZE announces the length of remote even when served holds other bytes. That is how the rows
  // with short or overlong data arise: ten announced and, for example, five sent.
  rules.push_back(On("SIZE").Reply({"213 " + std::to_string(c.remote.size())}));
  rules.push_back(On("MDTM").Reply({c.remoteAge ? Mdtm(o.remoteTime) : "550 No such file."}));
  rules.push_back(On("REST").Reply({"350 Restarting."}));
  rules.push_back(On("RETR").Reply({"150 Opening."}).Send(c.served.value_or(c.remote)).Then({"226 Done."}));
  rules.push_back(On("DELE").Reply({"250 Deleted."}));
  FakeFtp ftp(rules);
  Session s(ftp);
  // The outcome is still empty here, so the comparison of the transcript in the test fails for
  // this row.
  if (!s.ok) return o;
  // Without a callback in the row the 0 is never asked for, because the call below then passes a
  // null pointer.
  ResetCallback(c.decision.value_or(0), c.callbackStart);
  // The -1 stands where a descriptor could be given; with it the path names the local file. The
  // three flags after it are resume, append and delete, in that order.
  o.result = FTPGetOneFile3(s.c, "f", path.c_str(), c.type, -1, c.resume, c.append, c.del,
                            c.decision ? DownloadCallback : nullptr, 0);
  // The fine clock: a file's time may already be ahead of time()'s coarse one.
  timespec end;
  clock_gettime(CLOCK_REALTIME, &end);
  o.afterNow = end.tv_sec;
  o.errNo = s.conn.errNo;
  // Taken before ExpectInStep, whose NOOP would otherwise end up in the transcript and in the
  // expected commands of each row.
  o.sent = s.Sent();
  o.after = ReadFile(path);
  o.mtime = MtimeOf(path);
  o.calls = gCalls;
  s.ExpectInStep();
  return o;
}

// A resume can be followed by hand: the local part is 0123, REST 4 is sent, the server serves
// 456789 and the file must read 0123456789. If served is left out, the server sends the remote
// file from its first byte, as it does for a whole fetch. The expected result, commands, content
// and time belong together, so a changed decision usually touches more than one of them.
std::vector<DownloadCase> DownloadCases() {
  const std::string kFour = "0123";
  return {
      // Without a callback: the best guess.
      {.name = "SameSizeAndTimeIsTheSameFile", .local = Local{kRemote, kOld}, .result = kFtpErrSameFile,
       .sent = kAsk, .after = kRemote, .time = TimeAfter::kUnchanged},
      {.name = "TimesOneSecondApartCountAsEqual", .local = Local{kRemote, kOld + 1}, .result = kFtpErrSameFile,
       .sent = kAsk, .after = kRemote, .time = TimeAfter::kUnchanged},
      {.name = "SameFileWithDeleteFlagDeletesTheRemote", .local = Local{kRemote, kOld}, .del = 1,
       .result = kFtpErrSameFile, .sent = Cat(kAsk, {"DELE f"}), .after = kRemote, .time = TimeAfter::kUnchanged},
      {.name = "SameSizeUnknownTimeKeepsTheRemote", .local = Local{kRemote, kOld}, .remoteAge = std::nullopt,
       .del = 1, .result = kFtpErrSameFile, .sent = kAsk, .after = kRemote, .time = TimeAfter::kUnchanged},
      {.name = "SameSizeSkewedTimesKeepTheRemote", .local = Local{kRemote, 600}, .del = 1,
       .result = kFtpErrSameFile, .sent = kAsk, .after = kRemote, .time = TimeAfter::kUnchanged},
      {.name = "LocalNewerIsRefused", .local = Local{kFour, kOld}, .remoteAge = kOld + 100, .del = 1,
       .result = kFtpErrLocalFileNewer, .sent = kAsk, .after = kFour, .time = TimeAfter::kUnchanged},
      {.name = "Local46200sOldRemoteTwoDaysOlderIsRefused", .local = Local{kFour, 46200},
       .remoteAge = 46200 + kTwoDays, .result = kFtpErrLocalFileNewer, .sent = kAsk, .after = kFour,
       .time = TimeAfter::kUnchanged},
      {.name = "Local46199sOldMakesTheSizesDecide", .local = Local{kFour, 46199}, .remoteAge = 46199 + kTwoDays,
       .served = "456789", .exactSecond = true, .sent = Cat(kAsk, kResume4), .after = kRemote},
      {.name = "LocalInTheFutureMakesTheSizesDecide", .local = Local{"0123456789ABC", -3600},
       .sent = Cat(kAsk, kFetch), .after = kRemote},
      {.name = "SmallerLocalResumes", .local = Local{kFour, kOld}, .remoteAge = std::nullopt, .served = "456789",
       .sent = Cat(kAsk, kResume4), .after = kRemote, .time = TimeAfter::kNow},
      {.name = "LargerLocalIsOverwritten", .local = Local{"0123456789ABCDEF", kOld}, .remoteAge = std::nullopt,
       .sent = Cat(kAsk, kFetch), .after = kRemote, .time = TimeAfter::kNow},
      {.name = "NewerRemoteIsFetchedWhole", .local = Local{kFour, kOld + 100}, .sent = Cat(kAsk, kFetch),
       .after = kRemote},
      // Without a size no time is asked either.
      {.name = "NoLocalFileNoRemoteSizeFetchesWhole", .rules = {On("SIZE").Reply({"500 Unknown command."})},
       .sent = {"TYPE I", "SIZE f", "REST 1", "REST 0", "PASV", "RETR f"}, .after = kRemote, .time = TimeAfter::kNow},
      {.name = "EmptyRemoteCreatesTheFileWithoutDataCommand", .remote = "", .sent = kAsk, .after = ""},
      {.name = "EmptyRemoteTruncatesAnOlderLocal", .local = Local{"stale", kOld + 100}, .remote = "",
       .sent = kAsk, .after = ""},
      {.name = "EmptyRemoteAndEmptyLocalAreTheSameFile", .local = Local{"", kOld}, .remote = "",
       .result = kFtpErrSameFile, .sent = kAsk, .after = "", .time = TimeAfter::kUnchanged},
      {.name = "AsciiNeverCallsASameSizedFileTheSame", .local = Local{kRemote, kOld}, .type = 'A',
       .sent = {"SIZE f", "MDTM f", "TYPE I", "REST 1", "REST 0", "TYPE A", "PASV", "RETR f"}, .after = kRemote},
      {.name = "AsciiNeverResumes", .local = Local{kFour, kOld}, .remoteAge = std::nullopt, .type = 'A',
       .sent = {"SIZE f", "MDTM f", "TYPE I", "REST 1", "REST 0", "TYPE A", "PASV", "RETR f"}, .after = kRemote,
       .time = TimeAfter::kNow},
      {.name = "WithoutResumeFlagOverwrites", .local = Local{kFour, kOld}, .resume = 0,
       .sent = {"TYPE I", "SIZE f", "MDTM f", "PASV", "RETR f"}, .after = kRemote},
      {.name = "AppendFlagAppends", .local = Local{"abc", kOld}, .resume = 0, .append = 1,
       .sent = {"TYPE I", "SIZE f", "MDTM f", "PASV", "RETR f"}, .after = std::string("abc") + kRemote},
      {.name = "ServerWithoutRestOverwrites", .local = Local{kFour, kOld},
       .rules = {On("REST").Reply({"502 REST not implemented."})},
       .sent = {"TYPE I", "SIZE f", "MDTM f", "REST 1", "PASV", "RETR f"}, .after = kRemote},
      // Refused during the resume itself: the file is written again from empty.
      {.name = "RestRefused502RewritesFromEmpty", .local = Local{kFour, kOld}, .remoteAge = std::nullopt,
       .rules = {OnLine("REST 4").Reply({"502 No restarts."})}, .sent = Cat(kAsk, kResume4), .after = kRemote,
       .time = TimeAfter::kNow},
      {.name = "RestRefused550RewritesFromEmpty", .local = Local{kFour, kOld}, .remoteAge = std::nullopt,
       .rules = {OnLine("REST 4").Reply({"550 Restart not allowed."})}, .sent = Cat(kAsk, kResume4),
       .after = kRemote, .time = TimeAfter::kNow},
      // The existing file survives a RETR the server refuses.
      {.name = "RefusedRetrKeepsTheOldFile", .local = Local{"precious", kOld + 100},
       .rules = {On("RETR").Reply({"550 Permission denied."})}, .result = kFtpErrStartDataTransfer,
       .sent = Cat(kAsk, kFetch), .after = "precious", .time = TimeAfter::kUnchanged},
      {.name = "RefusedRetrRemovesTheFileItCreated", .rules = {On("RETR").Reply({"550 Permission denied."})},
       .result = kFtpErrStartDataTransfer, .sent = Cat(kAsk, kFetch), .after = std::nullopt},
      {.name = "RefusedRetrKeepsThePartToResume", .local = Local{kFour, kOld}, .remoteAge = std::nullopt,
       .rules = {On("RETR").Reply({"550 Permission denied."})}, .result = kFtpErrStartDataTransfer,
       .sent = Cat(kAsk, kResume4), .after = kFour, .time = TimeAfter::kUnchanged},
      // Through the callback.
      {.name = "CallbackSkips", .local = Local{kFour, kOld}, .resume = 0, .decision = kResumeDecisionSkip,
       .sent = kAsk, .after = kFour, .time = TimeAfter::kUnchanged},
      {.name = "CallbackSkipWithDeleteFlagDeletesTheRemote", .local = Local{kFour, kOld}, .del = 1,
       .decision = kResumeDecisionSkip, .sent = Cat(kAsk, {"DELE f"}), .after = kFour,
       .time = TimeAfter::kUnchanged},
      {.name = "CallbackResumesFromItsOffset", .local = Local{kFour, kOld}, .served = "456789",
       .decision = kResumeDecisionResume, .callbackStart = 4, .sent = Cat(kAsk, kResume4), .after = kRemote},
      {.name = "CallbackResumeAtTheRemoteSizeIsASkip", .local = Local{kRemote, kOld},
       .decision = kResumeDecisionResume, .callbackStart = 10, .sent = kAsk, .after = kRemote,
       .time = TimeAfter::kUnchanged},
      {.name = "CallbackResumeBeyondTheRemoteSizeFails", .local = Local{kFour, kOld},
       .decision = kResumeDecisionResume, .callbackStart = 11, .result = kFtpErrSetRestartPoint, .sent = kAsk,
       .after = kFour, .time = TimeAfter::kUnchanged},
      {.name = "CallbackOverwrites", .local = Local{"a much longer old file", kOld},
       .decision = kResumeDecisionOverwrite, .sent = Cat(kAsk, kFetch), .after = kRemote},
      {.name = "CallbackAppends", .local = Local{"abc", kOld}, .decision = kResumeDecisionAppend,
       .sent = Cat(kAsk, kFetch), .after = std::string("abc") + kRemote},
      {.name = "CallbackLeavesItToTheBestGuess", .local = Local{kRemote, kOld},
       .decision = kResumeDecisionBestGuess, .result = kFtpErrSameFile, .sent = kAsk, .after = kRemote,
       .time = TimeAfter::kUnchanged},
      {.name = "CallbackUnknownAnswerOverwrites", .local = Local{"0123456789ABC", kOld}, .decision = 42,
       .sent = Cat(kAsk, kFetch), .after = kRemote},
      {.name = "CallbackNotAskedWithoutLocalFile", .resume = 0, .decision = kResumeDecisionSkip,
       .sent = Cat(kAsk, kFetch), .after = kRemote},
      // The size the server announced against the local file's end: start point plus bytes received.
      {.name = "ShortDataThenSuccessFailsAndKeepsThePart", .served = "01234",
       .result = kFtpErrDataTransferFailed, .sent = Cat(kAsk, kFetch), .after = "01234"},
      {.name = "ShortResumeFailsAndKeepsThePart", .local = Local{kFour, kOld}, .served = "4567",
       .result = kFtpErrDataTransferFailed, .sent = Cat(kAsk, kResume4), .after = "01234567"},
      // REST answered 350, then the data from byte 0: the file is emptied for a whole fetch next time.
      {.name = "RestartIgnoredEmptiesTheFile", .local = Local{kFour, kOld}, .served = kRemote,
       .result = kFtpErrDataTransferFailed, .sent = Cat(kAsk, kResume4), .after = ""},
      // Without a restart a longer file is what the server has now.
      {.name = "LongerWithoutRestartIsKept", .served = "0123456789AB", .sent = Cat(kAsk, kFetch),
       .after = "0123456789AB"},
      {.name = "AppendComparesWhatCame", .local = Local{"abc", kOld}, .served = "01234", .resume = 0, .append = 1,
       .result = kFtpErrDataTransferFailed, .sent = {"TYPE I", "SIZE f", "MDTM f", "PASV", "RETR f"},
       .after = "abc01234"},
      // Line ends change a text's size: ASCII sizes are not compared.
      {.name = "AsciiSizeMismatchSucceeds", .served = "01234", .type = 'A',
       .sent = {"SIZE f", "MDTM f", "TYPE I", "REST 1", "REST 0", "TYPE A", "PASV", "RETR f"}, .after = "01234"},
  };
}

TEST(DownloadDecision, EachDecisionSendsItsCommandsAndLeavesTheRightFile) {
  for (const DownloadCase &c : DownloadCases()) {
    SCOPED_TRACE(c.name);
    DownloadOutcome o;
    // A case that needs the engine's clock in the test's second runs again when a second ticked.
    for (int attempt = 0; attempt < 3; ++attempt) {
      o = RunDownload(c);
      // Rows that do not depend on the second are done after one run. For the others the third
      // outcome is judged even if the clock ticked again.
      if (!c.exactSecond || o.before == o.afterNow) break;
    }
    EXPECT_EQ(o.result, c.result);
    // errNo is compared only after a failure; what it holds after a success is not laid down here.
    if (c.result < 0) {
      EXPECT_EQ(o.errNo, c.result);
    }
    EXPECT_EQ(o.sent, c.sent);
    EXPECT_EQ(o.after, c.after);
    // A file written without a known remote time keeps the time of its writing, which is only
    // known to lie between the two clock readings.
    if (c.after && c.time == TimeAfter::kNow) {
      EXPECT_GE(o.mtime, o.before);
      EXPECT_LE(o.mtime, o.afterNow);
    } else if (c.after) {
      // When no file is expected there is no time to compare, so neither branch runs.
      EXPECT_EQ(o.mtime, c.time == TimeAfter::kRemoteTime ? o.remoteTime : o.localTime);
    }
    // The callback decides about an existing local file, so without one it must not be asked even
    // though the row supplies it.
    if (c.decision && c.local) {
      // The path lies in a folder that differs from run to run, so it is blanked on both sides. A
      // refused MDTM shows as a remote time of -1, and the start point is expected to be 0 on
      // entry.
      const CallbackArgs want{"", static_cast<int64_t>(c.local->bytes.size()), o.localTime, "f",
                              static_cast<int64_t>(c.remote.size()), o.remoteTime, 0};
      ASSERT_EQ(o.calls.size(), 1u);
      CallbackArgs got = o.calls[0];
      got.local = "";
      EXPECT_EQ(got, want);
    } else {
      EXPECT_TRUE(o.calls.empty());
    }
  }
}

// Resume and delete are both switched on. If size and time alone made a match, the directory would
// pass for the finished file and the remote one would be deleted.
TEST(DownloadDecision, LocalDirectoryIsNeverTheSameFile) {
  TempDir dir;
  const std::string path = dir / "local";
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The remote file has the directory's size and time.
  FakeFtp ftp({On("SIZE").Reply({"213 " + std::to_string(st.st_size)}), On("MDTM").Reply({Mdtm(st.st_mtime)}),
               On("REST").Reply({"350 Ok."}), On("DELE").Reply({"250 Deleted."})});
  Session s(ftp);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(FTPGetOneFile3(s.c, "f", path.c_str(), 'I', -1, 1, 0, 1, nullptr, 0), kFtpErrOpenFailed);
  EXPECT_EQ(s.Sent(), kAsk);  // no DELE
  EXPECT_TRUE(std::filesystem::is_directory(path));
  s.ExpectInStep();
}

// The decision is made about the file that was asked for, but the data has to go to the name the
// callback hands back. The first file must keep its four bytes.
TEST(DownloadDecision, CallbackMayNameAnotherLocalFile) {
  TempDir dir;
  const std::string asked = dir / "asked", chosen = dir / "chosen";
  WriteFile(asked, "keep", time(nullptr) - kOld);
  FakeFtp ftp({On("SIZE").Reply({"213 10"}), On("MDTM").Reply({"550 No."}), On("REST").Reply({"350 Ok."}),
               On("RETR").Reply({"150 Opening."}).Send(kRemote).Then({"226 Done."})});
  Session s(ftp);
  ASSERT_TRUE(s.ok);
  // The path is copied into a global, from which the callback takes the pointer it returns.
  ResetCallback(kResumeDecisionOverwrite, 0, chosen);
  EXPECT_EQ(FTPGetOneFile3(s.c, "f", asked.c_str(), 'I', -1, 1, 0, 0, DownloadCallback, 0), 0);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].local, asked);
  EXPECT_EQ(ReadFile(chosen), kRemote);
  EXPECT_EQ(ReadFile(asked), "keep");
  EXPECT_EQ(s.Sent(), Cat(kAsk, kFetch));
}

// A name the caller gave is followed as cp follows it, links included.
TEST(DownloadDecision, LinkTheCallerNamesIsFollowed) {
  TempDir dir;
  const std::string real = dir / "real", link = dir / "link";
  // The target does not exist yet, so writing through the link has to create it under its own
  // name.
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  FakeFtp ftp({On("SIZE").Reply({"213 10"}), On("MDTM").Reply({"550 No."}),
               On("RETR").Reply({"150 Opening."}).Send(kRemote).Then({"226 Done."})});
  Session s(ftp);
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(FTPGetOneFile3(s.c, "f", link.c_str(), 'I', -1, 0, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(ReadFile(real), kRemote);
  struct stat st;
  // lstat does not follow the link, so it tells whether the link itself is still there after the
  // download.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// ---- Download: line ends, descriptors ----

struct Progress {
  // Static because the progress callback has no argument for a test's own data. The values outlive
  // a test, so Reset has to come before each use.
  static inline std::vector<int> messages;
  static inline FTPConnectionInfo *cancel = nullptr;  // set cancelXfer on it...
  static inline int cancelOn = 0;                     // ...at this message
  static void Proc(FTPConnectionInfo *, int mode) {
    // Noted before the flag is set, so the message that cancels is itself part of the record.
    messages.push_back(mode);
    // Only sets a flag in the record. The engine has to notice it on its own, which is what the
    // cancel tests measure.
    if (cancel != nullptr && mode == cancelOn) cancel->cancelXfer = 1;
  }
  // Without arguments it disarms the cancel. Tests that armed it do so right after the transfer,
  // before the connection it points to goes out of scope.
  static void Reset(FTPConnectionInfo *conn = nullptr, int on = 0) {
    messages.clear();
    cancel = conn;
    cancelOn = on;
  }
};

TEST(DownloadAscii, EveryCarriageReturnIsDropped) {
  const struct {
    const char *name;
    size_t bufSize;
    std::string remote;
    std::string local;
  } cases[] = {
      {"CrLfBecomesLf", 4096, "a\r\nb\r\n", "a\nb\n"},
      {"LoneCrIsDropped", 4096, "a\rb\r\r\nc", "ab\nc"},
      // Blocks of 16 bytes: the first ends on a CR, the second (and the file) too.
      {"CrEndingABlock", 16, std::string(15, 'x') + "\r\n" + std::string(14, 'y') + "\r",
       std::string(15, 'x') + "\n" + std::string(14, 'y')},
      {"MoreThanTheOutputBuffer", 4096, std::string(3000, '\r') + std::string(1000, 'z') + "\r\n",
       std::string(1000, 'z') + "\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "text";
    FakeFtp ftp({On("SIZE").Reply({"550 No."}), On("MDTM").Reply({"550 No."}),
                 On("RETR").Reply({"150 Opening."}).Send(c.remote).Then({"226 Done."})});
    Session s(ftp, c.bufSize);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(FTPGetOneFile3(s.c, "t", path.c_str(), 'A', -1, 0, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(ReadFile(path), c.local);
    // Counts what came over the connection, before the carriage returns are dropped: a\r\nb\r\n
    // counts as 6 although 4 bytes are written.
    EXPECT_EQ(s.conn.bytesTransferred, static_cast<int64_t>(c.remote.size()));
    // No TYPE, because the session already is in ASCII; no MDTM after the refused SIZE; and no
    // restart probe without the resume flag.
    EXPECT_EQ(s.Sent(), (Lines{"SIZE t", "PASV", "RETR t"}));
  }
}

TEST(DownloadDescriptor, IsWrittenFromItsPositionAndStaysOpen) {
  TempDir dir;
  const std::string path = dir / "out";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "HEADtail", 8), 8);
  // Moved back behind HEAD, so the data must overwrite tail and leave the first four bytes alone.
  // A download that rewound or emptied the file would lose them.
  ASSERT_EQ(lseek(fd, 4, SEEK_SET), 4);
  const std::string bytes = Blob(10000, 3);
  FakeFtp ftp({On("RETR").Reply({"150 Opening."}).Send(bytes).Then({"226 Done."})});
  Session s(ftp);
  ASSERT_TRUE(s.ok);
  s.conn.progress = Progress::Proc;
  Progress::Reset();
  // If the engine did ask, this answer would skip the transfer and the content below would be
  // missing.
  ResetCallback(kResumeDecisionSkip, 0);
  EXPECT_EQ(FTPGetOneFile3(s.c, "f", nullptr, 'I', fd, 1, 0, 0, DownloadCallback, 0), 0);
  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(s.Sent(), (Lines{"TYPE I", "PASV", "RETR f"}));  // nothing examined, nothing asked
  // No update lies between the two: for a caller's descriptor StartTransferTimer switches the
  // meter off, and start and end are told regardless of it.
  EXPECT_EQ(Progress::messages, (std::vector<int>{kProgressStart, kProgressEnd}));
  // F_GETFD fails with -1 on a closed descriptor, so this shows that the engine left the caller's
  // one open.
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  // Started at 4 and wrote 10000 bytes, so the position is 10004. A writer that used absolute
  // offsets would not have moved it.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 4 + static_cast<off_t>(bytes.size()));
  close(fd);
  EXPECT_EQ(ReadFile(path), "HEAD" + bytes);
  s.ExpectInStep();
}

// A reader that has gone fails the download and never ends the program:
// SIGPIPE stays at its default action during the call.
TEST(DownloadDescriptor, ReaderThatHasGoneFailsTheDownload) {
  for (const int type : {'I', 'A'}) {
    SCOPED_TRACE(static_cast<char>(type));
    FakeFtp ftp({On("RETR").Reply({"150 Opening."}).Send(Blob(10000, 7)).Then({"226 Done."})});
    Session s(ftp);
    ASSERT_TRUE(s.ok);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With its read end closed, a write to the pipe fails with EPIPE and raises SIGPIPE.
    close(fds[0]);
    sigset_t pipeOnly, oldMask, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    // The default action ends the process, so a signal that got through would stop the whole test
    // program instead of failing one expectation.
    void (*const oldAction)(int) = signal(SIGPIPE, SIG_DFL);
    // Unblocked as well, because a signal blocked by the surrounding program would only wait
    // unseen and the test would prove nothing.
    pthread_sigmask(SIG_UNBLOCK, &pipeOnly, &oldMask);
    EXPECT_EQ(FTPGetOneFile3(s.c, "f", nullptr, type, fds[1], 0, 0, 0, nullptr, 0), kFtpErrFileWrite);
    // Also looks for a signal that was held back during the call and left behind.
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    signal(SIGPIPE, oldAction);
    close(fds[1]);
    EXPECT_EQ(s.conn.errNo, kFtpErrFileWrite);
    // The failure is reported through the result and errNo only; no line goes to the error log.
    EXPECT_TRUE(kvtest::gLog.error.empty());
    // The session starts in ASCII.
    EXPECT_EQ(s.Sent(), type == 'I' ? (Lines{"TYPE I", "PASV", "RETR f"}) : (Lines{"PASV", "RETR f"}));
    // The server has sent its replies for the transfer, and they must have been read although the
    // local side failed.
    s.ExpectInStep();
  }
}

// ---- Download resume after a cut data connection ----

// The next download of "big" into the part at `path` sends `sent` and
// leaves the remote file whole, with its time.
void ExpectTheNextCallFinishes(Session &s, const std::string &path, const std::string &remote, time_t remoteTime,
                               const Lines &sent) {
  // The transcript covers the whole session, so what this call sends is the part behind the mark.
  const size_t mark = s.Sent().size();
  EXPECT_EQ(FTPGetOneFile3(s.c, "big", path.c_str(), 'I', -1, 1, 0, 0, nullptr, 0), 0);
  // Read before the ExpectInStep at the end, whose NOOP is not a command of the download. The
  // caller's earlier one lies before the mark.
  const Lines all = s.Sent();
  EXPECT_EQ(Lines(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()), sent);
  const std::optional<std::string> got = ReadFile(path);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), remote.size());
  // A plain comparison inside EXPECT_TRUE reports just false on a mismatch; EXPECT_EQ would print
  // two files of 100000 bytes or more.
  EXPECT_TRUE(*got == remote);
  EXPECT_EQ(MtimeOf(path), remoteTime);
  s.ExpectInStep();
}

TEST(DownloadResume, CutTransferLeavesAPartThatTheNextCallCompletes) {
  const std::string remote = Blob(100000, 5);
  constexpr size_t kCut = 40000;
  const struct {
    const char *name;
    std::vector<FakeRule> rest;  // how the server answers the restart
    std::string second;          // what its second RETR sends
  } cases[] = {
      {"RestAccepted", {OnLine("REST 40000").Reply({"350 Restarting at 40000."})}, remote.substr(kCut)},
      {"RestRefusedStartsOver", {OnLine("REST 40000").Reply({"502 No restarts."})}, remote},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "big";
    const time_t remoteTime = time(nullptr) - kOld;
    // The answer to REST 40000 stands ahead of the general one, so the probe with offsets 1 and 0
    // succeeds in both cases and only the real restart may be refused.
    std::vector<FakeRule> rules = c.rest;
    rules.push_back(On("SIZE").Reply({"213 100000"}));
    rules.push_back(On("MDTM").Reply({Mdtm(remoteTime)}));
    rules.push_back(On("REST").Reply({"350 Restarting."}));
    // Used once: the first RETR breaks off after 40000 bytes and ends with 426, and the second
    // falls through to the next rule.
    rules.push_back(On("RETR").Times(1).Reply({"150 Opening."}).Send(remote).CutAfter(kCut).Then(
        {"426 Connection closed; transfer aborted."}));
    rules.push_back(On("RETR").Reply({"150 Opening."}).Send(c.second).Then({"226 Done."}));
    FakeFtp ftp(rules);
    Session s(ftp);
    ASSERT_TRUE(s.ok);

    // The data connection closing early looks like the end of the file to the reader. It is the
    // 426 afterwards that makes the call fail.
    EXPECT_EQ(FTPGetOneFile3(s.c, "big", path.c_str(), 'I', -1, 1, 0, 0, nullptr, 0), kFtpErrRetrFailed);
    EXPECT_EQ(s.conn.errNo, kFtpErrRetrFailed);
    EXPECT_EQ(ReadFile(path), remote.substr(0, kCut));  // the part stays...
    EXPECT_EQ(MtimeOf(path), remoteTime);              // ...and never looks newer than the remote file
    s.ExpectInStep();

    // The commands are the same whether the restart is accepted or not. After a refusal the plain
    // RETR brings the file from byte 0, and the part has to be written again from empty.
    ExpectTheNextCallFinishes(s, path, remote, remoteTime, {"SIZE big", "MDTM big", "PASV", "REST 40000", "RETR big"});
  }
}

// ---- A download that ends early, however it ends: the next call takes it up ----

// A remote time a few hours old lies inside the clock-skew window, where the
// times are compared: a part left with the time of its writing would pass for
// a newer local file (-176) and never be fetched again.
constexpr time_t kHoursAgo = 3 * 3600;

// A file size limit for the calling process while it lives, with SIGXFSZ
// ignored: writes beyond it fail (EFBIG) as they would on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    // Saved first, since the destructor needs the old limit.
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that the
    // engine can handle.
    old_ = signal(SIGXFSZ, SIG_IGN);
    rlimit r = saved_;
    // Only the soft limit is lowered. A process without privileges cannot raise its hard limit
    // again, so the old state could not be restored.
    r.rlim_cur = limit;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &r), 0);
  }
  ~FileSizeLimit() {
    // The limit goes back before the signal's action does, so no write in between can run into the
    // limit with the default action in force.
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_);
  }
  // A copy would restore the process-wide settings a second time, possibly after someone else had
  // changed them.
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;

 private:
  rlimit saved_{};
  void (*old_)(int) = SIG_DFL;
};

// The rows are filled by position, so the order of the members is part of the table. Each row
// gives all values, including those with a default.
struct EarlyEndCase {
  const char *name;
  std::optional<Local> local;  // before the first call; none: no local file
  FakeRule firstRetr;          // how the server answers the first RETR
  std::optional<rlim_t> fileSizeLimit = std::nullopt;  // during the first call
  int cancelOn = 0;            // the progress message that cancels the first call
  uint32_t xferTimeout = 20;
  int result;                  // of the first call
  // Serves twice: as the length of the part that must remain, and as the offset from which the
  // second call is expected to go on.
  size_t kept;                 // bytes of the remote file the part holds afterwards
};

TEST(DownloadEarlyEnd, TheNextCallResumesOrFetchesWholeAndNeverCallsThePartNewer) {
  const std::string remote = Blob(300000, 9);
  // Answers 150 and then sends nothing, so the transfer has started but can end only by a cancel
  // or a time-out.
  const FakeRule stall = On("RETR").Times(1).Reply({"150 Opening."}).Stall();
  // Sends from byte 0 even where the engine asked for a restart at 1000. That does no harm in that
  // row, because its first write already fails at the limit and none of these bytes is stored.
  const FakeRule sends = On("RETR").Times(1).Reply({"150 Opening."}).Send(remote).Then({"226 Done."});
  const EarlyEndCase cases[] = {
      {"FirstWriteFailsOnAFullDisk", std::nullopt, sends, 0, 0, 20, kFtpErrFileWrite, 0},
      {"FirstWriteFailsPartWay", std::nullopt, sends, 1, 0, 20, kFtpErrFileWrite, 1},
      {"OlderFileEmptiedThenFirstWriteFails", Local{"an old copy", kOld}, sends, 0, 0, 20, kFtpErrFileWrite, 0},
      {"ResumedPartThenFirstWriteFails", Local{remote.substr(0, 1000), kHoursAgo}, sends, 1000, 0, 20,
       kFtpErrFileWrite, 1000},
      {"CancelRightAfter150", std::nullopt, stall, std::nullopt, kProgressStart, 20, kFtpErrTransferAborted, 0},
      {"StallThenTimeOut", std::nullopt, stall, std::nullopt, 0, 2, kFtpErrDataTimedOut, 0},
      {"OneBlockThenCut", std::nullopt,
       On("RETR").Times(1).Reply({"150 Opening."}).Send(remote).CutAfter(65536).Then(
           {"426 Connection closed; transfer aborted."}),
       std::nullopt, 0, 20, kFtpErrRetrFailed, 65536},
      {"NothingSentThenSuccess", std::nullopt, On("RETR").Times(1).Reply({"150 Opening."}).Send("").Then(
                                                   {"226 Done."}),
       std::nullopt, 0, 20, kFtpErrDataTransferFailed, 0},
  };
  for (const EarlyEndCase &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "big";
    const time_t now = time(nullptr);
    const time_t remoteTime = now - kHoursAgo;
    if (c.local) WriteFile(path, c.local->bytes, now - c.local->age);
    // The second RETR sends exactly what is missing: with 1000 bytes kept it starts at byte 1000,
    // with none it is the whole file. An engine that went on from another offset would produce a
    // wrong content.
    FakeFtp ftp({c.firstRetr, On("RETR").Reply({"150 Opening."}).Send(remote.substr(c.kept)).Then({"226 Done."}),
                 On("SIZE").Reply({"213 300000"}), On("MDTM").Reply({Mdtm(remoteTime)}),
                 On("REST").Reply({"350 Restarting."}), kTwoRepliesToAbor});
    Session s(ftp);
    ASSERT_TRUE(s.ok);
    // Lets the stalled row run out after 2 seconds; the others have 20 and are expected to end for
    // their own reason long before.
    s.conn.xferTimeout = c.xferTimeout;
    s.conn.progress = Progress::Proc;
    Progress::Reset(c.cancelOn != 0 ? &s.conn : nullptr, c.cancelOn);
    int first;
    {
      // The limit applies to the whole process, so it lives only in this block and is lifted
      // before the second call has to write the complete file.
      std::optional<FileSizeLimit> full;
      // Tests whether a limit was given, not whether it is nonzero: a limit of 0 makes the very
      // first byte fail, and a limit of 1 lets one byte through.
      if (c.fileSizeLimit) full.emplace(*c.fileSizeLimit);
      first = FTPGetOneFile3(s.c, "big", path.c_str(), 'I', -1, 1, 0, 0, nullptr, 0);
    }
    // Disarms the cancel, which would otherwise end the second call as well.
    Progress::Reset();
    EXPECT_EQ(first, c.result);
    EXPECT_EQ(ReadFile(path), remote.substr(0, c.kept)) << "the part is a prefix of the remote file";
    EXPECT_EQ(MtimeOf(path), remoteTime) << "the part carries the remote time";
    s.ExpectInStep();

    Lines want{"SIZE big", "MDTM big", "PASV"};
    // An empty part offers nothing to resume, so no REST is sent and the file is fetched whole.
    if (c.kept > 0) want.push_back("REST " + std::to_string(c.kept));
    want.push_back("RETR big");
    ExpectTheNextCallFinishes(s, path, remote, remoteTime, want);
  }
}

// What a program's signal handler would find: FTPStampPartialDownload gives
// the part the remote time again from the moment the file is ours (right
// after it was created; for an existing file only once RETR was accepted),
// and touches nothing before or after.
struct StampProbe {
  // Static because the hooks that call Probe are plain functions. The path and the mark must be
  // set before the transfer starts.
  static inline std::string path;
  static inline time_t mark = 0;  // the time a write would leave; set before each stamp
  static inline Lines seen;       // "<when>=<time after the stamp>"
  static void Probe(const char *when) {
    struct stat st;
    // Nothing is noted while the file does not exist, so a file created too late shows as a
    // missing entry.
    if (stat(path.c_str(), &st) != 0) return;
    // Puts the mark on the file and then asks for the stamp. If the engine holds the file, the
    // remote time replaces the mark; if it does not, the mark is read back unchanged.
    const timespec ts[2] = {{mark, 0}, {mark, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) return;
    FTPStampPartialDownload();
    seen.push_back(std::string(when) + "=" + std::to_string(MtimeOf(path)));
  }
  static void Reply(const FTPConnectionInfo *, ResponsePtr rp) {
    // 227 answers PASV, before RETR is sent, and 150 accepts the RETR. The two probes thus lie on
    // either side of the data command.
    if (rp->code == 227 || rp->code == 150) Probe(rp->code == 227 ? "PASV" : "150");
  }
  static void AtStart(FTPConnectionInfo *cip, int mode) {
    if (mode != kProgressStart) return;
    Probe("start");
    // Ends the transfer right after the last probe; the server stalls and would otherwise keep the
    // call waiting for its time-out.
    cip->cancelXfer = 1;
  }
};

TEST(DownloadEarlyEnd, StampFromASignalHandlerOnlyOnceTheFileIsOurs) {
  const std::string remote = Blob(5000, 4);
  const struct {
    const char *name;
    std::optional<Local> local;
    bool oursBeforeData;  // created by the call: ours from the start
  } cases[] = {
      {"CreatedFile", std::nullopt, true},
      {"UsersOlderFileToBeReplaced", Local{"the user's copy", kOld}, false},
      {"OurPartToBeResumed", Local{remote.substr(0, 100), kHoursAgo - 1}, false},  // 1 s apart: the same time
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    StampProbe::path = dir / "f";
    const time_t now = time(nullptr);
    const time_t remoteTime = now - kHoursAgo;
    // A write leaves the time of writing; a user's file keeps its own until replaced.
    StampProbe::mark = c.local ? now - c.local->age : now;
    if (c.local) WriteFile(StampProbe::path, c.local->bytes, StampProbe::mark);
    StampProbe::seen.clear();
    FakeFtp ftp({On("RETR").Reply({"150 Opening."}).Stall(), On("SIZE").Reply({"213 5000"}),
                 On("MDTM").Reply({Mdtm(remoteTime)}), On("REST").Reply({"350 Restarting."}), kTwoRepliesToAbor});
    Session s(ftp);
    ASSERT_TRUE(s.ok);
    s.conn.printResponseProc = StampProbe::Reply;
    s.conn.progress = StampProbe::AtStart;
    EXPECT_EQ(FTPGetOneFile3(s.c, "f", StampProbe::path.c_str(), 'I', -1, 1, 0, 0, nullptr, 0),
              kFtpErrTransferAborted);
    s.conn.printResponseProc = nullptr;
    s.conn.progress = nullptr;
    // A file the call created carries the remote time already at the first probe. An existing one
    // keeps its mark until RETR is accepted, and this includes the part to be resumed, whose mark
    // is one second later than the remote time and can be told apart from it.
    const std::string before = std::to_string(c.oursBeforeData ? remoteTime : StampProbe::mark);
    EXPECT_EQ(StampProbe::seen,
              (Lines{"PASV=" + before, "150=" + before, "start=" + std::to_string(remoteTime)}));
    // The call is over: nothing is held any more.
    StampProbe::seen.clear();
    // The file still exists and the path is the same, so only the end of the call can explain that
    // the mark now stays.
    StampProbe::Probe("after");
    EXPECT_EQ(StampProbe::seen, Lines{"after=" + std::to_string(StampProbe::mark)});
    s.ExpectInStep();
  }
}

// ---- Upload decisions ----

struct UploadCase {
  // The defaults describe a ten-byte local file, no file of that name on the server, binary type
  // and resume allowed. As in the download table, the order of the members binds the rows.
  const char *name = "";
  std::string local = kRemote;
  std::optional<int64_t> remoteSize = std::nullopt;   // none: SIZE refused
  // Positive when the remote file is the newer one. It matters only together with a size, because
  // after a refused SIZE the time is not asked.
  std::optional<time_t> remoteOffset = std::nullopt;  // remote time minus local time; none: MDTM refused
  int type = 'I';
  int append = 0;
  int resume = 1;
  int del = 0;
  std::optional<int> decision = std::nullopt;  // the callback's answer; none: no callback
  int64_t callbackStart = 0;
  std::vector<FakeRule> rules = {};  // ahead of the standard ones
  int result = 0;
  Lines sent = {};  // "<utime>" stands for the SITE UTIME line of the final name
  std::optional<std::string> received = std::nullopt;  // what the data connection carried; none: none made
  bool localKept = true;
};

// An upload probes for restart before it asks for size and time; a download does it the other way
// round, see kAsk.
const Lines kProbeAsk = {"TYPE I", "REST 1", "REST 0", "SIZE f", "MDTM f"};
const Lines kProbeNoSize = {"TYPE I", "REST 1", "REST 0", "SIZE f"};  // without a size no time is asked
// The time is set after the data has gone, since storing the file would give it a new one.
const Lines kStore = {"PASV", "STOR f", "<utime>"};

// With four bytes on the server, a resume sends REST 4, STOR and the remaining 456789, while an
// append sends REST 4, APPE and all ten bytes. An offset of 0 or 1 second counts as the same time;
// at -2 the local file is newer and at 100 the remote one is, and only an equal time lets the
// delete flag remove the local file of a skipped upload.
std::vector<UploadCase> UploadCases() {
  const int64_t ten = 10;
  return {
      {.name = "NoRemoteFileSendsTheWholeFile", .sent = Cat(kProbeNoSize, kStore), .received = kRemote},
      {.name = "DeleteFlagRemovesTheSentFile", .del = 1, .sent = Cat(kProbeNoSize, kStore), .received = kRemote,
       .localKept = false},
      {.name = "SameSizeAndTimeIsSkipped", .remoteSize = ten, .remoteOffset = 0, .sent = kProbeAsk},
      {.name = "SameSizeTimesWithinASecondSkipAndDelete", .remoteSize = ten, .remoteOffset = 1, .del = 1,
       .sent = kProbeAsk, .localKept = false},
      {.name = "SameSizeUnknownTimeSkipsAndKeeps", .remoteSize = ten, .del = 1, .sent = kProbeAsk},
      {.name = "SameSizeNewerRemoteSkipsAndKeeps", .remoteSize = ten, .remoteOffset = 100, .del = 1,
       .sent = kProbeAsk},
      {.name = "LocalTwoSecondsNewerIsSentWhole", .remoteSize = ten, .remoteOffset = -2,
       .sent = Cat(kProbeAsk, kStore), .received = kRemote},
      {.name = "LargerLocalResumes", .remoteSize = 4, .remoteOffset = 0,
       .sent = Cat(kProbeAsk, {"PASV", "REST 4", "STOR f", "<utime>"}), .received = "456789"},
      {.name = "SmallerLocalIsSentWhole", .remoteSize = 100, .remoteOffset = 0, .sent = Cat(kProbeAsk, kStore),
       .received = kRemote},
      {.name = "AsciiNeverGuesses", .local = "ab\ncd\n", .remoteSize = 6, .remoteOffset = 0, .type = 'A',
       .sent = {"TYPE I", "REST 1", "REST 0", "TYPE A", "SIZE f", "MDTM f", "PASV", "STOR f", "<utime>"},
       .received = "ab\r\ncd\r\n"},
      {.name = "WithoutResumeFlagSendsWhole", .remoteSize = 4, .remoteOffset = 0, .resume = 0,
       .sent = Cat(kProbeAsk, kStore), .received = kRemote},
      {.name = "AppendFlagAppendsTheWholeFileAfterRest", .remoteSize = 4, .append = 1,
       .sent = Cat(kProbeAsk, {"PASV", "REST 4", "APPE f", "<utime>"}), .received = kRemote},
      {.name = "AppendToUnknownSizeSendsNoRest", .append = 1,
       .sent = Cat(kProbeNoSize, {"PASV", "APPE f", "<utime>"}), .received = kRemote},
      {.name = "ServerWithoutRestSendsWhole", .remoteSize = 4, .remoteOffset = 0,
       .rules = {On("REST").Reply({"502 REST not implemented."})},
       .sent = {"TYPE I", "REST 1", "SIZE f", "MDTM f", "PASV", "STOR f", "<utime>"}, .received = kRemote},
      {.name = "RefusedRestartSendsWhole", .remoteSize = 4, .remoteOffset = 0,
       .rules = {OnLine("REST 4").Reply({"550 Restart not allowed."})},
       .sent = Cat(kProbeAsk, {"PASV", "REST 4", "STOR f", "<utime>"}), .received = kRemote},
      {.name = "RefusedStorKeepsTheLocalFile", .del = 1, .rules = {On("STOR").Reply({"553 Not allowed."})},
       .result = kFtpErrStartDataTransfer, .sent = Cat(kProbeNoSize, {"PASV", "STOR f"})},
      {.name = "FailedStorKeepsTheLocalFile", .del = 1,
       .rules = {On("STOR").Reply({"150 Go."}).Receive().Then({"451 Disk full."})}, .result = kFtpErrStorFailed,
       .sent = Cat(kProbeNoSize, {"PASV", "STOR f"}), .received = kRemote},
      // Through the callback (asked because the remote file exists).
      {.name = "CallbackSkipKeepsTheLocalFile", .remoteSize = 4, .remoteOffset = 0, .del = 1,
       .decision = kResumeDecisionSkip, .sent = kProbeAsk},
      {.name = "CallbackResumesFromItsOffset", .remoteSize = 4, .remoteOffset = 0,
       .decision = kResumeDecisionResume, .callbackStart = 6,
       .sent = Cat(kProbeAsk, {"PASV", "REST 6", "STOR f", "<utime>"}), .received = "6789"},
      {.name = "CallbackOverwrites", .remoteSize = ten, .remoteOffset = 0, .decision = kResumeDecisionOverwrite,
       .sent = Cat(kProbeAsk, kStore), .received = kRemote},
      {.name = "CallbackAppends", .remoteSize = 4, .remoteOffset = 0, .decision = kResumeDecisionAppend,
       .sent = Cat(kProbeAsk, {"PASV", "REST 4", "APPE f", "<utime>"}), .received = kRemote},
      {.name = "CallbackLeavesItToTheBestGuess", .remoteSize = 4, .remoteOffset = 0,
       .decision = kResumeDecisionBestGuess,
       .sent = Cat(kProbeAsk, {"PASV", "REST 4", "STOR f", "<utime>"}), .received = "456789"},
      {.name = "CallbackUnknownAnswerOverwrites", .remoteSize = 4, .remoteOffset = 0, .decision = 42,
       .sent = Cat(kProbeAsk, kStore), .received = kRemote},
  };
}

// Collected while the fake server and the folder still exist, like DownloadOutcome.
struct UploadOutcome {
  int result = 0;
  int errNo = 0;
  Lines sent;
  std::vector<kvtest::FakeTransfer> transfers;
  // True only if the file is still there with its old content.
  bool localKept = false;
  time_t localTime = -1;
  time_t remoteTime = -1;
  std::vector<CallbackArgs> calls;
};

// Runs one upload with a folder, server and session of its own. The optional arguments let the
// temporary-name test use other remote names with the same set of answers.
UploadOutcome RunUpload(const UploadCase &c, const char *remotePath = "f", const char *pfx = nullptr,
                        const char *sfx = nullptr) {
  UploadOutcome o;
  TempDir dir;
  const std::string path = dir / "local";
  // The local file has a fixed age, and the remote time is derived from it, so a row controls only
  // the distance between the two.
  o.localTime = time(nullptr) - kOld;
  WriteFile(path, c.local, o.localTime);
  if (c.remoteOffset) o.remoteTime = o.localTime + *c.remoteOffset;
  std::vector<FakeRule> rules = c.rules;
  rules.push_back(On("SIZE").Reply({c.remoteSize ? "213 " + std::to_string(*c.remoteSize) : "550 No such file."}));
  rules.push_back(On("MDTM").Reply({c.remoteOffset ? Mdtm(o.remoteTime) : "550 No such file."}));
  rules.push_back(On("REST").Reply({"350 Restarting."}));
  rules.push_back(On("STOR").Reply({"150 Go ahead."}).Receive().Then({"226 Stored."}));
  rules.push_back(On("APPE").Reply({"150 Go ahead."}).Receive().Then({"226 Appended."}));
  // Only uploads under a temporary name get to the rename rules. A row can put its own rule with a
  // count of one ahead of them to refuse the first RNTO and accept the second.
  rules.push_back(On("RNFR").Reply({"350 Ready for RNTO."}));
  rules.push_back(On("RNTO").Reply({"250 Renamed."}));
  rules.push_back(On("DELE").Reply({"250 Deleted."}));
  rules.push_back(OnPrefix("SITE UTIME").Reply({"200 Times set."}));
  FakeFtp ftp(rules);
  Session s(ftp);
  // An empty outcome has no commands, so the transcript comparison in the calling test reports the
  // failed login.
  if (!s.ok) return o;
  ResetCallback(c.decision.value_or(0), c.callbackStart);
  o.result = FTPPutOneFile3(s.c, path.c_str(), remotePath, c.type, -1, c.append, pfx, sfx, c.resume, c.del,
                            c.decision ? UploadCallback : nullptr, 0);
  o.errNo = s.conn.errNo;
  // Read before ExpectInStep adds its NOOP to the session.
  o.sent = s.Sent();
  o.transfers = ftp.Transfers();
  // A deleted file reads as nullopt, which equals no string, so deletion and damage both count as
  // not kept.
  o.localKept = ReadFile(path) == c.local;
  o.calls = gCalls;
  s.ExpectInStep();
  return o;
}

// The placeholder is needed because the local file's time is known only after the run. The name is
// passed in because the time is set on the final name, not on a temporary one.
Lines WithUtime(Lines sent, const std::string &name, time_t mtime) {
  for (std::string &l : sent)
    if (l == "<utime>") l = UtimeLine(name, mtime);
  return sent;
}

TEST(UploadDecision, EachDecisionSendsItsCommandsAndTheRightBytes) {
  for (const UploadCase &c : UploadCases()) {
    SCOPED_TRACE(c.name);
    const UploadOutcome o = RunUpload(c);
    EXPECT_EQ(o.result, c.result);
    if (c.result < 0) {
      EXPECT_EQ(o.errNo, c.result);
    }
    EXPECT_EQ(o.sent, WithUtime(c.sent, "f", o.localTime));
    if (c.received) {
      // An ASSERT, because the next line takes the first element.
      ASSERT_EQ(o.transfers.size(), 1u);
      EXPECT_EQ(o.transfers[0].received, *c.received);
    } else {
      // A skipped upload and a refused STOR must not have delivered anything to the server.
      EXPECT_TRUE(o.transfers.empty());
    }
    EXPECT_EQ(o.localKept, c.localKept);
    // No further condition as in the download table: each row with an answer also has a remote
    // file to ask about.
    if (c.decision) {
      // A size or time that the server refused to tell would reach the callback as -1.
      const CallbackArgs want{"", static_cast<int64_t>(c.local.size()), o.localTime, "f",
                              c.remoteSize.value_or(-1), o.remoteTime, 0};
      ASSERT_EQ(o.calls.size(), 1u);
      CallbackArgs got = o.calls[0];
      got.local = "";
      got.startPoint = 0;  // what it holds on entry is not settled for uploads
      EXPECT_EQ(got, want);
    } else {
      EXPECT_TRUE(o.calls.empty());
    }
  }
}

// The local file is examined before anything is sent, so the transcript stays empty. The delete
// flag is on in both calls, and the directory must survive it.
TEST(UploadDecision, LocalThatCannotBeSentIsRefusedWithoutAWord) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  FakeFtp ftp;
  Session s(ftp);
  ASSERT_TRUE(s.ok);
  for (const std::string &path : {dir / "sub", dir / "missing"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(FTPPutOneFile3(s.c, path.c_str(), "f", 'I', -1, 0, nullptr, nullptr, 1, 1, nullptr, 0),
              kFtpErrOpenFailed);
    EXPECT_EQ(s.conn.errNo, kFtpErrOpenFailed);
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "sub"));
  EXPECT_EQ(s.Sent(), Lines{});
}

TEST(UploadDecision, CallbackMayNameAnotherRemoteFile) {
  TempDir dir;
  const std::string path = dir / "local";
  const time_t t = time(nullptr) - kOld;
  WriteFile(path, kRemote, t);
  FakeFtp ftp({On("SIZE").Reply({"213 4"}), On("MDTM").Reply({Mdtm(t)}), On("REST").Reply({"350 Ok."}),
               On("STOR").Reply({"150 Go."}).Receive().Then({"226 Stored."}),
               OnPrefix("SITE UTIME").Reply({"200 Ok."})});
  Session s(ftp);
  ASSERT_TRUE(s.ok);
  // The new name takes the place of f for the data and for SITE UTIME, while size and time were
  // asked for f.
  ResetCallback(kResumeDecisionOverwrite, 0, "other");
  EXPECT_EQ(FTPPutOneFile3(s.c, path.c_str(), "f", 'I', -1, 0, nullptr, nullptr, 1, 0, UploadCallback, 0), 0);
  EXPECT_EQ(s.Sent(), Cat(kProbeAsk, {"PASV", "STOR other", UtimeLine("other", t)}));
  ASSERT_EQ(ftp.Transfers().size(), 1u);
  EXPECT_EQ(ftp.Transfers()[0].received, kRemote);
}

TEST(UploadDecision, CallbackIsNotAskedWhenTheRemoteFileDoesNotExist) {
  TempDir dir;
  const std::string path = dir / "local";
  const time_t t = time(nullptr) - kOld;
  WriteFile(path, kRemote, t);
  FakeFtp ftp({On("SIZE").Reply({"550 No such file."}), On("MDTM").Reply({"550 No such file."}),
               On("REST").Reply({"350 Ok."}), On("STAT").Reply({"500 Unknown command."}),
               On("NLST").Reply({"500 Unknown command."}),
               On("STOR").Reply({"150 Go."}).Receive().Then({"226 Stored."}),
               OnPrefix("SITE UTIME").Reply({"200 Ok."})});
  Session s(ftp);
  ASSERT_TRUE(s.ok);
  // Skip is the answer that would show a wrong question at once, as nothing would then be sent.
  ResetCallback(kResumeDecisionSkip, 0);
  EXPECT_EQ(FTPPutOneFile3(s.c, path.c_str(), "f", 'I', -1, 0, nullptr, nullptr, 1, 0, UploadCallback, 0), 0);
  EXPECT_TRUE(gCalls.empty());
  ASSERT_EQ(ftp.Transfers().size(), 1u);
  EXPECT_EQ(ftp.Transfers()[0].received, kRemote);
  const Lines sent = s.Sent();
  // Guards the iterator arithmetic below, which needs at least three entries.
  ASSERT_GE(sent.size(), 3u);
  // Only the end of the transcript is fixed. Which commands find out that the remote file is
  // missing is left open, and the fake has answers ready for STAT and NLST as well.
  EXPECT_EQ(Lines(sent.end() - 3, sent.end()), (Lines{"PASV", "STOR f", UtimeLine("f", t)}));
}

// ---- Upload under a temporary name ----

TEST(UploadTemporaryName, DataGoesToTheTemporaryNameThenIsRenamed) {
  // With the prefix .in. the file /pub/x.tar is stored as /pub/.in.x.tar, then renamed, and only
  // then given its time, because that command uses the final name. If RNTO is refused, the old
  // file is deleted and the rename tried once more. An append has to reach the existing file, so
  // it uses the final name from the start.
  const struct {
    const char *name;
    const char *remote;
    const char *pfx;
    const char *sfx;
    int append;
    std::vector<FakeRule> rules;
    int result;
    Lines sent;        // after the probe and the size and time queries
    bool localKept;    // with the delete flag
  } cases[] = {
      {"PrefixGoesBeforeTheLastComponent", "/pub/x.tar", ".in.", nullptr, 0, {}, 0,
       {"PASV", "STOR /pub/.in.x.tar", "RNFR /pub/.in.x.tar", "RNTO /pub/x.tar", "<utime>"},
       false},
      {"SuffixGoesAfterIt", "/pub/x.tar", "", ".tmp", 0, {}, 0,
       {"PASV", "STOR /pub/x.tar.tmp", "RNFR /pub/x.tar.tmp", "RNTO /pub/x.tar", "<utime>"},
       false},
      {"NameWithoutSeparator", "x.tar", ".in.", ".tmp", 0, {}, 0,
       {"PASV", "STOR .in.x.tar.tmp", "RNFR .in.x.tar.tmp", "RNTO x.tar", "<utime>"}, false},
      {"BackslashSeparator", "pub\\x.tar", ".in.", nullptr, 0, {}, 0,
       {"PASV", "STOR pub\\.in.x.tar", "RNFR pub\\.in.x.tar", "RNTO pub\\x.tar", "<utime>"},
       false},
      {"AppendUsesNoTemporaryName", "/pub/x.tar", ".in.", ".tmp", 1, {}, 0,
       {"PASV", "APPE /pub/x.tar", "<utime>"}, false},
      {"OldFileInTheWayIsDeletedThenRenamed", "/pub/x.tar", ".in.", nullptr, 0,
       {On("RNTO").Times(1).Reply({"553 File exists."})}, 0,
       {"PASV", "STOR /pub/.in.x.tar", "RNFR /pub/.in.x.tar", "RNTO /pub/x.tar", "DELE /pub/x.tar",
        "RNFR /pub/.in.x.tar", "RNTO /pub/x.tar", "<utime>"},
       false},
      {"OldFileThatCannotBeDeletedFailsAndKeepsTheLocal", "/pub/x.tar", ".in.", nullptr, 0,
       {On("RNTO").Reply({"553 File exists."}), On("DELE").Reply({"550 Permission denied."})},
       kFtpErrRenameFailed,
       {"PASV", "STOR /pub/.in.x.tar", "RNFR /pub/.in.x.tar", "RNTO /pub/x.tar", "DELE /pub/x.tar",
        "<utime>"},
       true},
      {"SecondRenameFailingKeepsTheLocal", "/pub/x.tar", ".in.", nullptr, 0,
       {On("RNTO").Reply({"553 Not allowed."})}, kFtpErrRenameFailed,
       {"PASV", "STOR /pub/.in.x.tar", "RNFR /pub/.in.x.tar", "RNTO /pub/x.tar", "DELE /pub/x.tar",
        "RNFR /pub/.in.x.tar", "RNTO /pub/x.tar", "<utime>"},
       true},
      {"FailedStorLeavesTheTemporaryFileAndRenamesNothing", "/pub/x.tar", ".in.", nullptr, 0,
       {On("STOR").Reply({"150 Go."}).Receive().Then({"451 Disk full."})}, kFtpErrStorFailed,
       {"PASV", "STOR /pub/.in.x.tar"}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // No size is given, so the server appears to have no such file and the probe stops after SIZE.
    // The delete flag is on in each row, which makes localKept show whether the engine considered
    // the upload complete.
    UploadCase u{.name = c.name, .append = c.append, .del = 1, .rules = c.rules};
    const UploadOutcome o = RunUpload(u, c.remote, c.pfx, c.sfx);
    EXPECT_EQ(o.result, c.result);
    if (c.result < 0) {
      // Fails where the old file cannot be deleted: errNo keeps DELE's code, not the result.
      EXPECT_EQ(o.errNo, c.result);
    }
    // Size is asked for the final name, not for the temporary one.
    const Lines want = {"TYPE I", "REST 1", "REST 0", std::string("SIZE ") + c.remote};
    EXPECT_EQ(o.sent, WithUtime(Cat(want, c.sent), c.remote, o.localTime));
    // One transfer even where the rename is repeated: the data is not sent a second time.
    ASSERT_EQ(o.transfers.size(), 1u);
    EXPECT_EQ(o.transfers[0].received, kRemote);
    EXPECT_EQ(o.localKept, c.localKept);
  }
}

// ---- Upload: line ends, descriptors ----

TEST(UploadAscii, LfBecomesCrLfWithinASmallBuffer) {
  const struct {
    const char *name;
    size_t bufSize;
    std::string local;
    std::string sent;
  } cases[] = {
      {"Short", 16, "a\nb", "a\r\nb"},
      {"OnlyLineFeeds", 16, std::string(300, '\n'), [] {
         // 300 line feeds become 600 bytes, many times the 16-byte buffer, so the converter has to
         // empty its output again and again.
         std::string s;
         for (int i = 0; i < 300; ++i) s += "\r\n";
         return s;
       }()},
      {"CrLfGetsAnotherCr", 16, "a\r\nb", "a\r\r\nb"},
      {"LongLinesInATinyBuffer", 3, "abcdef\nghi\n", "abcdef\r\nghi\r\n"},
      {"UsualBuffer", 4096, std::string(1000, '\n') + "z", [] {
         std::string s;
         // 1001 bytes grow to 2001. The last line has no line feed and must not be given one.
         for (int i = 0; i < 1000; ++i) s += "\r\n";
         return s + "z";
       }()},
      // The smallest buffer the record takes still moves whole blocks.
      {"OneByteBuffer", 1, "ab\ncd\n", "ab\r\ncd\r\n"},
      {"OneByteBufferNoFinalNewline", 1, "x\n\ny", "x\r\n\r\ny"},
      {"OneByteBufferCrLfGetsAnotherCr", 1, "a\r\nb\n", "a\r\r\nb\r\n"},
      {"OneByteBufferManyBlocks", 1, [] {
         std::string s;
         // The numbers 0 to 19999 with a line feed each make 108890 bytes, which grow to 128890.
         // Since the lines differ, one that is lost or out of place shows.
         for (int i = 0; i < 20000; ++i) s += std::to_string(i) + "\n";
         return s;
       }(), [] {
         std::string s;
         for (int i = 0; i < 20000; ++i) s += std::to_string(i) + "\r\n";
         return s;
       }()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "text";
    WriteFile(path, c.local, time(nullptr) - kOld);
    FakeFtp ftp({On("REST").Reply({"350 Ok."}), On("SIZE").Reply({"550 No."}), On("MDTM").Reply({"550 No."}),
                 On("STOR").Reply({"150 Go."}).Receive().Then({"226 Stored."})});
    Session s(ftp, c.bufSize);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(FTPPutOneFile3(s.c, path.c_str(), "t", 'A', -1, 0, nullptr, nullptr, 0, 0, nullptr, 0), 0);
    ASSERT_EQ(ftp.Transfers().size(), 1u);
    EXPECT_EQ(ftp.Transfers()[0].received, c.sent);
    // Counts the bytes of the local file, not the carriage returns added on the way: a\nb counts
    // as 3 although 4 bytes are sent.
    EXPECT_EQ(s.conn.bytesTransferred, static_cast<int64_t>(c.local.size()));
  }
}

TEST(UploadDescriptor, IsReadFromItsPositionAndStaysOpen) {
  TempDir dir;
  const std::string path = dir / "in";
  const std::string bytes = Blob(10000, 9);
  const time_t t = time(nullptr) - kOld;
  // The four bytes in front must not arrive at the server; they show whether the engine starts at
  // the descriptor's position or at the beginning of the file.
  WriteFile(path, "SKIP" + bytes, t);
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 4, SEEK_SET), 4);
  FakeFtp ftp({On("REST").Reply({"350 Ok."}), On("STOR").Reply({"150 Go."}).Receive().Then({"226 Stored."}),
               OnPrefix("SITE UTIME").Reply({"200 Ok."})});
  Session s(ftp);
  ASSERT_TRUE(s.ok);
  s.conn.progress = Progress::Proc;
  Progress::Reset();
  ResetCallback(kResumeDecisionSkip, 0);
  // The delete flag is set on purpose. With only a descriptor there is no name to remove, so the
  // file has to be there afterwards.
  EXPECT_EQ(FTPPutOneFile3(s.c, nullptr, "f", 'I', fd, 0, nullptr, nullptr, 1, 1, UploadCallback, 0), 0);
  EXPECT_TRUE(gCalls.empty());  // nothing is examined for a descriptor
  // SIZE and MDTM are missing because there is nothing to decide, but the restart probe is still
  // sent. The time in SITE UTIME is that of the open file.
  EXPECT_EQ(s.Sent(), (Lines{"TYPE I", "REST 1", "REST 0", "PASV", "STOR f", UtimeLine("f", t)}));
  ASSERT_EQ(ftp.Transfers().size(), 1u);
  EXPECT_TRUE(ftp.Transfers()[0].received == bytes);
  EXPECT_EQ(Progress::messages, (std::vector<int>{kProgressStart, kProgressEnd}));
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  close(fd);
  EXPECT_TRUE(Exists(path));
  s.ExpectInStep();
}

// With a small send buffer no send takes more than a part of a block: the
// rest of each goes after a wait, and the file arrives whole and in order.
TEST(UploadSmallSendBuffer, BlocksSentInPartsArriveWhole) {
  TempDir dir;
  const std::string path = dir / "big";
  const std::string local = Blob(4 << 20, 21);
  const time_t t = time(nullptr) - kOld;
  WriteFile(path, local, t);
  FakeFtp ftp({On("SIZE").Reply({"550 No such file."}), On("REST").Reply({"350 Ok."}),
               On("STOR").Reply({"150 Go."}).Receive().Then({"226 Stored."}),
               OnPrefix("SITE UTIME").Reply({"200 Ok."})});
  Session s(ftp);
  ASSERT_TRUE(s.ok);
  // Set after the login and before the transfer, since it is the size for the data socket. 4 MiB
  // against 16 KiB makes partial sends certain to be needed.
  s.conn.dataSocketSBufSize = 16384;
  EXPECT_EQ(FTPPutOneFile3(s.c, path.c_str(), "big", 'I', -1, 0, nullptr, nullptr, 0, 0, nullptr, 0), 0);
  EXPECT_EQ(s.Sent(), (Lines{"TYPE I", "REST 1", "REST 0", "SIZE big", "PASV", "STOR big", UtimeLine("big", t)}));
  ASSERT_EQ(ftp.Transfers().size(), 1u);
  // Compared first, so that a failure shows the two lengths; the comparison of the content only
  // says false.
  EXPECT_EQ(ftp.Transfers()[0].received.size(), local.size());
  EXPECT_TRUE(ftp.Transfers()[0].received == local);
  EXPECT_EQ(s.conn.bytesTransferred, static_cast<int64_t>(local.size()));
  s.ExpectInStep();
}

// ---- Upload resume after a cut data connection ----

TEST(UploadResume, CutTransferIsCompletedByTheNextCall) {
  const std::string local = Blob(4 << 20, 13);
  constexpr size_t kCut = 100000;
  const struct {
    const char *name;
    int append;
    Lines second;          // the second call's data command
    std::string received;  // what it sends
  } cases[] = {
      {"RestAndStorOfTheRest", 0, {"PASV", "REST 100000", "STOR big"}, local.substr(kCut)},
      // An append sends the whole file (after REST with the remote size).
      {"AppendFlagAppends", 1, {"PASV", "REST 100000", "APPE big"}, local},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "big";
    const time_t t = time(nullptr) - kOld;
    WriteFile(path, local, t);
    // The first SIZE finds no file, the second the 100000 bytes that the cut transfer left on the
    // server. The engine learns the restart offset from this answer alone.
    FakeFtp ftp({On("SIZE").Times(1).Reply({"550 No such file."}), On("SIZE").Reply({"213 100000"}),
                 On("MDTM").Reply({"550 No such file."}), On("REST").Reply({"350 Restarting."}),
                 On("STOR").Times(1).Reply({"150 Go."}).Receive().CutAfter(kCut).Then(
                     {"426 Connection closed; transfer aborted."}),
                 On("STOR").Reply({"150 Go."}).Receive().Then({"226 Stored."}),
                 On("APPE").Reply({"150 Go."}).Receive().Then({"226 Appended."}),
                 OnPrefix("SITE UTIME").Reply({"200 Ok."})});
    Session s(ftp);
    ASSERT_TRUE(s.ok);
    // A small send buffer: the cut finds most of the file still unsent.
    s.conn.dataSocketSBufSize = 16384;

    // Called with the delete flag, so that the check below shows that a failed upload does not
    // remove its source.
    EXPECT_EQ(FTPPutOneFile3(s.c, path.c_str(), "big", 'I', -1, 0, nullptr, nullptr, 1, 1, nullptr, 0),
              kFtpErrSocketWrite);
    EXPECT_EQ(s.conn.errNo, kFtpErrSocketWrite);
    EXPECT_TRUE(Exists(path));  // not sent, not deleted
    ASSERT_EQ(ftp.Transfers().size(), 1u);
    // The fake took exactly the bytes up to the cut, which is why the second call may go on at
    // 100000.
    EXPECT_TRUE(ftp.Transfers()[0].received == local.substr(0, kCut));
    s.ExpectInStep();

    // Commands of the first call, and the NOOP of its check, lie before the mark.
    const size_t mark = s.Sent().size();
    // Zero means that no size is asked for, so the second transfer runs with the system's own
    // buffer.
    s.conn.dataSocketSBufSize = 0;
    EXPECT_EQ(FTPPutOneFile3(s.c, path.c_str(), "big", 'I', -1, c.append, nullptr, nullptr, 1, 0, nullptr, 0), 0);
    const Lines all = s.Sent();
    EXPECT_EQ(Lines(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()),
              Cat(Cat({"SIZE big", "MDTM big"}, c.second), {UtimeLine("big", t)}));
    ASSERT_EQ(ftp.Transfers().size(), 2u);
    EXPECT_EQ(ftp.Transfers()[1].received.size(), c.received.size());
    EXPECT_TRUE(ftp.Transfers()[1].received == c.received);
    s.ExpectInStep();
  }
}

// ---- Time-outs and cancel ----

double ThreadCpuSeconds() {
  // The clock of the calling thread only, so the work of the fake server's thread is not counted
  // against the engine.
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

enum class Direction { kDownload, kUpload };

// Runs one transfer of `dir` against `ftp`, from or to a fresh local file.
int RunOne(Session &s, Direction dir, const TempDir &tmp, size_t uploadSize = 1 << 20) {
  // The resume flag is off in both directions, yet an upload still probes for restart and a
  // download does not. The expected transcripts differ for that reason.
  if (dir == Direction::kDownload)
    return FTPGetOneFile3(s.c, "f", (tmp / "down").c_str(), 'I', -1, 0, 0, 0, nullptr, 0);
  // Written anew for each call and given an old time, so the upload does not depend on what an
  // earlier one left in the folder.
  WriteFile(tmp / "up", Blob(uploadSize, 1), time(nullptr) - kOld);
  return FTPPutOneFile3(s.c, (tmp / "up").c_str(), "f", 'I', -1, 0, nullptr, nullptr, 0, 0, nullptr, 0);
}

// The stalled connection is never read from nor written to. With
// `finalReply` the reply a server gives when the client closes a stalled
// upload is already waiting; without it the server answers only an abort.
std::vector<FakeRule> StalledRules(Direction dir, bool finalReply) {
  // The refused SIZE leaves the engine without an expected size, so nothing but the time limit or
  // a cancel can end these transfers.
  return {On("SIZE").Reply({"550 No."}), On("MDTM").Reply({"550 No."}), On("REST").Reply({"350 Ok."}),
          On(dir == Direction::kDownload ? "RETR" : "STOR")
              .Reply({"150 Opening."})
              .Stall()
              .Then(finalReply ? std::vector<std::string>{"426 Connection closed."} : std::vector<std::string>{}),
          kTwoRepliesToAbor};
}

// When the engine logged its first error line: the moment it saw the time-out.
std::optional<Clock::time_point> gFirstError;
void TimedError(const FTPConnectionInfo *, const char *) {
  // Later lines are ignored. They may come from ending the data command, and that time is measured
  // separately.
  if (!gFirstError) gFirstError = Clock::now();
}

// The download ends with an abort; the upload with the reply to its closed data connection.
const Lines kStalledDownload = {"TYPE I", "SIZE f", "PASV", "RETR f", "<IAC IP><IAC DM>ABOR", "NOOP"};
// The NOOP at the end is not the engine's: it comes from ExpectInStep, which these tests call
// before they read the transcript.
const Lines kStalledUpload = {"TYPE I", "REST 1", "REST 0", "SIZE f", "PASV", "STOR f", "NOOP"};

struct StallCase {
  const char *name;
  Direction dir;
  uint32_t xferTimeout;
  // An upper bound only. The test has a common lower bound for its rows.
  double noticeBy;  // seconds from the call to the time-out
  Lines sent;
};

// GoogleTest finds this overload by argument type and prints the name; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const StallCase &c, std::ostream *out) { *out << c.name; }

class TransferTimeOut : public ::testing::TestWithParam<StallCase> {};

TEST_P(TransferTimeOut, StalledDataConnectionEndsWithinTheLimit) {
  const StallCase &c = GetParam();
  TempDir tmp;
  FakeFtp ftp(StalledRules(c.dir, c.dir == Direction::kUpload));
  Session s(ftp);
  ASSERT_TRUE(s.ok);
  s.conn.xferTimeout = c.xferTimeout;
  // The log hook gives the moment at which the time-out was noticed, which cannot be seen from
  // outside the call.
  s.conn.errLogProc = TimedError;
  // The variable is a global and would still hold the moment of the row before.
  gFirstError.reset();
  // A small send buffer: the stalled peer takes only a little of the upload.
  s.conn.dataSocketSBufSize = 16384;
  const auto t0 = Clock::now();
  const double cpu0 = ThreadCpuSeconds();
  // 8 MiB is far more than the small send buffer and the silent peer can take, so the upload is
  // sure to get stuck while sending.
  EXPECT_EQ(RunOne(s, c.dir, tmp, 8 << 20), kFtpErrDataTimedOut);
  const auto t1 = Clock::now();
  const double cpu = ThreadCpuSeconds() - cpu0;
  EXPECT_EQ(s.conn.errNo, kFtpErrDataTimedOut);
  ASSERT_TRUE(gFirstError.has_value());
  const double seen = std::chrono::duration<double>(*gFirstError - t0).count();
  // Measured from the first error line, so a slow end of the command is told apart from a late
  // time-out.
  const double ended = std::chrono::duration<double>(t1 - *gFirstError).count();
  // Just below the shortest limit of 1 second. A wait that returned at once would also give the
  // right result and is caught only here.
  EXPECT_GE(seen, 0.9);
  EXPECT_LE(seen, c.noticeBy) << "the stall was noticed late";
  // An upload that fails closes its data socket at once, not after the linger time.
  EXPECT_LE(ended, 1.0) << "ending the command after the time-out blocked";
  // The stall lasts at least about a second. A loop that polled without sleeping would use
  // processor time for most of it.
  EXPECT_LT(cpu, 0.5) << "the wait spins";
  s.ExpectInStep();
  EXPECT_EQ(s.Sent(), c.sent);
}

// The bounds leave room for the limit to be used twice in an upload: 2 + 2 seconds stay below 5.5,
// and 1 + 1 below 3.5. A download uses it once, 2 below 3.5 and 1 below 2.5.
INSTANTIATE_TEST_SUITE_P(
    Stalls, TransferTimeOut,
    // An upload's last partial send may use its limit before the wait uses it again.
    ::testing::Values(
        StallCase{"DownloadTwoSeconds", Direction::kDownload, 2, 3.5, kStalledDownload},
        StallCase{"DownloadNoWait", Direction::kDownload, 1, 2.5, kStalledDownload},
        StallCase{"UploadTwoSeconds", Direction::kUpload, 2, 5.5, kStalledUpload},
        StallCase{"UploadNoWait", Direction::kUpload, 1, 3.5, kStalledUpload}),
    [](const ::testing::TestParamInfo<StallCase> &p) { return std::string(p.param.name); });

// ---- Signals during the waits; the end of a stalled upload ----

FTPConnectionInfo *gCancelTarget = nullptr;  // the tick numbered gCancelAtTick
int gCancelAtTick = 0;                       // sets cancelXfer on it
void CancelAtTick(int count) {
  // Runs inside the signal handler, so it does no more than compare two values and set a flag.
  if (count == gCancelAtTick && gCancelTarget != nullptr) gCancelTarget->cancelXfer = 1;
}

// The two sizes decide where an upload gets stuck. 8 MiB with a 16 KiB buffer hangs while sending;
// 256 KiB with a buffer of 1 MiB is taken whole and hangs while waiting for the server's end.
struct SignalCase {
  const char *name;
  Direction dir;
  size_t uploadSize;
  // Zero leaves the size to the system, as in the download row.
  size_t sendBuffer;                          // dataSocketSBufSize
  std::chrono::milliseconds first, interval;  // SIGALRM ticks; none when first is zero
  int cancelAt;  // the tick that cancels: ends a wait that would otherwise never end
  uint32_t xferTimeout;
  int result;
  Lines sent;
};

void PrintTo(const SignalCase &c, std::ostream *out) { *out << c.name; }

class TransferSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(TransferSignals, StalledTransferEndsInTimeAndInStep) {
  const SignalCase &c = GetParam();
  TempDir tmp;
  // The fake's thread takes no tick: every one interrupts the library's waits.
  const bool finalReply = c.dir == Direction::kUpload && c.result == kFtpErrDataTimedOut;
  // A thread inherits the signal mask of the one that creates it. Started with the alarm blocked,
  // the server's thread keeps it blocked, and the ticks go to the thread that runs the library.
  const auto ftp =
      kvtest::WithAlarmsBlocked([&] { return std::make_unique<FakeFtp>(StalledRules(c.dir, finalReply)); });
  Session s(*ftp);
  ASSERT_TRUE(s.ok);
  s.conn.xferTimeout = c.xferTimeout;
  s.conn.dataSocketSBufSize = c.sendBuffer;
  // Target and tick number are set before the ticker starts, because the handler reads them from
  // its first tick on.
  gCancelTarget = &s.conn;
  gCancelAtTick = c.cancelAt;
  const auto t0 = Clock::now();
  int r;
  {
    // The ticker lives only as long as the transfer, so no tick interrupts the checks below or
    // finds a target that has gone.
    std::optional<kvtest::AlarmTicker> ticks;
    // Rows with a first tick of zero run without a timer; they test the same waits undisturbed.
    if (c.first.count() > 0) ticks.emplace(c.first, c.interval, CancelAtTick);
    r = RunOne(s, c.dir, tmp, c.uploadSize);
  }
  const double took = std::chrono::duration<double>(Clock::now() - t0).count();
  gCancelTarget = nullptr;
  EXPECT_EQ(r, c.result);
  EXPECT_EQ(s.conn.errNo, c.result);
  // The bound matches the rescue tick: 150 ticks of 100 ms are 15 seconds. A wait that starts its
  // limit afresh after each interruption would end only through that cancel, and would then fail
  // both here and in the result.
  EXPECT_LT(took, 15.0) << "a wait or a close outlasted the transfer limit";
  s.ExpectInStep();
  EXPECT_EQ(s.Sent(), c.sent);
}

using std::chrono::milliseconds;
// An interval of zero gives a single tick. In the last row it comes after half a second and
// cancels, while the limit of 20 seconds is still far off, so the expected end is an abort and not
// a time-out.
INSTANTIATE_TEST_SUITE_P(
    Signals, TransferSignals,
    ::testing::Values(
        SignalCase{"DownloadUnderATimerEvery100ms", Direction::kDownload, 0, 0, milliseconds(100), milliseconds(100),
                   150, 2, kFtpErrDataTimedOut, kStalledDownload},
        SignalCase{"UploadUnderATimerEvery100ms", Direction::kUpload, 8 << 20, 16384, milliseconds(100),
                   milliseconds(100), 150, 2, kFtpErrDataTimedOut, kStalledUpload},
        // The whole file fits the buffers: the wait for the server's end of
        // the upload is what runs out, with the tail still unsent.
        SignalCase{"UploadWhoseTailStaysUnsent", Direction::kUpload, 256 << 10, 1 << 20, milliseconds(0),
                   milliseconds(0), 0, 2, kFtpErrDataTimedOut, kStalledUpload},
        SignalCase{"UploadWhoseTailStaysUnsentCancelledFromASignalHandler", Direction::kUpload, 256 << 10, 1 << 20,
                   milliseconds(500), milliseconds(0), 1, 20, kFtpErrTransferAborted,
                   Cat(kProbeNoSize, {"PASV", "STOR f", "<IAC IP><IAC DM>ABOR", "NOOP"})}),
    [](const ::testing::TestParamInfo<SignalCase> &p) { return std::string(p.param.name); });

struct CancelCase {
  const char *name;
  Direction dir;
  int cancelOn;   // the progress message that sets cancelXfer
  // Measured over the whole call, from the first command to the return after both abort replies.
  double atMost;  // seconds
};

void PrintTo(const CancelCase &c, std::ostream *out) { *out << c.name; }

class TransferCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(TransferCancel, CancelFromTheProgressCallbackAbortsAndKeepsTheChannelInStep) {
  const CancelCase &c = GetParam();
  TempDir tmp;
  // No final reply is waiting in either direction, so the engine gets its answers only by sending
  // ABOR.
  FakeFtp ftp(StalledRules(c.dir, false));
  Session s(ftp);
  ASSERT_TRUE(s.ok);
  s.conn.dataSocketSBufSize = 16384;
  s.conn.progress = Progress::Proc;
  // Arms the cancel for one kind of message. The callback sets the flag from within the library's
  // own call, so it has to be seen without any signal or further input.
  Progress::Reset(&s.conn, c.cancelOn);
  const auto t0 = Clock::now();
  EXPECT_EQ(RunOne(s, c.dir, tmp, 8 << 20), kFtpErrTransferAborted);
  const double took = std::chrono::duration<double>(Clock::now() - t0).count();
  // Disarmed at once, as the pointer refers to a session that ends with this test.
  Progress::Reset();
  EXPECT_EQ(s.conn.errNo, kFtpErrTransferAborted);
  EXPECT_LT(took, c.atMost);
  s.ExpectInStep();  // both replies to the abort were read
  // In contrast to the upload that times out, a cancelled upload sends an abort too, so both
  // directions share this ending.
  const Lines abortAndNoop = {"<IAC IP><IAC DM>ABOR", "NOOP"};
  EXPECT_EQ(s.Sent(), c.dir == Direction::kDownload ? Cat({"TYPE I", "SIZE f", "PASV", "RETR f"}, abortAndNoop)
                                                    : Cat(kProbeNoSize, Cat({"PASV", "STOR f"}, abortAndNoop)));
}

// The server does not end these transfers by itself, so the bounds show how soon the engine acts
// on the flag: at the start message before it waits for data, at an update from within the running
// transfer.
INSTANTIATE_TEST_SUITE_P(
    Cancels, TransferCancel,
    ::testing::Values(CancelCase{"DownloadAtTheStart", Direction::kDownload, kProgressStart, 1.0},
                      CancelCase{"DownloadDuringTheWait", Direction::kDownload, kProgressUpdate, 2.0},
                      CancelCase{"UploadAtTheStart", Direction::kUpload, kProgressStart, 1.0},
                      CancelCase{"UploadDuringTheTransfer", Direction::kUpload, kProgressUpdate, 1.0}),
    [](const ::testing::TestParamInfo<CancelCase> &p) { return std::string(p.param.name); });

}  // namespace
