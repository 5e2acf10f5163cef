/*
 * Holds the steps that downloads and uploads share around their data connection: probing for
 * restart support, announcing buffer sizes, starting the statistics and ending the data command.
 * The steps pass nothing to each other directly; what they learn or set lives in the session
 * record. The timer started here is stopped by PumpEnd::EndCommand.
 */
#include "ftplib/internal/transfer.h"

#include "ftplib/dircmds.h"
#include "ftplib/internal/data.h"
#include "ftplib/reply.h"
#include "ftplib/timer.h"

namespace {

// A buffer-size command the server may offer (learned from HELP SITE).
struct BufferSizeHint {
  // Points at the record's field for this command; only the value 1 gets it sent.
  int32_t FTPConnectionInfo::*offered;
  const char *name;
};

// In the order they are sent.
constexpr BufferSizeHint kDownloadHints[] = {{&FTPConnectionInfo::hasRETRBUFSIZE, "RETRBUFSIZE"},
                                             {&FTPConnectionInfo::hasRBUFSIZ, "RBUFSIZ"},
                                             {&FTPConnectionInfo::hasRBUFSZ, "RBUFSZ"}};
constexpr BufferSizeHint kUploadHints[] = {{&FTPConnectionInfo::hasSTORBUFSIZE, "STORBUFSIZE"},
                                           {&FTPConnectionInfo::hasSBUFSIZ, "SBUFSIZ"},
                                           {&FTPConnectionInfo::hasSBUFSZ, "SBUFSZ"}};

}  // namespace

void ProbeRestart(FTPCIPtr cip) {
  if (cip->hasREST != kCapabilityUnknown) return;
  (void)FTPSetTransferType(cip, kTypeBinary);
  // An accepted offset of 1 would apply to the next transfer, so it is taken back at once.
  if (SetStartOffset(cip, 1) == 0) (void)SetStartOffset(cip, -1);
}

void SendBufferSizeHints(FTPCIPtr cip, Direction dir) {
  const bool down = dir == Direction::kDownload;
  const size_t size = down ? cip->dataSocketRBufSize : cip->dataSocketSBufSize;
  if ((down ? cip->numDownloads : cip->numUploads) != 0 || size == 0) return;
  for (const BufferSizeHint &h : down ? kDownloadHints : kUploadHints)
    if (cip->*h.offered == 1) (void)FTPCmd(cip, "SITE %s %lu", h.name, static_cast<unsigned long>(size));
}

void StartTransferTimer(FTPCIPtr cip, const char *lname, const char *rname, int64_t expectedSize, time_t mdtm,
                        bool callersDescriptor) {
  // The reset clears the names, size, time and meter flag, so they must be set after it.
  FTPInitIOTimer(cip);
  cip->mdtm = mdtm;
  cip->expectedSize = expectedSize;
  cip->lname = lname;
  cip->rname = rname;
  if (callersDescriptor) cip->useProgressMeter = 0;
  FTPStartIOTimer(cip);
}

int PumpEnd::EndCommand(FTPCIPtr cip, int failCode) const {
  int result = result_;
  // The first failure wins: failCode is used only when the pump itself reported none.
  if (const int end = FTPEndDataCmd(cip, aborted_ ? 0 : 1); end < 0 && result == 0) result = failCode;
  FTPStopIOTimer(cip);
  return result;
}
