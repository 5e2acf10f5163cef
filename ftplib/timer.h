// The transfer timer: elapsed time, rate, percentage and time left of the
// current transfer in the session's statistics, and the progress callback.
//
// Conventions:
//  1. One set of statistics per session; FTPInitIOTimer starts it afresh and
//     the values stay after FTPStopIOTimer until the next transfer.
//  2. The callback reads the statistics from the record; it is told at the
//     start, at most once per wall-clock second, and at the end.
//  3. Nothing here checks the record's magic.
#ifndef KAVEX_FTPLIB_TIMER_H
#define KAVEX_FTPLIB_TIMER_H

#include "ftplib/ftp.h"

// Messages of the progress callback.
constexpr int kProgressStart = 1;
constexpr int kProgressUpdate = 2;
constexpr int kProgressEnd = 3;

// Resets the statistics (unknown sizes and rates, no names) and t0.
void FTPInitIOTimer(FTPCIPtr cip);

// Sets t0 to now and tells the callback kProgressStart.
void FTPStartIOTimer(FTPCIPtr cip);

// Recomputes the statistics and tells the callback, at most once a second.
void FTPUpdateIOTimer(FTPCIPtr cip);

// A final update (always), then kProgressEnd.
void FTPStopIOTimer(FTPCIPtr cip);

#endif
