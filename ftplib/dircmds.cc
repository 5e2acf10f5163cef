#include "ftplib/dircmds.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "ftplib/fileinfo.h"
#include "ftplib/glob.h"
#include "ftplib/internal/common.h"
#include "ftplib/internal/dircmds.h"
#include "ftplib/internal/fileinfo.h"
#include "ftplib/listing.h"
#include "ftplib/internal/log.h"
#include "ftplib/parsers.h"
#include "ftplib/internal/reply.h"
#include "ftplib/timestamp.h"
#include "strn/strn.h"

using namespace ftplib_internal;

namespace {


// The directory a PWD-style reply text names: between the first and the last
// double quote, or up to the first blank without quotes. False when the text
// yields none (a lone quote, nothing between them, an empty text).
bool DirectoryFromReply(const char *text, char *buf, size_t size) {
  buf[0] = '\0';
  const std::string_view t(text);
  const size_t open = t.find('"');
  std::string_view dir;
  if (open != std::string_view::npos) {
    const size_t close = t.rfind('"');
    if (close == open) return false;
    dir = t.substr(open + 1, close - open - 1);
  } else {
    dir = t.substr(0, t.find(' '));
  }
  // A cut directory is another directory: changing back to it later would
  // land somewhere else.
  if (dir.empty() || dir.size() >= size) return false;
  Strnpcpy(buf, dir.data(), dir.size() + 1);
  return true;
}

// The names a pattern operation works on. With globbing off the pattern is
// the one name.
int ExpandNames(FTPCIPtr cip, const char *pattern, int doGlob, LineListPtr names) {
  return FTPRemoteGlob(cip, names, pattern, doGlob);
}

// Remembers the current remote directory in the transfer buffer; a session
// that cannot tell where it is must not wander off.
int RememberCwd(FTPCIPtr cip) {
  if (cip->buf == nullptr || cip->bufSize == 0) return Fail(cip, kFtpErrNoTransferBuffer);
  return FTPGetCWD(cip, cip->buf, cip->bufSize);
}

int FTPRmdirRecursiveL2(FTPCIPtr cip, const std::string &here);

// RMD of one name, recursing on refusal when asked.
int RemoveDirectory(FTPCIPtr cip, const char *name, int recurse) {
  const int r = FTPCmd(cip, "RMD %s", name);
  if (r < 0) return r;
  if (r == 2) return 0;
  if (recurse == 1 && FTPRmdirRecursive(cip, name) >= 0) return 0;
  return Fail(cip, kFtpErrRmdFailed);
}

int DeleteOne(FTPCIPtr cip, const char *name, int recurse, bool *stop) {
  int r = FTPCmd(cip, "DELE %s", name);
  if (r < 0) {
    *stop = true;
    return r;
  }
  if (r == 2) return 0;
  if (recurse != 1) return Fail(cip, kFtpErrDeleFailed);
  r = FTPCmd(cip, "RMD %s", name);
  if (r < 0) {
    *stop = true;
    return r;
  }
  if (r == 2) return 0;
  if (FTPRmdirRecursive(cip, name) < 0) return Fail(cip, kFtpErrRmdFailed);
  return 0;
}

// Removes everything in the current remote directory, whose absolute path
// is `here`. Each entry's kind comes from a long listing with dot files: a
// link is deleted as a name and never entered, an entry of unknown kind is
// left alone, and the walk climbs back by the absolute path, not by CDUP (a
// followed link would have made ".." lead elsewhere).
int FTPRmdirRecursiveL2(FTPCIPtr cip, const std::string &here) {
  LineList lines;
  InitLineList(&lines);
  int result = FTPListToMemory2(cip, /*pattern=*/"", &lines, /*lsflags=*/"-la", /*blankLines=*/1, /*tryMLSD=*/nullptr);
  FileInfoList entries;
  InitFileInfoList(&entries);
  int tooLong = 0;
  UnLslR(&entries, &lines, cip->serverType, &tooLong);
  DisposeLineListContents(&lines);
  if (result != 0) {
    DisposeFileInfoListContents(&entries);
    return result;
  }
  if (tooLong > 0) result = Fail(cip, kFtpErrBadLineList);
  for (FileInfoPtr f = entries.first; f != nullptr; f = f->next) {
    if (Empty(f->relname)) {
      result = Fail(cip, kFtpErrBadLineList);
      continue;
    }
    const char *name = f->relname;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (!IsSafeRelativeName(name) || std::strpbrk(name, "/\\") != nullptr) {
      result = Fail(cip, kFtpErrBadLineList);  // not an entry of this directory
      continue;
    }
    if (f->type == 'l' || f->type == '-') {
      if (const int r = FTPDelete(cip, name, 0, 0); r != 0) result = r;
      continue;
    }
    if (f->type != 'd') continue;  // a kind we cannot tell: not entered
    if (FTPChdir(cip, name) != 0) {
      result = Fail(cip, kFtpErrRmdFailed);
      continue;
    }
    std::string below = here;
    if (below.empty() || below.back() != '/') below += '/';
    below += name;
    const int sub = FTPRmdirRecursiveL2(cip, below);
    if (FTPChdir(cip, here.c_str()) != 0) {
      result = Fail(cip, kFtpErrCdupFailed);
      break;
    }
    if (sub != 0) {
      result = sub;
      continue;
    }
    if (const int r = FTPRmdir(cip, name, 0, 0); r != 0) result = r;
  }
  DisposeFileInfoListContents(&entries);
  return result;
}

// The pattern operations share one loop; `each` sends the command for one name.
template <typename Each>
int ForEachName(FTPCIPtr cip, const char *pattern, int doGlob, Each each) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  LineList names;
  int result = ExpandNames(cip, pattern, doGlob, &names);
  if (result != 0) {
    DisposeLineListContents(&names);
    return result;
  }
  for (LinePtr lp = names.first; lp != nullptr; lp = lp->next) {
    if (Empty(lp->line)) {
      result = Fail(cip, kFtpErrBadLineList);
      break;
    }
    bool stop = false;
    const int r = each(lp->line, &stop);
    if (stop) {
      result = r;
      break;
    }
    if (r != 0) result = r;  // a later success does not undo a failure
  }
  DisposeLineListContents(&names);
  return result;
}

}  // namespace

int FTPChdir(FTPCIPtr cip, const char *cdCwd) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  if (Empty(cdCwd)) return Fail(cip, kFtpErrInvalidDirParam);
  const int r = std::strcmp(cdCwd, "..") == 0 ? FTPCmd(cip, "CDUP") : FTPCmd(cip, "CWD %s", cdCwd);
  if (r < 0) return r;
  return r == 2 ? 0 : Fail(cip, kFtpErrCwdFailed);
}

int FTPGetCWD(FTPCIPtr cip, char *buf, size_t size) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  if (buf == nullptr || size == 0) return Fail(cip, kFtpErrInvalidDirParam);
  buf[0] = '\0';
  Reply reply(cip);
  if (!reply) return MallocFailed(cip);
  const int r = RCmd(cip, reply.get(), "PWD");
  if (r < 0) return r;
  if (r != 2 || !DirectoryFromReply(reply.firstLine(), buf, size)) return Fail(cip, kFtpErrPwdFailed);
  return 0;
}

int FTPChdirAndGetCWD(FTPCIPtr cip, const char *cdCwd, char *buf, size_t size) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  if (buf == nullptr || size == 0 || Empty(cdCwd)) return Fail(cip, kFtpErrInvalidDirParam);
  {
    Reply reply(cip);
    if (!reply) return MallocFailed(cip);
    const int r = std::strcmp(cdCwd, "..") == 0 ? RCmd(cip, reply.get(), "CDUP")
                                                : RCmd(cip, reply.get(), "CWD %s", cdCwd);
    if (r < 0) return r;
    if (r != 2) return Fail(cip, kFtpErrCwdFailed);
    const char *text = reply.firstLine();
    if (text[0] == '"' && std::strchr(text + 1, '"') != nullptr && DirectoryFromReply(text, buf, size)) return 0;
  }
  return FTPGetCWD(cip, buf, size);
}

int FTPMkdir(FTPCIPtr cip, const char *newDir, int recurse) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  if (Empty(newDir)) return Fail(cip, kFtpErrInvalidDirParam);
  if (recurse == 0) {
    const int r = FTPCmd(cip, "MKD %s", newDir);
    if (r < 0) return r;
    if (r == 2) return 0;
    Error(cip, 0, "MKD %s failed; [%s]\n", newDir, cip->lastFTPCmdResultStr);
    return Fail(cip, kFtpErrMkdFailed);
  }

  // The walk cuts the path apart in place: a path that does not fit its
  // copy is refused whole, before anything is sent, not cut into another name.
  char work[kMaxMkdirPath + 1];
  if (std::strlen(newDir) >= sizeof(work)) return Fail(cip, kFtpErrInvalidDirParam);
  if (const int r = RememberCwd(cip); r != 0) return r;
  const std::string remembered(cip->buf);
  int result = 0;
  if (FTPChdir(cip, newDir) != 0) {
    Strncpy(work, newDir, sizeof(work));
    size_t len = std::strlen(work);
    while (len > 1 && (work[len - 1] == '/' || work[len - 1] == '\\')) work[--len] = '\0';
    const std::string trimmed(work);

    // The deepest ancestor that exists; the rest is created below it.
    size_t restStart = 0;
    for (;;) {
      char *sep = std::strrchr(work, '/');
      if (sep == nullptr) sep = std::strrchr(work, '\\');
      if (sep == nullptr) break;  // create from the remembered directory
      if (sep == work) {
        result = Fail(cip, kFtpErrMkdFailed);  // only the root would be left
        break;
      }
      *sep = '\0';
      if (FTPChdir(cip, work) == 0) {
        restStart = static_cast<size_t>(sep - work) + 1;
        break;
      }
    }
    if (result == 0) {
      const std::string rest = trimmed.substr(restStart);
      const char sepChar = rest.find('/') != std::string::npos ? '/' : '\\';
      size_t pos = 0;
      for (;;) {
        const size_t next = rest.find(sepChar, pos);
        const std::string path = next == std::string::npos ? rest : rest.substr(0, next);
        const int r = FTPCmd(cip, "MKD %s", path.c_str());
        if (r < 0) return r;
        if (r != 2) {
          Error(cip, 0, "Cwd=%s; MKD %s failed; [%s]\n", remembered.c_str(), path.c_str(), cip->lastFTPCmdResultStr);
          result = Fail(cip, kFtpErrMkdFailed);
          break;
        }
        if (next == std::string::npos) break;
        pos = next + 1;
      }
    }
  }
  if (FTPChdir(cip, remembered.c_str()) != 0 && result == 0) result = Fail(cip, kFtpErrCdupFailed);
  return result;
}

int FTPRmdir(FTPCIPtr cip, const char *pattern, int recurse, int doGlob) {
  return ForEachName(cip, pattern, doGlob, [&](const char *name, bool *stop) {
    const int r = RemoveDirectory(cip, name, recurse);
    *stop = r < 0 && r != kFtpErrRmdFailed;
    return r;
  });
}

int FTPDelete(FTPCIPtr cip, const char *pattern, int recurse, int doGlob) {
  return ForEachName(cip, pattern, doGlob,
                     [&](const char *name, bool *stop) { return DeleteOne(cip, name, recurse, stop); });
}

int FTPChmod(FTPCIPtr cip, const char *pattern, const char *mode, int doGlob) {
  return ForEachName(cip, pattern, doGlob, [&](const char *name, bool *stop) {
    const int r = FTPCmd(cip, "SITE CHMOD %s %s", mode != nullptr ? mode : "", name);
    if (r < 0) {
      *stop = true;
      return r;
    }
    return r == 2 ? 0 : Fail(cip, kFtpErrChmodFailed);
  });
}

int FTPRename(FTPCIPtr cip, const char *oldname, const char *newname) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  if (Empty(oldname) || newname == nullptr) return kFtpErrBadParameter;
  int r = FTPCmd(cip, "RNFR %s", oldname);
  if (r < 0) return r;
  if (r != 3) return Fail(cip, kFtpErrRenameFailed);
  r = FTPCmd(cip, "RNTO %s", newname);
  if (r < 0) return r;
  return r == 2 ? 0 : Fail(cip, kFtpErrRenameFailed);
}

int FTPRemoteHelp(FTPCIPtr cip, const char *pattern, LineListPtr llp) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  if (llp == nullptr) return kFtpErrBadParameter;
  Reply reply(cip);
  if (!reply) return MallocFailed(cip);
  const int r = Empty(pattern) ? RCmd(cip, reply.get(), "HELP") : RCmd(cip, reply.get(), "HELP %s", pattern);
  if (r < 0) return r;
  if (r != 2) return Fail(cip, kFtpErrHelpFailed);
  if (CopyLineList(llp, &reply.get()->msg) < 0) return MallocFailed(cip);
  return 0;
}

int FTPFileModificationTime(FTPCIPtr cip, const char *file, time_t *mdtm) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  if (file == nullptr || mdtm == nullptr) return kFtpErrBadParameter;
  *mdtm = static_cast<time_t>(-1);
  if (cip->hasMDTM == 0) return Fail(cip, kFtpErrMdtmNotAvailable);
  Reply reply(cip);
  if (!reply) return MallocFailed(cip);
  const int r = RCmd(cip, reply.get(), "MDTM %s", file);
  if (r < 0) return r;
  if (r == 2) *mdtm = UnMDTMDate(reply.firstLine());
  return LearnCapability(cip, &cip->hasMDTM, r == 2, reply->code, kFtpErrMdtmNotAvailable, kFtpErrMdtmFailed);
}

int FTPSetTransferType(FTPCIPtr cip, int type) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  if (cip->curTransferType == type) return 0;
  int mapped;
  switch (type) {
    case 'A': case 'a': mapped = kTypeAscii; break;
    case 'I': case 'i': case 'B': case 'b': mapped = kTypeBinary; break;
    case 'E': case 'e': mapped = kTypeEbcdic; break;
    default:
      Error(cip, 0, "Bad transfer type [%c].\n", type);
      return Fail(cip, kFtpErrBadTransferType);
  }
  if (cip->curTransferType == mapped) return 0;
  const int r = FTPCmd(cip, "TYPE %c", mapped);
  if (r < 0) return r;  // a lost connection is not a refused type
  if (r != 2) return Fail(cip, kFtpErrTypeFailed);
  cip->curTransferType = mapped;
  return 0;
}

int FTPRmdirRecursive(FTPCIPtr cip, const char *dir) {
  if (const int r = RememberCwd(cip); r != 0) return r;
  const std::string remembered(cip->buf);
  if (const int r = FTPChdir(cip, dir); r != 0) return r;
  // The walk climbs back by absolute paths: learn where it starts.
  char here[512];
  int walk = FTPGetCWD(cip, here, sizeof(here));
  if (walk == 0) walk = FTPRmdirRecursiveL2(cip, here);
  if (FTPChdir(cip, remembered.c_str()) != 0) return walk != 0 ? walk : Fail(cip, kFtpErrCdupFailed);
  if (walk != 0) return walk;
  return FTPRmdir(cip, dir, 0, 0);
}
