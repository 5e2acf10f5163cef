#include "ftplib/internal/resume.h"

#include "ftplib/internal/common.h"

using namespace ftplib_internal;

namespace {

// Whether the local and the remote clock can be compared for this file.
bool ClocksSkewed(time_t localTime, time_t remoteTime, time_t now) {
  if (localTime > now) return true;
  if (localTime >= now - kClockSkewWindow) return remoteTime > now || remoteTime < now - kClockSkewWindow;
  return false;
}

struct Guess {
  int decision;
  int64_t startPoint;
  int result;       // non-zero: the call ends with it
  bool timesAgree;  // the times were compared and agree
};

// The download's own decision from sizes and times.
Guess BestDownloadGuess(const DownloadFacts &f) {
  // A directory is never "the same file": opening it will fail instead.
  // Line ends change the size of a text file: neither resume nor "same file"
  // can be told from sizes in ASCII mode.
  if (f.localIsDirectory || f.remoteSize == -1 || f.xtype == kTypeAscii) return {kResumeDecisionOverwrite, 0, 0, false};
  bool timesAgree = false;
  if (f.remoteTime != static_cast<time_t>(-1) && !ClocksSkewed(f.localTime, f.remoteTime, f.now)) {
    if (!SameTime(f.localTime, f.remoteTime)) {
      if (f.remoteTime > f.localTime) return {kResumeDecisionOverwrite, 0, 0, false};
      return {0, 0, kFtpErrLocalFileNewer, false};
    }
    timesAgree = true;
  }
  if (f.localSize == f.remoteSize) return {0, 0, kFtpErrSameFile, timesAgree};
  if (f.localSize < f.remoteSize) return {kResumeDecisionResume, f.localSize, 0, timesAgree};
  return {kResumeDecisionOverwrite, 0, 0, timesAgree};
}

}  // namespace

DownloadDecision DecideDownload(const DownloadFacts &f) {
  int decision = kResumeDecisionOverwrite;
  if (f.appendflag == 1)
    decision = kResumeDecisionAppend;
  else if (f.hasREST != 0 && f.resumeflag == 1)
    decision = kResumeDecisionBestGuess;
  if (!f.localExists) return {};
  if (f.asked) decision = f.answer;
  int64_t startPoint = f.asked ? f.answerStart : 0;

  if (decision == kResumeDecisionBestGuess) {
    const Guess g = BestDownloadGuess(f);
    // Deleting the remote copy needs more than equal sizes.
    if (g.result != 0)
      return {kResumeDecisionSkip, 0, g.result, g.result == kFtpErrSameFile && f.deleteflag == 1 && g.timesAgree};
    decision = g.decision;
    startPoint = g.startPoint;
  }
  switch (decision) {
    case kResumeDecisionSkip:
      return {kResumeDecisionSkip, 0, 0, f.deleteflag == 1};
    case kResumeDecisionResume:
      if (startPoint == f.remoteSize) return {kResumeDecisionSkip, 0, 0, f.deleteflag == 1};
      if (startPoint > f.remoteSize) return {kResumeDecisionSkip, 0, kFtpErrSetRestartPoint, false};
      return {kResumeDecisionResume, startPoint, 0, false};
    case kResumeDecisionAppend:
      return {kResumeDecisionAppend, 0, 0, false};
    default:
      return {};
  }
}

UploadDecision DecideUpload(const UploadFacts &f) {
  int decision = kResumeDecisionOverwrite;
  if (f.appendflag == 1)
    decision = kResumeDecisionAppend;
  else if (f.hasREST != 0 && f.xtype == kTypeBinary && f.localKnown && f.resumeflag == 1)
    decision = kResumeDecisionBestGuess;
  if (f.asked) decision = f.answer;
  const int64_t startPoint = f.asked ? f.answerStart : f.remoteSize;

  bool sameFile = false;  // equal sizes and both times known within a second
  if (decision == kResumeDecisionBestGuess) {
    const bool knownTime = f.remoteTime != static_cast<time_t>(-1);
    if (knownTime && f.localTime > f.remoteTime + 1) {
      decision = kResumeDecisionOverwrite;
    } else if (f.remoteSize == f.localSize) {
      decision = kResumeDecisionSkip;
      sameFile = knownTime && SameTime(f.localTime, f.remoteTime);
    } else if (f.remoteSize == -1) {
      decision = kResumeDecisionOverwrite;
    } else if (f.localSize > f.remoteSize) {
      decision = kResumeDecisionResume;
    } else {
      decision = kResumeDecisionOverwrite;
    }
  }
  switch (decision) {
    case kResumeDecisionSkip:
      // Only a file known to be the same on both sides may go.
      return {kResumeDecisionSkip, 0, f.deleteflag == 1 && sameFile};
    case kResumeDecisionResume:
      if (f.localSize == startPoint) return {kResumeDecisionSkip, 0, false};
      // Never a restart offset that differs from where the file is read.
      if (startPoint < 0) return {};
      return {kResumeDecisionResume, startPoint, false};
    case kResumeDecisionAppend:
      return {kResumeDecisionAppend, startPoint, false};
    default:
      return {};
  }
}
