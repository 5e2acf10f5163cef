// Internals of the bookmarks file shared by its reader, its writer and the
// table's save.
//
// Conventions:
//  1. Sizes are full buffer sizes.
//  2. Results are 0 or -1 with errno; nothing here prints.
#ifndef KAVEX_VIS_INTERNAL_BOOKMARKS_H
#define KAVEX_VIS_INTERNAL_BOOKMARKS_H

#include <cstddef>
#include <cstdio>

#include "vis/bookmark.h"

// The buffer that holds the escaped text of any value of a field of
// fieldSize bytes: each character may become three.
constexpr size_t BmEscapedSize(size_t fieldSize) { return 3 * (fieldSize - 1) + 1; }

// dst (dsize bytes) = src escaped for a text field; a piece that does not fit
// in the room left is dropped (later ones that fit are written). Returns dst.
char *BmEscapeTok(char *dst, size_t dsize, const char *src);

// 0 to 15 for a hexadecimal digit of either case, else -1.
int HexCharToNibble(int c);

// True when host name s begins with "ftp" or "www", in any case: a label
// that names the service, not the site.
bool BeginsWithFtpOrWww(const char *s);

// Writes bmp's line and flushes outfp; field 4 holds the encoded password
// only when savePassword is exactly 1. 0, or -1 at the first failure.
int WriteBmLine(BookmarkPtr bmp, FILE *outfp, int savePassword);

// Finishes the stream of OpenTmpBookmarkFile (flush, sync, close). 0 or -1.
int CloseTmpBookmarkFile(FILE *fp);

// Renames this process's temporary file over the bookmarks file. 0 or -1.
int SwapBookmarkFiles();

#endif
