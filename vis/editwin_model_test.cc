// The edit window's fields, shown values and port rule, without a terminal.
#include "vis/editwin_model.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "strn/strn.h"
#include "testutil/vis/vistest.h"

namespace {

// Differs from the mask and from the other default texts, so a match proves that the anonPassword
// argument was returned.
constexpr char kAnon[] = "me@box.lab.example.net";

// The two names are set here because EditFieldValue has no default text for them; the other
// members stay as SetBookmarkDefaults leaves them.
Bookmark Empty() {
  Bookmark bm;
  SetBookmarkDefaults(&bm);
  Strncpy(bm.bookmarkName, "site", sizeof(bm.bookmarkName));
  Strncpy(bm.name, "ftp.site.example", sizeof(bm.name));
  return bm;
}

TEST(EditFields, DefaultsOfEmptyFields) {
  const Bookmark bm = Empty();
  const char *shown[kEditNumFields] = {"site", "ftp.site.example", "anonymous", kAnon, "none", "/", "(current)",
                                       "Binary", "21", "(none)"};
  for (int f = 0; f < kEditNumFields; ++f)
    EXPECT_EQ(EditFieldValue(bm, f, kAnon, 80), shown[f]) << kEditFields[f].letter;
}

// No password is set here, yet the mask is expected: the user "joe" alone ends the anonymous form.
TEST(EditFields, FilledFields) {
  Bookmark bm = Empty();
  Strncpy(bm.user, "joe", sizeof(bm.user));
  Strncpy(bm.acct, "acct1", sizeof(bm.acct));
  Strncpy(bm.dir, "/pub", sizeof(bm.dir));
  Strncpy(bm.ldir, "/tmp/in", sizeof(bm.ldir));
  Strncpy(bm.comment, "nightly", sizeof(bm.comment));
  bm.xferType = 'A';
  bm.port = 2121;
  const char *shown[kEditNumFields] = {"site", "ftp.site.example", "joe", "********", "acct1", "/pub", "/tmp/in",
                                       "ASCII Text", "2121", "nightly"};
  for (int f = 0; f < kEditNumFields; ++f)
    EXPECT_EQ(EditFieldValue(bm, f, kAnon, 80), shown[f]) << kEditFields[f].letter;
}

TEST(EditFields, PasswordMaskedUnlessUserAndPasswordEmpty) {
  struct {
    const char *user, *pass, *shown;
  } const cases[] = {{"", "", kAnon}, {"joe", "", "********"}, {"", "secret", "********"}, {"joe", "s", "********"}};
  for (const auto &c : cases) {
    Bookmark bm = Empty();
    Strncpy(bm.user, c.user, sizeof(bm.user));
    Strncpy(bm.pass, c.pass, sizeof(bm.pass));
    EXPECT_EQ(EditFieldValue(bm, 3, kAnon, 80), c.shown) << c.user << "/" << c.pass;
  }
}

TEST(EditFields, LongTextsShortenedToTheWidth) {
  Bookmark bm = Empty();
  // The lengths 159, 127 and 63 fill their members of 160, 128 and 64 bytes up to the terminating
  // NUL, so Strncpy cuts nothing and the expected tails can be taken from the source strings.
  const std::string dir = "/" + std::string(158, 'd');
  const std::string comment(127, 'c');
  const std::string host(63, 'h');
  Strncpy(bm.dir, dir.c_str(), sizeof(bm.dir));
  Strncpy(bm.ldir, dir.c_str(), sizeof(bm.ldir));
  Strncpy(bm.comment, comment.c_str(), sizeof(bm.comment));
  Strncpy(bm.name, host.c_str(), sizeof(bm.name));
  // 80 columns: 48 for the value, "..." and the last 45 characters.
  EXPECT_EQ(EditFieldValue(bm, 5, kAnon, 80), "..." + dir.substr(dir.size() - 45));
  EXPECT_EQ(EditFieldValue(bm, 6, kAnon, 80), "..." + dir.substr(dir.size() - 45));
  EXPECT_EQ(EditFieldValue(bm, 9, kAnon, 80), "..." + comment.substr(comment.size() - 45));
  EXPECT_EQ(EditFieldValue(bm, 1, kAnon, 80), host);  // printed whole
  // 300 columns: everything fits.
  EXPECT_EQ(EditFieldValue(bm, 5, kAnon, 300), dir);
  EXPECT_EQ(EditFieldValue(bm, 9, kAnon, 300), comment);
  // Narrower than the value column's start: nothing of a shortened value.
  EXPECT_EQ(EditFieldValue(bm, 5, kAnon, 20), std::string(dir, 0, 0));
}

TEST(EditFields, RowTextWidths) {
  // The label's 5 characters and 21 blanks make its 26 columns; "21" and 46 blanks make the 48 of
  // the value. With the leading blank that is 75, and at 300 columns 1 + 26 + 268 = 295.
  EXPECT_EQ(EditRowText("Port:", "21", 80), " Port:" + std::string(21, ' ') + "21" + std::string(46, ' '));
  EXPECT_EQ(EditRowText("Port:", "21", 80).size(), 75U);
  EXPECT_EQ(EditRowText("Port:", "21", 300).size(), 295U);
  // A value wider than its column is padded by nothing and not cut: 1 + 26 + 63 = 90, past the 80
  // columns given.
  EXPECT_EQ(EditRowText("Hostname:", std::string(63, 'h'), 80).size(), 90U);
}

// Values are drawn as shown: control bytes in their notation, a UTF-8
// value by its columns, so the rows stay aligned.
TEST(EditFields, ValuesShownByTheirColumns) {
  Bookmark bm = Empty();
  // Each backspace is one byte but two columns as ^H, so the shown name takes 4 + 8 + 4 = 16
  // columns and 32 blanks of padding remain of 48.
  Strncpy(bm.name, "evil\b\b\b\bgood", sizeof(bm.name));
  Strncpy(bm.user, "bob\rX", sizeof(bm.user));
  Strncpy(bm.ldir, "\r", sizeof(bm.ldir));  // what a CRLF line leaves in the last field
  EXPECT_EQ(EditRowText("Hostname:", EditFieldValue(bm, 1, kAnon, 80), 80),
            " Hostname:" + std::string(17, ' ') + "evil^H^H^H^Hgood" + std::string(32, ' '));
  EXPECT_EQ(EditRowText("User:", EditFieldValue(bm, 2, kAnon, 80), 80).substr(0, 33),
            " User:" + std::string(21, ' ') + "bob^MX");
  EXPECT_EQ(EditFieldValue(bm, 6, kAnon, 80), "^M");
  // A directory of 60 backspaces: "..." and the last 22 of them in 48 columns.
  Strncpy(bm.dir, std::string(60, '\b').c_str(), sizeof(bm.dir));
  std::string tail;
  // After "..." 45 columns are left; 22 notations take 44, and a 23rd would need 46, so a notation
  // is dropped whole and not split.
  for (int i = 0; i < 22; ++i) tail += "^H";
  EXPECT_EQ(EditFieldValue(bm, 5, kAnon, 80), "..." + tail);

  // The checks above do not depend on a UTF-8 locale and therefore come first; a skip here loses
  // just the ones below.
  VIS_IN_UTF8_OR_SKIP();
  const std::string jp = "\xe6\x97\xa5\xe6\x9c\xac";  // four columns in six bytes
  Strncpy(bm.comment, (std::string(44, 'c') + jp).c_str(), sizeof(bm.comment));
  EXPECT_EQ(EditFieldValue(bm, 9, kAnon, 80), std::string(44, 'c') + jp);  // 48 columns: it fits
  EXPECT_EQ(EditRowText("Comment:", jp, 80), " Comment:" + std::string(18, ' ') + jp + std::string(44, ' '));
  // 50 columns: the end that fits in 45 stops before the first wide one.
  Strncpy(bm.comment, ("ccc" + jp + std::string(43, 'c')).c_str(), sizeof(bm.comment));
  // The 43 letters and the second wide character fill the 45 columns exactly (43 + 2), and "..."
  // brings the value to 48.
  EXPECT_EQ(EditFieldValue(bm, 9, kAnon, 80), "...\xe6\x9c\xac" + std::string(43, 'c'));
}

// Comparing addresses as well as sizes matters because user, pass and acct are all 64 bytes, as
// dir and ldir are both 160: a table entry naming the wrong one of them would pass a check of size
// alone.
TEST(EditFields, TextMembersAndSizes) {
  Bookmark bm{};
  struct {
    int f;
    char *member;
    size_t size;
  } const cases[] = {{0, bm.bookmarkName, 16}, {1, bm.name, 64},  {2, bm.user, 64},    {3, bm.pass, 64},
                     {4, bm.acct, 64},         {5, bm.dir, 160},  {6, bm.ldir, 160},   {9, bm.comment, 128}};
  for (const auto &c : cases) {
    EXPECT_EQ(EditTextField(&bm, c.f), c.member) << c.f;
    EXPECT_EQ(kEditFields[c.f].size, c.size) << c.f;
  }
  EXPECT_EQ(EditTextField(&bm, 7), nullptr);
  EXPECT_EQ(EditTextField(&bm, 8), nullptr);
  // Enter alone keeps A and B, empties the others.
  for (int f : {0, 1}) EXPECT_EQ(kEditFields[f].canBeEmpty, 0);
  for (int f : {2, 3, 4, 5, 6, 9}) EXPECT_EQ(kEditFields[f].canBeEmpty, 1);
  EXPECT_EQ(kEditFields[3].canEcho, 0);
}

// 'K' is the first letter past the fields ('A' + 10), and 'k' must fail the same way after
// folding. 0x141 would become 'A' if the key were cut to one byte, so codes above a byte have to
// be compared whole.
TEST(EditKeys, SelectItems) {
  struct {
    int key, item;
  } const cases[] = {{'a', 0},  {'A', 0},  {'j', 9},  {'J', 9},   {'x', kEditDoneItem}, {'X', kEditDoneItem},
                     {'K', -1}, {'k', -1}, {'Y', -1}, {'z', -1},  {'1', -1},           {'\n', -1},
                     {0x103, -1} /* an arrow key */, {0x141, -1} /* 'A' + 0x100 */, {-1, -1}};
  for (const auto &c : cases) EXPECT_EQ(EditKeyToItem(c.key), c.item) << c.key;
}

// From 'I' the cycle runs 'T', 'A', 'I'; 'B' enters it at 'T' and is not reached again. An unknown
// type such as 'E' is named and stepped just like 'T'.
TEST(EditXferType, ToggleCycleAndNames) {
  EXPECT_EQ(NextXferType('I'), 'T');
  EXPECT_EQ(NextXferType('T'), 'A');
  EXPECT_EQ(NextXferType('A'), 'I');
  EXPECT_EQ(NextXferType('B'), 'T');
  EXPECT_EQ(NextXferType('E'), 'A');
  EXPECT_STREQ(XferTypeName('A'), "ASCII Text");
  EXPECT_STREQ(XferTypeName('I'), "Binary");
  EXPECT_STREQ(XferTypeName('B'), "Binary");
  EXPECT_STREQ(XferTypeName('T'), "Tenex");
  EXPECT_STREQ(XferTypeName('E'), "Tenex");
}

// The row with min equal to max stays where it is, and a value already beyond max returns to min
// instead of climbing further.
TEST(EditToggle, AddsOneAndWrapsPastMax) {
  struct {
    int val, min, max, next;
  } const cases[] = {{1, 1, 3, 2}, {2, 1, 3, 3}, {3, 1, 3, 1}, {0, 0, 0, 0}, {-2, -2, 5, -1},
                     {9, 1, 3, 1} /* beyond max */, {INT_MAX, 0, INT_MAX, 0}};
  for (const auto &c : cases) EXPECT_EQ(NextToggleValue(c.val, c.min, c.max), c.next) << c.val;
}

// 99 is the value before the call, so finding it afterwards shows that nothing was stored. "x21"
// differs from "abc" in that its digit lets it through to strtol, which converts nothing and gives
// 0 with result 1.
TEST(EditPort, AtoIMaybe) {
  struct {
    const char *text;
    int result, value;
  } const cases[] = {{"2121", 1, 2121},      {"abc", 0, 99},   {"x21", 1, 0},          {"  42 ", 1, 42},
                     {"+7", 1, 7},           {"-5", 1, -5},    {"21abc", 1, 21},       {"", 0, 99},
                     {"99999999999", -1, 99}, {"-99999999999", -1, 99}, {"2147483647", 1, INT_MAX}};
  for (const auto &c : cases) {
    int v = 99;
    EXPECT_EQ(AtoIMaybe(&v, c.text), c.result) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

// 4294967317 is 2^32 + 21 and would pass as port 21 if it were cut to 32 bits before the range
// check. "-1" is a good int for AtoIMaybe and is refused by the port's own range, while "0" is
// accepted and stored.
TEST(EditPort, PortFromLineKeepsOldOnRefusal) {
  struct {
    const char *line;
    int result;
    unsigned port;
  } const cases[] = {{"2121", 1, 2121}, {"abc", 0, 990}, {"x21", 1, 0},     {"65535", 1, 65535}, {"65536", -1, 990},
                     {"-1", -1, 990},   {"0", 1, 0},     {"4294967317", -1, 990}, {"", 0, 990}};
  for (const auto &c : cases) {
    unsigned port = 990;
    EXPECT_EQ(PortFromLine(&port, c.line), c.result) << c.line;
    EXPECT_EQ(port, c.port) << c.line;
  }
}

}  // namespace
