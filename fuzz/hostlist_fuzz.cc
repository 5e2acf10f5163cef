// libFuzzer target for the host list's model, driven as the host list window
// drives it, over the bookmark table of a scratch program directory. Byte 0
// of the input is the number of bookmarks (up to 63), byte 1 the list's rows
// (1 to 64), byte 2 the terminal's width (42 to 297); then one byte per
// bookmark, whose name, host and comment it makes; the rest are keys (bytes,
// and through kvfuzz::KeyReader's escape the list's key codes and some it
// does not know). A "/" takes the bytes up to the next LF as its command
// line; dup, del and new save the table and read it back. The list is drawn
// through hooks that check what they draw. Beyond the sanitizers' checks it
// aborts when, after any key,
//  - a bookmark is highlighted in an empty list, or none in a list that is
//    not empty, or the highlight is beyond the last bookmark;
//  - the list's first row is outside the list, or the highlight is not on
//    one of its rows;
//  - a row or the status text is wider than it may be;
//  - a command leaves the table with a count it cannot have, or a
//    duplicate's name does not begin with the name it copied.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "client/userinfo.h"
#include "fuzz/fuzz_support.h"
#include "strn/strn.h"
#include "vis/bmfile.h"
#include "vis/bmtable.h"
#include "vis/bookmark.h"
#include "vis/hostlist_model.h"
#include "vis/hostwin_hooks.h"

using kvfuzz::Require;

namespace {

constexpr int kMaxBookmarks = 80;

// The terminal's width of the current input.
int gColumns = 80;

void Check() {
  if (gNumBookmarks == 0) {
    Require(gCurHostListItem == nullptr);
    return;
  }
  Require(gCurHostListItem == gBookmarkTable + gHilitedHost);
  Require(gHilitedHost >= 0 && gHilitedHost <= gNumBookmarks - 1);
  Require(gHostListWinStart >= 0 && gHostListWinStart <= gNumBookmarks - 1);
  Require(gHilitedHost >= gHostListWinStart && gHilitedHost <= gHostListWinStart + gHostListPageSize - 1);
}

void Draw() {
  const HostListLayout layout = HostListLayoutOf(gColumns);
  Require(layout.width > 0 && layout.column >= 0 && layout.column + layout.width <= gColumns);
  for (int r = 0; r < gHostListPageSize; ++r) {
    const int i = gHostListWinStart + r;
    if (i < 0 || i >= gNumBookmarks) continue;
    const std::string row = HostListRowText(gBookmarkTable[i], layout);
    Require(layout.wide != 0 ? row.size() <= static_cast<size_t>(layout.width)
                             : row.size() == static_cast<size_t>(layout.width));
  }
  Require(HostStatusText(gCurHostListItem, gColumns).size() <= static_cast<size_t>(gColumns - 2));
}

void Update(int uptAll) {
  if (uptAll != 0) Draw();
}

void Msg(const char *msg) { Require(msg != nullptr && std::strlen(msg) < 1024); }

constexpr HostWinHooks kCheckingHooks{Draw, Update, Msg};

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

// A table of these bookmarks, sorted as a load sorts it, and no bookmarks
// file yet: the first command's save writes the table whole.
void MakeTable(std::string_view bytes) {
  (void)unlink((kvfuzz::ScratchDir::Path() + "/" + kBookmarkFileName).c_str());
  std::free(gBookmarkTable);
  const int n = static_cast<int>(bytes.size());
  gBookmarkTable = static_cast<BookmarkPtr>(std::calloc(static_cast<size_t>(n) + 1, sizeof(Bookmark)));
  Require(gBookmarkTable != nullptr);
  for (int i = 0; i < n; ++i) gBookmarkTable[i] = Made(static_cast<uint8_t>(bytes[static_cast<size_t>(i)]), i);
  gNumBookmarks = n;
  SortBookmarks();
}

// A command line, run as the window runs it, with what it did to the table
// checked. Dup and new only while the table is small.
void RunCommand(const std::string &line) {
  const int n = gNumBookmarks;
  const HostCommand cmd = HostCommandOf(line.c_str());
  if ((cmd == kHostCmdDup || cmd == kHostCmdNew) && n >= kMaxBookmarks) return;
  const bool some = gCurHostListItem != nullptr;
  char copied[sizeof(Bookmark::bookmarkName)] = "";
  if (some) Strncpy(copied, gCurHostListItem->bookmarkName, sizeof(copied));
  Require(HostListCommand(line.c_str()) == cmd);
  switch (cmd) {
    case kHostCmdDup:
      Require(gNumBookmarks == n + (some ? 1 : 0));
      if (some) {
        Require(gCurHostListItem != nullptr);
        Require(strncasecmp(gCurHostListItem->bookmarkName, copied, std::strlen(copied)) == 0);
      }
      break;
    case kHostCmdDelete:
      Require(gNumBookmarks == n - (some ? 1 : 0));
      break;
    case kHostCmdNew:
      Require(gNumBookmarks == n + 1);
      break;
    case kHostCmdEdit:
    case kHostCmdInvalid:
      Require(gNumBookmarks == n);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  gBookmarkQuiet = 1;
  Strncpy(gOurDirectoryPath, kvfuzz::ScratchDir::Path().c_str(), sizeof(gOurDirectoryPath));
  SetHostWinHooks(&kCheckingHooks);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const size_t n = data[0] % 64;
  gColumns = kHostWinMinColumns + data[2];
  std::string_view rest = kvfuzz::Text(data + 3, size - 3);
  MakeTable(rest.substr(0, n));
  rest.remove_prefix(std::min(n, rest.size()));
  gHostListWinStart = 0;
  SelectHostIndex(0);
  SetHostListPageSize(1 + data[1] % 64);
  Check();

  kvfuzz::KeyReader keys(rest, {kHostKeyUp, kHostKeyDown, kHostKeyLeft, kHostKeyRight, kHostKeyPrevPage,
                                kHostKeyNextPage, kHostKeyResize, kHostKeyEnter, kHostKeyEnd, kHostKeyOther,
                                kHostKeyOther + 1, 0x1ff, -1, 0x7fffffff});
  for (int key; keys.Next(&key);) {
    switch (HostListKey(key)) {
      case kHostGoOn:
        break;
      case kHostOpen:
        Require(gCurHostListItem != nullptr);
        return 0;
      case kHostQuit:
        return 0;
      case kHostReadCommand: {
        int c;
        std::string line;
        bool ended = false;
        while (!(ended = !keys.Next(&c)) && c != '\n') line += static_cast<char>(c);
        if (ended) return 0;  // the input ended on the command line
        RunCommand(line);
        break;
      }
    }
    Check();
    Draw();
  }
  return 0;
}
