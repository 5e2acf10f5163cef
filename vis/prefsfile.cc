#include "vis/prefsfile.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "client/encode.h"
#include "client/firewall.h"
#include "client/userinfo.h"
#include "client/util.h"
#include "vis/internal/textfile.h"
#include "vis/prefs.h"

namespace {

constexpr size_t kPathSize = 256;

constexpr char kPrefsHeader[] =
    "# Kavex 3 preferences file\n"
    "# This file is loaded and overwritten each time Kavex is run.\n"
    "#\n";
constexpr char kCouldNotSave[] = "could not save preferences file";

// Characters that end an option's name (and are skipped before it).
constexpr char kNameEnds[] = " =\t\r\n";
constexpr char kLineEnds[] = "\r\n";

// One "name=value" line: the value begins after the one character that
// ended the name. Lines without a name or a value, and comments, are skipped.
void ApplyLine(char *line) {
  char *p = line + std::strspn(line, kNameEnds);
  if (*p == '\0' || *p == '#') return;
  const char *name = p;
  p += std::strcspn(p, kNameEnds);
  if (*p == '\0') return;
  *p++ = '\0';
  p += std::strspn(p, kLineEnds);
  char *value = p;
  value[std::strcspn(value, kLineEnds)] = '\0';
  if (value[0] == '\0') return;

  for (int t = 0; t < gNumPrefOpts; ++t) {
    const PrefOpt &opt = gPrefOpts[t];
    if (strcasecmp(opt.varname, name) != 0) continue;
    if (opt.visible == kPrefObsolete)
      ++gPrefsDirty;  // the next save drops it
    else if (opt.proc != nullptr)
      opt.proc(t, value, nullptr);
    return;
  }
}

// Opens a regular file for reading; anything else is refused with a
// message, without waiting on it.
FILE *OpenForReading(const char *path) {
  bool notRegular = false;
  FILE *fp = OpenRegularFile(path, &notRegular);
  if (notRegular) std::fprintf(stderr, "%s: not a regular file\n", path);
  return fp;
}

FILE *OpenInOurDirectory(const char *name) {
  char path[kPathSize];
  OurDirectoryPath(path, sizeof(path), name);
  return path[0] != '\0' ? OpenForReading(path) : nullptr;
}

// The mode a rewrite keeps: the old file's, 0600 for a new one.
mode_t KeptMode(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 ? st.st_mode & 07777 : 0600;
}

// perror(what), then the temporary file is removed.
void SaveFailed(const char *what, const char *tmp) {
  std::perror(what);
  (void)unlink(tmp);
}

}  // namespace

void LoadPrefs() {
  if (gOurDirectoryPath[0] == '\0') return;
  FILE *fp = OpenInOurDirectory(kPrefsFileName);
  if (fp == nullptr) {
    ++gPrefsDirty;  // the next save writes the current name
    fp = OpenInOurDirectory(kOldPrefsFileName);
    if (fp == nullptr) {
      ++gPrefsDirty;
      return;
    }
  }
  LineReader lines;
  while (char *line = lines.Next(fp)) ApplyLine(line);
  std::fclose(fp);
}

void SavePrefs() {
  if (gPrefsDirty == 0 || gOurDirectoryPath[0] == '\0') return;
  char path[kPathSize], tmp[kPathSize], tmpName[32];
  std::snprintf(tmpName, sizeof(tmpName), "tpref%06u.txt", static_cast<unsigned>(getpid()));
  OurDirectoryPath(path, sizeof(path), kPrefsFileName);
  OurDirectoryPath(tmp, sizeof(tmp), tmpName);
  if (path[0] == '\0' || tmp[0] == '\0') {
    errno = ENAMETOOLONG;
    std::perror(kCouldNotSave);
    return;
  }
  FILE *fp = CreateTempFile(tmp, KeptMode(path));
  if (fp == nullptr) {
    std::perror(kCouldNotSave);
    return;
  }
  std::fputs(kPrefsHeader, fp);
  for (int t = 0; t < gNumPrefOpts; ++t) {
    const PrefOpt &opt = gPrefOpts[t];
    if (opt.visible == kPrefObsolete || opt.proc == nullptr) continue;
    std::fprintf(fp, "%s=", opt.varname);
    opt.proc(t, "", fp);
    std::fputc('\n', fp);
  }
  if (FinishTempFile(fp) != 0) {
    SaveFailed(kCouldNotSave, tmp);
    return;
  }
  if (std::rename(tmp, path) != 0) SaveFailed("could not finish saving preferences file", tmp);
}

void CheckForNewV3User() {
  gNumProgramRuns = 0;
  if (gOurDirectoryPath[0] == '\0') return;
  char path[kPathSize];
  OurDirectoryPath(path, sizeof(path), kFirstRunFileName);
  if (path[0] == '\0') return;

  struct stat st;
  if (stat(path, &st) != 0 && errno == ENOENT) {
    gNumProgramRuns = 1;
    ++gPrefsDirty;
  } else {
    if (FILE *fp = OpenForReading(path); fp != nullptr) {
      LineReader lines;
      while (const char *line = lines.Next(fp)) {
        if (std::strncmp(line, "runs=", 5) == 0) {
          gNumProgramRuns = DecimalInt(line + 5);
          break;
        }
      }
      std::fclose(fp);
    }
    if (gNumProgramRuns < INT_MAX) ++gNumProgramRuns;
    if (gNumProgramRuns == 1) ++gPrefsDirty;
  }

  // Written only as a regular file: a FIFO there must not hold the program.
  const int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return;
  FILE *out = nullptr;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) == 0 && fcntl(fd, F_SETFL, 0) == 0)
    out = fdopen(fd, "w");
  if (out == nullptr) {
    close(fd);
    return;
  }
  std::fprintf(out,
               "# Kavex uses this file to mark that you have run it before, and that you do not\n"
               "# need any special first-time instructions or setup.\n"
               "#\n"
               "runs=%d\n",
               gNumProgramRuns);
  std::fclose(out);
}
