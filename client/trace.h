// The session trace: time-stamped lines at several levels of detail, into
// "trace.<pid>" in the program directory while it is open (it replaces
// "trace" when closed) and, by level, to standard output.
//
// Conventions:
//  1. Every failure is silent: no program directory or a file that cannot be
//     made means no trace file; Trace then writes to standard output only.
//  2. The trace file is made with mode 0600 (an old one is set to 0600 before
//     anything is written): library lines in it may name users and hosts.
#ifndef KAVEX_CLIENT_TRACE_H
#define KAVEX_CLIENT_TRACE_H

#include <cstdio>
#include <ctime>

extern int gDebug;          // trace level
extern FILE *gTraceFile;    // the open trace file, or NULL
extern time_t gTraceTime;   // time of the last trace line or header

// One line at `level`: dropped when level > gDebug and level <= 8; else to
// the trace file (cut to 511 characters) and, when gDebug > level, to stdout.
void Trace(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// gDebug = i.
void SetDebug(int i);

// Routes gConn's library debug lines into the trace and its error lines to
// standard output (its log streams become NULL).
void UseTrace();

// Opens "trace.<pid>" in the program directory and writes the header.
void OpenTrace();

// Writes the end line, closes the trace file and renames it to "trace".
void CloseTrace();

#endif
