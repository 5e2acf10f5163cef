// Directory listings and the remote size, time, existence and type queries
// against every real FTP server the tests run: a small tree made in the served
// root, listed with LIST (and MLSD where offered) through the library, parsed,
// and checked entry by entry; then the queries and the STAT and NLST
// self-tests as each server answers them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ftplib/dircmds.h"
#include "ftplib/fileinfo.h"
#include "ftplib/init.h"
#include "ftplib/linelist.h"
#include "ftplib/listing.h"
#include "ftplib/parsers.h"
#include "ftplib/queries.h"
#include "ftplib/session.h"
#include "strn/strn.h"
#include "testutil/files.h"
#include "testutil/ftp/ftp_servers.h"
#include "testutil/ftp/lists.h"
#include "testutil/ftp/result.h"
#include "testutil/ftp/session.h"
#include "testutil/lines.h"
#include "testutil/zone.h"

namespace {

using kvtest::Cwd;
using kvtest::FtpServer;
using kvtest::FtpServerKind;
using kvtest::Lines;
using kvtest::LinesOf;
using kvtest::ServerSession;
using kvtest::ServerTestName;

constexpr int64_t kFiveGiB = 5368709120;
constexpr time_t kOld = 1614861296;       // 2021-03-04 12:34:56 UTC: LIST shows the year
constexpr time_t kOlder = 1546398245;     // 2019-01-02 03:04:05 UTC
constexpr time_t kLinkTime = 1591517350;  // 2020-06-07 08:09:10 UTC
constexpr char kLinkTarget[] = "small.txt";

// One item of the tree the tests make in the served root.
struct Item {
  std::string name;
  int type;  // '-', 'd' or 'l'
  int64_t size;
  time_t mtime;
};

// A time 'days' days before now, off the minute, so that LIST (to the minute) differs from it.
time_t Recent(int days) {
  const time_t now = time(nullptr) - days * 86400;
  return now - now % 60 - 43;
}

std::vector<Item> Tree() {
  return {
      {"small.txt", '-', 12, kOld},
      {"recent.txt", '-', 1000, Recent(3)},
      {"huge.bin", '-', kFiveGiB, kOlder},
      {"with blanks.txt", '-', 7, Recent(1)},
      {"sub", 'd', -1, kOld},
      {"link", 'l', static_cast<int64_t>(sizeof(kLinkTarget) - 1), kLinkTime},
  };
}

// A failure of the tree's set-up, which fails the test.
void Check(bool ok, const std::string &what) {
  if (!ok) throw std::runtime_error(what);
}

void MakeFile(const std::string &path, int64_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("open " + path);
  // Sparse: the 5 GiB file costs no disk.
  const bool ok = size <= 4096
                      ? write(fd, std::string(static_cast<size_t>(size), 'x').data(), static_cast<size_t>(size)) == size
                      : ftruncate(fd, size) == 0;
  close(fd);
  if (!ok) throw std::runtime_error("fill " + path);
}

// Makes the tree in root(); the directory's size is learned from the disk.
std::vector<Item> MakeTree(const FtpServer &srv) {
  std::vector<Item> tree = Tree();
  for (Item &it : tree) {
    const std::string path = srv.root() + "/" + it.name;
    if (it.type == '-') {
      MakeFile(path, it.size);
      Check(kvtest::SetTimes(path, it.mtime), "utimensat " + path);
    } else if (it.type == 'd') {
      if (mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("mkdir " + path);
      MakeFile(path + "/inner.txt", 3);
      Check(kvtest::SetTimes(path, it.mtime), "utimensat " + path);
      struct stat st;
      if (stat(path.c_str(), &st) != 0) throw std::runtime_error("stat " + path);
      it.size = st.st_size;
    } else {
      if (symlink(kLinkTarget, path.c_str()) != 0) throw std::runtime_error("symlink " + path);
      Check(kvtest::SetTimes(path, it.mtime, /*ofLink=*/true), "utimensat " + path);
    }
  }
  return tree;
}

std::string Utc(time_t t) {
  if (t == static_cast<time_t>(-1)) return "-1";
  struct tm tm;
  char buf[32];
  gmtime_r(&t, &tm);
  strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The time a LIST line gives: to the minute within six months, else 23:59 of the day.
time_t ListTime(time_t t) {
  if (time(nullptr) - t < 180 * 86400) return t - t % 60;
  return t - t % 86400 + 23 * 3600 + 59 * 60;
}

std::string Describe(const std::string &name, int type, int64_t size, time_t mdtm, const char *linkto) {
  std::string d = name + " " + static_cast<char>(type) + " " + std::to_string(size) + " " + Utc(mdtm);
  if (linkto != nullptr) d += std::string(" -> ") + linkto;
  return d;
}

// Every parsed entry, sorted by name; the listed folder itself and its
// parent only by name and type.
Lines Entries(const FileInfoList &list) {
  Lines out;
  for (FileInfoPtr f = list.first; f != nullptr; f = f->next) {
    const std::string name = f->relname != nullptr ? f->relname : "<null>";
    if (name == "." || name == "..") {
      out.push_back(name + " " + static_cast<char>(f->type));
    } else {
      out.push_back(Describe(name, f->type, f->size, f->mdtm, f->rlinkto));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The servers list "." and ".." for LIST -a, except pyftpdlib, which drops -a.
bool ListsDots(FtpServerKind kind) { return kind != FtpServerKind::kPyftpdlib; }

Lines ExpectedLongListing(const std::vector<Item> &tree, FtpServerKind kind) {
  Lines out;
  for (const Item &it : tree)
    out.push_back(Describe(it.name, it.type, it.size, ListTime(it.mtime), it.type == 'l' ? kLinkTarget : nullptr));
  if (ListsDots(kind)) out.insert(out.end(), {". d", ".. d"});
  std::sort(out.begin(), out.end());
  return out;
}

// MLSD entries: exact UTC times. Only pyftpdlib gives a directory a size fact
// (pure-ftpd says "sizd", proftpd nothing). The link: pyftpdlib describes its
// target; proftpd ("OS.unix=symlink") and pure-ftpd ("OS.unix=slink:") give it
// a type of their own, and such entries are dropped.
Lines ExpectedMachineListing(const std::vector<Item> &tree, FtpServerKind kind) {
  const bool py = kind == FtpServerKind::kPyftpdlib;
  Lines out;
  for (const Item &it : tree) {
    if (it.type == 'l') {
      if (py) out.push_back(Describe(it.name, '-', 12, kOld, nullptr));
    } else {
      out.push_back(Describe(it.name, it.type, it.type == 'd' && !py ? -1 : it.size, it.mtime, nullptr));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

class RealListing : public ::testing::TestWithParam<FtpServerKind> {
 protected:
  // The servers run in UTC; so do the parsers here.
  void SetUp() override {
    kvtest::UseZone("UTC");
  }
};

TEST_P(RealListing, LongListingMatchesTheTree) {
  FtpServer srv(GetParam());
  const std::vector<Item> tree = MakeTree(srv);
  ServerSession s(srv);
  ASSERT_EQ(FTPOpenHost(s.c), 0);
  LineList lines{};
  int machine = 0;
  const size_t mark = s.Commands().size();
  ASSERT_EQ(FTPListToMemory2(s.c, "", &lines, "-la", /*blankLines=*/0, &machine), 0);
  EXPECT_EQ(machine, 0);
  const Lines cmds = s.Commands(mark);
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds.back(), "LIST -a");
  SCOPED_TRACE("LIST -a gave:\n" + ::testing::PrintToString(LinesOf(lines)));

  FileInfoList list{};
  const int n = UnLslR(&list, &lines, s.conn.serverType);
  EXPECT_EQ(n, list.nFileInfos);
  EXPECT_EQ(Entries(list), ExpectedLongListing(tree, GetParam()));
  DisposeFileInfoListContents(&list);
  DisposeLineListContents(&lines);
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

TEST_P(RealListing, MachineListingMatchesTheTreeWhereOffered) {
  FtpServer srv(GetParam());
  const std::vector<Item> tree = MakeTree(srv);
  ServerSession s(srv);
  ASSERT_EQ(FTPOpenHost(s.c), 0);
  const bool offered = GetParam() != FtpServerKind::kVsftpd;
  // vsftpd's FEAT names no MLST, which leaves it unknown rather than refused.
  EXPECT_EQ(s.conn.hasMLSD, offered ? 1 : kCapabilityUnknown);
  LineList lines{};
  int machine = 1;
  const size_t mark = s.Commands().size();
  ASSERT_EQ(FTPListToMemory2(s.c, "", &lines, "-la", /*blankLines=*/0, &machine), 0);
  const Lines cmds = s.Commands(mark);
  ASSERT_FALSE(cmds.empty());
  SCOPED_TRACE("the listing gave:\n" + ::testing::PrintToString(LinesOf(lines)));
  FileInfoList list{};
  if (!offered) {
    // Told that it got a long listing instead.
    EXPECT_EQ(machine, 0);
    EXPECT_EQ(cmds.back(), "LIST -a");
    UnLslR(&list, &lines, s.conn.serverType);
    EXPECT_EQ(Entries(list), ExpectedLongListing(tree, GetParam()));
  } else {
    EXPECT_EQ(machine, 1);
    EXPECT_EQ(cmds.back(), "MLSD");
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "MLSD"), 1);
    EXPECT_TRUE(
        std::any_of(cmds.begin(), cmds.end(), [](const std::string &c) { return c.starts_with("OPTS MLST "); }));
    const int n = UnMlsD(&list, &lines);
    // "cdir" and "pdir" lines are counted but not kept.
    const int selfAndParent = GetParam() == FtpServerKind::kPyftpdlib ? 0 : 2;
    EXPECT_EQ(n, list.nFileInfos + selfAndParent);
    EXPECT_EQ(Entries(list), ExpectedMachineListing(tree, GetParam()));
  }
  DisposeFileInfoListContents(&list);
  DisposeLineListContents(&lines);
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

TEST_P(RealListing, SizesAndTimesOfEachFile) {
  FtpServer srv(GetParam());
  const std::vector<Item> tree = MakeTree(srv);
  ServerSession s(srv);
  ASSERT_EQ(FTPOpenHost(s.c), 0);
  const bool vsftpd = GetParam() == FtpServerKind::kVsftpd;
  EXPECT_EQ(s.conn.hasMLST, vsftpd ? kCapabilityUnknown : 1);
  bool first = true;
  for (const Item &it : tree) {
    if (it.type != '-') continue;
    SCOPED_TRACE(it.name);
    int64_t size = 0;
    EXPECT_EQ(FTPFileSize(s.c, it.name.c_str(), &size, 'I'), 0);
    EXPECT_EQ(size, it.size);

    time_t mdtm = 0;
    size = 0;
    const size_t mark = s.Commands().size();
    EXPECT_EQ(FTPFileSizeAndModificationTime(s.c, it.name.c_str(), &size, 'I', &mdtm), 0);
    EXPECT_EQ(size, it.size);
    EXPECT_EQ(Utc(mdtm), Utc(it.mtime));
    const Lines mlst = {"MLST " + it.name};
    const Lines sizeAndMdtm = {"SIZE " + it.name, "MDTM " + it.name};
    Lines both = mlst;
    both.insert(both.end(), sizeAndMdtm.begin(), sizeAndMdtm.end());
    Lines sent = s.Commands(mark);
    // The fact selection goes out once, before the first MLST of the session.
    if (!vsftpd && first) {
      ASSERT_FALSE(sent.empty());
      EXPECT_TRUE(sent.front().starts_with("OPTS MLST ")) << sent.front();
      sent.erase(sent.begin());
    }
    if (vsftpd) {
      // Its MLST is tried once, refused as unknown, and never sent again.
      EXPECT_EQ(sent, first ? both : sizeAndMdtm);
      EXPECT_EQ(s.conn.hasMLST, 0);
    } else {
      // Asked for the offered facts only, every fact line fits a reply line.
      EXPECT_EQ(sent, mlst);
    }
    first = false;
  }
  int64_t size = 0;
  EXPECT_EQ(FTPFileSize(s.c, "sub/inner.txt", &size, 'I'), 0);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(FTPFileSize(s.c, "missing.txt", &size, 'I'), kFtpErrSizeFailed);
  EXPECT_EQ(size, -1);
  EXPECT_EQ(s.conn.hasSIZE, 1);
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

TEST_P(RealListing, ExistenceAndTypeLeaveTheSessionWhereItWas) {
  FtpServer srv(GetParam());
  MakeTree(srv);
  ServerSession s(srv);
  ASSERT_EQ(FTPOpenHost(s.c), 0);
  EXPECT_EQ(FTPFileExists(s.c, "small.txt"), 0);
  EXPECT_EQ(FTPFileExists(s.c, "with blanks.txt"), 0);
  EXPECT_FTP_RESULT(FTPFileExists(s.c, "missing.txt"), s.conn, kFtpErrNoSuchFile);

  EXPECT_EQ(FTPIsDir(s.c, "sub"), 1);
  EXPECT_EQ(FTPIsDir(s.c, "small.txt"), 0);
  EXPECT_EQ(FTPIsRegularFile(s.c, "small.txt"), 1);
  EXPECT_EQ(FTPIsRegularFile(s.c, "sub"), 0);
  EXPECT_EQ(Cwd(s.c), "/");
  ASSERT_EQ(FTPChdir(s.c, "sub"), 0);
  EXPECT_EQ(FTPIsDir(s.c, "/sub"), 1);
  EXPECT_EQ(FTPIsDir(s.c, "inner.txt"), 0);
  EXPECT_EQ(Cwd(s.c), "/sub");
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

// What the STAT and NLST self-tests conclude on a server, and what the
// queries then give for a present and a missing file.
struct SelfTestVerdict {
  int statPresent;  // FTPFileExistsStat of a present file
  int statFlag;     // STATfileParamWorks afterwards
  int statMissing;  // FTPFileExistsStat of a missing file
  int nlstPresent;
  int nlstFlag;
  int nlstMissing;
};

SelfTestVerdict ExpectedVerdict(FtpServerKind kind) {
  switch (kind) {
    case FtpServerKind::kVsftpd:
      return {0, 1, kFtpErrStatFailed, 0, 1, kFtpErrNlstFailed};
    case FtpServerKind::kProftpd:
      return {0, 1, kFtpErrStatFailed, 0, 1, kFtpErrNlstFailed};
    case FtpServerKind::kPureFtpd:
      return {0, 1, kFtpErrStatFailed, kFtpErrNlstFileNotAvailable, 0, kFtpErrNlstFileNotAvailable};
    case FtpServerKind::kPyftpdlib:
      return {0, 1, kFtpErrStatFailed, 0, 1, kFtpErrNlstFailed};
  }
  return {};
}

TEST_P(RealListing, StatAndNlstSelfTestsGiveEachServersVerdict) {
  FtpServer srv(GetParam());
  MakeTree(srv);
  ServerSession s(srv);
  ASSERT_EQ(FTPOpenHost(s.c), 0);
  ASSERT_EQ(FTPChdir(s.c, "sub"), 0);  // the self-tests work in the start folder and come back
  const SelfTestVerdict want = ExpectedVerdict(GetParam());
  EXPECT_EQ(s.conn.STATfileParamWorks, kCapabilityUnknown);
  EXPECT_EQ(FTPFileExistsStat(s.c, "/small.txt"), want.statPresent);
  EXPECT_EQ(s.conn.STATfileParamWorks, want.statFlag);
  EXPECT_EQ(FTPFileExistsStat(s.c, "/missing.txt"), want.statMissing);
  EXPECT_EQ(Cwd(s.c), "/sub");

  EXPECT_EQ(s.conn.NLSTfileParamWorks, kCapabilityUnknown);
  EXPECT_EQ(FTPFileExistsNlst(s.c, "/small.txt"), want.nlstPresent);
  EXPECT_EQ(s.conn.NLSTfileParamWorks, want.nlstFlag);
  EXPECT_EQ(FTPFileExistsNlst(s.c, "/missing.txt"), want.nlstMissing);
  EXPECT_EQ(Cwd(s.c), "/sub");
  EXPECT_EQ(FTPCloseHost(s.c), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, RealListing, ::testing::ValuesIn(kvtest::kAllFtpServerKinds), ServerTestName);

}  // namespace
