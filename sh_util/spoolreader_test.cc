/*
 * Builds spool entries on disk and hands them to ReadItemToRun and ReadItemToList, then compares
 * the return codes, the g* globals the readers fill and the text in the log. The tests share one
 * entry path and one log, so each case runs in the order Clear, Make, read, check. Most texts are
 * a complete download with lines dropped or appended, which works because a later line for a key
 * replaces the earlier value.
 */
#include "sh_util/spoolreader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "client/userinfo.h"
#include "sh_util/batchlog.h"
#include "strn/strn.h"
#include "testutil/files.h"
#include "testutil/skip.h"
#include "testutil/tempdir.h"

namespace {

using kvtest::ReadText;
using kvtest::WriteText;

// Ends in a line feed so that a test can append further lines directly: kGet + "op=put\n" is read
// as an upload, since the last op counts.
const std::string kGet =
    "op=get\nhostname=h.example\nremote-dir=/r\nlocal-dir=/l\nremote-file=rf\nlocal-file=lf\n";

// kGet without the line of key.
std::string Drop(const std::string &key) {
  // The group keeps the line feed before the key and $1 puts it back, so the neighbouring lines
  // stay apart: dropping hostname leaves "op=get\nremote-dir=/r\n...". Anchoring at a line start
  // keeps a key from matching inside a longer one.
  return std::regex_replace(kGet, std::regex("(^|\n)" + key + "=[^\n]*\n"), "$1");
}

enum class Kind { kPlain, kSymlink, kGroupWritable, kOtherWritable, kDirectory, kFifo, kMissing };

class ReaderTest : public ::testing::Test {
 protected:
  // The log is read back from this directory, so the path has to be set before Clear first calls
  // OpenLog.
  void SetUp() override {
    Strncpy(gOurDirectoryPath, dir_.path().c_str(), sizeof(gOurDirectoryPath));
    gIsTTY = 0;
  }
  // Runs before the fixture's members are destroyed, so the log is closed while dir_ still exists.
  void TearDown() override { CloseLog(); }

  // The entry at Path(), made as kind says.
  void Make(Kind kind, const std::string &text) {
    // Used for kSymlink alone. A failed ASSERT in here returns from Make only; the calling test
    // carries on with whatever entry there is.
    const std::string target = dir_ / "target";
    switch (kind) {
      case Kind::kPlain: ASSERT_TRUE(WriteText(Path(), text, 0600)); break;
      // The target is a private file with acceptable text, so a refusal can only be due to the
      // link itself.
      case Kind::kSymlink:
        ASSERT_TRUE(WriteText(target, text, 0600));
        ASSERT_EQ(symlink(target.c_str(), Path().c_str()), 0);
        break;
      // This mode and the next differ from kPlain's 0600 by one write bit, which makes that bit
      // the sole reason for a refusal.
      case Kind::kGroupWritable: ASSERT_TRUE(WriteText(Path(), text, 0620)); break;
      case Kind::kOtherWritable: ASSERT_TRUE(WriteText(Path(), text, 0602)); break;
      case Kind::kDirectory: ASSERT_EQ(mkdir(Path().c_str(), 0700), 0); break;
      // Nothing ever opens the writing end: a reader that opened the FIFO in blocking mode would
      // hang the test here instead of failing it.
      case Kind::kFifo: ASSERT_EQ(mkfifo(Path().c_str(), 0600), 0); break;
      case Kind::kMissing: break;
    }
  }
  // Takes away the last case's entry and log. The log is closed before its file is unlinked and
  // opened again afterwards; otherwise new messages would go to the file that no longer has a
  // name.
  void Clear() {
    // The entry may be a directory or not exist at all, and remove_all copes with both. For a
    // symbolic link it removes the link and not what it points to, hence the separate removal of
    // the target.
    std::filesystem::remove_all(Path());
    std::filesystem::remove(dir_ / "target");
    CloseLog();
    (void)unlink((dir_ / "batchlog").c_str());
    OpenLog();
  }
  // What the runner logged, without the stamps.
  std::string Logged() const {
    // Strips from the start of each line a number of six or more digits, a date, a time and the
    // bar: "001234 2024-01-15 13:30:45 | x" becomes "x". The captured line feed is put back, so
    // the line count stays the same.
    return std::regex_replace(ReadText(dir_ / "batchlog"), std::regex(R"((^|\n)\d{6,} [-\d]+ [:\d]+ \| )"), "$1");
  }
  // The name begins with g even for the upload rows; the letter the reader works with is the one
  // passed to it as iType.
  std::string Path() const { return dir_ / "g-0000000001-0001-20240115-133045"; }

  kvtest::TempDir dir_{"kv-reader-"};
};

TEST_F(ReaderTest, HostileAndIncompleteEntries) {
  const std::string bad = ": not a private regular file\n";
  // One entry and what both readers make of it. The rows expect three results from ReadItemToRun:
  // kItemComplete for a usable entry, 0 for one that was read but rejected, and -1 for one that
  // could not be accepted as a file.
  struct Case {
    const char *what;
    Kind kind;
    std::string text;
    // Stands in for the operation when the text has no op line, as in the second row.
    int iType;
    int run;          // ReadItemToRun
    std::string log;  // its log, "@" standing for the path
    int list;         // ReadItemToList
  };
  // Width rows go one past the limit: 64 characters for a host field of 63, 32 for a user field of
  // 31. Port 123015 would turn into the valid-looking 57479 if cut to 16 bits, so it has to be
  // compared before any narrowing. The NUL row passes the length 22 because a string built from
  // the bare literal would end at the NUL.
  const Case cases[] = {
      {"complete download", Kind::kPlain, kGet, 'g', kItemComplete, "", 0},
      {"no op: the queued letter", Kind::kPlain, Drop("op") + "remote-file=r2\n", 'p', kItemComplete, "", -1},
      {"another operation", Kind::kPlain, kGet + "op=delete\n", 'g', 0, "Invalid batch operation: D.\n", -1},
      {"no host", Kind::kPlain, Drop("hostname"), 'g', 0, "batch file parameter missing: host.\n", -1},
      {"no host before no operation", Kind::kPlain, Drop("hostname") + "op=?\n", 'g', 0,
       "batch file parameter missing: host.\n", -1},
      {"get without local-file", Kind::kPlain, Drop("local-file"), 'g', 0,
       "batch file parameter missing: local-file.\n", -1},
      {"get without remote-file first", Kind::kPlain, "op=get\nhostname=h\n", 'g', 0,
       "batch file parameter missing: remote-file.\n", -1},
      {"tree get without local-dir", Kind::kPlain, Drop("local-dir") + "recursive=yes\n", 'g', 0,
       "batch file parameter missing: local-dir.\n", -1},
      {"tree put with an empty remote-dir", Kind::kPlain, kGet + "op=put\nrecursive=yes\nremote-dir=\n", 'p',
       kItemComplete, "", 0},  // an empty value keeps the earlier one
      {"tree put without remote-dir", Kind::kPlain, Drop("remote-dir") + "op=put\nrecursive=on\n", 'p', 0,
       "batch file parameter missing: remote-dir.\n", -1},
      {"put without remote-file", Kind::kPlain, Drop("remote-file") + "op=put\n", 'p', 0,
       "batch file parameter missing: remote-file.\n", -1},
      {"host wider than its field", Kind::kPlain, kGet + "hostname=" + std::string(64, 'h') + "\n", 'g', 0,
       "batch file parameter missing: hostname.\n", -1},
      {"user wider than its field", Kind::kPlain, kGet + "user=" + std::string(32, 'u') + "\n", 'g', 0,
       "batch file parameter missing: user.\n", -1},
      {"a long line is one line", Kind::kPlain, kGet + "remote-file=" + std::string(300, 'a') + "\n", 'g', 0,
       "batch file parameter missing: remote-file.\n", -1},
      {"the rest of a long line is no line", Kind::kPlain,
       kGet + "#" + std::string(kEntryLineMax, 'x') + "hostname=evil.example\n", 'g', kItemComplete, "", 0},
      {"port above the range", Kind::kPlain, kGet + "port=65536\n", 'g', 0, "batch file parameter missing: port.\n",
       0},  // the listing does not read the port
      {"port far above the range", Kind::kPlain, kGet + "port=123015\n", 'g', 0,
       "batch file parameter missing: port.\n", 0},
      {"port negative", Kind::kPlain, kGet + "port=-5\n", 'g', 0, "batch file parameter missing: port.\n", 0},
      {"port past every int", Kind::kPlain, kGet + "port=99999999999\n", 'g', 0,
       "batch file parameter missing: port.\n", 0},
      {"a good port after a bad one", Kind::kPlain, kGet + "port=70000\nport=2121\n", 'g', kItemComplete, "", 0},
      {"a NUL cuts no value", Kind::kPlain, kGet + std::string("local-file=lf\0../../x\n", 22), 'g', 0,
       "batch file parameter missing: local-file.\n", -1},
      {"a link", Kind::kSymlink, kGet, 'g', -1, "@" + bad, -1},
      {"group-writable", Kind::kGroupWritable, kGet, 'g', -1, "@" + bad, -1},
      {"writable by others", Kind::kOtherWritable, kGet, 'g', -1, "@" + bad, -1},
      {"a directory", Kind::kDirectory, "", 'g', -1, "@" + bad, -1},
      {"a FIFO, not waited on", Kind::kFifo, "", 'g', -1, "@" + bad, -1},
      {"gone", Kind::kMissing, "", 'g', -1, "@: No such file or directory\n", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Clear();
    Make(c.kind, c.text);
    EXPECT_EQ(ReadItemToRun(Path().c_str(), c.iType), c.run);
    EXPECT_EQ(Logged(), std::regex_replace(c.log, std::regex("@"), Path()));
    // Also shows that the tail of the overlong comment line, "hostname=evil.example", was not
    // taken for a setting.
    if (c.run == kItemComplete) {
      EXPECT_STREQ(gHost, "h.example");
    }
    // Reads the same file again, so ReadItemToRun must leave the entry in place. The log was
    // compared before this call and does not cover it.
    EXPECT_EQ(ReadItemToList(Path().c_str()), c.list);
  }
}

TEST_F(ReaderTest, AnotherOwnersEntryIsNotRead) {
  // As root the file could be read whatever its mode, so the refusal below must come from
  // comparing the owner.
  if (geteuid() != 0) KV_SKIP_OR_FAIL("giving a file to another user needs root");
  Clear();
  Make(Kind::kPlain, kGet);
  // Done after the text is written; the mode stays 0600, which leaves the owner as the only
  // difference from an accepted entry.
  ASSERT_EQ(chown(Path().c_str(), 65534, 65534), 0);
  EXPECT_EQ(ReadItemToRun(Path().c_str(), 'g'), -1);
  EXPECT_EQ(Logged(), Path() + ": not a private regular file\n");
  EXPECT_EQ(ReadItemToList(Path().c_str()), -1);
}

TEST_F(ReaderTest, ValuesAsTheyStand) {
  struct Case {
    const char *what;
    std::string lines;  // after kGet: the last value of a key counts
    // Looks at the globals right after the read, before the next row's read overwrites them.
    std::function<void()> check;
  };
  // A blank ends a key just as "=" does, so "hostname =h2" yields the value "=h2". A CR ends a
  // value, and the rest of that line is dropped up to the line feed.
  const Case cases[] = {
      {"defaults", "", [] {
         EXPECT_EQ(gOperation, 'G');
         EXPECT_EQ(gPort, 21u);
         EXPECT_EQ(gXtype, 'I');
         EXPECT_EQ(gPassive, 2);
         EXPECT_EQ(gRecursive, 0);
         EXPECT_EQ(gDelete, 0);
         EXPECT_STREQ(gRUser, "");
         EXPECT_STREQ(gRPass, "");
         EXPECT_STREQ(gHostIP, "");
       }},
      {"passive optional", "passive=optional\n", [] { EXPECT_EQ(gPassive, 1); }},
      {"passive off", "passive=off\n", [] { EXPECT_EQ(gPassive, 0); }},
      {"passive 2", "passive=2\n", [] { EXPECT_EQ(gPassive, 2); }},
      {"port 0 is no port", "port=0\n", [] { EXPECT_EQ(gPort, 21u); }},
      {"port", "port=2121\n", [] { EXPECT_EQ(gPort, 2121u); }},
      {"the highest port", "port=65535\n", [] { EXPECT_EQ(gPort, 65535u); }},
      {"first letters", "xtype=ascii\nop=put\n", [] {
         // The transfer type keeps the case it was written in, while the operation is turned into
         // a capital: "ascii" gives 'a' and "put" gives 'P'.
         EXPECT_EQ(gXtype, 'a');
         EXPECT_EQ(gOperation, 'P');
       }},
      {"flags", "recursive=yes\ndelete=1\n", [] {
         EXPECT_EQ(gRecursive, 1);
         EXPECT_EQ(gDelete, 1);
       }},
      {"last value wins", "hostname=b.example\n", [] { EXPECT_STREQ(gHost, "b.example"); }},
      {"CR LF ends", "remote-file=r2\r\n", [] { EXPECT_STREQ(gRFile, "r2"); }},
      {"a CR ends the value, not the line", "local-file=l2\rhostname=evil\n", [] {
         EXPECT_STREQ(gLFile, "l2");
         EXPECT_STREQ(gHost, "h.example");
       }},
      {"leading blanks and CRs", "  \tremote-dir=\r\r/r2\n", [] { EXPECT_STREQ(gRDir, "/r2"); }},
      {"no value or no key", "hostname=\nhostname\n=x\n", [] { EXPECT_STREQ(gHost, "h.example"); }},
      {"comments and unknown keys", "#hostname=evil\nHostname=evil\nfoo=bar\n",
       [] { EXPECT_STREQ(gHost, "h.example"); }},
      {"a blank before =", "hostname =h2\n", [] { EXPECT_STREQ(gHost, "=h2"); }},
      {"values of full width", "hostname=" + std::string(63, 'h') + "\nlocal-file=" + std::string(255, 'l') + "\n",
       [] {
         // 63 and 255 characters are the widest values that fit; one more is refused, as the other
         // table shows for the host.
         EXPECT_EQ(gHost, std::string(63, 'h'));
         EXPECT_EQ(gLFile, std::string(255, 'l'));
       }},
      {"stored password kept", "pass=*encoded*cHcA\nuser=bob\n", [] {
         // The reader hands the password on in its stored form and does not decode it.
         EXPECT_STREQ(gRPass, "*encoded*cHcA");
         EXPECT_STREQ(gRUser, "bob");
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Clear();
    Make(Kind::kPlain, kGet + c.lines);
    // Stops the whole test on failure, because the check would otherwise look at values left by an
    // earlier row. The log is printed as the reason.
    ASSERT_EQ(ReadItemToRun(Path().c_str(), 'g'), kItemComplete) << Logged();
    c.check();
  }
}

TEST_F(ReaderTest, ListingDefaults) {
  Clear();
  Make(Kind::kPlain, kGet + "port=2121\n");
  // A value that neither the entry nor the default has: 21 afterwards proves that the listing sets
  // the port itself, rather than leaving 7 or reading 2121.
  gPort = 7;
  ASSERT_EQ(ReadItemToList(Path().c_str()), 0);
  // The listing fills in a name where ReadItemToRun leaves gRUser empty for the same missing line.
  EXPECT_STREQ(gRUser, "anonymous");
  EXPECT_EQ(gPort, 21u) << "the listing does not read the port";
  EXPECT_EQ(Logged(), "") << "the listing logs nothing";

  Clear();
  // ReadItemToList gets no letter to fall back on, so an entry without an op line is refused here
  // although ReadItemToRun accepts one.
  Make(Kind::kPlain, "hostname=h\nremote-file=r\nlocal-file=l\n");
  EXPECT_EQ(ReadItemToList(Path().c_str()), -1) << "no op: '?'";
  EXPECT_EQ(gOperation, '?');
}

}  // namespace
