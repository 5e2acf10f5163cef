#include "ftplib/session.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "ftplib/internal/control.h"
#include "ftplib/internal/data.h"
#include "ftplib/internal/datacmd.h"
#include "ftplib/dircmds.h"
#include "ftplib/internal/features.h"
#include "ftplib/internal/session.h"
#include "ftplib/init.h"
#include "ftplib/internal/log.h"
#include "ftplib/internal/reply.h"
#include "ftplib/user.h"
#include "ftplib/util.h"
#include "strn/strn.h"
#include "ftplib/internal/common.h"

using namespace ftplib_internal;

namespace {

time_t SystemNow() { return time(nullptr); }
void SystemSleep(unsigned int seconds) { sleep(seconds); }

FTPRedialClock gClock = {SystemNow, SystemSleep};

// Far more turns than the longest firewall sequence takes: a server that
// keeps asking again cannot hold the login for ever.
constexpr int kMaxLoginTurns = 24;

bool IsAnonymous(const char *user) { return std::strcmp(user, "anonymous") == 0 || std::strcmp(user, "ftp") == 0; }

void MaskPassword(FTPCIPtr cip) {
  if (IsAnonymous(cip->user) || cip->leavePass != 0) return;
  for (char *p = cip->pass; *p != '\0'; ++p) *p = '*';
}

const char *FirstLine(ResponsePtr rp) {
  return rp->msg.first != nullptr && rp->msg.first->line != nullptr ? rp->msg.first->line : nullptr;
}

// Keeps the clear password for the length of an open, so that each redial
// logs in with it, and wipes it at the end.
class SavedPassword {
 public:
  explicit SavedPassword(FTPCIPtr cip) : cip_(cip) { std::memcpy(clear_, cip->pass, sizeof(clear_)); }
  ~SavedPassword() {
    volatile char *p = clear_;
    for (size_t i = 0; i < sizeof(clear_); ++i) p[i] = '\0';
  }
  SavedPassword(const SavedPassword &) = delete;
  SavedPassword &operator=(const SavedPassword &) = delete;
  void Restore() { std::memcpy(cip_->pass, clear_, sizeof(clear_)); }

 private:
  FTPCIPtr cip_;
  char clear_[sizeof(FTPConnectionInfo::pass)];
};

// ---- Login ----

// What one stage of a login sends on each kind of reply. A command is a
// template in which {user}, {pass}, {acct}, {host}, {fwuser} and {fwpass}
// stand for the session's fields.
struct LoginStage {
  const char *onReady;     // 220
  const char *onPassword;  // 331
  const char *onAccount;   // 332, 532; nullptr: the reply is unexpected here
  const char *afterLogin;  // 230, 231, 202: the server's login follows with this; nullptr: logged in
  bool asksPassphrase;     // on 331 an empty password may be asked for
};

// The login at the server itself: the whole login without a firewall, and
// what follows a firewall's own login.
constexpr LoginStage kServerLogin = {"USER {user}", "PASS {pass}", "ACCT {acct}", nullptr, true};

// The firewall's stage of each firewall type, from the greeting on.
constexpr LoginStage kFirewallLogin[] = {
    /* kFirewallNone: no stage */ kServerLogin,
    /* kFirewallUserAtHost */ {"USER {user}@{host}", "PASS {pass}", nullptr, nullptr, false},
    /* kFirewallLoginThenUserAtHost */ {"USER {fwuser}", "PASS {fwpass}", nullptr, "USER {user}@{host}", false},
    /* kFirewallLoginThenSite */ {"USER {fwuser}", "PASS {fwpass}", nullptr, "SITE {host}", false},
    /* kFirewallLoginThenOpen */ {"USER {fwuser}", "PASS {fwpass}", nullptr, "OPEN {host}", false},
    /* kFirewallUserAtFwUserAtHost */
    {"USER {user}@{fwuser}@{host}", "PASS {pass}@{fwpass}", nullptr, nullptr, false},
    /* kFirewallFwUserAtHostThenUser */ {"USER {fwuser}@{host}", "PASS {fwpass}", nullptr, "USER {user}", false},
    /* kFirewallUserAtHostFwUserAcct */
    {"USER {user}@{host} {fwuser}", "PASS {pass}", "ACCT {fwpass}", nullptr, false},
};
static_assert(std::size(kFirewallLogin) == kFirewallUserAtHostFwUserAcct + 1);

const char *LoginField(const FTPConnectionInfo *cip, std::string_view name) {
  if (name == "user") return cip->user;
  if (name == "pass") return cip->pass;
  if (name == "acct") return cip->acct;
  if (name == "host") return cip->host;
  if (name == "fwuser") return cip->firewallUser;
  if (name == "fwpass") return cip->firewallPass;
  return "";
}

// The command of a stage's template, with the session's fields filled in.
std::string LoginCommand(const FTPConnectionInfo *cip, std::string_view step) {
  std::string cmd;
  for (size_t open; (open = step.find('{')) != std::string_view::npos;) {
    const size_t close = step.find('}', open);
    cmd.append(step.substr(0, open));
    cmd.append(LoginField(cip, step.substr(open + 1, close - open - 1)));
    step.remove_prefix(close + 1);
  }
  return cmd.append(step);
}

enum class LoginEnd { kLoggedIn, kUnexpected, kFailed };

// The exchange from the greeting (read already) to the end of the login;
// the last reply stays in `reply`. *result: the failure's code.
LoginEnd RunLogin(FTPCIPtr cip, Reply &reply, int *result) {
  const LoginStage *stage = &kFirewallLogin[cip->firewallType];
  int passCount = 0;
  for (int turn = 0, code = 220; turn < kMaxLoginTurns; ++turn, code = reply->code) {
    const char *step = nullptr;
    switch (code) {
      case 220:
        step = stage->onReady;
        break;
      case 230:
      case 231:
      case 202:
        step = stage->afterLogin;
        stage = &kServerLogin;
        if (step == nullptr) return LoginEnd::kLoggedIn;
        break;
      case 331:
        ++passCount;
        if (stage->asksPassphrase && cip->pass[0] == '\0' && cip->passphraseProc != nullptr)
          cip->passphraseProc(cip, &reply->msg, cip->pass, sizeof(cip->pass));
        step = stage->onPassword;
        break;
      case 332:
      case 532:
        step = stage->onAccount;
        break;
      case 530:
        *result = passCount == 0 ? kFtpErrUserRefused : kFtpErrUserOrPassRefused;
        return LoginEnd::kFailed;
      case 501:
      case 503:
      case 550:
        *result = kFtpErrLoginFailed;
        return LoginEnd::kFailed;
      default:
        break;
    }
    if (step == nullptr) return LoginEnd::kUnexpected;
    reply.Reset();
    if (const int r = RCmd(cip, reply.get(), "%s", LoginCommand(cip, step).c_str()); r < 0) {
      *result = r;
      return LoginEnd::kFailed;
    }
  }
  return LoginEnd::kUnexpected;
}

// What a session learns once logged in.
void AfterLogin(FTPCIPtr cip) {
  cip->loggedIn = 1;
  std::free(cip->startingWorkingDirectory);
  cip->startingWorkingDirectory = nullptr;
  char cwd[512];
  if (FTPGetCWD(cip, cwd, sizeof(cwd)) == 0) cip->startingWorkingDirectory = StrDup(cwd);
  cip->curTransferType = kTypeAscii;
  PrintF(cip, "Logged in to %s as %s.\n", cip->host, cip->user);
}

int OpenHost(FTPCIPtr cip, bool login) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  if (cip->host[0] == '\0') {
    cip->errNo = kFtpErrBadParameter;
    return kFtpErrBadParameter;
  }
  SavedPassword saved(cip);
  int result = kFtpErrConnectMisc;
  for (int attempt = 0;;) {
    if (cip->maxDials >= 0 && attempt >= cip->maxDials) return result;
    if (FTPAllocateHost(cip) < 0) return kFtpErrMallocFailed;
    if (attempt > 0) {
      PrintF(cip, "Retry Number: %d\n", attempt);
      if (cip->redialStatusProc != nullptr) cip->redialStatusProc(cip, kRedialDialing, attempt);
    }
    saved.Restore();
    const time_t t0 = gClock.now();
    const int r = OpenControlConnection(cip, cip->host, cip->port);
    const time_t took = gClock.now() - t0;
    if (r == 0) {
      PrintF(cip, "Connected to %s.\n", cip->host);
      if (!login) return 0;
      const int lr = FTPLoginHost(cip);
      if (lr == 0) {
        (void)FTPQueryFeatures(cip);
        // The login's PWD or the probe may have lost the connection.
        if (cip->connected == 0) return cip->errNo < 0 ? cip->errNo : kFtpErrControlClosed;
        return 0;
      }
      FTPCloseHost(cip);
      result = lr;
      if ((lr == kFtpErrUserRefused || lr == kFtpErrUserOrPassRefused) && std::strcmp(cip->user, "anonymous") != 0)
        return lr;
    } else {
      result = r;
      if (r != kFtpErrConnectRetryable && r != kFtpErrConnectRefused) {
        PrintF(cip, "Cannot recover from miscellaneous open error %d.\n", r);
        return r;
      }
    }
    const bool another = cip->maxDials < 0 || attempt < cip->maxDials - 1;
    if (cip->redialDelay > 0 && another && took < cip->redialDelay) {
      const unsigned wait = static_cast<unsigned>(cip->redialDelay - took);
      PrintF(cip, "Sleeping %u seconds.\n", wait);
      if (cip->redialStatusProc != nullptr) cip->redialStatusProc(cip, kRedialSleeping, static_cast<int>(wait));
      gClock.sleep(wait);
    }
    ++attempt;
    if (!(cip->maxDials < 0 || attempt < cip->maxDials)) return result;
  }
}

}  // namespace

void FTPSetRedialClock(FTPRedialClock clock) {
  gClock.now = clock.now != nullptr ? clock.now : SystemNow;
  gClock.sleep = clock.sleep != nullptr ? clock.sleep : SystemSleep;
}

// A failed open leaves nothing allocated behind it.
static int OpenHostOrFree(FTPCIPtr cip, bool login) {
  const int r = OpenHost(cip, login);
  if (r != 0 && r != kFtpErrBadParameter && r != kFtpErrBadMagic) FTPDeallocateHost(cip);
  return r;
}

int FTPOpenHost(FTPCIPtr cip) { return OpenHostOrFree(cip, true); }

int FTPOpenHostNoLogin(FTPCIPtr cip) { return OpenHostOrFree(cip, false); }

int FTPLoginHost(FTPCIPtr cip) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  const int fw = cip->firewallType;
  if (fw < kFirewallNone || fw > kFirewallUserAtHostFwUserAcct) return kFtpErrBadParameter;

  if (cip->user[0] == '\0') Strncpy(cip->user, "anonymous", sizeof(cip->user));
  if (IsAnonymous(cip->user) && cip->pass[0] == '\0' && cip->lip != nullptr) {
    FTPInitializeAnonPassword(cip->lip);
    Strncpy(cip->pass, cip->lip->defaultAnonPassword, sizeof(cip->pass));
  }

  Reply reply(cip);
  if (!reply) {
    (void)MallocFailed(cip);
    MaskPassword(cip);
    return kFtpErrMallocFailed;
  }
  int result = kFtpErrLoginFailed;
  switch (RunLogin(cip, reply, &result)) {
    case LoginEnd::kLoggedIn:
      if (cip->onLoginMsgProc != nullptr) cip->onLoginMsgProc(cip, reply.get());
      reply.Finish();
      AfterLogin(cip);
      MaskPassword(cip);
      return 0;
    case LoginEnd::kUnexpected:
      if (const char *line = FirstLine(reply.get()); line != nullptr)
        Error(cip, 0, "Unexpected response: %s\n", line);
      else
        Error(cip, 0, "Lost connection during login.\n");
      result = kFtpErrLoginFailed;
      break;
    case LoginEnd::kFailed:
      break;
  }
  reply.Finish();
  MaskPassword(cip);
  if (result < 0) cip->errNo = result;
  return result;
}

int FTPCloseHost(FTPCIPtr cip) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  if (cip->dataSocket != -1) FTPAbortDataTransfer(cip);
  int result = 0;
  if (cip->connected != 0) {
    Reply reply(cip);
    if (!reply) {
      result = MallocFailed(cip);
    } else {
      reply->eofOkay = 1;
      cip->eofOkay = 1;
      (void)RCmd(cip, reply.get(), "QUIT");
    }
  }
  CloseControlConnection(cip);
  FTPDeallocateHost(cip);
  return result;
}

void FTPShutdownHost(FTPCIPtr cip) {
  if (CheckConnectionInfo(cip) != 0) return;
  const FTPSigProc old = KvSignal(SIGPIPE, SIG_IGN);
  if (cip->dataSocket != -1) SetLinger(cip, cip->dataSocket, 0);
  CloseDataConnection(cip);
  CloseControlConnection(cip);
  FTPDeallocateHost(cip);
  if (old != SIG_ERR) KvSignal(SIGPIPE, old);
}

void FTPInitializeOurHostName(FTPLIPtr lip) {
  if (CheckLibraryInfo(lip) != 0) return;
  if (lip->htried == 0) {
    lip->ourHostName[0] = '\0';
    lip->hresult = GetOurHostName(lip->ourHostName, sizeof(lip->ourHostName));
  }
  ++lip->htried;
}

void FTPInitializeAnonPassword(FTPLIPtr lip) {
  if (CheckLibraryInfo(lip) != 0) return;
  FTPInitializeOurHostName(lip);
  if (lip->defaultAnonPassword[0] != '\0') return;
  char name[64];
  GetUsrName(name, sizeof(name));
  Strncpy(lip->defaultAnonPassword, name, sizeof(lip->defaultAnonPassword));
  Strncat(lip->defaultAnonPassword, "@", sizeof(lip->defaultAnonPassword));
  Strncat(lip->defaultAnonPassword, lip->ourHostName, sizeof(lip->defaultAnonPassword));
}
