#include "vis/bmfile.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <string>
#include <thread>

#include "client/encode.h"
#include "client/userinfo.h"
#include "client/util.h"
#include "socketio/errno_guard.h"
#include "strn/strn.h"
#include "vis/internal/bookmarks.h"
#include "vis/internal/textfile.h"

int gBookmarkMatchMode = 0;
int gBookmarkQuiet = 0;

namespace {

// Messages held back while gBookmarkQuiet is set, and the notice for a
// message row.
std::string gKept;
std::string gNotice;

// Every message of this file goes through here: errno is kept, and while
// gBookmarkQuiet is set the text is kept for FlushBookmarkMessages.
[[gnu::format(printf, 1, 2)]] void Say(const char *fmt, ...) {
  const SavedErrno keep;
  va_list ap;
  va_start(ap, fmt);
  char buf[1024];
  const int n = std::vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  if (n < 0) return;
  if (gBookmarkQuiet != 0)
    gKept += buf;
  else
    std::fputs(buf, stderr);
}

// "subject: " and the system's text of errno, as perror gives it.
void SayErrno(const char *subject) { Say("%s: %s\n", subject, std::strerror(errno)); }

void AddNotice(const std::string &row) {
  if (!gNotice.empty()) gNotice += "  ";
  gNotice += row;
}

constexpr size_t kPathSize = 256;
// A path of the bookmarks file with a suffix (".bad.12", ".v2").
constexpr size_t kMovedPathSize = kPathSize + 16;
// How many set-aside copies of one kind are kept at most.
constexpr int kMaxSetAside = 1000;
// How long a save waits for another program's save to finish.
constexpr auto kLockWait = std::chrono::seconds(5);

// The readers' line buffer: it grows to the longest line and stays.
LineReader gLines;

// The bookmarks file's path; false when there is none.
bool BookmarksPath(char (&path)[kPathSize]) {
  if (gOurDirectoryPath[0] == '\0') return false;
  OurDirectoryPath(path, sizeof(path), kBookmarkFileName);
  return path[0] != '\0';
}

// This process's temporary file; false when there is none.
bool TmpPath(char (&path)[kPathSize]) {
  char name[48];
  std::snprintf(name, sizeof(name), "bookmarks-tmp-%u.txt", static_cast<unsigned>(getpid()));
  OurDirectoryPath(path, sizeof(path), name);
  return path[0] != '\0';
}

// The last component of a path: the notices name files of the program
// directory by their names alone, so that they fit a message row.
const char *BaseName(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// rename that never replaces what stands at to (EEXIST then).
int RenameNoReplace(const char *from, const char *to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system that cannot refuse by itself: looked at first.
  struct stat st;
  if (lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return std::rename(from, to);
}

// Moves the file at path to path + suffix, or when that is taken to the
// first free one of path + suffix + ".1", ".2", ...: an earlier copy is
// never replaced. True when it was moved; moved holds the new path.
bool MoveAside(const char *path, const char *suffix, char (&moved)[kMovedPathSize]) {
  for (int n = 0; n < kMaxSetAside; ++n) {
    if (n == 0)
      std::snprintf(moved, sizeof(moved), "%s%s", path, suffix);
    else
      std::snprintf(moved, sizeof(moved), "%s%s.%d", path, suffix, n);
    if (RenameNoReplace(path, moved) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Moves the file aside after the message that says what is wrong with it
// (why, as the notice gives it), so that no rewrite replaces it; sayMove:
// the move, or its failure, is told on standard error too.
void SetAside(const char *path, const char *suffix, const char *why, bool sayMove) {
  char moved[kMovedPathSize];
  const std::string what = std::string(BaseName(path)) + ": " + why;
  if (MoveAside(path, suffix, moved)) {
    if (sayMove) Say("%s: moved to %s.\n", path, moved);
    AddNotice(what + "; moved to " + BaseName(moved) + ".");
  } else {
    const std::string err = std::strerror(errno);
    if (sayMove) SayErrno(moved);
    AddNotice(what + "; could not move it aside: " + err + ".");
  }
}

// "path: why." and the file set aside: it cannot be read whole.
void Refuse(const char *path, const char *why) {
  Say("%s: %s.\n", path, why);
  SetAside(path, ".bad", why, true);
}

void InvalidFormat(const char *path) { Refuse(path, "invalid format"); }

// A failure to open or read the file, with the system's text.
void Unreadable(const char *path, int err) {
  Say("%s: %s\n", path, std::strerror(err));
  SetAside(path, ".bad", std::strerror(err), true);
}

// One bookmark line read whole, or NULL at the end and after a read failure
// (reported, and the file set aside).
char *ReadBookmarkLine(FILE *fp) {
  char *line = gLines.Next(fp);
  if (line == nullptr && LineReader::Failed(fp)) {
    const int err = errno;
    char path[kPathSize];
    if (BookmarksPath(path)) Unreadable(path, err);
  }
  return line;
}

// The fourth blank- or tab-separated word of line 1 as a number; -1 when
// there is none or it does not begin with one.
int VersionOf(const char *line) {
  constexpr char kBlanks[] = " \t";
  const char *p = line;
  for (int word = 0;; ++word) {
    p += std::strspn(p, kBlanks);
    if (*p == '\0') return -1;
    if (word == 3) break;
    p += std::strcspn(p, kBlanks);
  }
  const char *digits = (*p == '+' || *p == '-') ? p + 1 : p;
  return (*digits >= '0' && *digits <= '9') ? DecimalInt(p) : -1;
}

// Reads and checks lines 1 and 2. True to go on; false after the messages.
bool ReadHeader(FILE *fp, const char *path) {
  const char *first = gLines.Next(fp);
  if (first == nullptr) {
    InvalidFormat(path);
    return false;
  }
  const int version = VersionOf(first);
  if (version < 0) {
    Refuse(path, "invalid format, or bad version");
    return false;
  }
  if (version < 3) {
    char suffix[16];
    std::snprintf(suffix, sizeof(suffix), ".v%d", version);
    Say("%s: old version.\n", path);
    SetAside(path, suffix, "old version", false);
    return false;
  }
  if (gLines.Next(fp) == nullptr) {
    InvalidFormat(path);
    return false;
  }
  return true;
}

// Opens the regular file at path for reading, never waiting on anything
// else. NULL when there is nothing (*missing set) or after the messages
// that refuse what stands there.
FILE *OpenExisting(const char *path, bool *missing) {
  bool notRegular = false;
  FILE *fp = OpenRegularFile(path, &notRegular);
  *missing = fp == nullptr && !notRegular && errno == ENOENT;
  if (fp != nullptr || *missing) return fp;
  if (notRegular)
    Refuse(path, "not a regular file");
  else
    Unreadable(path, errno);
  return nullptr;
}

// Opens path, or the older file renamed to it, for reading.
FILE *OpenForReading(const char *path) {
  bool missing = false;
  FILE *fp = OpenExisting(path, &missing);
  if (!missing) return fp;
  char old[kPathSize];
  OurDirectoryPath(old, sizeof(old), kOldBookmarkFileName);
  // Never over a file another program has just made.
  if (old[0] == '\0' || RenameNoReplace(old, path) != 0) return nullptr;
  // Read now: the next rewrite must find the bookmarks it moved.
  return OpenExisting(path, &missing);
}

// A line of what failed, then the system's text of errno for subject, as
// perror gives it.
void Report(const char *line, const char *subject) {
  Say("%s", line);
  SayErrno(subject);
}

constexpr char kCouldNotSave[] = "Could not save bookmark.\n";

}  // namespace

FILE *OpenBookmarkFile(int *numBookmarks0) {
  char path[kPathSize];
  if (!BookmarksPath(path)) return nullptr;
  FILE *fp = OpenForReading(path);
  if (fp == nullptr) return nullptr;
  // Owner only: it may hold passwords.
  (void)fchmod(fileno(fp), 0600);
  if (!ReadHeader(fp, path)) {
    std::fclose(fp);
    return nullptr;
  }
  if (numBookmarks0 == nullptr) return fp;

  Bookmark scratch;
  int n = 0;
  while (GetNextBookmark(fp, &scratch) == 0) ++n;
  // Both passes read the same open file.
  bool ok = !LineReader::Failed(fp);
  if (ok) {
    std::rewind(fp);
    ok = ReadHeader(fp, path);
  }
  if (!ok) {
    std::fclose(fp);
    return nullptr;
  }
  *numBookmarks0 = n;
  return fp;
}

int GetNextBookmark(FILE *fp, BookmarkPtr bmp) {
  Bookmark bm;
  for (;;) {
    const char *line = ReadBookmarkLine(fp);
    if (line == nullptr) return -1;
    if (ParseHostLine(line, &bm) >= 0) break;
  }
  *bmp = bm;
  return 0;
}

void CloseBookmarkFile(FILE *fp) {
  if (fp != nullptr) std::fclose(fp);
}

FILE *OpenTmpBookmarkFile(int nb) {
  char path[kPathSize];
  if (gOurDirectoryPath[0] == '\0') {
    errno = ENOENT;  // no program directory to write in
    return nullptr;
  }
  if (!TmpPath(path)) {
    errno = ENAMETOOLONG;
    Report(kCouldNotSave, gOurDirectoryPath);
    return nullptr;
  }
  FILE *fp = CreateTempFile(path, 0600);
  if (fp == nullptr) {
    Report(kCouldNotSave, path);
    return nullptr;
  }
  std::fprintf(fp, "Kavex bookmark-file version: %d\n", kBookmarkFileVersion);
  if (nb > 0)
    std::fprintf(fp, "Number of bookmarks: %d\n", nb);
  else
    std::fputs("Number of bookmarks: ??\n", fp);
  if (std::fflush(fp) != 0 || std::ferror(fp) != 0) {
    const int err = errno;
    std::fclose(fp);
    errno = err;
    Report(kCouldNotSave, path);
    return nullptr;
  }
  return fp;
}

int CloseTmpBookmarkFile(FILE *fp) { return FinishTempFile(fp); }

int SwapBookmarkFiles() {
  char tmp[kPathSize], path[kPathSize];
  if (!TmpPath(tmp) || !BookmarksPath(path)) {
    errno = ENOENT;
    return -1;
  }
  return std::rename(tmp, path) == 0 ? 0 : -1;
}

int GetBookmark(const char *bmabbr, BookmarkPtr bmp) {
  FILE *fp = OpenBookmarkFile(nullptr);
  if (fp == nullptr) return -1;
  const size_t n = std::strlen(bmabbr);
  // Each category keeps its last line, but the first exact match ends the scan.
  Bookmark cur, abbr, host, hostAbbr;
  bool exact = false, haveAbbr = false, haveHost = false, haveHostAbbr = false;
  while (GetNextBookmark(fp, &cur) == 0) {
    if (strcasecmp(cur.bookmarkName, bmabbr) == 0) {
      exact = true;
      break;
    }
    if (strncasecmp(cur.bookmarkName, bmabbr, n) == 0) {
      abbr = cur;
      haveAbbr = true;
    } else if (strcasecmp(cur.name, bmabbr) == 0) {
      host = cur;
      haveHost = true;
    } else if (const char *dot = std::strchr(cur.name, '.'); dot != nullptr) {
      const char *site = BeginsWithFtpOrWww(cur.name) ? dot + 1 : cur.name;
      if (strncasecmp(site, bmabbr, n) == 0) {
        hostAbbr = cur;
        haveHostAbbr = true;
      }
    }
  }
  CloseBookmarkFile(fp);

  const bool namesOnly = gBookmarkMatchMode == 0;
  const Bookmark *found = nullptr;
  if (!namesOnly && n == 0)
    found = nullptr;  // an empty key abbreviates everything: no match
  else if (exact)
    found = &cur;
  else if (!namesOnly)
    found = haveAbbr ? &abbr : haveHost ? &host : haveHostAbbr ? &hostAbbr : nullptr;
  if (found == nullptr) {
    std::memset(bmp, 0, sizeof(*bmp));
    return -1;
  }
  *bmp = *found;
  return 0;
}

int PutBookmark(BookmarkPtr bmp, int savePassword) {
  if (gOurDirectoryPath[0] == '\0') {
    errno = ENOENT;  // nowhere to write, and nothing to say
    return -1;
  }
  // Another program's rewrite between the read and the rename would be lost.
  const BookmarkFileLock lock;
  if (!lock.ok()) {
    Report(kCouldNotSave, "reason");
    return -1;
  }
  FILE *tmp = OpenTmpBookmarkFile(0);
  if (tmp == nullptr) return -1;

  // The name as its line begins.
  char key[BmEscapedSize(sizeof(bmp->bookmarkName)) + 1];
  BmEscapeTok(key, sizeof(key) - 1, bmp->bookmarkName);
  Strncat(key, ",", sizeof(key));
  const size_t keyLen = std::strlen(key);

  bool ok = true, replaced = false;
  if (FILE *in = OpenBookmarkFile(nullptr); in != nullptr) {
    while (ok) {
      const char *line = ReadBookmarkLine(in);
      if (line == nullptr) break;
      if (std::strncmp(line, key, keyLen) == 0) {
        ok = WriteBmLine(bmp, tmp, savePassword) == 0;
        replaced = true;
      } else {
        ok = std::fwrite(line, 1, gLines.length(), tmp) == gLines.length() && std::fputc('\n', tmp) != EOF;
      }
    }
    const int err = errno;
    CloseBookmarkFile(in);
    errno = err;
  }
  if (ok && !replaced) ok = WriteBmLine(bmp, tmp, savePassword) == 0;
  if (!ok) {
    const int err = errno;
    std::fclose(tmp);
    errno = err;
    Report(kCouldNotSave, "reason");
    return -1;
  }
  if (CloseTmpBookmarkFile(tmp) != 0) {
    Report(kCouldNotSave, "reason");
    return -1;
  }
  if (SwapBookmarkFiles() != 0) {
    Report("Could not rename bookmark file.\n", "reason");
    return -1;
  }
  return 0;
}

int TakeBookmarkNotice(char *dst, size_t dstSize) {
  if (gNotice.empty()) return 0;
  if (dstSize > 0) Strncpy(dst, gNotice.c_str(), dstSize);
  gNotice.clear();
  return 1;
}

void FlushBookmarkMessages() {
  std::fputs(gKept.c_str(), stderr);
  gKept.clear();
}

void BmMessage(const char *line, const char *row) {
  Say("%s\n", line);
  if (row != nullptr) AddNotice(row);
}

bool BmFileDigest(FILE *fp, uint64_t *digest) {
  const int fd = fileno(fp);
  uint64_t h = kDigestStart;
  char buf[65536];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buf, sizeof(buf), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    h = DigestBytes(h, buf, static_cast<size_t>(n));
    at += n;
  }
  *digest = h;
  return true;
}

BookmarkFileLock::BookmarkFileLock() {
  char path[kPathSize];
  if (gOurDirectoryPath[0] == '\0' || OurDirectoryPath(path, sizeof(path), kBookmarkLockFileName)[0] == '\0') {
    errno = ENOENT;
    return;
  }
  // Never a link; never a wait on a FIFO put there.
  fd_ = open(path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  const auto end = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    // A file system without locks: the rewrite goes on unordered, as it
    // always did there.
    if (errno == ENOLCK || errno == EOPNOTSUPP) break;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= end) {
      CloseKeepingErrno(fd_);
      fd_ = -1;
      return;
    }
    // Another program's save holds it, for a moment as a rule.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ok_ = true;
}

BookmarkFileLock::~BookmarkFileLock() { CloseKeepingErrno(fd_); }
