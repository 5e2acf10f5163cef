#include "ftplib/upload.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ftplib/internal/control.h"
#include "ftplib/internal/data.h"
#include "ftplib/internal/datacmd.h"
#include "ftplib/dircmds.h"
#include "ftplib/download.h"
#include "ftplib/internal/download.h"
#include "ftplib/internal/upload.h"
#include "ftplib/errors.h"
#include "ftplib/internal/common.h"
#include "ftplib/internal/log.h"
#include "ftplib/queries.h"
#include "ftplib/reply.h"
#include "ftplib/site.h"
#include "ftplib/timer.h"
#include "socketio/sio.h"
#include "strn/strn.h"

using namespace ftplib_internal;

namespace {



// The temporary name: the directory part of the remote path, then prefix,
// last component and suffix.
std::string TemporaryName(const char *remote, const char *prefix, const char *suffix) {
  char buf[512];
  const char *sep = std::strrchr(remote, '/');
  if (sep == nullptr) sep = std::strrchr(remote, '\\');
  buf[0] = '\0';
  const char *last = remote;
  if (sep != nullptr) {
    const std::string dir(remote, static_cast<size_t>(sep - remote) + 1);
    Strncpy(buf, dir.c_str(), sizeof(buf));
    last = sep + 1;
  }
  Strncat(buf, prefix != nullptr ? prefix : "", sizeof(buf));
  Strncat(buf, last, sizeof(buf));
  Strncat(buf, suffix != nullptr ? suffix : "", sizeof(buf));
  return buf;
}

int ReadInput(int fd, char *buf, size_t n) {
  for (;;) {
    const ssize_t r = read(fd, buf, n);
    if (r >= 0 || errno != EINTR) return static_cast<int>(r);
  }
}

// Writes the `n` bytes at `in` to `out` with each LF as CR LF and returns the
// length written. `in` may lie within `out` when at least `n` bytes precede
// it: no byte is written over one not yet read.
size_t ToNetworkText(char *out, const char *in, size_t n) {
  size_t len = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = in[i];
    if (c == '\n') out[len++] = '\r';
    out[len++] = c;
  }
  return len;
}

// One send that never blocks nor raises SIGPIPE: the count taken, 0 when
// the socket has no room (or is no socket: the timed path then decides), or
// -1 with errno.
int TrySend(int fd, const char *p, size_t n) {
  const ssize_t w = send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (w >= 0) return static_cast<int>(w);
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ENOTSOCK ? 0 : -1;
}

int RemoveLocal(FTPCIPtr cip, const char *file) { return unlink(file) == 0 ? 0 : Fail(cip, kFtpErrLocalDeleteFailed); }

}  // namespace

int WaitForRemoteOutput(FTPCIPtr cip) { return WaitForDataSocket(cip, POLLOUT, true); }

int FTPPutOneFile3(FTPCIPtr cip, const char *file, const char *dstfile, int xtype, int fdtouse, int appendflag,
                   const char *tmppfx, const char *tmpsfx, int resumeflag, int deleteflag,
                   ConfirmResumeUploadProc resumeProc, int /*reserved*/) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  if (Empty(dstfile)) return kFtpErrBadParameter;
  if (fdtouse < 0 && Empty(file)) return kFtpErrBadParameter;
  return FTPPutOneF(cip, file, dstfile, xtype, fdtouse, appendflag, tmppfx, tmpsfx, resumeflag, deleteflag,
                    resumeProc);
}

int FTPPutOneF(FTPCIPtr cip, const char *file, const char *dstfile, int xtype, int fdtouse, int appendflag,
               const char *tmppfx, const char *tmpsfx, int resumeflag, int deleteflag,
               ConfirmResumeUploadProc resumeProc) {
  int decision = kResumeDecisionBestGuess;
  int64_t startPoint = 0;
  if (cip->buf == nullptr) {
    Error(cip, 1, "Transfer buffer not allocated.\n");
    return Fail(cip, kFtpErrNoTransferBuffer);
  }
  cip->usingTAR = 0;

  int fd = fdtouse;
  const bool opened = fdtouse < 0;
  if (opened) {
    fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      Error(cip, 1, "Cannot open local file %s for reading.\n", file);
      return Fail(cip, kFtpErrOpenFailed);
    }
  }
  struct stat st;
  const bool statOk = fstat(fd, &st) == 0;
  if (statOk && S_ISDIR(st.st_mode)) {
    if (opened) close(fd);
    Error(cip, 0, "%s is a directory.\n", !Empty(file) ? file : "that");
    return Fail(cip, kFtpErrOpenFailed);
  }
  auto closeInput = [&] {
    if (opened && fd >= 0) close(fd);
    fd = -1;
  };

  if (cip->hasREST == kCapabilityUnknown) {
    (void)FTPSetTransferType(cip, kTypeBinary);
    if (SetStartOffset(cip, 1) == 0) (void)SetStartOffset(cip, -1);
  }

  if (opened) {
    time_t remoteTime = static_cast<time_t>(-1);
    (void)FTPFileSizeAndModificationTime(cip, dstfile, &startPoint, xtype, &remoteTime);
    const int64_t remoteSize = startPoint;
    if (appendflag == 1)
      decision = kResumeDecisionAppend;
    else if (cip->hasREST != 0 && xtype == kTypeBinary)
      decision = !statOk ? kResumeDecisionOverwrite : resumeflag == 1 ? kResumeDecisionBestGuess
                                                                       : kResumeDecisionOverwrite;
    else
      decision = kResumeDecisionOverwrite;

    if (resumeProc != nullptr) {
      const bool exists = remoteTime != static_cast<time_t>(-1) || remoteSize != -1 ||
                          FTPFileExists2(cip, dstfile, 0, 0, 0, 1, 1) == 0;
      if (exists)
        decision = resumeProc(file, st.st_size, st.st_mtime, &dstfile, remoteSize, remoteTime, &startPoint);
    }

    bool sameFile = false;  // equal sizes and both times known within a second
    if (decision == kResumeDecisionBestGuess) {
      if (remoteTime != static_cast<time_t>(-1) && st.st_mtime > remoteTime + 1) {
        decision = kResumeDecisionOverwrite;
      } else if (remoteSize == st.st_size) {
        decision = kResumeDecisionSkip;
        sameFile = remoteTime != static_cast<time_t>(-1) && SameTime(st.st_mtime, remoteTime);
      } else if (remoteSize == -1) {
        decision = kResumeDecisionOverwrite;
      } else if (st.st_size > remoteSize) {
        decision = kResumeDecisionResume;
      } else {
        decision = kResumeDecisionOverwrite;
      }
    }

    switch (decision) {
      case kResumeDecisionSkip:
        closeInput();
        // Only a file known to be the same on both sides may go.
        if (deleteflag == 1 && sameFile) return RemoveLocal(cip, file);
        return 0;
      case kResumeDecisionResume:
        if (st.st_size == startPoint) {
          closeInput();
          return 0;
        }
        if (startPoint < 0 || lseek(fd, static_cast<off_t>(startPoint), SEEK_SET) < 0) {
          // Never send a REST offset that differs from where we read.
          startPoint = 0;
          decision = kResumeDecisionOverwrite;
          (void)lseek(fd, 0, SEEK_SET);
        }
        cip->startPoint = startPoint;
        break;
      case kResumeDecisionAppend:
        cip->startPoint = startPoint;
        break;
      default:
        startPoint = 0;
        cip->startPoint = 0;
        break;
    }
  } else {
    startPoint = 0;
    decision = kResumeDecisionOverwrite;
  }

  if (cip->numUploads == 0 && cip->dataSocketSBufSize != 0) {
    const unsigned long sz = static_cast<unsigned long>(cip->dataSocketSBufSize);
    if (cip->hasSTORBUFSIZE == 1) (void)FTPCmd(cip, "SITE STORBUFSIZE %lu", sz);
    if (cip->hasSBUFSIZ == 1) (void)FTPCmd(cip, "SITE SBUFSIZ %lu", sz);
    if (cip->hasSBUFSZ == 1) (void)FTPCmd(cip, "SITE SBUFSZ %lu", sz);
  }

  const bool append = decision == kResumeDecisionAppend;
  const char *command = append ? "APPE" : "STOR";
  const std::string finalName(dstfile);
  const bool useTemp = !append && (!Empty(tmppfx) || !Empty(tmpsfx));
  const std::string sendName = useTemp ? TemporaryName(dstfile, tmppfx, tmpsfx) : finalName;

  const bool ascii = xtype == kTypeAscii;
  TransferBlock block(cip);
  // A converted block can double in size: ASCII reads half a block at a time.
  const size_t readSize = ascii ? block.size() / 2 : block.size();
  if (readSize == 0) {
    closeInput();
    return MallocFailed(cip);
  }

  int result = FTPStartDataCmd(cip, kNetModeWrite, xtype, startPoint, "%s %s", command, sendName.c_str());
  if (result < 0) {
    cip->errNo = result;
    closeInput();
    return result;
  }
  if (startPoint > 0 && cip->startPoint == 0) {
    if (lseek(fd, 0, SEEK_SET) < 0) {
      closeInput();
      AbortDataCommand(cip);
      return Fail(cip, kFtpErrLseekFailed);
    }
    startPoint = 0;
  }

  FTPInitIOTimer(cip);
  if (statOk && S_ISREG(st.st_mode)) {
    cip->expectedSize = st.st_size;
    cip->mdtm = st.st_mtime;
  }
  cip->lname = file;
  cip->rname = finalName.c_str();
  if (!opened) cip->useProgressMeter = 0;
  FTPStartIOTimer(cip);

  result = 0;
  bool aborted = false;
  char *const out = block.data();
  // ASCII reads into the block's second half and widens its line ends from
  // the start; binary reads the whole block.
  char *const in = out + (block.size() - readSize);
  for (;;) {
    const int n = ReadInput(fd, in, readSize);
    if (n < 0) {
      Error(cip, 1, "Local read failed.\n");
      result = kFtpErrFileRead;
      break;
    }
    if (n == 0) break;
    cip->bytesTransferred += n;
    const size_t blockLen = ascii ? ToNetworkText(out, in, static_cast<size_t>(n)) : static_cast<size_t>(n);

    size_t sent = 0;
    // The block is sent first; only a send that would block, or took a part,
    // is followed by the wait (in the rounds that notice a cancel) and the
    // timed send of the rest.
    bool wait = false;
    while (sent < blockLen && result == 0) {
      if (wait && WaitForRemoteOutput(cip) == 0) {
        Error(cip, 0, "Remote write timed out.\n");
        result = kFtpErrDataTimedOut;
        shutdown(cip->dataSocket, SHUT_RDWR);
        break;
      }
      if (cip->cancelXfer > 0) {
        AbortDataCommand(cip);
        aborted = true;
        result = kFtpErrTransferAborted;
        break;
      }
      const int w = wait ? SWrite(cip->dataSocket, out + sent, blockLen - sent, SockLimit(cip->xferTimeout),
                                  kSockNoFirstWait)
                         : TrySend(cip->dataSocket, out + sent, blockLen - sent);
      wait = true;
      if (w >= 0) {
        sent += static_cast<size_t>(w);
        continue;
      }
      if (w == kSockTimedOut) {
        Error(cip, 0, "Remote write timed out.\n");
        result = kFtpErrDataTimedOut;
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EPIPE) {
        Error(cip, 1, "Lost data connection to remote host.\n");
        result = kFtpErrSocketWrite;
      } else {
        Error(cip, 1, "Remote write failed.\n");
        result = kFtpErrSocketWrite;
      }
      shutdown(cip->dataSocket, SHUT_RDWR);
    }
    if (result != 0) break;
    FTPUpdateIOTimer(cip);
  }

  if (opened && fstat(fd, &st) != 0) std::memset(&st, 0, sizeof(st));
  if (!opened && !statOk) std::memset(&st, 0, sizeof(st));
  // Half-close and wait for the server's side to close: it has then received
  // everything. A server that does not within the limit has stalled.
  if (!aborted && result == 0 && opened && cip->dataSocket >= 0 && shutdown(cip->dataSocket, SHUT_WR) == 0) {
    const int w = WaitForRemoteInput(cip);
    if (w == 0) {
      Error(cip, 0, "Remote end of the upload timed out.\n");
      result = kFtpErrDataTimedOut;
    } else if (w < 0 && cip->cancelXfer > 0) {
      AbortDataCommand(cip);
      aborted = true;
      result = kFtpErrTransferAborted;
    }
  }
  if (const int end = FTPEndDataCmd(cip, aborted ? 0 : 1); end < 0 && result == 0) result = kFtpErrStorFailed;
  FTPStopIOTimer(cip);
  closeInput();
  if (result != 0) return Fail(cip, result);

  ++cip->numUploads;
  if (useTemp) {
    result = FTPRename(cip, sendName.c_str(), finalName.c_str());
    if (result < 0) {
      if (FTPDelete(cip, finalName.c_str(), 0, 0) < 0) {
        Error(cip, 0, "Could not delete old %s, so could not rename %s to that: %s\n", finalName.c_str(),
              sendName.c_str(), FTPStrError(cip->errNo));
      } else {
        result = FTPRename(cip, sendName.c_str(), finalName.c_str());
        if (result < 0)
          Error(cip, 0, "Could not rename %s to %s: %s.\n", sendName.c_str(), finalName.c_str(),
                FTPStrError(cip->errNo));
      }
      if (result < 0) cip->errNo = result;  // the rename's code, not the DELE's
    }
  }
  if (FTPUtime(cip, finalName.c_str(), st.st_atime, st.st_mtime, st.st_ctime) != 0 &&
      cip->errNo != kFtpErrUtimeNotAvailable)
    Error(cip, 0, "Could not preserve times for %s: %s.\n", finalName.c_str(), FTPStrError(cip->errNo));
  // The local copy goes only once the remote one is complete under its name.
  if (deleteflag == 1 && result == 0 && opened) {
    if (unlink(file) != 0) result = Fail(cip, kFtpErrLocalDeleteFailed);
  }
  if (result < 0) cip->errNo = result;  // SITE UTIME may have left its own code there
  return result;
}
