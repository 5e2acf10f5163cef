// The batch log: "batchlog" in the program directory, one stamped line per
// event of kavexbatch, shared by every kavexbatch process of the user; the
// echo of its messages on a terminal; the library's debug hook into it; and
// the two reports on standard error.
//
// Conventions:
//  1. Every line starts with "%06u %04d-%02d-%02d %02d:%02d:%02d | " (process
//     id, local date and time); messages carry their own "\n".
//  2. The log is opened for appending with mode 0600, and each call reaches
//     the file in one write, so lines of several processes never mix.
//     Where an open empties it, its text is first kept as "batchlog.old"
//     (one generation, replacing the one before), under an advisory lock
//     so that two processes opening at once never rotate twice; a process
//     still writing into the old file goes on in "batchlog.old".
//  3. Nothing here fails loudly: without a log, lines go to the echo only.
//  4. The echo on standard output (while gIsTTY is 1) is the message alone,
//     with control characters other than tab and the final LF shown as '?'.
//  5. SIGINT and SIGTERM are held back while a line is written, so the exit
//     handler (passloop.h) never ends the program in the middle of one.
#ifndef KAVEX_SH_UTIL_BATCHLOG_H
#define KAVEX_SH_UTIL_BATCHLOG_H

#include <cstdio>
#include <ctime>

#include "ftplib/ftp.h"

extern FILE *gLogFile;            // the open batch log, or NULL
extern const char *gLogOpenMode;  // "a", or "w" to empty the log at every open
extern time_t gLogTime;           // time of the last stamp
extern unsigned int gMyPID;       // process id of the stamps, taken at OpenLog
extern int gIsTTY;                // 1: echo messages on standard output

// The log's name in the program directory, and that of its older generation.
inline constexpr char kBatchLogName[] = "batchlog";
inline constexpr char kBatchLogOldName[] = "batchlog.old";

// The log file's size above which OpenLog empties it.
constexpr long kBatchLogMaxSize = 200000;
// A log older than this (seconds since its last change) is stale for TruncBatchLog.
constexpr time_t kBatchLogStaleAge = 86400;

// Closes and reopens the log, emptied for mode "w" or a file above
// kBatchLogMaxSize, its text kept as kBatchLogOldName (emptied in place only
// when it cannot be renamed); gLogFile stays NULL when it cannot be opened.
void OpenLog();

// Closes the log when open; gLogFile becomes NULL.
void CloseLog();

// One stamped message to the log, and echoed; uiShow changes nothing.
void Log(int uiShow, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Log, followed by ": ", the text of errno as it was on entry, and "\n".
void LogPerror(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The library's debug callback: msg to the log as it came, with a "\n"
// added when it lacks one (the library cuts long lines before their end).
void DebugHook(const FTPConnectionInfo *cipUnused, const char *msg);

// The formatted message on standard error.
void ErrBox(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// whatFailed, ": " and the text of errno on standard error (perror).
void PerrorBox(const char *whatFailed);

// Empties the log when it was last changed more than kBatchLogStaleAge
// seconds ago; silent, and nothing without a program directory.
void TruncBatchLog();

#endif
