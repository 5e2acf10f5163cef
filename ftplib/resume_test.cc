// The resume decisions of both engines, rule by rule: the flags, the
// restart capability, the callback's answers, and the best guess from
// sizes and times (the clock-skew window, ASCII, the second of slack).
#include "ftplib/internal/resume.h"

#include <gtest/gtest.h>

#include <ostream>

void PrintTo(const DownloadDecision &d, std::ostream *out) {
  *out << "{decision " << d.decision << ", start " << d.startPoint << ", result " << d.result << ", deleteRemote "
       << d.deleteRemote << "}";
}

void PrintTo(const UploadDecision &d, std::ostream *out) {
  *out << "{decision " << d.decision << ", start " << d.startPoint << ", deleteLocal " << d.deleteLocal << "}";
}

namespace {

constexpr time_t kNow = 1700000000;
constexpr time_t kOld = kNow - 200000;  // well outside the clock-skew window
constexpr time_t kTwoDays = 172800;

constexpr DownloadDecision kFetchWhole{kResumeDecisionOverwrite, 0, 0, false};
constexpr DownloadDecision kAppendWhole{kResumeDecisionAppend, 0, 0, false};
constexpr DownloadDecision kResumeAt4{kResumeDecisionResume, 4, 0, false};
constexpr DownloadDecision kSkip{kResumeDecisionSkip, 0, 0, false};
constexpr DownloadDecision kSkipAndDelete{kResumeDecisionSkip, 0, 0, true};
constexpr DownloadDecision kSameFile{kResumeDecisionSkip, 0, kFtpErrSameFile, false};
constexpr DownloadDecision kSameFileDeleted{kResumeDecisionSkip, 0, kFtpErrSameFile, true};
constexpr DownloadDecision kLocalNewer{kResumeDecisionSkip, 0, kFtpErrLocalFileNewer, false};
constexpr DownloadDecision kBeyondTheEnd{kResumeDecisionSkip, 0, kFtpErrSetRestartPoint, false};

struct DownloadRow {
  const char *name;
  DownloadFacts facts;
  DownloadDecision want;
};

// A local file of `localSize` bytes dated `localTime` and a remote one of
// `remoteSize` dated `remoteTime`, resume flag set, on a server that restarts.
DownloadFacts Both(int64_t localSize, time_t localTime, int64_t remoteSize, time_t remoteTime) {
  return {.resumeflag = 1,
          .hasREST = 1,
          .localExists = true,
          .localSize = localSize,
          .localTime = localTime,
          .remoteSize = remoteSize,
          .remoteTime = remoteTime,
          .now = kNow};
}

template <typename Facts, typename Change>
Facts With(Facts f, Change change) {
  change(f);
  return f;
}

// The callback was asked and gave `answer` (and `start` for a resume).
DownloadFacts Answered(DownloadFacts f, int answer, int64_t start = 0) {
  f.asked = true;
  f.answer = answer;
  f.answerStart = start;
  return f;
}

TEST(DecideDownload, EveryRuleOfTheDecision) {
  const DownloadFacts smaller = Both(4, kOld, 10, -1);  // a part to resume
  const DownloadFacts same = Both(10, kOld, 10, kOld);
  const DownloadRow rows[] = {
      // The flags and the restart capability.
      {.name = "NoLocalFileIsFetchedWhole", .facts = {.resumeflag = 1, .hasREST = 1, .remoteSize = 10, .now = kNow},
       .want = kFetchWhole},
      {.name = "NoLocalFileWithTheAppendFlagIsFetchedWhole",
       .facts = {.appendflag = 1, .hasREST = 1, .remoteSize = 10, .now = kNow}, .want = kFetchWhole},
      {.name = "WithoutResumeFlagOverwrites", .facts = With(smaller, [](auto &f) { f.resumeflag = 0; }),
       .want = kFetchWhole},
      {.name = "AppendFlagAppends", .facts = With(smaller, [](auto &f) { f.resumeflag = 0;
         f.appendflag = 1; }),
       .want = kAppendWhole},
      {.name = "AppendFlagWinsOverTheResumeFlag", .facts = With(smaller, [](auto &f) { f.appendflag = 1; }),
       .want = kAppendWhole},
      {.name = "ServerWithoutRestOverwrites", .facts = With(smaller, [](auto &f) { f.hasREST = 0; }),
       .want = kFetchWhole},
      {.name = "RestUnknownStillGuesses",
       .facts = With(smaller, [](auto &f) { f.hasREST = kCapabilityUnknown; }), .want = kResumeAt4},
      // The best guess.
      {.name = "SmallerLocalResumesFromItsSize", .facts = smaller, .want = kResumeAt4},
      {.name = "LargerLocalIsOverwritten", .facts = Both(16, kOld, 10, -1), .want = kFetchWhole},
      {.name = "UnknownRemoteSizeOverwrites", .facts = Both(4, kOld, -1, kOld), .want = kFetchWhole},
      {.name = "AsciiNeverResumes", .facts = With(smaller, [](auto &f) { f.xtype = kTypeAscii; }),
       .want = kFetchWhole},
      {.name = "AsciiNeverCallsASameSizedFileTheSame", .facts = With(same, [](auto &f) { f.xtype = kTypeAscii; }),
       .want = kFetchWhole},
      {.name = "LocalDirectoryIsNeverTheSameFile", .facts = With(same, [](auto &f) { f.localIsDirectory = true; }),
       .want = kFetchWhole},
      {.name = "SameSizeAndTimeIsTheSameFile", .facts = same, .want = kSameFile},
      {.name = "SameFileWithDeleteFlagDeletesTheRemote", .facts = With(same, [](auto &f) { f.deleteflag = 1; }),
       .want = kSameFileDeleted},
      {.name = "TimesOneSecondApartAgree", .facts = With(Both(10, kOld, 10, kOld - 1), [](auto &f) { f.deleteflag = 1; }),
       .want = kSameFileDeleted},
      {.name = "SameSizeUnknownTimeKeepsTheRemote",
       .facts = With(Both(10, kOld, 10, -1), [](auto &f) { f.deleteflag = 1; }), .want = kSameFile},
      {.name = "SameSizeSkewedTimesKeepTheRemote",
       .facts = With(Both(10, kNow - 600, 10, kOld), [](auto &f) { f.deleteflag = 1; }), .want = kSameFile},
      {.name = "EmptyLocalAndEmptyRemoteAreTheSameFile", .facts = Both(0, kOld, 0, kOld), .want = kSameFile},
      {.name = "EmptyRemoteAndAnOlderLocal", .facts = Both(5, kOld - 100, 0, kOld), .want = kFetchWhole},
      {.name = "LocalNewerIsRefused", .facts = Both(4, kOld, 10, kOld - 100), .want = kLocalNewer},
      {.name = "LocalNewerWithDeleteFlagDeletesNothing",
       .facts = With(Both(4, kOld, 10, kOld - 100), [](auto &f) { f.deleteflag = 1; }), .want = kLocalNewer},
      {.name = "RemoteNewerIsFetchedWhole", .facts = Both(4, kOld - 100, 10, kOld), .want = kFetchWhole},
      // The clock-skew window: 46199 seconds.
      {.name = "Local46200sOldIsCompared", .facts = Both(4, kNow - 46200, 10, kNow - 46200 - kTwoDays),
       .want = kLocalNewer},
      {.name = "Local46199sOldMakesTheSizesDecide", .facts = Both(4, kNow - 46199, 10, kNow - 46199 - kTwoDays),
       .want = kResumeAt4},
      {.name = "LocalInTheFutureMakesTheSizesDecide", .facts = Both(13, kNow + 3600, 10, kOld),
       .want = kFetchWhole},
      {.name = "LocalInTheFutureResumes", .facts = Both(4, kNow + 3600, 10, kOld), .want = kResumeAt4},
      {.name = "RecentLocalAndRemoteInTheFutureMakeTheSizesDecide", .facts = Both(4, kNow - 600, 10, kNow + 600),
       .want = kResumeAt4},
      {.name = "RecentLocalAndRemoteInsideTheWindowAreCompared", .facts = Both(4, kNow - 600, 10, kNow - 3600),
       .want = kLocalNewer},
      {.name = "RecentLocalAndRemoteAtTheWindowsEdgeAreCompared",
       .facts = Both(4, kNow - 600, 10, kNow - 46199), .want = kLocalNewer},
      // The callback's answers replace the decision.
      {.name = "AnswerSkip", .facts = Answered(smaller, kResumeDecisionSkip), .want = kSkip},
      {.name = "AnswerSkipWithDeleteFlagDeletesTheRemote",
       .facts = Answered(With(smaller, [](auto &f) { f.deleteflag = 1; }), kResumeDecisionSkip),
       .want = kSkipAndDelete},
      {.name = "AnswerResumeFromItsOffset", .facts = Answered(Both(4, kOld, 10, kOld), kResumeDecisionResume, 3),
       .want = {kResumeDecisionResume, 3, 0, false}},
      {.name = "AnswerResumeAtTheRemoteSizeIsASkip", .facts = Answered(smaller, kResumeDecisionResume, 10),
       .want = kSkip},
      {.name = "AnswerResumeAtTheRemoteSizeWithDeleteFlagDeletesTheRemote",
       .facts = Answered(With(smaller, [](auto &f) { f.deleteflag = 1; }), kResumeDecisionResume, 10),
       .want = kSkipAndDelete},
      {.name = "AnswerResumeBeyondTheRemoteSizeFails", .facts = Answered(smaller, kResumeDecisionResume, 11),
       .want = kBeyondTheEnd},
      {.name = "AnswerResumeWithUnknownRemoteSizeFails",
       .facts = Answered(Both(4, kOld, -1, -1), kResumeDecisionResume, 4), .want = kBeyondTheEnd},
      {.name = "AnswerOverwrite", .facts = Answered(smaller, kResumeDecisionOverwrite), .want = kFetchWhole},
      {.name = "AnswerAppend", .facts = Answered(smaller, kResumeDecisionAppend, 4), .want = kAppendWhole},
      {.name = "AnswerBestGuess", .facts = Answered(same, kResumeDecisionBestGuess), .want = kSameFile},
      {.name = "AnswerBestGuessResumesFromTheLocalSize", .facts = Answered(smaller, kResumeDecisionBestGuess, 7),
       .want = kResumeAt4},
      {.name = "AnswerBestGuessWithoutRestStillGuesses",
       .facts = Answered(With(smaller, [](auto &f) { f.hasREST = 0; }), kResumeDecisionBestGuess),
       .want = kResumeAt4},
      {.name = "AnswerUnknownOverwrites", .facts = Answered(smaller, 42), .want = kFetchWhole},
      {.name = "AnswerWinsOverTheAppendFlag",
       .facts = Answered(With(smaller, [](auto &f) { f.appendflag = 1; }), kResumeDecisionResume, 4),
       .want = kResumeAt4},
  };
  for (const DownloadRow &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(DecideDownload(r.facts), r.want);
  }
}

constexpr UploadDecision kSendWhole{kResumeDecisionOverwrite, 0, false};
constexpr UploadDecision kSendRestFrom4{kResumeDecisionResume, 4, false};
constexpr UploadDecision kSendNothing{kResumeDecisionSkip, 0, false};
constexpr UploadDecision kSendNothingDeleteLocal{kResumeDecisionSkip, 0, true};
constexpr UploadDecision kAppendAfter4{kResumeDecisionAppend, 4, false};

struct UploadRow {
  const char *name;
  UploadFacts facts;
  UploadDecision want;
};

constexpr time_t kLocalTime = kOld;

// A local file of 10 bytes and a remote one of `remoteSize` dated
// `remoteTime`, resume flag set, on a server that restarts.
UploadFacts Remote(int64_t remoteSize, time_t remoteTime) {
  return {.resumeflag = 1,
          .hasREST = 1,
          .localSize = 10,
          .localTime = kLocalTime,
          .remoteSize = remoteSize,
          .remoteTime = remoteTime};
}

UploadFacts Answered(UploadFacts f, int answer, int64_t start) {
  f.asked = true;
  f.answer = answer;
  f.answerStart = start;
  return f;
}

TEST(DecideUpload, EveryRuleOfTheDecision) {
  const UploadFacts shorter = Remote(4, kLocalTime);  // a part to resume
  const UploadFacts same = Remote(10, kLocalTime);
  const auto deleting = [](UploadFacts f) {
    f.deleteflag = 1;
    return f;
  };
  const UploadRow rows[] = {
      // The flags, the type and the restart capability.
      {.name = "NoRemoteFileSendsWhole", .facts = Remote(-1, -1), .want = kSendWhole},
      {.name = "WithoutResumeFlagSendsWhole", .facts = With(shorter, [](auto &f) { f.resumeflag = 0; }),
       .want = kSendWhole},
      {.name = "ServerWithoutRestSendsWhole", .facts = With(shorter, [](auto &f) { f.hasREST = 0; }),
       .want = kSendWhole},
      {.name = "RestUnknownStillGuesses",
       .facts = With(shorter, [](auto &f) { f.hasREST = kCapabilityUnknown; }), .want = kSendRestFrom4},
      {.name = "AsciiNeverGuesses", .facts = With(same, [](auto &f) { f.xtype = kTypeAscii; }), .want = kSendWhole},
      {.name = "LocalOfUnknownStatusSendsWhole", .facts = With(same, [](auto &f) { f.localKnown = false; }),
       .want = kSendWhole},
      {.name = "AppendFlagAppendsAfterTheRemoteSize", .facts = With(shorter, [](auto &f) { f.appendflag = 1; }),
       .want = kAppendAfter4},
      {.name = "AppendToUnknownSizeRestartsNowhere",
       .facts = With(Remote(-1, -1), [](auto &f) { f.appendflag = 1; }),
       .want = {kResumeDecisionAppend, -1, false}},
      {.name = "AppendFlagNeedsNoRest", .facts = With(shorter, [](auto &f) { f.appendflag = 1;
         f.hasREST = 0; }),
       .want = kAppendAfter4},
      // The best guess.
      {.name = "SameSizeAndTimeIsSkipped", .facts = same, .want = kSendNothing},
      {.name = "SameFileWithDeleteFlagRemovesTheLocal", .facts = deleting(same), .want = kSendNothingDeleteLocal},
      {.name = "LocalOneSecondNewerIsTheSame", .facts = deleting(Remote(10, kLocalTime - 1)),
       .want = kSendNothingDeleteLocal},
      {.name = "RemoteOneSecondNewerIsTheSame", .facts = deleting(Remote(10, kLocalTime + 1)),
       .want = kSendNothingDeleteLocal},
      {.name = "SameSizeUnknownTimeSkipsAndKeeps", .facts = deleting(Remote(10, -1)), .want = kSendNothing},
      {.name = "SameSizeNewerRemoteSkipsAndKeeps", .facts = deleting(Remote(10, kLocalTime + 100)),
       .want = kSendNothing},
      {.name = "LocalTwoSecondsNewerIsSentWhole", .facts = Remote(10, kLocalTime - 2), .want = kSendWhole},
      {.name = "LongerLocalResumesFromTheRemoteSize", .facts = shorter, .want = kSendRestFrom4},
      {.name = "LongerLocalUnknownTimeResumes", .facts = Remote(4, -1), .want = kSendRestFrom4},
      {.name = "ShorterLocalIsSentWhole", .facts = Remote(100, kLocalTime), .want = kSendWhole},
      {.name = "UnknownRemoteSizeSendsWhole", .facts = Remote(-1, kLocalTime), .want = kSendWhole},
      // The callback's answers replace the decision.
      {.name = "AnswerSkipKeepsTheLocal", .facts = Answered(deleting(same), kResumeDecisionSkip, 10),
       .want = kSendNothing},
      {.name = "AnswerResumeFromItsOffset", .facts = Answered(shorter, kResumeDecisionResume, 6),
       .want = {kResumeDecisionResume, 6, false}},
      {.name = "AnswerResumeAtTheLocalSizeSendsNothing",
       .facts = Answered(deleting(shorter), kResumeDecisionResume, 10), .want = kSendNothing},
      {.name = "AnswerResumeFromBeforeTheStartSendsWhole", .facts = Answered(shorter, kResumeDecisionResume, -1),
       .want = kSendWhole},
      {.name = "AnswerOverwrite", .facts = Answered(same, kResumeDecisionOverwrite, 10), .want = kSendWhole},
      {.name = "AnswerAppend", .facts = Answered(shorter, kResumeDecisionAppend, 4), .want = kAppendAfter4},
      {.name = "AnswerBestGuess", .facts = Answered(shorter, kResumeDecisionBestGuess, 4), .want = kSendRestFrom4},
      {.name = "AnswerUnknownSendsWhole", .facts = Answered(shorter, 42, 4), .want = kSendWhole},
      {.name = "AnswerWinsOverTheAsciiRule",
       .facts = Answered(With(shorter, [](auto &f) { f.xtype = kTypeAscii; }), kResumeDecisionResume, 4),
       .want = kSendRestFrom4},
  };
  for (const UploadRow &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(DecideUpload(r.facts), r.want);
  }
}

}  // namespace
