#include "ftplib/listing.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "ftplib/internal/control.h"
#include "ftplib/internal/datacmd.h"
#include "ftplib/internal/features.h"
#include "ftplib/internal/common.h"
#include "ftplib/internal/log.h"
#include "ftplib/reply.h"
#include "ftplib/util.h"
#include "socketio/sio.h"
#include "strn/strn.h"

using namespace ftplib_internal;

namespace {

int StartListing(FTPCIPtr cip, const std::string &command) {
  const int r = FTPStartDataCmd(cip, kNetModeRead, /*type=*/'A', /*startPoint=*/0, "%s", command.c_str());
  if (r == -1) return Fail(cip, kFtpErrListFailed);
  return r;
}

// Bytes asked for per read of a listing.
constexpr size_t kListingReadSize = 4096;

// Removes the CR and NUL bytes of a block in place; returns the count left.
size_t DropCrAndNul(char *p, size_t n) {
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i)
    if (p[i] != '\r' && p[i] != '\0') p[kept++] = p[i];
  return kept;
}

// Reads the listing block by block into `sink` and ends the data command on
// every path. The sink's Take(cip, block, n) and End(cip) (at the end of the
// data) return 0 to go on, or the code the listing fails with; a Take that
// fails aborts the data command.
template <typename Sink>
int ReadListing(FTPCIPtr cip, Sink &sink) {
  char buf[kListingReadSize];
  const int limit = SockLimit(cip->xferTimeout);
  for (;;) {
    const int n = SRead(cip->dataSocket, buf, sizeof(buf), limit, 0);
    if (n == kSockTimedOut) {
      Error(cip, 0, "Could not directory listing data -- timed out.\n");
      AbortDataCommand(cip);
      return Fail(cip, kFtpErrDataTimedOut);
    }
    if (n < 0) {
      Error(cip, 1, "Could not read directory listing data");
      (void)FTPEndDataCmd(cip, 1);
      return Fail(cip, kFtpErrListFailed);
    }
    if (const int stop = n > 0 ? sink.Take(cip, buf, static_cast<size_t>(n)) : sink.End(cip); stop < 0) {
      if (n > 0) {
        AbortDataCommand(cip);
      } else {
        (void)FTPEndDataCmd(cip, 1);
      }
      return Fail(cip, stop);
    }
    if (n == 0) break;
  }
  ++cip->numListings;
  if (FTPEndDataCmd(cip, 1) < 0) return Fail(cip, kFtpErrListFailed);
  return 0;
}

// The listing as it comes, without CR and NUL bytes, to a local descriptor.
struct ToDescriptor {
  int fd;
  int Take(FTPCIPtr cip, char *p, size_t n) {
    if (WriteLocal(fd, p, DropCrAndNul(p, n)) == 0) return 0;
    // A reader that has gone (a pager that quit) is no surprise.
    if (errno != EPIPE) Error(cip, 1, "Local write failed.\n");
    return kFtpErrFileWrite;
  }
  int End(FTPCIPtr) { return 0; }
};

// The listing as lines in a list, within the listing bounds.
class ToMemory {
 public:
  ToMemory(LineListPtr list, bool blankLines) : list_(list), blankLines_(blankLines) {
    line_.reserve(kMaxListingLineLength);
  }
  int Take(FTPCIPtr cip, char *p, size_t n) {
    bytes_ += n;
    if (bytes_ > kMaxListingBytes) {
      Error(cip, 0, "Directory listing is longer than %zu bytes.\n", kMaxListingBytes);
      return kFtpErrDataTransferFailed;
    }
    n = DropCrAndNul(p, n);
    while (n > 0) {
      const char *lf = static_cast<const char *>(std::memchr(p, '\n', n));
      const size_t len = lf != nullptr ? static_cast<size_t>(lf - p) : n;
      Append(p, len);
      if (lf == nullptr) break;
      if (const int r = EndLine(cip); r < 0) return r;
      p += len + 1;
      n -= len + 1;
    }
    return 0;
  }
  // The last line may come without its line feed.
  int End(FTPCIPtr cip) {
    if (!line_.empty() || cut_) {
      if (const int r = EndLine(cip); r < 0) return r;
    }
    if (cutLines_ > 0)
      Error(cip, 0, "%d listing line(s) longer than %zu characters left out.\n", cutLines_,
            kMaxListingLineLength);
    return 0;
  }

 private:
  void Append(const char *p, size_t n) {
    const size_t room = kMaxListingLineLength - line_.size();
    if (n > room) {
      cut_ = true;
      n = room;
    }
    line_.append(p, n);
  }
  int EndLine(FTPCIPtr cip) {
    if (++lines_ > kMaxListingLines) {
      Error(cip, 0, "Directory listing has more than %d lines.\n", kMaxListingLines);
      return kFtpErrDataTransferFailed;
    }
    // A cut name is another file's name, which a glob would then delete or
    // fetch: a line that does not fit is no entry at all.
    bool kept = true;
    if (cut_)
      ++cutLines_;
    else
      kept = Keep();
    line_.clear();
    cut_ = false;
    // A listing with a name missing is a wrong listing, not a short one.
    if (kept) return 0;
    Error(cip, 0, "Malloc failed.\n");
    return kFtpErrMallocFailed;
  }
  // False only when memory for a line ran out.
  bool Keep() {
    // Only an empty line is blank: a one-character last line without its
    // line feed is a name.
    if (!blankLines_ && line_.empty()) return true;
    if (line_ == "." || line_ == "..") return true;
    if (line_.size() == 3 && line_[0] == '.' && line_[1] == '.' && static_cast<unsigned char>(line_[2]) < 32)
      return true;
    return AddLine(list_, line_.c_str()) != nullptr;
  }

  LineListPtr list_;
  bool blankLines_;
  std::string line_;
  bool cut_ = false;  // the line went on beyond the room: the rest is dropped
  int cutLines_ = 0;
  int lines_ = 0;
  size_t bytes_ = 0;
};

struct MlsFactText {
  int bit;
  const char *text;
};

constexpr MlsFactText kMlsFactTexts[] = {
    {kMlsFactType, "type;"},         {kMlsFactSize, "size;"},           {kMlsFactModify, "modify;"},
    {kMlsFactUnixMode, "UNIX.mode;"}, {kMlsFactPerm, "perm;"},           {kMlsFactUnixOwner, "UNIX.owner;"},
    {kMlsFactUnixUid, "UNIX.uid;"},   {kMlsFactUnixGroup, "UNIX.group;"}, {kMlsFactUnixGid, "UNIX.gid;"},
};

}  // namespace

int FTPList(FTPCIPtr cip, int fd, int longMode, const char *lsflags) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  std::string command = longMode != 0 ? "LIST" : "NLST";
  if (lsflags != nullptr && *lsflags != '\0') command += std::string(" ") + lsflags;
  if (const int r = StartListing(cip, command); r < 0) return r;
  ToDescriptor sink{fd};
  return ReadListing(cip, sink);
}

int FTPListToMemory2(FTPCIPtr cip, const char *pattern, LineListPtr llines, const char *lsflags, int blankLines,
                     int *tryMLSD) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  if (pattern == nullptr || llines == nullptr || lsflags == nullptr) return kFtpErrBadParameter;

  std::string command = "NLST";
  std::string flags;
  bool machine = false;
  if (tryMLSD != nullptr && *tryMLSD != 0 && cip->hasMLSD == 1) {
    command = "MLSD";
    if (lsflags[0] == '-' && std::strchr(lsflags, 'd') != nullptr && cip->hasMLST == 1) command = "MLST";
    machine = true;
    FTPRequestMlsOptions(cip);
  } else if (tryMLSD != nullptr) {
    *tryMLSD = 0;
  }
  if (!machine) {
    if (lsflags[0] == '-') {
      std::string kept;
      for (const char *p = lsflags + 1; *p != '\0' && p - (lsflags + 1) < 125; ++p) {
        if (*p == 'l')
          command = "LIST";
        else
          kept += *p;
      }
      if (!kept.empty()) flags = "-" + kept;
    } else {
      flags.assign(lsflags, strnlen(lsflags, 127));
    }
  }

  InitLineList(llines);
  std::string full = command;
  if (!flags.empty()) full += " " + flags;
  if (*pattern != '\0') full += std::string(" ") + pattern;
  if (const int r = StartListing(cip, full); r < 0) return r;

  ToMemory sink(llines, blankLines != 0);
  return ReadListing(cip, sink);
}

void FTPRequestMlsOptions(FTPCIPtr cip) {
  if (cip->usedMLS != 0) return;
  cip->usedMLS = 1;
  char facts[128] = "";
  for (const auto &f : kMlsFactTexts)
    if ((cip->mlsFeatures & f.bit) != 0) Strncat(facts, f.text, sizeof(facts));
  const size_t len = std::strlen(facts);
  if (len == 0) return;
  facts[len - 1] = '\0';
  (void)FTPCmd(cip, "OPTS MLST %s", facts);
}
