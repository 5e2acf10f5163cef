// The download engine on the scripted server: every resume decision
// (through the callback and without it), the safety of the local file,
// resume after a cut data connection or any other early end (the part's
// time), the delete flag, CR removal, caller descriptors, time-outs and
// cancel.
#include "ftplib/download.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ftplib/reply.h"
#include "ftplib/timer.h"
#include "testutil/files.h"
#include "testutil/ftp/fake_ftp.h"
#include "testutil/ftp/result.h"
#include "testutil/ftp/session.h"
#include "testutil/ftp/transfer.h"
#include "testutil/lines.h"

namespace {

using kvtest::Blob;
using kvtest::CallbackArgs;
using kvtest::Cat;
using kvtest::FakeFtp;
using kvtest::FakeRule;
using kvtest::FakeSession;
using kvtest::kOld;
using kvtest::kRemote;
using kvtest::kTwoRepliesToAbor;
using kvtest::Lines;
using kvtest::Mdtm;
using kvtest::MtimeOf;
using kvtest::On;
using kvtest::OnLine;
using kvtest::Progress;
using kvtest::ReadFile;
using kvtest::ResumeCallback;
using kvtest::TempDir;
using kvtest::TransferLogin;
using kvtest::WriteText;

// Answers what the test says and records what it was told.
int DownloadCallback(const char **localpath, int64_t localsize, time_t localmtime, const char *remotepath,
                     int64_t remotesize, time_t remotemtime, int64_t *startPoint) {
  ResumeCallback::calls.push_back({*localpath, localsize, localmtime, remotepath, remotesize, remotemtime, *startPoint});
  if (!ResumeCallback::replacement.empty()) *localpath = ResumeCallback::replacement.c_str();
  return ResumeCallback::Answer(startPoint);
}

// ---- Download decisions ----

constexpr time_t kTwoDays = 172800;

struct Local {
  std::string bytes;
  time_t age;  // seconds before now; negative: in the future
};

// The local file's time afterwards: as it was, the remote one, or the time of writing.
enum class TimeAfter { kUnchanged, kRemoteTime, kNow };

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
  std::vector<FakeRule> rules = {};  // ahead of the standard ones
  bool exactSecond = false;     // depends on the engine reading the same second as the test
  int result = 0;
  Lines sent = {};
  std::optional<std::string> after = std::nullopt;  // the local file afterwards; none: absent
  TimeAfter time = TimeAfter::kRemoteTime;
};

const Lines kAsk = {"TYPE I", "SIZE f", "MDTM f", "REST 1", "REST 0"};
const Lines kFetch = {"PASV", "RETR f"};
const Lines kResume4 = {"PASV", "REST 4", "RETR f"};

struct DownloadOutcome {
  int result = 0;
  int errNo = 0;
  Lines sent;
  std::optional<std::string> after;
  time_t mtime = -1;
  time_t localTime = -1;
  time_t remoteTime = -1;
  std::vector<CallbackArgs> calls;
  time_t before = 0, afterNow = 0;
};

DownloadOutcome RunDownload(const DownloadCase &c) {
  DownloadOutcome o;
  TempDir dir;
  const std::string path = dir / "local";
  o.before = time(nullptr);
  if (c.local) {
    o.localTime = o.before - c.local->age;
    EXPECT_TRUE(WriteText(path, c.local->bytes, 0644, o.localTime));
  }
  if (c.remoteAge) o.remoteTime = o.before - *c.remoteAge;
  std::vector<FakeRule> rules = c.rules;
  rules.push_back(On("SIZE").Reply({"213 " + std::to_string(c.remote.size())}));
  rules.push_back(On("MDTM").Reply({c.remoteAge ? Mdtm(o.remoteTime) : "550 No such file."}));
  rules.push_back(On("REST").Reply({"350 Restarting."}));
  rules.push_back(On("RETR").Reply({"150 Opening."}).Send(c.served.value_or(c.remote)).Then({"226 Done."}));
  rules.push_back(On("DELE").Reply({"250 Deleted."}));
  FakeFtp ftp(rules);
  FakeSession s(ftp, TransferLogin());
  if (!s.ok) return o;
  ResumeCallback::Reset(c.decision.value_or(0), c.callbackStart);
  o.result = FTPGetOneFile3(s.c, "f", path.c_str(), c.type, /*fdtouse=*/-1, c.resume, c.append, c.del,
                            c.decision ? DownloadCallback : nullptr, /*reserved=*/0);
  // The fine clock: a file's time may already be ahead of time()'s coarse one.
  timespec end;
  clock_gettime(CLOCK_REALTIME, &end);
  o.afterNow = end.tv_sec;
  o.errNo = s.conn.errNo;
  o.sent = s.Sent();
  o.after = ReadFile(path);
  o.mtime = MtimeOf(path);
  o.calls = ResumeCallback::calls;
  s.ExpectInStep();
  return o;
}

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
      if (!c.exactSecond || o.before == o.afterNow) break;
    }
    EXPECT_FTP_RESULT(o.result, o, c.result);
    EXPECT_EQ(o.sent, c.sent);
    EXPECT_EQ(o.after, c.after);
    if (c.after && c.time == TimeAfter::kNow) {
      EXPECT_GE(o.mtime, o.before);
      EXPECT_LE(o.mtime, o.afterNow);
    } else if (c.after) {
      EXPECT_EQ(o.mtime, c.time == TimeAfter::kRemoteTime ? o.remoteTime : o.localTime);
    }
    if (c.decision && c.local) {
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

TEST(DownloadDecision, LocalDirectoryIsNeverTheSameFile) {
  TempDir dir;
  const std::string path = dir / "local";
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The remote file has the directory's size and time.
  FakeFtp ftp({On("SIZE").Reply({"213 " + std::to_string(st.st_size)}), On("MDTM").Reply({Mdtm(st.st_mtime)}),
               On("REST").Reply({"350 Ok."}), On("DELE").Reply({"250 Deleted."})});
  FakeSession s(ftp, TransferLogin());
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(FTPGetOneFile3(s.c, "f", path.c_str(), 'I', /*fdtouse=*/-1, /*resumeflag=*/1, /*appendflag=*/0,
                           /*deleteflag=*/1, /*resumeProc=*/nullptr, /*reserved=*/0),
            kFtpErrOpenFailed);
  EXPECT_EQ(s.Sent(), kAsk);  // no DELE
  EXPECT_TRUE(std::filesystem::is_directory(path));
  s.ExpectInStep();
}

TEST(DownloadDecision, CallbackMayNameAnotherLocalFile) {
  TempDir dir;
  const std::string asked = dir / "asked", chosen = dir / "chosen";
  EXPECT_TRUE(WriteText(asked, "keep", 0644, time(nullptr) - kOld));
  FakeFtp ftp({On("SIZE").Reply({"213 10"}), On("MDTM").Reply({"550 No."}), On("REST").Reply({"350 Ok."}),
               On("RETR").Reply({"150 Opening."}).Send(kRemote).Then({"226 Done."})});
  FakeSession s(ftp, TransferLogin());
  ASSERT_TRUE(s.ok);
  ResumeCallback::Reset(kResumeDecisionOverwrite, 0, chosen);
  EXPECT_EQ(FTPGetOneFile3(s.c, "f", asked.c_str(), 'I', /*fdtouse=*/-1, /*resumeflag=*/1, /*appendflag=*/0,
                           /*deleteflag=*/0, DownloadCallback, /*reserved=*/0),
            0);
  ASSERT_EQ(ResumeCallback::calls.size(), 1u);
  EXPECT_EQ(ResumeCallback::calls[0].local, asked);
  EXPECT_EQ(ReadFile(chosen), kRemote);
  EXPECT_EQ(ReadFile(asked), "keep");
  EXPECT_EQ(s.Sent(), Cat(kAsk, kFetch));
}

// A name the caller gave is followed as cp follows it, links included.
TEST(DownloadDecision, LinkTheCallerNamesIsFollowed) {
  TempDir dir;
  const std::string real = dir / "real", link = dir / "link";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  FakeFtp ftp({On("SIZE").Reply({"213 10"}), On("MDTM").Reply({"550 No."}),
               On("RETR").Reply({"150 Opening."}).Send(kRemote).Then({"226 Done."})});
  FakeSession s(ftp, TransferLogin());
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(FTPGetOneFile3(s.c, "f", link.c_str(), 'I', /*fdtouse=*/-1, /*resumeflag=*/0, /*appendflag=*/0,
                           /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0),
            0);
  EXPECT_EQ(ReadFile(real), kRemote);
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// ---- Download: line ends, descriptors ----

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
    FakeSession s(ftp, TransferLogin(c.bufSize));
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(FTPGetOneFile3(s.c, "t", path.c_str(), 'A', /*fdtouse=*/-1, /*resumeflag=*/0, /*appendflag=*/0,
                             /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0),
              0);
    EXPECT_EQ(ReadFile(path), c.local);
    EXPECT_EQ(s.conn.bytesTransferred, static_cast<int64_t>(c.remote.size()));
    EXPECT_EQ(s.Sent(), (Lines{"SIZE t", "PASV", "RETR t"}));
  }
}

TEST(DownloadDescriptor, IsWrittenFromItsPositionAndStaysOpen) {
  TempDir dir;
  const std::string path = dir / "out";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "HEADtail", 8), 8);
  ASSERT_EQ(lseek(fd, 4, SEEK_SET), 4);
  const std::string bytes = Blob(10000, 3);
  FakeFtp ftp({On("RETR").Reply({"150 Opening."}).Send(bytes).Then({"226 Done."})});
  FakeSession s(ftp, TransferLogin());
  ASSERT_TRUE(s.ok);
  s.conn.progress = Progress::Proc;
  Progress::Reset();
  ResumeCallback::Reset(kResumeDecisionSkip, 0);
  EXPECT_EQ(FTPGetOneFile3(s.c, "f", /*dstfile=*/nullptr, 'I', fd, /*resumeflag=*/1, /*appendflag=*/0, /*deleteflag=*/0,
                           DownloadCallback, /*reserved=*/0),
            0);
  EXPECT_TRUE(ResumeCallback::calls.empty());
  EXPECT_EQ(s.Sent(), (Lines{"TYPE I", "PASV", "RETR f"}));  // nothing examined, nothing asked
  EXPECT_EQ(Progress::messages, (std::vector<int>{kProgressStart, kProgressEnd}));
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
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
    FakeSession s(ftp, TransferLogin());
    ASSERT_TRUE(s.ok);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    sigset_t pipeOnly, oldMask, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    void (*const oldAction)(int) = signal(SIGPIPE, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &pipeOnly, &oldMask);
    EXPECT_FTP_RESULT(FTPGetOneFile3(s.c, "f", /*dstfile=*/nullptr, type, fds[1], /*resumeflag=*/0,
                                     /*appendflag=*/0, /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0),
                      s.conn, kFtpErrFileWrite);
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    signal(SIGPIPE, oldAction);
    close(fds[1]);
    EXPECT_TRUE(kvtest::gLog.error.empty());
    // The session starts in ASCII.
    EXPECT_EQ(s.Sent(), type == 'I' ? (Lines{"TYPE I", "PASV", "RETR f"}) : (Lines{"PASV", "RETR f"}));
    s.ExpectInStep();
  }
}

// ---- Download resume after a cut data connection ----

// The next download of "big" into the part at `path` sends `sent` and
// leaves the remote file whole, with its time.
void ExpectTheNextCallFinishes(FakeSession &s, const std::string &path, const std::string &remote, time_t remoteTime,
                               const Lines &sent) {
  const size_t mark = s.Sent().size();
  EXPECT_EQ(FTPGetOneFile3(s.c, "big", path.c_str(), 'I', /*fdtouse=*/-1, /*resumeflag=*/1, /*appendflag=*/0,
                           /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0),
            0);
  const Lines all = s.Sent();
  EXPECT_EQ(Lines(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()), sent);
  const std::optional<std::string> got = ReadFile(path);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), remote.size());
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
    std::vector<FakeRule> rules = c.rest;
    rules.push_back(On("SIZE").Reply({"213 100000"}));
    rules.push_back(On("MDTM").Reply({Mdtm(remoteTime)}));
    rules.push_back(On("REST").Reply({"350 Restarting."}));
    rules.push_back(On("RETR").Times(1).Reply({"150 Opening."}).Send(remote).CutAfter(kCut).Then(
        {"426 Connection closed; transfer aborted."}));
    rules.push_back(On("RETR").Reply({"150 Opening."}).Send(c.second).Then({"226 Done."}));
    FakeFtp ftp(rules);
    FakeSession s(ftp, TransferLogin());
    ASSERT_TRUE(s.ok);

    EXPECT_FTP_RESULT(FTPGetOneFile3(s.c, "big", path.c_str(), 'I', /*fdtouse=*/-1, /*resumeflag=*/1,
                                     /*appendflag=*/0, /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0),
                      s.conn, kFtpErrRetrFailed);
    EXPECT_EQ(ReadFile(path), remote.substr(0, kCut));  // the part stays...
    EXPECT_EQ(MtimeOf(path), remoteTime);              // ...and never looks newer than the remote file
    s.ExpectInStep();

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
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
    old_ = signal(SIGXFSZ, SIG_IGN);
    rlimit r = saved_;
    r.rlim_cur = limit;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &r), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_);
  }
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;

 private:
  rlimit saved_{};
  void (*old_)(int) = SIG_DFL;
};

struct EarlyEndCase {
  const char *name;
  std::optional<Local> local;  // before the first call; none: no local file
  FakeRule firstRetr;          // how the server answers the first RETR
  std::optional<rlim_t> fileSizeLimit = std::nullopt;  // during the first call
  int cancelOn = 0;            // the progress message that cancels the first call
  uint32_t xferTimeout = 20;
  int result;                  // of the first call
  size_t kept;                 // bytes of the remote file the part holds afterwards
};

TEST(DownloadEarlyEnd, TheNextCallResumesOrFetchesWholeAndNeverCallsThePartNewer) {
  const std::string remote = Blob(300000, 9);
  const FakeRule stall = On("RETR").Times(1).Reply({"150 Opening."}).Stall();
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
    if (c.local) {
      EXPECT_TRUE(WriteText(path, c.local->bytes, 0644, now - c.local->age));
    }
    FakeFtp ftp({c.firstRetr, On("RETR").Reply({"150 Opening."}).Send(remote.substr(c.kept)).Then({"226 Done."}),
                 On("SIZE").Reply({"213 300000"}), On("MDTM").Reply({Mdtm(remoteTime)}),
                 On("REST").Reply({"350 Restarting."}), kTwoRepliesToAbor});
    FakeSession s(ftp, TransferLogin());
    ASSERT_TRUE(s.ok);
    s.conn.xferTimeout = c.xferTimeout;
    s.conn.progress = Progress::Proc;
    Progress::Reset(c.cancelOn != 0 ? &s.conn : nullptr, c.cancelOn);
    int first;
    {
      std::optional<FileSizeLimit> full;
      if (c.fileSizeLimit) full.emplace(*c.fileSizeLimit);
      first = FTPGetOneFile3(s.c, "big", path.c_str(), 'I', /*fdtouse=*/-1, /*resumeflag=*/1, /*appendflag=*/0,
                             /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0);
    }
    Progress::Reset();
    EXPECT_EQ(first, c.result);
    EXPECT_EQ(ReadFile(path), remote.substr(0, c.kept)) << "the part is a prefix of the remote file";
    EXPECT_EQ(MtimeOf(path), remoteTime) << "the part carries the remote time";
    s.ExpectInStep();

    Lines want{"SIZE big", "MDTM big", "PASV"};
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
  static inline std::string path;
  static inline time_t mark = 0;  // the time a write would leave; set before each stamp
  static inline Lines seen;       // "<when>=<time after the stamp>"
  static void Probe(const char *when) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;
    const timespec ts[2] = {{mark, 0}, {mark, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) return;
    FTPStampPartialDownload();
    seen.push_back(std::string(when) + "=" + std::to_string(MtimeOf(path)));
  }
  static void Reply(const FTPConnectionInfo *, ResponsePtr rp) {
    if (rp->code == 227 || rp->code == 150) Probe(rp->code == 227 ? "PASV" : "150");
  }
  static void AtStart(FTPConnectionInfo *cip, int mode) {
    if (mode != kProgressStart) return;
    Probe("start");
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
    if (c.local) {
      EXPECT_TRUE(WriteText(StampProbe::path, c.local->bytes, 0644, StampProbe::mark));
    }
    StampProbe::seen.clear();
    FakeFtp ftp({On("RETR").Reply({"150 Opening."}).Stall(), On("SIZE").Reply({"213 5000"}),
                 On("MDTM").Reply({Mdtm(remoteTime)}), On("REST").Reply({"350 Restarting."}), kTwoRepliesToAbor});
    FakeSession s(ftp, TransferLogin());
    ASSERT_TRUE(s.ok);
    s.conn.printResponseProc = StampProbe::Reply;
    s.conn.progress = StampProbe::AtStart;
    EXPECT_EQ(FTPGetOneFile3(s.c, "f", StampProbe::path.c_str(), 'I', /*fdtouse=*/-1, /*resumeflag=*/1,
                             /*appendflag=*/0, /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0),
              kFtpErrTransferAborted);
    s.conn.printResponseProc = nullptr;
    s.conn.progress = nullptr;
    const std::string before = std::to_string(c.oursBeforeData ? remoteTime : StampProbe::mark);
    EXPECT_EQ(StampProbe::seen,
              (Lines{"PASV=" + before, "150=" + before, "start=" + std::to_string(remoteTime)}));
    // The call is over: nothing is held any more.
    StampProbe::seen.clear();
    StampProbe::Probe("after");
    EXPECT_EQ(StampProbe::seen, Lines{"after=" + std::to_string(StampProbe::mark)});
    s.ExpectInStep();
  }
}

// ---- Time-outs, signals and cancel ----

// A download into a fresh local file.
int RunOne(FakeSession &s, const TempDir &tmp) {
  return FTPGetOneFile3(s.c, "f", (tmp / "down").c_str(), 'I', /*fdtouse=*/-1, /*resumeflag=*/0, /*appendflag=*/0,
                        /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0);
}

// A stalled download ends with an abort.
const Lines kStalled = {"TYPE I", "SIZE f", "PASV", "RETR f", "<IAC IP><IAC DM>ABOR", "NOOP"};

TEST(DownloadTimeOut, StalledDataConnectionEndsWithinTheLimit) {
  kvtest::ExpectStallsTimeOut({{"TwoSeconds", 2, 3.5}, {"NoWait", 1, 2.5}}, kvtest::StalledRules("RETR", false),
                              kStalled, RunOne);
}

// Signals during the waits.
TEST(DownloadSignals, StalledTransferEndsInTimeAndInStep) {
  using std::chrono::milliseconds;
  const kvtest::SignalCase cases[] = {
      {"UnderATimerEvery100ms", 0, milliseconds(100), milliseconds(100), 150, 2, kFtpErrDataTimedOut, kStalled},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::ExpectSignalsEndTheStall(c, kvtest::StalledRules("RETR", false), RunOne);
  }
}

TEST(DownloadCancel, CancelFromTheProgressCallbackAbortsAndKeepsTheChannelInStep) {
  kvtest::ExpectCancelsAbort({{"AtTheStart", kProgressStart, 1.0}, {"DuringTheWait", kProgressUpdate, 2.0}},
                             kvtest::StalledRules("RETR", false),
                             {"TYPE I", "SIZE f", "PASV", "RETR f", "<IAC IP><IAC DM>ABOR", "NOOP"}, RunOne);
}

}  // namespace
