#include "ftplib/init.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ftplib/internal/checks.h"
#include "ftplib/internal/control.h"
#include "ftplib/linelist.h"
#include "ftplib/internal/log.h"
#include "socketio/srl.h"
#include "strn/strn.h"

const char gLibKavexVersion[64] = "@(#) LibKavex 3.0b3 (October 2, 1999)";

// what(1) marker of this build; nothing reads it.
[[maybe_unused]] __attribute__((used)) static const char kBuildMarker[] =
    "@(#) LibKavex - NO_SIGNALS";

namespace {

// Ranges of the enumerated members of a received image.
constexpr int kLastFirewallType = 7;
constexpr int kLastServerType = 10;
constexpr int kNetModeIdle = 0;
constexpr int kNetModeWriteCode = 64;
constexpr int kNetModeReadCode = 65;

template <size_t N>
void Terminate(char (&field)[N]) {
  field[N - 1] = '\0';
}

// Every tri-state member of the record, in one place.
template <typename Fn>
void ForEachTriState(FTPConnectionInfo *cip, Fn fn) {
  int32_t *members[] = {
      &cip->hasPASV,        &cip->hasSIZE,     &cip->hasMDTM,       &cip->hasREST,
      &cip->hasNLST_d,      &cip->hasUTIME,    &cip->hasFEAT,       &cip->hasMLSD,
      &cip->hasMLST,        &cip->hasCLNT,     &cip->hasRETRBUFSIZE, &cip->hasRBUFSIZ,
      &cip->hasRBUFSZ,      &cip->hasSTORBUFSIZE, &cip->hasSBUFSIZ, &cip->hasSBUFSZ,
      &cip->STATfileParamWorks, &cip->NLSTfileParamWorks,
  };
  for (int32_t *m : members) fn(*m);
}

bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

// The enumerated members an image may hold; anything else came from a damaged
// or hostile sender and could index tables or pick code paths later.
bool ModesInRange(FTPConnectionInfo *cip) {
  bool ok = InRange(cip->dataPortMode, kDataPortModePort, kDataPortModePasvThenPort) &&
            InRange(cip->firewallType, 0, kLastFirewallType) &&
            InRange(cip->serverType, 0, kLastServerType) &&
            (cip->netMode == kNetModeIdle || cip->netMode == kNetModeWriteCode ||
             cip->netMode == kNetModeReadCode) &&
            (cip->curTransferType == 0 || cip->curTransferType == 'A' ||
             cip->curTransferType == 'I' || cip->curTransferType == 'E');
  ForEachTriState(cip, [&ok](int32_t &v) { ok = ok && InRange(v, kCapabilityUnknown, 1); });
  return ok;
}

bool IsOpenSocket(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// A stream on its own duplicate of `fd`, so closing the stream never closes
// the descriptor the record keeps.
FILE *StreamOnDup(int fd, const char *mode) {
  const int copy = dup(fd);
  if (copy < 0) return nullptr;
  FILE *fp = fdopen(copy, mode);
  if (fp == nullptr) close(copy);
  return fp;
}

}  // namespace

bool HasLibraryMagic(const char *magic) {
  return std::memcmp(magic, kLibraryMagic, sizeof(kLibraryMagic)) == 0;
}

int CheckConnectionInfo(const FTPConnectionInfo *cip) {
  if (cip == nullptr) return kFtpErrBadParameter;
  return HasLibraryMagic(cip->magic) ? 0 : kFtpErrBadMagic;
}

int CheckLibraryInfo(const FTPLibraryInfo *lip) {
  if (lip == nullptr) return kFtpErrBadParameter;
  return HasLibraryMagic(lip->magic) ? 0 : kFtpErrBadMagic;
}

int FTPInitLibrary(FTPLIPtr lip) {
  if (lip == nullptr) return kFtpErrBadParameter;
  std::memset(lip, 0, sizeof(*lip));
  const struct servent *se = getservbyname("ftp", "tcp");
  lip->defaultPort = se != nullptr ? ntohs(static_cast<uint16_t>(se->s_port)) : kDefaultFtpPort;
  lip->init = 1;
  Strncpy(lip->magic, kLibraryMagic, sizeof(lip->magic));
  return 0;
}

int FTPInitConnectionInfo(FTPLIPtr lip, FTPCIPtr cip, size_t bufSize) {
  if (lip == nullptr || cip == nullptr || bufSize == 0) return kFtpErrBadParameter;
  // Zeroed as a whole, padding included: the record may be written to a pipe.
  std::memset(cip, 0, sizeof(*cip));
  if (!HasLibraryMagic(lip->magic)) return kFtpErrBadMagic;

  cip->bufSize = bufSize;
  cip->lip = lip;
  cip->buf = nullptr;
  cip->port = lip->defaultPort;
  cip->firewallPort = lip->defaultPort;
  ForEachTriState(cip, [](int32_t &v) { v = kCapabilityUnknown; });
  cip->maxDials = 3;
  cip->redialDelay = 20;
  cip->xferTimeout = 600;
  cip->connTimeout = 30;
  cip->ctrlTimeout = 135;
  cip->abortTimeout = 10;
  cip->ctrlSocketR = -1;
  cip->ctrlSocketW = -1;
  cip->dataSocket = -1;
  cip->dataPortMode = kDataPortModePort;
  cip->firewallType = 0;
  cip->startingWorkingDirectory = nullptr;
  // serverType stays 0, the unknown server.
  Strncpy(cip->magic, kLibraryMagic, sizeof(cip->magic));
  Strncpy(cip->user, "anonymous", sizeof(cip->user));
  return 0;
}

int FTPAllocateHost(FTPCIPtr cip) {
  if (cip == nullptr) return kFtpErrBadParameter;
  if (cip->buf != nullptr) return 0;
  cip->buf = static_cast<char *>(std::calloc(1, cip->bufSize));
  if (cip->buf == nullptr) {
    Error(cip, 0, "Malloc failed.\n");
    cip->errNo = kFtpErrMallocFailed;
    return kFtpErrMallocFailed;
  }
  return 0;
}

void FTPDeallocateHost(FTPCIPtr cip) {
  if (cip == nullptr) return;
  if (cip->buf != nullptr) {
    std::memset(cip->buf, 0, cip->bufSize);
    std::free(cip->buf);
    cip->buf = nullptr;
  }
  std::free(cip->startingWorkingDirectory);
  cip->startingWorkingDirectory = nullptr;
  DisposeLineListContents(&cip->lastFTPCmdResultLL);
}

int FTPRebuildConnectionInfo(FTPLIPtr lip, FTPCIPtr cip) {
  if (lip == nullptr || cip == nullptr) return kFtpErrBadParameter;

  // The library record came through the pipe as well.
  Terminate(lip->magic);
  Terminate(lip->ourHostName);
  Terminate(lip->defaultAnonPassword);

  // No address of the sending process survives; nothing it pointed to is ours.
  cip->lip = lip;
  cip->debugLog = nullptr;
  cip->errLog = nullptr;
  cip->debugLogProc = nullptr;
  cip->errLogProc = nullptr;
  cip->progress = nullptr;
  cip->rname = nullptr;
  cip->lname = nullptr;
  cip->buf = nullptr;
  cip->cin = nullptr;
  cip->cout = nullptr;
  cip->startingWorkingDirectory = nullptr;
  cip->onConnectMsgProc = nullptr;
  cip->redialStatusProc = nullptr;
  cip->printResponseProc = nullptr;
  cip->onLoginMsgProc = nullptr;
  cip->passphraseProc = nullptr;
  InitLineList(&cip->lastFTPCmdResultLL);
  std::memset(&cip->ctrlSrl, 0, sizeof(cip->ctrlSrl));
  cip->errNo = 0;

  Terminate(cip->magic);
  Terminate(cip->host);
  Terminate(cip->user);
  Terminate(cip->pass);
  Terminate(cip->acct);
  Terminate(cip->actualHost);
  Terminate(cip->ip);
  Terminate(cip->lastFTPCmdResultStr);
  Terminate(cip->firewallHost);
  Terminate(cip->firewallUser);
  Terminate(cip->firewallPass);
  // A data connection never crosses the pipe; the number would name some other file.
  cip->dataSocket = -1;

  if (!IsOpenSocket(cip->ctrlSocketR)) {
    // Not a socket we were given: it belongs to someone else, so it stays open.
    cip->ctrlSocketR = -1;
    cip->ctrlSocketW = -1;
    cip->errNo = kFtpErrFdopenRead;
    return kFtpErrFdopenRead;
  }

  // From here on the control socket is ours; a refusal closes it.
  auto fail = [cip](int code) {
    if (cip->cin != nullptr) std::fclose(cip->cin);
    if (cip->cout != nullptr) std::fclose(cip->cout);
    cip->cin = nullptr;
    cip->cout = nullptr;
    if (cip->buf != nullptr) {
      std::memset(cip->buf, 0, cip->bufSize);
      std::free(cip->buf);
      cip->buf = nullptr;
    }
    std::memset(&cip->ctrlSrl, 0, sizeof(cip->ctrlSrl));
    close(cip->ctrlSocketR);
    cip->ctrlSocketR = -1;
    cip->ctrlSocketW = -1;
    cip->errNo = code;
    return code;
  };

  if (cip->ctrlSocketW != cip->ctrlSocketR) return fail(kFtpErrFdopenRead);
  if (!ModesInRange(cip)) return fail(kFtpErrFdopenRead);
  if (cip->bufSize == 0 || cip->bufSize > kMaxTransferBufSize) return fail(kFtpErrMallocFailed);

  cip->buf = static_cast<char *>(std::calloc(1, cip->bufSize));
  if (cip->buf == nullptr) return fail(kFtpErrMallocFailed);

  cip->cin = StreamOnDup(cip->ctrlSocketR, "r");
  if (cip->cin == nullptr) return fail(kFtpErrFdopenRead);
  cip->cout = StreamOnDup(cip->ctrlSocketW, "w");
  if (cip->cout == nullptr) return fail(kFtpErrFdopenWrite);

  // The same limit a fresh session's reader gets: 0 is "no limit", not "at once".
  if (InitSReadlineInfo(&cip->ctrlSrl, cip->ctrlSocketR, cip->srlBuf, sizeof(cip->srlBuf),
                        SockLimit(cip->ctrlTimeout)) < 0)
    return fail(kFtpErrFdopenWrite);
  return 0;
}
