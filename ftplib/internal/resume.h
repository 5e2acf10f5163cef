// The resume decisions of the download and upload engines: what a transfer
// does with the file already on the other side. Pure: the engines gather
// the facts (sizes, times, the callback's answer) and act on the outcome.
//
// Conventions:
//  1. Flags count as set only when they equal 1.
//  2. A size or time that could not be learned is -1.
//  3. The callback is asked by the engine before the decision, and only
//     where it may be: for a download when the local file exists, for an
//     upload when the remote one does. `asked` says whether it was.
//  4. The outcome's decision is one of kResumeDecisionSkip, Resume,
//     Overwrite and Append: a best guess is resolved here, and any other
//     value a callback returns counts as Overwrite.
#ifndef KAVEX_FTPLIB_INTERNAL_RESUME_H
#define KAVEX_FTPLIB_INTERNAL_RESUME_H

#include <cstdint>
#include <ctime>

#include "ftplib/download.h"
#include "ftplib/ftp.h"

// What a download knows about both files when it decides.
struct DownloadFacts {
  int xtype = kTypeBinary;
  int resumeflag = 0;
  int appendflag = 0;
  int deleteflag = 0;
  int hasREST = kCapabilityUnknown;  // after the restart probe
  bool localExists = false;
  bool localIsDirectory = false;
  int64_t localSize = 0;
  time_t localTime = 0;
  int64_t remoteSize = -1;
  time_t remoteTime = -1;
  time_t now = 0;  // the wall clock, against which the two clocks are judged
  bool asked = false;
  int answer = 0;            // the callback's decision
  int64_t answerStart = 0;   // the start point it left (the engine gives it 0)
};

// What the download does. Skip: no transfer; the call ends with `result`
// (0, or the failure), and with deleteRemote the remote file goes. Resume:
// the local file is appended to from startPoint, the restart offset.
// Append: the whole file appended to the local one. Overwrite: the whole
// file in place of the local one.
struct DownloadDecision {
  int decision = kResumeDecisionOverwrite;
  int64_t startPoint = 0;
  int result = 0;  // kFtpErrLocalFileNewer, kFtpErrSameFile or kFtpErrSetRestartPoint
  bool deleteRemote = false;
  bool operator==(const DownloadDecision &) const = default;
};

DownloadDecision DecideDownload(const DownloadFacts &f);

// What an upload knows about both files when it decides.
struct UploadFacts {
  int xtype = kTypeBinary;
  int resumeflag = 0;
  int appendflag = 0;
  int deleteflag = 0;
  int hasREST = kCapabilityUnknown;  // after the restart probe
  bool localKnown = true;            // the local file's status could be read
  int64_t localSize = 0;
  time_t localTime = 0;
  int64_t remoteSize = -1;
  time_t remoteTime = -1;
  bool asked = false;
  int answer = 0;           // the callback's decision
  int64_t answerStart = 0;  // the start point it left (the engine gives it the remote size)
};

// What the upload does. Skip: nothing is sent, and with deleteLocal the
// local file goes. Resume: the local file is read from startPoint, which
// is also the restart offset. Append: the whole file after a restart at
// startPoint (the remote size; -1, unknown, sends no restart). Overwrite:
// the whole file from 0.
struct UploadDecision {
  int decision = kResumeDecisionOverwrite;
  int64_t startPoint = 0;
  bool deleteLocal = false;
  bool operator==(const UploadDecision &) const = default;
};

UploadDecision DecideUpload(const UploadFacts &f);

#endif
