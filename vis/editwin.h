// The bookmark edit window: the fields of the highlighted bookmark under
// the letters A to J; a letter opens a field for a new value on the bottom
// row, X writes the bookmark back, saves and reloads the table and returns
// to the host list (hostwin_hooks.h). The field table and the shown texts
// are editwin_model.h's.
//
// Conventions:
//  1. Edits change a working copy; the table entry is overwritten only at X.
//  2. The end of the input leaves the window at once, without writing the
//     copy back or saving.
//  3. Key loops read from the edit window, with keypad translation and no
//     escape time-out, so function keys arrive whole.
//  4. It needs kEditWinMinColumns x kEditWinMinLines: on a smaller terminal
//     it does not open (the host list says so); shrunk below that while
//     open, it says so and takes no key until the terminal grows. A new size
//     draws it again whole, the field being edited keeping its line.
#ifndef KAVEX_VIS_EDITWIN_H
#define KAVEX_VIS_EDITWIN_H

#include <curses.h>

#include <cstddef>

#include "vis/bookmark.h"

extern WINDOW *gEditHostWin;  // NULL while the window is not open
extern Bookmark gEditRsi;     // the working copy

// Runs the window on gCurHostListItem; nothing when there is none or the
// window cannot be made; only kEditMsgTooFewLines (HostWinMsg) on a
// terminal too small for it.
void HostWinEdit();

// Draws the fields whose EditFieldBit is in flags (-1: all, kEditDoneBit
// the X item), in reverse video when hilite is non-zero; cursor to the input
// row, refresh.
void EditHostWinDraw(int flags, int hilite);

// msg on the message row, the rest of the row cleared; cursor to the input
// row, refresh.
void EditHostWinMsg(const char *msg);

// Reads a value of at most size - 1 characters on the input row; it
// replaces dst when the line was edited or canBeEmpty is 1. Shown as typed
// when canEcho is non-zero, else as dots. 0, or -1 when the input ended.
int EditHostWinGetStr(char *dst, size_t size, int canBeEmpty, int canEcho);

// Reads a port on the input row (PortFromLine's rule). 0, or -1 when the
// input ended.
int EditHostWinGetNum(unsigned int *dst);

// Space and the other white-space keys step gEditRsi's transfer type;
// "x" or Enter ends. 0, or -1 when the input ended.
int ToggleXferType();

// The same key loop for a number: each white-space key adds one to *val,
// past max back to min, and draws the row of field bitNum (flag bit
// bitNum + 1) in reverse video. 0, or -1 when the input ended.
int EditWinToggle(int *val, int bitNum, int min, int max);

#endif
