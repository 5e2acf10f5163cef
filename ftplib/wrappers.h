// The transfer and listing calls with short, fixed argument lists.
//
// Conventions:
//  1. Each calls one full operation (download.h, upload.h, multi.h,
//     listing.h) and returns its result unchanged; nothing is checked here.
//  2. None resumes: downloads overwrite (or append), uploads overwrite.
#ifndef KAVEX_FTPLIB_WRAPPERS_H
#define KAVEX_FTPLIB_WRAPPERS_H

#include "ftplib/ftp.h"
#include "ftplib/linelist.h"

// FTPGetOneFile3 in binary.
int FTPGetOneFile(FTPCIPtr cip, const char *file, const char *dstfile);
// FTPGetOneFile3 without delete.
int FTPGetOneFile2(FTPCIPtr cip, const char *file, const char *dstfile, int xtype, int fdtouse, int resumeflag,
                   int appendflag);
// FTPGetOneFile3 in ASCII.
int FTPGetOneFileAscii(FTPCIPtr cip, const char *file, const char *dstfile);
// FTPGetFiles3 in binary.
int FTPGetFiles(FTPCIPtr cip, const char *pattern, const char *dstdir, int recurse, int doGlob);
// FTPGetFiles3 without delete.
int FTPGetFiles2(FTPCIPtr cip, const char *pattern, const char *dstdir, int recurse, int doGlob, int xtype,
                 int resumeflag, int appendflag);
// FTPGetFiles3 in ASCII.
int FTPGetFilesAscii(FTPCIPtr cip, const char *pattern, const char *dstdir, int recurse, int doGlob);
// FTPPutOneFile3 in binary.
int FTPPutOneFile(FTPCIPtr cip, const char *file, const char *dstfile);
// FTPPutOneFile3 without resume and delete.
int FTPPutOneFile2(FTPCIPtr cip, const char *file, const char *dstfile, int xtype, int fdtouse, int appendflag,
                   const char *tmppfx, const char *tmpsfx);
// FTPPutOneFile3 in ASCII.
int FTPPutOneFileAscii(FTPCIPtr cip, const char *file, const char *dstfile);
// FTPPutFiles3 in binary.
int FTPPutFiles(FTPCIPtr cip, const char *pattern, const char *dstdir, int recurse, int doGlob);
// FTPPutFiles3 without resume and delete.
int FTPPutFiles2(FTPCIPtr cip, const char *pattern, const char *dstdir, int recurse, int doGlob, int xtype,
                 int appendflag, const char *tmppfx, const char *tmpsfx);
// FTPPutFiles3 in ASCII.
int FTPPutFilesAscii(FTPCIPtr cip, const char *pattern, const char *dstdir, int recurse, int doGlob);
// FTPListToMemory2 keeping blank lines, without MLSD.
int FTPListToMemory(FTPCIPtr cip, const char *pattern, LineListPtr llines, const char *lsflags);

#endif
