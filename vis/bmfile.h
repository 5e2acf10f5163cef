// The bookmarks file "bookmarks" in the user program directory: opening it
// and reading it bookmark by bookmark, the temporary file of a rewrite,
// look-up by name or abbreviation, and replacing one bookmark.
//
// Conventions:
//  1. Messages go to standard error with the bookmarks file's path, unless
//     gBookmarkQuiet holds them back until FlushBookmarkMessages; errno
//     survives them. What became of the file (set aside, saved into another
//     program's rewrite) is also kept as one line for a message row
//     (TakeBookmarkNotice). A NULL stream means no bookmarks to read;
//     callers treat it as an empty file.
//  2. A rewrite is written whole under "bookmarks-tmp-<pid>.txt" (mode 0600),
//     synced, and renamed over the old file in one step: there is no moment
//     without a file, and a failed rewrite leaves the old one in place.
//     Rewrites hold an advisory lock on "bookmarks.lock", so that programs
//     that take it never rewrite the file at the same time.
//  3. Only a regular file is read; it is opened without waiting, so a FIFO
//     or a device is refused at once. A file that cannot be read whole (it
//     is no regular file, cannot be opened or read, or its header is
//     unknown) is moved aside to its path + ".bad", an old version to its
//     path + ".v<version>", or when that name is taken to the first free
//     one with ".1", ".2", ... after it: no later rewrite or move replaces it.
//  4. Lines of any length are read whole. One line buffer: not for threads.
#ifndef KAVEX_VIS_BMFILE_H
#define KAVEX_VIS_BMFILE_H

#include <cstddef>
#include <cstdio>

#include "vis/bookmark.h"

// The file's name in the program directory.
inline constexpr char kBookmarkFileName[] = "bookmarks";
// Its older name: such a file is renamed to "bookmarks" when that is missing.
inline constexpr char kOldBookmarkFileName[] = "hosts";
// The format version written; 3 and later are read, older files set aside.
constexpr int kBookmarkFileVersion = 8;
// The lock file of the rewrites, beside it. Never removed.
inline constexpr char kBookmarkLockFileName[] = "bookmarks.lock";

// How GetBookmark matches: 0, names only; other values, abbreviations and
// host names too. Starts at 0.
extern int gBookmarkMatchMode;

// Non-zero: the messages of the bookmarks file are kept, not written (while
// a full-screen program owns the terminal). Starts at 0.
extern int gBookmarkQuiet;

// Writes the messages kept while gBookmarkQuiet was set to standard error
// and forgets them.
void FlushBookmarkMessages();

// dst (dstSize bytes, cut like display text) = what became of the file since
// the last call, as one line for a message row (notices joined by two
// blanks), and forgets it. 1, or 0 with dst untouched when there is none.
int TakeBookmarkNotice(char *dst, size_t dstSize);

// Opens the bookmarks file and checks its header; the stream at the first
// bookmark line, or NULL. With numBookmarks0, counts the bookmarks first.
FILE *OpenBookmarkFile(int *numBookmarks0);

// Reads the next bookmark into *bmp (other lines are skipped). 0, or -1 at
// the end of the file or on a read failure, with *bmp untouched.
int GetNextBookmark(FILE *fp, BookmarkPtr bmp);

// Closes a stream of OpenBookmarkFile; NULL does nothing.
void CloseBookmarkFile(FILE *fp);

// Creates this process's temporary file with the header announcing nb
// bookmarks ("??" for nb 0 or less). The stream, or NULL after the messages
// (none without a user program directory).
FILE *OpenTmpBookmarkFile(int nb);

// *bmp = the bookmark named bmabbr (any case), or in other match modes the
// best abbreviation or host match. 0, or -1 (bmp zeroed when a file was read).
int GetBookmark(const char *bmabbr, BookmarkPtr bmp);

// Rewrites the file, under the lock, with *bmp in place of every line of its
// name, or appended; the password stored only when savePassword is 1. 0, or
// -1 after the messages.
int PutBookmark(BookmarkPtr bmp, int savePassword);

#endif
