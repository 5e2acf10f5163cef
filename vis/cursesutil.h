// Starting and ending curses for the bookmark editor, leaving the program
// with the screen restored, attributed and centred text, texts of the files
// drawn as they are shown (screentext.h), and the SIGTERM handler.
//
// Conventions:
//  1. One screen per process, on the standard output and input streams, in
//     the character set of the user's locale (LC_CTYPE; wide-character
//     curses).
//  2. gWinInit is 1 from a successful InitWindows to EndWin; the windows do
//     nothing while it is 0.
//  3. SIGTERM, SIGHUP and SIGQUIT end the program through Exit(1) from
//     InitWindows on, also after EndWin (they then only exit).
#ifndef KAVEX_VIS_CURSESUTIL_H
#define KAVEX_VIS_CURSESUTIL_H

#include <curses.h>

#include <string_view>

// The program's attribute bits for WAttr.
constexpr int kWAttrUnderline = 2;
constexpr int kWAttrReverse = 4;
constexpr int kWAttrBold = 0x20;

extern int gWinInit;

// Takes the character set of the user's locale, starts curses on the
// standard streams (newline translation on, echo off) and installs SigTerm
// for SIGTERM, SIGHUP and SIGQUIT. 0, or -1 when the terminal cannot be set
// up: the program goes on without a screen.
int InitWindows();

// Leaves a blank screen and ends curses; does nothing unless gWinInit is 1.
void EndWin();

// EndWin, then ends the process with exitStatus.
[[noreturn]] void Exit(int exitStatus);

// Writes blanks from the cursor to the right edge of w in w's current
// attributes (a reverse-video row reaches the edge); the cursor moves along.
void swclrtoeol(WINDOW *w);

// Switches the curses attributes of the bits of attr on (on != 0) or off.
void WAttr(WINDOW *w, int attr, int on);

// Writes str on row y of w, centred (column rounded down). A text wider than
// w is written from w's cursor.
void WAddCenteredStr(WINDOW *w, int y, const char *str);

// Writes text from w's cursor as it is shown, at most `columns` columns of
// it (a character that would cross them is left out); the columns written.
int WAddShown(WINDOW *w, std::string_view text, int columns);

// Writes text as shown from column x of row y of w, cut at w's right edge,
// and blanks the rest of the row: in w's current attributes when inAttrs
// is true (a reverse-video row reaches the edge), else cleared. A text that
// fills the row keeps its last character, also on w's last row. Nothing
// when (y, x) is not in w.
void WPutRow(WINDOW *w, int y, int x, std::string_view text, bool inAttrs);

// The handler of SIGTERM, SIGHUP and SIGQUIT: Exit(1).
void SigTerm(int sig);

#endif
