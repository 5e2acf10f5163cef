#include "sh_util/spoolwriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "client/encode.h"
#include "ftplib/util.h"
#include "sh_util/entryformat.h"
#include "sh_util/launcher.h"
#include "sh_util/spoolname.h"
#include "socketio/errno_guard.h"

int gSpoolSerial = 0;
int gUnprocessedJobs = 0;

namespace {

// Every serial once: a spool directory this full of one second's names has
// no free name left.
constexpr int kSerials = 65536;

int Refuse(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int Refuse(const char *fmt, ...) {
  std::fputs("spool entry refused: ", stderr);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputs(".\n", stderr);
  return -1;
}

struct Value {
  const char *key;
  const char *text;  // NULL: not given
  size_t maxLen;
  bool required;
};

// 0 when every value may be written as it is, else the refusal (-1).
template <size_t N>
int CheckValues(const std::array<Value, N> &values) {
  for (const Value &v : values) {
    if (v.text == nullptr) {
      if (v.required) return Refuse("%s is missing", v.key);
      continue;
    }
    // A line break would end the line early and start a setting of its own.
    if (std::strpbrk(v.text, "\r\n") != nullptr) return Refuse("%s holds a line break", v.key);
    if (std::strlen(v.text) > v.maxLen) return Refuse("%s is longer than %zu characters", v.key, v.maxLen);
  }
  return 0;
}

bool IsAsciiLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool Given(const char *s) { return s != nullptr && s[0] != '\0'; }

// 0 when the entry holds what the runner needs to carry it out (a host, or
// at least its address, and the two settings its operation needs), else the
// refusal: the runner would drop it unrun.
template <size_t N>
int CheckComplete(const std::array<Value, N> &values, int op, int recursive) {
  auto given = [&values](const char *key) {
    if (std::strcmp(key, kKeyLocalDir) == 0) return true;  // the current one when none is given
    for (const Value &v : values)
      if (std::strcmp(v.key, key) == 0) return Given(v.text);
    return false;
  };
  if (!given(kKeyHost) && !given(kKeyHostIP)) return Refuse("%s is empty", kKeyHost);
  const RequiredKeys need = RequiredFor(op, recursive != 0);
  for (const char *key : {need.first, need.second})
    if (!given(key)) return Refuse("%s is empty", key);
  return 0;
}

// 0 when the due time's local date is one the entry's name can carry (a
// year of at most four digits, not negative), else the refusal: another
// date would run the job at another time, or never.
int CheckDueTime(time_t when) {
  if (when == 0 || when == -1) return 0;
  struct tm lt;
  if (localtime_r(&when, &lt) == nullptr || lt.tm_year + 1900 < 0 || lt.tm_year + 1900 > 9999)
    return Refuse("the due time is out of range");
  return 0;
}

// The local directory to write: absolute, since kavexbatch changes directory
// between jobs. -1 (refused) when the current directory cannot be learned.
int AbsoluteLocalDir(const char *ldir, std::string *out) {
  if (Given(ldir) && ldir[0] == '/') {
    *out = ldir;
  } else {
    // One character more than a field holds: a longer directory shows as too
    // long instead of being cut.
    char cwd[kPathLen + 2];
    if (FTPGetLocalCWD(cwd, sizeof(cwd)) == nullptr)
      return Refuse("the current local directory cannot be learned");
    *out = cwd;
    if (Given(ldir) && std::strcmp(ldir, ".") != 0) {
      if (out->back() != '/') *out += '/';
      *out += ldir;
    }
  }
  if (out->size() > kPathLen) return Refuse("%s is longer than %zu characters", kKeyLocalDir, kPathLen);
  return 0;
}

void AddLine(std::string &text, const char *key, std::string_view value) {
  text += key;
  text += '=';
  text += value;
  text += '\n';
}

// The path of the entry of gSpoolSerial; false when it does not fit.
bool NameOf(const char *sdir, int letter, time_t when, char (&dst)[256]) {
  return SpoolName(sdir, dst, sizeof(dst), letter, gSpoolSerial, when) == 0;
}

// Creates the 'z' file of the next free serial, owner only. The descriptor,
// or -1.
int CreateTemporary(const char *sdir, int letter, time_t when, char (&tmp)[256], char (&queued)[256]) {
  for (int tries = 0; tries < kSerials; ++tries) {
    ++gSpoolSerial;
    if (!NameOf(sdir, 'z', when, tmp) || !NameOf(sdir, letter, when, queued)) return -1;
    const mode_t oldMask = umask(077);
    // Exclusive: another writer's half-written entry is never truncated.
    const int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    umask(oldMask);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// The whole text, on disk under the 'z' name. false when any step fails.
bool WriteSynced(int fd, const std::string &text) {
  const bool ok = WriteLocal(fd, text.data(), text.size()) == 0 && fsync(fd) == 0;
  if (!ok) {
    CloseKeepingErrno(fd);
    return false;
  }
  return close(fd) == 0;
}

// Gives the 'z' file its queued name without replacing an entry of that
// name (the next serial then). false when it cannot be published.
bool Publish(const char *sdir, int letter, time_t when, const char *tmp, char (&queued)[256]) {
  for (int tries = 1; link(tmp, queued) != 0; ++tries) {
    if (errno != EEXIST || tries == kSerials) return false;
    ++gSpoolSerial;
    if (!NameOf(sdir, letter, when, queued)) return false;
  }
  (void)unlink(tmp);
  return true;
}

// The new name reaches the disk: an entry reported as queued survives a crash.
bool SyncDirectory(const char *sdir) {
  const int dfd = open(sdir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;
  if (fsync(dfd) != 0) {
    CloseKeepingErrno(dfd);
    return false;
  }
  return close(dfd) == 0;
}

}  // namespace

int SpoolX(const char *op, const char *rfile, const char *rdir, const char *lfile, const char *ldir,
           const char *host, const char *ip, unsigned int port, const char *user, const char *passclear,
           int xtype, int recursive, int deleteSource, int passive, time_t when) {
  const std::array<Value, 9> values{{{kKeyOp, op, kPathLen, true},
                                      {kKeyHost, host, kHostLen, true},
                                      {kKeyHostIP, ip, kHostIPLen, false},
                                      {kKeyUser, user, kUserLen, false},
                                      {kKeyPass, passclear, kClearPassLen, false},
                                      {kKeyRemoteDir, rdir, kPathLen, true},
                                      {kKeyLocalDir, ldir, kPathLen, false},
                                      {kKeyRemoteFile, rfile, kPathLen, true},
                                      {kKeyLocalFile, lfile, kPathLen, true}}};
  if (CheckValues(values) != 0) return -1;
  // The letter starts the entry's name, and a pass runs only these two.
  if (op[0] != 'g' && op[0] != 'p') return Refuse("%s must begin with g or p", kKeyOp);
  if (!IsAsciiLetter(xtype)) return Refuse("%s must be a letter", kKeyXtype);
  // The numbers as the reader reads them back: a port above kPortMax would
  // be refused, a negative mode read as 1.
  if (port > kPortMax) return Refuse("%s is larger than %u", kKeyPort, kPortMax);
  if (passive < 0) return Refuse("%s is negative", kKeyPassive);
  if (CheckComplete(values, op[0] - 'a' + 'A', recursive) != 0 || CheckDueTime(when) != 0) return -1;
  std::string localDir;
  if (AbsoluteLocalDir(ldir, &localDir) != 0) return -1;

  const bool anonymous = user != nullptr && std::strcmp(user, "anonymous") == 0;
  std::string text = kEntryHead;
  AddLine(text, kKeyOp, op);
  AddLine(text, kKeyHost, host);
  if (Given(ip)) AddLine(text, kKeyHostIP, ip);
  if (port != 0 && port != 21) AddLine(text, kKeyPort, std::to_string(port));
  if (Given(user) && !anonymous) AddLine(text, kKeyUser, user);
  if (!anonymous && Given(passclear)) {
    char stored[160];
    if (EncodeStoredPassword(stored, sizeof(stored), passclear) != 0) return -1;
    AddLine(text, kKeyPass, stored);
  }
  AddLine(text, kKeyXtype, std::string(1, static_cast<char>(xtype)));
  if (recursive) AddLine(text, kKeyRecursive, "yes");
  if (deleteSource) AddLine(text, kKeyDelete, "yes");
  AddLine(text, kKeyPassive, std::to_string(passive));
  AddLine(text, kKeyRemoteDir, rdir);
  AddLine(text, kKeyLocalDir, localDir);
  AddLine(text, kKeyRemoteFile, rfile);
  AddLine(text, kKeyLocalFile, lfile);

  char sdir[256];
  if (MkSpoolDir(sdir, sizeof(sdir)) != 0) return -1;
  // Both names carry one due time, also when it is "now".
  if (when == 0 || when == -1) when = time(nullptr);
  char tmp[256], queued[256];
  const int fd = CreateTemporary(sdir, op[0], when, tmp, queued);
  if (fd < 0) return -1;
  if (!WriteSynced(fd, text)) {
    std::perror("write to spool file failed");
    (void)unlink(tmp);
    return -1;
  }
  if (!Publish(sdir, op[0], when, tmp, queued)) {
    std::perror("rename spoolfile failed");
    (void)unlink(tmp);
    return -1;
  }
  if (!SyncDirectory(sdir)) {
    std::perror("sync spool directory failed");
    (void)unlink(queued);
    return -1;
  }
  ++gUnprocessedJobs;
  return 0;
}
