#include "ftplib/parsers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ftplib/internal/control.h"
#include "testutil/zone.h"

namespace {

// Central European rules, spelled out so that no zone file is needed.
constexpr char kZone[] = "CET-1CEST,M3.5.0,M10.5.0/3";

constexpr int64_t k5GiB = 5368709120;

// Every test runs in kZone and puts the old TZ back.
class ParsersTest : public ::testing::Test {
 protected:
  void SetUp() override { UseZone(kZone); }
  void TearDown() override {
    DisposeFileInfoListContents(&list_);
    DisposeLineListContents(&lines_);
  }
  static void UseZone(const char *zone) { kvtest::UseZone(zone); }
  void Lines(const std::vector<std::string> &texts) {
    for (const std::string &t : texts) ASSERT_NE(AddLine(&lines_, t.c_str()), nullptr);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (FileInfoPtr f = list_.first; f != nullptr; f = f->next) out.emplace_back(f->relname);
    return out;
  }
  const FileInfo *Find(const std::string &name) const {
    for (FileInfoPtr f = list_.first; f != nullptr; f = f->next)
      if (name == f->relname) return f;
    return nullptr;
  }

  FileInfoList list_{};
  LineList lines_{};
  kvtest::ZoneGuard zone_;  // TZ as it was, back after each test
};

// A local wall-clock time in the zone in force.
time_t Local(int year, int month, int day, int hour, int minute) {
  struct tm tm;
  std::memset(&tm, 0, sizeof(tm));
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

struct LsResult {
  int rc = 0;
  std::string fname, linkto, plug;
  int ftype = 0;
  int64_t size = -2;
  time_t mdtm = -2;
};

LsResult ParseLs(const std::string &line, time_t now, int thisYear, const char *curdir = "",
                 size_t fnamesize = 256, size_t linktosize = 256) {
  LsResult r;
  std::vector<char> fname(fnamesize + 1, 'Z'), linkto(linktosize + 1, 'Z');
  size_t plugend = 0;
  r.rc = UnLslRLine(line.c_str(), curdir, std::strlen(curdir), fname.data(), fnamesize,
                    linkto.data(), linktosize, &r.ftype, &r.size, &r.mdtm, now, thisYear,
                    &plugend);
  // Nothing is written past either buffer.
  EXPECT_EQ(fname[fnamesize], 'Z');
  EXPECT_EQ(linkto[linktosize], 'Z');
  if (r.rc == 0) {
    r.fname = fname.data();
    r.linkto = linkto.data();
    r.plug = line.substr(0, plugend);
  }
  return r;
}

TEST(LsMonthNameToNumTest, MonthNamesAndOtherTexts) {
  const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(LsMonthNameToNum(months[i]), i) << months[i];
  // Decided by letters only: no month name gives 0 mostly, never more than 11.
  const struct {
    const char *text;
    int month;
  } others[] = {{"Xyz", 0}, {"", 0}, {"J", 0}, {"Ju", 5}, {"A", 3}, {"M", 4}, {"Mxr", 2},
                {"\xc3\xa9t", 0}};
  for (const auto &o : others) EXPECT_EQ(LsMonthNameToNum(o.text), o.month) << o.text;
}

// Read on 1 April 2024, 12:00 local.
TEST_F(ParsersTest, LongListingLinesOfRealServers) {
  const time_t now = Local(2024, 4, 1, 12, 0);
  const struct Row {
    const char *line;
    int type;
    int64_t size;
    const char *name, *link, *plug;
    int y, mo, d, h, mi;
  } rows[] = {
      // vsftpd: zero-padded day, numeric owners
      {"-rw-r--r--    1 0        0              12 Mar 04  2021 hello.txt", '-', 12, "hello.txt",
       "", "-rw-r--r--    1 0        0", 2021, 3, 4, 23, 59},
      // Dec 26 of this year would be 269 days ahead
      {"drwxr-xr-x    3 0        0            4096 Dec 26 09:09 sub", 'd', 4096, "sub", "",
       "drwxr-xr-x    3 0        0", 2023, 12, 26, 9, 9},
      // proftpd: space-padded day
      {"-rw-r--r--   1 0        0              12 Mar  4  2021 hello.txt", '-', 12, "hello.txt",
       "", "-rw-r--r--   1 0        0", 2021, 3, 4, 23, 59},
      // pure-ftpd: wider columns, named group
      {"-rw-------    1 65534      nogroup            22 Jan  2  2019 moved.txt", '-', 22,
       "moved.txt", "", "-rw-------    1 65534      nogroup", 2019, 1, 2, 23, 59},
      // pyftpdlib: names
      {"-rw-r--r--   1 root     root           12 Mar 04  2021 hello.txt", '-', 12, "hello.txt",
       "", "-rw-r--r--   1 root     root", 2021, 3, 4, 23, 59},
      // /bin/ls: narrow columns
      {"-rw-r--r--  1 root  root    12 Mar  4  2021 hello.txt", '-', 12, "hello.txt", "",
       "-rw-r--r--  1 root  root", 2021, 3, 4, 23, 59},
      {"-rw-r--r--   1 joe      staff        1234 Mar  5 12:34 notes.txt", '-', 1234,
       "notes.txt", "", "-rw-r--r--   1 joe      staff", 2024, 3, 5, 12, 34},
      {"-rw-r--r--   1 joe      staff        1234 Mar  5  9:05 early", '-', 1234, "early", "",
       "-rw-r--r--   1 joe      staff", 2024, 3, 5, 9, 5},
      {"-rw-r--r--   1 0        0               5 Mar  4  2021 file with  blanks.txt ", '-', 5,
       "file with  blanks.txt ", "", "-rw-r--r--   1 0        0", 2021, 3, 4, 23, 59},
      {"lrwxrwxrwx   1 0        0               7 Mar  4  2021 lib -> usr/lib", 'l', 7, "lib",
       "usr/lib", "lrwxrwxrwx   1 0        0", 2021, 3, 4, 23, 59},
      // one or two spaces before the year; either way the name is whole
      {"-rw-r--r-- 1 joe staff 10 Jan 12 1999 a.txt", '-', 10, "a.txt", "",
       "-rw-r--r-- 1 joe staff", 1999, 1, 12, 23, 59},
      {"-rw-r--r-- 1 joe staff 10 Jan 12  1999 a.txt", '-', 10, "a.txt", "",
       "-rw-r--r-- 1 joe staff", 1999, 1, 12, 23, 59},
      // a FIFO is taken as a file
      {"prw-r--r--   1 0        0               0 Mar  4  2021 pipe", '-', 0, "pipe", "",
       "prw-r--r--   1 0        0", 2021, 3, 4, 23, 59},
      {"-rw-r--r--   1 0        0      5368709120 Mar  4  2021 big.iso", '-', k5GiB, "big.iso",
       "", "-rw-r--r--   1 0        0", 2021, 3, 4, 23, 59},
      // the first date wins; the rest is name
      {"-rw-r--r-- 1 a b 1 Mar  4  2021 2 Mar  4  2021 x", '-', 1, "2 Mar  4  2021 x", "",
       "-rw-r--r-- 1 a b", 2021, 3, 4, 23, 59},
      {"12 Mar  4  2021 bare", '-', 12, "bare", "", "", 2021, 3, 4, 23, 59},
      {"-rw-r--r-- 1 0 0 1 Mar  4  2021 caf\xc3\xa9", '-', 1, "caf\xc3\xa9", "",
       "-rw-r--r-- 1 0 0", 2021, 3, 4, 23, 59},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    const LsResult r = ParseLs(row.line, now, 2024);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.ftype, row.type);
    EXPECT_EQ(r.size, row.size);
    EXPECT_EQ(r.fname, row.name);
    EXPECT_EQ(r.linkto, row.link);
    EXPECT_EQ(r.plug, row.plug);
    EXPECT_EQ(r.mdtm, Local(row.y, row.mo, row.d, row.h, row.mi));
  }
  EXPECT_EQ(ParseLs(rows[6].line, now, 2024, "pub/").fname, "pub/notes.txt");
}

TEST_F(ParsersTest, DateWithoutYearLiesWithin181DaysOfNow) {
  const struct Row {
    time_t now;
    int thisYear;
    const char *date;
    int year;
  } rows[] = {
      {Local(2024, 1, 10, 12, 0), 2024, "Aug  5 12:34", 2023},  // 207 days ahead
      {Local(2024, 1, 10, 12, 0), 2024, "Mar  5 12:34", 2024},  // 54 days ahead
      {Local(2024, 12, 20, 12, 0), 2024, "Jan  3 10:00", 2025},  // 352 days back
      {Local(2024, 4, 1, 0, 0), 2024, "Sep 29 00:00", 2024},    // exactly 181 days ahead
      {Local(2024, 4, 1, 0, 0), 2024, "Sep 29 00:01", 2023},
      {Local(2024, 10, 1, 0, 0), 2024, "Apr  3 00:00", 2024},   // exactly 181 days back
      {Local(2024, 10, 1, 0, 0), 2024, "Apr  2 23:59", 2025},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.date);
    const LsResult r =
        ParseLs(std::string("-rw-r--r-- 1 0 0 1 ") + row.date + " f", row.now, row.thisYear);
    ASSERT_EQ(r.rc, 0);
    struct tm tm;
    ASSERT_NE(localtime_r(&r.mdtm, &tm), nullptr);
    EXPECT_EQ(tm.tm_year + 1900, row.year);
  }
}

TEST_F(ParsersTest, ListingTimesAreLocal) {
  const std::string line = "-rw-r--r-- 1 0 0 1 Jul  4  2021 f";
  const time_t berlin = ParseLs(line, 0, 2024).mdtm;
  UseZone("UTC0");
  EXPECT_EQ(berlin + 2 * 3600, ParseLs(line, 0, 2024).mdtm);  // CEST is UTC+2
}

TEST_F(ParsersTest, LinesThatAreNoEntryAreRejected) {
  const time_t now = Local(2024, 4, 1, 12, 0);
  const char *rows[] = {
      "crw-rw-rw-   1 0        0          1,   3 Mar  4  2021 null",
      "brw-rw----   1 0        6          8,   0 Mar  4  2021 sda",
      "srwxrwxrwx   1 0        0               0 Mar  4  2021 sock",
      "total 20",
      ".:",
      "./sub:",
      "",
      "drwxr-xr-x    3 0        0            4096 sub",
      "-rw-r--r--   1 0        0              12 mar  4  2021 lower.txt",
      "-rw-r--r--   1 0        0              12 Mar  4 2021",      // no name
      "-rw-r--r--   1 0        0              12 Mar  4 12:00 ",    // empty name
      "-rw-r--r--   1 0        0              12 Mar  4  2021  -> x",  // empty name
      "-rw-r--r--   1 0        0              12 Mar  4 12-00 f",
      "-rw-r--r--   1 0        0              12 Mar     2021 f",   // no day
      // a size beyond 64 bits is refused, not wrapped
      "-rw-r--r--   1 0        0 9223372036854775808 Mar  4  2021 f",
      "-rw-r--r--   1 0        0 99999999999999999999999 Mar  4  2021 f",
  };
  for (const char *line : rows) EXPECT_EQ(ParseLs(line, now, 2024).rc, kListLineRejected) << line;
  EXPECT_EQ(ParseLs("-rw-r--r-- 1 0 0 9223372036854775807 Mar  4  2021 f", now, 2024).size,
            INT64_MAX);
}

TEST_F(ParsersTest, NamesThatDoNotFitAreRefusedNotCut) {
  const time_t now = Local(2024, 4, 1, 12, 0);
  const std::string head = "-rw-r--r-- 1 0 0 1 Mar  4  2021 ";
  const std::string link = "lrwxrwxrwx 1 0 0 1 Mar  4  2021 name -> target";
  const struct Row {
    std::string line;
    const char *curdir;
    size_t fnamesize, linktosize;
    int rc;
  } rows[] = {
      {head + "abcd", "", 5, 256, 0},
      {head + "abcd", "", 4, 256, kListLineTooLong},
      {head + "abcd", "dir/", 9, 256, 0},
      {head + "abcd", "dir/", 8, 256, kListLineTooLong},
      {link, "", 256, 7, 0},
      {link, "", 256, 6, kListLineTooLong},
      {head + std::string(255 - head.size(), 'n'), "", 256, 256, 0},
      {head + std::string(256 - head.size(), 'n'), "", 1024, 256, kListLineTooLong},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line.substr(head.size()));
    const LsResult r = ParseLs(row.line, now, 2024, row.curdir, row.fnamesize, row.linktosize);
    EXPECT_EQ(r.rc, row.rc);
  }
}

TEST_F(ParsersTest, DosLines) {
  const struct Row {
    const char *line;
    const char *curdir;
    int type;
    int64_t size;
    const char *name;
    int y, mo, d, h, mi;
  } rows[] = {
      {"01-05-00  02:30PM                 1234 a.txt", "", '-', 1234, "a.txt", 2000, 1, 5, 14, 30},
      {"12-31-99  12:15AM       <DIR>          old", "", 'd', 0, "old", 1999, 12, 31, 0, 15},
      {"12-31-99  12:15PM       <DIR>          My Documents", "", 'd', 0, "My Documents", 1999,
       12, 31, 12, 15},
      {"06-30-98  11:59AM           5368709120 big.iso", "pub/", '-', k5GiB, "pub/big.iso", 1998,
       6, 30, 11, 59},
      {"03/04/97  09:00PM                   12 f", "", '-', 12, "f", 2097, 3, 4, 21, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    char fname[256];
    int type = 0;
    int64_t size = -2;
    time_t mdtm = -2;
    ASSERT_EQ(UnDosLine(row.line, row.curdir, std::strlen(row.curdir), fname, sizeof(fname),
                        &type, &size, &mdtm),
              0);
    EXPECT_EQ(type, row.type);
    EXPECT_EQ(size, row.size);
    EXPECT_STREQ(fname, row.name);
    EXPECT_EQ(mdtm, Local(row.y, row.mo, row.d, row.h, row.mi));
  }

  const struct {
    const char *line;
    size_t fnamesize;
    int rc;
  } refused[] = {
      {"1-05-00  02:30PM                 1234 a.txt", 256, kListLineRejected},
      {"01-05-00  02:30PM", 256, kListLineRejected},
      {"01-05-00  02:30PM       <DIR>", 256, kListLineRejected},
      {"01-05-00  02:30PM       <DIR>   ", 256, kListLineRejected},
      {"01-05-00  02:30PM                 1234", 256, kListLineRejected},
      {"01-05-00  02:30PM                 1234a.txt", 256, kListLineRejected},
      {"01-05-00  02:30PM   99999999999999999999 a.txt", 256, kListLineRejected},
      {"01-05-00  02:30PM                 1234 a.txt", 5, kListLineTooLong},
      {"-rw-r--r--   1 0        0              12 Mar  4  2021 hello.txt", 256,
       kListLineRejected},
  };
  for (const auto &row : refused) {
    char fname[256];
    int type = 0;
    int64_t size = -2;
    time_t mdtm = -2;
    EXPECT_EQ(UnDosLine(row.line, "", /*curdirLen=*/0, fname, row.fnamesize, &type, &size, &mdtm), row.rc)
        << row.line;
  }
}

TEST_F(ParsersTest, RecursiveListingsWithHeaders) {
  const char *hello = "-rw-r--r--    1 0        0              12 Mar 04  2021 hello.txt";
  const char *sub = "drwxr-xr-x    3 0        0            4096 Mar 04  2021 sub";
  const char *nested = "-rw-r--r--    1 0        0               3 Mar 04  2021 nested.txt";
  const char *deeper = "drwxr-xr-x    2 0        0            4096 Mar 04  2021 deeper";
  const char *deep = "-rw-r--r--    1 0        0               4 Mar 04  2021 deep.txt";
  const std::vector<std::string> all = {"hello.txt", "sub", "sub/nested.txt", "sub/deeper",
                                        "sub/deeper/deep.txt"};
  const struct Row {
    const char *server;
    std::vector<std::string> lines;
    std::vector<std::string> names;
  } rows[] = {
      {"vsftpd",
       {".:", hello, sub, "", "./sub:", nested, deeper, "", "./sub/deeper:", deep},
       all},
      {"proftpd", {hello, sub, "", "sub:", nested, deeper, "", "sub/deeper:", deep}, all},
      {"pure-ftpd",
       {hello, sub, "", "", "./sub:", "total 8", nested, deeper, "", "", "./sub/deeper:",
        "total 4", deep},
       all},
      {"/bin/ls -a",
       {"total 20", "drwxr-xr-x 3 0 0 4096 Mar 04  2021 .",
        "drwxr-xr-x 3 0 0 4096 Mar 04  2021 ..", hello, "", "./sub:", nested},
       {".", "..", "hello.txt", "sub/nested.txt"}},
      // a header must follow a blank line; the next blank line still counts
      {"no blank", {hello, "./sub:", nested, "", "./sub:", nested},
       {"hello.txt", "nested.txt", "sub/nested.txt"}},
      {"backslash", {"", ".\\sub:", nested}, {"sub\\nested.txt"}},
      {"root header", {"", "./:", nested}, {"nested.txt"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.server);
    DisposeLineListContents(&lines_);
    Lines(row.lines);
    int tooLong = -1;
    EXPECT_EQ(UnLslR(&list_, &lines_, kFtpServerUnknown, &tooLong),
              static_cast<int>(row.names.size()));
    EXPECT_EQ(tooLong, 0);
    EXPECT_EQ(Names(), row.names);
    size_t longest = 0;
    for (const std::string &n : row.names) longest = std::max(longest, n.size());
    EXPECT_EQ(list_.maxFileLen, longest);
    DisposeFileInfoListContents(&list_);
  }
}

TEST_F(ParsersTest, ListingRecordsCarryPlugTypeSizeAndTime) {
  Lines({"lrwxrwxrwx   1 root     root            7 Mar 04  2021 lib -> usr/lib",
         "-rw-r--r--   1 0        0      5368709120 Mar 04  2021 big.iso"});
  ASSERT_EQ(UnLslR(&list_, &lines_, kFtpServerProFtpd), 2);
  const FileInfo *lib = Find("lib");
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(lib->type, 'l');
  EXPECT_STREQ(lib->rlinkto, "usr/lib");
  EXPECT_STREQ(lib->plug, "lrwxrwxrwx   1 root     root");
  EXPECT_EQ(lib->relnameLen, 3u);
  EXPECT_EQ(lib->mdtm, Local(2021, 3, 4, 23, 59));
  const FileInfo *big = Find("big.iso");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->size, k5GiB);
  EXPECT_EQ(big->rlinkto, nullptr);
  EXPECT_EQ(big->rname, nullptr);
  EXPECT_EQ(big->lname, nullptr);
  EXPECT_EQ(list_.maxPlugLen, std::strlen("lrwxrwxrwx   1 root     root"));
}

TEST_F(ParsersTest, TimeWithoutYearInAListingFollowsTheClock) {
  Lines({"-rw-r--r-- 1 0 0 1 Jun 15 08:15 f"});
  ASSERT_EQ(UnLslR(&list_, &lines_, kFtpServerUnknown), 1);
  const time_t t = list_.first->mdtm;
  const time_t now = time(nullptr);
  // One step of a year from the current year lands within 186 days.
  EXPECT_LE(std::abs(static_cast<double>(t - now)), 186.0 * 86400);
  struct tm tm;
  ASSERT_NE(localtime_r(&t, &tm), nullptr);
  EXPECT_EQ(tm.tm_hour, 8);
  EXPECT_EQ(tm.tm_min, 15);
}

TEST_F(ParsersTest, DosLinesOnlyFromMicrosoftServers) {
  Lines({"01-05-00  02:30PM                 1234 a.txt",
         "12-31-99  12:15AM       <DIR>          old"});
  EXPECT_EQ(UnLslR(&list_, &lines_, kFtpServerUnknown), -1);
  EXPECT_EQ(list_.nFileInfos, 0);
  ASSERT_EQ(UnLslR(&list_, &lines_, kFtpServerMicrosoft), 2);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "old"}));
  EXPECT_STREQ(list_.first->plug, "----------   1 ftpuser  ftpusers");
  EXPECT_STREQ(list_.last->plug, "d---------   1 ftpuser  ftpusers");
  EXPECT_EQ(list_.last->type, 'd');
  EXPECT_EQ(list_.first->mdtm, Local(2000, 1, 5, 14, 30));
  EXPECT_EQ(list_.maxPlugLen, 32u);
}

TEST_F(ParsersTest, ListingResultCountsTriedLines) {
  const char *good = "-rw-r--r-- 1 0 0 1 Mar 04  2021 f";
  const struct Row {
    std::vector<std::string> lines;
    int rc;
  } rows[] = {
      {{}, 0},
      {{"", "  ", "total 0", "", "./sub:"}, 0},
      {{"garbage", "total 0"}, -1},
      {{"garbage", good, good}, 2},
  };
  for (const Row &row : rows) {
    DisposeLineListContents(&lines_);
    Lines(row.lines);
    EXPECT_EQ(UnLslR(&list_, &lines_, kFtpServerUnknown), row.rc) << row.lines.size();
    EXPECT_EQ(list_.nFileInfos, row.rc > 0 ? row.rc : 0);
    DisposeFileInfoListContents(&list_);
  }
}

TEST_F(ParsersTest, OverlongListingLinesAreCountedAndNeverCut) {
  const std::string head = "-rw-r--r-- 1 0 0 1 Mar 04  2021 ";
  const std::string longName = head + std::string(600 - head.size(), 'x');
  const std::string longDir(300, 'd');
  const std::string nested = head + "nested.txt";
  const struct Row {
    const char *what;
    std::vector<std::string> lines;
    std::vector<std::string> names;
    int tooLong;
  } rows[] = {
      {"line", {longName, head + "ok"}, {"ok"}, 1},
      // the in-memory listing's pieces of a 600-character line
      {"pieces", {longName.substr(0, 511), longName.substr(511)}, {}, 1},
      // nothing under a refused header is named after the folder before it
      {"header",
       {"", "./" + longDir + ":", nested, nested, "", "./sub:", nested},
       {"sub/nested.txt"},
       1},
      {"prefix and name",
       {"", "./" + std::string(200, 'd') + ":", head + std::string(60, 'n'), nested},
       {std::string(200, 'd') + "/nested.txt"},
       1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    DisposeLineListContents(&lines_);
    Lines(row.lines);
    int tooLong = -1;
    UnLslR(&list_, &lines_, kFtpServerMicrosoft, &tooLong);
    EXPECT_EQ(tooLong, row.tooLong);
    EXPECT_EQ(Names(), row.names);
    DisposeFileInfoListContents(&list_);
  }
}

struct MlsResult {
  int rc;
  MLstItem item;
};

MlsResult ParseMls(const std::string &line) {
  MlsResult r;
  std::memset(&r.item, 0x5a, sizeof(r.item));
  r.rc = UnMlsT(line.c_str(), &r.item);
  return r;
}

TEST_F(ParsersTest, FactLinesOfRealServers) {
  const struct Row {
    const char *line;
    const char *name;
    int type;
    int64_t size;
    time_t time;
    int mode, uid, gid;
    const char *perm, *owner, *group;
  } rows[] = {
      {"modify=20210304050607;perm=adfr;size=12;type=file;unique=fd01g1;UNIX.group=0;"
       "UNIX.groupname=nogroup;UNIX.mode=0644;UNIX.owner=0;UNIX.ownername=ftp; hello.txt",
       "hello.txt", '-', 12, 1614834367, 0644, 0, 0, "adfr", "0", "0"},
      {"type=file;size=12;modify=20210304050607;UNIX.mode=0644;UNIX.uid=1000;UNIX.gid=100;"
       "unique=803g1; hello.txt",
       "hello.txt", '-', 12, 1614834367, 0644, 1000, 100, "", "", ""},
      {"type=dir;sizd=4096;modify=20210304050607;UNIX.mode=0755;UNIX.uid=0;UNIX.gid=0; sub",
       "sub", 'd', -1, 1614834367, 0755, 0, 0, "", "", ""},
      {"type=file;size=12;perm=r;modify=20210304050607.123;unix.mode=0644;unix.uid=0;"
       "unix.gid=0;unique=801g26; hello.txt",
       "hello.txt", '-', 12, 1614834367, 0644, 0, 0, "r", "", ""},
      {"type=file;size=1024;modify=19991002143000; a b.txt", "a b.txt", '-', 1024, 938874600, -1,
       0, 0, "", "", ""},
      {"size=1024 name", "name", '-', 1024, -1, -1, 0, 0, "", "", ""},
      {"  Type=DIR;OS.unix.MODE=493;Size=5368709120; x", "x", 'd', k5GiB, -1, 0755, 0, 0, "", "",
       ""},
      {"UNIX.owner=averyveryverylongowner;UNIX.group=g;size=-5;UNIX.mode=x; y", "y", '-', -1, -1,
       -1, 0, 0, "", "averyveryverylo", "g"},
      {"type=file;", "", '-', -1, -1, -1, 0, 0, "", "", ""},
      {"   ", "", '-', -1, -1, -1, 0, 0, "", "", ""},
      {"type=file; ", "", '-', -1, -1, -1, 0, 0, "", "", ""},
  };
  UseZone("EST5EDT,M3.2.0,M11.1.0");  // facts are UTC in any zone
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    const MlsResult r = ParseMls(row.line);
    ASSERT_EQ(r.rc, 0);
    EXPECT_STREQ(r.item.fname, row.name);
    EXPECT_STREQ(r.item.linkto, "");
    EXPECT_EQ(r.item.ftype, row.type);
    EXPECT_EQ(r.item.fsize, row.size);
    EXPECT_EQ(r.item.ftime, row.time);
    EXPECT_EQ(r.item.mode, row.mode);
    EXPECT_EQ(r.item.uid, row.uid);
    EXPECT_EQ(r.item.gid, row.gid);
    EXPECT_STREQ(r.item.perm, row.perm);
    EXPECT_STREQ(r.item.owner, row.owner);
    EXPECT_STREQ(r.item.group, row.group);
  }
}

TEST_F(ParsersTest, FactLinesThatAreNoEntry) {
  const struct {
    std::string line;
    int rc;
  } rows[] = {
      {"type=cdir;modify=20210304050607; .", kMlstSelfOrParent},
      {"type=PDIR; ..", kMlstSelfOrParent},
      {"type=OS.unix=slink:/etc;size=3; link", kListLineRejected},
      {"type=file", kListLineRejected},
      {"type file; x", kListLineRejected},
      {"noequals", kListLineRejected},
      {"size=99999999999999999999; x", kListLineRejected},
      {"size=12;type; x", kListLineRejected},
      {"type=file; " + std::string(511, 'n'), 0},
      {"type=file; " + std::string(512, 'n'), kListLineTooLong},
      {"type=file; " + std::string(1023 - 11, 'n'), kListLineTooLong},
      {"type=file;x=" + std::string(1024, 'v') + "; n", kListLineTooLong},
  };
  for (const auto &row : rows)
    EXPECT_EQ(ParseMls(row.line).rc, row.rc) << row.line.substr(0, 40);
}

TEST_F(ParsersTest, MlsdListings) {
  Lines({"type=cdir;modify=20210304050607;UNIX.mode=0755; .",
         "type=pdir;modify=20210304050607;UNIX.mode=0755; ..",
         "type=file;size=1234;UNIX.mode=0644;UNIX.owner=joe;UNIX.group=staff; notes.txt",
         "type=dir;perm=elc;UNIX.mode=0700;UNIX.owner=averylongname;UNIX.group=g; pub",
         "type=file;perm=r;UNIX.owner=joe; readme",
         "type=file;size=5368709120; big.iso",
         "type=OS.unix=symlink; link",
         "type=file;",
         "",
         "garbage"});
  int tooLong = -1;
  ASSERT_EQ(UnMlsD(&list_, &lines_, &tooLong), 6);  // 4 entries, cdir and pdir
  EXPECT_EQ(tooLong, 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"notes.txt", "pub", "readme", "big.iso"}));
  const struct {
    const char *name;
    const char *plug;
  } plugs[] = {
      {"notes.txt", "-rw-r--r--   joe      staff"},
      {"pub", "drwx---rwx   averylon g"},
      {"readme", "-------r--   joe"},
      {"big.iso", "-"},
  };
  for (const auto &p : plugs) {
    const FileInfo *f = Find(p.name);
    ASSERT_NE(f, nullptr) << p.name;
    EXPECT_STREQ(f->plug, p.plug) << p.name;
    EXPECT_EQ(f->rlinkto, nullptr);
  }
  EXPECT_EQ(Find("pub")->type, 'd');
  EXPECT_EQ(Find("big.iso")->size, k5GiB);
  EXPECT_EQ(Find("notes.txt")->mdtm, -1);
  EXPECT_EQ(list_.maxFileLen, 9u);
  EXPECT_EQ(list_.maxPlugLen, std::strlen("-rw-r--r--   joe      staff"));
}

TEST_F(ParsersTest, MlsdResultAndOverlongLines) {
  const std::string entry = "type=file;size=1; ";
  const std::string longLine = entry + std::string(600, 'n');
  const struct Row {
    const char *what;
    std::vector<std::string> lines;
    int rc, tooLong;
  } rows[] = {
      {"empty", {}, 0, 0},
      {"self and parent", {"type=cdir; .", "type=pdir; .."}, 2, 0},
      {"nothing usable", {"garbage", "type=file;"}, -1, 0},
      {"longest", {entry + std::string(510 - entry.size(), 'n')}, 1, 0},
      // a 511-character line may be the first piece of a longer one
      {"piece", {entry + std::string(511 - entry.size(), 'n')}, -1, 1},
      {"pieces", {longLine.substr(0, 511), longLine.substr(511)}, -1, 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    DisposeLineListContents(&lines_);
    Lines(row.lines);
    int tooLong = -1;
    EXPECT_EQ(UnMlsD(&list_, &lines_, &tooLong), row.rc);
    EXPECT_EQ(tooLong, row.tooLong);
    DisposeFileInfoListContents(&list_);
  }
}

// Hostile input: every prefix of good lines, garbage, high bytes, numbers out
// of range, over-long lines. Nothing may crash, read or write out of bounds
// (the sanitizer build checks), or give a record that breaks the list's rules.
class HostileInputTest : public ParsersTest {
 protected:
  void CheckAll(const std::string &line) {
    SCOPED_TRACE(line.substr(0, 60));
    const LsResult ls = ParseLs(line, 1700000000, 2023, "d/", 16, 8);
    EXPECT_TRUE(ls.rc == 0 || ls.rc == kListLineRejected || ls.rc == kListLineTooLong);
    if (ls.rc == 0) {
      EXPECT_LT(ls.fname.size(), 16u);
      EXPECT_EQ(ls.fname.rfind("d/", 0), 0u);
      EXPECT_GT(ls.fname.size(), 2u);
    }
    char fname[8];
    int type;
    int64_t size;
    time_t mdtm;
    const int dos = UnDosLine(line.c_str(), "", /*curdirLen=*/0, fname, sizeof(fname), &type, &size, &mdtm);
    EXPECT_TRUE(dos == 0 || dos == kListLineRejected || dos == kListLineTooLong);
    if (dos == 0) {
      EXPECT_GT(std::strlen(fname), 0u);
    }
    const MlsResult mls = ParseMls(line);
    EXPECT_TRUE(mls.rc >= kListLineTooLong && mls.rc <= 0);
    if (mls.rc == 0) {
      EXPECT_LT(strnlen(mls.item.fname, sizeof(mls.item.fname)), sizeof(mls.item.fname));
      EXPECT_LT(strnlen(mls.item.perm, sizeof(mls.item.perm)), sizeof(mls.item.perm));
      EXPECT_TRUE(mls.item.mode == -1 || (mls.item.mode & ~0777) == 0);
    }
  }
  void CheckLists() {
    for (int serverType : {kFtpServerUnknown, kFtpServerMicrosoft}) {
      int tooLong = -1;
      const int rc = UnLslR(&list_, &lines_, serverType, &tooLong);
      EXPECT_GE(tooLong, 0);
      ExpectSane(rc);
      DisposeFileInfoListContents(&list_);
    }
    int tooLong = -1;
    const int rc = UnMlsD(&list_, &lines_, &tooLong);
    EXPECT_GE(tooLong, 0);
    ExpectSane(rc);
    DisposeFileInfoListContents(&list_);
  }
  void ExpectSane(int rc) {
    EXPECT_GE(rc, -1);
    int n = 0;
    for (FileInfoPtr f = list_.first; f != nullptr; f = f->next, ++n) {
      ASSERT_NE(f->relname, nullptr);
      EXPECT_EQ(std::strlen(f->relname), f->relnameLen);
      EXPECT_GT(f->relnameLen, 0u);
      EXPECT_LE(f->relnameLen, list_.maxFileLen);
      ASSERT_NE(f->plug, nullptr);
      EXPECT_LE(std::strlen(f->plug), list_.maxPlugLen);
      EXPECT_TRUE(f->type == '-' || f->type == 'd' || f->type == 'l');
    }
    EXPECT_EQ(n, list_.nFileInfos);
  }
};

TEST_F(HostileInputTest, EveryPrefixOfGoodLines) {
  const char *good[] = {
      "-rw-r--r--    1 0        0              12 Mar 04  2021 hello.txt",
      "drwxr-xr-x    3 0        0            4096 Dec 26 09:09 sub",
      "lrwxrwxrwx   1 0        0               7 Mar  4 1999 lib -> usr/lib",
      "01-05-00  02:30PM                 1234 a.txt",
      "12-31-99  12:15AM       <DIR>          old",
      "modify=20210304050607;perm=adfr;size=12;type=file;UNIX.mode=0644;UNIX.owner=0; x y",
      "type=dir;UNIX.uid=0;UNIX.gid=0; sub",
  };
  for (const char *line : good) {
    const std::string whole(line);
    for (size_t n = 0; n <= whole.size(); ++n) {
      CheckAll(whole.substr(0, n));
      AddLine(&lines_, whole.substr(0, n).c_str());
    }
  }
  CheckLists();
}

TEST_F(HostileInputTest, GarbageHighBytesAndNumbersOutOfRange) {
  std::vector<std::string> rows = {
      "-rw-r--r-- 1 0 0 12 Mar 99  9999 f",
      "-rw-r--r-- 1 0 0 12 Zzz 00 99:99 f",
      "-rw-r--r-- 1 0 0 12 Mar  0  0000 f",
      "-rw-r--r-- 1 0 0 -1 Mar  4  2021 f",
      "99-99-99  99:99PM   99999999999999999 f",
      "00-00-00  00:00AM                    0 f",
      "type=file;modify=99999999999999;UNIX.mode=077777777777777777777777;"
      "UNIX.uid=99999999999999999999;UNIX.gid=-99999999999999999999; f",
      "UNIX.mode=-1;size=; f",
      "-rw-r--r-- 1 \xff\xfe 0 12 \xc3\x89t\xc3\xa9  4  2021 \x80\x81",
      "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff",
      "type=\xff;\xff=\xff; \xff",
      std::string(1000, ' ') + "x",
      std::string(5000, '9') + " Mar  4  2021 f",
      "-rw-r--r-- 1 0 0 12 Mar  4  2021 " + std::string(100000, 'n'),
      "type=file; " + std::string(100000, 'n'),
      std::string(2000, ';'),
      std::string(2000, '='),
      "1 Ab 1  1111",
      "1 Ab 1 1:11",
      ":",
      "total:",
  };
  // NUL-free random bytes from a fixed seed, biased to the characters that
  // drive the parsers.
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  const char alphabet[] = " 0123456789:;=-<>DMAPJa.\\/\t\x80\xff";
  for (int i = 0; i < 3000; ++i) {
    std::string line;
    const size_t len = (next() >> 16) % 80;
    for (size_t j = 0; j < len; ++j) {
      const uint32_t r = next() >> 16;
      line += r % 3 == 0 ? static_cast<char>(1 + r % 255) : alphabet[r % (sizeof(alphabet) - 1)];
    }
    rows.push_back(line);
  }
  for (const std::string &row : rows) {
    CheckAll(row);
    AddLine(&lines_, row.c_str());
  }
  CheckLists();
}

}  // namespace
