// The host list window without a screen: what each key and each "/"
// command does to the list and to the table, where the highlight and the
// list's first row go for each move, the bookmark a letter jumps to, the
// name of a duplicate, what is highlighted after a delete, and the texts of
// the list rows and of the status row. The curses layer (hostwin.h) reads
// the keys, maps its key codes to HostKey, and draws.
//
// Conventions:
//  1. Indexes count the sorted table from 0; -1 means no bookmark.
//  2. Widths are in columns; a text never gets wider than it is given.
//  3. The row texts are shown texts (screentext.h): a bookmark's bytes in
//     their notation or as characters of the locale, cut and padded by the
//     columns they take.
//  4. Keys are the bytes 0 to 255 and the HostKey codes.
//  5. The list's state is the position of hostwin_hooks.h over
//     gBookmarkTable. The functions from SelectHostIndex on change it and
//     show what they did only through the hooks there (DrawHostList,
//     UpdateHostWindows, HostWinMsg); the commands change the table through
//     SaveAndReload (bmtable.h).
#ifndef KAVEX_VIS_HOSTLIST_MODEL_H
#define KAVEX_VIS_HOSTLIST_MODEL_H

#include <cstddef>
#include <string>

#include "vis/bookmark.h"
#include "vis/hostwin_hooks.h"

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

// Keys besides the bytes.
enum HostKey : int {
  kHostKeyUp = 0x100,  // the arrow keys
  kHostKeyDown,
  kHostKeyLeft,
  kHostKeyRight,
  kHostKeyPrevPage,
  kHostKeyNextPage,
  kHostKeyEnter,
  kHostKeyEnd,
  kHostKeyResize,  // a new terminal size
  kHostKeyOther,   // any other function key
};

// What a key of the list does.
enum HostKeyAction {
  kHostActionInvalid,
  kHostActionZoom,      // "A" to "Z"
  kHostActionUp,        // u, k, Up
  kHostActionDown,      // d, j, Down
  kHostActionPageUp,    // p, Left, PrevPage
  kHostActionPageDown,  // n, Right, NextPage
  kHostActionRedraw,    // ^L, a new terminal size
  kHostActionOpen,      // LF, CR, Enter
  kHostActionQuit,      // x, q, End
  kHostActionCommand,   // "/"
};
// What key does; kHostActionInvalid for every key not above.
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

// ---- The list over the table (convention 5).

// The highlight to table index idx; none unless idx is a bookmark's.
void SelectHostIndex(int idx);

// The highlight to the bookmark named name (any case), else to the first;
// the list's first row then puts it on the last row, or starts at 0.
void SelectHostByName(const char *name);

// The list has pageSize rows now (a new terminal size): its first row as
// StartForPage moves it.
void SetHostListPageSize(int pageSize);

// The highlight to newIdx (MoveHighlight's rule, its message shown); the
// list drawn again when the highlight moved.
void NewHilitedHostIndex(int newIdx);

// The highlight to the first bookmark at or after letter c (ZoomIndex).
void HostWinZoomTo(int c);

// NewHilitedHostIndex one up or down, a page up or down.
void HostListLineUp();
void HostListLineDown();
void HostListPageUp();
void HostListPageDown();

// The commands dup, del and new: the table changed, saved and read back,
// the highlight placed, the list drawn.
void HostWinDup();
void HostWinDelete();
void HostWinNew();

// Marks bmp deleted, then saves and reloads the table.
void DeleteBookmark(BookmarkPtr bmp);

// What the window does after a key.
enum HostListOutcome {
  kHostGoOn,         // the next key
  kHostOpen,         // leave with gCurHostListItem
  kHostQuit,         // leave without a bookmark
  kHostReadCommand,  // read the "/" command line for HostListCommand
};

// Acts on one key of the list.
HostListOutcome HostListKey(int key);

// Acts on a "/" command line: dup, del and new, or the message of an
// invalid one. Which command it was: for kHostCmdEdit the caller opens the
// edit window.
HostCommand HostListCommand(const char *line);

#endif
