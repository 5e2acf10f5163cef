// The host list window without a screen: where the highlight and the
// list's first row go for each move, the bookmark a letter jumps to, the
// name of a duplicate, what is highlighted after a delete, what each key
// and each "/" command means, and the texts of the list rows and of the
// status row. The curses layer (hostwin.h) draws and beeps.
//
// Conventions:
//  1. Indexes count the sorted table from 0; -1 means no bookmark.
//  2. Widths are in columns; a text never gets wider than it is given.
//  3. The row texts are shown texts (screentext.h): a bookmark's bytes in
//     their notation or as characters of the locale, cut and padded by the
//     columns they take.
#ifndef KAVEX_VIS_HOSTLIST_MODEL_H
#define KAVEX_VIS_HOSTLIST_MODEL_H

#include <cstddef>
#include <string>

#include "vis/bookmark.h"

// The window's messages.
inline constexpr char kHostMsgNoBookmarks[] =
    "No bookmarks in the list.  Try a /new, or open a site manually to add one.";
inline constexpr char kHostMsgTop[] = "You are at the top of the list.";
inline constexpr char kHostMsgBottom[] = "You are at the bottom of the list.";
inline constexpr char kHostMsgNothingToSelect[] = "No bookmarks to select.  Try a /new.";
inline constexpr char kHostMsgNothingToOpen[] = "Nothing to open.  Try 'open sitename' from the main screen.";
inline constexpr char kHostMsgNothingToDup[] = "Nothing to duplicate.";
inline constexpr char kHostMsgNothingToDelete[] = "Nothing to delete.";
inline constexpr char kHostMsgInvalidKey[] = "Invalid key.";
inline constexpr char kHostMsgInvalidCommand[] = "Invalid bookmark editor command.";

// The name and host of a bookmark made by "/new".
inline constexpr char kNewBookmarkName[] = "(untitled)";
inline constexpr char kNewBookmarkHost[] = "(Use /ed to edit)";

// The smallest terminal the windows fit: the narrow list is 40 columns from
// C - 42, and the list has L - 7 rows.
constexpr int kHostWinMinColumns = 42;
constexpr int kHostWinMinLines = 8;

// What a window shows instead of itself on a terminal smaller than
// minColumns x minLines.
std::string TooSmallText(int minColumns, int minLines);
// From this width on the list shows URLs (the wide layout).
constexpr int kHostWinWideColumns = 110;

// The list's position.
struct HostListPos {
  int numBookmarks;  // entries in the table
  int pageSize;      // rows of the list
  int start;         // index on the first row
  int hilited;       // index highlighted
};

// Moves the highlight to newIdx: within the shown rows without scrolling;
// above them the list starts at it; below them it lands on the last row;
// beyond either end it stops there, so it stays on a bookmark (0 to n - 1)
// and the list starts at one. The message to show (NULL for none): the
// empty table's, or the end's when the highlight was already there.
// *changed = the highlight or the list's first row moved (the list is to be
// drawn again).
const char *MoveHighlight(HostListPos *pos, int newIdx, int *changed);

// The index a letter jumps to: the first bookmark whose name's first
// character is c or after it, both folded to lower case as the table is
// sorted; the last bookmark when there is none; -1 for an empty table.
int ZoomIndex(const Bookmark *table, int n, int c);

// dst (16 bytes) = name with as much of "-copy" appended as fits.
void DupBookmarkName(char *dst, size_t dstSize, const char *name);

// Before deleting the highlighted bookmark of n: the index to highlight
// after, the one that follows it (same index), or the one before the last;
// -1 when it is the only one.
int IndexAfterDelete(int hilited, int n);

// After a reload of n entries: keep when it is in the table, else the
// first bookmark; -1 for an empty table.
int IndexInTable(int keep, int n);

// The list's first index that keeps hilited on one of pageSize rows,
// moving start as little as it can; 0 when hilited is -1.
int StartShowing(int start, int hilited, int pageSize);

// The list's first index after its page size changed (a new terminal
// size): the highlight kept on one of the rows, the list moved as little as
// that needs, and no row left empty that a bookmark could fill.
int StartForPage(const HostListPos &pos);

// The position after the highlighted bookmark of `before` was deleted and
// the table read back with `reloaded` entries: the bookmark that followed
// it (the one before it for the last), the first when that is gone, -1 for
// none; the list's start kept unless that leaves the highlight unseen or
// the start past the table.
HostListPos PosAfterDelete(const HostListPos &before, int reloaded);

// What a key of the list does.
enum HostKeyAction {
  kHostKeyInvalid,
  kHostKeyZoom,      // "A" to "Z"
  kHostKeyUp,        // u, k, KEY_UP
  kHostKeyDown,      // d, j, KEY_DOWN
  kHostKeyPageUp,    // p, KEY_LEFT, KEY_PPAGE
  kHostKeyPageDown,  // n, KEY_RIGHT, KEY_NPAGE
  kHostKeyRedraw,    // ^L, a new terminal size
  kHostKeyOpen,      // LF, CR, KEY_ENTER
  kHostKeyQuit,      // x, q, KEY_END
  kHostKeyCommand,   // "/"
};
HostKeyAction HostKeyActionOf(int key);

// The "/" commands; any case, nothing else on the line.
enum HostCommand { kHostCmdInvalid, kHostCmdEdit, kHostCmdDup, kHostCmdDelete, kHostCmdNew };
HostCommand HostCommandOf(const char *line);

// The layout of a terminal of `columns`: the list's first column and width,
// and whether it is wide.
struct HostListLayout {
  int column;
  int width;
  int wide;
};
HostListLayout HostListLayoutOf(int columns);

// A list row of width columns: wide, the name in 16 columns, two blanks and
// the URL, "..." ending a longer row; narrow, the name in 16 columns, a
// blank and the host padded, cut at the width.
std::string HostListRowText(const Bookmark &bm, const HostListLayout &layout);

// The status row's text for a terminal of `columns` (unpadded): the
// comment between `` and '', else in the narrow layout the URL; "" for no
// bookmark.
std::string HostStatusText(const Bookmark *bm, int columns);

#endif
