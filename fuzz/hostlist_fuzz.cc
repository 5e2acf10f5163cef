// libFuzzer target for the host list's model, driven as the host list window
// drives it. Byte 0 of the input is the number of bookmarks (up to 63),
// byte 1 the list's rows (1 to 64), byte 2 the terminal's width (42 to 297);
// then one byte per bookmark, whose name, host and comment it makes; the
// rest are keys (bytes, and through kvfuzz::KeyReader's escape the curses
// key codes the list knows and some it does not). A "/" takes the bytes up
// to the next LF as its command line. The table is kept sorted as a reload
// sorts it: a duplicate or a new bookmark is added and sorted in, a deleted
// one removed. Beyond the sanitizers' checks it aborts when, after any key,
//  - a bookmark is highlighted in an empty list, or none in a list that is
//    not empty, or the highlight is beyond the last bookmark;
//  - the list's first row is outside the list, or the highlight is not on
//    one of its rows;
//  - a row or the status text is wider than it may be, or a duplicate's
//    name does not fit.
#include <curses.h>
#include <strings.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "strn/strn.h"
#include "vis/bookmark.h"
#include "vis/hostlist_model.h"

using kvfuzz::Require;

namespace {

constexpr int kMaxBookmarks = 80;

struct List {
  std::vector<Bookmark> table;
  int pageSize;
  int columns;
  int start = 0;
  int hilited = -1;

  int n() const { return static_cast<int>(table.size()); }

  void Sort() {
    std::stable_sort(table.begin(), table.end(), [](const Bookmark &a, const Bookmark &b) {
      return strcasecmp(a.bookmarkName, b.bookmarkName) < 0;
    });
  }
  int Find(const char *name) const {
    for (int i = 0; i < n(); ++i)
      if (strcasecmp(table[static_cast<size_t>(i)].bookmarkName, name) == 0) return i;
    return -1;
  }
  void Move(int newIdx) {
    HostListPos pos{n(), pageSize, start, hilited};
    int changed = -1;
    (void)MoveHighlight(&pos, newIdx, &changed);
    Require(changed == 0 || changed == 1);
    Require(pos.numBookmarks == n() && pos.pageSize == pageSize);
    if (n() <= 0) return;
    start = pos.start;
    hilited = pos.hilited;
  }
  void Dup() {
    if (hilited < 0 || n() >= kMaxBookmarks) return;
    Bookmark copy = table[static_cast<size_t>(hilited)];
    char name[sizeof(copy.bookmarkName)];
    DupBookmarkName(name, sizeof(name), copy.bookmarkName);
    Require(std::memchr(name, '\0', sizeof(name)) != nullptr);
    Require(std::strncmp(name, copy.bookmarkName, std::strlen(copy.bookmarkName)) == 0);
    Strncpy(copy.bookmarkName, name, sizeof(copy.bookmarkName));
    table.push_back(copy);
    Sort();
    const int found = Find(name);
    hilited = found >= 0 ? found : IndexInTable(0, n());
    start = std::max(0, hilited - pageSize + 1);
  }
  void Delete() {
    if (hilited < 0) return;
    const HostListPos before{n(), pageSize, start, hilited};
    table.erase(table.begin() + hilited);
    const HostListPos after = PosAfterDelete(before, n());
    Require(after.numBookmarks == n() && after.pageSize == pageSize);
    hilited = after.hilited;
    start = after.start;
  }
  void New() {
    if (n() >= kMaxBookmarks) return;
    Bookmark bm;
    SetBookmarkDefaults(&bm);
    Strncpy(bm.bookmarkName, kNewBookmarkName, sizeof(bm.bookmarkName));
    Strncpy(bm.name, kNewBookmarkHost, sizeof(bm.name));
    table.push_back(bm);
    Sort();
    hilited = n() > 0 ? 0 : -1;
    start = 0;
  }
  void Check() const {
    if (n() == 0) {
      Require(hilited == -1);
      return;
    }
    Require(hilited >= 0 && hilited <= n() - 1);
    Require(start >= 0 && start <= n() - 1);
    Require(hilited >= start && hilited <= start + pageSize - 1);
  }
  void Draw() const {
    const HostListLayout layout = HostListLayoutOf(columns);
    Require(layout.width > 0 && layout.column >= 0 && layout.column + layout.width <= columns);
    for (int r = 0; r < pageSize; ++r) {
      const int i = start + r;
      if (i < 0 || i >= n()) continue;
      const std::string row = HostListRowText(table[static_cast<size_t>(i)], layout);
      Require(layout.wide != 0 ? row.size() <= static_cast<size_t>(layout.width)
                               : row.size() == static_cast<size_t>(layout.width));
    }
    const Bookmark *cur = hilited >= 0 ? &table[static_cast<size_t>(hilited)] : nullptr;
    Require(HostStatusText(cur, columns).size() <= static_cast<size_t>(columns - 2));
  }
};

Bookmark Made(uint8_t b, int i) {
  Bookmark bm;
  SetBookmarkDefaults(&bm);
  // Names of any first byte and length, some of them the longest a name has.
  std::string name(1 + b % 15, static_cast<char>(b));
  name[0] = static_cast<char>(b ^ 0x20);
  Strncpy(bm.bookmarkName, name.c_str(), sizeof(bm.bookmarkName));
  const std::string host = std::string(b % 70, 'h') + "." + std::to_string(i);
  Strncpy(bm.name, host.c_str(), sizeof(bm.name));
  if (b & 1) Strncpy(bm.comment, std::string(b % 128, 'c').c_str(), sizeof(bm.comment));
  if (b & 2) Strncpy(bm.user, "u", sizeof(bm.user));
  if (b & 4) Strncpy(bm.dir, b & 8 ? "/pub" : "pub", sizeof(bm.dir));
  bm.port = b & 16 ? 2121u : 21u;
  return bm;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  List list;
  const int n = data[0] % 64;
  list.pageSize = 1 + data[1] % 64;
  list.columns = kHostWinMinColumns + data[2];
  std::string_view rest = kvfuzz::Text(data + 3, size - 3);
  for (int i = 0; i < n && !rest.empty(); ++i) {
    list.table.push_back(Made(static_cast<uint8_t>(rest[0]), i));
    rest.remove_prefix(1);
  }
  list.Sort();
  list.hilited = list.n() > 0 ? 0 : -1;
  list.Check();

  kvfuzz::KeyReader keys(rest, {KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT, KEY_PPAGE, KEY_NPAGE, KEY_RESIZE,
                                KEY_ENTER, KEY_END, KEY_HOME, KEY_F(1), KEY_DC, -1, 0x7fffffff});
  for (int key; keys.Next(&key);) {
    switch (HostKeyActionOf(key)) {
      case kHostKeyZoom:
        if (list.n() > 0) {
          const int z = ZoomIndex(list.table.data(), list.n(), key);
          Require(z >= 0 && z < list.n());
          list.Move(z);
        }
        break;
      case kHostKeyUp: list.Move(list.hilited - 1); break;
      case kHostKeyDown: list.Move(list.hilited + 1); break;
      case kHostKeyPageUp: list.Move(list.hilited - list.pageSize); break;
      case kHostKeyPageDown: list.Move(list.hilited + list.pageSize); break;
      case kHostKeyRedraw: list.Draw(); break;
      case kHostKeyOpen:
      case kHostKeyQuit:
        return 0;
      case kHostKeyCommand: {
        int c;
        std::string line;
        while (keys.Next(&c) && c != '\n') line += static_cast<char>(c);
        switch (HostCommandOf(line.c_str())) {
          case kHostCmdDup: list.Dup(); break;
          case kHostCmdDelete: list.Delete(); break;
          case kHostCmdNew: list.New(); break;
          case kHostCmdEdit:
          case kHostCmdInvalid: break;
        }
        break;
      }
      case kHostKeyInvalid:
        break;
    }
    list.Check();
    list.Draw();
  }
  return 0;
}
