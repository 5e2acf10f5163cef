#include "ftplib/queries.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ftplib/internal/control.h"
#include "ftplib/dircmds.h"
#include "ftplib/internal/common.h"
#include "ftplib/listing.h"
#include "ftplib/internal/log.h"
#include "ftplib/internal/reply.h"
#include "strn/strn.h"

using namespace ftplib_internal;

namespace {


// Failures of the connection itself, as opposed to the server's answers.
bool IsChannelFailure(int r) {
  switch (r) {
    case kFtpErrSocketWrite:
    case kFtpErrSocketRead:
    case kFtpErrInvalidReply:
    case kFtpErrControlClosed:
    case kFtpErrNotConnected:
    case kFtpErrControlTimedOut:
    case kFtpErrDataTimedOut:
    case kFtpErrMallocFailed:
    case kFtpErrNewStreamSocket:
    case kFtpErrBindDataSocket:
    case kFtpErrListenDataSocket:
    case kFtpErrConnectDataSocket:
    case kFtpErrAcceptDataSocket:
    case kFtpErrFdopenRead:
    case kFtpErrCdupFailed:
      return true;
    default:
      return false;
  }
}

const char *LineText(LinePtr lp) { return lp != nullptr && lp->line != nullptr ? lp->line : nullptr; }

// STAT of a name: absent on another class, a reply of exactly two lines, or
// a second line saying so. <0: the connection failed; 0 absent; 1 present.
int StatShowsPresent(FTPCIPtr cip, const char *name) {
  Reply reply(cip);
  if (!reply) return MallocFailed(cip);
  const int r = RCmd(cip, reply.get(), "STAT %s", name);
  if (r < 0) return r;
  if (r != 2) return 0;
  const LineList &msg = reply.get()->msg;
  if (msg.nLines == 2) return 0;
  const char *second = msg.first != nullptr ? LineText(msg.first->next) : nullptr;
  if (second != nullptr && (std::strstr(second, "o such file") != nullptr || std::strstr(second, "ot found") != nullptr))
    return 0;
  return 1;
}

// NLST of a name: absent when the listing fails, is empty, or its last line
// says so. <0: the connection failed; 0 absent; 1 present.
int NlstShowsPresent(FTPCIPtr cip, const char *name) {
  LineList lines;
  InitLineList(&lines);
  const int r = FTPListToMemory2(cip, name, &lines, /*lsflags=*/"", /*blankLines=*/0, /*tryMLSD=*/nullptr);
  int verdict = 1;
  if (r < 0) {
    verdict = IsChannelFailure(r) ? r : 0;  // a refused listing means absent
  } else {
    const char *last = LineText(lines.last);
    if (last == nullptr) {
      verdict = 0;
    } else {
      for (const char *absent : {"o such file", "ot found", "o Such File", "ot Found"})
        if (std::strstr(last, absent) != nullptr) verdict = 0;
    }
  }
  DisposeLineListContents(&lines);
  return verdict;
}

// The last name of the start directory's NLST, or "" when there is none.
// <0 when the connection failed.
int LastNameOfStartDirectory(FTPCIPtr cip, std::string *name) {
  LineList lines;
  InitLineList(&lines);
  const int r = FTPListToMemory2(cip, /*pattern=*/"", &lines, /*lsflags=*/"", /*blankLines=*/0, /*tryMLSD=*/nullptr);
  name->clear();
  if (r == 0 && LineText(lines.last) != nullptr) *name = lines.last->line;
  DisposeLineListContents(&lines);
  return r < 0 && IsChannelFailure(r) ? r : 0;
}

// The self-test of STAT or NLST with a file name: a name that cannot exist
// must come out absent and the last name of the start directory present.
int SelfTest(FTPCIPtr cip, int (*present)(FTPCIPtr, const char *), int *flag, int unusable) {
  int r = present(cip, "NoSuchFile");
  if (r < 0) return r;
  if (r == 1) {
    *flag = 0;
    return Fail(cip, unusable);
  }
  char remembered[512];
  if (const int g = FTPGetCWD(cip, remembered, sizeof(remembered)); g != 0) return g;
  if (const int c = FTPChdir(cip, cip->startingWorkingDirectory); c != 0) return c;

  std::string last;
  r = LastNameOfStartDirectory(cip, &last);
  int result = 0;
  if (r < 0) {
    result = r;
  } else if (last.empty()) {
    *flag = 0;
    result = Fail(cip, unusable);
  } else {
    const int p = present(cip, last.c_str());
    if (p < 0) {
      result = p;
    } else if (p == 0) {
      *flag = 0;
      result = Fail(cip, unusable);
    } else {
      *flag = 1;
    }
  }
  if (FTPChdir(cip, remembered) != 0 && result == 0) result = Fail(cip, kFtpErrCdupFailed);
  return result;
}

// Whether `file` exists by a probe (STAT or NLST) that not every server
// runs with a name: `works` learns, by the self-test on first use, whether
// this one does. 0 present; `unusable`; `absent`; or a channel failure.
int ExistsBy(FTPCIPtr cip, const char *file, int (*present)(FTPCIPtr, const char *), int32_t FTPConnectionInfo::*works,
             int unusable, int absent) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  if (file == nullptr) return kFtpErrBadParameter;
  if (cip->*works == 0) return Fail(cip, unusable);
  if (cip->*works == kCapabilityUnknown) {
    if (const int r = SelfTest(cip, present, &(cip->*works), unusable); r != 0) return r;
  }
  const int p = present(cip, file);
  if (p < 0) return p;
  return p == 1 ? 0 : Fail(cip, absent);
}

// 1 when `name` is a directory, 0 when it is not or its type cannot be
// told; a negative code (`noName` for an empty name) when asking failed.
int IsDirectory(FTPCIPtr cip, const char *name, int noName) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  if (name == nullptr || *name == '\0') return Fail(cip, noName);
  int type = 0;
  const int r = FTPFileType(cip, name, &type);
  if (r == 0 || r == kFtpErrCannotTellType) return type == 'd' ? 1 : 0;
  return r;
}

}  // namespace

int FTPFileSize(FTPCIPtr cip, const char *file, int64_t *size, int type) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  if (file == nullptr || size == nullptr) return kFtpErrBadParameter;
  *size = -1;
  if (const int r = FTPSetTransferType(cip, type); r < 0) return r;
  if (cip->hasSIZE == 0) return Fail(cip, kFtpErrSizeNotAvailable);
  Reply reply(cip);
  if (!reply) return MallocFailed(cip);
  const int r = RCmd(cip, reply.get(), "SIZE %s", file);
  if (r < 0) return r;
  if (r == 2) {
    const char *text = LineText(reply.get()->msg.first);
    if (text != nullptr && *text >= '0' && *text <= '9') {
      errno = 0;
      char *end = nullptr;
      const long long v = std::strtoll(text, &end, 10);
      if (errno == 0) *size = static_cast<int64_t>(v);
    }
  }
  return LearnCapability(cip, &cip->hasSIZE, r == 2, reply->code, kFtpErrSizeNotAvailable, kFtpErrSizeFailed);
}

int FTPMListOneFile(FTPCIPtr cip, const char *file, MLstItemPtr mlip) {
  if (cip->hasMLST == 0 || (cip->serverType == kFtpServerKavexd && cip->ietfCompatLevel <= 19981200) ||
      cip->serverType == kFtpServerRoxen)
    return Fail(cip, kFtpErrMlstNotAvailable);
  Reply reply(cip);
  if (!reply) return MallocFailed(cip);
  // Ask only for the facts the server offers: its full default set can make
  // the fact line longer than a reply line keeps.
  FTPRequestMlsOptions(cip);
  const int r = RCmd(cip, reply.get(), "MLST %s", file);
  // The connection failing under us is its own failure, not "no such file".
  if (r < 0 && IsChannelFailure(r)) return r;
  const LineList &msg = reply.get()->msg;
  const char *first = LineText(msg.first);
  const char *facts = msg.first != nullptr ? LineText(msg.first->next) : nullptr;
  if (r == 2 && first != nullptr && *first != '\0' && facts != nullptr && *facts != '\0') {
    // A fact line that filled a whole reply line may have lost its end.
    if (std::strlen(facts) >= kMaxReplyLineLength || UnMlsT(facts, mlip) < 0) return Fail(cip, kFtpErrMlstParse);
    return 0;
  }
  return LearnCapability(cip, &cip->hasMLST, /*success=*/false, reply->code, kFtpErrMlstNotAvailable,
                         kFtpErrMlstFailed);
}

int FTPFileSizeAndModificationTime(FTPCIPtr cip, const char *file, int64_t *size, int type, time_t *mdtm) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  if (file == nullptr || size == nullptr || mdtm == nullptr) return kFtpErrBadParameter;
  *size = -1;
  *mdtm = static_cast<time_t>(-1);
  if (const int r = FTPSetTransferType(cip, type); r < 0) return r;
  MLstItem item;
  const int m = FTPMListOneFile(cip, file, &item);
  if (m >= 0) {
    *size = item.fsize;
    *mdtm = item.ftime;
    return m;
  }
  if (IsChannelFailure(m)) return m;
  if (const int r = FTPFileSize(cip, file, size, type); r < 0) return r;
  return FTPFileModificationTime(cip, file, mdtm);
}

int FTPFileExistsStat(FTPCIPtr cip, const char *file) {
  return ExistsBy(cip, file, StatShowsPresent, &FTPConnectionInfo::STATfileParamWorks, kFtpErrStatFileNotAvailable,
                  kFtpErrStatFailed);
}

int FTPFileExistsNlst(FTPCIPtr cip, const char *file) {
  return ExistsBy(cip, file, NlstShowsPresent, &FTPConnectionInfo::NLSTfileParamWorks, kFtpErrNlstFileNotAvailable,
                  kFtpErrNlstFailed);
}

int FTPFileExists2(FTPCIPtr cip, const char *file, int tryMDTM, int trySIZE, int tryMLST, int trySTAT,
                   int tryNLST) {
  struct Probe {
    int on;
    int absentCode;  // the probe's result that means "absent"
  };
  const Probe probes[] = {{tryMDTM, kFtpErrMdtmFailed},
                          {trySIZE, 0},
                          {tryMLST, kFtpErrMlstFailed},
                          {trySTAT, kFtpErrStatFailed},
                          {tryNLST, kFtpErrNlstFailed}};
  for (size_t i = 0; i < sizeof(probes) / sizeof(probes[0]); ++i) {
    if (probes[i].on == 0) continue;
    int r;
    switch (i) {
      case 0: {
        time_t t;
        r = FTPFileModificationTime(cip, file, &t);
        break;
      }
      case 1: {
        int64_t size;
        r = FTPFileSize(cip, file, &size, 'I');
        break;
      }
      case 2: {
        MLstItem item;
        r = FTPMListOneFile(cip, file, &item);
        break;
      }
      case 3:
        r = FTPFileExistsStat(cip, file);
        break;
      default:
        r = FTPFileExistsNlst(cip, file);
        break;
    }
    if (r == 0) return 0;
    if (probes[i].absentCode != 0 && r == probes[i].absentCode) return Fail(cip, kFtpErrNoSuchFile);
    // A failing connection is its own answer, never "no such file".
    if (IsChannelFailure(r)) return r;
  }
  return Fail(cip, kFtpErrCannotTellIfExists);
}

int FTPFileExists(FTPCIPtr cip, const char *file) {
  return FTPFileExists2(cip, file, /*tryMDTM=*/1, /*trySIZE=*/1, /*tryMLST=*/1, /*trySTAT=*/1, /*tryNLST=*/1);
}

int FTPFileType(FTPCIPtr cip, const char *file, int *ftype) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  if (file == nullptr || *file == '\0' || ftype == nullptr) return Fail(cip, kFtpErrBadParameter);
  *ftype = 0;
  MLstItem item;
  const int m = FTPMListOneFile(cip, file, &item);
  if (m == 0) {
    *ftype = item.ftype;
    return 0;
  }
  if (IsChannelFailure(m)) return m;

  if (cip->buf == nullptr || cip->bufSize == 0) return Fail(cip, kFtpErrNoTransferBuffer);
  // Without a known place to come back to, do not change directory at all.
  if (const int g = FTPGetCWD(cip, cip->buf, cip->bufSize); g != 0) return g;
  const std::string remembered(cip->buf);
  const int c = FTPChdir(cip, file);
  if (c == 0) {
    *ftype = 'd';
    if (FTPChdir(cip, remembered.c_str()) != 0) return Fail(cip, kFtpErrCdupFailed);
    return 0;
  }
  if (c != kFtpErrCwdFailed) return c;  // the connection, not the name
  const int e = FTPFileExists2(cip, file, /*tryMDTM=*/1, /*trySIZE=*/1, /*tryMLST=*/0, /*trySTAT=*/1, /*tryNLST=*/1);
  if (e == kFtpErrNoSuchFile || IsChannelFailure(e)) return e;
  return kFtpErrCannotTellType;
}

int FTPIsDir(FTPCIPtr cip, const char *dir) { return IsDirectory(cip, dir, kFtpErrInvalidDirParam); }

int FTPIsRegularFile(FTPCIPtr cip, const char *file) {
  const int r = IsDirectory(cip, file, kFtpErrBadParameter);
  return r < 0 ? r : 1 - r;
}
