// Whole trees and patterns against every real FTP server the tests run: a
// local tree uploaded recursively and downloaded again (equal file for file
// and byte for byte, and unchanged by a second run), where the server lists
// trees; local and remote patterns; pattern deletes, recursive removal and
// the remote tree walk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ftplib/dircmds.h"
#include "ftplib/glob.h"
#include "ftplib/init.h"
#include "ftplib/multi.h"
#include "ftplib/session.h"
#include "ftplib/wrappers.h"
#include "strn/strn.h"
#include "testutil/files.h"
#include "testutil/ftp/ftp_servers.h"
#include "testutil/ftp/result.h"
#include "testutil/ftp/session.h"
#include "testutil/lines.h"
#include "testutil/tempdir.h"

namespace {

using kvtest::Blob;
using kvtest::Cwd;
using kvtest::Exists;
using kvtest::Lines;
using kvtest::TempDir;
using kvtest::WriteText;

namespace fs = std::filesystem;
using kvtest::FtpServer;
using kvtest::FtpServerKind;
using kvtest::ServerTestName;

// One session record set up for `srv`, logged in with the user login;
// declared after the server so that it closes first.
struct Session : kvtest::ServerSession {
  explicit Session(const FtpServer &srv) : ServerSession(srv) {
    if (FTPOpenHost(&conn) != 0) throw std::runtime_error("login failed");
  }
};

// Every entry below `dir`: a directory as "dir", a file as its size and a
// digest of its bytes. Empty when `dir` does not exist.
std::map<std::string, std::string> Snapshot(const std::string &dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto &e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_directory()) {
      out[rel] = "dir";
      continue;
    }
    std::ifstream in(e.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    out[rel] = std::to_string(bytes.size()) + " bytes, digest " + std::to_string(std::hash<std::string>{}(bytes));
  }
  return out;
}

// The names of Snapshot(dir).
Lines Names(const std::string &dir) {
  Lines out;
  for (const auto &[name, what] : Snapshot(dir)) out.push_back(what == "dir" ? name + "/" : name);
  return out;
}

// The local tree of the round trip: nested folders, an empty folder, files
// of several sizes (0 bytes too) and names with blanks.
void MakeTree(const std::string &root) {
  fs::create_directories(root + "/sub/empty folder");
  WriteText(root + "/empty.bin", "", 0644);
  WriteText(root + "/small.txt", "hello\nworld\r\n", 0644);
  WriteText(root + "/with blank.bin", Blob(1000, 1), 0644);
  WriteText(root + "/big.bin", Blob(300000, 2), 0644);
  WriteText(root + "/sub/one byte", "x", 0644);
  WriteText(root + "/sub/deeper/d.bin", Blob(70000, 3), 0644);
  WriteText(root + "/sub 2/x.txt", Blob(10, 4), 0644);
}

// The recursive upload of the local folder `local` into remote `dstdir`, as
// the batch runner makes it.
int PutTree(FTPCIPtr c, const std::string &local, const char *dstdir) {
  return FTPPutFiles3(c, local.c_str(), dstdir, /*recurse=*/1, /*doGlob=*/0, 'I', /*appendflag=*/0, /*tmppfx=*/nullptr,
                      /*tmpsfx=*/nullptr, /*resumeflag=*/1, /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0);
}

// The recursive download of remote `rdir` into local `dstdir`, as the batch runner makes it.
int GetTree(FTPCIPtr c, const char *rdir, const std::string &dstdir) {
  return FTPGetFiles3(c, rdir, dstdir.c_str(), /*recurse=*/1, /*doGlob=*/0, 'I', /*resumeflag=*/1, /*appendflag=*/0,
                      /*deleteflag=*/0, /*tarflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0);
}

// A remote folder the login owns: made through the session.
void RemoteDir(FTPCIPtr c, const char *name) { ASSERT_EQ(FTPMkdir(c, name, 0), 0) << name; }

// ---- The whole-tree round trip, where the server lists trees with "LIST -Ra" ----

class RealTreeRoundTrip : public ::testing::TestWithParam<FtpServerKind> {};

TEST_P(RealTreeRoundTrip, DownloadEqualsTheUploadedTreeAndARerunChangesNothing) {
  FtpServer srv(GetParam());
  TempDir tmp;
  const std::string src = tmp / "tree", down = tmp / "down";
  MakeTree(src);
  ASSERT_EQ(mkdir(down.c_str(), 0755), 0);
  const auto want = Snapshot(src);
  Session s(srv);
  RemoteDir(s.c, "up");

  EXPECT_EQ(PutTree(s.c, src, "up"), 0);
  EXPECT_EQ(Snapshot(srv.root() + "/up/tree"), want);
  // The tree arrives below the last component of the remote directory.
  EXPECT_EQ(GetTree(s.c, "up/tree", down), 0);
  EXPECT_EQ(Snapshot(down + "/tree"), want);
  EXPECT_EQ(Names(down).size(), want.size() + 1) << "only the tree in the target";
  EXPECT_EQ(Cwd(s.c), "/");

  // Over the existing trees: folders that exist are no failure, complete
  // files are skipped, nothing is added.
  kvtest::gLog.error.clear();
  EXPECT_EQ(PutTree(s.c, src, "up"), 0);
  EXPECT_EQ(kvtest::gLog.error, Lines{});
  EXPECT_EQ(Snapshot(srv.root() + "/up/tree"), want);
  EXPECT_EQ(GetTree(s.c, "up/tree", down), 0);
  EXPECT_EQ(Snapshot(down + "/tree"), want);
  EXPECT_EQ(Names(down).size(), want.size() + 1);
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

INSTANTIATE_TEST_SUITE_P(TreeListingServers, RealTreeRoundTrip,
                         ::testing::Values(FtpServerKind::kVsftpd, FtpServerKind::kProftpd, FtpServerKind::kPureFtpd),
                         ServerTestName);

// pyftpdlib refuses "LIST -Ra" (it takes "-Ra" for a path).
class RealTreeListingRefused : public ::testing::TestWithParam<FtpServerKind> {};

TEST_P(RealTreeListingRefused, UploadWorksButTheRecursiveDownloadFails) {
  FtpServer srv(GetParam());
  TempDir tmp;
  const std::string src = tmp / "tree", down = tmp / "down";
  MakeTree(src);
  ASSERT_EQ(mkdir(down.c_str(), 0755), 0);
  Session s(srv);
  RemoteDir(s.c, "up");
  EXPECT_EQ(PutTree(s.c, src, "up"), 0);
  EXPECT_EQ(Snapshot(srv.root() + "/up/tree"), Snapshot(src));

  s.conn.errNo = 0;
  EXPECT_FTP_RESULT(GetTree(s.c, "up/tree", down), s.conn, kFtpErrStartDataTransfer);
  EXPECT_EQ(Cwd(s.c), "/");
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

INSTANTIATE_TEST_SUITE_P(TreeListingRefused, RealTreeListingRefused, ::testing::Values(FtpServerKind::kPyftpdlib),
                         ServerTestName);

// ---- Patterns ----

class RealTree : public ::testing::TestWithParam<FtpServerKind> {};

TEST_P(RealTree, LocalPatternsUploadExactlyTheMatches) {
  FtpServer srv(GetParam());
  TempDir tmp;
  const std::string src = tmp / "src";
  for (const char *name : {"one.txt", "two.txt", "three.bin", "dir/x", "dir/y.txt", "dir/sub/z"})
    WriteText(src + "/" + name, std::string("bytes of ") + name, 0644);
  Session s(srv);
  const struct {
    const char *name;
    std::string pattern;
    int recurse;
    const char *remote;
    int result;
    Lines files;
  } cases[] = {
      {"StarDotTxt", src + "/*.txt", 0, "p1", 0, {"one.txt", "two.txt"}},
      // Without recursion the folder dir/sub cannot be sent as a file.
      {"DirStarWithoutRecursion", src + "/dir/*", 0, "p2", kFtpErrOpenFailed, {"x", "y.txt"}},
      {"DirStarWithRecursion", src + "/dir/*", 1, "p3", 0, {"sub/", "sub/z", "x", "y.txt"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RemoteDir(s.c, c.remote);
    EXPECT_EQ(FTPPutFiles3(s.c, c.pattern.c_str(), c.remote, c.recurse, /*doGlob=*/1, 'I', /*appendflag=*/0,
                           /*tmppfx=*/nullptr, /*tmpsfx=*/nullptr, /*resumeflag=*/0, /*deleteflag=*/0,
                           /*resumeProc=*/nullptr, /*reserved=*/0),
              c.result);
    const std::string remote = srv.root() + "/" + c.remote;
    EXPECT_EQ(Names(remote), c.files);
    const std::string from = c.pattern.ends_with("dir/*") ? src + "/dir" : src;
    for (const std::string &f : c.files) {
      if (!f.ends_with("/")) {
        EXPECT_EQ(Snapshot(remote)[f], Snapshot(from)[f]) << f;
      }
    }
  }
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

// Files in the served root for the remote pattern tests.
void ServeFiles(const FtpServer &srv, const Lines &names) {
  for (const std::string &n : names) WriteText(srv.root() + "/" + n, "remote " + n, 0666);
  chmod((srv.root() + "/rdir").c_str(), 0777);
}

const Lines kServed = {"r1.txt", "r2.txt", "r3.bin", "rdir/p", "rdir/q.txt"};

// Servers that answer NLST with a pattern.
class RealRemotePatterns : public ::testing::TestWithParam<FtpServerKind> {};

TEST_P(RealRemotePatterns, DownloadAndDeleteExactlyTheMatches) {
  FtpServer srv(GetParam());
  TempDir tmp;
  ServeFiles(srv, kServed);
  Session s(srv);
  const struct {
    const char *name;
    const char *pattern;
    Lines files;
  } cases[] = {
      {"StarDotTxt", "*.txt", {"r1.txt", "r2.txt"}},
      {"DirStar", "rdir/*", {"p", "q.txt"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string down = tmp / c.name;
    ASSERT_EQ(mkdir(down.c_str(), 0755), 0);
    EXPECT_EQ(FTPGetFiles3(s.c, c.pattern, down.c_str(), /*recurse=*/0, /*doGlob=*/1, 'I', /*resumeflag=*/0,
                           /*appendflag=*/0, /*deleteflag=*/0, /*tarflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0),
              0);
    EXPECT_EQ(Names(down), c.files);
    for (const std::string &f : c.files) {
      std::ifstream in(down + "/" + f, std::ios::binary);
      const std::string got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      EXPECT_TRUE(got.starts_with("remote ") && got.ends_with(f)) << f << ": " << got;
    }
  }

  // The delete of a pattern removes the matches and nothing else; the files
  // are the login's own (uploaded), so that every server lets it delete them.
  const std::string local = tmp / "one.log";
  WriteText(local, "log\n", 0644);
  RemoteDir(s.c, "del");
  for (const char *name : {"del/a.log", "del/b.log", "del/c.txt"}) ASSERT_EQ(FTPPutOneFile(s.c, local.c_str(), name), 0);
  EXPECT_EQ(FTPDelete(s.c, "del/*.log", 0, 1), 0);
  EXPECT_EQ(Names(srv.root() + "/del"), Lines{"c.txt"});
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

INSTANTIATE_TEST_SUITE_P(NlstPatternServers, RealRemotePatterns,
                         ::testing::Values(FtpServerKind::kVsftpd, FtpServerKind::kProftpd), ServerTestName);

// pure-ftpd ("Can't check for file existence") and pyftpdlib ("No such file
// or directory") answer NLST of a pattern with 550.
class RealRemotePatternsRefused : public ::testing::TestWithParam<FtpServerKind> {};

TEST_P(RealRemotePatternsRefused, DownloadAndDeleteFailAndTouchNothing) {
  FtpServer srv(GetParam());
  TempDir tmp;
  ServeFiles(srv, kServed);
  Session s(srv);
  for (const char *pattern : {"*.txt", "rdir/*"}) {
    SCOPED_TRACE(pattern);
    const std::string down = tmp / (pattern[0] == '*' ? "a" : "b");
    ASSERT_EQ(mkdir(down.c_str(), 0755), 0);
    EXPECT_EQ(FTPGetFiles3(s.c, pattern, down.c_str(), /*recurse=*/0, /*doGlob=*/1, 'I', /*resumeflag=*/0,
                           /*appendflag=*/0, /*deleteflag=*/0, /*tarflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0),
              kFtpErrStartDataTransfer);
    EXPECT_EQ(Names(down), Lines{});
  }
  const std::string local = tmp / "one.log";
  WriteText(local, "log\n", 0644);
  RemoteDir(s.c, "del");
  for (const char *name : {"del/a.log", "del/b.log"}) ASSERT_EQ(FTPPutOneFile(s.c, local.c_str(), name), 0);
  EXPECT_EQ(FTPDelete(s.c, "del/*.log", 0, 1), kFtpErrStartDataTransfer);
  EXPECT_EQ(Names(srv.root() + "/del"), (Lines{"a.log", "b.log"}));
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

INSTANTIATE_TEST_SUITE_P(NlstPatternRefused, RealRemotePatternsRefused,
                         ::testing::Values(FtpServerKind::kPureFtpd, FtpServerKind::kPyftpdlib), ServerTestName);

// ---- Recursive removal and the tree walk, on an uploaded tree ----

TEST_P(RealTree, RmdirWithRecursionRemovesTheWholeTree) {
  FtpServer srv(GetParam());
  TempDir tmp;
  MakeTree(tmp / "tree");
  Session s(srv);
  RemoteDir(s.c, "up");
  ASSERT_EQ(PutTree(s.c, tmp / "tree", "up"), 0);
  ASSERT_TRUE(Exists(srv.root() + "/up/tree/sub/deeper/d.bin"));
  EXPECT_EQ(FTPRmdir(s.c, "up/tree", 1, 0), 0);
  EXPECT_EQ(Names(srv.root() + "/up"), Lines{});
  EXPECT_EQ(Cwd(s.c), "/");
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

TEST_P(RealTree, RmdirWithRecursionDeletesALinkButNotWhatItPointsTo) {
  FtpServer srv(GetParam());
  TempDir tmp;
  MakeTree(tmp / "tree");
  WriteText(srv.root() + "/keep/precious", "keep me\n", 0666);
  chmod((srv.root() + "/keep").c_str(), 0777);
  Session s(srv);
  RemoteDir(s.c, "up");
  ASSERT_EQ(PutTree(s.c, tmp / "tree", "up"), 0);
  ASSERT_EQ(symlink("../../keep", (srv.root() + "/up/tree/link").c_str()), 0);
  // Kinds come from the long listing (a link is deleted as a name) and the walk climbs by absolute paths.
  EXPECT_EQ(FTPRmdir(s.c, "up/tree", 1, 0), 0);
  EXPECT_FALSE(Exists(srv.root() + "/up/tree"));
  EXPECT_TRUE(Exists(srv.root() + "/keep/precious"));  // the link was not followed
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

// What the walk's callback was told: path and whether it is a directory.
std::map<std::string, int> gVisited;
int gVisits = 0;
int Visit(const FTPConnectionInfo *, const char *path, int isDir) {
  gVisited[path] = isDir;
  ++gVisits;
  return 0;
}

TEST_P(RealTree, FtwVisitsEveryEntryAndStopsAtTheDepthLimit) {
  FtpServer srv(GetParam());
  TempDir tmp;
  const std::string src = tmp / "tree";
  MakeTree(src);
  Session s(srv);
  RemoteDir(s.c, "up");
  ASSERT_EQ(PutTree(s.c, src, "up"), 0);

  std::map<std::string, int> want{{"/up/tree", 1}};
  for (const auto &[name, what] : Snapshot(src)) want["/up/tree/" + name] = what == "dir" ? 1 : 0;
  gVisited.clear();
  gVisits = 0;
  EXPECT_EQ(FTPFtw(s.c, "up/tree", Visit, 100), 0);
  EXPECT_EQ(gVisited, want);
  EXPECT_EQ(gVisits, static_cast<int>(want.size()));  // each entry once
  EXPECT_EQ(Cwd(s.c), "/");

  // Depth 2 lists the top folder only; its first folder ends the walk.
  gVisited.clear();
  s.conn.errNo = 0;
  EXPECT_FTP_RESULT(FTPFtw(s.c, "up/tree", Visit, 2), s.conn, kFtpErrRecursionLimit);
  for (const auto &[path, isDir] : gVisited) EXPECT_EQ(path.find("/up/tree/sub/"), std::string::npos) << path;
  EXPECT_EQ(Cwd(s.c), "/");
  EXPECT_EQ(FTPFtw(s.c, "up/tree/small.txt", Visit, 100), kFtpErrNotADirectory);
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, RealTree, ::testing::ValuesIn(kvtest::kAllFtpServerKinds), ServerTestName);

}  // namespace
