// Lists of files: the entries of a parsed listing or of a multi-file
// transfer, with sorting and the remote and local name of every file.
//
// Conventions:
//  1. Results: a pointer (NULL when memory runs out), or 0 / -1.
//  2. The list owns every text of every record it holds and its vector; a
//     text is cleared (first byte NUL) before it is freed.
//  3. The FileInfoList record itself belongs to the caller; an all-zero
//     FileInfoList is a valid empty list.
//  4. Sorting works on the vector (VectorizeFileInfoList); the linked order
//     follows only after UnvectorizeFileInfoList.
//  5. Nothing here writes a log line.
#ifndef KAVEX_FTPLIB_FILEINFO_H
#define KAVEX_FTPLIB_FILEINFO_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <type_traits>

#include "ftplib/linelist.h"

struct FileInfo;
typedef FileInfo *FileInfoPtr;
typedef FileInfoPtr *FileInfoVec;

struct FileInfo {
  FileInfoPtr prev;
  FileInfoPtr next;
  char *relname;     // name relative to the listed or globbed directory
  char *rname;       // remote path of the transfer (ComputeRNames)
  char *rlinkto;     // target of a listed symbolic link, else NULL
  char *lname;       // local path of the transfer (ComputeLNames)
  char *plug;        // leading text of a long listing line, else NULL
  int type;          // '-' file, 'd' directory, 'l' symbolic link
  time_t mdtm;       // -1 when unknown
  int64_t size;      // -1 when unknown
  size_t relnameLen; // set by the listing parser, else 0
};

struct FileInfoList {
  FileInfoPtr first;
  FileInfoPtr last;
  FileInfoVec vec;  // NULL, or nFileInfos + 1 pointers ending in NULL
  size_t maxFileLen;
  size_t maxPlugLen;
  int nFileInfos;
  int sortKey;    // 0, 'n', 't', 's' or 'b'
  int sortOrder;  // 0, or the order character of the last sort
};
typedef FileInfoList *FileInfoListPtr;

static_assert(std::is_standard_layout_v<FileInfo> && std::is_trivially_copyable_v<FileInfo>);
static_assert(std::is_standard_layout_v<FileInfoList> &&
              std::is_trivially_copyable_v<FileInfoList>);

// Longest remote or local path a transfer name may have (its work buffer is one more).
constexpr size_t kMaxTransferPathLen = 511;

// Zeroes `fip`, then type '-', size -1, mdtm -1.
void InitFileInfo(FileInfoPtr fip);

// Zeroes every field of `list` (frees nothing).
void InitFileInfoList(FileInfoListPtr list);

// Appends a record holding *fip's members; ownership of its texts passes to the
// list. NULL when memory runs out (the caller then still owns the texts).
FileInfoPtr AddFileInfo(FileInfoListPtr list, const FileInfo *fip);

// Unlinks and frees `fip` with its texts; returns its successor.
FileInfoPtr RemoveFileInfo(FileInfoListPtr list, FileInfoPtr fip);

// Appends a deep copy of every record of `src`; -1 when a record cannot be
// allocated (records appended so far stay), else 0.
int ConcatFileInfoList(FileInfoListPtr dst, const FileInfoList *src);

// Appends one plain-file record whose relname is a copy of `name`; 0 or -1.
int ConcatFileToFileInfoList(FileInfoListPtr list, const char *name);

// Initialises `list` with one record per line of `lines` (NULL texts skipped);
// 0, or -1 at the first failure.
int LineListToFileInfoList(const LineList *lines, FileInfoListPtr list);

// Initialises `list` with one record for the line `lp`; 0 or -1.
int LineToFileInfoList(const Line *lp, FileInfoListPtr list);

// Frees every record, its texts and the vector; leaves `list` all zero.
void DisposeFileInfoListContents(FileInfoListPtr list);

// Builds list->vec in list order; on allocation failure the list is unchanged.
void VectorizeFileInfoList(FileInfoListPtr list);

// Relinks the records in vector order and frees the vector; no-op without one.
void UnvectorizeFileInfoList(FileInfoListPtr list);

// Sorts the vector by `sortKey` ('n' name, 't' time, 's' size, 'b' breadth
// first) and `sortOrder` ('a' or 'd'); no vector or an unknown pair: no change.
void SortFileInfoList(FileInfoListPtr list, int sortKey, int sortOrder);

// Comparators over two FileInfoVec elements (qsort's convention).
int NameCmp(const void *a, const void *b);
int ReverseNameCmp(const void *a, const void *b);
int TimeCmp(const void *a, const void *b);         // newer first
int ReverseTimeCmp(const void *a, const void *b);  // older first
int SizeCmp(const void *a, const void *b);         // larger first
int ReverseSizeCmp(const void *a, const void *b);  // smaller first
int BreadthFirstCmp(const void *a, const void *b); // shallower first

// Sets every record's rname from `dstdir` (NULL counts as ".") and relname
// (whole with noChop non-zero, else its base name); with `parentFlag` also sets
// lname to the last component of dstdir. A record whose name would pass
// kMaxTransferPathLen gets a NULL rname and the walk goes on; out of memory
// stops the walk. Returns 0, or -1 after either (callers skip NULL names).
int ComputeRNames(FileInfoListPtr list, const char *dstdir, int parentFlag, int noChop);

// Sets every record's lname under `dstdir` (NULL counts as "."), with noChop
// non-zero from the stored parent component (or srcdir's last component) and
// relname, else from relname's base name. A record whose name would pass
// kMaxTransferPathLen, or whose base name is empty, "." or "..", gets a NULL
// lname and the walk goes on; out of memory stops it. 0, or -1 after either.
int ComputeLNames(FileInfoListPtr list, const char *srcdir, const char *dstdir, int noChop);

#endif
