#include "ftplib/multi.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "ftplib/dircmds.h"
#include "ftplib/download.h"
#include "ftplib/fileinfo.h"
#include "ftplib/glob.h"
#include "ftplib/internal/common.h"
#include "ftplib/internal/download.h"
#include "ftplib/internal/fileinfo.h"
#include "ftplib/internal/glob.h"
#include "ftplib/internal/upload.h"
#include "ftplib/internal/log.h"
#include "ftplib/queries.h"
#include "ftplib/upload.h"

namespace {

bool Tolerated(int r) {
  return r == 0 || r == kFtpErrLocalFileNewer || r == kFtpErrRemoteFileNewer || r == kFtpErrSameFile;
}

// The overall result of a multi-file call, with the reply code behind it
// when it is kFtpErrStartDataTransfer: the session's slot holds only the
// latest data command's, and a later file would overwrite it.
class Outcome {
 public:
  explicit Outcome(FTPCIPtr cip, int result = 0) : cip_(cip), result_(result) {}
  int result() const { return result_; }
  // r replaces the result; the code is taken from the call that gave it.
  void Set(int r) {
    result_ = r;
    startCode_ = r == kFtpErrStartDataTransfer ? cip_->reserved[ftplib_internal::kReservedStartFailCode] : 0;
  }
  // One file's result joins the overall one: alone it always counts; among
  // several, "newer" and "same file" verdicts do not.
  void Keep(int r, bool single) {
    if (single ? r != 0 : !Tolerated(r)) Set(r);
  }
  // Names refused for good: they decide the result only when nothing else failed.
  void Refused(int n) { refused_ += n; }
  // Ends the call: the result, recorded as errNo when it is a failure.
  int Finish() {
    if (result_ == 0 && refused_ > 0) result_ = kFtpErrNoValidFiles;
    cip_->reserved[ftplib_internal::kReservedStartFailCode] = result_ == kFtpErrStartDataTransfer ? startCode_ : 0;
    if (result_ < 0) cip_->errNo = result_;
    return result_;
  }

 private:
  FTPCIPtr cip_;
  int result_;
  int refused_ = 0;
  int32_t startCode_ = 0;
};

std::string_view OwnName(const char *relname) {
  const std::string_view name(relname);
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Drops the "." and ".." entries of a recursive listing and refuses every
// name that could leave the target folder, one log line each. Returns how
// many were refused so; *unnamed counts the records without a name.
int FilterServerNames(FTPCIPtr cip, FileInfoListPtr entries, int *unnamed) {
  int refused = 0;
  for (FileInfoPtr f = entries->first; f != nullptr;) {
    if (f->relname == nullptr) {
      ++*unnamed;
      f = RemoveFileInfo(entries, f);
      continue;
    }
    const std::string_view own = OwnName(f->relname);
    if (own == "." || own == "..") {
      f = RemoveFileInfo(entries, f);
      continue;
    }
    if (!IsSafeRelativeName(f->relname)) {
      Error(cip, 0, "Refusing unsafe name from the server: [%s]\n", f->relname);
      ++refused;
      f = RemoveFileInfo(entries, f);
      continue;
    }
    f = f->next;
  }
  return refused;
}

// Where the part of a tree entry's local name that the tree made begins:
// behind the target folder, which is the caller's choice (and may be a link).
size_t TreePartStart(const char *lname, const char *dstdir) {
  if (dstdir == nullptr || *dstdir == '\0' || std::strcmp(dstdir, ".") == 0) return 0;
  const size_t len = std::strlen(dstdir);
  return std::strncmp(lname, dstdir, len) == 0 && lname[len] == '/' ? len + 1 : 0;
}

// Makes the folder `dir` of a tree, or checks the one that is there, with
// lstat: a symbolic link in its place is refused, never entered, so nothing
// is written outside the target through it. 0, or kFtpErrMisc after a log line.
int MakeTreeFolder(FTPCIPtr cip, const std::string &dir) {
  struct stat st;
  // A folder that is there already (for every file of a folder but its first)
  // costs one lstat; anything else takes the full way, with mkdir's own error.
  if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    Error(cip, 1, "Could not create local directory %s\n", dir.c_str());
    return kFtpErrMisc;
  }
  if (lstat(dir.c_str(), &st) != 0) {
    Error(cip, 1, "Could not create local directory %s\n", dir.c_str());
    return kFtpErrMisc;
  }
  if (S_ISLNK(st.st_mode)) {
    Error(cip, 0, "Refusing to write into the symbolic link %s.\n", dir.c_str());
    return kFtpErrMisc;
  }
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    Error(cip, 1, "Could not create local directory %s\n", dir.c_str());
    return kFtpErrMisc;
  }
  return 0;
}

// Makes every folder of `path` from `start` on (its last component too with
// `withLast`), each as MakeTreeFolder does. 0, or kFtpErrMisc after a log line.
int MakeTreeFolders(FTPCIPtr cip, const std::string &path, size_t start, bool withLast) {
  for (size_t at = start; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) {
      if (!withLast) return 0;
      end = path.size();
    }
    if (end > at) {
      if (const int r = MakeTreeFolder(cip, path.substr(0, end)); r != 0) return r;
    }
    at = end + 1;
  }
  return 0;
}

}  // namespace

int FTPPutFiles3(FTPCIPtr cip, const char *pattern, const char *dstdir, int recurse, int doGlob, int xtype,
                 int appendflag, const char *tmppfx, const char *tmpsfx, int resumeflag, int deleteflag,
                 ConfirmResumeUploadProc resumeProc, int /*reserved*/) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  LineList names;
  // A pattern that cannot be matched is a failure, not an empty job.
  Outcome out(cip);
  out.Set(FTPLocalGlob(cip, &names, pattern, doGlob));
  FileInfoList entries;
  InitFileInfoList(&entries);
  if (recurse == 1) {
    appendflag = 0;
    if (const int r = FTPLocalRecursiveFileList(cip, &names, &entries); r != 0) out.Set(r);
    if (entries.first == nullptr) {
      DisposeLineListContents(&names);
      DisposeFileInfoListContents(&entries);
      out.Set(kFtpErrNoValidFiles);
      return out.Finish();
    }
    if (ComputeRNames(&entries, dstdir, 0, 1) < 0) out.Set(kFtpErrMisc);
  } else {
    (void)LineListToFileInfoList(&names, &entries);
    if (ComputeLNames(&entries, nullptr, nullptr, 1) < 0) out.Set(kFtpErrMisc);
    if (ComputeRNames(&entries, dstdir, 0, 0) < 0) out.Set(kFtpErrMisc);
  }
  DisposeLineListContents(&names);

  const bool single = entries.nFileInfos == 1;
  for (FileInfoPtr f = entries.first; f != nullptr; f = f->next) {
    if (cip->connected == 0) {
      if (out.result() == 0) out.Set(kFtpErrControlClosed);
      break;
    }
    if (f->rname == nullptr || f->lname == nullptr) continue;  // refused above: already counted
    if (f->type == 'd') {
      // The recursive form enters an existing folder instead of failing on it.
      if (const int r = FTPMkdir(cip, f->rname, 1); r != 0) out.Set(r);
      continue;
    }
    out.Keep(FTPPutOneF(cip, f->lname, f->rname, xtype, /*fdtouse=*/-1, appendflag, tmppfx, tmpsfx, resumeflag,
                        deleteflag, resumeProc),
             single);
    if (cip->cancelXfer > 0) break;
  }
  DisposeFileInfoListContents(&entries);
  return out.Finish();
}

int FTPGetFiles3(FTPCIPtr cip, const char *pattern, const char *dstdir, int recurse, int doGlob, int xtype,
                 int resumeflag, int appendflag, int deleteflag, int /*tarflag*/,
                 ConfirmResumeDownloadProc resumeProc, int /*reserved*/) {
  if (const int bad = CheckConnectionInfo(cip); bad != 0) return bad;
  if (pattern == nullptr) return kFtpErrBadParameter;
  if (recurse != 1 && (*pattern == '\0' || std::strcmp(pattern, ".") == 0)) return kFtpErrBadParameter;
  if (*pattern == '\0') pattern = ".";
  if (std::strcmp(pattern, ".") == 0) doGlob = 0;
  if (recurse == 1) appendflag = 0;

  LineList names;
  Outcome out(cip);
  if (const int g = FTPRemoteGlob(cip, &names, pattern, doGlob); g != 0) {
    DisposeLineListContents(&names);
    out.Set(g);
    return out.Finish();
  }
  cip->cancelXfer = 0;
  bool stop = false;
  for (LinePtr lp = names.first; lp != nullptr && !stop; lp = lp->next) {
    if (lp->line == nullptr) continue;
    FileInfoList entries;
    InitFileInfoList(&entries);
    bool tree = false;
    int unsafe = 0;
    if (recurse == 1 && FTPIsDir(cip, lp->line) > 0) {
      tree = true;
      int listed = 0, refused = 0;
      if (const int t = RemoteTreeList(cip, lp->line, &entries, &listed, &refused); t < 0) out.Set(t);
      // A tree we could not list is a failure, never "nothing to do".
      if (listed < 0) out.Set(listed);
      unsafe = FilterServerNames(cip, &entries, &refused);
      if (ComputeLNames(&entries, lp->line, dstdir, 1) < 0) ++refused;
      if (refused > 0) out.Set(kFtpErrMisc);
      out.Refused(unsafe);
    } else {
      (void)LineToFileInfoList(lp, &entries);
      (void)ComputeRNames(&entries, ".", 0, 1);
      if (ComputeLNames(&entries, nullptr, dstdir, 0) < 0) out.Set(kFtpErrMisc);
    }
    if (cip->cancelXfer > 0) {
      DisposeFileInfoListContents(&entries);
      break;
    }
    const bool single = entries.nFileInfos + unsafe == 1;
    for (FileInfoPtr f = entries.first; f != nullptr; f = f->next) {
      if (cip->connected == 0) {
        if (out.result() == 0) out.Set(kFtpErrControlClosed);
        stop = true;
        break;
      }
      if (f->lname == nullptr || f->rname == nullptr) continue;  // refused: counted above
      const size_t treeStart = tree ? TreePartStart(f->lname, dstdir) : 0;
      if (f->type == 'd') {
        if (!tree) {
          (void)mkdir(f->lname, 0777);
        } else if (const int r = MakeTreeFolders(cip, f->lname, treeStart, true); r != 0) {
          out.Set(r);
        }
        continue;
      }
      if (f->type == 'l') continue;
      if (tree) {
        if (const int r = MakeTreeFolders(cip, f->lname, treeStart, false); r != 0) {
          out.Set(r);
          continue;
        }
      }
      // Within a tree a link where a file goes is refused, not followed.
      out.Keep(FTPGetOneFLinks(cip, f->rname, f->lname, xtype, /*fdtouse=*/-1, f->size, f->mdtm, resumeflag, appendflag,
                               deleteflag, resumeProc, tree ? LocalLinks::kRefuse : LocalLinks::kFollow),
               single);
      if (cip->cancelXfer > 0) {
        stop = true;
        break;
      }
    }
    DisposeFileInfoListContents(&entries);
  }
  DisposeLineListContents(&names);
  return out.Finish();
}
