#include "sh_util/runner.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "client/encode.h"
#include "client/firewall.h"
#include "client/program.h"
#include "client/version.h"
#include "ftplib/dircmds.h"
#include "ftplib/download.h"
#include "ftplib/errors.h"
#include "ftplib/init.h"
#include "ftplib/multi.h"
#include "ftplib/reply.h"
#include "ftplib/session.h"
#include "ftplib/upload.h"
#include "sh_util/batchlog.h"
#include "sh_util/internal/exitsignals.h"
#include "sh_util/internal/passclock.h"
#include "sh_util/passloop.h"
#include "sh_util/spoolreader.h"
#include "strn/strn.h"

char gRStartDir[256];

namespace {

// The tree transfers run in the directories already entered.
constexpr char kHere[] = ".";

// The port a session record means: 0 is the library's default.
unsigned int EffectivePort(unsigned int port) {
  if (port != 0) return port;
  return gLib.defaultPort != 0 ? gLib.defaultPort : kDefaultFtpPort;
}

// 1 when the local directory is ready for the job; else the job's result.
int EnterLocalDir() {
  if (gLDir[0] == '\0') return 1;
  if (chdir(gLDir) != 0) {
    LogPerror("Could not cd to local-dir=%s", gLDir);
    return 0;
  }
  // Tested where we now are: a relative name would be taken twice.
  if (gOperation == 'G' && access(kHere, W_OK) != 0) {
    LogPerror("Could not write to local-dir=%s", gLDir);
    return 0;
  }
  return 1;
}

// gRPass as the server is to get it: decoded from its stored form, and no
// longer than the session's field (a cut password would only fail the login
// on every pass). False, logged, when it does not fit.
bool DecodePassword() {
  char clear[sizeof(gConn.pass)];
  const bool fits = DecodeStoredPassword(clear, sizeof(clear), gRPass) == 0;
  Strncpy(gRPass, fits ? clear : "", sizeof(gRPass));
  if (!fits) Log(0, "batch file parameter missing: pass.\n");
  return fits;
}

// Whether the open session can carry this entry; logs why not.
bool SameSession() {
  if (gConn.connected == 0) {
    Log(0, "Was not connected originally.\n");
    return false;
  }
  if (strcasecmp(gHost, gConn.host) != 0) {
    Log(0, "New host (%s), old host was (%s).\n", gHost, gConn.host);
    return false;
  }
  if (std::strcmp(gRUser, gConn.user) != 0) {
    Log(0, "New user (%s), old user was (%s).\n", gRUser, gConn.user);
    return false;
  }
  if (EffectivePort(gPort) != EffectivePort(gConn.port)) {
    Log(0, "New port (%u), old port was (%u).\n", EffectivePort(gPort), EffectivePort(gConn.port));
    return false;
  }
  return true;
}

enum class Rejoin { kReady, kFresh, kFailed };

// A reused session whose directory change failed. When the server has
// closed it meanwhile (an idle limit passed while we slept), this job logs
// in afresh rather than waiting a pass for it.
Rejoin Lost() { return gConn.connected == 0 ? Rejoin::kFresh : Rejoin::kFailed; }

// Back to the start directory, then into the entry's. kFresh when the
// session's start directory cannot be learned.
Rejoin RejoinSession() {
  if (gRStartDir[0] == '\0') {
    // We are wherever the session was left: that is where it starts.
    if (FTPGetCWD(&gConn, gRStartDir, sizeof(gRStartDir)) < 0) return Rejoin::kFresh;
  } else if (FTPChdir(&gConn, gRStartDir) < 0) {
    Log(0, "Could not remote cd back to %s.\n", gRStartDir);
    return Lost();
  }
  if (gRDir[0] != '\0' && FTPChdir(&gConn, gRDir) < 0) {
    Log(0, "Could not remote cd to %s.\n", gRDir);
    return Lost();
  }
  return Rejoin::kReady;
}

void FillSession() {
  gConn.debugLogProc = DebugHook;
  gConn.debugLog = nullptr;
  gConn.errLog = nullptr;
  gConn.errLogProc = nullptr;
  Strncpy(gConn.host, gHost, sizeof(gConn.host));
  gConn.port = gPort;
  Strncpy(gConn.user, gRUser, sizeof(gConn.user));
  Strncpy(gConn.pass, gRPass, sizeof(gConn.pass));
  gConn.dataPortMode = gPassive;
  gConn.maxDials = 1;
  if (MayUseFirewall(gConn.host, gFirewallType, gFirewallExceptionList) != 0) {
    gConn.firewallType = gFirewallType;
    Strncpy(gConn.firewallHost, gFirewallHost, sizeof(gConn.firewallHost));
    Strncpy(gConn.firewallUser, gFirewallUser, sizeof(gConn.firewallUser));
    Strncpy(gConn.firewallPass, gFirewallPass, sizeof(gConn.firewallPass));
    gConn.firewallPort = gFirewallPort;
  }
  gConn.connTimeout = kJobConnTimeout;
  gConn.ctrlTimeout = kJobCtrlTimeout;
  gConn.xferTimeout = kJobXferTimeout;
}

// A new session for the entry: 1 when ready for the transfer, else the
// job's result.
int OpenFreshSession() {
  FTPCloseHost(&gConn);
  gRStartDir[0] = '\0';
  if (FTPInitConnectionInfo(&gLib, &gConn, kJobBufSize) < 0) {
    Log(0, "init connection info failed!\n");
    {
      const ExitSignalsBlocked hold;
      ExitStuff();
    }
    BatchSleep(1);
    std::exit(1);
  }
  FillSession();
  Log(0, "Opening %s:%u as user %s...\n", gHost, gPort, gRUser);
  if (FTPOpenHost(&gConn) < 0) {
    Log(0, "Couldn't open %s, will try again next time.\n", gHost);
    FTPCloseHost(&gConn);
    return -1;
  }
  if (FTPGetCWD(&gConn, gRStartDir, sizeof(gRStartDir)) < 0) {
    Log(0, "Couldn't get start directory on %s, will try again next time.\n", gHost);
    FTPCloseHost(&gConn);
    return -1;
  }
  (void)FTPCmd(&gConn, "CLNT KavexBatch %.5s %s", gVersion + kVersionNumberOffset, gOS);
  if (gRDir[0] != '\0' && FTPChdir(&gConn, gRDir) < 0) {
    // Right after a login this directory will not appear by waiting.
    Log(0, "Could not remote cd to %s.\n", gRDir);
    return 0;
  }
  return 1;
}

int Transfer() {
  if (gOperation == 'G') {
    if (gRecursive != 0)
      return FTPGetFiles3(&gConn, gRFile, kHere, gRecursive, /*doGlob=*/0, gXtype, /*resumeflag=*/1, /*appendflag=*/0,
                          gDelete, /*tarflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0);
    return FTPGetOneFile3(&gConn, gRFile, gLFile, gXtype, /*fdtouse=*/-1, /*resumeflag=*/1, /*appendflag=*/0, gDelete,
                          /*resumeProc=*/nullptr, /*reserved=*/0);
  }
  if (gRecursive != 0)
    return FTPPutFiles3(&gConn, gLFile, kHere, gRecursive, /*doGlob=*/0, gXtype, /*appendflag=*/0, /*tmppfx=*/nullptr,
                        /*tmpsfx=*/nullptr, /*resumeflag=*/1, gDelete, /*resumeProc=*/nullptr, /*reserved=*/0);
  return FTPPutOneFile3(&gConn, gLFile, gRFile, gXtype, /*fdtouse=*/-1, /*appendflag=*/0, /*tmppfx=*/nullptr,
                        /*tmpsfx=*/nullptr, /*resumeflag=*/1, gDelete, /*resumeProc=*/nullptr, /*reserved=*/0);
}

int Outcome(int result) {
  const bool download = gOperation == 'G';
  if (result == kFtpErrStartDataTransfer && FTPStartFailReplyCode(&gConn) / 100 == 5) {
    if (download)
      Log(0, "Remote item %s is no longer retrievable.\n", gRFile);
    else
      Log(0, "Remote item %s is no longer sendable.  Perhaps permission denied on destination?\n", gRFile);
    return 0;
  }
  if (result == kFtpErrSameFile) {
    if (download)
      Log(0, "Remote item %s is already present locally.\n", gRFile);
    else
      Log(0, "Local item %s is already present on remote host.\n", gLFile);
    return 0;
  }
  if (download && result == kFtpErrNoValidFiles) {
    // The names refused are logged one by one; the server will name them so
    // again, so trying the tree again would never end.
    Log(0, "Remote item %s held names refused as unsafe; the rest is done.\n", gRFile);
    return 0;
  }
  Log(0, "Done with %s.\n", download ? gRFile : gLFile);
  return result;
}

}  // namespace

int DoItem(int iType) {
  if (const int r = ReadItemToRun(gMyItemPath, iType); r != kItemComplete) return r;
  if (const int r = EnterLocalDir(); r <= 0) return r;
  if (gRUser[0] == '\0') Strncpy(gRUser, "anonymous", sizeof(gRUser));
  if (!DecodePassword()) return 0;

  const Rejoin how = SameSession() ? RejoinSession() : Rejoin::kFresh;
  if (how == Rejoin::kFailed) return -1;
  if (how == Rejoin::kFresh) {
    if (const int r = OpenFreshSession(); r <= 0) return r;
  }
  return Outcome(Transfer());
}
