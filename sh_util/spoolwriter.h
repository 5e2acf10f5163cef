// Writing one spool entry: the text of a queued transfer, made under its
// 'z' name and published under its queued name only when complete and
// synced, so a reader never sees half an entry and a queued one survives a
// crash.
//
// Conventions:
//  1. Every value is checked before anything is written: a CR or LF in any
//     value, a value wider than the reader's field for it (entryformat.h) or
//     a clear password over kClearPassLen characters is refused (-1, one
//     line on standard error, no file), so an entry never names another
//     host or file than the one asked for. So is every entry the runner
//     would not carry out as asked: an operation other than "g..." or
//     "p...", no host (nor address), an empty setting its operation needs,
//     a port above kPortMax, a negative passive mode, a due date outside
//     the years 0 to 9999.
//  2. Nothing is replaced: the 'z' file is created exclusively and published
//     without overwriting; a name in use moves on to the next serial.
//  3. Other failures are reported through perror and leave no file behind.
#ifndef KAVEX_SH_UTIL_SPOOLWRITER_H
#define KAVEX_SH_UTIL_SPOOLWRITER_H

#include <ctime>

extern int gSpoolSerial;      // serial of the last entry named; the first is 1
extern int gUnprocessedJobs;  // entries written since kavexbatch was last started

// Queues one transfer as an entry in the spool directory (made when missing).
// op begins with 'g' (a download) or 'p' (an upload); op, rfile, rdir,
// lfile and host must be given (host may be "" when ip is not); ldir, ip,
// user and passclear may be NULL. ldir NULL, "" or "." is the current directory, a
// relative one is taken from it. "user" and "pass" lines are left out for
// "anonymous"; port 0 or 21 writes no "port" line; xtype is a letter
// ('A', 'I', 'E'); when 0 or -1 is now. 0 when the entry is in place under
// its queued name (gUnprocessedJobs grows by one), else -1.
int SpoolX(const char *op, const char *rfile, const char *rdir, const char *lfile, const char *ldir,
           const char *host, const char *ip, unsigned int port, const char *user, const char *passclear,
           int xtype, int recursive, int deleteSource, int passive, time_t when);

#endif
