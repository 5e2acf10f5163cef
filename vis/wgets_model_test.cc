// The field editor's keys and states, without a terminal, in the C locale
// and in a UTF-8 one.
#include "vis/wgets_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testutil/lines.h"
#include "testutil/vis/vistest.h"

namespace {

using kvtest::Cat;

// The same mapping as the editor's own: C('D') is 4, C('U') is 0x15.
constexpr int C(char c) { return c & 0x1f; }
// Given to most editors here as the kill character. ^U has no case in Key, so it clears the line
// only because it is passed in.
constexpr int kKill = C('U');

// The keys of text, one byte each.
std::vector<int> Typed(const std::string &text) {
  std::vector<int> keys;
  // Without the cast a byte such as 0xff could become -1, which is kWgKeyNone, and the editor
  // would ignore it.
  for (const char c : text) keys.push_back(static_cast<unsigned char>(c));
  return keys;
}

// Feeds keys until one ends the line; the outcome (kWgGoOn when none did)
// and the number of beeps.
struct Fed {
  WgOutcome outcome = kWgGoOn;
  // Counts keys that beeped, since the flag is a bool that the next Key clears; a key adds at most
  // one.
  int beeps = 0;
  int repaints = 0;
};
// The flags are read after each key, before the next one resets them. With no keys the outcome
// stays kWgGoOn.
Fed Feed(WgModel &m, const std::vector<int> &keys) {
  Fed r;
  for (int k : keys) {
    r.outcome = m.Key(k);
    r.beeps += m.beeped() ? 1 : 0;
    r.repaints += m.repaint() ? 1 : 0;
    // Keys listed after the one that ends the line are never sent.
    if (r.outcome != kWgGoOn) break;
  }
  return r;
}

struct Case {
  const char *name;
  // Counted in bytes, as is the cursor below; the two differ from characters and columns in the
  // UTF-8 rows.
  size_t limit;
  int fieldLen;
  const char *start;  // the text the line starts from, or NULL
  std::vector<int> keys;
  WgOutcome outcome;
  const char *line;
  size_t cursor;
  bool changed;
  int beeps;
};

// In CtrlDAfterTypeAndEraseDoesNothing the erase leaves changed set, so ^D tries to delete at the
// line's end and gives the one beep. In CtrlBAtStartIsNoMove the failed move beeps but leaves
// moved false, so ^D still ends the input. The two line-kill rows differ only in the starting
// text: "abc" makes the kill a change, typed letters do not. HighBytesInserted relies on a
// single-byte locale, where 0xe9 goes in at once.
const Case kCases[] = {
    {"FullBufferBeepsOnFourthLetter", 3, 20, nullptr, Typed("abcd\n"), kWgEntered, "abc", 3, true, 1},
    {"CtrlDOnEmptyFieldEndsInput", 63, 20, nullptr, {C('D')}, kWgCtrlD, "", 0, false, 0},
    {"CtrlDAfterTypeAndEraseDoesNothing", 63, 20, nullptr, {'a', 127, C('D'), '\r'}, kWgEntered, "", 0, true, 1},
    {"CtrlDAfterMoveDeletesUnderCursor", 63, 20, "abc", {C('F'), C('D'), '\n'}, kWgEntered, "ac", 1, true, 0},
    {"CtrlBAtStartIsNoMove", 63, 20, "abc", {C('B'), C('D')}, kWgCtrlD, "abc", 0, false, 1},
    {"CancelKeyActsAsCtrlD", 63, 20, nullptr, {kWgKeyCancel}, kWgCtrlD, "", 0, false, 0},
    {"StartingTextEnterAtOnceIsUnchanged", 63, 20, "abc", {kWgKeyEnter}, kWgEntered, "abc", 0, false, 0},
    {"StartingTextCutToLimit", 3, 20, "abcdef", {'\n'}, kWgEntered, "abc", 0, false, 0},
    {"LineKillOfStartingTextIsChange", 63, 20, "abc", {kKill, '\n'}, kWgEntered, "", 0, true, 0},
    {"LineKillOfTypedLineIsNoChange", 63, 20, nullptr, {'x', 'y', kKill, '\n'}, kWgEntered, "", 0, false, 0},
    {"CtrlWRemovesLastWord", 63, 40, nullptr, Cat(Typed("get /pub/file"), {C('W'), '\n'}), kWgEntered,
     "get /pub/", 9, true, 0},
    {"SecondCtrlWRemovesSlashAndWord", 63, 40, nullptr, Cat(Typed("get /pub/file"), {C('W'), C('W'), '\n'}),
     kWgEntered, "get /", 5, true, 0},
    {"ThirdCtrlWRemovesTheRest", 63, 40, nullptr,
     Cat(Typed("get /pub/file"), {C('W'), C('W'), C('W'), '\n'}), kWgEntered, "", 0, true, 0},
    {"CtrlWAtStartBeeps", 63, 20, "ab", {C('W'), '\n'}, kWgEntered, "ab", 0, false, 1},
    {"InsertInTheMiddle", 63, 20, nullptr, {'a', 'c', kWgKeyLeft, 'b', '\n'}, kWgEntered, "abc", 2, true, 0},
    {"HomeAndEndKeys", 63, 20, "abc", {kWgKeyEnd, 'd', kWgKeyHome, '>', '\n'}, kWgEntered, ">abcd", 1, true, 0},
    {"CtrlAAndCtrlE", 63, 20, "abc", {C('E'), 'd', C('A'), '>', '\n'}, kWgEntered, ">abcd", 1, true, 0},
    {"RightAtEndBeeps", 63, 20, "a", {kWgKeyRight, kWgKeyRight, '\n'}, kWgEntered, "a", 1, false, 1},
    {"LeftAtStartBeeps", 63, 20, nullptr, {kWgKeyLeft, '\n'}, kWgEntered, "", 0, false, 1},
    {"BackspaceKeys", 63, 20, nullptr, Cat(Typed("abcd"), {C('H'), 127, kWgKeyBackspace, '\n'}),
     kWgEntered, "a", 1, true, 0},
    {"BackspaceAtStartBeeps", 63, 20, "ab", {kWgKeyBackspace, '\n'}, kWgEntered, "ab", 0, false, 1},
    {"DeleteUnderCursor", 63, 20, "abc", {kWgKeyDelete, '\n'}, kWgEntered, "bc", 0, true, 0},
    {"DeleteAtEndBeeps", 63, 20, "ab", {kWgKeyEnd, kWgKeyDelete, '\n'}, kWgEntered, "ab", 2, false, 1},
    {"CtrlKKillsToEnd", 63, 20, "abcd", {C('F'), C('K'), '\n'}, kWgEntered, "a", 1, true, 0},
    {"CtrlKAtEndDoesNothing", 63, 20, "ab", {C('E'), C('K'), '\n'}, kWgEntered, "ab", 2, false, 0},
    {"KillToEndKey", 63, 20, "abcd", {kWgKeyRight, kWgKeyRight, kWgKeyKillToEnd, '\n'}, kWgEntered, "ab", 2, true,
     0},
    {"TabNulAndFunctionKeysIgnored", 63, 20, nullptr, {'a', '\t', 'b', 0, kWgKeyOther, kWgKeyNone, 'c', '\n'},
     kWgEntered, "abc", 3, true, 0},
    {"HighBytesInserted", 63, 20, nullptr, {0xe9, 0x18, '\n'}, kWgEntered, "\xe9\x18", 2, true, 0},
    {"EndOfInputKeepsTheLine", 63, 20, nullptr, {'a', 'b', kWgKeyEndOfInput}, kWgInputEnded, "ab", 2, true, 0},
    {"NoHistoryUpAndDownBeep", 63, 20, "ab", {kWgKeyUp, C('N'), '\n'}, kWgEntered, "ab", 0, false, 2},
};

// Feeds c's keys to a new editor on c's start and checks where they leave it.
void ExpectEndsInState(const Case &c) {
  // The null history is what makes the Up and ^N keys of the last row of kCases beep.
  WgModel m(c.limit, c.fieldLen, wg_EchoChars, kKill, nullptr);
  m.Start(c.start);
  const Fed r = Feed(m, c.keys);
  EXPECT_EQ(r.outcome, c.outcome);
  EXPECT_EQ(m.line(), c.line);
  EXPECT_EQ(m.cursor(), c.cursor);
  // Compared apart from the text, since an empty line may be changed or not depending on how it
  // became empty.
  EXPECT_EQ(m.changed(), c.changed);
  EXPECT_EQ(r.beeps, c.beeps);
}

// The expectations are not fatal, so a failing row does not hide the later ones; the trace names
// the row.
TEST(WgModel, EachKeyTableRowEndsInItsState) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectEndsInState(c);
  }
}

TEST(WgModel, KillCharacter) {
  // The named keys win when the terminal's kill character is one of them.
  WgModel named(63, 20, wg_EchoChars, C('H'), nullptr);
  named.Start(nullptr);
  // If the kill character won here, the line would be empty instead of "a".
  Feed(named, {'a', 'b', C('H')});
  EXPECT_EQ(named.line(), "a");
  WgModel plain(63, 20, wg_EchoChars, '@', nullptr);
  plain.Start("abc");
  // ^E sets moved and '@' clears it again. changed ends up true because the line started with
  // "abc", not because 'd' was typed.
  Feed(plain, {C('E'), 'd', '@'});
  EXPECT_EQ(plain.line(), "");
  EXPECT_EQ(plain.cursor(), 0U);
  EXPECT_FALSE(plain.moved());
  EXPECT_TRUE(plain.changed());
}

TEST(WgModel, RepaintKeysLeaveTheLine) {
  WgModel m(63, 20, wg_EchoChars, kKill, nullptr);
  m.Start("abc");
  const Fed r = Feed(m, {C('L'), kWgKeyRepaint});
  // One for each key: the second Key clears the flag and sets it again.
  EXPECT_EQ(r.repaints, 2);
  EXPECT_EQ(m.line(), "abc");
  EXPECT_FALSE(m.changed());
}

// The view of a field: where it starts and the cursor's column, after keys.
struct ViewCase {
  const char *name;
  int fieldLen;
  std::vector<int> keys;
  // A byte offset in the line, while column counts from the field's left edge.
  size_t viewStart;
  int column;
  const char *field;
};

// The view moves only when the cursor leaves the field, then leaves up to WgScrollBack columns to
// its left. Width 20: the 20th letter puts the cursor at column 20, so the view starts at 16 and
// the cursor stands at 4; five more letters fit. Width 10 after Home and End: 15 - 2 = 13; two
// steps left reach 13 and change nothing, the third reaches 12 and moves the view to 10. Width 1
// keeps no context, so the view follows the cursor. In the notation row a, ^X, M-i and b take 1 +
// 2 + 3 + 1 = 7 columns.
const ViewCase kViews[] = {
    {"TwentyLettersJumpToColumnFour", 20, Typed("abcdefghijklmnopqrst"), 16, 4, "qrst                "},
    {"TwentyFiveLettersStayInView", 20, Typed("abcdefghijklmnopqrstuvwxy"), 16, 9, "qrstuvwxy           "},
    {"NineteenLettersDoNotScroll", 20, Typed("abcdefghijklmnopqrs"), 0, 19, "abcdefghijklmnopqrs "},
    {"NarrowFieldKeepsOneOfContext", 5, Typed("abcde"), 4, 1, "e    "},
    {"NarrowFieldSixLetters", 5, Typed("abcdef"), 4, 2, "ef   "},
    {"WidthOneFollowsTheCursor", 1, Typed("abc"), 3, 0, " "},
    {"HomeGoesBackToStart", 10, Cat(Typed("abcdefghijklmno"), {kWgKeyHome}), 0, 0, "abcdefghij"},
    {"EndFromStartJumps", 10, Cat(Typed("abcdefghijklmno"), {kWgKeyHome, kWgKeyEnd}), 13, 2, "no        "},
    {"LeftPastViewStartScrollsBack", 10,
     Cat(Typed("abcdefghijklmno"), {kWgKeyHome, kWgKeyEnd, kWgKeyLeft, kWgKeyLeft}), 13, 0,
     "no        "},
    {"LeftOncePastViewStart", 10,
     Cat(Typed("abcdefghijklmno"), {kWgKeyHome, kWgKeyEnd, kWgKeyLeft, kWgKeyLeft, kWgKeyLeft}), 10, 2,
     "klmno     "},
    {"BackspaceBeforeViewStart", 10,
     Cat(Typed("abcdefghijklmno"), {kWgKeyHome, kWgKeyEnd, 127, 127, 127}), 10, 2, "kl        "},
    // Control and 8-bit bytes shown in their notation, by its columns.
    {"ControlsShownInNotation", 10, {'a', 0x18, 0xe9, 'b'}, 0, 7, "a^XM-ib   "},
    {"NotationScrollsWhole", 5, {0x18, 0x18, 0x18}, 2, 2, "^X   "},
};

TEST(WgModel, EachScrollingRowShowsItsField) {
  for (const ViewCase &c : kViews) {
    SCOPED_TRACE(c.name);
    // The limit of 200 is far above the longest row, so no letter is refused and only scrolling is
    // tested.
    WgModel m(200, c.fieldLen, wg_EchoChars, kKill, nullptr);
    m.Start(nullptr);
    Feed(m, c.keys);
    EXPECT_EQ(m.viewStart(), c.viewStart);
    EXPECT_EQ(m.CursorColumn(), c.column);
    EXPECT_EQ(m.Field(), c.field);
  }
}

// In a UTF-8 locale the editor takes whole characters: typed bytes are
// gathered into one, moves and deletions never leave part of one, and the
// field counts their columns.
const Case kUtf8Cases[] = {
    {"CafeBackspaceLeavesCaf", 63, 20, nullptr, Cat(Typed("caf\xc3\xa9"), {127, '\n'}), kWgEntered, "caf", 3,
     true, 0},
    {"InsertBeforeAWideOne", 63, 20, nullptr, Cat(Typed("\xe6\x97\xa5\xe6\x9c\xac"), {kWgKeyLeft, 'x', '\n'}),
     kWgEntered, "\xe6\x97\xa5x\xe6\x9c\xac", 4, true, 0},
    {"DeleteUnderAWideOne", 63, 20, "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", {kWgKeyRight, kWgKeyDelete, '\n'}, kWgEntered,
     "\xe6\x97\xa5\xe8\xaa\x9e", 3, true, 0},
    {"CtrlWTakesAWordOfCharacters", 63, 20, nullptr, Cat(Typed("get na\xc3\xafve"), {C('W'), '\n'}),
     kWgEntered, "get ", 4, true, 0},
    {"CombiningMarkGoesWithItsLetter", 63, 20, "e\xcc\x81x", {kWgKeyRight, kWgKeyBackspace, '\n'}, kWgEntered, "x", 0,
     true, 0},
    {"NoRoomForAWholeCharacter", 4, 20, nullptr, Cat(Typed("abc\xc3\xa9"), {'\n'}), kWgEntered, "abc", 3,
     true, 1},
    {"StartingTextCutBeforeACharacter", 4, 20, "abc\xc3\xa9", {'\n'}, kWgEntered, "abc", 0, false, 0},
    // Bytes that begin no character go in alone (and out alone).
    {"LoneLeadByteEndedByEnter", 63, 20, nullptr, {0xc3, '\n'}, kWgEntered, "\xc3", 1, true, 0},
    {"LeadByteBeforeALetter", 63, 20, nullptr, {0xc3, 'a', '\n'}, kWgEntered, "\xc3" "a", 2, true, 0},
    {"LeadByteBeforeACharacter", 63, 20, nullptr, {'a', 0xc3, 0xc3, 0xa9, 127, 127, '\n'}, kWgEntered, "a", 1, true, 0},
    {"StrayContinuationByte", 63, 20, nullptr, {0xa9, kWgKeyLeft, 'x', '\n'}, kWgEntered, "x\xa9", 1, true, 0},
};

// In CombiningMarkGoesWithItsLetter the e and its mark are one character of three bytes, so Right
// goes to 3 and Backspace removes all three. NoRoomForAWholeCharacter has 3 bytes of 4 in use; the
// two-byte character would make 5, so it beeps once and nothing of it is kept. In
// LeadByteBeforeACharacter the first Backspace takes C3 A9 and the second the lone C3, leaving
// "a".
TEST(WgModel, EachUtf8KeyTableRowEndsInItsState) {
  // The rows need a multi-byte locale; in a single-byte one the editor would insert every byte as
  // a character of its own.
  VIS_IN_UTF8_OR_SKIP();
  for (const Case &c : kUtf8Cases) {
    SCOPED_TRACE(c.name);
    ExpectEndsInState(c);
  }
}

TEST(WgModel, Utf8FieldCountsColumns) {
  VIS_IN_UTF8_OR_SKIP();
  // Row one takes six columns for the narrow characters and two for the wide one: the cursor is at
  // 8, with 12 blanks after the text. In row two the third wide character brings the cursor to
  // column 6 of a field of 5; the view wants column 5, which lies inside that character, so it
  // starts at 4. In row three two wide characters fill four columns, and the third does not fit in
  // the last, which stays blank.
  struct {
    int fieldLen;
    std::vector<int> keys;
    int column;
    const char *field;
  } const cases[] = {
      {20, Typed("na\xc3\xafve \xe6\x97\xa5"), 8, "na\xc3\xafve \xe6\x97\xa5            "},
      // Five columns: the third wide character scrolls the view to it.
      {5, Typed("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"), 2, "\xe8\xaa\x9e   "},
      {5, Cat(Typed("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"), {kWgKeyHome}), 0, "\xe6\x97\xa5\xe6\x9c\xac "},
  };
  for (const auto &c : cases) {
    WgModel m(63, c.fieldLen, wg_EchoChars, kKill, nullptr);
    m.Start(nullptr);
    Feed(m, c.keys);
    // The expected field is added to the message to tell which row failed, as the rows have no
    // names.
    EXPECT_EQ(m.CursorColumn(), c.column) << c.field;
    EXPECT_EQ(m.Field(), c.field);
  }
  // Dots count characters, not bytes.
  WgModel dots(63, 5, wg_EchoDots, kKill, nullptr);
  dots.Start(nullptr);
  Feed(dots, Typed("\xc3\xa9\xe6\x97\xa5"));
  // The two characters are five bytes and would take three columns as typed; hidden, they take
  // two.
  EXPECT_EQ(dots.Field(), "..   ");
  EXPECT_EQ(dots.CursorColumn(), 2);
}

// A new width keeps the line and the cursor and shows as much as fits.
TEST(WgModel, NewFieldWidth) {
  WgModel m(63, 20, wg_EchoChars, kKill, nullptr);
  m.Start(nullptr);
  Feed(m, Typed("abcdefghijklmnopqrst"));
  // Fatal, because the checks below mean something only if the view had scrolled before the width
  // changed.
  ASSERT_EQ(m.viewStart(), 16U);
  m.SetFieldLen(40);
  // With 40 columns the whole line fits, so the old scroll position must not survive.
  EXPECT_EQ(m.viewStart(), 0U);
  EXPECT_EQ(m.CursorColumn(), 20);
  EXPECT_EQ(m.Field(), "abcdefghijklmnopqrst" + std::string(20, ' '));
  m.SetFieldLen(5);
  // Five columns scroll back by 1: the cursor at column 20 puts the view at 19, leaving only the
  // "t" to its left.
  EXPECT_EQ(m.CursorColumn(), 1);
  EXPECT_EQ(m.Field(), "t    ");
  EXPECT_EQ(m.line(), "abcdefghijklmnopqrst");
}

// The widths sit on both sides of the steps: 1 gives 0, 2 to 7 give 1, and from 8 on a fifth
// rounded down counts, so 8 gives 1 and 77 gives 15.
TEST(WgModel, ScrollBackByWidth) {
  EXPECT_EQ(WgScrollBack(1), 0U);
  EXPECT_EQ(WgScrollBack(2), 1U);
  EXPECT_EQ(WgScrollBack(7), 1U);
  EXPECT_EQ(WgScrollBack(8), 1U);
  EXPECT_EQ(WgScrollBack(20), 4U);
  EXPECT_EQ(WgScrollBack(77), 15U);
}

TEST(WgModel, EchoModesHideTheCharacters) {
  // 7 is none of the named modes; it must hide the text like wg_EchoBlanks rather than show it.
  for (const auto &[mode, field] : {std::pair{wg_EchoDots, "...  "}, std::pair{wg_EchoBlanks, "     "},
                                    std::pair{7, "     "}}) {
    WgModel m(63, 5, mode, kKill, nullptr);
    m.Start(nullptr);
    Feed(m, Typed("abc"));
    EXPECT_EQ(m.Field(), field) << mode;
    EXPECT_EQ(m.line(), "abc");
  }
}

// Gives each test a fresh history with "one" first and "two" last. The editors hold only a pointer
// to list_, so they must not be used after TearDown; as locals of the test bodies they are gone by
// then.
class History : public ::testing::Test {
 protected:
  void SetUp() override {
    InitLineList(&list_);
    AddLine(&list_, "one");
    AddLine(&list_, "two");
  }
  void TearDown() override { DisposeLineListContents(&list_); }
  LineList list_;
};

TEST_F(History, StepsThroughAndWraps) {
  WgModel m(63, 20, wg_EchoChars, kKill, &list_);
  m.Start(nullptr);
  Feed(m, Typed("draft"));
  // From the draft Up takes the last line, then the one before it, then runs off the front to an
  // empty line, from which Up enters at the end again. Down from "two" runs off the back, and ^N
  // then enters at the front.
  const std::vector<std::pair<int, const char *>> steps = {
      {kWgKeyUp, "two"}, {C('P'), "one"}, {kWgKeyUp, ""}, {kWgKeyUp, "two"}, {kWgKeyDown, ""}, {C('N'), "one"}};
  for (const auto &[key, line] : steps) {
    // One key at a time, so the line can be checked after every step.
    const Fed r = Feed(m, {key});
    EXPECT_EQ(m.line(), line);
    // A recalled line puts the cursor at its end, unlike Start, which puts it at the beginning.
    EXPECT_EQ(m.cursor(), std::string(line).size());
    EXPECT_EQ(r.beeps, 0);
  }
  // Taken lines are no change by themselves; the typed draft is gone.
  EXPECT_FALSE(m.changed());
}

TEST_F(History, TakenLineIsCutToLimit) {
  WgModel m(2, 20, wg_EchoChars, kKill, &list_);
  m.Start(nullptr);
  // With no line shown yet, Down takes the first one, "one", of which the limit of 2 leaves "on".
  Feed(m, {kWgKeyDown});
  EXPECT_EQ(m.line(), "on");
}

TEST_F(History, FinishAppendsOnlyLinesWithText) {
  WgModel m(63, 20, wg_EchoChars, kKill, &list_);
  m.Start(nullptr);
  m.Finish();
  // The count is still the fixture's two: the empty line was not appended.
  EXPECT_EQ(list_.nLines, 2);
  // Enter only ends the line; the history grows when Finish is called.
  Feed(m, Typed("three\n"));
  m.Finish();
  ASSERT_EQ(list_.nLines, 3);
  EXPECT_STREQ(list_.last->line, "three");
}

// The list exists but has no lines, which is a different path from the null history in kCases.
// Both keys must beep before the line is cleared, so "abc" stays.
TEST(WgHistory, EmptyHistoryBeepsAndKeepsLine) {
  LineList empty;
  InitLineList(&empty);
  WgModel m(63, 20, wg_EchoChars, kKill, &empty);
  m.Start("abc");
  const Fed r = Feed(m, {kWgKeyUp, kWgKeyDown});
  EXPECT_EQ(r.beeps, 2);
  EXPECT_EQ(m.line(), "abc");
}

TEST(WgTrace, Lines) {
  EXPECT_EQ(WgTraceLine('a', false), "[a] = 0x61\n");
  EXPECT_EQ(WgTraceLine('\r', false), "(\\r)\n");
  EXPECT_EQ(WgTraceLine('\n', false), "(\\n)\n");
  // The flag decides before the code is looked at, so 0x157 does not appear in the text.
  EXPECT_EQ(WgTraceLine(0x157, true), "(KEY_ENTER)\n");
  // Only the low byte of 0x104 is printed as a character, while the hexadecimal part keeps the
  // whole code.
  EXPECT_EQ(WgTraceLine(0x104, false), std::string("[\x04] = 0x104\n"));
  // The length of 10 is needed because the text contains a NUL, at which a plain string literal
  // would be cut.
  EXPECT_EQ(WgTraceLine(0, false), std::string("[\0] = 0x0\n", 10));
}

}  // namespace
