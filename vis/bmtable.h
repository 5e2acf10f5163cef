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
//     per bookmark (and, when another program rewrote the file meanwhile,
//     one read of its bookmarks and a sort of their digests).
//  5. A save never replaces what another program wrote since the last load
//     or save: under the file's lock it compares the file with what that
//     load read (by digest), and when it differs it applies only what the
//     table changed since (bookmarks taken out, changed or added, each
//     known by all its fields) to the file as it is now.
//  6. SaveAndReload and ShowBookmarkNotice tell the user through the host
//     list's message row (HostWinMsg, hostwin_hooks.h).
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

// Rewrites the file from the entries not deleted, passwords encoded, or
// applies their changes to another program's rewrite (convention 5, with a
// message, bmfile.h's, on what it did); with no entries it writes nothing.
// 0, or -1 with errno (EWOULDBLOCK: another program's save held the lock
// for seconds; the old file stays).
int SaveBookmarkTable();

// The step after every change of the table: saves it and loads it again,
// with interrupt and terminate held back and the bookmarks file's messages
// held back while curses runs. A failed save is told ("Could not save
// bookmarks: " and the reason of the step that failed): -1; else 0, after
// what became of the file (TakeBookmarkNotice), if anything, is told. A
// failed load ends the program (status 1) after curses. Pointers into the
// table are stale afterwards.
int SaveAndReload();

// Tells what became of the bookmarks file, when anything did since it was
// last told (TakeBookmarkNotice).
void ShowBookmarkNotice();

#endif
