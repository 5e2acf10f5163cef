// The download engine: one remote file into a local file or a caller's
// descriptor, with the resume decision, CR removal in ASCII mode, the local
// file's time kept equal to the remote one, and the progress statistics.
//
// Conventions:
//  1. Results: 0, or a negative kFtpErr code (also in errNo).
//  2. An existing local file is never truncated before the server has
//     accepted the data command; a file this call created is removed when the
//     command never started; a partial file left by a failure midway stays
//     (with the remote time) for a later resume.
//  3. Flags count as set only when they equal 1.
//  4. A binary download whose size is known (SIZE, MLST, a listing) must end
//     with a local file of that size, start point plus bytes received: fewer
//     bytes fail with kFtpErrDataTransferFailed and the part stays for a
//     resume; more after an accepted restart (the server sent from byte 0)
//     fail with it too and leave the file empty, to be fetched whole next
//     time. ASCII sizes are not compared.
//  5. Writes to the local file or descriptor never raise SIGPIPE: a reader
//     that has gone gives kFtpErrFileWrite.
//  6. A local file this call opened carries the remote time from the moment
//     it is ours (created, emptied for the whole file once the server sends
//     it, or resumed) to the end of the call, whatever ends it; an existing
//     file gets it only then. A program that ends on a signal in the middle
//     calls FTPStampPartialDownload from its handler for the same.
#ifndef KAVEX_FTPLIB_DOWNLOAD_H
#define KAVEX_FTPLIB_DOWNLOAD_H

#include <cstdint>
#include <ctime>

#include "ftplib/ftp.h"

// Resume decisions (returned by the resume callbacks).
constexpr int kResumeDecisionSkip = 1;
constexpr int kResumeDecisionResume = 2;
constexpr int kResumeDecisionOverwrite = 3;
constexpr int kResumeDecisionAppend = 4;
constexpr int kResumeDecisionBestGuess = 5;

// Local modification times within this many seconds before now may come
// from a clock that disagrees with the server's: their comparison is not trusted.
constexpr time_t kClockSkewWindow = 46199;

// Async-signal-safe: gives the local file of the download in progress, once
// it is ours (convention 6), the remote modification time again, as a write
// since its last stamp may have changed it; nothing when there is none.
void FTPStampPartialDownload();

// Downloads `file` to `dstfile` (or to `fdtouse` when >= 0), following a
// symbolic link at `dstfile` as cp does. `reserved` is unused.
int FTPGetOneFile3(FTPCIPtr cip, const char *file, const char *dstfile, int xtype, int fdtouse, int resumeflag,
                   int appendflag, int deleteflag, ConfirmResumeDownloadProc resumeProc, int reserved);

#endif
