#include "ftplib/fileinfo.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "ftplib/internal/dlist.h"
#include "ftplib/internal/fileinfo.h"

using ftplib_internal::LinkLast;
using ftplib_internal::Unlink;

namespace {

void FreeText(char *&text) {
  if (text == nullptr) return;
  text[0] = '\0';
  std::free(text);
  text = nullptr;
}

void FreeTexts(FileInfoPtr fip) {
  FreeText(fip->relname);
  FreeText(fip->rname);
  FreeText(fip->rlinkto);
  FreeText(fip->lname);
  FreeText(fip->plug);
}

// Replaces *slot with a heap copy of `text`; false (slot left NULL) when memory runs out.
bool SetText(char *&slot, std::string_view text) {
  FreeText(slot);
  char *copy = static_cast<char *>(std::malloc(text.size() + 1));
  if (copy == nullptr) return false;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  slot = copy;
  return true;
}

const FileInfo *Elem(const void *p) { return *static_cast<const FileInfoPtr *>(p); }

const char *RelName(const FileInfo *fip) {
  return fip->relname != nullptr ? fip->relname : "";
}

int Sign(bool greater, bool less) { return greater ? 1 : (less ? -1 : 0); }

int Depth(const char *name) {
  int n = 0;
  for (; *name != '\0'; ++name)
    if (*name == '/' || *name == '\\') ++n;
  return n;
}

// The part after the last "/", else after the last "\\", else the whole.
std::string_view BaseName(std::string_view name) {
  size_t pos = name.rfind('/');
  if (pos == std::string_view::npos) pos = name.rfind('\\');
  return pos == std::string_view::npos ? name : name.substr(pos + 1);
}

// Last component of a directory path, after trailing separators are dropped.
// Empty when there is none worth using as a local folder name ("/", "", "."
// or ".."), so a server-side path can never lead out of the target folder.
// *hadSeparator tells whether the trimmed path still held a separator.
std::string_view LastComponent(std::string_view dir, bool *hadSeparator) {
  while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.remove_suffix(1);
  const size_t slash = dir.rfind('/');
  const size_t back = dir.rfind('\\');
  *hadSeparator = slash != std::string_view::npos || back != std::string_view::npos;
  std::string_view comp = BaseName(dir);
  if (comp == "." || comp == "..") return {};
  return comp;
}

bool UsableDir(const char *dir) { return dir[0] != '\0' && std::strcmp(dir, ".") != 0; }

}  // namespace

void InitFileInfo(FileInfoPtr fip) {
  std::memset(fip, 0, sizeof(*fip));
  fip->type = '-';
  fip->size = -1;
  fip->mdtm = -1;
}

void InitFileInfoList(FileInfoListPtr list) { std::memset(list, 0, sizeof(*list)); }

FileInfoPtr AddFileInfo(FileInfoListPtr list, const FileInfo *fip) {
  FileInfoPtr rec = static_cast<FileInfoPtr>(std::malloc(sizeof(FileInfo)));
  if (rec == nullptr) return nullptr;
  *rec = *fip;
  LinkLast(list, rec, &list->nFileInfos);
  return rec;
}

FileInfoPtr RemoveFileInfo(FileInfoListPtr list, FileInfoPtr fip) {
  const FileInfoPtr next = Unlink(list, fip, &list->nFileInfos);
  FreeTexts(fip);
  std::free(fip);
  return next;
}

int ConcatFileInfoList(FileInfoListPtr dst, const FileInfoList *src) {
  for (const FileInfo *fip = src->first; fip != nullptr; fip = fip->next) {
    FileInfo copy = *fip;
    copy.relname = StrDup(fip->relname);
    copy.rname = StrDup(fip->rname);
    copy.rlinkto = StrDup(fip->rlinkto);
    copy.lname = StrDup(fip->lname);
    copy.plug = StrDup(fip->plug);
    if (AddFileInfo(dst, &copy) == nullptr) {
      FreeTexts(&copy);
      return -1;
    }
  }
  return 0;
}

int ConcatFileToFileInfoList(FileInfoListPtr list, const char *name) {
  FileInfo fi;
  InitFileInfo(&fi);
  fi.relname = StrDup(name);
  if (fi.relname == nullptr) return -1;
  if (AddFileInfo(list, &fi) == nullptr) {
    FreeTexts(&fi);
    return -1;
  }
  return 0;
}

int LineListToFileInfoList(const LineList *lines, FileInfoListPtr list) {
  InitFileInfoList(list);
  for (const Line *lp = lines->first; lp != nullptr; lp = lp->next) {
    if (lp->line == nullptr) continue;
    if (ConcatFileToFileInfoList(list, lp->line) < 0) return -1;
  }
  return 0;
}

int LineToFileInfoList(const Line *lp, FileInfoListPtr list) {
  InitFileInfoList(list);
  return ConcatFileToFileInfoList(list, lp->line);
}

void DisposeFileInfoListContents(FileInfoListPtr list) {
  FileInfoPtr fip = list->first;
  while (fip != nullptr) {
    FileInfoPtr next = fip->next;
    FreeTexts(fip);
    std::free(fip);
    fip = next;
  }
  std::free(list->vec);
  InitFileInfoList(list);
}

void VectorizeFileInfoList(FileInfoListPtr list) {
  const size_t n = list->nFileInfos > 0 ? static_cast<size_t>(list->nFileInfos) : 0;
  FileInfoVec vec = static_cast<FileInfoVec>(std::calloc(n + 1, sizeof(FileInfoPtr)));
  if (vec == nullptr) return;
  size_t i = 0;
  for (FileInfoPtr fip = list->first; fip != nullptr && i < n; fip = fip->next) vec[i++] = fip;
  vec[i] = nullptr;
  std::free(list->vec);  // a second call must not leak the first vector
  list->vec = vec;
}

void UnvectorizeFileInfoList(FileInfoListPtr list) {
  FileInfoVec vec = list->vec;
  if (vec == nullptr) return;
  const int n = list->nFileInfos;
  list->first = n > 0 ? vec[0] : nullptr;
  list->last = n > 0 ? vec[n - 1] : nullptr;
  for (int i = 0; i < n; ++i) {
    vec[i]->prev = i > 0 ? vec[i - 1] : nullptr;
    vec[i]->next = i + 1 < n ? vec[i + 1] : nullptr;
  }
  std::free(vec);
  list->vec = nullptr;
}

int NameCmp(const void *a, const void *b) { return std::strcoll(RelName(Elem(a)), RelName(Elem(b))); }

int ReverseNameCmp(const void *a, const void *b) { return NameCmp(b, a); }

int TimeCmp(const void *a, const void *b) {
  const time_t ta = Elem(a)->mdtm, tb = Elem(b)->mdtm;
  return Sign(ta < tb, ta > tb);
}

int ReverseTimeCmp(const void *a, const void *b) { return TimeCmp(b, a); }

int SizeCmp(const void *a, const void *b) {
  const int64_t sa = Elem(a)->size, sb = Elem(b)->size;
  return Sign(sa < sb, sa > sb);
}

int ReverseSizeCmp(const void *a, const void *b) { return SizeCmp(b, a); }

int BreadthFirstCmp(const void *a, const void *b) {
  const char *na = RelName(Elem(a));
  const char *nb = RelName(Elem(b));
  const int da = Depth(na), db = Depth(nb);
  if (da != db) return da < db ? -1 : 1;
  return std::strcoll(na, nb);
}

void SortFileInfoList(FileInfoListPtr list, int sortKey, int sortOrder) {
  if (list->vec == nullptr) return;
  const int n = list->nFileInfos;
  if (sortKey == list->sortKey) {
    if (sortOrder == list->sortOrder) return;
    for (int i = 0; i < n / 2; ++i) std::swap(list->vec[i], list->vec[n - 1 - i]);
    list->sortOrder = sortOrder;
    return;
  }
  int (*cmp)(const void *, const void *) = nullptr;
  switch (sortKey) {
    case 'n': cmp = sortOrder == 'a' ? NameCmp : sortOrder == 'd' ? ReverseNameCmp : nullptr; break;
    case 't': cmp = sortOrder == 'a' ? TimeCmp : sortOrder == 'd' ? ReverseTimeCmp : nullptr; break;
    case 's': cmp = sortOrder == 'a' ? SizeCmp : sortOrder == 'd' ? ReverseSizeCmp : nullptr; break;
    case 'b': cmp = BreadthFirstCmp; break;
    default: break;
  }
  if (cmp == nullptr) return;
  if (n > 1) std::qsort(list->vec, static_cast<size_t>(n), sizeof(FileInfoPtr), cmp);
  list->sortKey = sortKey;
  list->sortOrder = sortOrder;
}

int ComputeRNames(FileInfoListPtr list, const char *dstdir, int parentFlag, int noChop) {
  if (dstdir == nullptr) dstdir = ".";
  const bool usable = UsableDir(dstdir);
  bool hadSeparator = false;
  const std::string_view parent = LastComponent(dstdir, &hadSeparator);
  int result = 0;
  std::string name;
  for (FileInfoPtr fip = list->first; fip != nullptr; fip = fip->next) {
    if (usable && parentFlag != 0 && hadSeparator && !parent.empty()) {
      if (!SetText(fip->lname, parent)) return -1;
    }
    if (fip->relname == nullptr) {
      FreeText(fip->rname);
      result = -1;
      continue;
    }
    const std::string_view rel = noChop != 0 ? std::string_view(fip->relname) : BaseName(fip->relname);
    name.clear();
    if (usable) name.append(dstdir).append("/");
    name.append(rel);
    // A cut name would name another file; refuse it instead.
    if (name.size() > kMaxTransferPathLen) {
      FreeText(fip->rname);
      result = -1;
      continue;
    }
    if (!SetText(fip->rname, name)) return -1;
  }
  return result;
}

int ComputeLNames(FileInfoListPtr list, const char *srcdir, const char *dstdir, int noChop) {
  std::string_view srcComp;
  if (srcdir != nullptr) {
    bool hadSeparator = false;
    srcComp = LastComponent(srcdir, &hadSeparator);
  }
  if (dstdir == nullptr) dstdir = ".";
  const bool usable = UsableDir(dstdir);
  int result = 0;
  std::string name;
  for (FileInfoPtr fip = list->first; fip != nullptr; fip = fip->next) {
    name.clear();
    if (usable) name.append(dstdir).append("/");
    bool refused = fip->relname == nullptr;
    if (noChop != 0) {
      if (fip->lname != nullptr) {
        name.append(fip->lname).append("/");
        FreeText(fip->lname);
      } else if (!srcComp.empty()) {
        name.append(srcComp).append("/");
      }
      if (!refused) name.append(fip->relname);
    } else {
      FreeText(fip->lname);
      if (!refused) {
        const std::string_view base = BaseName(fip->relname);
        // The base name comes from the server; it must name a file inside dstdir.
        refused = base.empty() || base == "." || base == "..";
        name.append(base);
      }
    }
    if (refused || name.size() > kMaxTransferPathLen) {
      FreeText(fip->lname);
      result = -1;
      continue;
    }
    if (!SetText(fip->lname, name)) return -1;
  }
  return result;
}

bool IsSafeRelativeName(const char *name, size_t len) {
  if (name == nullptr || len == 0) return false;
  const std::string_view s(name, len);
  if (s.front() == '/' || s.front() == '\\') return false;
  if (s.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = s.size();
    if (s.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

bool IsSafeRelativeName(const char *name) {
  return name != nullptr && IsSafeRelativeName(name, std::strlen(name));
}
