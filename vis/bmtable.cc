#include "vis/bmtable.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "vis/bmfile.h"
#include "vis/internal/bookmarks.h"

BookmarkPtr gBookmarkTable = nullptr;
int gNumBookmarks = 0;

namespace {

// strcasecmp of the names: a Bookmark begins with its name.
int BookmarkSortProc(const Bookmark &a, const Bookmark &b) { return strcasecmp(a.bookmarkName, b.bookmarkName); }
int BookmarkSearchProc(const char *key, const Bookmark &b) { return strcasecmp(key, b.bookmarkName); }

}  // namespace

int LoadBookmarkTable() {
  int nb = 0;
  FILE *fp = OpenBookmarkFile(&nb);
  if (fp == nullptr) nb = 0;

  // Every byte zero: the entries the file fills, then the spare.
  std::free(gBookmarkTable);
  gNumBookmarks = 0;
  gBookmarkTable = static_cast<BookmarkPtr>(std::calloc(static_cast<size_t>(nb) + 1, sizeof(Bookmark)));
  if (gBookmarkTable == nullptr) {
    CloseBookmarkFile(fp);
    return -1;
  }
  int n = 0;
  if (fp != nullptr)
    while (n < nb && GetNextBookmark(fp, &gBookmarkTable[n]) == 0) ++n;
  gNumBookmarks = n;
  CloseBookmarkFile(fp);
  SortBookmarks();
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
  const int kept = static_cast<int>(std::count_if(gBookmarkTable, gBookmarkTable + gNumBookmarks,
                                                  [](const Bookmark &b) { return b.deleted == 0; }));
  FILE *tmp = OpenTmpBookmarkFile(kept);
  if (tmp == nullptr) return -1;
  for (int i = 0; i < gNumBookmarks; ++i) {
    if (gBookmarkTable[i].deleted != 0) continue;
    if (WriteBmLine(&gBookmarkTable[i], tmp, 1) != 0) {
      const int err = errno;
      std::fclose(tmp);
      errno = err;
      return -1;
    }
  }
  if (CloseTmpBookmarkFile(tmp) != 0) return -1;
  return SwapBookmarkFiles();
}
