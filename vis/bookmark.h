// One FTP bookmark and its line in the bookmarks file: defaults, the reading
// of a line, a default name made from a host name, and the ftp:// text.
//
// Conventions:
//  1. Plain record: text fields are always NUL-terminated within their size;
//     a value read from a line is cut to its field, as the file's format
//     has always had it (the other programs of the family read it so too).
//  2. A line holds 22 comma-separated fields. In text fields (the last
//     address too) a backslash, a comma and "$" are written after a
//     backslash, bytes outside printable ASCII as "$%02x"; every field is
//     written whole. A type or mode letter the field does not know, or a
//     port outside 0 to 65535, is neither read nor written: the default
//     stands instead, so the line always reads back as it was written.
//  3. Passwords are plain text in memory and "*encoded*" with base64 in
//     the file.
//  4. Nothing here touches a file; the file itself is bmfile.h's.
#ifndef KAVEX_VIS_BOOKMARK_H
#define KAVEX_VIS_BOOKMARK_H

#include <cstddef>
#include <ctime>
#include <type_traits>

// The transfer type letter that only bookmarks know (the others: ftplib/ftp.h).
constexpr int kTypeTenex = 'T';

// One bookmark, in the order of its line's fields.
struct Bookmark {
  char bookmarkName[16];  // key of the table and of look-ups
  char name[64];          // host name or numeric address text
  char user[64];          // empty: anonymous
  char pass[64];
  char acct[64];
  char dir[160];          // remote directory after login
  char ldir[160];         // local directory
  int xferType;           // 'A', 'I' or 'T' (also 'E', and 'B' for 'I')
  unsigned int port;      // 0 to 65535; 0: the default FTP port
  time_t lastCall;        // 0 to 4294967295 seconds since the epoch; 0: never
  int hasSIZE;            // tri-state: -1 unknown, 0 no, 1 yes
  int hasMDTM;
  int hasPASV;
  int isUnix;             // 1: a UNIX server
  char lastIP[32];        // last known numeric address
  char comment[128];
  int xferMode;           // 'S': stream (also 'B', 'C')
  int hasUTIME;           // tri-state: SITE UTIME
  int deleted;            // 1: left out of the next table save; never stored
};
typedef Bookmark *BookmarkPtr;
static_assert(std::is_standard_layout_v<Bookmark> && std::is_trivially_copyable_v<Bookmark>);

// Zeroes every byte of *bmp, then sets type 'I', mode 'S', isUnix 1 and the
// tri-states to unknown (the port stays 0).
void SetBookmarkDefaults(BookmarkPtr bmp);

// Fills *bmp from the defaults and the fields of line (no newline). Returns
// -1 for fewer than 6 fields (not a bookmark), 0 for 6 to 12, 3 for 13 to
// 19, 7 for 20 or 21, 8 for 22, 99 for more (those are ignored).
int ParseHostLine(const char *line, BookmarkPtr bmp);

// dst (siz bytes) = the bookmark name of host name src: its first label, or
// the second after one beginning with "ftp" or "www"; "" for digits only.
void DefaultBookmarkName(char *dst, size_t siz, const char *src);

// url (urlsize bytes) = the bookmark's ftp:// text, a password shown as
// "PASSWORD"; cut to urlsize like the display text it is.
void BookmarkToURL(BookmarkPtr bmp, char *url, size_t urlsize);

#endif
