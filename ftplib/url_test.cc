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
  EXPECT_EQ(FTPDecodeURL(&conn, url, &dirs, fn, sizeof(fn), nullptr, nullptr), -2);
  DisposeLineListContents(&dirs);
}

TEST(URLCopyToken, DecodesEscapesAndCutsToFit) {
  struct Case {
    const char *src;
    size_t toklen;
    size_t dsize;
    const char *want;
  };
  const Case cases[] = {
      {"%41bc", 5, 16, "Abc"}, {"a%4", 3, 16, "a"},       {"%zzq", 4, 16, "q"},   {"%4g", 3, 16, "\x04"},
      {"abcdef", 6, 4, "abc"}, {"abcdef", 2, 16, "ab"},   {"ab\0cd", 5, 16, "ab"}, {"%", 1, 16, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.src);
    char dst[16];
    std::memset(dst, '#', sizeof(dst));
    URLCopyToken(dst, c.dsize, c.src, c.toklen);
    EXPECT_STREQ(dst, c.want);
  }
}

}  // namespace
