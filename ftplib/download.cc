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

#include "ftplib/internal/control.h"
#include "ftplib/internal/data.h"
#include "ftplib/internal/datacmd.h"
#include "ftplib/internal/download.h"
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

// The engine's own decision from sizes and times.
Guess BestGuess(int64_t localSize, time_t localTime, int64_t remoteSize, time_t remoteTime, int xtype) {
  // Line ends change the size of a text file: neither resume nor "same file"
  // can be told from sizes in ASCII mode.
  if (remoteSize == -1 || xtype == kTypeAscii) return {kResumeDecisionOverwrite, 0, 0, false};
  const time_t now = time(nullptr);
  bool timesAgree = false;
  if (remoteTime != static_cast<time_t>(-1) && !ClocksSkewed(localTime, remoteTime, now)) {
    if (!SameTime(localTime, remoteTime)) {
      if (remoteTime > localTime) return {kResumeDecisionOverwrite, 0, 0, false};
      return {0, 0, kFtpErrLocalFileNewer, false};
    }
    timesAgree = true;
  }
  if (localSize == remoteSize) return {0, 0, kFtpErrSameFile, timesAgree};
  if (localSize < remoteSize) return {kResumeDecisionResume, localSize, 0, timesAgree};
  return {kResumeDecisionOverwrite, 0, 0, timesAgree};
}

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
  return FTPGetOneF(cip, file, dstfile, xtype, fdtouse, -1, static_cast<time_t>(-1), resumeflag, appendflag,
                    deleteflag, resumeProc);
}

int FTPGetOneF(FTPCIPtr cip, const char *file, const char *dstfile, int xtype, int fdtouse, int64_t expectedSize,
               time_t mdtm, int resumeflag, int appendflag, int deleteflag, ConfirmResumeDownloadProc resumeProc) {
  return FTPGetOneFLinks(cip, file, dstfile, xtype, fdtouse, expectedSize, mdtm, resumeflag, appendflag, deleteflag,
                         resumeProc, LocalLinks::kFollow);
}

int FTPGetOneFLinks(FTPCIPtr cip, const char *file, const char *dstfile, int xtype, int fdtouse,
                    int64_t expectedSize, time_t mdtm, int resumeflag, int appendflag, int deleteflag,
                    ConfirmResumeDownloadProc resumeProc, LocalLinks links) {
  const bool refuseLinks = links == LocalLinks::kRefuse;
  if (cip->buf == nullptr) {
    Error(cip, 1, "Transfer buffer not allocated.\n");
    return Fail(cip, kFtpErrNoTransferBuffer);
  }
  cip->usingTAR = 0;
  int64_t startPoint = 0;
  int fd = fdtouse;
  bool opened = false;   // this call opened fd
  bool created = false;  // this call created the local file
  bool truncateLater = false;
  // The access time the local file gets with the remote modification time.
  const time_t atime = time(nullptr);
  bool knownTime = mdtm != static_cast<time_t>(-1);

  if (fdtouse < 0) {
    // With links refused, the one lstat that finds a planted link also stands
    // for the stat of the decision below: for anything but a link they agree.
    struct stat st;
    bool exists = false;
    if (refuseLinks) {
      exists = lstat(dstfile, &st) == 0;
      if (exists && S_ISLNK(st.st_mode)) {
        Error(cip, 0, "Refusing to write through the symbolic link %s.\n", dstfile);
        return Fail(cip, kFtpErrOpenFailed);
      }
    }
    if (expectedSize == -1)
      (void)FTPFileSizeAndModificationTime(cip, file, &expectedSize, xtype, &mdtm);
    else
      (void)FTPFileModificationTime(cip, file, &mdtm);
    knownTime = mdtm != static_cast<time_t>(-1);

    if ((resumeflag == 1 || resumeProc != nullptr) && cip->hasREST == kCapabilityUnknown) {
      (void)FTPSetTransferType(cip, kTypeBinary);
      if (SetStartOffset(cip, 1) == 0) (void)SetStartOffset(cip, -1);
    }

    int decision = kResumeDecisionOverwrite;
    if (appendflag == 1)
      decision = kResumeDecisionAppend;
    else if (cip->hasREST != 0 && resumeflag == 1)
      decision = kResumeDecisionBestGuess;

    if (!refuseLinks) exists = stat(dstfile, &st) == 0;
    if (!exists) {
      decision = kResumeDecisionOverwrite;
    } else if (resumeProc != nullptr) {
      decision = resumeProc(&dstfile, st.st_size, st.st_mtime, file, expectedSize, mdtm, &startPoint);
    }
    if (decision == kResumeDecisionBestGuess) {
      // A directory is never "the same file": opening it will fail instead.
      const Guess g = S_ISDIR(st.st_mode) ? Guess{kResumeDecisionOverwrite, 0, 0, false}
                                          : BestGuess(st.st_size, st.st_mtime, expectedSize, mdtm, xtype);
      if (g.result == kFtpErrLocalFileNewer) {
        // The file stays as the user left it; say why, or it looks forgotten.
        char local[32], remote[32];
        PrintF(cip, "Local file %s is newer than the remote file (local time %s, remote time %s).\n", dstfile,
               LocalTimeText(st.st_mtime, local), LocalTimeText(mdtm, remote));
        return Fail(cip, g.result);
      }
      if (g.result == kFtpErrSameFile) {
        cip->errNo = kFtpErrSameFile;
        // Deleting the remote copy needs more than equal sizes.
        if (deleteflag == 1 && g.timesAgree) (void)FTPDelete(cip, file, 0, 0);
        return cip->errNo;
      }
      decision = g.decision;
      startPoint = g.startPoint;
    }

    int flags = O_WRONLY;
    switch (decision) {
      case kResumeDecisionSkip:
        if (deleteflag == 1) (void)FTPDelete(cip, file, 0, 0);
        return 0;
      case kResumeDecisionResume:
        if (startPoint == expectedSize) {
          if (deleteflag == 1) (void)FTPDelete(cip, file, 0, 0);
          return 0;
        }
        if (startPoint > expectedSize) return Fail(cip, kFtpErrSetRestartPoint);
        flags |= O_APPEND;
        break;
      case kResumeDecisionAppend:
        startPoint = 0;
        flags |= O_CREAT | O_APPEND;
        created = !exists;
        break;
      default:
        // The old file is truncated only once the server has accepted RETR.
        startPoint = 0;
        flags |= O_CREAT;
        created = !exists;
        truncateLater = true;
        break;
    }
    if (created && knownTime) HoldPartToCreate(dstfile, links, atime, mdtm);
    // O_NOFOLLOW also refuses a link planted since the check above, or one
    // the resume callback named.
    fd = open(dstfile, flags | O_CLOEXEC | (refuseLinks ? O_NOFOLLOW : 0), 0666);
    if (fd < 0) {
      ReleasePart();
      Error(cip, 1, "Cannot open local file %s for writing.\n", dstfile);
      return Fail(cip, kFtpErrOpenFailed);
    }
    opened = true;
    // Only an existing regular file has anything to lose (a new file is empty
    // already, and a device such as /dev/null cannot be truncated).
    if (truncateLater && (created || !IsRegularFile(fd))) truncateLater = false;
    // A file of our own making carries the remote time from the start: one
    // left empty by whatever ends this call must never look newer than the
    // remote file, or no later call would fetch it.
    if (created && knownTime) HoldPart(fd, atime, mdtm);

    if (expectedSize == 0 && startPoint <= 0) {
      if (truncateLater) (void)ftruncate(fd, 0);
      if (knownTime) {
        cip->mdtm = mdtm;
        if (!created) SetTimes(fd, nullptr, atime, mdtm);  // a created one has it already
      }
      ReleasePart();
      close(fd);
      if (deleteflag == 1) (void)FTPDelete(cip, file, 0, 0);
      return 0;
    }
  }

  if (cip->numDownloads == 0 && cip->dataSocketRBufSize != 0) {
    const unsigned long sz = static_cast<unsigned long>(cip->dataSocketRBufSize);
    if (cip->hasRETRBUFSIZE == 1) (void)FTPCmd(cip, "SITE RETRBUFSIZE %lu", sz);
    if (cip->hasRBUFSIZ == 1) (void)FTPCmd(cip, "SITE RBUFSIZ %lu", sz);
    if (cip->hasRBUFSZ == 1) (void)FTPCmd(cip, "SITE RBUFSZ %lu", sz);
  }

  int result = FTPStartDataCmd(cip, kNetModeRead, xtype, startPoint, "RETR %s", file);
  if (result < 0) {
    if (result == -1) result = kFtpErrRetrFailed;
    cip->errNo = result;
    if (opened) {
      ReleasePart();
      close(fd);
      if (created) (void)unlink(dstfile);
    }
    return result;
  }

  if (truncateLater) (void)ftruncate(fd, 0);
  if (startPoint != 0 && cip->startPoint == 0) {
    // The server refused the restart: the whole file replaces the part we
    // had, from an empty file (appends then start at its first byte).
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) < 0) {
      cip->errNo = kFtpErrLseekFailed;
      if (opened) {
        ReleasePart();
        close(fd);
      }
      AbortDataCommand(cip);
      return kFtpErrLseekFailed;
    }
    startPoint = 0;
  }
  // An existing file becomes ours only now that the server sends it: emptied
  // for the whole file, or resumed.
  if (opened && !created && knownTime) HoldPart(fd, atime, mdtm);

  FTPInitIOTimer(cip);
  cip->mdtm = mdtm;
  cip->expectedSize = expectedSize;
  cip->lname = dstfile;
  cip->rname = file;
  if (fdtouse >= 0) cip->useProgressMeter = 0;
  FTPStartIOTimer(cip);

  const int timesFd = opened ? fd : -1;
  result = 0;
  bool aborted = false;  // the abort has read what the server owed
  int sizeResult = 0;    // the size check's verdict; it counts once the final reply is a success
  TransferBlock block(cip, kDownloadBlockSize);
  // Once for the whole transfer rather than on every local write.
  const SigPipeHold hold;
  for (;;) {
    if (cip->cancelXfer > 0) {
      AbortDataCommand(cip);
      aborted = true;
      result = kFtpErrTransferAborted;
      break;
    }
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
        Error(cip, 0, "Remote read timed out.\n");
        result = kFtpErrDataTimedOut;
        AbortDataCommand(cip);
        aborted = true;
        break;
      }
      if (cip->cancelXfer > 0) continue;
      n = SRead(cip->dataSocket, block.data(), block.size(), SockLimit(cip->xferTimeout), kSockNoFirstWait);
    }
    if (n == kSockTimedOut) {
      Error(cip, 0, "Remote read timed out.\n");
      result = kFtpErrDataTimedOut;
      AbortDataCommand(cip);
      aborted = true;
      break;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      Error(cip, 1, errno == EPIPE ? "Lost data connection to remote host.\n" : "Remote read failed.\n");
      result = kFtpErrSocketRead;
      break;
    }
    if (n == 0) {
      sizeResult = CheckReceivedSize(cip, fd, opened, xtype, expectedSize, startPoint);
      break;
    }
    const bool ok = xtype == kTypeAscii ? WriteAscii(fd, block.data(), static_cast<size_t>(n))
                                        : WriteLocal(fd, block.data(), static_cast<size_t>(n)) == 0;
    if (!ok) {
      if (errno != EPIPE) Error(cip, 1, "Local write failed.\n");
      result = kFtpErrFileWrite;
      shutdown(cip->dataSocket, SHUT_RDWR);
      break;
    }
    // Every block carries the remote time, so an interrupted download never
    // looks newer than the remote file.
    if (knownTime) SetTimes(timesFd, fdtouse >= 0 ? dstfile : nullptr, atime, mdtm);
    cip->bytesTransferred += n;
    FTPUpdateIOTimer(cip);
  }

  if (opened) {
    // A file that came whole got the remote time with its last block (or
    // when it became ours), and nothing has touched it since. After anything
    // else it is set again: a failed write may have changed the file, the
    // size check may have emptied it.
    if (knownTime && (result != 0 || sizeResult != 0)) SetTimes(fd, nullptr, atime, mdtm);
    ReleasePart();
    close(fd);
  }
  if (const int end = FTPEndDataCmd(cip, aborted ? 0 : 1); end < 0 && result == 0) result = kFtpErrRetrFailed;
  if (result == 0) result = sizeResult;
  FTPStopIOTimer(cip);
  if (knownTime && cip->bytesTransferred > 0 && !opened) SetTimes(-1, dstfile, atime, mdtm, links);
  if (result == 0) {
    ++cip->numDownloads;
    if (deleteflag == 1) result = FTPDelete(cip, file, 0, 0);
    return result;
  }
  cip->errNo = result;
  return result;
}
