// The host list's logic without a terminal: highlight moves, zoom, the
// duplicate's name, the position after a delete and after a new page size,
// keys, commands and the row texts; then the list over the table driven by
// key sequences, with the hooks that show it recorded.
#include "vis/hostlist_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "strn/strn.h"
#include "testutil/files.h"
#include "vis/bmtable.h"
#include "vis/hostwin_hooks.h"
#include "testutil/vis/vistest.h"

namespace {

using vistest::MakeBookmark;

TEST(MoveHighlight, Table) {
  struct {
    HostListPos before;
    int newIdx;
    HostListPos after;
    const char *msg;
    int changed;
  } const cases[] = {
      // n, page, start, hilited
      {{0, 18, 0, 0}, 1, {0, 18, 0, 0}, kHostMsgNoBookmarks, 0},
      {{3, 18, 0, 0}, -1, {3, 18, 0, 0}, kHostMsgTop, 0},           // "u" on the first
      {{3, 18, 0, 1}, 0, {3, 18, 0, 0}, nullptr, 1},
      {{3, 18, 0, 2}, 2 - 18, {3, 18, 0, 0}, nullptr, 1},           // "p" from the third: no message
      {{3, 18, 0, 2}, 3, {3, 18, 0, 2}, kHostMsgBottom, 0},         // "d" on the last
      {{3, 18, 0, 0}, 18, {3, 18, 0, 2}, nullptr, 1},               // "n": to the last, no message
      {{30, 18, 0, 17}, 18, {30, 18, 1, 18}, nullptr, 1},           // scrolls one: lands on the last row
      {{30, 18, 0, 0}, 18, {30, 18, 1, 18}, nullptr, 1},            // a page down from the top
      {{30, 18, 12, 29}, 47, {30, 18, 12, 29}, kHostMsgBottom, 0},
      {{30, 18, 12, 12}, 11, {30, 18, 11, 11}, nullptr, 1},         // above the list: it starts there
      {{30, 18, 12, 15}, 15 - 18, {30, 18, 0, 0}, nullptr, 1},
      {{30, 18, 12, 20}, 14, {30, 18, 12, 14}, nullptr, 1},         // within: no scroll
      {{5, 1, 2, 2}, 3, {5, 1, 3, 3}, nullptr, 1},                  // a one-row list
      // After /del at the end of a scrolled list (80x12, 7 bookmarks, then
      // 6) the rows below the table's end show no bookmark: the highlight
      // stays on the last, and the list fills its rows again.
      {{6, 5, 2, 5}, 6, {6, 5, 1, 5}, kHostMsgBottom, 1},
      {{6, 5, 2, 4}, 5, {6, 5, 2, 5}, nullptr, 1},
      {{6, 5, 2, 4}, 9, {6, 5, 1, 5}, nullptr, 1},
      {{2, 18, 0, 1}, 2, {2, 18, 0, 1}, kHostMsgBottom, 0},
      // A position beyond the table is brought back into it.
      {{3, 18, 5, 6}, 7, {3, 18, 0, 2}, kHostMsgBottom, 1},
      {{3, 18, 5, 6}, 0, {3, 18, 0, 0}, nullptr, 1},
  };
  for (const auto &c : cases) {
    HostListPos pos = c.before;
    int changed = -1;
    const char *msg = MoveHighlight(&pos, c.newIdx, &changed);
    const std::string where = "n " + std::to_string(c.before.numBookmarks) + " start " +
                              std::to_string(c.before.start) + " hilited " + std::to_string(c.before.hilited) +
                              " to " + std::to_string(c.newIdx);
    EXPECT_EQ(pos.start, c.after.start) << where;
    EXPECT_EQ(pos.hilited, c.after.hilited) << where;
    EXPECT_EQ(changed, c.changed) << where;
    if (c.msg == nullptr)
      EXPECT_EQ(msg, nullptr) << where;
    else
      EXPECT_STREQ(msg, c.msg) << where;
  }
}

std::vector<Bookmark> Table(const std::vector<const char *> &names) {
  std::vector<Bookmark> t;
  for (const char *n : names) t.push_back(MakeBookmark(n, "h.example"));
  return t;
}

// Whatever the position and the move, the highlight lands on a bookmark
// shown on one of the list's rows.
TEST(MoveHighlight, AlwaysOnAShownBookmark) {
  for (int n = 1; n <= 9; ++n)
    for (int page = 1; page <= 6; ++page)
      for (int start = 0; start < n; ++start)
        for (int hilited = start; hilited < std::min(n, start + page); ++hilited)
          for (int to = -12; to <= 20; ++to) {
            HostListPos pos{n, page, start, hilited};
            int changed = 0;
            (void)MoveHighlight(&pos, to, &changed);
            const std::string where = std::to_string(n) + "/" + std::to_string(page) + " " +
                                      std::to_string(start) + "," + std::to_string(hilited) + " to " +
                                      std::to_string(to);
            ASSERT_GE(pos.hilited, 0) << where;
            ASSERT_LT(pos.hilited, n) << where;
            ASSERT_GE(pos.start, 0) << where;
            ASSERT_LE(pos.start, pos.hilited) << where;
            ASSERT_LT(pos.hilited, pos.start + page) << where;
          }
}

TEST(ZoomIndex, FirstAtOrAfterTheLetterInTheTablesFolding) {
  const std::vector<Bookmark> abc = Table({"alpha", "beta", "gamma"});
  // Sorted as strcasecmp sorts: "_" before the letters folded to lower case.
  const std::vector<Bookmark> odd = Table({"1st", "_tmp", "Alpha", "beta", "zeta"});
  struct {
    const std::vector<Bookmark> *t;
    int c, idx;
  } const cases[] = {
      {&abc, 'A', 0}, {&abc, 'B', 1}, {&abc, 'C', 2}, {&abc, 'G', 2}, {&abc, 'Z', 2},
      {&odd, 'A', 2}, {&odd, 'B', 3}, {&odd, 'C', 4}, {&odd, 'Z', 4},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ZoomIndex(c.t->data(), static_cast<int>(c.t->size()), c.c), c.idx) << static_cast<char>(c.c);
  EXPECT_EQ(ZoomIndex(abc.data(), 0, 'A'), -1);
}

TEST(DupBookmarkName, AsMuchOfCopyAsFits) {
  struct {
    const char *name, *dup;
  } const cases[] = {
      {"abc", "abc-copy"},
      {"abcdefghij", "abcdefghij-copy"},
      {"abcdefghijk", "abcdefghijk-cop"},
      {"abcdefghijklmn", "abcdefghijklmn-"},
      {"abcdefghijklmno", "abcdefghijklmno"},
      {"", "-copy"},
  };
  for (const auto &c : cases) {
    char dst[16];
    DupBookmarkName(dst, sizeof(dst), c.name);
    EXPECT_STREQ(dst, c.dup);
  }
}

TEST(Delete, ReselectionAndListStart) {
  struct {
    int hilited, n;  // before the delete
    int after;       // the index kept
    int reloaded;    // entries after the reload
    int shown;       // highlighted then
  } const cases[] = {
      {0, 3, 0, 2, 0},   // the one that followed
      {1, 3, 1, 2, 1},
      {2, 3, 1, 2, 1},   // the last: the one before
      {0, 1, -1, 0, -1}, // the only one: nothing
      {0, 1, -1, 1, 0},  // the save failed: it is still there
      {4, 6, 4, 2, 0},   // beyond the reloaded table: the first
  };
  for (const auto &c : cases) {
    EXPECT_EQ(IndexAfterDelete(c.hilited, c.n), c.after) << c.hilited << "/" << c.n;
    EXPECT_EQ(IndexInTable(c.after, c.reloaded), c.shown) << c.hilited << "/" << c.n;
  }
  struct {
    int start, hilited, page, want;
  } const starts[] = {
      {5, 4, 18, 4},   // the highlight above the list's first row: it starts there
      {5, 5, 18, 5},
      {5, 22, 18, 5},
      {5, 23, 18, 6},  // below: it lands on the last row
      {7, -1, 18, 0},  // nothing highlighted
      {3, 0, 18, 0},
  };
  for (const auto &s : starts) EXPECT_EQ(StartShowing(s.start, s.hilited, s.page), s.want) << s.start << "/" << s.hilited;
}

TEST(Resize, StartForANewPageSize) {
  struct {
    HostListPos pos;  // n, the new page size, start, hilited
    int start;
  } const cases[] = {
      {{30, 5, 1, 18}, 14},   // shrunk: the highlight on the last row
      {{30, 5, 16, 18}, 16},  // still shown: no move
      {{30, 18, 14, 18}, 12}, // grown: the rows filled to the table's end
      {{30, 33, 1, 18}, 0},
      {{30, 18, 0, 3}, 0},
      {{0, 18, 4, 0}, 0},     // empty
      {{3, 1, 0, 2}, 2},
  };
  for (const auto &c : cases) EXPECT_EQ(StartForPage(c.pos), c.start) << c.pos.pageSize << " " << c.pos.start;
}

TEST(Delete, PositionAfterTheReload) {
  struct {
    HostListPos before;  // n, page, start, hilited
    int reloaded;
    int start, hilited;
  } const cases[] = {
      {{7, 5, 2, 6}, 6, 2, 5},    // the last of a scrolled list: the one before, the list kept
      {{7, 5, 2, 4}, 6, 2, 4},    // in the middle: the one that followed
      {{7, 5, 6, 6}, 6, 5, 5},    // the last on the list's only shown row: the list starts at it
      {{7, 1, 6, 6}, 6, 5, 5},    // a one-row list
      {{1, 5, 0, 0}, 0, 0, -1},   // the only one
      {{7, 5, 2, 6}, 7, 2, 5},    // the save failed: still seven, the one before is shown
      {{30, 18, 12, 29}, 2, 0, 0}, // the file was replaced meanwhile: the first
  };
  for (const auto &c : cases) {
    const HostListPos after = PosAfterDelete(c.before, c.reloaded);
    const std::string where = std::to_string(c.before.numBookmarks) + " start " + std::to_string(c.before.start) +
                              " hilited " + std::to_string(c.before.hilited);
    EXPECT_EQ(after.numBookmarks, c.reloaded) << where;
    EXPECT_EQ(after.start, c.start) << where;
    EXPECT_EQ(after.hilited, c.hilited) << where;
    // The next move down stays on the table.
    HostListPos next = after;
    int changed = 0;
    (void)MoveHighlight(&next, after.hilited + 1, &changed);
    if (c.reloaded > 0) {
      EXPECT_LT(next.hilited, c.reloaded) << where;
    }
  }
}

TEST(HostKeys, Table) {
  struct {
    int key;
    HostKeyAction action;
  } const cases[] = {
      {'A', kHostActionZoom},          {'Z', kHostActionZoom},             {'u', kHostActionUp},
      {'k', kHostActionUp},            {kHostKeyUp, kHostActionUp},        {'d', kHostActionDown},
      {'j', kHostActionDown},          {kHostKeyDown, kHostActionDown},    {'p', kHostActionPageUp},
      {kHostKeyLeft, kHostActionPageUp}, {kHostKeyPrevPage, kHostActionPageUp}, {'n', kHostActionPageDown},
      {kHostKeyRight, kHostActionPageDown}, {kHostKeyNextPage, kHostActionPageDown}, {'\f', kHostActionRedraw},
      {kHostKeyResize, kHostActionRedraw}, {'\n', kHostActionOpen},      {'\r', kHostActionOpen},
      {kHostKeyEnter, kHostActionOpen}, {'x', kHostActionQuit},           {'q', kHostActionQuit},
      {kHostKeyEnd, kHostActionQuit},  {'/', kHostActionCommand},         {'a', kHostActionInvalid},
      {'X', kHostActionZoom},          {'[', kHostActionInvalid},          {'@', kHostActionInvalid},
      {kHostKeyOther, kHostActionInvalid}, {0, kHostActionInvalid},       {'\t', kHostActionInvalid},
      {0xff, kHostActionInvalid},      {-1, kHostActionInvalid},
  };
  for (const auto &c : cases) EXPECT_EQ(HostKeyActionOf(c.key), c.action) << c.key;
}

TEST(HostCommands, WholeLineAnyCase) {
  struct {
    const char *line;
    HostCommand cmd;
  } const cases[] = {
      {"ed", kHostCmdEdit}, {"ED", kHostCmdEdit},   {"Dup", kHostCmdDup}, {"del", kHostCmdDelete},
      {"nEw", kHostCmdNew}, {"", kHostCmdInvalid},  {" ed", kHostCmdInvalid}, {"ed ", kHostCmdInvalid},
      {"e", kHostCmdInvalid}, {"edit", kHostCmdInvalid}, {"delete", kHostCmdInvalid}, {"/new", kHostCmdInvalid},
  };
  for (const auto &c : cases) EXPECT_EQ(HostCommandOf(c.line), c.cmd) << "\"" << c.line << "\"";
}

TEST(HostListRows, NarrowAndWide) {
  EXPECT_EQ(HostListLayoutOf(80).column, 38);
  EXPECT_EQ(HostListLayoutOf(80).width, 40);
  EXPECT_EQ(HostListLayoutOf(80).wide, 0);
  EXPECT_EQ(HostListLayoutOf(109).column, 67);
  EXPECT_EQ(HostListLayoutOf(110).wide, 1);
  EXPECT_EQ(HostListLayoutOf(132).column, 38);
  EXPECT_EQ(HostListLayoutOf(132).width, 90);

  const Bookmark shortOne = MakeBookmark("alpha", "ftp.alpha.example");
  const std::string host = "host-name-of-more-than-twenty-three-characters.example.net.org";
  const Bookmark longOne = MakeBookmark("abcdefghijklmno", host.c_str());
  const HostListLayout narrow = HostListLayoutOf(80), wide = HostListLayoutOf(132);
  EXPECT_EQ(HostListRowText(shortOne, narrow), "alpha            ftp.alpha.example      ");
  EXPECT_EQ(HostListRowText(longOne, narrow), "abcdefghijklmno  host-name-of-more-than-");
  EXPECT_EQ(HostListRowText(shortOne, wide), "alpha             ftp://ftp.alpha.example");
  const std::string whole = "abcdefghijklmno   ftp://" + host;
  EXPECT_EQ(HostListRowText(longOne, wide), whole);
  Bookmark withDir = longOne;
  Strncpy(withDir.dir, "/pub/x", sizeof(withDir.dir));
  EXPECT_EQ(HostListRowText(withDir, wide), (whole + "/%2Fpub/x/").substr(0, 87) + "...");
  // A 300-column terminal: nothing is cut that fits.
  EXPECT_EQ(HostListRowText(withDir, HostListLayoutOf(300)), whole + "/%2Fpub/x/");
}

// Rows drawn as shown: control bytes in their notation, counted in columns
// like the rest, and UTF-8 names padded by their columns.
TEST(HostListRows, ControlBytesAndCharactersByColumns) {
  const Bookmark spoof = MakeBookmark("spoof", "evil.example\b\b\b\b\b\b\b\b\b\b\b\bgood.example");
  const HostListLayout narrow = HostListLayoutOf(80), wide = HostListLayoutOf(132);
  EXPECT_EQ(HostListRowText(spoof, narrow), "spoof            evil.example^H^H^H^H^H ");
  std::string bs;
  for (int i = 0; i < 12; ++i) bs += "^H";
  EXPECT_EQ(HostListRowText(spoof, wide), "spoof             ftp://evil.example" + bs + "good.example");
  EXPECT_EQ(HostStatusText(&spoof, 80), "ftp://evil.example" + bs + "good.example");
  const Bookmark lf = MakeBookmark("lf", "h.example", "one\ntwo");
  EXPECT_EQ(HostStatusText(&lf, 80), "``one^Jtwo''");
  const Bookmark name = MakeBookmark("a\rb", "h.example");
  EXPECT_EQ(HostListRowText(name, narrow), "a^Mb             h.example" + std::string(14, ' '));

  VIS_IN_UTF8_OR_SKIP();
  const Bookmark jp = MakeBookmark("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "na\xc3\xafve.example");
  EXPECT_EQ(HostListRowText(jp, narrow),
            "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e" + std::string(10, ' ') + " na\xc3\xafve.example" +
                std::string(10, ' '));
  // A wide character that would cross the list's edge is left out.
  const Bookmark edge = MakeBookmark("x", (std::string(22, 'h') + "\xe6\x97\xa5").c_str());
  EXPECT_EQ(HostListRowText(edge, narrow), "x" + std::string(16, ' ') + std::string(22, 'h') + " ");
}

TEST(HostWindow, TooSmallText) {
  EXPECT_EQ(TooSmallText(42, 8), "The terminal is too small: at least 42 columns and 8 lines.");
}

TEST(HostStatus, CommentElseNarrowUrl) {
  const Bookmark plain = MakeBookmark("alpha", "ftp.alpha.example");
  const Bookmark noted = MakeBookmark("beta", "beta.example", "nightly builds");
  std::string longNote(127, 'n');
  const Bookmark longNoted = MakeBookmark("gamma", "gamma.example", longNote.c_str());
  EXPECT_EQ(HostStatusText(nullptr, 80), "");
  EXPECT_EQ(HostStatusText(&plain, 80), "ftp://ftp.alpha.example");
  EXPECT_EQ(HostStatusText(&plain, 132), "");
  EXPECT_EQ(HostStatusText(&noted, 80), "``nightly builds''");
  EXPECT_EQ(HostStatusText(&noted, 132), "``nightly builds''");
  EXPECT_EQ(HostStatusText(&longNoted, 80), "``" + std::string(69, 'n') + "...''");
  EXPECT_EQ(HostStatusText(&longNoted, 300), "``" + longNote + "''");
  const Bookmark longHost = MakeBookmark("delta", std::string(63, 'h').c_str());
  EXPECT_EQ(HostStatusText(&longHost, 50), "ftp://" + std::string(39, 'h') + "...");
}

// ---- The list over the table, shown through recording hooks.

// What the hooks were given: the messages, and how often everything was
// drawn anew.
struct Shown {
  std::vector<std::string> msgs;
  int redraws = 0;  // UpdateHostWindows(1)
};
Shown gShown;

void RecordUpdate(int uptAll) { gShown.redraws += uptAll != 0 ? 1 : 0; }
void RecordMsg(const char *msg) { gShown.msgs.emplace_back(msg); }
constexpr HostWinHooks kRecorder{nullptr, RecordUpdate, RecordMsg};

std::vector<int> K(std::string_view typed) { return {typed.begin(), typed.end()}; }

// Keys as the window's key loop gives them: a "/" takes the keys up to LF
// as its command line (without one, the input ended on it). The outcome
// that ended the keys; *cmds gets the commands run.
HostListOutcome Feed(const std::vector<int> &keys, std::vector<HostCommand> *cmds) {
  for (size_t i = 0; i < keys.size(); ++i) {
    const HostListOutcome out = HostListKey(keys[i]);
    if (out == kHostGoOn) continue;
    if (out != kHostReadCommand) return out;
    std::string line;
    while (++i < keys.size() && keys[i] != '\n') line += static_cast<char>(keys[i]);
    if (i == keys.size()) return out;
    cmds->push_back(HostListCommand(line.c_str()));
  }
  return kHostGoOn;
}

// The program directory with a bookmarks file; the table read from it as at
// the start, the list at its top, its hooks recorded.
class HostListKeys : public vistest::VisTest {
 protected:
  void TearDown() override {
    SetHostWinHooks(nullptr);
    std::free(gBookmarkTable);
    gBookmarkTable = nullptr;
    gNumBookmarks = 0;
  }
  void Open(const std::vector<std::string> &names, int pageSize) {
    std::string text = "Kavex bookmark-file version: 8\nNumber of bookmarks: " + std::to_string(names.size()) + "\n";
    for (const std::string &n : names) text += vistest::LineOf(MakeBookmark(n.c_str(), "h.example"));
    ASSERT_TRUE(kvtest::WriteText(Our("bookmarks"), text, 0600));
    ASSERT_EQ(LoadBookmarkTable(), 0);
    ASSERT_EQ(gNumBookmarks, static_cast<int>(names.size()));
    gShown = {};
    SetHostWinHooks(&kRecorder);
    gHostListWinStart = 0;
    SelectHostIndex(0);
    SetHostListPageSize(pageSize);
  }
};

std::vector<std::string> Sites(int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back((i < 10 ? "site0" : "site") + std::to_string(i));
  return names;
}

TEST_F(HostListKeys, SequencesToOutcomesAndPositions) {
  const std::vector<std::string> abc = {"alpha", "beta", "gamma"}, sites = Sites(30);
  struct Case {
    const char *what;
    std::vector<std::string> names;
    std::vector<int> keys;
    HostListOutcome outcome = kHostGoOn;
    const char *current = nullptr;  // the highlighted bookmark, NULL for none
    int hilited = 0, start = 0;
    std::vector<std::string> msgs = {};
    std::vector<HostCommand> cmds = {};
    int count = -1;  // bookmarks afterwards; -1: as many as names
    int redraws = 0;
  };
  const Case cases[] = {
      {.what = "down", .names = abc, .keys = K("d"), .current = "beta", .hilited = 1},
      {.what = "up on the first", .names = abc, .keys = K("u"), .current = "alpha", .msgs = {kHostMsgTop}},
      {.what = "down past the last", .names = abc, .keys = K("ddd"), .current = "gamma", .hilited = 2,
       .msgs = {kHostMsgBottom}},
      {.what = "arrows and letters", .names = abc, .keys = {kHostKeyDown, 'j', kHostKeyUp, 'k', 'd'},
       .current = "beta", .hilited = 1},
      {.what = "p from the third: the first, no message", .names = abc, .keys = K("ddp"), .current = "alpha"},
      {.what = "n to the last, the message on the next", .names = abc, .keys = K("nn"), .current = "gamma",
       .hilited = 2, .msgs = {kHostMsgBottom}},
      {.what = "B", .names = abc, .keys = K("B"), .current = "beta", .hilited = 1},
      {.what = "C", .names = abc, .keys = K("C"), .current = "gamma", .hilited = 2},
      {.what = "Z: the last", .names = abc, .keys = K("Z"), .current = "gamma", .hilited = 2},
      {.what = "G then A", .names = abc, .keys = K("GA"), .current = "alpha"},
      {.what = "invalid keys", .names = abc, .keys = {'a', '\t', kHostKeyOther}, .current = "alpha",
       .msgs = {kHostMsgInvalidKey, kHostMsgInvalidKey, kHostMsgInvalidKey}},
      {.what = "^L", .names = abc, .keys = K("d\f"), .current = "beta", .hilited = 1, .redraws = 1},
      {.what = "a new size", .names = abc, .keys = {kHostKeyResize}, .current = "alpha", .redraws = 1},
      {.what = "x", .names = abc, .keys = K("dxd"), .outcome = kHostQuit, .current = "beta", .hilited = 1},
      {.what = "q", .names = abc, .keys = K("q"), .outcome = kHostQuit, .current = "alpha"},
      {.what = "End", .names = abc, .keys = {kHostKeyEnd}, .outcome = kHostQuit, .current = "alpha"},
      {.what = "LF opens", .names = abc, .keys = K("d\nd"), .outcome = kHostOpen, .current = "beta", .hilited = 1},
      {.what = "CR opens", .names = abc, .keys = K("dd\r"), .outcome = kHostOpen, .current = "gamma",
       .hilited = 2},
      {.what = "Enter opens", .names = abc, .keys = {kHostKeyEnter}, .outcome = kHostOpen, .current = "alpha"},
      {.what = "/ed", .names = abc, .keys = K("/ed\n"), .current = "alpha", .cmds = {kHostCmdEdit}},
      {.what = "/ED", .names = abc, .keys = K("/ED\n"), .current = "alpha", .cmds = {kHostCmdEdit}},
      {.what = "a blank before", .names = abc, .keys = K("/ ed\n"), .current = "alpha",
       .msgs = {kHostMsgInvalidCommand}, .cmds = {kHostCmdInvalid}},
      {.what = "an empty command", .names = abc, .keys = K("/\n"), .current = "alpha",
       .msgs = {kHostMsgInvalidCommand}, .cmds = {kHostCmdInvalid}},
      {.what = "the input ends on the command line", .names = abc, .keys = K("/del"),
       .outcome = kHostReadCommand, .current = "alpha"},
      {.what = "/dup", .names = abc, .keys = K("d/dup\n"), .current = "beta-copy", .hilited = 2,
       .cmds = {kHostCmdDup}, .count = 4},
      {.what = "/del in the middle: the one that followed", .names = abc, .keys = K("d/del\n"),
       .current = "gamma", .hilited = 1, .cmds = {kHostCmdDelete}, .count = 2},
      {.what = "/del of the last: the one before", .names = abc, .keys = K("dd/del\n"), .current = "beta",
       .hilited = 1, .cmds = {kHostCmdDelete}, .count = 2},
      {.what = "/del of the only one", .names = {"solo"}, .keys = K("/del\nd"), .msgs = {kHostMsgNoBookmarks},
       .cmds = {kHostCmdDelete}, .count = 0},
      {.what = "/new", .names = abc, .keys = K("d/new\n"), .current = kNewBookmarkName, .cmds = {kHostCmdNew},
       .count = 4},
      {.what = "/dup of a name of 15 characters", .names = {"abcdefghijklmno"}, .keys = K("/dup\n"),
       .current = "abcdefghijklmno", .cmds = {kHostCmdDup}, .count = 2},
      {.what = "an empty table", .names = {}, .keys = K("dpA\n/dup\n/del\n"),
       .msgs = {kHostMsgNoBookmarks, kHostMsgNoBookmarks, kHostMsgNothingToSelect, kHostMsgNothingToOpen,
                kHostMsgNothingToDup, kHostMsgNothingToDelete},
       .cmds = {kHostCmdDup, kHostCmdDelete}},
      {.what = "/new in an empty table", .names = {}, .keys = K("/new\n"), .current = kNewBookmarkName,
       .cmds = {kHostCmdNew}, .count = 1},
      {.what = "a page down", .names = sites, .keys = K("n"), .current = "site18", .hilited = 18, .start = 1},
      {.what = "two pages down: the last", .names = sites, .keys = K("nn"), .current = "site29", .hilited = 29,
       .start = 12},
      {.what = "three pages down", .names = sites, .keys = K("nnn"), .current = "site29", .hilited = 29,
       .start = 12, .msgs = {kHostMsgBottom}},
      {.what = "down and up a page", .names = sites, .keys = K("np"), .current = "site00"},
      {.what = "page keys", .names = sites, .keys = {kHostKeyNextPage, kHostKeyRight, kHostKeyLeft},
       .current = "site11", .hilited = 11, .start = 11},
      {.what = "a letter in a scrolled list", .names = sites, .keys = K("nnS"), .current = "site00"},
      {.what = "/dup at the end of a scrolled list", .names = sites, .keys = K("nn/dup\n"),
       .current = "site29-copy", .hilited = 30, .start = 13, .cmds = {kHostCmdDup}, .count = 31},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Open(c.names, 18);
    std::vector<HostCommand> cmds;
    EXPECT_EQ(Feed(c.keys, &cmds), c.outcome);
    if (c.current == nullptr) {
      EXPECT_EQ(gCurHostListItem, nullptr);
    } else {
      ASSERT_NE(gCurHostListItem, nullptr);
      EXPECT_STREQ(gCurHostListItem->bookmarkName, c.current);
      EXPECT_EQ(gCurHostListItem, gBookmarkTable + gHilitedHost);
    }
    EXPECT_EQ(gHilitedHost, c.hilited);
    EXPECT_EQ(gHostListWinStart, c.start);
    EXPECT_EQ(gShown.msgs, c.msgs);
    EXPECT_EQ(cmds, c.cmds);
    EXPECT_EQ(gNumBookmarks, c.count >= 0 ? c.count : static_cast<int>(c.names.size()));
    EXPECT_EQ(gShown.redraws, c.redraws);
  }
}

// A change of the list's rows keeps the highlight on one of them.
TEST_F(HostListKeys, NewPageSizeKeepsTheHighlightShown) {
  Open(Sites(30), 18);
  std::vector<HostCommand> cmds;
  ASSERT_EQ(Feed(K("nn"), &cmds), kHostGoOn);
  ASSERT_EQ(gHostListWinStart, 12);
  SetHostListPageSize(5);
  EXPECT_EQ(gHostListPageSize, 5);
  EXPECT_EQ(gHostListWinStart, 25);
  EXPECT_EQ(gHilitedHost, 29);
}

}  // namespace
