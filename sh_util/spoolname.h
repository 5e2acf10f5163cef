// The names of spool entries: "<letter>-<pid>-<serial>-<date>-<time>" in the
// spool directory, and the due time read back from one.
//
// Conventions:
//  1. The letter is the queued operation's first character ('g', 'p'), 'z'
//     while the writer writes the entry, 'x' while kavexbatch runs it.
//  2. The pid is the writer's ("%010u"), the serial its count of entries
//     modulo 65536 ("%04x"), the due time local "%Y%m%d-%H%M%S".
//  3. Sizes are full buffer sizes; a path that does not fit is refused.
#ifndef KAVEX_SH_UTIL_SPOOLNAME_H
#define KAVEX_SH_UTIL_SPOOLNAME_H

#include <cstddef>
#include <ctime>

// sp = sdir + "/" + the entry name of flag, this process, serial and when
// (0 or -1: now; "19700101-000000" when its local time is unknown).
// 0, or -1 with sp "" when it does not fit size.
int SpoolName(const char *sdir, char *sp, size_t size, int flag, int serial, time_t when);

// The due date (yyyymmdd) and time of day (hhmmss) of an entry name (not a
// path): 0 when it has exactly five non-empty "-"-separated fields, else -1
// with both 0. Runs of "-" count as one separator.
int DecodeName(const char *src, int *yyyymmdd, int *hhmmss);

#endif
