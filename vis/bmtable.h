// All bookmarks of the bookmarks file in one array in memory, sorted by name
// without regard to case, and written back whole after each change.
//
// Conventions:
//  1. gBookmarkTable holds gNumBookmarks entries and then at least one spare
//     entry of zero bytes; a caller adds a bookmark by filling the spare,
//     counting it, then saving and loading again.
//  2. Entries with `deleted` set stay until the next save leaves them out.
//  3. Each load allocates the array anew: pointers into it are stale after.
//  4. Loading and saving are linear: one counting pass, one array, one write
//     per bookmark.
#ifndef KAVEX_VIS_BMTABLE_H
#define KAVEX_VIS_BMTABLE_H

#include "vis/bookmark.h"

extern BookmarkPtr gBookmarkTable;  // NULL before the first load
extern int gNumBookmarks;           // entries in use, the spare not counted

// Reads the bookmarks file into a new array and sorts it; a missing or
// unreadable file gives an empty table. 0, or -1 out of memory (no array).
int LoadBookmarkTable();

// Sorts the entries in use by name, ignoring case (equal names in any order).
void SortBookmarks();

// The entry whose name equals key, ignoring case, or NULL.
BookmarkPtr SearchBookmarkTable(const char *key);

// Rewrites the file from the entries not deleted, passwords encoded; with no
// entries it writes nothing. 0, or -1 with errno (the old file stays).
int SaveBookmarkTable();

#endif
