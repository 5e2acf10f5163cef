#include "ftplib/download.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "ftplib/internal/control.h"
#include "ftplib/internal/data.h"
#include "ftplib/internal/datacmd.h"
#include "ftplib/internal/download.h"
#include "ftplib/internal/resume.h"
#include "ftplib/internal/transfer.h"
#include "ftplib/dircmds.h"
#include "ftplib/internal/common.h"
#include "ftplib/internal/log.h"
#include "ftplib/queries.h"
#include "ftplib/reply.h"
#include "ftplib/timer.h"
#include "ftplib/util.h"
#include "socketio/sio.h"

using namespace ftplib_internal;

namespace {

// The smallest block a download receives into and writes from: a local file
// takes large writes for far less per byte than 64 KiB ones (the page cache's
// cost per write falls steeply with its size).
constexpr size_t kDownloadBlockSize = 256 * 1024;

void SetTimes(int fd, const char *path, time_t atime, time_t mtime, LocalLinks links = LocalLinks::kFollow) {
  const timespec ts[2] = {{atime, 0}, {mtime, 0}};
  if (fd >= 0) {
    (void)futimens(fd, ts);
  } else if (!Empty(path)) {
    (void)utimensat(AT_FDCWD, path, ts, links == LocalLinks::kRefuse ? AT_SYMLINK_NOFOLLOW : 0);
  }
}

// The local file of the download in progress, once it is ours (created by
// this call, emptied for our data, or being resumed) and its remote time is
// known: what FTPStampPartialDownload may stamp from a signal handler. A
// file this call is about to create is known by its path until the open
// returns (a signal may come right then). The times are written before the
// file is published, and it is withdrawn before it is closed.
struct PartialFile {
  timespec times[2];
  int pathFlags = 0;
  const char *volatile path = nullptr;
  volatile sig_atomic_t fd = -1;
};
PartialFile gPartial;

void SetPartTimes(time_t atime, time_t mtime) {
  gPartial.times[0] = {atime, 0};
  gPartial.times[1] = {mtime, 0};
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Publishes the path of the file the coming open creates.
void HoldPartToCreate(const char *path, LocalLinks links, time_t atime, time_t mtime) {
  SetPartTimes(atime, mtime);
  gPartial.pathFlags = links == LocalLinks::kRefuse ? AT_SYMLINK_NOFOLLOW : 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gPartial.path = path;
}

// Publishes fd as the part in progress and gives it the remote time now.
void HoldPart(int fd, time_t atime, time_t mtime) {
  SetPartTimes(atime, mtime);
  gPartial.fd = fd;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gPartial.path = nullptr;
  (void)futimens(fd, gPartial.times);
}

void ReleasePart() {
  gPartial.fd = -1;
  gPartial.path = nullptr;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool IsRegularFile(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Writes a block with every carriage return dropped (in place: the next
// receive refills the block anyway).
bool WriteAscii(int fd, char *p, size_t n) {
  size_t used = 0;
  for (size_t i = 0; i < n; ++i)
    if (p[i] != '\r') p[used++] = p[i];
  return WriteLocal(fd, p, used) == 0;
}

// A moment in the local zone, as the logs show time: "YYYY-MM-DD hh:mm:ss".
const char *LocalTimeText(time_t t, char (&buf)[32]) {
  struct tm lt;
  if (localtime_r(&t, &lt) == nullptr || std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &lt) == 0)
    std::snprintf(buf, sizeof(buf), "%lld", static_cast<long long>(t));
  return buf;
}

// A binary download ends with the size the server announced: fewer bytes
// mean a transfer cut short (the part stays, for a resume); more after a
// restart mean the server sent from the start instead of the restart point
// (the file is emptied, so that the next try fetches it whole). Line ends
// change text sizes, so ASCII is never checked. 0 or kFtpErrDataTransferFailed.
int CheckReceivedSize(FTPCIPtr cip, int fd, bool opened, int xtype, int64_t expectedSize, int64_t startPoint) {
  if (xtype != kTypeBinary || expectedSize < 0) return 0;
  const int64_t total = startPoint + cip->bytesTransferred;
  const auto ll = [](int64_t v) { return static_cast<long long>(v); };
  if (total < expectedSize) {
    Error(cip, 0, "Transfer ended at byte %lld of %lld.\n", ll(total), ll(expectedSize));
    return kFtpErrDataTransferFailed;
  }
  if (startPoint > 0 && total > expectedSize) {
    Error(cip, 0, "Server sent %lld bytes instead of %lld from byte %lld; the local file is emptied.\n",
          ll(cip->bytesTransferred), ll(expectedSize - startPoint), ll(startPoint));
    if (opened) (void)ftruncate(fd, 0);
    return kFtpErrDataTransferFailed;
  }
  return 0;
}

// One download in progress: what its phases hand on to each other.
struct Download {
  FTPCIPtr cip;
  const char *file;     // the remote path
  const char *dstfile;  // the local path; the resume callback may name another
  int xtype;
  int fdtouse;          // a caller's descriptor, or -1
  LocalLinks links;
  int64_t expectedSize;  // the remote size; -1 unknown
  time_t mdtm;           // the remote time; -1 unknown
  // The access time the local file gets with the remote modification time.
  time_t atime = time(nullptr);
  int64_t startPoint = 0;
  int fd = -1;
  bool exists = false;   // the local file was there before this call
  bool opened = false;   // this call opened fd
  bool created = false;  // this call created the local file
  bool truncateLater = false;

  bool knownTime() const { return mdtm != static_cast<time_t>(-1); }
  // Withdraws the local file from FTPStampPartialDownload and closes it.
  void CloseLocal() const {
    ReleasePart();
    close(fd);
  }
};

// Decide: the remote file's size and time, the restart probe, the local
// file and the callback; then the decision. Ends the call (its result) when
// nothing is to be transferred.
std::optional<int> Decide(Download &d, int resumeflag, int appendflag, int deleteflag,
                          ConfirmResumeDownloadProc resumeProc, DownloadDecision *plan) {
  FTPCIPtr cip = d.cip;
  const bool refuseLinks = d.links == LocalLinks::kRefuse;
  // With links refused, the one lstat that finds a planted link also stands
  // for the stat of the decision below: for anything but a link they agree.
  struct stat st {};
  if (refuseLinks) {
    d.exists = lstat(d.dstfile, &st) == 0;
    if (d.exists && S_ISLNK(st.st_mode)) {
      Error(cip, 0, "Refusing to write through the symbolic link %s.\n", d.dstfile);
      return Fail(cip, kFtpErrOpenFailed);
    }
  }
  if (d.expectedSize == -1)
    (void)FTPFileSizeAndModificationTime(cip, d.file, &d.expectedSize, d.xtype, &d.mdtm);
  else
    (void)FTPFileModificationTime(cip, d.file, &d.mdtm);
  if (resumeflag == 1 || resumeProc != nullptr) ProbeRestart(cip);
  if (!refuseLinks) d.exists = stat(d.dstfile, &st) == 0;

  DownloadFacts f{.xtype = d.xtype,
                  .resumeflag = resumeflag,
                  .appendflag = appendflag,
                  .deleteflag = deleteflag,
                  .hasREST = cip->hasREST,
                  .localExists = d.exists,
                  .localIsDirectory = d.exists && S_ISDIR(st.st_mode),
                  .localSize = st.st_size,
                  .localTime = st.st_mtime,
                  .remoteSize = d.expectedSize,
                  .remoteTime = d.mdtm};
  if (d.exists && resumeProc != nullptr) {
    f.asked = true;
    f.answer = resumeProc(&d.dstfile, st.st_size, st.st_mtime, d.file, d.expectedSize, d.mdtm, &f.answerStart);
  }
  f.now = time(nullptr);
  *plan = DecideDownload(f);
  if (plan->decision != kResumeDecisionSkip) return std::nullopt;

  if (plan->result == kFtpErrLocalFileNewer) {
    // The file stays as the user left it; say why, or it looks forgotten.
    char local[32], remote[32];
    PrintF(cip, "Local file %s is newer than the remote file (local time %s, remote time %s).\n", d.dstfile,
           LocalTimeText(st.st_mtime, local), LocalTimeText(d.mdtm, remote));
  }
  if (plan->result != 0) cip->errNo = plan->result;
  if (plan->deleteRemote) (void)FTPDelete(cip, d.file, /*recurse=*/0, /*doGlob=*/0);
  return plan->result != 0 ? cip->errNo : 0;
}

// A remote file of size 0 needs no data command: the open local file is
// emptied and gets the remote time. Ends the call.
int EndEmptyDownload(Download &d, int deleteflag) {
  if (d.truncateLater) (void)ftruncate(d.fd, 0);
  if (d.knownTime()) {
    d.cip->mdtm = d.mdtm;
    if (!d.created) SetTimes(d.fd, nullptr, d.atime, d.mdtm);  // a created one has it already
  }
  d.CloseLocal();
  if (deleteflag == 1) (void)FTPDelete(d.cip, d.file, /*recurse=*/0, /*doGlob=*/0);
  return 0;
}

// Open, local side: the local file as the decision wants it.
std::optional<int> OpenLocal(Download &d, const DownloadDecision &plan, int deleteflag) {
  d.startPoint = plan.startPoint;
  int flags = O_WRONLY;
  switch (plan.decision) {
    case kResumeDecisionResume:
      flags |= O_APPEND;
      break;
    case kResumeDecisionAppend:
      flags |= O_CREAT | O_APPEND;
      d.created = !d.exists;
      break;
    default:
      // The old file is truncated only once the server has accepted RETR.
      flags |= O_CREAT;
      d.created = !d.exists;
      d.truncateLater = true;
      break;
  }
  if (d.created && d.knownTime()) HoldPartToCreate(d.dstfile, d.links, d.atime, d.mdtm);
  // O_NOFOLLOW also refuses a link planted since the check above, or one
  // the resume callback named.
  d.fd = open(d.dstfile, flags | O_CLOEXEC | (d.links == LocalLinks::kRefuse ? O_NOFOLLOW : 0), 0666);
  if (d.fd < 0) {
    ReleasePart();
    Error(d.cip, 1, "Cannot open local file %s for writing.\n", d.dstfile);
    return Fail(d.cip, kFtpErrOpenFailed);
  }
  d.opened = true;
  // Only an existing regular file has anything to lose (a new file is empty
  // already, and a device such as /dev/null cannot be truncated).
  if (d.truncateLater && (d.created || !IsRegularFile(d.fd))) d.truncateLater = false;
  // A file of our own making carries the remote time from the start: one
  // left empty by whatever ends this call must never look newer than the
  // remote file, or no later call would fetch it.
  if (d.created && d.knownTime()) HoldPart(d.fd, d.atime, d.mdtm);
  if (d.expectedSize == 0 && d.startPoint <= 0) return EndEmptyDownload(d, deleteflag);
  return std::nullopt;
}

// Open, remote side: RETR, and the local file made ready for what comes.
std::optional<int> StartRetr(Download &d) {
  FTPCIPtr cip = d.cip;
  int result = FTPStartDataCmd(cip, kNetModeRead, d.xtype, d.startPoint, "RETR %s", d.file);
  if (result < 0) {
    if (result == -1) result = kFtpErrRetrFailed;
    cip->errNo = result;
    if (d.opened) {
      d.CloseLocal();
      if (d.created) (void)unlink(d.dstfile);
    }
    return result;
  }
  if (d.truncateLater) (void)ftruncate(d.fd, 0);
  if (d.startPoint != 0 && cip->startPoint == 0) {
    // The server refused the restart: the whole file replaces the part we
    // had, from an empty file (appends then start at its first byte).
    if (ftruncate(d.fd, 0) != 0 || lseek(d.fd, 0, SEEK_SET) < 0) {
      cip->errNo = kFtpErrLseekFailed;
      if (d.opened) d.CloseLocal();
      AbortDataCommand(cip);
      return kFtpErrLseekFailed;
    }
    d.startPoint = 0;
  }
  // An existing file becomes ours only now that the server sends it: emptied
  // for the whole file, or resumed.
  if (d.opened && !d.created && d.knownTime()) HoldPart(d.fd, d.atime, d.mdtm);
  return std::nullopt;
}

// The data connection stayed silent past the transfer limit: the server
// still owes the command's replies, so it is aborted.
void ReadTimedOut(FTPCIPtr cip, PumpEnd &end) {
  end.TimeOut(cip, "Remote read timed out.\n");
  end.Abort(cip);
}

struct Pumped {
  PumpEnd end;
  int sizeResult = 0;  // the size check's verdict; it counts once the final reply is a success
};

// Pump: the data connection into the local file or descriptor, block by
// block, until the server closes it or the transfer fails.
Pumped Pump(const Download &d) {
  FTPCIPtr cip = d.cip;
  Pumped p;
  PumpEnd &end = p.end;
  const int timesFd = d.opened ? d.fd : -1;
  TransferBlock block(cip, kDownloadBlockSize);
  for (;;) {
    if (end.Cancelled(cip)) break;
    // Data that is already there is taken at once; only an empty socket is
    // waited on, in the one-second rounds that notice a cancel.
    int n;
    const ssize_t got = recv(cip->dataSocket, block.data(), block.size(), MSG_DONTWAIT);
    if (got >= 0) {
      n = static_cast<int>(got);
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      n = -1;
    } else {
      if (WaitForRemoteInput(cip) == 0) {
        ReadTimedOut(cip, end);
        break;
      }
      if (cip->cancelXfer > 0) continue;
      n = SRead(cip->dataSocket, block.data(), block.size(), SockLimit(cip->xferTimeout), kSockNoFirstWait);
    }
    if (n == kSockTimedOut) {
      ReadTimedOut(cip, end);
      break;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      Error(cip, 1, errno == EPIPE ? "Lost data connection to remote host.\n" : "Remote read failed.\n");
      end.Fail(kFtpErrSocketRead);
      break;
    }
    if (n == 0) {
      p.sizeResult = CheckReceivedSize(cip, d.fd, d.opened, d.xtype, d.expectedSize, d.startPoint);
      break;
    }
    const bool ok = d.xtype == kTypeAscii ? WriteAscii(d.fd, block.data(), static_cast<size_t>(n))
                                          : WriteLocal(d.fd, block.data(), static_cast<size_t>(n)) == 0;
    if (!ok) {
      if (errno != EPIPE) Error(cip, 1, "Local write failed.\n");
      end.Fail(kFtpErrFileWrite);
      shutdown(cip->dataSocket, SHUT_RDWR);
      break;
    }
    // Every block carries the remote time, so an interrupted download never
    // looks newer than the remote file.
    if (d.knownTime()) SetTimes(timesFd, d.fdtouse >= 0 ? d.dstfile : nullptr, d.atime, d.mdtm);
    cip->bytesTransferred += n;
    FTPUpdateIOTimer(cip);
  }
  return p;
}

// Finish: the local file closed with the remote time, the data command
// ended, and the remote file deleted when asked.
int Finish(const Download &d, const Pumped &p, int deleteflag) {
  FTPCIPtr cip = d.cip;
  if (d.opened) {
    // A file that came whole got the remote time with its last block (or
    // when it became ours), and nothing has touched it since. After anything
    // else it is set again: a failed write may have changed the file, the
    // size check may have emptied it.
    if (d.knownTime() && (!p.end.ok() || p.sizeResult != 0)) SetTimes(d.fd, nullptr, d.atime, d.mdtm);
    d.CloseLocal();
  }
  int result = p.end.EndCommand(cip, kFtpErrRetrFailed);
  if (result == 0) result = p.sizeResult;
  if (d.knownTime() && cip->bytesTransferred > 0 && !d.opened) SetTimes(-1, d.dstfile, d.atime, d.mdtm, d.links);
  if (result == 0) {
    ++cip->numDownloads;
    if (deleteflag == 1) result = FTPDelete(cip, d.file, /*recurse=*/0, /*doGlob=*/0);
    return result;
  }
  cip->errNo = result;
  return result;
}

}  // namespace

int WaitForRemoteInput(FTPCIPtr cip) { return WaitForDataSocket(cip, POLLIN | POLLPRI, false); }

void FTPStampPartialDownload() {
  const int fd = gPartial.fd;
  const char *const path = gPartial.path;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (fd >= 0)
    (void)futimens(fd, gPartial.times);
  else if (path != nullptr)
    (void)utimensat(AT_FDCWD, path, gPartial.times, gPartial.pathFlags);
}

int FTPGetOneFile3(FTPCIPtr cip, const char *file, const char *dstfile, int xtype, int fdtouse, int resumeflag,
                   int appendflag, int deleteflag, ConfirmResumeDownloadProc resumeProc, int /*reserved*/) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  if (Empty(file)) return kFtpErrBadParameter;
  if (fdtouse < 0 && Empty(dstfile)) return kFtpErrBadParameter;
  return FTPGetOneF(cip, file, dstfile, xtype, fdtouse, /*expectedSize=*/-1, /*mdtm=*/static_cast<time_t>(-1),
                    resumeflag, appendflag, deleteflag, resumeProc);
}

int FTPGetOneF(FTPCIPtr cip, const char *file, const char *dstfile, int xtype, int fdtouse, int64_t expectedSize,
               time_t mdtm, int resumeflag, int appendflag, int deleteflag, ConfirmResumeDownloadProc resumeProc) {
  return FTPGetOneFLinks(cip, file, dstfile, xtype, fdtouse, expectedSize, mdtm, resumeflag, appendflag, deleteflag,
                         resumeProc, LocalLinks::kFollow);
}

int FTPGetOneFLinks(FTPCIPtr cip, const char *file, const char *dstfile, int xtype, int fdtouse,
                    int64_t expectedSize, time_t mdtm, int resumeflag, int appendflag, int deleteflag,
                    ConfirmResumeDownloadProc resumeProc, LocalLinks links) {
  if (cip->buf == nullptr) {
    Error(cip, 1, "Transfer buffer not allocated.\n");
    return Fail(cip, kFtpErrNoTransferBuffer);
  }
  cip->usingTAR = 0;
  Download d{.cip = cip,
             .file = file,
             .dstfile = dstfile,
             .xtype = xtype,
             .fdtouse = fdtouse,
             .links = links,
             .expectedSize = expectedSize,
             .mdtm = mdtm,
             .fd = fdtouse};
  // A caller's descriptor takes the data as it comes: nothing to decide.
  if (fdtouse < 0) {
    DownloadDecision plan;
    if (const auto end = Decide(d, resumeflag, appendflag, deleteflag, resumeProc, &plan)) return *end;
    if (const auto end = OpenLocal(d, plan, deleteflag)) return *end;
  }
  SendBufferSizeHints(cip, Direction::kDownload);
  if (const auto end = StartRetr(d)) return *end;
  StartTransferTimer(cip, d.dstfile, file, d.expectedSize, d.mdtm, /*callersDescriptor=*/fdtouse >= 0);
  // Once for the whole transfer rather than on every local write.
  const SigPipeHold hold;
  const Pumped p = Pump(d);
  return Finish(d, p, deleteflag);
}
