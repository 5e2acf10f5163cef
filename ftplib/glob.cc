/*
 * Turns name patterns into lists of names, through a name listing on the server or glob(3)
 * locally, and gathers or walks whole directory trees. The recursive remote functions share the
 * session's one current directory: they remember it, change into the target, list there and go
 * back by the remembered path. Remote file lists come from a recursive listing parsed into
 * records, while the remote walk lists level by level and the local walk reads directories itself.
 * Failures met in the local walk are counted and reported at the end, so the list still holds what
 * could be read.
 */
#include "ftplib/glob.h"

#include <dirent.h>
#include <glob.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ftplib/dircmds.h"
#include "ftplib/internal/common.h"
#include "ftplib/internal/glob.h"
#include "ftplib/listing.h"
#include "ftplib/internal/log.h"
#include "ftplib/parsers.h"
#include "ftplib/queries.h"
#include "ftplib/user.h"
#include "strn/strn.h"

using namespace ftplib_internal;

namespace {

// Used both to recognise a pattern and to cut the prefix in RemoteGlobCollapse, so the two agree
// on where the literal part ends.
constexpr const char *kGlobChars = "[*?";

bool HasGlobChar(const char *s) { return std::strpbrk(s, kGlobChars) != nullptr; }

bool StartsWithNoCase(const char *text, const char *word) { return strncasecmp(text, word, std::strlen(word)) == 0; }

// The separator of a path: '/' unless it holds none but a '\'.
char SeparatorOf(const std::string &path) {
  // "a\b" gives a backslash, while "a/b\c" and "abc" give a slash.
  return path.find('/') == std::string::npos && path.find('\\') != std::string::npos ? '\\' : '/';
}

// One record serves all items of an FTPLocalRecursiveFileList call, so failures add up across
// items, while onPath is empty again after each item.
struct LocalWalk {
  FTPCIPtr cip;
  FileInfoListPtr files;
  std::vector<std::pair<dev_t, ino_t>> onPath;  // directories being walked, for loops
  int failures = 0;
};

// The record gets its own copies of both names. Once AddFileInfo accepts it they stay with the
// list; on failure they are freed here.
bool AddLocalRecord(FileInfoListPtr files, const std::string &relname, const std::string &lname, int type,
                    const struct stat &st) {
  FileInfo fi;
  InitFileInfo(&fi);
  // An item "." starts Traverse with an empty relpath, so its entry a.c arrives as "/a.c" and is
  // stored as "a.c". Only one leading separator is dropped.
  const std::string rel = !relname.empty() && (relname[0] == '/' || relname[0] == '\\') ? relname.substr(1) : relname;
  fi.relname = StrDup(rel.c_str());
  fi.lname = StrDup(lname.c_str());
  fi.type = type;
  fi.mdtm = st.st_mtime;
  fi.size = st.st_size;
  if (fi.relname == nullptr || fi.lname == nullptr || AddFileInfo(files, &fi) == nullptr) {
    // free accepts null, so it does not matter which of the two copies failed.
    std::free(fi.relname);
    std::free(fi.lname);
    return false;
  }
  return true;
}

constexpr size_t kMaxLocalPath = 511;

// path and relpath are one pair of buffers for the whole recursion. Each level appends to them
// and, before it returns, cuts them back to the lengths it was given, which its caller relies on.
// st must describe path.
void Traverse(LocalWalk &w, std::string &path, const struct stat &st, std::string &relpath) {
  // Device and inode identify a directory whatever name led to it. Only the current chain is
  // compared, so a directory reached by two separate links is listed under both.
  for (const auto &seen : w.onPath) {
    if (seen.first == st.st_dev && seen.second == st.st_ino) return;  // a link back up the path
  }
  // An empty relpath is the starting point itself, as for ".", and has no name to record.
  if (!relpath.empty()) AddLocalRecord(w.files, relpath, path, 'd', st);
  const size_t pathLen = path.size(), relLen = relpath.size();
  path += '/';
  relpath += '/';
  DIR *d = opendir(path.c_str());
  if (d == nullptr) {
    // Cut back before the message, so that it names the directory without the added slash.
    path.resize(pathLen);
    relpath.resize(relLen);
    Error(w.cip, 1, "could not opendir %s.\n", path.c_str());
    ++w.failures;
    return;
  }
  // Pushed only after opendir succeeded, so the early return above needs no pop.
  w.onPath.emplace_back(st.st_dev, st.st_ino);
  while (const dirent *e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // Back to just behind the slash: after "src/a.c" the next name is appended to "src/". Doing
    // this at the top also covers entries left by continue.
    path.resize(pathLen + 1);
    relpath.resize(relLen + 1);
    path += e->d_name;
    relpath += e->d_name;
    if (path.size() > kMaxLocalPath) {
      Error(w.cip, 0, "Path too long: %s\n", path.c_str());
      ++w.failures;
      continue;
    }
    struct stat est;
    // stat follows links, so a linked directory is entered and onPath is what ends a cycle. A
    // dangling link fails here and counts as a failure.
    if (stat(path.c_str(), &est) != 0) {
      Error(w.cip, 1, "could not stat %s.\n", path.c_str());
      ++w.failures;
      continue;
    }
    // Sockets, pipes and devices match neither branch and are left out without counting as
    // failures.
    if (S_ISDIR(est.st_mode)) {
      Traverse(w, path, est, relpath);
    } else if (S_ISREG(est.st_mode) || (est.st_mode & S_IFMT) == 0) {
      AddLocalRecord(w.files, relpath, path, '-', est);
    }
  }
  w.onPath.pop_back();
  closedir(d);
  path.resize(pathLen);
  relpath.resize(relLen);
}

// Reads the recursive listing of the current directory into `tmp` and names
// its records below `rdir`. The listing's result; `refused` (may be NULL)
// gets the count of lines refused because a name would not fit.
int ListCurrentTree(FTPCIPtr cip, const char *rdir, FileInfoListPtr tmp, int *refused) {
  LineList lines;
  InitLineList(&lines);
  // Blank lines are kept because they separate the directories of a recursive listing. Lines that
  // did arrive are parsed even when r is an error; the callers get r and decide about the records.
  const int r =
      FTPListToMemory2(cip, /*pattern=*/"", &lines, /*lsflags=*/"-lRa", /*blankLines=*/1, /*tryMLSD=*/nullptr);
  int tooLong = 0;
  UnLslR(tmp, &lines, cip->serverType, &tooLong);
  DisposeLineListContents(&lines);
  if (ComputeRNames(tmp, rdir, 1, 1) < 0) ++tooLong;
  // Added, not stored, so a caller can sum over several trees and must set the starting value
  // itself.
  if (refused != nullptr) *refused += tooLong;
  return r;
}

// An item that cannot be entered is taken for a file: one record that keeps
// its remote name, so no later step meets a missing path.
int AddNameOnly(FTPCIPtr cip, FileInfoListPtr files, const char *name) {
  if (ConcatFileToFileInfoList(files, name) != 0) return Fail(cip, kFtpErrMallocFailed);
  // The record just appended is the last one of the list.
  files->last->rname = StrDup(name);
  return files->last->rname != nullptr ? 0 : Fail(cip, kFtpErrMallocFailed);
}

// Walks the session's current directory, which path must name with a trailing separator. depth is
// the number of levels still allowed, and proc sees a directory before its entries.
int FtwLevel(FTPCIPtr cip, std::string &path, FTPFtwProc proc, int depth) {
  // Tested after the directory itself was reported and entered. With maxdepth 2 FTPFtw passes 1
  // for the top level, whose entries are reported; the first subdirectory among them is reported
  // too and then ends the walk here with depth 0.
  if (depth <= 0) return Fail(cip, kFtpErrRecursionLimit);
  LineList names;
  int r = FTPRemoteGlob(cip, &names, "**", 1);
  // An empty directory is a normal end of this level, not an error.
  if (r == kFtpErrNoMatch) {
    DisposeLineListContents(&names);
    return 0;
  }
  if (r != 0) {
    DisposeLineListContents(&names);
    return r;
  }
  const size_t end = path.size();
  int result = 0;
  for (LinePtr lp = names.first; lp != nullptr && result == 0; lp = lp->next) {
    // The "**" listing asks for dot names too; following "." or ".." would walk in circles or out
    // of the tree.
    if (lp->line == nullptr || std::strcmp(lp->line, ".") == 0 || std::strcmp(lp->line, "..") == 0) continue;
    const int isDir = FTPIsDir(cip, lp->line);
    if (isDir == kFtpErrNoSuchFile) continue;  // gone since the listing: skipped
    if (isDir < 0) {
      result = isDir;  // a failing connection must not look like a finished walk
      break;
    }
    path.resize(end);
    path += lp->line;
    if (isDir == 1) {
      result = proc(cip, path.c_str(), 1);
      if (result != 0) break;
      path += SeparatorOf(path);
      // The bare name is enough because the session stands in this level's directory. When a step
      // fails the session stays where it is, and FTPFtw goes back by its remembered path.
      if ((result = FTPChdir(cip, lp->line)) != 0) break;
      if ((result = FtwLevel(cip, path, proc, depth - 1)) != 0) break;
      // Without this return the remaining names would be looked up in the wrong directory.
      if (FTPChdir(cip, "..") != 0) {
        result = Fail(cip, kFtpErrCdupFailed);
        break;
      }
    } else {
      result = proc(cip, path.c_str(), 0);
    }
  }
  path.resize(end);
  DisposeLineListContents(&names);
  return result;
}

}  // namespace

void RemoteGlobCollapse(const char *pattern, LineListPtr fileList) {
  // A prefix cut short would merge names it does not stand for.
  char prefix[kMaxRemoteGlobPattern + 1];
  if (std::strlen(pattern) >= sizeof(prefix)) return;
  Strncpy(prefix, pattern, sizeof(prefix));
  prefix[std::strcspn(prefix, kGlobChars)] = '\0';
  const size_t plen = std::strlen(prefix);
  std::string remembered;
  bool haveRemembered = false;
  for (LinePtr lp = fileList->first; lp != nullptr;) {
    if (lp->line == nullptr || std::strncmp(lp->line, prefix, plen) != 0) {
      lp = lp->next;
      continue;
    }
    // The server's name up to its first separator, whatever its length.
    std::string_view rest(lp->line + plen);
    size_t cut = rest.find('/');
    if (cut == std::string_view::npos) cut = rest.find('\\');
    rest = rest.substr(0, cut);
    if (haveRemembered && remembered == rest) {
      lp = RemoveLine(fileList, lp);
      continue;
    }
    // A copy, because rest points into the line that is rewritten below.
    remembered = rest;
    haveRemembered = true;
    const std::string merged = std::string(prefix).append(rest);
    // merged is the beginning of this very line, so it fits in place; the extra byte is its NUL.
    if (std::strlen(lp->line) >= merged.size()) std::memcpy(lp->line, merged.c_str(), merged.size() + 1);
    lp = lp->next;
  }
}

int FTPRemoteGlob(FTPCIPtr cip, LineListPtr fileList, const char *pattern, int doGlob) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  if (fileList == nullptr) return kFtpErrBadParameter;
  // Initialised before the pattern is judged, so the caller may dispose of the list after a
  // refused pattern as well.
  InitLineList(fileList);
  if (pattern == nullptr || *pattern == '\0') return kFtpErrBadParameter;
  // Such a name is taken as it stands, without asking the server whether it exists.
  if (doGlob != 1 || !HasGlobChar(pattern)) {
    if (AddLine(fileList, pattern) == nullptr) return Fail(cip, kFtpErrMallocFailed);
    return 0;
  }
  if (std::strlen(pattern) > kMaxRemoteGlobPattern) return Fail(cip, kFtpErrBadParameter);
  int r;
  if (std::strcmp(pattern, "**") == 0) {
    r = FTPListToMemory2(cip, /*pattern=*/"", fileList, /*lsflags=*/"-a", /*blankLines=*/0, /*tryMLSD=*/nullptr);
    if (r < 0) {
      // Lines from the failed attempt are dropped before the listing is repeated without the flag,
      // or names could appear twice.
      DisposeLineListContents(fileList);
      r = FTPListToMemory2(cip, /*pattern=*/"", fileList, /*lsflags=*/"", /*blankLines=*/0, /*tryMLSD=*/nullptr);
    }
  } else {
    r = FTPListToMemory2(cip, std::strcmp(pattern, "*") == 0 ? "" : pattern, fileList, /*lsflags=*/"", /*blankLines=*/0,
                         /*tryMLSD=*/nullptr);
  }
  if (r < 0) return r;
  if (fileList->first == nullptr) return Fail(cip, kFtpErrNoMatch);
  // A server may send its error text as the only line of the listing. For "x*: No such file or
  // directory" the comparison starts at the first colon, ignores case and allows more text behind
  // it.
  if (fileList->nLines == 1 && fileList->first->line != nullptr) {
    if (const char *colon = std::strchr(fileList->first->line, ':'); colon != nullptr) {
      if (StartsWithNoCase(colon, ": No such file or directory")) {
        RemoveLine(fileList, fileList->first);
        return Fail(cip, kFtpErrGlobFailed);
      }
      if (StartsWithNoCase(colon, ": No match")) return Fail(cip, kFtpErrNoMatch);
    }
  }
  RemoteGlobCollapse(pattern, fileList);
  for (LinePtr lp = fileList->first; lp != nullptr; lp = lp->next) PrintF(cip, "  Rglob [%s]\n", lp->line);
  return 0;
}

// Rewrites the pattern in place: "~/src" becomes the home directory plus "/src", and "~user/src"
// uses the home of that account.
void ExpandTilde(char *pattern, size_t size) {
  if (pattern[0] != '~') return;
  const unsigned char c1 = static_cast<unsigned char>(pattern[1]);
  // Before other characters, as in "~*", the tilde is an ordinary character of the name.
  if (!(c1 == '\0' || c1 == '/' || std::isalnum(c1))) return;
  const std::string text(pattern);
  const size_t slash = text.find('/');
  const std::string word = text.substr(0, slash);
  std::string home;
  if (word == "~") {
    char buf[512];
    GetHomeDir(buf, sizeof(buf));
    home = buf;
  } else {
    // An unknown account leaves the pattern unchanged, to be taken literally.
    const passwd *pw = getpwnam(word.c_str() + 1);
    if (pw == nullptr || pw->pw_dir == nullptr) return;
    home = pw->pw_dir;
  }
  if (slash != std::string::npos) home += text.substr(slash);
  Strncpy(pattern, home.c_str(), size);
}

int FTPLocalGlob(FTPCIPtr cip, LineListPtr fileList, const char *pattern, int doGlob) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  if (fileList == nullptr) return kFtpErrBadParameter;
  InitLineList(fileList);
  if (pattern == nullptr || *pattern == '\0') return kFtpErrBadParameter;
  char pat[160];
  Strncpy(pat, pattern, sizeof(pat));
  ExpandTilde(pat, sizeof(pat));
  if (doGlob != 1 || !HasGlobChar(pat)) {
    if (AddLine(fileList, pat) == nullptr) return Fail(cip, kFtpErrMallocFailed);
    return 0;
  }
  // glob(3), never a shell: the pattern's other characters are literal.
  glob_t g{};
  // GLOB_ERR stops at a directory that cannot be read, so an incomplete match is reported as a
  // failure.
  const int r = glob(pat, GLOB_ERR, nullptr, &g);
  if (r == GLOB_NOMATCH) {
    globfree(&g);
    return 0;
  }
  if (r != 0) {
    globfree(&g);
    Error(cip, 1, "Could not Lglob: [%s]\n", pat);
    return Fail(cip, kFtpErrGlobFailed);
  }
  for (size_t i = 0; i < g.gl_pathc; ++i) {
    AddLine(fileList, g.gl_pathv[i]);
    PrintF(cip, "  Lglob [%s]\n", g.gl_pathv[i]);
  }
  // The names belong to g, so it is released only after they were added and logged.
  globfree(&g);
  return 0;
}

// A failed listing does not change the return value; it is told only through listResult, which
// stays unwritten when rdir could not be entered.
int RemoteTreeList(FTPCIPtr cip, const char *rdir, FileInfoListPtr files, int *listResult, int *refused) {
  InitFileInfoList(files);
  char remembered[512];
  if (const int r = FTPGetCWD(cip, remembered, sizeof(remembered)); r != 0) return r;
  if (rdir == nullptr) return -1;
  if (FTPChdir(cip, rdir) != 0) return AddNameOnly(cip, files, rdir);
  FileInfoList tmp;
  InitFileInfoList(&tmp);
  const int listed = ListCurrentTree(cip, rdir, &tmp, refused);
  if (listResult != nullptr) *listResult = listed;
  ConcatFileInfoList(files, &tmp);
  DisposeFileInfoListContents(&tmp);
  // rdir may have several components, so ".." would not be sure to lead back.
  if (FTPChdir(cip, remembered) != 0) return Fail(cip, kFtpErrCdupFailed);
  return 0;
}

int FTPRemoteRecursiveFileList1(FTPCIPtr cip, const char *rdir, FileInfoListPtr files) {
  return RemoteTreeList(cip, rdir, files, nullptr, nullptr);
}

int FTPRemoteRecursiveFileList(FTPCIPtr cip, const LineList *rdirs, FileInfoListPtr files) {
  InitFileInfoList(files);
  char remembered[512];
  if (const int r = FTPGetCWD(cip, remembered, sizeof(remembered)); r != 0) return r;
  for (LinePtr lp = rdirs->first; lp != nullptr; lp = lp->next) {
    if (lp->line == nullptr) continue;
    if (FTPChdir(cip, lp->line) != 0) {
      if (const int r = AddNameOnly(cip, files, lp->line); r != 0) return r;
      continue;
    }
    FileInfoList tmp;
    InitFileInfoList(&tmp);
    if (ListCurrentTree(cip, lp->line, &tmp, nullptr) == 0) ConcatFileInfoList(files, &tmp);
    DisposeFileInfoListContents(&tmp);
    // Relative names in rdirs are meant from the starting directory, so the session must be back
    // there before the next one.
    if (FTPChdir(cip, remembered) != 0) return Fail(cip, kFtpErrCdupFailed);
  }
  return 0;
}

int FTPLocalRecursiveFileList(FTPCIPtr cip, const LineList *items, FileInfoListPtr files) {
  InitFileInfoList(files);
  LocalWalk w{cip, files, {}, 0};
  for (LinePtr lp = items->first; lp != nullptr; lp = lp->next) {
    if (lp->line == nullptr) continue;
    std::string path(lp->line, strnlen(lp->line, kMaxLocalPath));
    std::string rel;
    // Names are recorded from the last component on: "/home/me/src" gives "src" and "src/a.c",
    // while "." adds no prefix.
    if (!(path == "." || path.empty())) {
      const size_t slash = path.rfind('/');
      rel = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
      Error(cip, 1, "could not stat %s.\n", path.c_str());
      ++w.failures;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      Traverse(w, path, st, rel);
    } else if (!AddLocalRecord(files, rel, path, '-', st)) {
      ++w.failures;
    }
  }
  // What could not be read is missing from the list: the caller must know.
  return w.failures == 0 ? 0 : Fail(cip, kFtpErrMisc);
}

int FTPFtw(FTPCIPtr cip, const char *dir, FTPFtwProc proc, int maxdepth) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  const int isDir = FTPIsDir(cip, dir);
  if (isDir < 0) return isDir;
  if (isDir == 0) return Fail(cip, kFtpErrNotADirectory);
  char remembered[1024];
  if (const int g = FTPGetCWD(cip, remembered, sizeof(remembered)); g != 0) return g;
  if (const int c = FTPChdir(cip, dir); c != 0) return c;
  char top[2048];
  if (const int g = FTPGetCWD(cip, top, 2045); g != 0) {
    if (FTPChdir(cip, remembered) != 0) return Fail(cip, kFtpErrCdupFailed);
    return g;
  }
  std::string path(top);
  // The top directory is reported before its separator is added, and a non-zero answer skips the
  // walk but not the way back.
  int result = proc(cip, path.c_str(), 1);
  if (result == 0) {
    path += SeparatorOf(path);
    result = FtwLevel(cip, path, proc, maxdepth - 1);
  }
  // Also runs after a stopped walk, which can end at any depth. Failing to get back outranks the
  // walk's own result.
  if (FTPChdir(cip, remembered) != 0) return Fail(cip, kFtpErrCdupFailed);
  return result;
}
