// kavexmarks as a program: its start-up, its host list window, and what
// opening a bookmark does: without an argument the main client replaces
// the editor; with an absolute path as argument the bookmark's name is
// written to that file (the selection file); with any other argument
// nothing happens. The program file (kavexmarks.cc) defines gLib, gConn
// and kMainClientPath and calls MarksMain.
//
// Conventions:
//  1. The main client is the absolute path the build gives (the CMake
//     variable KV_MAIN_CLIENT), never looked up on the path or relative to
//     the current directory.
//  2. Exit statuses: 0 every normal end; 1 set-up failures (library records,
//     a terminal that cannot be set up or is too small), terminate, a
//     client that cannot be started, a selection file that cannot be
//     written, bookmarks that cannot be read back; 7 no table, or an
//     argument and no bookmarks.
//  3. Failures after curses started are reported on standard error once
//     curses has ended. The bookmarks file's messages (bmfile.h) are kept
//     from the start, shown on the message row while the editor runs, and
//     written to standard error when the program ends.
#ifndef KAVEX_VIS_MARKSMAIN_H
#define KAVEX_VIS_MARKSMAIN_H

extern int gStandAlone;                     // 1: started without an argument
extern const char *gBookmarkSelectionFile;  // the argument when it begins with "/", else NULL

// The main client that opening a bookmark starts: the build's absolute
// path, defined by the program file.
extern const char *const kMainClientPath;

// Runs the program; ends the process, never returns.
[[noreturn]] void MarksMain(int argc, char **argv);

// Ends curses and replaces the process by the main client, with the
// arguments "kavex" and bookmarkName and no signal blocked. Returns only
// when that fails, with errno.
void LaunchKavex(const char *bookmarkName);

// Writes bookmarkName and a line end to gBookmarkSelectionFile (created or
// truncated), interrupt and terminate held back. 0, or -1 with errno.
int WriteSelectedBMToFile(const char *bookmarkName);

#endif
