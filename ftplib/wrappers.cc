/*
 * Forwards short argument lists to the long transfer and listing calls, filling each parameter the
 * caller cannot set with a constant. Calls without a suffix fix the type to kTypeBinary, the Ascii
 * ones fix it to kTypeAscii, and those ending in 2 take it from the caller. No state is kept here,
 * so session, paths and result pass straight through. Delete, progress of a resume through
 * resumeProc, and tar are out of reach from these calls; code that needs them has to use the long
 * forms.
 */
#include "ftplib/wrappers.h"

#include "ftplib/dircmds.h"
#include "ftplib/download.h"
#include "ftplib/listing.h"
#include "ftplib/multi.h"
#include "ftplib/upload.h"

int FTPGetOneFile(FTPCIPtr cip, const char *file, const char *dstfile) {
  // The descriptor is -1 because 0 would be a valid one, normally standard input.
  return FTPGetOneFile3(cip, file, dstfile, kTypeBinary, /*fdtouse=*/-1, /*resumeflag=*/0, /*appendflag=*/0,
                        /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0);
}

int FTPGetOneFile2(FTPCIPtr cip, const char *file, const char *dstfile, int xtype, int fdtouse, int resumeflag,
                   int appendflag) {
  // Both resumeflag and appendflag come from the caller here, in that order. They are plain ints,
  // so swapping them would still compile.
  return FTPGetOneFile3(cip, file, dstfile, xtype, fdtouse, resumeflag, appendflag, /*deleteflag=*/0,
                        /*resumeProc=*/nullptr, /*reserved=*/0);
}

int FTPGetOneFileAscii(FTPCIPtr cip, const char *file, const char *dstfile) {
  return FTPGetOneFile3(cip, file, dstfile, kTypeAscii, /*fdtouse=*/-1, /*resumeflag=*/0, /*appendflag=*/0,
                        /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0);
}

int FTPGetFiles(FTPCIPtr cip, const char *pattern, const char *dstdir, int recurse, int doGlob) {
  return FTPGetFiles3(cip, pattern, dstdir, recurse, doGlob, kTypeBinary, /*resumeflag=*/0, /*appendflag=*/0,
                      /*deleteflag=*/0, /*tarflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0);
}

int FTPGetFiles2(FTPCIPtr cip, const char *pattern, const char *dstdir, int recurse, int doGlob, int xtype,
                 int resumeflag, int appendflag) {
  // Only the settings after appendflag are fixed. With xtype kTypeAscii, resumeflag 1 and
  // appendflag 0, FTPGetFiles3 receives exactly those three, then 0 for both delete and tar.
  return FTPGetFiles3(cip, pattern, dstdir, recurse, doGlob, xtype, resumeflag, appendflag, /*deleteflag=*/0,
                      /*tarflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0);
}

int FTPGetFilesAscii(FTPCIPtr cip, const char *pattern, const char *dstdir, int recurse, int doGlob) {
  return FTPGetFiles3(cip, pattern, dstdir, recurse, doGlob, kTypeAscii, /*resumeflag=*/0, /*appendflag=*/0,
                      /*deleteflag=*/0, /*tarflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0);
}

int FTPPutOneFile(FTPCIPtr cip, const char *file, const char *dstfile) {
  return FTPPutOneFile3(cip, file, dstfile, kTypeBinary, /*fdtouse=*/-1, /*appendflag=*/0, /*tmppfx=*/nullptr,
                        /*tmpsfx=*/nullptr, /*resumeflag=*/0, /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0);
}

int FTPPutOneFile2(FTPCIPtr cip, const char *file, const char *dstfile, int xtype, int fdtouse, int appendflag,
                   const char *tmppfx, const char *tmpsfx) {
  // The upload order differs from the download one: appendflag follows fdtouse directly, and
  // resumeflag comes only after the two name affixes. Copying an argument list from a download
  // wrapper would put values in the wrong slots.
  return FTPPutOneFile3(cip, file, dstfile, xtype, fdtouse, appendflag, tmppfx, tmpsfx, /*resumeflag=*/0,
                        /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0);
}

int FTPPutOneFileAscii(FTPCIPtr cip, const char *file, const char *dstfile) {
  return FTPPutOneFile3(cip, file, dstfile, kTypeAscii, /*fdtouse=*/-1, /*appendflag=*/0, /*tmppfx=*/nullptr,
                        /*tmpsfx=*/nullptr, /*resumeflag=*/0, /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0);
}

int FTPPutFiles(FTPCIPtr cip, const char *pattern, const char *dstdir, int recurse, int doGlob) {
  // Unlike the single-file upload, the batch form has no descriptor parameter, so appendflag
  // follows the type directly.
  return FTPPutFiles3(cip, pattern, dstdir, recurse, doGlob, kTypeBinary, /*appendflag=*/0, /*tmppfx=*/nullptr,
                      /*tmpsfx=*/nullptr, /*resumeflag=*/0, /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0);
}

int FTPPutFiles2(FTPCIPtr cip, const char *pattern, const char *dstdir, int recurse, int doGlob, int xtype,
                 int appendflag, const char *tmppfx, const char *tmpsfx) {
  // tmppfx and tmpsfx are handed on as given, null included; the other upload wrappers pass null
  // for both.
  return FTPPutFiles3(cip, pattern, dstdir, recurse, doGlob, xtype, appendflag, tmppfx, tmpsfx, /*resumeflag=*/0,
                      /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0);
}

int FTPPutFilesAscii(FTPCIPtr cip, const char *pattern, const char *dstdir, int recurse, int doGlob) {
  return FTPPutFiles3(cip, pattern, dstdir, recurse, doGlob, kTypeAscii, /*appendflag=*/0, /*tmppfx=*/nullptr,
                      /*tmpsfx=*/nullptr, /*resumeflag=*/0, /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0);
}

int FTPListToMemory(FTPCIPtr cip, const char *pattern, LineListPtr llines, const char *lsflags) {
  // tryMLSD is a pointer, not an int flag like blankLines before it, so it is switched off with
  // null.
  return FTPListToMemory2(cip, pattern, llines, lsflags, /*blankLines=*/1, /*tryMLSD=*/nullptr);
}
