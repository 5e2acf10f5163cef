// How texts are shown, in the C locale and in a UTF-8 one: the notation of
// control and undecodable bytes, characters with their widths, and cuts,
// paddings and abbreviations that count columns and never split one.
#include "vis/screentext.h"

#include <gtest/gtest.h>

#include <string>

#include "client/util.h"
#include "testutil/vis/vistest.h"

namespace {

struct ShowCase {
  const char *text;
  const char *c;     // Visible in the C locale
  int cWidth;
  const char *utf8;  // in C.UTF-8
  int utf8Width;
};

const ShowCase kShown[] = {
    {"plain.example", "plain.example", 13, "plain.example", 13},
    // The spoofed host: backspaces would move the cursor over "evil".
    {"evil\b\b\b\bgood", "evil^H^H^H^Hgood", 16, "evil^H^H^H^Hgood", 16},
    {"a\nb\rc\td", "a^Jb^Mc^Id", 10, "a^Jb^Mc^Id", 10},
    {"\x1b[2J\x7f", "^[[2J^?", 7, "^[[2J^?", 7},
    // 8-bit bytes: as curses shows them in C; in UTF-8 the characters.
    {"caf\xc3\xa9", "cafM-CM-)", 9, "caf\xc3\xa9", 4},
    {"\xe6\x97\xa5\xe6\x9c\xac", "M-f~WM-%M-f~\\M-,", 16, "\xe6\x97\xa5\xe6\x9c\xac", 4},
    // Not UTF-8: a lone lead byte, a stray continuation byte, 0xff.
    {"a\xc3z\x97\xff", "aM-Cz~W~?", 9, "aM-Cz~W~?", 9},
    // A C1 control encoded in UTF-8 (U+0085): its bytes.
    {"x\xc2\x85y", "xM-B~Ey", 7, "xM-B~Ey", 7},
    // e and a combining acute: one character of one column; a combining
    // character at the start stands on nothing.
    {"e\xcc\x81!", "eM-L~A!", 7, "e\xcc\x81!", 2},
    {"\xcc\x81x", "M-L~Ax", 6, "M-L~Ax", 6},
};

TEST(ShownText, NotationAndWidthsByLocale) {
  for (const ShowCase &s : kShown) {
    EXPECT_EQ(Visible(s.text), s.c) << s.text;
    EXPECT_EQ(ShownWidth(s.text), s.cWidth) << s.text;
    // Shown again, a shown text stays as it is.
    EXPECT_EQ(Visible(Visible(s.text)), Visible(s.text)) << s.text;
  }
  VIS_IN_UTF8_OR_SKIP();
  for (const ShowCase &s : kShown) {
    EXPECT_EQ(Visible(s.text), s.utf8) << s.text;
    EXPECT_EQ(ShownWidth(s.text), s.utf8Width) << s.text;
    EXPECT_EQ(Visible(Visible(s.text)), Visible(s.text)) << s.text;
  }
}

TEST(ShownText, CharactersCoverTheBytes) {
  VIS_IN_UTF8_OR_SKIP();
  const std::string text = "a\xe6\x97\xa5\b" "e\xcc\x81\xc3";
  const std::vector<ShownChar> chars = ShownChars(text);
  struct {
    size_t from, len;
    int width;
    bool notation;
  } const want[] = {{0, 1, 1, false}, {1, 3, 2, false}, {4, 1, 2, true}, {5, 3, 1, false}, {8, 1, 3, true}};
  ASSERT_EQ(chars.size(), std::size(want));
  for (size_t k = 0; k < chars.size(); ++k) {
    EXPECT_EQ(chars[k].from, want[k].from) << k;
    EXPECT_EQ(chars[k].len, want[k].len) << k;
    EXPECT_EQ(chars[k].width, want[k].width) << k;
    EXPECT_EQ(chars[k].notation, want[k].notation) << k;
  }
  EXPECT_EQ(chars[1].wide[0], L'\x65e5');
  EXPECT_EQ(std::wstring(chars[3].wide), L"e\x301");
}

TEST(ShownText, FitPadAndAbbrevCountColumns) {
  // In ASCII they agree with the byte functions.
  const std::string ascii = "ftp.example.net/pub/dir";
  for (int columns : {0, 2, 3, 4, 10, 23, 30}) {
    for (int mode : {0, 1}) {
      std::string buf(static_cast<size_t>(columns) + 1, '\0');
      AbbrevStr(buf.data(), ascii.c_str(), static_cast<size_t>(columns), mode);
      EXPECT_EQ(ShownAbbrev(ascii, columns, mode), buf.c_str()) << columns << " " << mode;
    }
  }
  EXPECT_EQ(ShownFit("abc", 5), "abc  ");
  EXPECT_EQ(ShownFit("abcdef", 4), "abcd");
  EXPECT_EQ(ShownPad("abcdef", 4), "abcdef");
  // A notation is never cut in two.
  EXPECT_EQ(ShownFit("ab\b", 3), "ab ");
  EXPECT_EQ(ShownAbbrev("\b\b\b\b", 6, 1), "^H...");
  EXPECT_EQ(ShownAbbrev("\b\b\b\b", 6, 0), "...^H");

  VIS_IN_UTF8_OR_SKIP();
  const std::string jp = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";  // three characters of two columns
  struct {
    std::string got, want;
  } const cases[] = {
      {ShownFit(jp, 16), jp + std::string(10, ' ')},
      {ShownFit(jp, 5), "\xe6\x97\xa5\xe6\x9c\xac "},  // the third does not fit: a blank
      {ShownPad("na\xc3\xafve", 8), "na\xc3\xafve   "},
      {ShownAbbrev(jp, 6, 1), jp},
      {ShownAbbrev(jp, 5, 1), "\xe6\x97\xa5..."},
      {ShownAbbrev(jp, 6 - 1, 0), "...\xe8\xaa\x9e"},
      {ShownAbbrev(jp, 2, 1), "\xe6\x97\xa5"},
      {ShownAbbrev(jp, 1, 1), ""},
  };
  for (const auto &c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ShownText, WholeCharsPrefixNeverSplitsOne) {
  const std::string cafe = "caf\xc3\xa9!";
  EXPECT_EQ(WholeCharsPrefix(cafe, 4), 4U);  // C: every byte is a character
  EXPECT_EQ(WholeCharsPrefix(cafe, 99), cafe.size());
  VIS_IN_UTF8_OR_SKIP();
  EXPECT_EQ(WholeCharsPrefix(cafe, 4), 3U);
  EXPECT_EQ(WholeCharsPrefix(cafe, 5), 5U);
  EXPECT_EQ(WholeCharsPrefix("e\xcc\x81x", 2), 0U);  // the mark goes with its letter
  EXPECT_EQ(WholeCharsPrefix("a\xc3", 1), 1U);
}

}  // namespace
