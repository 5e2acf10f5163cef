// Parsers of directory listings: long listings (ls -l and recursive ls -lR,
// with DOS-style lines as a fallback) and MLSD/MLST fact lines.
//
// Conventions:
//  1. Line parsers return 0 for a parsed line, kListLineRejected (-1) for a
//     line that is no entry, and kListLineTooLong (-3) for a line, name or link
//     target that does not fit its buffer: such a text is refused, never cut.
//  2. Listing dates and times are local time (mktime); MLST "modify" facts
//     are UTC. (time_t)-1 is an unknown time, -1 an unknown size.
//  3. Sizes are runs of digits read as signed 64-bit values; a size beyond
//     that range rejects its line, an MLST size that is no digits stays -1.
//  4. The list parsers initialise the FileInfoList they are given; it then owns
//     every record (fileinfo.h). Input lines are never modified.
//  5. An entry needs a name: a listing line with an empty name is rejected
//     (UnMlsT alone gives an empty name, for the facts of MLST).
//  6. Nothing here talks to a server or writes a log line.
#ifndef KAVEX_FTPLIB_PARSERS_H
#define KAVEX_FTPLIB_PARSERS_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <type_traits>

#include "ftplib/fileinfo.h"
#include "ftplib/linelist.h"

constexpr int kListLineRejected = -1;
constexpr int kMlstSelfOrParent = -2;  // a "cdir" or "pdir" entry, which callers skip
constexpr int kListLineTooLong = -3;

// Longest long-listing line and directory header the parsers take (their
// buffers hold 256 bytes).
constexpr size_t kMaxLsLineLen = 255;
// Longest MLSD line taken: one of 511 characters may be the first piece of a
// longer line that the in-memory listing split, so it is refused.
constexpr size_t kMaxMlsdLineLen = 510;

struct MLstItem {
  char fname[512];   // at most 511 characters
  char linkto[512];  // never filled by the fact parser
  int ftype;         // '-' file, 'd' directory
  int64_t fsize;     // -1 unknown
  time_t ftime;      // -1 unknown
  int mode;          // permission bits (& 0777), -1 unknown
  int uid;
  int gid;
  char perm[16];   // "perm" fact, cut at 15 characters
  char owner[16];  // "UNIX.owner" fact, cut at 15 characters
  char group[16];  // "UNIX.group" fact, cut at 15 characters
};
typedef MLstItem *MLstItemPtr;

static_assert(std::is_standard_layout_v<MLstItem> && std::is_trivially_copyable_v<MLstItem>);

// Month 0-11 of an English three-letter month name, decided by its letters
// alone; most texts that are no month name give 0. `text` must be terminated.
int LsMonthNameToNum(const char *text);

// Parses one long-listing line: fname = the first curdirLen bytes of curdir
// and the name; linkto = a link's target or empty; plugend = length of the
// text before the size. linkto, fsize and mdtm may be NULL. A date without a
// year takes `thisYear`, moved by one when that is over 181 days from `now`.
// 0, -1 or -3.
int UnLslRLine(const char *line, const char *curdir, size_t curdirLen, char *fname,
               size_t fnamesize, char *linkto, size_t linktosize, int *ftype, int64_t *fsize,
               time_t *mdtm, time_t now, int thisYear, size_t *plugend);

// Parses one DOS-style line ("MM-DD-YY  hh:mmAM  <DIR>|size  name") the same
// way; fsize (may be NULL) is 0 for a directory. 0, -1 or -3.
int UnDosLine(const char *line, const char *curdir, size_t curdirLen, char *fname,
              size_t fnamesize, int *ftype, int64_t *fsize, time_t *mdtm);

// Parses a (recursive) long listing, one line per element, into `list`; DOS
// lines are tried too for kFtpServerMicrosoft. 0 when no line was tried as an
// entry, else the number of entries added, or -1 when none was.
int UnLslR(FileInfoListPtr list, const LineList *lines, int serverType);
// The same; *tooLong (when not NULL) receives how many lines and headers were
// refused for length. Entries under a refused header are skipped unnamed.
int UnLslR(FileInfoListPtr list, const LineList *lines, int serverType, int *tooLong);

// Parses one MLST/MLSD fact line into *mlip (defaults first). 0;
// kListLineRejected for a malformed line or an entry of another type;
// kMlstSelfOrParent for "cdir"/"pdir"; kListLineTooLong for a line of 1024
// characters or more or a name of more than 511.
int UnMlsT(const char *line, MLstItemPtr mlip);

// Parses an MLSD listing into `list`. 0 when `lines` is empty, else the
// entries added plus the "cdir"/"pdir" lines, or -1 when that is 0.
int UnMlsD(FileInfoListPtr list, const LineList *lines);
// The same; *tooLong (when not NULL) receives how many lines were refused for
// length (kMaxMlsdLineLen, or the limits of UnMlsT).
int UnMlsD(FileInfoListPtr list, const LineList *lines, int *tooLong);

#endif
