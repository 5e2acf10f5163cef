// kvspool as a program: its options, what it prints, its exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "testutil/env.h"
#include "testutil/files.h"
#include "testutil/run.h"
#include "testutil/tempdir.h"

namespace {

using kvtest::ReadText;

using Result = kvtest::RunResult;

Result Kvspool(const kvtest::TempDir &tmp, const std::vector<std::string> &args) {
  return kvtest::Run(KVSPOOL_PATH, "kvspool", args, tmp.path());
}

class KvspoolTest : public ::testing::Test {
 protected:
  kvtest::TempDir tmp_{"kv-kvspool-"};
  kvtest::ScopedEnv dir_{"KAVEXDIR", (tmp_ / "kd").c_str()};
  kvtest::ScopedEnv tz_{"TZ", "UTC0"};
};

TEST_F(KvspoolTest, QueuesOneEntryAndPrintsItsPath) {
  const Result r = Kvspool(tmp_, {"-o", "get", "-h", "ftp.example.com", "-r", "pub/a", "-l", "a", "-d", "/pub", "-D",
                               "/data", "-i", "192.0.2.1", "-P", "2121", "-u", "bob", "-p", "pw", "-t", "A", "-R",
                               "-x", "-m", "1", "-w", "1705325445"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.out, m, std::regex("(" + tmp_ / "kd/spool" + "/g-\\d{10}-0001-20240115-133045)\n")))
      << r.out;
  EXPECT_EQ(ReadText(m[1]),
            "# This is a Kavex spool file entry.\n"
            "# Run the \"kavexbatch\" program to process the spool directory.\n"
            "#\n"
            "op=get\nhostname=ftp.example.com\nhost-ip=192.0.2.1\nport=2121\nuser=bob\npass=*encoded*cHcA\n"
            "xtype=A\nrecursive=yes\ndelete=yes\npassive=1\nremote-dir=/pub\nlocal-dir=/data\n"
            "remote-file=pub/a\nlocal-file=a\n");

  const Result later = Kvspool(tmp_, {"-o", "put", "-h", "h", "-r", "r", "-l", "l", "-w", "+3600"});
  ASSERT_EQ(later.status, 0) << later.err;
  EXPECT_TRUE(std::regex_match(later.out, std::regex(".*/p-\\d{10}-0001-\\d{8}-\\d{6}\n"))) << later.out;
  EXPECT_EQ(kvtest::Names(tmp_ / "kd/spool").size(), 2u);
}

TEST_F(KvspoolTest, BadArgumentsAndRefusedEntries) {
  const std::vector<std::string> need = {"-o", "get", "-h", "h", "-r", "r", "-l", "l"};
  auto with = [&need](std::vector<std::string> more) {
    more.insert(more.begin(), need.begin(), need.end());
    return more;
  };
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string firstErrLine;
  };
  const Case cases[] = {
      {{}, 2, "kvspool: -o, -h, -r and -l are required"},
      {with({"-Q"}), 2, "kvspool: unknown option -Q"},
      {with({"-P"}), 2, "kvspool: option -P needs an argument"},
      {with({"-P", "21x"}), 2, "kvspool: bad port"},
      {with({"-m", "3"}), 2, "kvspool: bad data port mode"},
      {with({"-w", "soon"}), 2, "kvspool: bad due time"},
      {with({"-t", "AB"}), 2, "kvspool: bad transfer type \"AB\""},
      {with({"extra"}), 2, "kvspool: unexpected argument \"extra\""},
      {with({"-u", std::string(32, 'u')}), 1, "spool entry refused: user is longer than 31 characters."},
      {with({"-o", "zap"}), 1, "spool entry refused: op must begin with g or p."},
      // Entries no pass would run, or that the runner would drop at once.
      {with({"-o", "GET"}), 1, "spool entry refused: op must begin with g or p."},
      {with({"-o", "x"}), 1, "spool entry refused: op must begin with g or p."},
      {with({"-h", "", "-r", "", "-l", ""}), 1, "spool entry refused: hostname is empty."},
      {with({"-r", ""}), 1, "spool entry refused: remote-file is empty."},
      {with({"-l", ""}), 1, "spool entry refused: local-file is empty."},
      {with({"-P", "70000"}), 2, "kvspool: bad port"},
      {with({"-m", "-1"}), 2, "kvspool: bad data port mode"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.firstErrLine);
    const Result r = Kvspool(tmp_, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.firstErrLine);
    const char *tail = c.status == 2 ? "\nUsage: kvspool -o OP" : "kvspool: the entry was not queued.\n";
    EXPECT_NE(r.err.find(tail), std::string::npos) << r.err;
  }
  EXPECT_EQ(kvtest::Names(tmp_ / "kd/spool"), std::vector<std::string>{});
}

}  // namespace
