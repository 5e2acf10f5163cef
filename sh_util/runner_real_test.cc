// kavexbatch's pass loop and job runner against every real FTP server the
// tests run: entries written by the spool writer for a download and an
// upload, each of a single file and of a tree, all carried out over one
// session. pyftpdlib refuses the tree listing for good, so that entry is
// dropped as no longer retrievable.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sh_util/spoolwriter.h"
#include "testutil/batch/batch_env.h"
#include "testutil/files.h"
#include "testutil/ftp/ftp_servers.h"
#include "testutil/ftp/session.h"

namespace {

namespace fs = std::filesystem;
using kvtest::Blob;
using kvtest::FtpServer;
using kvtest::FtpServerKind;
using kvtest::Lines;
using kvtest::WriteText;

class RealBatch : public ::testing::TestWithParam<FtpServerKind> {};

TEST_P(RealBatch, DownloadsAndUploadsOfFilesAndTrees) {
  FtpServer srv(GetParam());
  kvtest::BatchEnv env;  // after the server: its session ends first
  const bool listsTrees = GetParam() != FtpServerKind::kPyftpdlib;

  ASSERT_TRUE(WriteText(srv.root() + "/hello.bin", Blob(5000, 1), 0644));
  ASSERT_TRUE(WriteText(srv.root() + "/tree/a.bin", Blob(70000, 2), 0644));
  ASSERT_TRUE(WriteText(srv.root() + "/tree/sub/b.txt", "line\r\nend\n", 0644));
  fs::create_directories(srv.root() + "/in");
  fs::permissions(srv.root() + "/in", fs::perms::all);  // the logins may write there
  const std::string local = env.local();
  ASSERT_TRUE(WriteText(local + "/up.bin", Blob(3000, 3), 0644));
  ASSERT_TRUE(WriteText(local + "/ltree/x.bin", Blob(20000, 4), 0644));
  ASSERT_TRUE(WriteText(local + "/ltree/s/y.bin", Blob(10, 5), 0644));
  const auto tree = kvtest::TreeOf(srv.root() + "/tree");
  const auto ltree = kvtest::TreeOf(local + "/ltree");

  auto spool = [&](const char *op, const char *rfile, const char *rdir, const char *lfile, int recursive) {
    return SpoolX(op, rfile, rdir, lfile, local.c_str(), "127.0.0.1", /*ip=*/nullptr, srv.port(), srv.user().c_str(),
                  srv.password().c_str(), 'I', recursive, /*deleteSource=*/0, kDataPortModePasvThenPort, /*when=*/0);
  };
  ASSERT_EQ(spool("get", "hello.bin", "", "hello.bin", 0), 0);
  ASSERT_EQ(spool("get", "tree", "", "tree", 1), 0);
  ASSERT_EQ(spool("put", "up.bin", "in", "up.bin", 0), 0);
  ASSERT_EQ(spool("put", "up", "in", "ltree", 1), 0);
  SetBatchClock({.sleep = [](unsigned) {}});
  EventShell(0);

  EXPECT_EQ(kvtest::Names(env.spool()), Lines{}) << "every entry done";
  EXPECT_EQ(kvtest::ReadText(local + "/hello.bin"), Blob(5000, 1));
  EXPECT_EQ(kvtest::TreeOf(local + "/tree"), listsTrees ? tree : decltype(tree){});
  EXPECT_EQ(kvtest::ReadText(srv.root() + "/in/up.bin"), Blob(3000, 3));
  EXPECT_EQ(kvtest::TreeOf(srv.root() + "/in/ltree"), ltree);

  const Lines ours = env.Ours();
  auto has = [&](const std::string &line) { return std::find(ours.begin(), ours.end(), line) != ours.end(); };
  EXPECT_TRUE(has("Done with hello.bin."));
  EXPECT_TRUE(has("Done with up.bin."));
  EXPECT_TRUE(has("Done with ltree."));
  EXPECT_EQ(has("Done with tree."), listsTrees);
  EXPECT_EQ(has("Remote item tree is no longer retrievable."), !listsTrees);
  EXPECT_EQ(std::count_if(ours.begin(), ours.end(), [](const std::string &l) { return l.starts_with("Opening "); }),
            1)
      << "one session for the four jobs";
  EXPECT_EQ(ours.back(), "-----done-----");
  EXPECT_EQ(gConn.connected, 0);
}

INSTANTIATE_TEST_SUITE_P(AllServers, RealBatch, ::testing::ValuesIn(kvtest::kAllFtpServerKinds),
                         kvtest::ServerTestName);

}  // namespace
