// The host list window, the bookmark editor's main screen: the title, the
// help rows, the list of bookmarks with a highlight, a status row, a
// message row and an input row for keys and the "/" commands ed, dup, del
// and new. Every change is saved and read back at once (SaveAndReload).
// This is the curses layer: it reads the keys, lays the windows out and
// draws; what keys and commands do is hostlist_model.h's, which draws
// through the hooks this window installs while it runs (hostwin_hooks.h).
//
// Conventions:
//  1. HostWindow runs once per program, after InitWindows.
//  2. Interrupt, from HostWindow's start to its end, leaves the window
//     without opening anything (SigIntHostWin); saves made before stay.
//  3. The end of the input leaves like "x".
//  4. Messages stay on the message row through redraws of the list until
//     the next key.
#ifndef KAVEX_VIS_HOSTWIN_H
#define KAVEX_VIS_HOSTWIN_H

#include <curses.h>

#include <setjmp.h>
#include <cstddef>

#include "vis/bookmark.h"
#include "vis/hostwin_hooks.h"

extern WINDOW *gHostWin;      // the whole screen; NULL when not open
extern WINDOW *gHostListWin;  // the list, a subwindow of it; NULL when not open
extern int gHostListWinWide;  // 0: the narrow layout; else the list's width
extern int gNeedToClearMsg;   // a message is shown: the next key clears it
extern sigjmp_buf gHostWinJmp;

// What opening a bookmark does, after the windows are gone and the
// interrupt handler is put back; NULL: nothing. Set by the program.
typedef void (*HostWinOpenProc)(const char *bookmarkName);
extern HostWinOpenProc gHostWinOpenProc;

// Runs the window until a bookmark is opened or the user leaves: 0; -1
// when the windows cannot be made (also for a terminal smaller than
// kHostWinMinColumns x kHostWinMinLines); 0 at once without curses.
int HostWindow();

// Moves the cursor to the input row and reads one key; -1 when the input
// has ended.
int HostWinGetKey();

// Reads the "/" command line into str (size bytes). 0, or -1 when the
// input ended.
int HostWinGetStr(char *str, size_t size);

// The list's key (hostlist_model.h) for curses key c: the bytes as they
// are, the function keys the list knows as HostKey codes, kHostKeyOther for
// the others.
int HostKeyOf(int c);

// The interrupt handler of the window: back to HostWindow, which leaves.
void SigIntHostWin(int sig);

#endif
