#include "vis/bookmark.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/encode.h"
#include "strn/strn.h"
#include "testutil/files.h"
#include "vis/internal/bookmarks.h"
#include "testutil/vis/vistest.h"

namespace {

using vistest::ArchiveBookmark;
using vistest::FullBookmark;
using vistest::LineOf;
using vistest::SameBookmark;

// A whole bookmark line of 22 fields whose last field (the local directory)
// is `last` as it stands in the file.
std::string LineEndingWith(const std::string &last) { return "n,h,,,,/d,I,21,0,1,1,-1,1,,c,,,,,S,-1," + last; }

std::string Encoded(const std::string &bytes) {
  std::string out(kEncodedPrefix);
  std::string b64(Base64Len(bytes.size()), '\0');
  ToBase64(b64.data(), bytes.data(), bytes.size(), 0);
  return out + b64;
}

TEST(EscapeTest, TextRoundTripsThroughItsEscapedForm) {
  const struct {
    const char *text, *escaped;
  } cases[] = {
      {"a,b", "a\\,b"}, {"$", "\\$"},    {"\t", "$09"},           {"\xe9", "$e9"},
      {"a\\b", "a\\\\b"}, {"\x7f\x01", "$7f$01"}, {"~ plain !", "~ plain !"}, {"", ""},
  };
  for (const auto &c : cases) {
    char esc[BmEscapedSize(160)];
    EXPECT_STREQ(BmEscapeTok(esc, sizeof(esc), c.text), c.escaped);
    Bookmark bm;
    // An empty last field leaves the line ending in a comma: 21 fields.
    EXPECT_EQ(ParseHostLine(LineEndingWith(c.escaped).c_str(), &bm), c.text[0] != '\0' ? 8 : 7);
    EXPECT_STREQ(bm.ldir, c.text) << c.escaped;
  }
}

TEST(EscapeTest, ReadingKeepsOrDropsWhatIsNoEscape) {
  const struct {
    const char *last, *value;
  } cases[] = {
      {"$4", "$4"},        // too short for "$" and two digits, at the end of the line
      {"$", "$"},          {"a$zzb", "ab"},  // "$" with two non-digits: all three dropped
      {"$E9$e9", "\xe9\xe9"}, {"x$4z", "x"},  // "$4z": not both digits
      {"ab\\", "ab\\"},    // a backslash at the very end stays
      {"\\q\\,", "q,"},    {"$2c", ","},
  };
  for (const auto &c : cases) {
    Bookmark bm;
    EXPECT_EQ(ParseHostLine(LineEndingWith(c.last).c_str(), &bm), 8) << c.last;
    EXPECT_STREQ(bm.ldir, c.value) << c.last;
  }
}

TEST(EscapeTest, ADroppedEscapeSwallowsTheCommaItHides) {
  Bookmark bm;
  // "$z," is dropped whole, so the first field runs on to "x".
  EXPECT_EQ(ParseHostLine("$z,x,host,,,,/d", &bm), 0);
  EXPECT_STREQ(bm.bookmarkName, "x");
  EXPECT_STREQ(bm.name, "host");
  EXPECT_STREQ(bm.dir, "/d");
}

TEST(EscapeTest, APieceThatDoesNotFitIsDroppedAndLaterOnesStillWritten) {
  char esc[3];
  EXPECT_STREQ(BmEscapeTok(esc, sizeof(esc), "\tab"), "ab");
  EXPECT_STREQ(BmEscapeTok(esc, sizeof(esc), "a,b"), "ab");
}

TEST(ParseHostLineTest, ResultFollowsTheFieldCount) {
  auto fields = [](int n) {
    std::string line;
    for (int i = 1; i <= n; ++i) line += (i > 1 ? "," : "") + std::string("7");
    return line;
  };
  const struct {
    std::string line;
    int result;
  } cases[] = {
      {"", -1},           {fields(5), -1},    {fields(6), 0},     {fields(12), 0},
      {fields(13), 3},    {fields(19), 3},    {fields(20), 7},    {fields(21), 7},
      {fields(22), 8},    {fields(23), 99},   {fields(40), 99},   {"a,b,c,d,e,f,", 0},
      {"a\\,b,c,d,e,f", -1},  // an escaped comma ends no field
      {LineOf(ArchiveBookmark()).substr(0, LineOf(ArchiveBookmark()).size() - 1), 7},
  };
  for (const auto &c : cases) {
    Bookmark bm;
    EXPECT_EQ(ParseHostLine(c.line.c_str(), &bm), c.result) << c.line;
  }
}

TEST(ParseHostLineTest, MissingFieldsKeepTheirDefaults) {
  Bookmark bm;
  ASSERT_EQ(ParseHostLine("a,h,u,,acct,/d,,", &bm), 0);  // 7 fields, type empty
  EXPECT_EQ(bm.xferType, 'I');
  EXPECT_EQ(bm.port, 0u) << "a missing port field";
  ASSERT_EQ(ParseHostLine("a,h,u,,acct,/d,A,", &bm), 0);
  EXPECT_EQ(bm.port, 0u);
  ASSERT_EQ(ParseHostLine("a,h,u,,acct,/d,A,,", &bm), 0);
  EXPECT_EQ(bm.port, 21u) << "an empty port field";

  // A line of an older version: 13 fields.
  ASSERT_EQ(ParseHostLine("a,h,,,,/d,A,2121,77,0,1,0,0", &bm), 3);
  EXPECT_EQ(bm.xferType, 'A');
  EXPECT_EQ(bm.port, 2121u);
  EXPECT_EQ(bm.lastCall, 77);
  EXPECT_EQ(bm.hasSIZE, 0);
  EXPECT_EQ(bm.hasMDTM, 1);
  EXPECT_EQ(bm.hasPASV, 0);
  EXPECT_EQ(bm.isUnix, 0);
  EXPECT_EQ(bm.xferMode, 'S');
  EXPECT_EQ(bm.hasUTIME, -1);
  EXPECT_STREQ(bm.ldir, "");

  // Past the 22nd field nothing is read.
  ASSERT_EQ(ParseHostLine((LineEndingWith("/l") + ",extra,more").c_str(), &bm), 99);
  EXPECT_STREQ(bm.ldir, "/l");
}

TEST(ParseHostLineTest, ValuesAreCutToTheirFields) {
  Bookmark bm;
  const std::string longName(40, 'n'), longDir(300, 'd');
  ASSERT_EQ(ParseHostLine((longName + ",h,,,," + longDir).c_str(), &bm), 0);
  EXPECT_EQ(std::string(bm.bookmarkName), longName.substr(0, 15));
  EXPECT_EQ(std::string(bm.dir), longDir.substr(0, 159));
}

TEST(ParseHostLineTest, StoredPasswordsAreDecodedWhole) {
  const std::string longPass(100, 'p');
  const struct {
    std::string stored, pass;
  } cases[] = {
      {Encoded("secret"), "secret"},
      {"plain", "plain"},                    // no mark: clear text
      {"*ENCODED*c2VjcmV0", "*ENCODED*c2VjcmV0"},
      {kEncodedPrefix, ""},
      {Encoded(longPass), longPass.substr(0, 63)},  // decoded whole, then cut
      {Encoded(std::string("ab\0cd", 5)), "ab"},     // up to the first NUL
      {Encoded(std::string(63, 'q')), std::string(63, 'q')},
  };
  for (const auto &c : cases) {
    Bookmark bm;
    ASSERT_EQ(ParseHostLine(("n,h,u," + c.stored + ",,/d").c_str(), &bm), 0);
    EXPECT_EQ(std::string(bm.pass), c.pass) << c.stored;
  }
}

TEST(WriteBmLineTest, TheArchiveExampleLine) {
  EXPECT_EQ(LineOf(ArchiveBookmark()), "archive,fileserver,,,,/pub/src,I,21,0,1,1,-1,1,,sources\\, old,,,,,S,-1,\n");
  Bookmark back;
  const std::string line = LineOf(ArchiveBookmark());
  ASSERT_EQ(ParseHostLine(line.substr(0, line.size() - 1).c_str(), &back), 7);
  const Bookmark archive = ArchiveBookmark();
  EXPECT_TRUE(SameBookmark(back, archive));
}

TEST(WriteBmLineTest, EveryFieldAtItsLongestRoundTrips) {
  for (unsigned seed : {0u, 40u, 99u}) {
    const Bookmark full = FullBookmark(seed);
    const std::string line = LineOf(full);
    EXPECT_GT(line.size(), 2000u);  // far beyond any fixed line buffer
    Bookmark back;
    ASSERT_EQ(ParseHostLine(line.substr(0, line.size() - 1).c_str(), &back), 8);
    EXPECT_TRUE(SameBookmark(back, full)) << "seed " << seed;
    EXPECT_EQ(std::strlen(back.pass), 63u);
  }
}

TEST(WriteBmLineTest, ThePasswordIsStoredOnlyWhenAskedExactly) {
  Bookmark bm = ArchiveBookmark();
  Strncpy(bm.pass, "pw", sizeof(bm.pass));
  const struct {
    int savePassword;
    const char *pass;
  } cases[] = {{1, "pw"}, {0, ""}, {2, ""}, {-1, ""}};
  for (const auto &c : cases) {
    const std::string line = LineOf(bm, c.savePassword);
    Bookmark back;
    ASSERT_GE(ParseHostLine(line.substr(0, line.size() - 1).c_str(), &back), 0);
    EXPECT_STREQ(back.pass, c.pass) << c.savePassword;
  }
  EXPECT_NE(LineOf(bm, 1).find(",*encoded*cHcA,"), std::string::npos);
}

// The line with field n (1-based) replaced by value.
std::string WithField(std::string line, int n, const std::string &value) {
  // Where each field begins: after a comma that no backslash escapes.
  auto next = [&line](size_t at) {
    while (at < line.size() && line[at] != ',') at += line[at] == '\\' ? 2U : 1U;
    return at;
  };
  size_t start = 0;
  for (int i = 1; i < n; ++i) start = next(start) + 1;
  return line.replace(start, next(start) - start, value);
}

// The archive line without its newline.
std::string ArchiveLine() {
  std::string line = LineOf(ArchiveBookmark());
  line.pop_back();
  return line;
}

// Read, written and read again: what the field holds and how it is written.
TEST(WriteBmLineTest, AValueReadIsWrittenSoThatItReadsBackTheSame) {
  const struct {
    int field;
    std::string stored;     // as it stands in the file
    std::string written;    // as the writer puts it back
  } cases[] = {
      // The last address is escaped like every other text; an older
      // unescaped one reads as it always did.
      {14, "10.0.0.1\\,x", "10.0.0.1\\,x"},
      {14, "a\\\\b$24", "a\\\\b\\$"},
      {14, "10.0.0.7", "10.0.0.7"},
      {14, "fe80::1%eth0", "fe80::1%eth0"},
      // A port outside 0 to 65535 keeps the default.
      {8, "-5", "0"},
      {8, "70000", "0"},
      {8, "4294967291", "0"},
      {8, "65535", "65535"},
      {8, "0", "0"},
      {8, " 2121x", "2121"},
      {8, "", "21"},
      // A type or mode letter the field does not know keeps its default.
      {7, "$0a", "I"},
      {7, "$00", "I"},
      {7, "\\,", "I"},
      {7, "x", "I"},
      {7, "a", "I"},
      {7, "Tenex", "T"},
      {7, "A", "A"},
      {7, "E", "E"},
      {7, "B", "B"},
      {20, "$0a", "S"},
      {20, "$2c", "S"},
      {20, "C", "C"},
      {20, "B", "B"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.field) + " " + c.stored);
    Bookmark first, again;
    ASSERT_EQ(ParseHostLine(WithField(ArchiveLine(), c.field, c.stored).c_str(), &first), 7);
    std::string line = LineOf(first);
    EXPECT_EQ(line, WithField(ArchiveLine(), c.field, c.written) + "\n");
    line.pop_back();
    ASSERT_EQ(ParseHostLine(line.c_str(), &again), 7);
    EXPECT_TRUE(SameBookmark(first, again));
    EXPECT_EQ(BookmarkDigest(first), BookmarkDigest(again));
  }
}

TEST(WriteBmLineTest, ValuesNoLineCanHoldAreWrittenAsTheirDefaults) {
  Bookmark bm = ArchiveBookmark();
  bm.xferType = '\n';
  bm.xferMode = 0;
  bm.port = 70000;
  EXPECT_EQ(LineOf(bm), "archive,fileserver,,,,/pub/src,I,0,0,1,1,-1,1,,sources\\, old,,,,,S,-1,\n");
  // The digest tells what is written.
  EXPECT_EQ(BookmarkDigest(bm), BookmarkDigest([] {
              Bookmark d = ArchiveBookmark();
              d.port = 0;
              return d;
            }()));
}

TEST(WriteBmLineTest, AFailingStreamIsReported) {
  FILE *fp = std::fopen("/dev/full", "w");
  ASSERT_NE(fp, nullptr);
  Bookmark bm = ArchiveBookmark();
  EXPECT_EQ(WriteBmLine(&bm, fp, 1), -1);
  std::fclose(fp);
}

TEST(DefaultBookmarkNameTest, NameFromTheHostName) {
  const struct {
    const char *host, *name;
  } cases[] = {
      {"ftp.alpha.beta", "alpha"},      {"ftpsite.alpha.beta", "alpha"}, {"WWW.alpha.beta", "alpha"},
      {"sunrise.alpha.beta", "sunrise"}, {"localhost", "localhost"},      {"10.0.0.1", ""},
      {"ftp", ""},                      {"..a..b", "a"},                 {"ftp..beta", "beta"},
      {"12a.x", "12a"},                 {"ftp.123.x", ""},               {"", ""},
      {"averyveryverylongname.x", "averyveryverylo"},
  };
  for (const auto &c : cases) {
    char name[16];
    DefaultBookmarkName(name, sizeof(name), c.host);
    EXPECT_STREQ(name, c.name) << c.host;
  }
}

TEST(BookmarkToURLTest, TheFtpText) {
  const struct {
    const char *user, *pass, *host;
    unsigned port;
    const char *dir, *url;
  } cases[] = {
      {"", "", "h", 2121, "/a/b", "ftp://h:2121/%2Fa/b/"},
      {"", "", "h", 0, "pub", "ftp://h/pub/"},
      {"", "", "h", 21, "", "ftp://h"},
      {"", "", "h", 21, "/", "ftp://h/%2F/"},
      {"u", "secret", "h", 21, "", "ftp://u:PASSWORD@h"},
      {"u", "", "h", 99, "x", "ftp://u@h:99/x/"},
      {"", "secret", "h", 0, "", "ftp://h"},
      {"a b", "", "h%", 0, "d c", "ftp://a b@h%/d c/"},  // nothing is percent-encoded
  };
  for (const auto &c : cases) {
    Bookmark bm;
    SetBookmarkDefaults(&bm);
    Strncpy(bm.user, c.user, sizeof(bm.user));
    Strncpy(bm.pass, c.pass, sizeof(bm.pass));
    Strncpy(bm.name, c.host, sizeof(bm.name));
    Strncpy(bm.dir, c.dir, sizeof(bm.dir));
    bm.port = c.port;
    char url[256];
    BookmarkToURL(&bm, url, sizeof(url));
    EXPECT_STREQ(url, c.url);
  }
  Bookmark bm = ArchiveBookmark();
  char small[10];
  BookmarkToURL(&bm, small, sizeof(small));
  EXPECT_STREQ(small, "ftp://fil");
}

TEST(SetBookmarkDefaultsTest, ClearsEverythingElse) {
  Bookmark bm;
  std::memset(&bm, 0x5a, sizeof(bm));
  SetBookmarkDefaults(&bm);
  EXPECT_STREQ(bm.bookmarkName, "");
  EXPECT_STREQ(bm.comment, "");
  EXPECT_EQ(bm.xferType, 'I');
  EXPECT_EQ(bm.xferMode, 'S');
  EXPECT_EQ(bm.port, 0u);
  EXPECT_EQ(bm.lastCall, 0);
  EXPECT_EQ(bm.isUnix, 1);
  EXPECT_EQ(bm.hasSIZE, -1);
  EXPECT_EQ(bm.hasMDTM, -1);
  EXPECT_EQ(bm.hasPASV, -1);
  EXPECT_EQ(bm.hasUTIME, -1);
  EXPECT_EQ(bm.deleted, 0);
}

}  // namespace
