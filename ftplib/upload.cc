#include "ftplib/upload.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "ftplib/internal/control.h"
#include "ftplib/internal/data.h"
#include "ftplib/internal/datacmd.h"
#include "ftplib/internal/resume.h"
#include "ftplib/internal/transfer.h"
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

// One upload in progress: what its phases hand on to each other.
struct Upload {
  FTPCIPtr cip;
  const char *file;    // the local path; may be NULL with a caller's descriptor
  const char *remote;  // the final remote path; the resume callback may name another
  int xtype;
  int fd;              // the input
  bool opened;         // this call opened fd
  struct stat st {};   // the input's status, when statOk
  bool statOk = false;
  int decision = kResumeDecisionOverwrite;
  int64_t startPoint = 0;

  void CloseInput() {
    if (opened && fd >= 0) close(fd);
    fd = -1;
  }
};

// Open, local side: the input, which must not be a directory.
std::optional<int> OpenInput(Upload &u) {
  if (u.opened) {
    u.fd = open(u.file, O_RDONLY | O_CLOEXEC);
    if (u.fd < 0) {
      Error(u.cip, 1, "Cannot open local file %s for reading.\n", u.file);
      return Fail(u.cip, kFtpErrOpenFailed);
    }
  }
  u.statOk = fstat(u.fd, &u.st) == 0;
  if (u.statOk && S_ISDIR(u.st.st_mode)) {
    u.CloseInput();
    Error(u.cip, 0, "%s is a directory.\n", !Empty(u.file) ? u.file : "that");
    return Fail(u.cip, kFtpErrOpenFailed);
  }
  return std::nullopt;
}

// Decide: the remote file's size and time and the callback, then the
// decision; the input is positioned for a resume. Ends the call (its
// result) when nothing is to be sent.
std::optional<int> Decide(Upload &u, int appendflag, int resumeflag, int deleteflag,
                          ConfirmResumeUploadProc resumeProc) {
  FTPCIPtr cip = u.cip;
  UploadFacts f{.xtype = u.xtype,
                .resumeflag = resumeflag,
                .appendflag = appendflag,
                .deleteflag = deleteflag,
                .hasREST = cip->hasREST,
                .localKnown = u.statOk,
                .localSize = u.st.st_size,
                .localTime = u.st.st_mtime};
  (void)FTPFileSizeAndModificationTime(cip, u.remote, &f.remoteSize, u.xtype, &f.remoteTime);
  if (resumeProc != nullptr) {
    const bool exists = f.remoteTime != static_cast<time_t>(-1) || f.remoteSize != -1 ||
                        FTPFileExists2(cip, u.remote, /*tryMDTM=*/0, /*trySIZE=*/0, /*tryMLST=*/0,
                                       /*trySTAT=*/1, /*tryNLST=*/1) == 0;
    if (exists) {
      f.asked = true;
      f.answerStart = f.remoteSize;
      f.answer =
          resumeProc(u.file, u.st.st_size, u.st.st_mtime, &u.remote, f.remoteSize, f.remoteTime, &f.answerStart);
    }
  }
  const UploadDecision plan = DecideUpload(f);
  u.decision = plan.decision;
  u.startPoint = plan.startPoint;
  switch (plan.decision) {
    case kResumeDecisionSkip:
      u.CloseInput();
      return plan.deleteLocal ? RemoveLocal(cip, u.file) : 0;
    case kResumeDecisionResume:
      if (lseek(u.fd, static_cast<off_t>(u.startPoint), SEEK_SET) < 0) {
        // Never send a REST offset that differs from where we read.
        u.startPoint = 0;
        u.decision = kResumeDecisionOverwrite;
        (void)lseek(u.fd, 0, SEEK_SET);
      }
      break;
    default:
      break;
  }
  cip->startPoint = u.startPoint;
  return std::nullopt;
}

// Open, remote side: STOR or APPE under `name`; a refused restart sends the
// whole input after all.
std::optional<int> StartStor(Upload &u, const char *command, const char *name) {
  FTPCIPtr cip = u.cip;
  const int result = FTPStartDataCmd(cip, kNetModeWrite, u.xtype, u.startPoint, "%s %s", command, name);
  if (result < 0) {
    cip->errNo = result;
    u.CloseInput();
    return result;
  }
  if (u.startPoint > 0 && cip->startPoint == 0) {
    if (lseek(u.fd, 0, SEEK_SET) < 0) {
      u.CloseInput();
      AbortDataCommand(cip);
      return Fail(cip, kFtpErrLseekFailed);
    }
    u.startPoint = 0;
  }
  return std::nullopt;
}

// The data connection took nothing within the transfer limit: it is shut
// down, so that the server ends the command with its final reply.
void WriteTimedOut(FTPCIPtr cip, PumpEnd &end) {
  end.TimeOut(cip, "Remote write timed out.\n");
  shutdown(cip->dataSocket, SHUT_RDWR);
}

// Sends one block; false when the transfer ends (recorded in `end`). The
// block goes out first; only a send that would block, or took a part, is
// followed by the wait (in the rounds that notice a cancel) and the timed
// send of the rest.
bool SendBlock(FTPCIPtr cip, const char *p, size_t len, PumpEnd &end) {
  bool wait = false;
  for (size_t sent = 0; sent < len;) {
    if (wait && WaitForRemoteOutput(cip) == 0) {
      WriteTimedOut(cip, end);
      return false;
    }
    if (end.Cancelled(cip)) return false;
    const int w = wait ? SWrite(cip->dataSocket, p + sent, len - sent, SockLimit(cip->xferTimeout), kSockNoFirstWait)
                       : TrySend(cip->dataSocket, p + sent, len - sent);
    wait = true;
    if (w >= 0) {
      sent += static_cast<size_t>(w);
      continue;
    }
    if (w == kSockTimedOut) {
      WriteTimedOut(cip, end);
      return false;
    }
    if (errno == EINTR) continue;
    Error(cip, 1, errno == EPIPE ? "Lost data connection to remote host.\n" : "Remote write failed.\n");
    end.Fail(kFtpErrSocketWrite);
    shutdown(cip->dataSocket, SHUT_RDWR);
    return false;
  }
  return true;
}

// Pump: the input onto the data connection, block by block, LF as CR LF in
// ASCII mode.
PumpEnd Pump(const Upload &u, const TransferBlock &block, size_t readSize) {
  FTPCIPtr cip = u.cip;
  PumpEnd end;
  const bool ascii = u.xtype == kTypeAscii;
  char *const out = block.data();
  // ASCII reads into the block's second half and widens its line ends from
  // the start; binary reads the whole block.
  char *const in = out + (block.size() - readSize);
  for (;;) {
    const int n = ReadInput(u.fd, in, readSize);
    if (n < 0) {
      Error(cip, 1, "Local read failed.\n");
      end.Fail(kFtpErrFileRead);
      break;
    }
    if (n == 0) break;
    cip->bytesTransferred += n;
    const size_t len = ascii ? ToNetworkText(out, in, static_cast<size_t>(n)) : static_cast<size_t>(n);
    if (!SendBlock(cip, out, len, end)) break;
    FTPUpdateIOTimer(cip);
  }
  return end;
}

// After a complete transfer under a temporary name: the rename to the final
// name, through the deletion of an old file of that name when one is in the
// way. 0, or the last rename's code (also in errNo).
int RenameIntoPlace(FTPCIPtr cip, const char *temporary, const char *final) {
  int result = FTPRename(cip, temporary, final);
  if (result >= 0) return result;
  if (FTPDelete(cip, final, /*recurse=*/0, /*doGlob=*/0) < 0) {
    Error(cip, 0, "Could not delete old %s, so could not rename %s to that: %s\n", final, temporary,
          FTPStrError(cip->errNo));
  } else {
    result = FTPRename(cip, temporary, final);
    if (result < 0) Error(cip, 0, "Could not rename %s to %s: %s.\n", temporary, final, FTPStrError(cip->errNo));
  }
  if (result < 0) cip->errNo = result;  // the rename's code, not the DELE's
  return result;
}

// Finish: the server's end of the data awaited, the data command ended,
// the temporary name renamed, the local times sent, the local file deleted
// when asked.
int Finish(Upload &u, PumpEnd end, const char *sent, const char *final, bool renamed, int deleteflag) {
  FTPCIPtr cip = u.cip;
  if (u.opened && fstat(u.fd, &u.st) != 0) std::memset(&u.st, 0, sizeof(u.st));
  if (!u.opened && !u.statOk) std::memset(&u.st, 0, sizeof(u.st));
  // Half-close and wait for the server's side to close: it has then received
  // everything. A server that does not within the limit has stalled.
  if (end.ok() && u.opened && cip->dataSocket >= 0 && shutdown(cip->dataSocket, SHUT_WR) == 0) {
    const int w = WaitForRemoteInput(cip);
    if (w == 0)
      end.TimeOut(cip, "Remote end of the upload timed out.\n");
    else if (w < 0 && cip->cancelXfer > 0)
      end.Cancel(cip);
  }
  int result = end.EndCommand(cip, kFtpErrStorFailed);
  u.CloseInput();
  if (result != 0) return Fail(cip, result);

  ++cip->numUploads;
  if (renamed) result = RenameIntoPlace(cip, sent, final);
  if (FTPUtime(cip, final, u.st.st_atime, u.st.st_mtime, u.st.st_ctime) != 0 &&
      cip->errNo != kFtpErrUtimeNotAvailable)
    Error(cip, 0, "Could not preserve times for %s: %s.\n", final, FTPStrError(cip->errNo));
  // The local copy goes only once the remote one is complete under its name.
  if (deleteflag == 1 && result == 0 && u.opened) {
    if (unlink(u.file) != 0) result = Fail(cip, kFtpErrLocalDeleteFailed);
  }
  if (result < 0) cip->errNo = result;  // SITE UTIME may have left its own code there
  return result;
}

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
  if (cip->buf == nullptr) {
    Error(cip, 1, "Transfer buffer not allocated.\n");
    return Fail(cip, kFtpErrNoTransferBuffer);
  }
  cip->usingTAR = 0;
  Upload u{.cip = cip, .file = file, .remote = dstfile, .xtype = xtype, .fd = fdtouse, .opened = fdtouse < 0};
  if (const auto end = OpenInput(u)) return *end;
  ProbeRestart(cip);
  // A caller's descriptor is sent whole with STOR: nothing to decide.
  if (u.opened) {
    if (const auto end = Decide(u, appendflag, resumeflag, deleteflag, resumeProc)) return *end;
  }
  SendBufferSizeHints(cip, Direction::kUpload);

  const bool append = u.decision == kResumeDecisionAppend;
  const std::string finalName(u.remote);
  const bool useTemp = !append && (!Empty(tmppfx) || !Empty(tmpsfx));
  const std::string sendName = useTemp ? TemporaryName(u.remote, tmppfx, tmpsfx) : finalName;
  TransferBlock block(cip);
  // A converted block can double in size: ASCII reads half a block at a time.
  const size_t readSize = xtype == kTypeAscii ? block.size() / 2 : block.size();
  if (readSize == 0) {
    u.CloseInput();
    return MallocFailed(cip);
  }
  if (const auto end = StartStor(u, append ? "APPE" : "STOR", sendName.c_str())) return *end;
  const bool regular = u.statOk && S_ISREG(u.st.st_mode);
  StartTransferTimer(cip, file, finalName.c_str(), regular ? u.st.st_size : -1,
                     regular ? u.st.st_mtime : static_cast<time_t>(-1), /*callersDescriptor=*/!u.opened);
  const PumpEnd end = Pump(u, block, readSize);
  return Finish(u, end, sendName.c_str(), finalName.c_str(), useTemp, deleteflag);
}
