// Time stamps that FTP servers send (MDTM replies, MLST "modify" facts).
//
// Conventions:
//  1. Server stamps are UTC: "YYYYMMDDhhmmss", anything after the fourteenth
//     digit (a fraction of a second) ignored. The local zone never enters
//     their conversion.
//  2. (time_t)-1 stands for an unknown time.
#ifndef KAVEX_FTPLIB_TIMESTAMP_H
#define KAVEX_FTPLIB_TIMESTAMP_H

#include <ctime>

// Seconds since the epoch of the UTC stamp `text`; -1 when it does not start
// with six digit fields (4, then 2 each; the last may be short) that name a
// moment of the Gregorian calendar (no 30 February, no hour 24). A leap
// second (23:59:60) is accepted and counted as 23:59:59 of its day; second
// 60 at any other minute is refused.
time_t UnMDTMDate(const char *text);

// The local zone's offset from UTC in seconds (east positive) around noon of
// `month` (0-11) and `day` of 1994, in whole hours; 0 when it cannot be computed.
int GetUTCOffset(int month, int day);

#endif
