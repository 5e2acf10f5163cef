#include "sh_util/handover.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/program.h"
#include "client/trace.h"
#include "ftplib/dircmds.h"
#include "ftplib/init.h"
#include "ftplib/session.h"
#include "ftplib/util.h"
#include "sh_util/batchlog.h"
#include "sh_util/batchmain.h"
#include "sh_util/internal/launch.h"
#include "sh_util/spoolwriter.h"

namespace {

// Clears a record image that held passwords in the clear.
template <typename T>
void Wipe(T &record) {
  explicit_bzero(&record, sizeof(record));
}

}  // namespace

int PWrite(int sfd, const void *buf0, size_t size) {
  const auto *buf = static_cast<const char *>(buf0);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(sfd, buf + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done > 0 || size == 0 ? static_cast<int>(done) : -1;
}

int PRead(int sfd, void *buf0, size_t size, int retry) {
  auto *buf = static_cast<char *>(buf0);
  errno = 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(sfd, buf + done, size - done);
    if (n < 0) {
      if (errno == EINTR) {
        errno = 0;
        if (retry != 0) continue;
        break;
      }
      return done > 0 ? static_cast<int>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
    if (retry == 0) break;
  }
  return static_cast<int>(done);
}

void RunBatch(int Xstruct, FTPCIPtr cip) {
  if (Xstruct == 0) {
    const char *const argv[] = {kBatchProgramName, "-d", nullptr};
    if (const pid_t pid = StartBatchProgram(argv, -1); pid > 0) WaitForBatchProgram(pid, kBatchProgramName);
    return;
  }
  if (cip == nullptr || cip->lip == nullptr) return;
  int fds[2];
  if (pipe(fds) < 0) {
    // The session stays the client's: nothing was handed over.
    std::perror("pipe");
    return;
  }
  char fdText[16];
  std::snprintf(fdText, sizeof(fdText), "%d", fds[0]);
  const char *const argv[] = {kBatchProgramName, "-d", "-|", fdText, nullptr};
  const pid_t pid = StartBatchProgram(argv, fds[1]);
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    CloseControlConnection(cip);
    return;
  }
  close(fds[0]);
  {
    // A batch that could not start has closed the pipe: EPIPE, not a signal.
    SigPipeHold hold;
    (void)PWrite(fds[1], cip->lip, sizeof(*cip->lip));
    (void)PWrite(fds[1], cip, sizeof(*cip));
  }
  close(fds[1]);
  // The connection lives on in the batch; close() keeps it open there.
  CloseControlConnection(cip);
  WaitForBatchProgram(pid, kBatchProgramName);
}

void RunBatchIfNeeded(FTPCIPtr cip) {
  if (gUnprocessedJobs <= 0) return;
  Trace(0, "Running kavex_batch for %d job%s.\n", gUnprocessedJobs, gUnprocessedJobs == 1 ? "" : "s");
  gUnprocessedJobs = 0;
  RunBatch(0, cip);
}

void ReadCore(int fd) {
  FTPLibraryInfo lib;
  FTPConnectionInfo conn;
  const bool whole = PRead(fd, &lib, sizeof(lib), 1) == static_cast<int>(sizeof(lib)) &&
                     PRead(fd, &conn, sizeof(conn), 1) == static_cast<int>(sizeof(conn));
  // Both magics before anything is copied: a short stream or another
  // library's records leave start-up's records as they are.
  if (!whole || !HasLibraryMagic(lib.magic) || std::strncmp(conn.magic, gConn.magic, sizeof(conn.magic)) != 0) {
    Wipe(lib);
    Wipe(conn);
    return;
  }
  FTPDeallocateHost(&gConn);
  gConn = conn;
  gLib = lib;
  Wipe(lib);
  Wipe(conn);
  if (FTPRebuildConnectionInfo(&gLib, &gConn) < 0) {
    FTPInit();
    return;
  }
  gConn.debugLogProc = DebugHook;
}

int LearnAdoptedStartDir(char *dst, size_t size) {
  if (size > 0) dst[0] = '\0';
  if (gConn.connected == 0) return -1;
  char cwd[512];
  if (FTPGetCWD(&gConn, cwd, sizeof(cwd)) < 0 || std::strlen(cwd) >= size) {
    FTPShutdownHost(&gConn);
    return -1;
  }
  std::free(gConn.startingWorkingDirectory);
  gConn.startingWorkingDirectory = strdup(cwd);
  std::memcpy(dst, cwd, std::strlen(cwd) + 1);
  return 0;
}
