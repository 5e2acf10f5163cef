#include "sh_util/spoolreader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "client/encode.h"
#include "ftplib/ftp.h"
#include "sh_util/batchlog.h"
#include "socketio/errno_guard.h"
#include "strn/strn.h"

int gOperation;
char gHost[kHostLen + 1];
char gHostIP[kHostIPLen + 1];
unsigned int gPort;
char gRUser[kUserLen + 1];
char gRPass[kStoredPassLen + 1];
int gXtype;
int gRecursive;
int gDelete;
int gPassive;
char gRDir[kPathLen + 1];
char gLDir[kPathLen + 1];
char gRFile[kPathLen + 1];
char gLFile[kPathLen + 1];

namespace {

enum class Variant { kRun, kList };

struct TextField {
  const char *key;
  char *field;
  size_t size;
};

// In the writer's order: the first refused one names the entry.
constexpr TextField kTextFields[] = {
    {kKeyHost, gHost, sizeof(gHost)},           {kKeyHostIP, gHostIP, sizeof(gHostIP)},
    {kKeyUser, gRUser, sizeof(gRUser)},         {kKeyPass, gRPass, sizeof(gRPass)},
    {kKeyRemoteDir, gRDir, sizeof(gRDir)},      {kKeyLocalDir, gLDir, sizeof(gLDir)},
    {kKeyRemoteFile, gRFile, sizeof(gRFile)},   {kKeyLocalFile, gLFile, sizeof(gLFile)},
};

// Values that may not be used: a text wider than its field or cut with its
// line, a port that is no TCP port (it would connect to another one).
struct Refused {
  std::array<bool, std::size(kTextFields)> text;
  bool port;
};

// The longest line the writer makes, a CR in case another program ended it
// with CR LF, and the NUL.
constexpr size_t kLineSize = kEntryLineMax + 2;

enum OpenResult { kOpened, kCannotOpen, kNotPrivate };

void SetDefaults(Variant v, int iType) {
  gOperation = v == Variant::kRun ? iType : '?';
  for (const TextField &f : kTextFields) std::memset(f.field, 0, f.size);
  gPort = 21;
  gXtype = kTypeBinary;
  gRecursive = 0;
  gDelete = 0;
  gPassive = kDataPortModePasvThenPort;
}

// Entries name hosts and passwords and the files to overwrite: only the
// user's own, unshared regular files count (O_NONBLOCK: a FIFO must not hang).
OpenResult OpenPrivate(const char *path, FILE **fp) {
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? kNotPrivate : kCannotOpen;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    CloseKeepingErrno(fd);
    return kCannotOpen;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(fd);
    return kNotPrivate;
  }
  *fp = fdopen(fd, "r");
  if (*fp == nullptr) {
    CloseKeepingErrno(fd);
    return kCannotOpen;
  }
  return kOpened;
}

// One line without its LF; false at end of file. *damaged: the line did not
// fit (its rest is skipped, not read as a line) or holds a NUL.
bool ReadLine(FILE *fp, char (&line)[kLineSize], size_t *len, bool *damaged) {
  size_t n = 0;
  bool any = false;
  *damaged = false;
  for (int c; (c = std::getc(fp)) != EOF;) {
    any = true;
    if (c == '\n') break;
    if (c == '\0' || n + 1 == sizeof(line)) *damaged = true;
    if (n + 1 < sizeof(line)) line[n++] = static_cast<char>(c);
  }
  line[n] = '\0';
  *len = n;
  return any;
}

void TakeText(size_t i, std::string_view value, bool damaged, Refused &refused) {
  const TextField &f = kTextFields[i];
  std::memset(f.field, 0, f.size);
  refused.text[i] = damaged || value.size() >= f.size;
  if (!refused.text[i]) std::memcpy(f.field, value.data(), value.size());
}

// One "key=value" line into its field; lines without a key or a value, or
// with an unknown key, change nothing.
void TakeLine(std::string_view line, bool damaged, Variant v, Refused &refused) {
  constexpr std::string_view kKeyEnds(" =\t\r\n");
  const size_t keyStart = line.find_first_not_of(kKeyEnds);
  if (keyStart == std::string_view::npos) return;
  const size_t keyEnd = line.find_first_of(kKeyEnds, keyStart);
  if (keyEnd == std::string_view::npos) return;
  const std::string_view key = line.substr(keyStart, keyEnd - keyStart);
  if (key[0] == '#') return;
  std::string_view value = line.substr(keyEnd + 1);
  const size_t valueStart = value.find_first_not_of("\r\n");
  if (valueStart == std::string_view::npos) return;
  value = value.substr(valueStart);
  value = value.substr(0, value.find_first_of("\r\n"));
  const std::string text(value);  // NUL-terminated for the number readers

  for (size_t i = 0; i < std::size(kTextFields); ++i)
    if (key == kTextFields[i].key) return TakeText(i, value, damaged, refused);
  if (key == kKeyOp) {
    gOperation = static_cast<unsigned char>(value[0]);
  } else if (key == kKeyXtype) {
    gXtype = static_cast<unsigned char>(value[0]);
  } else if (key == kKeyRecursive) {
    gRecursive = StrToBool(text.c_str());
  } else if (key == kKeyDelete) {
    gDelete = StrToBool(text.c_str());
  } else if (key == kKeyPassive) {
    gPassive = std::isdigit(static_cast<unsigned char>(value[0])) ? DecimalInt(text.c_str()) : StrToBool(text.c_str());
  } else if (key == kKeyPort && v == Variant::kRun) {
    const int port = DecimalInt(text.c_str());
    if (port == 0) return;  // no port: the default
    refused.port = port < 0 || static_cast<unsigned int>(port) > kPortMax;
    if (!refused.port) gPort = static_cast<unsigned int>(port);
  }
}

// Reads every line of fp and closes it. false on a read error (errno kept).
bool ReadAll(FILE *fp, Variant v, Refused &refused) {
  refused = {};
  char line[kLineSize];
  size_t len;
  bool damaged;
  while (ReadLine(fp, line, &len, &damaged)) TakeLine(std::string_view(line, len), damaged, v, refused);
  const bool ok = std::ferror(fp) == 0;
  const SavedErrno keep;
  std::fclose(fp);
  return ok;
}

// The text field of key (one of kTextFields).
const char *FieldOf(const char *key) {
  for (const TextField &f : kTextFields)
    if (std::strcmp(f.key, key) == 0) return f.field;
  return "";
}

// The first of the required keys whose field is empty, or nullptr.
const char *FirstMissing(const RequiredKeys &need) {
  for (const char *key : {need.first, need.second})
    if (FieldOf(key)[0] == '\0') return key;
  return nullptr;
}

struct Verdict {
  bool invalidOp;
  const char *missing;  // the key of the first missing field
};

Verdict Check(const Refused &refused) {
  for (size_t i = 0; i < refused.text.size(); ++i)
    if (refused.text[i]) return {false, kTextFields[i].key};
  if (refused.port) return {false, kKeyPort};
  if (gOperation >= 'a' && gOperation <= 'z') gOperation += 'A' - 'a';
  if (gHost[0] == '\0') Strncpy(gHost, gHostIP, sizeof(gHost));
  if (gHost[0] == '\0') return {false, "host"};
  const RequiredKeys need = RequiredFor(gOperation, gRecursive != 0);
  if (need.first == nullptr) return {true, nullptr};
  return {false, FirstMissing(need)};
}

}  // namespace

int ReadItemToRun(const char *path, int iType) {
  SetDefaults(Variant::kRun, iType);
  FILE *fp = nullptr;
  switch (OpenPrivate(path, &fp)) {
    case kOpened:
      break;
    case kCannotOpen:
      LogPerror("%s", path);
      return -1;
    case kNotPrivate:
      Log(0, "%s: not a private regular file\n", path);
      return -1;
  }
  Refused refused;
  if (!ReadAll(fp, Variant::kRun, refused)) {
    LogPerror("%s", path);
    return -1;
  }
  const Verdict verdict = Check(refused);
  if (verdict.invalidOp) {
    Log(0, "Invalid batch operation: %c.\n", gOperation);
    return 0;
  }
  if (verdict.missing != nullptr) {
    Log(0, "batch file parameter missing: %s.\n", verdict.missing);
    return 0;
  }
  return kItemComplete;
}

int ReadItemToList(const char *path) {
  SetDefaults(Variant::kList, 0);
  FILE *fp = nullptr;
  Refused refused;
  if (OpenPrivate(path, &fp) != kOpened || !ReadAll(fp, Variant::kList, refused)) return -1;
  const Verdict verdict = Check(refused);
  if (verdict.invalidOp || verdict.missing != nullptr) return -1;
  if (gRUser[0] == '\0') Strncpy(gRUser, "anonymous", sizeof(gRUser));
  return 0;
}
