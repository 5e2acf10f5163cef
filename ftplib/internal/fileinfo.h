// The guard the multi-file transfers and the recursive removal put on names
// that come from a server.
//
// Conventions:
//  1. Pure: no state, no allocation.
#ifndef KAVEX_FTPLIB_INTERNAL_FILEINFO_H
#define KAVEX_FTPLIB_INTERNAL_FILEINFO_H

#include <cstddef>

// True when `name` (of `len` bytes) may be used below a local folder: not
// empty, not absolute, no ".." component, no NUL, CR or LF byte. Both "/" and
// "\\" count as separators.
bool IsSafeRelativeName(const char *name, size_t len);
bool IsSafeRelativeName(const char *name);  // `name` terminated; NULL is unsafe

#endif
