#include "ftplib/listing.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "ftplib/internal/control.h"
#include "ftplib/internal/datacmd.h"
#include "ftplib/internal/features.h"
#include "ftplib/internal/common.h"
#include "ftplib/log.h"
#include "ftplib/reply.h"
#include "socketio/sio.h"
#include "socketio/srl.h"
#include "strn/strn.h"

using namespace ftplib_internal;

namespace {

int StartListing(FTPCIPtr cip, const std::string &command) {
  const int r = FTPStartDataCmd(cip, kNetModeRead, 'A', 0, "%s", command.c_str());
  if (r == -1) return Fail(cip, kFtpErrListFailed);
  return r;
}

// Reads the listing line by line, handing each piece to `take`, and ends the
// data command on every path.
template <typename Take>
int ReadListing(FTPCIPtr cip, char *rbuf, size_t rsize, size_t linesize, Take take) {
  SReadlineInfo srl;
  if (InitSReadlineInfo(&srl, cip->dataSocket, rbuf, rsize, SockLimit(cip->xferTimeout)) < 0) {
    Error(cip, 1, "Could not fdopen.\n");
    AbortDataCommand(cip);
    return Fail(cip, kFtpErrFdopenRead);
  }
  std::string line(linesize, '\0');
  for (;;) {
    const int n = SReadline(&srl, line.data(), linesize);
    if (n > 0) {
      take(line.data(), static_cast<size_t>(n));
      continue;
    }
    DisposeSReadlineInfo(&srl);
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
    ++cip->numListings;
    if (FTPEndDataCmd(cip, 1) < 0) return Fail(cip, kFtpErrListFailed);
    return 0;
  }
}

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
  char rbuf[512];
  return ReadListing(cip, rbuf, sizeof(rbuf), 126, [fd](const char *piece, size_t n) {
    const ssize_t ignored = write(fd, piece, n);
    (void)ignored;
  });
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

  char rbuf[768];
  return ReadListing(cip, rbuf, sizeof(rbuf), 512, [&](char *piece, size_t n) {
    if (n > 0 && piece[n - 1] == '\n') piece[--n] = '\0';
    // Only an empty line is blank: a one-character last line without its
    // line feed is a name.
    if (blankLines == 0 && n == 0) return;
    if (std::strcmp(piece, ".") == 0 || std::strcmp(piece, "..") == 0) return;
    if (n == 3 && piece[0] == '.' && piece[1] == '.' && static_cast<unsigned char>(piece[2]) < 32) return;
    (void)AddLine(llines, piece);
  });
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
