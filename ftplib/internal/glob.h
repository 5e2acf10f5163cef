// The pieces of globbing and the recursive lists that only the library
// calls: the "~" expansion, the merge of a remote match's entries, and the
// recursive remote list with its own results.
//
// Conventions:
//  1. Results and list ownership as in ftplib/glob.h.
#ifndef KAVEX_FTPLIB_INTERNAL_GLOB_H
#define KAVEX_FTPLIB_INTERNAL_GLOB_H

#include <cstddef>

#include "ftplib/fileinfo.h"
#include "ftplib/ftp.h"
#include "ftplib/linelist.h"

// As FTPRemoteRecursiveFileList1, also telling the recursive listing's own
// result (*listResult, when rdir is a directory) and adding to *refused the
// names refused because they would not fit (both may be NULL).
int RemoteTreeList(FTPCIPtr cip, const char *rdir, FileInfoListPtr files, int *listResult, int *refused);

// "~" and "~user" at the start of `pattern` replaced by the home directory,
// in place, bounded by `size`.
void ExpandTilde(char *pattern, size_t size);

// Merges the NLST entries below one matched directory into that directory;
// a pattern longer than kMaxRemoteGlobPattern (ftplib/glob.h) leaves the list
// as it is.
void RemoteGlobCollapse(const char *pattern, LineListPtr fileList);

#endif
