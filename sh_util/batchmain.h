// The kavexbatch program around its pass loop: start-up, options, the queue
// listing, detaching, and its exit statuses.
//
// Conventions:
//  1. Exit statuses: 0 done (also the listing, -X, a handled signal, the
//     parent after detaching), 1 a fatal start-up or spool-directory failure,
//     2 a usage error. Every exit of the main flow waits one second first.
//  2. Fatal messages go to standard error; everything else to the batch log.
#ifndef KAVEX_SH_UTIL_BATCHMAIN_H
#define KAVEX_SH_UTIL_BATCHMAIN_H

// The program: options "|:XDdls:w" (see Usage). Without a program directory,
// -l, -d and -D end at once with one line naming it and why (status 1).
// Does not return.
[[noreturn]] int BatchMain(int argc, char **argv);

// Start-up before the options: core files off (the process holds
// passwords), terminal echo, user information and program directory, the
// records, firewall preferences, the random generator, the spool
// directory's path, the signal handlers.
void PreInit();

// Initialises gLib and gConn; ends the program (status 1) when that fails.
void FTPInit();

// Closes the batch log after the pass loop.
void PostShell();

// Prints the queue on standard output; ends the program (status 1) when the
// spool directory cannot be read.
void ListQueue();

// Detaches: terminal descriptors become /dev/null, every other inherited
// descriptor but the adopted session's is closed, a forked child in a
// session of its own goes on in "/" while the parent ends (status 0).
void Daemon();

// The usage text on standard error; ends the program with status 2.
[[noreturn]] void Usage();

#endif
