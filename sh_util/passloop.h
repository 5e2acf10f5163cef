// The pass loop of kavexbatch: passes over the spool directory, each
// claiming the entries that are due by renaming them to their 'x' name,
// running them and deleting or putting them back; a growing pause between
// passes; the end after a pass that saw no queued entry. Several processes
// may share one spool directory: the rename gives each entry to one of them.
//
// Conventions:
//  1. A pass lists the directory first and then works through the names, so
//     an entry put back during a pass waits for the next one.
//  2. Only an entry that lstat shows as a regular file of the effective user,
//     not writable by group or others, with a valid name and the letter 'g'
//     or 'p', is run or counted; a file with such a name that fails the
//     other tests gets a log line saying why it is skipped.
//  3. The exit signals (interrupt, terminate, hang-up, quit) are held back
//     while an entry is claimed or released and while a log line is written;
//     SigExit then puts a claimed entry back, so none is left under its 'x'
//     name, after giving a download's part the remote time.
//  4. The pauses and the one-second waits go through the sleep of
//     internal/passclock.h, the due test through its clock.
#ifndef KAVEX_SH_UTIL_PASSLOOP_H
#define KAVEX_SH_UTIL_PASSLOOP_H

#include <csignal>

extern char gSpoolDir[256];    // the spool directory, set at start-up
extern char gItemPath[256];    // the entry looked at, under its queued name
extern char gMyItemPath[256];  // the same with the letter 'x': the claimed name
extern volatile sig_atomic_t gItemInUse;  // 1 while a claimed entry is neither deleted nor put back

// Runs passes until one finds no queued entry, then QUITs the session. The
// first pass starts at once when sleepval is 0, else after a pause computed
// from it. A spool directory that cannot be opened ends the program (perror
// report, status 1).
void EventShell(unsigned int sleepval);

// Puts a claimed entry back under its queued name (gItemInUse becomes 0).
void ExitStuff();

// The handler of SIGINT, SIGTERM, and (until detaching) SIGHUP and SIGQUIT:
// the download's part stamped (FTPStampPartialDownload), ExitStuff, the log
// line "-----caught signal %d, exiting-----", one second, exit status 0.
[[noreturn]] void SigExit(int sigNum);

// Installs SigExit for SIGINT, SIGTERM, SIGHUP and SIGQUIT, each blocking the others
// while it runs. 0, or -1 with errno.
int InstallSigExit();

// The local date as yyyymmdd and time of day as hhmmss; both 0 when the
// local time cannot be computed.
void Now(int *yyyymmdd, int *hhmmss);

#endif
