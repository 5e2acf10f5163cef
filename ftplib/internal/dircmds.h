// The recursive removal behind FTPRmdir's recurse flag.
//
// Conventions:
//  1. Results as FTPRmdir's (ftplib/dircmds.h); no record check: callers
//     have made it.
#ifndef KAVEX_FTPLIB_INTERNAL_DIRCMDS_H
#define KAVEX_FTPLIB_INTERNAL_DIRCMDS_H

#include "ftplib/ftp.h"

// Removes directory `dir` with everything in it.
int FTPRmdirRecursive(FTPCIPtr cip, const char *dir);

#endif
