#include "ftplib/internal/features.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ftplib/internal/control.h"
#include "ftplib/internal/reply.h"
#include "strn/strn.h"
#include "ftplib/internal/common.h"

using namespace ftplib_internal;

namespace {

struct FeatKeyword {
  std::string_view word;
  int FTPConnectionInfo::*member;
};

// Compared by the keyword's length, so "REST STREAM" counts as "REST".
constexpr FeatKeyword kFeatKeywords[] = {
    {"PASV", &FTPConnectionInfo::hasPASV},   {"SIZE", &FTPConnectionInfo::hasSIZE},
    {"MDTM", &FTPConnectionInfo::hasMDTM},   {"REST", &FTPConnectionInfo::hasREST},
    {"UTIME", &FTPConnectionInfo::hasUTIME}, {"MLST", &FTPConnectionInfo::hasMLST},
    {"CLNT", &FTPConnectionInfo::hasCLNT},
};
constexpr std::string_view kCompliance = "Compliance Level: ";

struct HelpWord {
  const char *word;
  int FTPConnectionInfo::*member;
};

constexpr HelpWord kHelpWords[] = {
    {"RETRBUFSIZE", &FTPConnectionInfo::hasRETRBUFSIZE}, {"RBUFSZ", &FTPConnectionInfo::hasRBUFSZ},
    {"STORBUFSIZE", &FTPConnectionInfo::hasSTORBUFSIZE}, {"SBUFSIZ", &FTPConnectionInfo::hasSBUFSIZ},
    {"SBUFSZ", &FTPConnectionInfo::hasSBUFSZ},
};

struct MlsFact {
  const char *name;
  int bit;
};

constexpr MlsFact kMlsFacts[] = {
    {"type", kMlsFactType},           {"size", kMlsFactSize},           {"modify", kMlsFactModify},
    {"UNIX.mode", kMlsFactUnixMode},  {"UNIX.owner", kMlsFactUnixOwner}, {"UNIX.group", kMlsFactUnixGroup},
    {"perm", kMlsFactPerm},           {"UNIX.uid", kMlsFactUnixUid},    {"UNIX.gid", kMlsFactUnixGid},
};

bool StartsWithNoCase(std::string_view text, std::string_view word) {
  return text.size() >= word.size() && strncasecmp(text.data(), word.data(), word.size()) == 0;
}

void ExamineFeatureLine(FTPCIPtr cip, const char *feature) {
  const std::string_view text(feature);
  for (const auto &k : kFeatKeywords) {
    if (!StartsWithNoCase(text, k.word)) continue;
    cip->*k.member = 1;
    if (k.member == &FTPConnectionInfo::hasMLST) {
      cip->hasMLSD = 1;
      FTPExamineMlstFeatures(cip, feature);
    }
    return;
  }
  if (StartsWithNoCase(text, kCompliance)) cip->ietfCompatLevel = std::atoi(feature + kCompliance.size());
}

void ExamineHelpLine(FTPCIPtr cip, const char *line) {
  for (const auto &w : kHelpWords)
    if (std::strstr(line, w.word) != nullptr) cip->*w.member = 1;
  // RBUFSIZ also hides inside RETRBUFSIZE: it counts only on its own.
  if (const char *p = std::strstr(line, "RBUFSIZ"); p != nullptr && (p == line || !(p[-1] >= 'A' && p[-1] <= 'Z')))
    cip->hasRBUFSIZ = 1;
}

}  // namespace

void FTPExamineMlstFeatures(FTPCIPtr cip, const char *text) {
  const size_t len = std::strlen(text);
  const char *facts = len > 5 ? text + 5 : "";
  char buf[256];
  Strncpy(buf, facts, sizeof(buf));
  int bits = 0;
  char *save = nullptr;
  for (char *piece = strtok_r(buf, ";*", &save); piece != nullptr; piece = strtok_r(nullptr, ";*", &save)) {
    if (strncasecmp(piece, "OS.", 3) == 0) piece += 3;
    for (const auto &f : kMlsFacts)
      if (strcasecmp(piece, f.name) == 0) bits |= f.bit;
  }
  cip->mlsFeatures = bits;
}

int FTPQueryFeatures(FTPCIPtr cip) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  Reply reply(cip);
  if (!reply) return MallocFailed(cip);
  reply->printMode = kResponseNoDisplay | kResponseNoSave;
  int result = RCmd(cip, reply.get(), "FEAT");
  if (result < 0) return result;
  const bool oldFriend = cip->serverType == kFtpServerWuFtpd || cip->serverType == kFtpServerKavexd;
  if (result == 2) {
    cip->hasFEAT = 1;
    for (LinePtr lp = reply->msg.first; lp != nullptr; lp = lp->next)
      if (lp->line != nullptr && lp->line[0] == ' ') ExamineFeatureLine(cip, lp->line + 1);
  } else {
    if (oldFriend) {
      cip->hasPASV = cip->hasSIZE = cip->hasMDTM = cip->hasREST = cip->NLSTfileParamWorks = 1;
    }
    cip->hasMLST = cip->hasMLSD = 0;
    if (!oldFriend) return result;
  }

  reply.Reset();
  result = RCmd(cip, reply.get(), "HELP SITE");
  if (result == 2)
    for (LinePtr lp = reply->msg.first; lp != nullptr; lp = lp->next)
      if (lp->line != nullptr) ExamineHelpLine(cip, lp->line);
  return result;
}
