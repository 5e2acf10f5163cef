// The client side of the batch processor: the spool directory, whether
// kavexbatch can be run, and its queue listing on the client's terminal.
//
// Conventions:
//  1. The spool directory is "spool" in the program directory, made with
//     mode 0700 (its missing parents too).
//  2. Failures are reported on standard error (perror style) and come back
//     as results; nothing here ends the client.
//  3. HaveSpool asks once per process; a later install is not noticed.
#ifndef KAVEX_SH_UTIL_LAUNCHER_H
#define KAVEX_SH_UTIL_LAUNCHER_H

#include <cstddef>

extern int gHaveSpool;  // HaveSpool's answer: -1 not asked yet, 0 no, 1 yes

// The only batch program the superuser runs: the search path is not trusted.
inline constexpr char kRootBatchProgram[] = "/usr/bin/kavexbatch";

// sdir (size bytes) = the spool directory, created when nothing of its name
// exists. 0, or -1 (sdir "" without a program directory; else reported).
int MkSpoolDir(char *sdir, size_t size);

// 0 when entries can be written: a program directory and its spool
// directory exist (made when missing); else -1.
int CanSpool();

// 1 when kavexbatch can be run ("kavexbatch -X" succeeds; for the superuser,
// kRootBatchProgram is executable), else 0.
int HaveSpool();

// Runs "kavexbatch -l" from the search path and waits for that child; a
// program that cannot be run, and a non-zero status, are reported on
// standard error.
void Jobs();

#endif
