// Internals of the bookmarks file shared by its reader, its writer and the
// table's save.
//
// Conventions:
//  1. Sizes are full buffer sizes.
//  2. Results are 0 or -1 with errno; nothing here prints but BmMessage.
//  3. Digests are 64-bit FNV-1a: they tell within one run whether a file or
//     a bookmark is still what was read; they are never stored.
#ifndef KAVEX_VIS_INTERNAL_BOOKMARKS_H
#define KAVEX_VIS_INTERNAL_BOOKMARKS_H

#include <cstddef>
#include <cstdint>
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
int WriteBmLine(const Bookmark *bmp, FILE *outfp, int savePassword);

// Finishes the stream of OpenTmpBookmarkFile (flush, sync, close). 0 or -1.
int CloseTmpBookmarkFile(FILE *fp);

// Renames this process's temporary file over the bookmarks file. 0 or -1.
int SwapBookmarkFiles();

// The digest of no bytes, and h continued over n bytes at p.
constexpr uint64_t kDigestStart = 14695981039346656037ULL;
constexpr uint64_t DigestBytes(uint64_t h, const void *p, size_t n) {
  const auto *b = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ULL;
  return h;
}

// The digest of every field the file stores, as WriteBmLine writes it
// (texts up to their NUL; not `deleted`): equal for a bookmark and its line
// read back.
uint64_t BookmarkDigest(const Bookmark &bm);

// *digest = the digest of the whole file behind fp, read from its start
// without moving the stream. False when it cannot be read.
bool BmFileDigest(FILE *fp, uint64_t *digest);

// A message of the bookmarks file: line (without its line end) on standard
// error, or kept while gBookmarkQuiet is set; row, when not NULL, is added
// to the notice for a message row.
void BmMessage(const char *line, const char *row);

// Orders the rewrites of the bookmarks file between programs while it
// lives: an exclusive advisory lock (flock) on kBookmarkLockFileName beside
// the file, which, unlike the file itself, outlives every rename. Waits a
// few seconds for another program's rewrite; on a file system without
// locks it goes on without one.
class BookmarkFileLock {
 public:
  BookmarkFileLock();
  ~BookmarkFileLock();
  BookmarkFileLock(const BookmarkFileLock &) = delete;
  BookmarkFileLock &operator=(const BookmarkFileLock &) = delete;
  // False when it was not taken: errno says why (EWOULDBLOCK, another
  // program still holds it).
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

#endif
