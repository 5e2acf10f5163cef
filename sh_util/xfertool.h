// Pieces shared by the command-line transfer tools: two progress meters for
// the session's progress callback, a size scaler, the login-file reader, the
// redial and time-limit parsers, a password prompt, the pager and the tools'
// exit statuses.
//
// Conventions:
//  1. The meters write to standard error only; each keeps the scaled size of
//     the running transfer in static storage of its own, so one transfer at
//     a time. They install each other in the session's `progress` when the
//     expected size calls for the other one.
//  2. ReadConfigFile ends the process (kExitBadConfigFile) on an unreadable
//     file or one without a host line; nothing else here exits or prints
//     errors.
//  3. Values go into the session's fixed fields through the bounded copies:
//     a value longer than a field is cut to it.
//  4. OpenPager ignores SIGPIPE from a successful open until the matching
//     ClosePager puts the earlier disposition back, so a pager that has quit
//     makes writes fail with EPIPE instead of ending the caller. Not for
//     threads.
#ifndef KAVEX_SH_UTIL_XFERTOOL_H
#define KAVEX_SH_UTIL_XFERTOOL_H

#include <cstdio>

#include "ftplib/ftp.h"

// Exit statuses of the transfer tools.
enum ExitStatus {
  kExitSuccess = 0,
  kExitOpenFailed = 1,
  kExitOpenTimedOut = 2,
  kExitXferFailed = 3,
  kExitXferTimedOut = 4,
  kExitChdirFailed = 5,
  kExitChdirTimedOut = 6,
  kExitMalformedURL = 7,
  kExitUsage = 8,
  kExitBadConfigFile = 9,
  kExitInitLibraryFailed = 10,
  kExitInitConnInfoFailed = 11,
  kExitSpoolFailed = 12
};

// size in "B", "kB", "MB", "GB" or "TB" (the largest unit it exceeds 999.5
// of); 0 for a negative size. The unit's text and divisor go through the
// out pointers that are not NULL.
double FileSize(double size, const char **uStr0, double *uMult0);

// Meter for transfers of unknown size: name, byte count and rate on one
// line. Hands a transfer of known size over to PrStatBar at its start.
void PrSizeAndRateMeter(FTPCIPtr cip, int mode);

// Meter for transfers of known size: time left, done/total, rate and a
// stall mark. Hands a transfer of unknown size over to PrSizeAndRateMeter.
void PrStatBar(FTPCIPtr cip, int mode);

// Fills the session's host, user, pass and acct from login file fn.
void ReadConfigFile(const char *fn, FTPCIPtr cip);

// "forever" or a dial count (0 and non-numbers: 1), then optionally the
// delay between dials in seconds (at least 2); split at comma or blanks.
void SetRedial(FTPCIPtr cip, const char *argstr);

// A time limit in seconds for transfers, connects and replies alike, then
// optionally the connect limit, then the reply limit; taken unchecked.
void SetTimeouts(FTPCIPtr cip, const char *argstr);

// Prompts on standard output and reads a line from standard input with the
// terminal's echo off (put back on every path). "" at once when standard
// error is not a terminal. The result lives in a 128-byte static buffer.
char *GetPass2(const char *prompt);

// Network start-up: nothing to do here.
void InitWinsock();

// 1 when standard error is a terminal and the parent is not init, else 0.
int GetDefaultProgressMeterSetting();

// A pipe to $PAGER (unset or empty: "more"), or stderr when it cannot be
// started.
FILE *OpenPager();

// Closes a stream from OpenPager and waits for the pager; stderr (and NULL)
// are left alone.
void ClosePager(FILE *fp);

#endif
