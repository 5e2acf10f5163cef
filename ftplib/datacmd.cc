#include "ftplib/internal/datacmd.h"

#include <cstdarg>

#include "ftplib/internal/control.h"
#include "ftplib/internal/data.h"
#include "ftplib/dircmds.h"
#include "ftplib/errors.h"
#include "ftplib/internal/log.h"
#include "ftplib/internal/reply.h"
#include "ftplib/internal/common.h"

using namespace ftplib_internal;

namespace {

// A server may answer the data command with its final reply at once (class
// 2); that is remembered in a spare slot of the record, so the end of the
// command does not wait for a second one.
void SetFinalReplyRead(FTPCIPtr cip, bool read) { cip->reserved[kReservedFinalReplyRead] = read ? 1 : 0; }

// Reads and finishes one reply; returns its class or a negative code, and
// its code in *code when asked.
int ReadReply(FTPCIPtr cip, int *code = nullptr) {
  Reply reply(cip);
  if (!reply) return MallocFailed(cip);
  const int r = GetResponse(cip, reply.get());
  if (code != nullptr) *code = reply->code;
  return r == 0 ? reply->codeType : r;
}

int FailStart(FTPCIPtr cip, int code) {
  FTPEndDataCmd(cip, 0);
  return code;
}

}  // namespace

int FTPStartDataCmd(FTPCIPtr cip, int netMode, int type, int64_t startPoint, const char *cmdspec, ...) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  SetFinalReplyRead(cip, false);
  cip->reserved[kReservedStartFailCode] = 0;
  if (const int r = FTPSetTransferType(cip, type); r < 0) return r;
  cip->cancelXfer = 0;

  if (const int r = OpenDataConnection(cip, cip->dataPortMode); r < 0) return FailStart(cip, r);
  if (startPoint == -1) startPoint = 0;
  if (startPoint != 0 && SetStartOffset(cip, startPoint) < 0) startPoint = 0;
  cip->startPoint = startPoint;

  va_list ap;
  va_start(ap, cmdspec);
  const int sent = SendCommand(cip, cmdspec, ap);
  va_end(ap);
  if (sent < 0) return FailStart(cip, sent);

  int code = 0;
  const int cls = ReadReply(cip, &code);
  if (cls < 0) return FailStart(cip, cls);
  if (cls > 2) {
    // Whether the refusal was for good (5xx) or for now (4xx) is the
    // caller's to judge; keep it with the failure.
    cip->reserved[kReservedStartFailCode] = code;
    cip->errNo = kFtpErrStartDataTransfer;
    return FailStart(cip, kFtpErrStartDataTransfer);
  }
  cip->netMode = netMode;
  if (const int r = AcceptDataConnection(cip); r < 0) {
    // After a preliminary reply the server still owes its final one; read it
    // now so that the next command reads its own reply.
    if (cls == 1) (void)ReadReply(cip);
    cip->errNo = r;
    return FailStart(cip, r);
  }
  SetFinalReplyRead(cip, cls == 2);
  return 0;
}

int FTPEndDataCmd(FTPCIPtr cip, int didXfer) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  CloseDataConnection(cip);
  const bool already = cip->reserved[kReservedFinalReplyRead] != 0;
  SetFinalReplyRead(cip, false);
  if (didXfer == 0 || already) return 0;
  const int cls = ReadReply(cip);
  if (cls < 0) return cls;
  if (cls != 2) {
    cip->errNo = kFtpErrDataTransferFailed;
    return kFtpErrDataTransferFailed;
  }
  return 0;
}

void FTPAbortDataTransfer(FTPCIPtr cip) {
  if (cip->dataSocket == -1) return;
  PrintF(cip, "Starting abort sequence.\n");
  SetFinalReplyRead(cip, false);
  SendTelnetInterrupt(cip);
  if (FTPCmdNoResponse(cip, "ABOR") < 0) {
    CloseDataConnection(cip);
    PrintF(cip, "Could not send abort command.\n");
    return;
  }
  if (cip->abortTimeout != 0 && WaitResponse(cip, cip->abortTimeout) <= 0) {
    CloseDataConnection(cip);
    PrintF(cip, "No response received to abort request.\n");
    return;
  }
  Reply reply(cip);
  if (!reply) {
    (void)MallocFailed(cip);
    CloseDataConnection(cip);
    return;
  }
  if (GetResponse(cip, reply.get()) < 0) {
    CloseDataConnection(cip);
    PrintF(cip, "Invalid response to abort request.\n");
    return;
  }
  reply.Finish();
  CloseDataConnection(cip);
  PrintF(cip, "End abort.\n");
}

void AbortDataCommand(FTPCIPtr cip) {
  if (cip->dataSocket == -1) return;
  FTPAbortDataTransfer(cip);
  if (cip->ctrlSocketR < 0) return;
  const unsigned bound = cip->abortTimeout != 0 ? cip->abortTimeout : 5;
  if (WaitResponse(cip, bound) > 0) (void)ReadReply(cip);
}

int FTPStartFailReplyCode(const FTPConnectionInfo *cip) {
  return cip != nullptr ? static_cast<int>(cip->reserved[kReservedStartFailCode]) : 0;
}
