#include "vis/hostlist_model.h"

#include <curses.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "client/util.h"
#include "strn/strn.h"

namespace {

// src shortened to max columns, "..." at the end when it is longer.
std::string Abbrev(const char *src, int max) {
  if (max <= 0) return "";
  std::vector<char> buf(static_cast<size_t>(max) + 1);
  AbbrevStr(buf.data(), src, static_cast<size_t>(max), 1);
  return buf.data();
}

std::string Url(Bookmark bm) {
  char url[256];
  BookmarkToURL(&bm, url, sizeof(url));
  return url;
}

int Fold(int c) { return std::tolower(static_cast<unsigned char>(c)); }

}  // namespace

const char *MoveHighlight(HostListPos *pos, int newIdx, int *changed) {
  *changed = 0;
  const int n = pos->numBookmarks;
  if (n <= 0) return kHostMsgNoBookmarks;
  const HostListPos given = *pos;
  // A position of a longer table (before a delete) is brought into this one.
  pos->hilited = std::clamp(pos->hilited, 0, n - 1);
  pos->start = std::clamp(pos->start, 0, n - 1);
  const char *msg = nullptr;
  const int oldIdx = pos->hilited;
  // The last row that shows a bookmark: the rows below the table's end are
  // empty.
  const int lastShown = std::min(pos->start + std::max(1, pos->pageSize), n) - 1;
  if (newIdx < pos->start) {
    if (newIdx < 0) {
      newIdx = 0;
      if (oldIdx == 0) msg = kHostMsgTop;
    }
    pos->start = pos->hilited = newIdx;
  } else if (newIdx > lastShown) {
    if (newIdx > n - 1) {
      newIdx = n - 1;
      if (oldIdx == n - 1) msg = kHostMsgBottom;
    }
    pos->hilited = newIdx;
    pos->start = std::max(0, newIdx - pos->pageSize + 1);
  } else {
    pos->hilited = newIdx;
  }
  *changed = pos->hilited != given.hilited || pos->start != given.start ? 1 : 0;
  return msg;
}

int ZoomIndex(const Bookmark *table, int n, int c) {
  if (n < 1) return -1;
  const int want = Fold(c);
  for (int i = 0; i < n; ++i)
    if (Fold(table[i].bookmarkName[0]) >= want) return i;
  return n - 1;
}

void DupBookmarkName(char *dst, size_t dstSize, const char *name) {
  Strncpy(dst, name, dstSize);
  Strncat(dst, "-copy", dstSize);
}

int IndexAfterDelete(int hilited, int n) {
  if (n <= 1) return -1;
  return hilited >= n - 1 ? n - 2 : hilited;
}

int IndexInTable(int keep, int n) {
  if (n <= 0) return -1;
  return keep >= 0 && keep < n ? keep : 0;
}

int StartShowing(int start, int hilited, int pageSize) {
  if (hilited < 0) return 0;
  if (hilited < start) return hilited;
  if (pageSize > 0 && hilited > start + pageSize - 1) return hilited - pageSize + 1;
  return std::max(0, start);
}

HostListPos PosAfterDelete(const HostListPos &before, int reloaded) {
  HostListPos after{reloaded, before.pageSize, 0, -1};
  after.hilited = IndexInTable(IndexAfterDelete(before.hilited, before.numBookmarks), reloaded);
  after.start = StartShowing(std::clamp(before.start, 0, std::max(0, reloaded - 1)), after.hilited, before.pageSize);
  return after;
}

HostKeyAction HostKeyActionOf(int key) {
  if (key >= 'A' && key <= 'Z') return kHostKeyZoom;
  switch (key) {
    case 'u': case 'k': case KEY_UP:
      return kHostKeyUp;
    case 'd': case 'j': case KEY_DOWN:
      return kHostKeyDown;
    case 'p': case KEY_LEFT: case KEY_PPAGE:
      return kHostKeyPageUp;
    case 'n': case KEY_RIGHT: case KEY_NPAGE:
      return kHostKeyPageDown;
    case '\f': case KEY_RESIZE:
      return kHostKeyRedraw;
    case '\n': case '\r': case KEY_ENTER:
      return kHostKeyOpen;
    case 'x': case 'q': case KEY_END:
      return kHostKeyQuit;
    case '/':
      return kHostKeyCommand;
    default:
      return kHostKeyInvalid;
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
  if (columns >= kHostWinWideColumns) return {38, columns - 42, 1};
  return {columns - 42, 40, 0};
}

std::string HostListRowText(const Bookmark &bm, const HostListLayout &layout) {
  char name[32];
  if (layout.wide != 0) {
    std::snprintf(name, sizeof(name), "%-16.16s  ", bm.bookmarkName);
    return Abbrev((name + Url(bm)).c_str(), layout.width);
  }
  std::snprintf(name, sizeof(name), "%-16.16s ", bm.bookmarkName);
  std::string row = name;
  row += bm.name;
  const size_t width = static_cast<size_t>(std::max(0, layout.width));
  row.resize(width, ' ');
  return row;
}

std::string HostStatusText(const Bookmark *bm, int columns) {
  if (bm == nullptr) return "";
  if (bm->comment[0] != '\0') return "``" + Abbrev(bm->comment, columns - 8) + "''";
  if (HostListLayoutOf(columns).wide != 0) return "";
  return Abbrev(Url(*bm).c_str(), columns - 2);
}
