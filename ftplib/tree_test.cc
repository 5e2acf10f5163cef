// Patterns and trees: remote globbing on the scripted server, the names a
// recursive download takes from the server (unsafe, over-long, "." and ".."),
// local globbing without a shell, "~" expansion, and the local tree walk.
#include "ftplib/glob.h"
#include "ftplib/internal/glob.h"
#include "ftplib/multi.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ftplib/download.h"
#include "ftplib/errors.h"
#include "ftplib/fileinfo.h"
#include "ftplib/init.h"
#include "ftplib/linelist.h"
#include "ftplib/session.h"
#include "ftplib/upload.h"
#include "ftplib/user.h"
#include "ftplib/wrappers.h"
#include "strn/strn.h"
#include "testutil/env.h"
#include "testutil/files.h"
#include "testutil/ftp/fake_ftp.h"
#include "testutil/ftp/lists.h"
#include "testutil/ftp/result.h"
#include "testutil/ftp/session.h"
#include "testutil/lines.h"
#include "testutil/tempdir.h"

namespace {

using kvtest::LinesOf;

namespace fs = std::filesystem;
using kvtest::Cat;
using kvtest::Exists;
using kvtest::FakeFtp;
using kvtest::FakeRule;
using kvtest::FakeSession;
using kvtest::gLog;
using kvtest::Lines;
using kvtest::On;
using kvtest::OnLine;
using kvtest::PathsBelow;
using kvtest::ReadFile;
using kvtest::Starting;
using kvtest::TempDir;
using kvtest::WriteText;
using Rules = std::vector<FakeRule>;

// ---- Remote globbing and recursive downloads on the scripted server ----

// The login's PWD, the case's rules, then the start directory.
Rules WithLogin(const Rules &rules) {
  Rules all{On("PWD").Times(1).Reply({"257 \"/home/ann\""})};
  all.insert(all.end(), rules.begin(), rules.end());
  all.push_back(On("PWD").Reply({"257 \"/home/ann\" is the current directory."}));
  all.push_back(OnLine("CWD /home/ann").Reply({"250 OK."}));
  return all;
}

struct GlobCase {
  const char *name;
  Rules rules;
  const char *pattern;
  int doGlob;
  int result;
  Lines lines;
  Lines sent;
  Lines rglob;  // the "  Rglob [..]" log lines
};

TEST(RemoteGlob, EachAnswerGivesItsNamesAndCode) {
  const GlobCase cases[] = {
      {"GlobbingOffDoesNotContactTheServer", {}, "*.txt", 0, 0, {"*.txt"}, {}, {}},
      {"NoGlobCharacterDoesNotContactTheServer", {}, "a b.txt", 1, 0, {"a b.txt"}, {}, {}},
      {"StarIsAPlainNlst", {On("NLST").Listing("a\r\nb c\r\n")}, "*", 1, 0, {"a", "b c"}, {"PASV", "NLST"},
       {"  Rglob [a]\n", "  Rglob [b c]\n"}},
      // The listing itself drops "." and "..".
      {"TwoStarsAskForDotFiles", {On("NLST").Listing(".\r\n..\r\n.hidden\r\nb\r\n")}, "**", 1, 0, {".hidden", "b"},
       {"PASV", "NLST -a"}, {"  Rglob [.hidden]\n", "  Rglob [b]\n"}},
      {"TwoStarsRetriedPlainWhenDashAIsRefused",
       {OnLine("NLST -a").Reply({"550 No such file or directory."}), On("NLST").Listing("b\r\n")}, "**", 1, 0, {"b"},
       {"PASV", "NLST -a", "PASV", "NLST"}, {"  Rglob [b]\n"}},
      {"PatternSentAsItIs", {On("NLST").Listing("a.txt\r\nb.txt\r\n")}, "*.txt", 1, 0, {"a.txt", "b.txt"},
       {"PASV", "NLST *.txt"}, {"  Rglob [a.txt]\n", "  Rglob [b.txt]\n"}},
      {"NoSuchFileIsGlobFailedWithAnEmptyList", {On("NLST").Listing("*.x: No such file or directory\r\n")}, "*.x", 1,
       kFtpErrGlobFailed, {}, {"PASV", "NLST *.x"}, {}},
      {"NoSuchFileInAnyLetterCase", {On("NLST").Listing("*.x: no such FILE or directory\r\n")}, "*.x", 1,
       kFtpErrGlobFailed, {}, {"PASV", "NLST *.x"}, {}},
      {"NoMatchKeepsTheLine", {On("NLST").Listing("*.x: No match\r\n")}, "*.x", 1, kFtpErrNoMatch, {"*.x: No match"},
       {"PASV", "NLST *.x"}, {}},
      {"EmptyListingIsNoMatch", {On("NLST").Listing("")}, "*.x", 1, kFtpErrNoMatch, {}, {"PASV", "NLST *.x"}, {}},
      // Only a lone line is read as the server's complaint.
      {"ComplaintAmongNamesIsAName", {On("NLST").Listing("a: No such file or directory\r\nb\r\n")}, "?", 1, 0,
       {"a: No such file or directory", "b"}, {"PASV", "NLST ?"},
       {"  Rglob [a: No such file or directory]\n", "  Rglob [b]\n"}},
      {"RefusedNlstGivesTheListingsCode", {On("NLST").Reply({"550 Can't check for file existence"})}, "*.txt", 1,
       kFtpErrStartDataTransfer, {}, {"PASV", "NLST *.txt"}, {}},
      {"EntriesBelowOneDirectoryMerge", {On("NLST").Listing("dir1/a\r\ndir1/b\r\ndir2/c\r\n")}, "dir*", 1, 0,
       {"dir1", "dir2"}, {"PASV", "NLST dir*"}, {"  Rglob [dir1]\n", "  Rglob [dir2]\n"}},
  };
  for (const GlobCase &c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtp ftp(WithLogin(c.rules));
    FakeSession s(ftp, kvtest::kPatientLogin);
    LineList list;
    s.conn.errNo = 0;
    EXPECT_FTP_RESULT(FTPRemoteGlob(s.c, &list, c.pattern, c.doGlob), s.conn, c.result);
    EXPECT_EQ(LinesOf(list), c.lines);
    EXPECT_EQ(list.nLines, static_cast<int>(c.lines.size()));
    EXPECT_EQ(s.Sent(), c.sent);
    EXPECT_EQ(Starting(gLog.debug, "  Rglob"), c.rglob);
    DisposeLineListContents(&list);
  }
}

TEST(RemoteGlob, MissingOrEmptyPatternIsABadParameter) {
  FakeFtp ftp(WithLogin({}));
  FakeSession s(ftp, kvtest::kPatientLogin);
  LineList list;
  EXPECT_EQ(FTPRemoteGlob(s.c, &list, nullptr, 1), kFtpErrBadParameter);
  EXPECT_EQ(list.first, nullptr);
  EXPECT_EQ(FTPRemoteGlob(s.c, &list, "", 1), kFtpErrBadParameter);
  EXPECT_EQ(list.first, nullptr);
  EXPECT_EQ(FTPRemoteGlob(s.c, nullptr, "*", 1), kFtpErrBadParameter);
  EXPECT_EQ(s.Sent(), Lines{});
}

// A pattern to expand that does not fit is refused before anything is sent;
// one that fits to the last character is sent whole.
TEST(RemoteGlob, OverLongPatternIsRefusedWithNothingSent) {
  const struct {
    size_t length;
    int result;
    bool sent;
  } cases[] = {{kMaxRemoteGlobPattern, kFtpErrNoMatch, true}, {kMaxRemoteGlobPattern + 1, kFtpErrBadParameter, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.length);
    const std::string pattern = std::string(c.length - 1, 'a') + "*";
    FakeFtp ftp(WithLogin({On("NLST").Listing("")}));
    FakeSession s(ftp, kvtest::kPatientLogin);
    LineList list;
    s.conn.errNo = 0;
    EXPECT_FTP_RESULT_ERRNO(FTPRemoteGlob(s.c, &list, pattern.c_str(), 1), s.conn, c.result, c.result);
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(s.Sent(), c.sent ? Lines({"PASV", "NLST " + pattern}) : Lines{});
    DisposeLineListContents(&list);
  }
}

TEST(RemoteGlobCollapse, MergesNamesBelowOneMatchedDirectory) {
  const std::string longDir = "d" + std::string(200, 'n');
  const std::string longPattern = std::string(kMaxRemoteGlobPattern, 'p') + "x*";
  const std::string besideName = std::string(kMaxRemoteGlobPattern, 'p') + "y/z";
  const struct {
    const char *name;
    const char *pattern;
    Lines in;
    Lines out;
  } cases[] = {
      {"Subdirectories", "dir*", {"dir1/a", "dir1/b", "dir2/c"}, {"dir1", "dir2"}},
      {"PlainNamesStay", "*.txt", {"a.txt", "b.txt"}, {"a.txt", "b.txt"}},
      {"PrefixWithAPath", "pub/d*", {"pub/d1/x", "pub/d1/y", "pub/d2", "elsewhere/z"},
       {"pub/d1", "pub/d2", "elsewhere/z"}},
      {"BackslashSeparators", "d*", {"d1\\a", "d1\\b", "d2"}, {"d1", "d2"}},
      // Only the last component is remembered.
      {"RepeatAfterAnotherStays", "d*", {"d1/a", "d2/b", "d1/c"}, {"d1", "d2", "d1"}},
      {"LinesOutsideThePrefixStay", "sub/*", {"other/a", "sub/a", "sub/b/c"}, {"other/a", "sub/a", "sub/b"}},
      // A server's name is never cut, however long.
      {"LongNameKeptWhole", "d*", {longDir + "/a", longDir + "/b"}, {longDir}},
      // Cut, the pattern's prefix would take in a name it does not match.
      {"PatternTooLongLeavesTheList", longPattern.c_str(), {besideName}, {besideName}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LineList list;
    InitLineList(&list);
    for (const std::string &l : c.in) ASSERT_NE(AddLine(&list, l.c_str()), nullptr);
    RemoteGlobCollapse(c.pattern, &list);
    EXPECT_EQ(LinesOf(list), c.out);
    EXPECT_EQ(list.nLines, static_cast<int>(c.out.size()));
    DisposeLineListContents(&list);
  }
}

// ---- Recursive downloads: what the server's names may do locally ----

const char *const kStamp = "213 20210304050607";
const char kLongDate[] = " 1 0 0 4 Mar  4  2021 ";

std::string FileLine(const std::string &name) { return std::string("-rw-r--r--") + kLongDate + name + "\r\n"; }
std::string DirLine(const std::string &name) { return std::string("drwxr-xr-x") + kLongDate + name + "\r\n"; }

// The commands of one file's download in a tree, the size known from the
// listing; the first file also sets the type and probes REST.
Lines Fetch(const std::string &rname, bool first = false) {
  if (first) return {"MDTM " + rname, "TYPE I", "REST 1", "REST 0", "PASV", "RETR " + rname};
  return {"MDTM " + rname, "PASV", "RETR " + rname};
}

const Lines kTreeStart = {"PWD", "CWD top", "CWD /home/ann", "PWD", "CWD top", "PASV", "LIST -Ra", "CWD /home/ann"};

struct TreeCase {
  const char *name;
  std::string listing;      // what LIST -Ra in "top" sends
  Lines served;             // the remote names of the files the server can send ("data")
  std::optional<FakeRule> list = std::nullopt;  // replaces the listing rule
  int result;
  Lines tree;   // everything below the target afterwards
  Lines errors;
  Lines sent;
};

TEST(RecursiveDownload, ServerNamesStayInsideTheTarget) {
  TempDir tmp;
  const std::string tag = tmp.tag();
  const std::string target = tmp / "target";
  const std::string evil = "../../evil-" + tag;
  const std::string longName(300, 'n');
  const std::string longHeader = "./" + std::string(300, 'h') + ":";
  auto refusal = [](const std::string &n) { return "Refusing unsafe name from the server: [" + n + "]\n"; };
  const TreeCase cases[] = {
      {"UnsafeNamesAreRefusedAndCounted",
       ".:\r\n" + DirLine(".") + DirLine("..") + FileLine("good") + FileLine("../x-" + tag) +
           FileLine("/tmp/abs-" + tag) + FileLine("a/../../x-" + tag) + DirLine("../dir-" + tag) + "\r\n" + evil +
           ":\r\n" + DirLine(".") + FileLine("y-" + tag) + "\r\n",
       {"top/good", "top/../x-" + tag, "top//tmp/abs-" + tag, "top/a/../../x-" + tag, "top/" + evil + "/y-" + tag},
       std::nullopt, kFtpErrNoValidFiles, {"top/", "top/good"},
       {refusal("../x-" + tag), refusal("/tmp/abs-" + tag), refusal("a/../../x-" + tag), refusal("../dir-" + tag),
        refusal(evil + "/y-" + tag)},
       Cat(kTreeStart, Fetch("top/good", true))},
      {"DotEntriesAreSkippedSilently",
       ".:\r\n" + DirLine(".") + DirLine("..") + FileLine("good") + DirLine("sub") + "\r\n./sub:\r\n" + DirLine(".") +
           DirLine("..") + FileLine("g") + "\r\n",
       {"top/good", "top/sub/g"}, std::nullopt, 0, {"top/", "top/good", "top/sub/", "top/sub/g"}, {},
       Cat(Cat(kTreeStart, Fetch("top/good", true)), Fetch("top/sub/g"))},
      {"OverLongLineCountsAsAFailure", FileLine("good") + FileLine(longName), {"top/good"}, std::nullopt,
       kFtpErrMisc, {"top/", "top/good"}, {}, Cat(kTreeStart, Fetch("top/good", true))},
      {"OverLongHeaderCountsAsAFailure",
       FileLine("good") + "\r\n" + longHeader + "\r\n" + FileLine("below") + "\r\n./sub:\r\n" + FileLine("g"),
       {"top/good", "top/sub/g"}, std::nullopt, kFtpErrMisc, {"top/", "top/good", "top/sub/", "top/sub/g"}, {},
       Cat(Cat(kTreeStart, Fetch("top/good", true)), Fetch("top/sub/g"))},
      {"RefusedListingFails", "", {}, On("LIST").Reply({"550 No such file or directory."}),
       kFtpErrStartDataTransfer, {}, {}, kTreeStart},
      {"ListingCutOffFails", FileLine("good") + FileLine("other"), {"top/good"},
       On("LIST").Reply({"150 Here comes the listing."}).Send(FileLine("good") + FileLine("other")).CutAfter(20).Then(
           {"426 Connection closed; transfer aborted."}),
       kFtpErrListFailed, {}, {}, kTreeStart},
  };
  for (const TreeCase &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target);
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    Rules rules{OnLine("CWD top").Reply({"250 OK."}), c.list.value_or(OnLine("LIST -Ra").Listing(c.listing)),
                On("MDTM").Reply({kStamp}), On("REST").Reply({"350 Restarting."})};
    for (const std::string &r : c.served)
      rules.push_back(OnLine("RETR " + r).Reply({"150 Opening."}).Send("data").Then({"226 Done."}));
    FakeFtp ftp(WithLogin(rules));
    FakeSession s(ftp, kvtest::kPatientLogin);
    const int r =
        FTPGetFiles3(s.c, "top", target.c_str(), /*recurse=*/1, /*doGlob=*/0, 'I', /*resumeflag=*/1, /*appendflag=*/0,
                     /*deleteflag=*/0, /*tarflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0);
    EXPECT_FTP_RESULT(r, s.conn, c.result);
    EXPECT_EQ(PathsBelow(target), c.tree);
    for (const std::string &f : c.tree) {
      if (!f.ends_with("/")) {
        EXPECT_EQ(ReadFile(target + "/" + f), "data") << f;
      }
    }
    EXPECT_EQ(gLog.error, c.errors);
    EXPECT_EQ(s.Sent(), c.sent);
    // Nothing beside the target, and none of the names anywhere in /tmp.
    EXPECT_EQ(PathsBelow(tmp.path()), Cat({"target/"}, [&] {
                Lines in;
                for (const std::string &f : c.tree) in.push_back("target/" + f);
                return in;
              }()));
    for (const std::string &n : {"/tmp/abs-" + tag, "/tmp/x-" + tag, "/tmp/dir-" + tag, "/tmp/evil-" + tag})
      EXPECT_FALSE(Exists(n)) << n;
  }
}

// The rules of a tree download of "top" that lists `listing` and serves
// "data" for each of `served`.
Rules TreeRules(const std::string &listing, const Lines &served) {
  Rules rules{OnLine("CWD top").Reply({"250 OK."}), OnLine("LIST -Ra").Listing(listing), On("MDTM").Reply({kStamp}),
              On("REST").Reply({"350 Restarting."})};
  for (const std::string &r : served)
    rules.push_back(OnLine("RETR " + r).Reply({"150 Opening."}).Send("data").Then({"226 Done."}));
  return rules;
}

bool IsLink(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Links planted in the target (to a folder, to a file, to a name that does
// not exist yet) are refused, never followed: nothing outside changes, each
// refusal is a log line and a failure, and the other files still come.
TEST(RecursiveDownload, LinksInsideTheTargetAreRefused) {
  TempDir tmp;
  const std::string target = tmp / "target", top = target + "/top";
  const std::string outside = tmp / "outside", outsideFile = tmp / "outside-file", missing = tmp / "missing";
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  WriteText(outside + "/keep", "keep");
  WriteText(outsideFile, "keep");
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
  ASSERT_EQ(symlink(outside.c_str(), (top + "/sub").c_str()), 0);
  ASSERT_EQ(symlink(outsideFile.c_str(), (top + "/file").c_str()), 0);
  ASSERT_EQ(symlink(missing.c_str(), (top + "/dangling").c_str()), 0);
  const std::string listing = FileLine("good") + FileLine("file") + FileLine("dangling") + DirLine("sub") +
                              DirLine("real") + "\r\n./sub:\r\n" + FileLine("inner") + DirLine("deeper") +
                              "\r\n./sub/deeper:\r\n" + FileLine("x") + "\r\n./real:\r\n" + FileLine("y");
  FakeFtp ftp(WithLogin(TreeRules(listing, {"top/good", "top/file", "top/dangling", "top/sub/inner",
                                            "top/sub/deeper/x", "top/real/y"})));
  FakeSession s(ftp, kvtest::kPatientLogin);
  EXPECT_FTP_RESULT(
      FTPGetFiles3(s.c, "top", target.c_str(), /*recurse=*/1, /*doGlob=*/0, 'I', /*resumeflag=*/1, /*appendflag=*/0,
                   /*deleteflag=*/0, /*tarflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0),
      s.conn, kFtpErrMisc);
  const std::string intoSub = "Refusing to write into the symbolic link " + top + "/sub.\n";
  EXPECT_EQ(gLog.error, (Lines{"Refusing to write through the symbolic link " + top + "/file.\n",
                               "Refusing to write through the symbolic link " + top + "/dangling.\n", intoSub,
                               intoSub, intoSub, intoSub}));
  EXPECT_EQ(s.Sent(), Cat(Cat(kTreeStart, Fetch("top/good", true)), Fetch("top/real/y")));
  EXPECT_EQ(ReadFile(top + "/good"), "data");
  EXPECT_EQ(ReadFile(top + "/real/y"), "data");
  for (const char *link : {"/sub", "/file", "/dangling"}) EXPECT_TRUE(IsLink(top + link)) << link;
  EXPECT_EQ(PathsBelow(outside), Lines{"keep"});
  EXPECT_EQ(ReadFile(outside + "/keep"), "keep");
  EXPECT_EQ(ReadFile(outsideFile), "keep");
  EXPECT_FALSE(Exists(missing));
}

// The folder the caller names may itself be a link: the caller chose it.
TEST(RecursiveDownload, TargetThatIsALinkIsUsed) {
  TempDir tmp;
  const std::string real = tmp / "real", target = tmp / "target";
  ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
  ASSERT_EQ(symlink(real.c_str(), target.c_str()), 0);
  const std::string listing = FileLine("good") + DirLine("sub") + "\r\n./sub:\r\n" + FileLine("g");
  FakeFtp ftp(WithLogin(TreeRules(listing, {"top/good", "top/sub/g"})));
  FakeSession s(ftp, kvtest::kPatientLogin);
  EXPECT_EQ(FTPGetFiles3(s.c, "top", target.c_str(), /*recurse=*/1, /*doGlob=*/0, 'I', /*resumeflag=*/1,
                         /*appendflag=*/0, /*deleteflag=*/0, /*tarflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0),
            0);
  EXPECT_EQ(gLog.error, Lines{});
  EXPECT_EQ(s.Sent(), Cat(Cat(kTreeStart, Fetch("top/good", true)), Fetch("top/sub/g")));
  EXPECT_EQ(PathsBelow(real), (Lines{"top/", "top/good", "top/sub/", "top/sub/g"}));
  EXPECT_EQ(ReadFile(real + "/top/sub/g"), "data");
}

// A refused name is refused for good: with nothing else wrong the tree ends
// as kFtpErrNoValidFiles, whether its good files came now, were here already
// or are newer here, one or several; "same file" never hides the refusal.
// Any other failure wins over it.
TEST(RecursiveDownload, RefusedNamesDecideOnlyWhenNothingElseFailed) {
  constexpr time_t kListed = 1614834367;  // 2021-03-04 05:06:07 UTC, kStamp's time
  enum class Here { kNothing, kSame, kNewer };
  const struct {
    const char *name;
    Lines good;          // the good files of "top"
    Lines bad;           // names refused
    Here here;           // what the target holds of the good files beforehand
    Rules more;          // ahead of the tree's rules
    int result;
    size_t refusals;     // log lines
    std::string refusedByTheServer = "";  // the good file that does not come
  } cases[] = {
      {"OneGoodFileFetched", {"good"}, {"../x"}, Here::kNothing, {}, kFtpErrNoValidFiles, 1},
      {"OneGoodFileAlreadyHere", {"good"}, {"../x"}, Here::kSame, {}, kFtpErrNoValidFiles, 1},
      {"OneGoodFileNewerHere", {"good"}, {"/abs"}, Here::kNewer, {}, kFtpErrNoValidFiles, 1},
      {"SeveralGoodFilesFetched", {"a", "b", "c"}, {"..\\x", "/abs"}, Here::kNothing, {}, kFtpErrNoValidFiles, 2},
      {"SeveralGoodFilesAlreadyHere", {"a", "b"}, {"s/../../x"}, Here::kSame, {}, kFtpErrNoValidFiles, 1},
      {"OnlyRefusedNames", {}, {"../x", "\\abs"}, Here::kNothing, {}, kFtpErrNoValidFiles, 2},
      {"AFailureForNowWins", {"a", "b"}, {"../x"}, Here::kNothing,
       {OnLine("RETR top/a").Reply({"450 Later."})}, kFtpErrStartDataTransfer, 1, "a"},
      // Without a refusal the lone file's own verdict stands.
      {"LoneFileAlreadyHereWithoutRefusal", {"good"}, {}, Here::kSame, {}, kFtpErrSameFile, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string target = tmp / "target";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    std::string listing;
    Lines served;
    for (const std::string &g : c.good) {
      listing += FileLine(g);
      served.push_back("top/" + g);
    }
    for (const std::string &b : c.bad) listing += FileLine(b);
    if (c.here != Here::kNothing) {
      ASSERT_EQ(mkdir((target + "/top").c_str(), 0755), 0);
      const time_t t = c.here == Here::kSame ? kListed : time(nullptr) - 200000;
      for (const std::string &g : c.good) {
        ASSERT_TRUE(WriteText(target + "/top/" + g, "data", 0644, t));
      }
    }
    Rules rules = c.more;
    for (const FakeRule &r : TreeRules(listing, served)) rules.push_back(r);
    FakeFtp ftp(WithLogin(rules));
    FakeSession s(ftp, kvtest::kPatientLogin);
    EXPECT_FTP_RESULT_ERRNO(
        FTPGetFiles3(s.c, "top", target.c_str(), /*recurse=*/1, /*doGlob=*/0, 'I', /*resumeflag=*/1, /*appendflag=*/0,
                     /*deleteflag=*/0, /*tarflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0),
        s.conn, c.result, c.result);
    EXPECT_EQ(Starting(gLog.debug, "Refusing unsafe name from the server: [").size(), c.refusals);
    for (const std::string &g : c.good)
      EXPECT_EQ(ReadFile(target + "/top/" + g), g == c.refusedByTheServer ? std::nullopt : std::optional("data")) << g;
  }
}

// ---- Local globbing, "~" and the local tree walk ----

// A refused data command's reply code stays with the failure a call
// returns: a later file's 226 or a later call that succeeds does not hide it,
// so a caller can tell a refusal for now (4xx) from one for good (5xx).
TEST(StartFailReplyCode, IsTheCodeOfTheFailureReturned) {
  struct Case {
    const char *name;
    Rules rules;  // before the tree's own
    int result;
    int code;
  };
  const std::string listing = FileLine("a") + FileLine("b");
  const Case cases[] = {
      {"FirstFileRefusedForGood", {OnLine("RETR top/a").Reply({"550 Permission denied."})},
       kFtpErrStartDataTransfer, 550},
      {"FirstFileRefusedForNow", {OnLine("RETR top/a").Reply({"450 Try later."})}, kFtpErrStartDataTransfer, 450},
      {"ListingRefused", {OnLine("LIST -Ra").Reply({"550 Not allowed."})}, kFtpErrStartDataTransfer, 550},
      {"AllFetched", {}, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    Rules rules = c.rules;
    for (const FakeRule &r : TreeRules(listing, {"top/a", "top/b"})) rules.push_back(r);
    FakeFtp ftp(WithLogin(rules));
    FakeSession s(ftp, kvtest::kPatientLogin);
    // A failure of an earlier call on the session must not linger.
    s.conn.reserved[1] = 999;
    EXPECT_EQ(FTPGetFiles3(s.c, "top", tmp.path().c_str(), /*recurse=*/1, /*doGlob=*/0, 'I', /*resumeflag=*/1,
                           /*appendflag=*/0, /*deleteflag=*/0, /*tarflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0),
              c.result);
    EXPECT_EQ(FTPStartFailReplyCode(s.c), c.code);
  }
  EXPECT_EQ(FTPStartFailReplyCode(nullptr), 0);
}

TEST(StartFailReplyCode, SingleTransfersKeepTheirRefusal) {
  TempDir tmp;
  WriteText(tmp / "up", "data");
  FakeFtp ftp(WithLogin({OnLine("RETR gone").Reply({"450 Busy."}), OnLine("STOR up").Reply({"553 Not allowed."}),
                         On("SIZE").Reply({"550 No such file."}), On("MDTM").Reply({"550 No such file."})}));
  FakeSession s(ftp, kvtest::kPatientLogin);
  EXPECT_EQ(FTPGetOneFile3(s.c, "gone", (tmp / "gone").c_str(), 'I', /*fdtouse=*/-1, /*resumeflag=*/0, /*appendflag=*/0,
                           /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0),
            kFtpErrStartDataTransfer);
  EXPECT_EQ(FTPStartFailReplyCode(s.c), 450);
  EXPECT_EQ(
      FTPPutOneFile3(s.c, (tmp / "up").c_str(), "up", 'I', /*fdtouse=*/-1, /*appendflag=*/0, /*tmppfx=*/nullptr,
                     /*tmpsfx=*/nullptr, /*resumeflag=*/0, /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0),
      kFtpErrStartDataTransfer);
  EXPECT_EQ(FTPStartFailReplyCode(s.c), 553);
}

// A session record that never connects: the local functions only log through it.
class Local : public kvtest::FakeSessionTest {
 protected:
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof(buf)), nullptr);
    cwd_ = buf;
  }
  void TearDown() override {
    EXPECT_EQ(chdir(cwd_.c_str()), 0);
    FakeSessionTest::TearDown();
  }
  Lines Glob(const std::string &pattern, int doGlob, int expect = 0) {
    LineList list;
    EXPECT_EQ(FTPLocalGlob(&conn_, &list, pattern.c_str(), doGlob), expect) << pattern;
    Lines out = LinesOf(list);
    DisposeLineListContents(&list);
    return out;
  }

  TempDir tmp_;
  std::string cwd_;
};

TEST_F(Local, ShellCharactersInPatternsAreMatchedLiterally) {
  const std::string d = tmp_.path();
  for (const char *n : {"a;b.txt", "$(touch X).txt", "`touch X`.txt", "it's.txt", "say \"hi\".txt", "plain.txt"})
    WriteText(d + "/" + n, "x");
  ASSERT_EQ(chdir(d.c_str()), 0);  // a shell would create X here
  const struct {
    const char *name;
    std::string pattern;
    Lines lines;
  } cases[] = {
      {"Semicolon", d + "/*;*", {d + "/a;b.txt"}},
      {"SemicolonCommandMatchesNothing", d + "/*; touch X", {}},
      {"CommandSubstitution", d + "/$(touch X)*", {d + "/$(touch X).txt"}},
      {"CommandSubstitutionRelative", "$(touch X)*", {"$(touch X).txt"}},
      {"Backquotes", "`touch X`*", {"`touch X`.txt"}},
      {"SingleQuote", "*'s*", {"it's.txt"}},
      {"DoubleQuotes", "*\"hi\"*", {"say \"hi\".txt"}},
      {"QuotesAreNotRemoved", "'plain'*", {}},
      {"NoGlobCharacterIsTakenAsItIs", "a;touch X", {"a;touch X"}},
      {"NoMatchIsAnEmptyList", "*.none", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    gLog = {};
    EXPECT_EQ(Glob(c.pattern, 1), c.lines);
    Lines logged;
    if (c.pattern.find_first_of("[*?") != std::string::npos)
      for (const std::string &l : c.lines) logged.push_back("  Lglob [" + l + "]\n");
    EXPECT_EQ(Starting(gLog.debug, "  Lglob"), logged);
  }
  EXPECT_FALSE(Exists(d + "/X"));
  EXPECT_FALSE(Exists(cwd_ + "/X"));
}

TEST_F(Local, MatchesAreSortedAndDirectoriesListedAsThemselves) {
  const std::string d = tmp_.path();
  for (const char *n : {"b.txt", "a.txt", ".hidden.txt", "c.bin"}) WriteText(d + "/" + n, "x");
  ASSERT_EQ(mkdir((d + "/sub.txt").c_str(), 0755), 0);
  WriteText(d + "/sub.txt/inner.txt", "x");
  EXPECT_EQ(Glob(d + "/*.txt", 1), (Lines{d + "/a.txt", d + "/b.txt", d + "/sub.txt"}));
  EXPECT_EQ(Glob(d + "/.*.txt", 1), (Lines{d + "/.hidden.txt"}));
  EXPECT_EQ(Glob(d + "/*.txt", 0), (Lines{d + "/*.txt"}));
}

TEST_F(Local, TildeIsTheHomeDirectory) {
  // The password entry comes before $HOME; a temporary HOME must not matter.
  const kvtest::ScopedEnv homeVar("HOME", tmp_.path().c_str());
  char home[512];
  GetHomeDir(home, sizeof(home));
  const std::string h = home;
  WriteText(tmp_ / "notes1.txt", "x");
  WriteText(tmp_ / "notes2.txt", "x");
  // From the home directory back up to the root, then down to the test's folder.
  std::string up;
  for (const auto &part : fs::path(h).relative_path()) {
    if (!part.empty()) up += "../";
  }
  const std::string viaHome = "~/" + up + tmp_.path().substr(1);

  const struct {
    const char *name;
    std::string pattern;
    Lines lines;
  } cases[] = {
      {"TildeAlone", "~", {h}},
      {"TildeSlashName", "~/x", {h + "/x"}},
      {"TildeMatchesBelowTheHome", viaHome + "/notes*.txt",
       {h + "/" + up + tmp_.path().substr(1) + "/notes1.txt", h + "/" + up + tmp_.path().substr(1) + "/notes2.txt"}},
      {"UnknownUserStays", "~kvnosuchuser42/x", {"~kvnosuchuser42/x"}},
      {"KnownUserIsTheirHome", "~root/x", {std::string(getpwnam("root")->pw_dir) + "/x"}},
      {"TildeNotFollowedByANameStays", "~-x", {"~-x"}},
      {"TildeInsideStays", "a~/x", {"a~/x"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Glob(c.pattern, 1), c.lines);
  }
}

TEST(ExpandTilde, IsBoundedByTheBuffer) {
  char home[512];
  GetHomeDir(home, sizeof(home));
  char buf[8];
  Strncpy(buf, "~/abcdef", sizeof(buf));
  ExpandTilde(buf, sizeof(buf));
  EXPECT_EQ(std::string(buf), (std::string(home) + "/abcdef").substr(0, sizeof(buf) - 1));
}

// The records of a local walk: relname, type and lname.
struct Rec {
  std::string rel;
  int type;
  std::string lname;
  bool operator==(const Rec &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Rec &r) {
  return os << "{" << r.rel << ", " << static_cast<char>(r.type) << ", " << r.lname << "}";
}

// `result`: what the walk must return (an unreadable item makes it a failure).
std::vector<Rec> Walk(FTPCIPtr cip, const Lines &items, int result = 0) {
  LineList in;
  InitLineList(&in);
  for (const std::string &i : items) AddLine(&in, i.c_str());
  FileInfoList files;
  EXPECT_EQ(FTPLocalRecursiveFileList(cip, &in, &files), result);
  std::vector<Rec> out;
  for (FileInfoPtr f = files.first; f != nullptr; f = f->next)
    out.push_back({f->relname != nullptr ? f->relname : "<null>", f->type, f->lname != nullptr ? f->lname : "<null>"});
  EXPECT_EQ(files.nFileInfos, static_cast<int>(out.size()));
  DisposeFileInfoListContents(&files);
  DisposeLineListContents(&in);
  return out;
}

class LocalTree : public Local {
 protected:
  void SetUp() override {
    Local::SetUp();
    d_ = tmp_ / "d";
    ASSERT_EQ(mkdir(d_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((d_ + "/s").c_str(), 0755), 0);
    WriteText(d_ + "/f", "ff");
    WriteText(d_ + "/s/g", "ggg");
  }
  std::string d_;
};

TEST_F(LocalTree, DirectoryItemGivesItselfThenItsContentsDepthFirst) {
  const std::vector<Rec> got = Walk(&conn_, {d_});
  const Rec d{"d", 'd', d_}, f{"d/f", '-', d_ + "/f"}, s{"d/s", 'd', d_ + "/s"}, g{"d/s/g", '-', d_ + "/s/g"};
  // f and s come in the order the directory yields them.
  EXPECT_TRUE(got == (std::vector<Rec>{d, f, s, g}) || got == (std::vector<Rec>{d, s, g, f})) << testing::PrintToString(got);
  EXPECT_EQ(gLog.error, Lines{});
}

TEST_F(LocalTree, DotFromInsideGivesTheContentsWithoutARecordForDot) {
  ASSERT_EQ(chdir(d_.c_str()), 0);
  const std::vector<Rec> got = Walk(&conn_, {"."});
  const Rec f{"f", '-', "./f"}, s{"s", 'd', "./s"}, g{"s/g", '-', "./s/g"};
  EXPECT_TRUE(got == (std::vector<Rec>{f, s, g}) || got == (std::vector<Rec>{s, g, f})) << testing::PrintToString(got);
}

TEST_F(LocalTree, FileItemIsOneRecordAndAMissingItemIsReported) {
  EXPECT_EQ(Walk(&conn_, {d_ + "/f", tmp_ / "missing"}, kFtpErrMisc), (std::vector<Rec>{{"f", '-', d_ + "/f"}}));
  ASSERT_EQ(gLog.error.size(), 1u);
  EXPECT_TRUE(gLog.error[0].starts_with("could not stat " + tmp_ / "missing")) << gLog.error[0];
}

TEST_F(LocalTree, SymbolicLinkLoopEndsAndEveryFileAppearsOnce) {
  ASSERT_EQ(symlink("..", (d_ + "/s/loop").c_str()), 0);
  const std::vector<Rec> got = Walk(&conn_, {d_});
  int f = 0, g = 0;
  for (const Rec &r : got) {
    EXPECT_FALSE(r.rel.starts_with("d/s/loop/")) << r;  // not entered
    f += r.rel.ends_with("/f");
    g += r.rel.ends_with("/g");
  }
  EXPECT_EQ(f, 1);
  EXPECT_EQ(g, 1);
  EXPECT_LE(got.size(), 5u) << testing::PrintToString(got);
}

// The fixed-argument forms never resume: a partial local file is fetched whole.
TEST(Wrappers, GetOneFileFetchesAPartialFileWholeAndPutFromADescriptor) {
  TempDir tmp;
  const std::string local = tmp / "f.bin";
  WriteText(local, "abc");  // a partial earlier download
  FakeFtp ftp({On("SIZE").Reply({"213 6"}), On("MDTM").Reply({"213 20200102030405"}),
               On("RETR").Reply({"150 Sending."}).Send("abcdef").Then({"226 Done."}),
               On("STOR").Reply({"150 Send it."}).Receive().Then({"226 Stored."})});
  FakeSession s(ftp, kvtest::kPatientLogin);
  EXPECT_EQ(FTPGetOneFile(&s.conn, "f.bin", local.c_str()), 0);
  EXPECT_EQ(kvtest::ReadText(local), "abcdef");
  for (const std::string &c : s.Sent()) EXPECT_FALSE(c.starts_with("REST")) << c;

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "from a pipe", 11), 11);
  close(fds[1]);
  EXPECT_EQ(
      FTPPutOneFile2(&s.conn, "", "up.txt", 'I', fds[0], /*appendflag=*/0, /*tmppfx=*/nullptr, /*tmpsfx=*/nullptr), 0);
  EXPECT_EQ(fcntl(fds[0], F_GETFD), 0) << "the caller's descriptor stays open";
  close(fds[0]);
  const auto transfers = ftp.Transfers();
  ASSERT_FALSE(transfers.empty());
  EXPECT_EQ(transfers.back().received, "from a pipe");
}

}  // namespace
