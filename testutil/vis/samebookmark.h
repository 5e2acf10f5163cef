// The comparison of two bookmarks that the tests and the fuzz targets share.
// Header-only: the fuzz targets link no test library.
//
// Conventions:
//  1. Bookmarks are plain records; texts compare up to their NUL.
#ifndef KAVEX_TESTUTIL_VIS_SAMEBOOKMARK_H
#define KAVEX_TESTUTIL_VIS_SAMEBOOKMARK_H

#include <cstring>

#include "vis/bookmark.h"

namespace vistest {

// Every field of a and b equal (texts up to their NUL; deleted included).
inline bool SameBookmark(const Bookmark &a, const Bookmark &b) {
  auto same = [](const char *x, const char *y) { return std::strcmp(x, y) == 0; };
  return same(a.bookmarkName, b.bookmarkName) && same(a.name, b.name) && same(a.user, b.user) &&
         same(a.pass, b.pass) && same(a.acct, b.acct) && same(a.dir, b.dir) && same(a.ldir, b.ldir) &&
         a.xferType == b.xferType && a.port == b.port && a.lastCall == b.lastCall && a.hasSIZE == b.hasSIZE &&
         a.hasMDTM == b.hasMDTM && a.hasPASV == b.hasPASV && a.isUnix == b.isUnix && same(a.lastIP, b.lastIP) &&
         same(a.comment, b.comment) && a.xferMode == b.xferMode && a.hasUTIME == b.hasUTIME &&
         a.deleted == b.deleted;
}

}  // namespace vistest

#endif
