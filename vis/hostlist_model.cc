/*
 * Turns keys and command lines into moves of a highlight and changes to the bookmark table.
 * HostListKey and HostListCommand classify the input first, then call a mover or a table command.
 * The arithmetic works on plain values or a HostListPos, while the functions that hold the list's
 * state take a snapshot with Pos(), compute, and write the result back to the globals. The table
 * commands save and reload before they select again, since the reload can change both the count
 * and the order. The row and status texts depend on just a bookmark and the terminal's width.
 */
#include "vis/hostlist_model.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "strn/strn.h"
#include "vis/bmtable.h"
#include "vis/screentext.h"

namespace {

// src shortened to max columns, "..." at the end when it is longer.
std::string Abbrev(std::string_view src, int max) { return ShownAbbrev(src, max, 1); }

// Takes a copy because BookmarkToURL gets a non-const pointer, so the caller's bookmark stays as
// it was.
std::string Url(Bookmark bm) {
  char url[256];
  BookmarkToURL(&bm, url, sizeof(url));
  return url;
}

// The cast keeps bytes above 0x7f from reaching tolower as negative values, for which it is
// undefined.
int Fold(int c) { return std::tolower(static_cast<unsigned char>(c)); }

// The order of the values must match the fields of HostListPos.
HostListPos Pos() { return {gNumBookmarks, gHostListPageSize, gHostListWinStart, gHilitedHost}; }

// True, after msg and a redraw, when no bookmark is highlighted.
bool NothingHighlighted(const char *msg) {
  if (gCurHostListItem != nullptr) return false;
  HostWinMsg(msg);
  DrawHostList();
  return true;
}

}  // namespace

std::string TooSmallText(int minColumns, int minLines) {
  return "The terminal is too small: at least " + std::to_string(minColumns) + " columns and " +
         std::to_string(minLines) + " lines.";
}

const char *MoveHighlight(HostListPos *pos, int newIdx, int *changed) {
  *changed = 0;
  const int n = pos->numBookmarks;
  if (n <= 0) return kHostMsgNoBookmarks;
  // Kept from before the clamps, so that a position merely brought back into the table counts as
  // changed too.
  const HostListPos given = *pos;
  // A position of a longer table (before a delete) is brought into this one.
  pos->hilited = std::clamp(pos->hilited, 0, n - 1);
  pos->start = std::clamp(pos->start, 0, n - 1);
  const char *msg = nullptr;
  const int oldIdx = pos->hilited;
  // The last row that shows a bookmark: the rows below the table's end are
  // empty.
  const int lastShown = std::min(pos->start + std::max(1, pos->pageSize), n) - 1;
  // A negative newIdx always lands here, since start is at least 0 by now.
  if (newIdx < pos->start) {
    if (newIdx < 0) {
      newIdx = 0;
      // Tests where the highlight was, not where it lands: a page up from index 2 stops at 0
      // silently, and the next one gives the message.
      if (oldIdx == 0) msg = kHostMsgTop;
    }
    pos->start = pos->hilited = newIdx;
  } else if (newIdx > lastShown) {
    if (newIdx > n - 1) {
      newIdx = n - 1;
      if (oldIdx == n - 1) msg = kHostMsgBottom;
    }
    pos->hilited = newIdx;
    // Puts newIdx on the last row: with 18 rows, index 18 gives start 1, and index 2 gives 0.
    pos->start = std::max(0, newIdx - pos->pageSize + 1);
  } else {
    pos->hilited = newIdx;
  }
  *changed = pos->hilited != given.hilited || pos->start != given.start ? 1 : 0;
  return msg;
}

// The scan relies on the table being sorted by folded name. With alpha, beta and gamma, 'C' stops
// at gamma (2), and 'Z' finds nothing and falls back to the last, also 2.
int ZoomIndex(const Bookmark *table, int n, int c) {
  if (n < 1) return -1;
  const int want = Fold(c);
  for (int i = 0; i < n; ++i)
    if (Fold(table[i].bookmarkName[0]) >= want) return i;
  return n - 1;
}

// Both calls get the full size of dst, so 16 bytes hold 15 characters: "abcdefghijk" becomes
// "abcdefghijk-cop", and a name of 15 characters stays unchanged.
void DupBookmarkName(char *dst, size_t dstSize, const char *name) {
  Strncpy(dst, name, dstSize);
  Strncat(dst, "-copy", dstSize);
}

int IndexAfterDelete(int hilited, int n) {
  if (n <= 1) return -1;
  // Of 3 bookmarks, deleting index 1 keeps 1, where the next one moves up; deleting index 2 gives
  // 1.
  return hilited >= n - 1 ? n - 2 : hilited;
}

int IndexInTable(int keep, int n) {
  if (n <= 0) return -1;
  return keep >= 0 && keep < n ? keep : 0;
}

int StartShowing(int start, int hilited, int pageSize) {
  if (hilited < 0) return 0;
  if (hilited < start) return hilited;
  // With start 5 and 18 rows, indexes 5 to 22 are shown, so 23 moves the start to 6.
  if (pageSize > 0 && hilited > start + pageSize - 1) return hilited - pageSize + 1;
  return std::max(0, start);
}

int StartForPage(const HostListPos &pos) {
  const int start = StartShowing(pos.start, pos.numBookmarks > 0 ? pos.hilited : -1, pos.pageSize);
  // Fills rows left empty at the bottom: 30 bookmarks, 18 rows and start 14 give 12. Lowering the
  // start this far cannot hide the highlight, because the last row then shows the table's last
  // bookmark.
  return std::min(start, std::max(0, pos.numBookmarks - pos.pageSize));
}

HostListPos PosAfterDelete(const HostListPos &before, int reloaded) {
  HostListPos after{reloaded, before.pageSize, 0, -1};
  // The first index is worked out from the old count, then checked against the reloaded one, which
  // may differ by more than the one deletion.
  after.hilited = IndexInTable(IndexAfterDelete(before.hilited, before.numBookmarks), reloaded);
  after.start = StartShowing(std::clamp(before.start, 0, std::max(0, reloaded - 1)), after.hilited, before.pageSize);
  return after;
}

HostKeyAction HostKeyActionOf(int key) {
  // Capitals are taken before the switch, so 'X' zooms while 'x' quits.
  if (key >= 'A' && key <= 'Z') return kHostActionZoom;
  switch (key) {
    case 'u': case 'k': case kHostKeyUp:
      return kHostActionUp;
    case 'd': case 'j': case kHostKeyDown:
      return kHostActionDown;
    case 'p': case kHostKeyLeft: case kHostKeyPrevPage:
      return kHostActionPageUp;
    case 'n': case kHostKeyRight: case kHostKeyNextPage:
      return kHostActionPageDown;
    case '\f': case kHostKeyResize:
      return kHostActionRedraw;
    case '\n': case '\r': case kHostKeyEnter:
      return kHostActionOpen;
    case 'x': case 'q': case kHostKeyEnd:
      return kHostActionQuit;
    case '/':
      return kHostActionCommand;
    default:
      return kHostActionInvalid;
  }
}

HostCommand HostCommandOf(const char *line) {
  struct Word {
    const char *word;
    HostCommand cmd;
  };
  static constexpr Word kWords[] = {
      {"ed", kHostCmdEdit}, {"dup", kHostCmdDup}, {"del", kHostCmdDelete}, {"new", kHostCmdNew}};
  for (const Word &w : kWords)
    if (strcasecmp(line, w.word) == 0) return w.cmd;
  return kHostCmdInvalid;
}

HostListLayout HostListLayoutOf(int columns) {
  // 110 columns give a list 68 wide from column 38; 109 give one 40 wide from column 67.
  if (columns >= kHostWinWideColumns) return {38, columns - 42, 1};
  return {columns - 42, 40, 0};
}

std::string HostListRowText(const Bookmark &bm, const HostListLayout &layout) {
  // Each part cut before it is shown; the name's 16 columns are never cut
  // by the wide list's end.
  const std::string name = ShownFit(bm.bookmarkName, 16);
  if (layout.wide != 0) return Abbrev(name + "  " + Url(bm), layout.width);
  // 16 for the name, 1 blank and width - 17 for the host add up to the width: 23 for the host when
  // it is 40.
  return name + " " + ShownFit(bm.name, layout.width - 17);
}

std::string HostStatusText(const Bookmark *bm, int columns) {
  if (bm == nullptr) return "";
  // The quote marks take 4 of the 8 columns held back; at 80 columns the comment gets 72.
  if (bm->comment[0] != '\0') return "``" + Abbrev(bm->comment, columns - 8) + "''";
  if (HostListLayoutOf(columns).wide != 0) return "";
  return Abbrev(Url(*bm), columns - 2);
}

// Sets index and pointer together so they agree. With no bookmark the index is still 0, so test
// the pointer to learn whether something is highlighted. The pointer goes into the table, hence
// the new call after each reload.
void SelectHostIndex(int idx) {
  const bool some = idx >= 0 && idx < gNumBookmarks;
  gHilitedHost = some ? idx : 0;
  gCurHostListItem = some ? gBookmarkTable + idx : nullptr;
}

void SelectHostByName(const char *name) {
  BookmarkPtr bmp = SearchBookmarkTable(name);
  // Renamed: the old name is gone, the first bookmark is taken.
  SelectHostIndex(bmp != nullptr ? static_cast<int>(bmp - gBookmarkTable) : IndexInTable(0, gNumBookmarks));
  // With 18 rows, index 30 gives start 13.
  gHostListWinStart = std::max(0, gHilitedHost - gHostListPageSize + 1);
}

void SetHostListPageSize(int pageSize) {
  gHostListPageSize = pageSize;
  // The new size must be stored first, because Pos() reads it.
  gHostListWinStart = StartForPage(Pos());
}

void NewHilitedHostIndex(int newIdx) {
  HostListPos pos = Pos();
  int changed = 0;
  const char *msg = MoveHighlight(&pos, newIdx, &changed);
  if (msg != nullptr) HostWinMsg(msg);
  // An empty table has shown its message by now; the position is left alone.
  if (gNumBookmarks <= 0) return;
  gHostListWinStart = pos.start;
  SelectHostIndex(pos.hilited);
  if (changed != 0) DrawHostList();
}

void HostWinZoomTo(int c) {
  // Checked here because ZoomIndex would return -1, which NewHilitedHostIndex takes for a move
  // above the top.
  if (gNumBookmarks < 1) {
    HostWinMsg(kHostMsgNothingToSelect);
  } else {
    NewHilitedHostIndex(ZoomIndex(gBookmarkTable, gNumBookmarks, c));
  }
  DrawHostList();
}

void HostListLineUp() { NewHilitedHostIndex(gHilitedHost - 1); }
void HostListLineDown() { NewHilitedHostIndex(gHilitedHost + 1); }
// Pages count from the highlight, not from the first row: with 18 rows, 29 goes to 11.
// MoveHighlight handles targets outside the table.
void HostListPageUp() { NewHilitedHostIndex(gHilitedHost - gHostListPageSize); }
void HostListPageDown() { NewHilitedHostIndex(gHilitedHost + gHostListPageSize); }

void HostWinNew() {
  // Needs room in the table for one entry past the current count.
  BookmarkPtr spare = gBookmarkTable + gNumBookmarks;
  SetBookmarkDefaults(spare);
  Strncpy(spare->bookmarkName, kNewBookmarkName, sizeof(spare->bookmarkName));
  Strncpy(spare->name, kNewBookmarkHost, sizeof(spare->name));
  ++gNumBookmarks;
  (void)SaveAndReload();
  // "(" sorts before digits and letters, which brings the new entry ahead of names that start with
  // those.
  SelectHostIndex(0);
  gHostListWinStart = 0;
  DrawHostList();
}

void HostWinDup() {
  if (NothingHighlighted(kHostMsgNothingToDup)) return;
  BookmarkPtr spare = gBookmarkTable + gNumBookmarks;
  *spare = *gCurHostListItem;
  // A local copy, as the name is needed to find the duplicate after the reload has sorted it into
  // place.
  char name[sizeof(spare->bookmarkName)];
  DupBookmarkName(name, sizeof(name), gCurHostListItem->bookmarkName);
  Strncpy(spare->bookmarkName, name, sizeof(spare->bookmarkName));
  ++gNumBookmarks;
  (void)SaveAndReload();
  SelectHostByName(name);
  DrawHostList();
}

void HostWinDelete() {
  if (NothingHighlighted(kHostMsgNothingToDelete)) return;
  // Taken before the delete, since the reload replaces the count that IndexAfterDelete needs.
  const HostListPos before = Pos();
  DeleteBookmark(gCurHostListItem);
  const HostListPos after = PosAfterDelete(before, gNumBookmarks);
  SelectHostIndex(after.hilited);
  gHostListWinStart = after.start;
  DrawHostList();
}

void DeleteBookmark(BookmarkPtr bmp) {
  // The entry is just marked here; the count changes through the reload, so callers must select
  // again afterwards.
  bmp->deleted = 1;
  (void)SaveAndReload();
}

HostListOutcome HostListKey(int key) {
  switch (HostKeyActionOf(key)) {
    case kHostActionZoom:
      HostWinZoomTo(key);
      break;
    case kHostActionUp:
      HostListLineUp();
      break;
    case kHostActionDown:
      HostListLineDown();
      break;
    case kHostActionPageUp:
      HostListPageUp();
      break;
    case kHostActionPageDown:
      HostListPageDown();
      break;
    case kHostActionRedraw:
      UpdateHostWindows(1);
      break;
    case kHostActionOpen:
      // Without a highlighted bookmark the window stays open, so kHostOpen always comes with a
      // non-null gCurHostListItem.
      if (gCurHostListItem != nullptr) return kHostOpen;
      HostWinMsg(kHostMsgNothingToOpen);
      break;
    case kHostActionQuit:
      return kHostQuit;
    case kHostActionCommand:
      return kHostReadCommand;
    case kHostActionInvalid:
      HostWinMsg(kHostMsgInvalidKey);
      break;
  }
  return kHostGoOn;
}

// The line comes without its leading "/": "new" is a command, "/new" is invalid.
HostCommand HostListCommand(const char *line) {
  const HostCommand cmd = HostCommandOf(line);
  switch (cmd) {
    case kHostCmdDup:
      HostWinDup();
      break;
    case kHostCmdDelete:
      HostWinDelete();
      break;
    case kHostCmdNew:
      HostWinNew();
      break;
    case kHostCmdInvalid:
      HostWinMsg(kHostMsgInvalidCommand);
      break;
    case kHostCmdEdit:
      break;  // the edit window is the curses layer's
  }
  return cmd;
}
