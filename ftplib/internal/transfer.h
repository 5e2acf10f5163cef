// What the download and upload engines share around their own phases: the
// restart probe, the buffer-size hints, the transfer timer's start, and
// how a data pump ends (cancel, time-out, failure) and its data command
// with it.
//
// Conventions:
//  1. Results: 0, or a negative kFtpErr code.
//  2. Order of one transfer: ProbeRestart (when a restart may be wanted),
//     the decision, SendBufferSizeHints, FTPStartDataCmd, StartTransferTimer,
//     the pump (recording its end in a PumpEnd), PumpEnd::EndCommand.
#ifndef KAVEX_FTPLIB_INTERNAL_TRANSFER_H
#define KAVEX_FTPLIB_INTERNAL_TRANSFER_H

#include <cstdint>
#include <ctime>

#include "ftplib/ftp.h"
#include "ftplib/internal/datacmd.h"
#include "ftplib/internal/log.h"

enum class Direction { kDownload, kUpload };

// While the session does not know whether the server restarts transfers:
// TYPE I, REST 1 and, when that is accepted, REST 0 to take it back.
void ProbeRestart(FTPCIPtr cip);

// Before the session's first transfer in `dir`, when its data socket buffer
// size is set: the SITE commands the server offers for that size (replies
// not checked).
void SendBufferSizeHints(FTPCIPtr cip, Direction dir);

// Starts the statistics of a transfer of `lname` to or from `rname`
// (expectedSize and mdtm may be -1); a caller's descriptor gets no progress
// updates, only start and end.
void StartTransferTimer(FTPCIPtr cip, const char *lname, const char *rname, int64_t expectedSize, time_t mdtm,
                        bool callersDescriptor);

// How a data pump ended, and so how its data command is ended.
class PumpEnd {
 public:
  int result() const { return result_; }
  bool ok() const { return result_ == 0; }
  // A failure after which the data command still ends with its final reply.
  void Fail(int code) { result_ = code; }
  // When the caller has set cancelXfer: the data command is aborted,
  // kFtpErrTransferAborted. Checked once per block.
  bool Cancelled(FTPCIPtr cip) {
    if (cip->cancelXfer <= 0) return false;
    Cancel(cip);
    return true;
  }
  void Cancel(FTPCIPtr cip) {
    Abort(cip);
    result_ = kFtpErrTransferAborted;
  }
  // The transfer limit passed: `line` is the error line (no system error
  // text), kFtpErrDataTimedOut. The caller then aborts or shuts down.
  void TimeOut(FTPCIPtr cip, const char *line) {
    Error(cip, 0, "%s", line);
    result_ = kFtpErrDataTimedOut;
  }
  // Aborts the data command; the abort reads what the server owes for it.
  void Abort(FTPCIPtr cip) {
    AbortDataCommand(cip);
    aborted_ = true;
  }
  // Ends the data command (reading its final reply unless an abort has) and
  // stops the timer. The pump's result, else `failCode` when the final
  // reply is not a success, else 0.
  int EndCommand(FTPCIPtr cip, int failCode) const;

 private:
  int result_ = 0;
  bool aborted_ = false;
};

#endif
