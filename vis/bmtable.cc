#include "vis/bmtable.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "strn/strn.h"
#include "vis/bmfile.h"
#include "vis/cursesutil.h"
#include "vis/hostwin_hooks.h"
#include "vis/internal/bookmarks.h"
#include "vis/internal/holdsignals.h"
#include "vis/internal/textfile.h"

BookmarkPtr gBookmarkTable = nullptr;
int gNumBookmarks = 0;

namespace {

// strcasecmp of the names: a Bookmark begins with its name.
int BookmarkSortProc(const Bookmark &a, const Bookmark &b) { return strcasecmp(a.bookmarkName, b.bookmarkName); }
int BookmarkSearchProc(const char *key, const Bookmark &b) { return strcasecmp(key, b.bookmarkName); }

// One bookmark as the last load read it.
struct LoadedEntry {
  uint64_t digest;
  char name[sizeof(Bookmark::bookmarkName)];
};

// What the last load read (or the last save wrote): whether that is the
// file and its digest, and every bookmark's digest and name. A save
// compares the file with it and, when another program has rewritten the
// file since, applies only what the table changed since then.
bool gLoadedFile = false;
uint64_t gLoadedDigest = 0;
std::vector<LoadedEntry> gLoaded;

constexpr char kMerged[] = "Another program changed the bookmarks meanwhile; your change was applied.";
constexpr char kReloaded[] = "Another program changed the bookmarks meanwhile; shown as they are now.";

// A digest with the index of its bookmark, sorted by digest.
using Keyed = std::vector<std::pair<uint64_t, size_t>>;

void SortKeyed(Keyed &k) { std::sort(k.begin(), k.end()); }

// Writes the bookmarks of list through the temporary file and renames it
// over the file; *digest (when given) = the written file's digest, or
// nothing when it cannot be read back. 0, or -1 with errno.
int WriteList(const std::vector<const Bookmark *> &list, std::optional<uint64_t> *digest) {
  FILE *tmp = OpenTmpBookmarkFile(static_cast<int>(list.size()));
  if (tmp == nullptr) return -1;
  for (const Bookmark *bm : list) {
    if (WriteBmLine(bm, tmp, 1) != 0) {
      const int err = errno;
      std::fclose(tmp);
      errno = err;
      return -1;
    }
  }
  // Every line is flushed: the file holds all of it.
  if (uint64_t d = 0; digest != nullptr && BmFileDigest(tmp, &d)) *digest = d;
  if (CloseTmpBookmarkFile(tmp) != 0) return -1;
  return SwapBookmarkFiles();
}

// gLoaded = the digest and the name of each bookmark of kept. Throws
// std::bad_alloc.
void SetLoaded(const std::vector<const Bookmark *> &kept) {
  gLoaded.resize(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    gLoaded[i].digest = BookmarkDigest(*kept[i]);
    Strncpy(gLoaded[i].name, kept[i]->bookmarkName, sizeof(LoadedEntry::name));
  }
}

// After a save: what the table now holds is what a later save compares
// with. fileDigest is the file's when it holds just that, nothing when it
// holds another program's bookmarks too (the next save merges again).
void SetBaseline(const std::vector<const Bookmark *> &kept, std::optional<uint64_t> fileDigest) {
  gLoadedFile = fileDigest.has_value();
  gLoadedDigest = fileDigest.value_or(0);
  try {
    SetLoaded(kept);
  } catch (const std::bad_alloc &) {
    // Without its baseline the next save adds the whole table to the file:
    // doubles, but nothing lost.
    gLoaded.clear();
    gLoadedFile = false;
  }
}

// Every entry of the table that is not deleted, in order.
std::vector<const Bookmark *> Kept() {
  std::vector<const Bookmark *> list;
  list.reserve(static_cast<size_t>(gNumBookmarks));
  for (int i = 0; i < gNumBookmarks; ++i)
    if (gBookmarkTable[i].deleted == 0) list.push_back(&gBookmarkTable[i]);
  return list;
}

// The table written whole: the file then holds just what it holds.
int WriteWhole(const std::vector<const Bookmark *> &kept) {
  std::optional<uint64_t> digest;
  if (WriteList(kept, &digest) != 0) return -1;
  SetBaseline(kept, digest);
  return 0;
}

// What the table changed since the load: the loaded bookmarks it no longer
// holds as they were read (deleted or edited: indexes into gLoaded), and
// those it holds that the load did not read (edited or added: indexes into
// kept). Equal bookmarks count one by one.
void ChangesSinceLoad(const std::vector<const Bookmark *> &kept, std::vector<size_t> *removed,
                      std::vector<size_t> *added) {
  Keyed now, then;
  for (size_t i = 0; i < kept.size(); ++i) now.emplace_back(BookmarkDigest(*kept[i]), i);
  for (size_t j = 0; j < gLoaded.size(); ++j) then.emplace_back(gLoaded[j].digest, j);
  SortKeyed(now);
  SortKeyed(then);
  size_t a = 0, b = 0;
  while (a < now.size() || b < then.size()) {
    if (b == then.size() || (a < now.size() && now[a].first < then[b].first)) {
      added->push_back(now[a++].second);
    } else if (a == now.size() || then[b].first < now[a].first) {
      removed->push_back(then[b++].second);
    } else {
      ++a;
      ++b;
    }
  }
  std::sort(added->begin(), added->end());  // in the table's order
}

// The file as another program left it (theirs, read from fp), with the
// table's changes since the load applied: the removed bookmarks taken out
// where they are still as this program read them, the added ones appended.
// A removed bookmark that the other program changed, renamed or deleted
// meanwhile is told, never lost: an edit of it is kept beside the other
// program's version, a deletion is not done. 0, or -1 with errno.
int SaveIntoTheirs(FILE *fp) {
  std::vector<Bookmark> theirs;
  Bookmark bm;
  while (GetNextBookmark(fp, &bm) == 0) theirs.push_back(bm);
  // A read failure has set the file aside: the table is written whole.
  const bool readWhole = !LineReader::Failed(fp);
  CloseBookmarkFile(fp);
  const std::vector<const Bookmark *> kept = Kept();
  if (!readWhole) return WriteWhole(kept);

  std::vector<size_t> removed, added;
  ChangesSinceLoad(kept, &removed, &added);
  if (removed.empty() && added.empty()) {
    BmMessage(kReloaded, kReloaded);
    SetBaseline(kept, std::nullopt);
    return 0;  // nothing of this program's to write
  }

  Keyed index;
  for (size_t k = 0; k < theirs.size(); ++k) index.emplace_back(BookmarkDigest(theirs[k]), k);
  SortKeyed(index);
  std::vector<bool> gone(theirs.size(), false);
  bool told = false;
  for (const size_t j : removed) {
    const LoadedEntry &was = gLoaded[j];
    auto it = std::lower_bound(index.begin(), index.end(), std::pair<uint64_t, size_t>(was.digest, 0));
    while (it != index.end() && it->first == was.digest && gone[it->second]) ++it;
    if (it != index.end() && it->first == was.digest) {
      gone[it->second] = true;
      continue;
    }
    bool named = false;
    for (size_t k = 0; k < theirs.size() && !named; ++k)
      named = !gone[k] && std::strcmp(theirs[k].bookmarkName, was.name) == 0;
    const char *what = nullptr;
    if (!added.empty())
      what = named ? "changed by another program meanwhile; both versions kept"
                   : "deleted or renamed by another program meanwhile; your version kept";
    else if (named)
      what = "changed by another program meanwhile; not deleted";
    if (what == nullptr) continue;  // deleted here and there
    const std::string line = std::string(was.name) + ": " + what + ".";
    BmMessage(line.c_str(), line.c_str());
    told = true;
  }
  if (!told) BmMessage(kMerged, kMerged);

  std::vector<const Bookmark *> list;
  list.reserve(theirs.size() + added.size());
  for (size_t k = 0; k < theirs.size(); ++k)
    if (!gone[k]) list.push_back(&theirs[k]);
  for (const size_t i : added) list.push_back(kept[i]);
  if (WriteList(list, nullptr) != 0) return -1;
  SetBaseline(kept, std::nullopt);
  return 0;
}

// Under the lock: the table written whole when the file is still the one
// the last load read (or there is none to keep), else merged into it.
int SaveLocked() {
  FILE *fp = OpenBookmarkFile(nullptr);
  uint64_t digest = 0;
  if (fp == nullptr || (gLoadedFile && BmFileDigest(fp, &digest) && digest == gLoadedDigest)) {
    CloseBookmarkFile(fp);
    return WriteWhole(Kept());
  }
  return SaveIntoTheirs(fp);
}

// What became of the file since it was last told (TakeBookmarkNotice), or "".
std::string TakeNotice() {
  char notice[512];
  return TakeBookmarkNotice(notice, sizeof(notice)) != 0 ? notice : "";
}

}  // namespace

int LoadBookmarkTable() {
  int nb = 0;
  FILE *fp = OpenBookmarkFile(&nb);
  if (fp == nullptr) nb = 0;
  gLoadedFile = fp != nullptr && BmFileDigest(fp, &gLoadedDigest);

  // Every byte zero: the entries the file fills, then the spare.
  std::free(gBookmarkTable);
  gNumBookmarks = 0;
  gLoaded.clear();
  gBookmarkTable = static_cast<BookmarkPtr>(std::calloc(static_cast<size_t>(nb) + 1, sizeof(Bookmark)));
  if (gBookmarkTable == nullptr) {
    gLoadedFile = false;
    CloseBookmarkFile(fp);
    return -1;
  }
  int n = 0;
  if (fp != nullptr)
    while (n < nb && GetNextBookmark(fp, &gBookmarkTable[n]) == 0) ++n;
  gNumBookmarks = n;
  CloseBookmarkFile(fp);
  SortBookmarks();
  try {
    // Nothing read is deleted: the whole table.
    SetLoaded(Kept());
  } catch (const std::bad_alloc &) {
    std::free(gBookmarkTable);
    gBookmarkTable = nullptr;
    gNumBookmarks = 0;
    gLoaded.clear();
    gLoadedFile = false;
    return -1;
  }
  return 0;
}

void SortBookmarks() {
  if (gBookmarkTable == nullptr || gNumBookmarks < 2) return;
  std::sort(gBookmarkTable, gBookmarkTable + gNumBookmarks,
            [](const Bookmark &a, const Bookmark &b) { return BookmarkSortProc(a, b) < 0; });
}

BookmarkPtr SearchBookmarkTable(const char *key) {
  if (gBookmarkTable == nullptr || gNumBookmarks < 1) return nullptr;
  BookmarkPtr end = gBookmarkTable + gNumBookmarks;
  BookmarkPtr it = std::lower_bound(gBookmarkTable, end, key,
                                    [](const Bookmark &b, const char *k) { return BookmarkSearchProc(k, b) > 0; });
  return it != end && BookmarkSearchProc(key, *it) == 0 ? it : nullptr;
}

int SaveBookmarkTable() {
  if (gBookmarkTable == nullptr || gNumBookmarks <= 0) return 0;
  const BookmarkFileLock lock;
  if (!lock.ok()) return -1;
  try {
    return SaveLocked();
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    return -1;
  }
}

int SaveAndReload() {
  int saved, err, loaded;
  {
    // No signal between the write of the bookmarks file and its rename, nor
    // during the reload.
    const HoldSignals hold;
    const int wasQuiet = gBookmarkQuiet;
    // The file's own messages would land on the screen: they are kept for
    // after the end, and shown on the message row below.
    if (gWinInit != 0) gBookmarkQuiet = 1;
    saved = SaveBookmarkTable();
    err = errno;
    loaded = LoadBookmarkTable();
    gBookmarkQuiet = wasQuiet;
    if (loaded < 0) {
      EndWin();
      std::fputs("Suddenly unable to re-load bookmarks.\n", stderr);
      Exit(1);
    }
  }
  const std::string notice = TakeNotice();
  if (saved == 0) {
    if (!notice.empty()) HostWinMsg(notice.c_str());
    return 0;
  }
  // EWOULDBLOCK: another program's save still holds the file's lock.
  std::string msg = std::string("Could not save bookmarks: ") +
                    (err == EWOULDBLOCK ? "another program is saving them" : std::strerror(err));
  if (!notice.empty()) msg += "  " + notice;
  HostWinMsg(msg.c_str());
  return -1;
}

void ShowBookmarkNotice() {
  const std::string notice = TakeNotice();
  if (!notice.empty()) HostWinMsg(notice.c_str());
}
