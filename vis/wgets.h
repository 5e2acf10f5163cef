// The one-line field editor on a curses window: reads one line from the
// keyboard into a caller's buffer while showing it in a field of fixed
// width, with cursor moves, deletion, horizontal scrolling, three echo
// modes and an optional history. The editing itself is wgets_model.h's.
//
// Conventions:
//  1. One field at a time: the editor's state is file-scope, so it is not
//     re-entrant; a call left by a jump (an interrupt handler) is cleaned up
//     by the next one.
//  2. The caller draws any prompt and owns the cursor's visibility.
//  3. Character-at-a-time input is on while a call runs and off after it.
//  4. Fields shown as typed append a record of their keys to "trace" in the
//     current directory, when that is (or can be created as) a regular file
//     of the user's own; no link is followed.
//  5. The line is shown as screentext.h shows text: control bytes in their
//     notation, characters of the locale with their widths.
//  6. When the terminal's size changes, the caller's resize procedure lays
//     its screen out again and moves the field; the line being edited stays.
#ifndef KAVEX_VIS_WGETS_H
#define KAVEX_VIS_WGETS_H

#include <curses.h>

#include <cstddef>

#include "ftplib/linelist.h"
#include "vis/wgets_model.h"

struct WGetsParams;

// Called on a new terminal size (KEY_RESIZE) while a field is edited: draws
// the caller's screen for the size and sets w, sy, sx and fieldLen of the
// field's new place. 0; -1 when the field cannot be shown (the terminal is
// too small): keys then wait until the next new size.
typedef int (*WgResizeProc)(WGetsParams *wgpp);

// One call's parameters, filled by the caller; changed and dstLen are
// results.
struct WGetsParams {
  WINDOW *w;               // window that holds the field
  int sy;                  // the field's row in w
  int sx;                  // its first column in w
  char *dst;               // receives the line, always terminated
  int fieldLen;            // the field's width in columns
  size_t dstSize;          // size of dst: the line holds dstSize - 1 characters
  int useCurrentContents;  // non-zero: start from dst's text, else empty
  int echoMode;            // wg_EchoChars, wg_EchoDots, wg_EchoBlanks
  int changed;             // result: the line was edited
  int dstLen;              // result: the line's length
  LineListPtr history;     // earlier lines, or NULL
  WgResizeProc resize;     // on a new terminal size, or NULL: the field stays
};
typedef WGetsParams *WGetsParamPtr;

// Results of wg_Gets.
constexpr int kWgResultEntered = 0;     // ended with Enter
constexpr int kWgResultCtrlD = -1;      // ^D on an unedited line
constexpr int kWgResultNoParams = -2;   // wgpp NULL
constexpr int kWgResultBadSize = -3;    // dstSize 1 or less
constexpr int kWgResultBadField = -4;   // fieldLen 0 or less
constexpr int kWgResultNoWindow = -5;   // w NULL
constexpr int kWgResultBadPlace = -6;   // (sy, sx) not in w
constexpr int kWgResultNoDst = -7;      // dst NULL
constexpr int kWgResultNoInput = -8;    // the input ended (a closed terminal, end of file)

// The key trace file's name.
inline constexpr char kWgTraceFileName[] = "trace";

// Edits one line (the checks in the order of the results above; after a
// failed check nothing is drawn or read). After 0, -1 and -8, dst holds the
// line, changed and dstLen are set, and a line that is not empty has been
// appended to the history.
int wg_Gets(WGetsParamPtr wgpp);

// wg_Gets of a field that starts empty, without history: its result, and
// in *changed (when not NULL) whether the line was edited.
int wg_GetsLine(WINDOW *w, int sy, int sx, int fieldLen, char *dst, size_t dstSize, int echoMode, int *changed,
                WgResizeProc resize);

#endif
