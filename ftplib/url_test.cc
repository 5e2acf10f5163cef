#include "ftplib/url.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ftplib/dircmds.h"
#include "ftplib/init.h"
#include "strn/strn.h"

namespace {

struct UrlCase {
  const char *url;
  int result;
  const char *user, *pass, *host;
  unsigned port;
  std::vector<std::string> dirs;
  const char *file;
  int type;
  int nlst;
};

// The record starts with user "old", pass "oldpw", host "oldhost", port 21.
const UrlCase kUrlCases[] = {
    {"ftp://srv/pub/gnu/hello.tar.gz", 0, "old", "oldpw", "srv", 21, {"pub", "gnu"}, "hello.tar.gz", kTypeBinary, 0},
    {"ftp://ann:p%40ss@srv:2121/x/f.txt;type=a", 0, "ann", "p@ss", "srv", 2121, {"x"}, "f.txt", kTypeAscii, 0},
    // A user named without a password does not keep an earlier one.
    {"FTP://joe@srv/f", 0, "joe", "", "srv", 21, {}, "f", kTypeBinary, 0},
    {"ftp://srv:65536/", -2, "old", "oldpw", "oldhost", 21, {}, "", kTypeBinary, 0},
    {"ftp://srv:99999999999999999999999/", -2, "old", "oldpw", "oldhost", 21, {}, "", kTypeBinary, 0},
    {"ftp://srv/a%0Ddele%20x", -2, "old", "oldpw", "oldhost", 21, {}, "", kTypeBinary, 0},
    {"ftp://srv/d%0A/f", -2, "old", "oldpw", "oldhost", 21, {}, "", kTypeBinary, 0},
    {"ftp://u%00x:p@srv/", -2, "old", "oldpw", "oldhost", 21, {}, "", kTypeBinary, 0},
    {"ftp://srv:65535/", 0, "old", "oldpw", "srv", 65535, {}, "", kTypeBinary, 0},
    {"<URL:ftp://srv/pub/gnu/hello.tar.gz>", 0, "old", "oldpw", "srv", 21, {"pub", "gnu"}, "hello.tar.gz",
     kTypeBinary, 0},
    {"<URL:ftp://srv/pub", -2, "old", "oldpw", "oldhost", 21, {}, "", kTypeBinary, 0},
    {"ftp://a@b@srv/", -2, "old", "oldpw", "oldhost", 21, {}, "", kTypeBinary, 0},
    {"ftp://srv:21:22/", -2, "old", "oldpw", "oldhost", 21, {}, "", kTypeBinary, 0},
    {"ftp://u:p:q@srv/", -2, "old", "oldpw", "oldhost", 21, {}, "", kTypeBinary, 0},
    {"ftp://srv/dir/;type=d", 0, "old", "oldpw", "srv", 21, {"dir"}, "", kTypeAscii, 1},
    {"ftp://srv/f;type=I", 0, "old", "oldpw", "srv", 21, {}, "f", kTypeBinary, 0},
    {"ftp://srv/f;type=x", 0, "old", "oldpw", "srv", 21, {}, "f", kTypeBinary, 0},
    {"ftp://srv", 0, "old", "oldpw", "srv", 21, {}, "", kTypeBinary, 0},
    {"ftp://srv/", 0, "old", "oldpw", "srv", 21, {}, "", kTypeBinary, 0},
    {"ftp://srv/dir/", 0, "old", "oldpw", "srv", 21, {"dir"}, "", kTypeBinary, 0},
    {"ftp://srv//a//b/c", 0, "old", "oldpw", "srv", 21, {"a", "b"}, "c", kTypeBinary, 0},
    {"ftp://srv:0/", 0, "old", "oldpw", "srv", 21, {}, "", kTypeBinary, 0},
    {"ftp://srv:abc/", 0, "old", "oldpw", "srv", 21, {}, "", kTypeBinary, 0},
    {"ftp://srv/%41%4", 0, "old", "oldpw", "srv", 21, {}, "A", kTypeBinary, 0},
    {"ftp://srv/a%zzb", 0, "old", "oldpw", "srv", 21, {}, "ab", kTypeBinary, 0},
    {"ftp://srv/d%2Fe/f", 0, "old", "oldpw", "srv", 21, {"d/e"}, "f", kTypeBinary, 0},
    {"http://srv/f", -1, "old", "oldpw", "oldhost", 21, {}, "", kTypeBinary, 0},
    {"srv/f", -1, "old", "oldpw", "oldhost", 21, {}, "", kTypeBinary, 0},
};

TEST(FTPDecodeURL, TakesTheUrlApart) {
  for (const auto &c : kUrlCases) {
    SCOPED_TRACE(c.url);
    FTPLibraryInfo lib{};
    FTPConnectionInfo conn{};
    FTPInitLibrary(&lib);
    FTPInitConnectionInfo(&lib, &conn, 4096);
    Strncpy(conn.user, "old", sizeof(conn.user));
    Strncpy(conn.pass, "oldpw", sizeof(conn.pass));
    Strncpy(conn.host, "oldhost", sizeof(conn.host));
    conn.port = 21;
    std::string work(c.url);
    LineList dirs;
    char fn[64] = "junk";
    int type = 0, nlst = -1;
    EXPECT_EQ(FTPDecodeURL(&conn, work.data(), &dirs, fn, sizeof(fn), &type, &nlst), c.result);
    if (c.result == 0) {
      EXPECT_STREQ(conn.user, c.user);
      EXPECT_STREQ(conn.pass, c.pass);
      EXPECT_STREQ(conn.host, c.host);
      EXPECT_EQ(conn.port, c.port);
      std::vector<std::string> got;
      for (LinePtr lp = dirs.first; lp != nullptr; lp = lp->next) got.emplace_back(lp->line);
      EXPECT_EQ(got, c.dirs);
      EXPECT_STREQ(fn, c.file);
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(nlst, c.nlst);
    }
    DisposeLineListContents(&dirs);
  }
}

TEST(FTPDecodeURL, NameListWithoutAPlaceForTheFlagIsMalformed) {
  FTPLibraryInfo lib{};
  FTPConnectionInfo conn{};
  FTPInitLibrary(&lib);
  FTPInitConnectionInfo(&lib, &conn, 4096);
  char url[] = "ftp://srv/dir/;type=d";
  LineList dirs;
  char fn[16];
  EXPECT_EQ(FTPDecodeURL(&conn, url, &dirs, fn, sizeof(fn), /*xtype=*/nullptr, /*wantnlst=*/nullptr), -2);
  DisposeLineListContents(&dirs);
}

// A text that does not fit is refused, not cut.
TEST(URLCopyToken, DecodesEscapesAndRefusesWhatDoesNotFit) {
  struct Case {
    const char *src;
    size_t toklen;
    size_t dsize;
    int result;
    const char *want;
  };
  const Case cases[] = {
      {"%41bc", 5, 16, 0, "Abc"},  {"a%4", 3, 16, 0, "a"},     {"%zzq", 4, 16, 0, "q"},
      {"%4g", 3, 16, 0, "\x04"},   {"abcdef", 6, 4, -1, ""},   {"abc", 3, 4, 0, "abc"},
      {"%41%42%43", 9, 4, 0, "ABC"}, {"abcdef", 2, 16, 0, "ab"}, {"ab\0cd", 5, 16, 0, "ab"},
      {"%", 1, 16, 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.src);
    char dst[16];
    std::memset(dst, '#', sizeof(dst));
    EXPECT_EQ(URLCopyToken(dst, c.dsize, c.src, c.toklen), c.result);
    EXPECT_STREQ(dst, c.want);
  }
  char untouched = '#';
  EXPECT_EQ(URLCopyToken(&untouched, 0, "a", 1), -1);
  EXPECT_EQ(untouched, '#');
}

// A session record as the cases below start from.
class UrlRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(FTPInitLibrary(&lib_), 0);
    ASSERT_EQ(FTPInitConnectionInfo(&lib_, &conn_, 4096), 0);
    Strncpy(conn_.user, "old", sizeof(conn_.user));
    Strncpy(conn_.pass, "oldpw", sizeof(conn_.pass));
    Strncpy(conn_.host, "oldhost", sizeof(conn_.host));
    conn_.port = 21;
  }
  FTPLibraryInfo lib_{};
  FTPConnectionInfo conn_{};
};

std::string Repeat(const char *piece, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += piece;
  return s;
}

constexpr size_t kField = sizeof(FTPConnectionInfo::host);  // also user and pass
constexpr size_t kFnSize = 64;

// Every part that does not fit its field refuses the whole URL; so does any
// malformed URL, also one whose earlier parts were good: the record keeps
// every byte and the outputs stay empty.
TEST_F(UrlRecord, RefusedUrlChangesNothing) {
  const std::string refused[] = {
      "ftp://" + std::string(kField, 'h') + "/f",
      "ftp://" + Repeat("%68", kField) + "/f",  // counted decoded
      "ftp://" + std::string(kField, 'u') + ":pw@srv/f",
      "ftp://" + std::string(kField, 'u') + "@srv/f",
      "ftp://ann:" + std::string(kField, 'p') + "@srv/f",
      "ftp://ann:pw@srv/" + std::string(kMaxURLDirComponent + 1, 'd') + "/f",
      "ftp://ann:pw@srv/ok/" + std::string(kMaxURLDirComponent + 1, 'd') + "/",
      "ftp://ann:pw@srv/d/" + std::string(kFnSize, 'f'),
      "ftp://ann:pw@srv/d/" + Repeat("%66", kFnSize) + ";type=a",
      "ftp://ann:pw@srv:65536/",
      "ftp://ann:pw@srv/d/a%0Ab",
      "ftp://ann:pw@srv/d%0D/f;type=d",
  };
  FTPConnectionInfo before;
  std::memcpy(&before, &conn_, sizeof(before));
  for (const std::string &url : refused) {
    SCOPED_TRACE(url);
    std::memcpy(&conn_, &before, sizeof(conn_));  // each case from the same record
    LineList dirs;
    char fn[kFnSize] = "junk";
    int type = kTypeAscii, nlst = -1;
    EXPECT_EQ(FTPDecodeURL(&conn_, url.c_str(), &dirs, fn, sizeof(fn), &type, &nlst), -2);
    EXPECT_EQ(std::memcmp(&before, &conn_, sizeof(before)), 0);
    EXPECT_EQ(dirs.first, nullptr);
    EXPECT_EQ(dirs.nLines, 0);
    EXPECT_STREQ(fn, "");
    EXPECT_EQ(type, kTypeBinary);
    EXPECT_EQ(nlst, 0);
  }
  std::memcpy(&conn_, &before, sizeof(conn_));
  LineList dirs;
  EXPECT_EQ(FTPDecodeURL(&conn_, "ftp://ann:pw@srv/dir/;type=d", &dirs, /*fn=*/nullptr, /*fnsize=*/0, /*xtype=*/nullptr,
                         /*wantnlst=*/nullptr),
            -2);
  EXPECT_EQ(std::memcmp(&before, &conn_, sizeof(before)), 0);
  EXPECT_EQ(dirs.first, nullptr);
}

// Parts that fill their field to the last byte are taken whole.
TEST_F(UrlRecord, PartsThatJustFitAreTaken) {
  const std::string host(kField - 1, 'h'), user(kField - 1, 'u'), pass(kField - 1, '@');
  const std::string dir(kMaxURLDirComponent, 'd'), file(kFnSize - 1, 'f');
  const std::string url = "ftp://" + user + ":" + Repeat("%40", kField - 1) + "@" + host + ":2121/" + dir + "/" + file;
  LineList dirs;
  char fn[kFnSize];
  int type = 0, nlst = -1;
  ASSERT_EQ(FTPDecodeURL(&conn_, url.c_str(), &dirs, fn, sizeof(fn), &type, &nlst), 0);
  EXPECT_EQ(conn_.host, host);
  EXPECT_EQ(conn_.user, user);
  EXPECT_EQ(conn_.pass, pass);
  EXPECT_EQ(conn_.port, 2121u);
  ASSERT_EQ(dirs.nLines, 1);
  EXPECT_EQ(dirs.first->line, dir);
  EXPECT_EQ(fn, file);
  DisposeLineListContents(&dirs);
}

}  // namespace
