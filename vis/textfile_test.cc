/*
 * Checks LineReader on in-memory and failing streams, and CreateTempFile with FinishTempFile on
 * real files. The temporary file tests share a fixture that gives each test a directory of its
 * own, then look at mode, content and file type by path after the file is finished.
 */
#include "vis/internal/textfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "testutil/files.h"
#include "testutil/tempdir.h"
#include "testutil/vis/vistest.h"

namespace {

using kvtest::ModeOf;
using kvtest::ReadText;
using kvtest::WriteText;

TEST(LineReaderTest, ReadsEveryLineWholeWhateverItsLength) {
  // The 100000-byte line makes the reader's buffer grow, and "short" after it shows that nothing
  // of the longer line remains in the result.
  const std::vector<std::string> lines = {"", "a", std::string(509, 'b'), std::string(510, 'c'),
                                          std::string(100000, 'd'), "short"};
  std::string text;
  for (const auto &l : lines) text += l + "\n";
  text += "no newline at the end";
  FILE *fp = fmemopen(text.data(), text.size(), "r");
  ASSERT_NE(fp, nullptr);
  LineReader reader;
  for (const auto &l : lines) {
    const char *got = reader.Next(fp);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got, reader.length()), l);
  }
  EXPECT_STREQ(reader.Next(fp), "no newline at the end");
  EXPECT_EQ(reader.Next(fp), nullptr);
  EXPECT_FALSE(LineReader::Failed(fp));
  std::fclose(fp);
}

TEST(LineReaderTest, KeepsNulBytesInTheLength) {
  // The length is given because a string built from the literal alone would end at the NUL.
  std::string text("a\0b\n", 4);
  FILE *fp = fmemopen(text.data(), text.size(), "r");
  ASSERT_NE(fp, nullptr);
  LineReader reader;
  ASSERT_NE(reader.Next(fp), nullptr);
  EXPECT_EQ(reader.length(), 3u);
  std::fclose(fp);
}

TEST(LineReaderTest, TellsAReadFailureFromTheEnd) {
  FILE *fp = vistest::FailingStream("first\n");
  ASSERT_NE(fp, nullptr);
  LineReader reader;
  EXPECT_STREQ(reader.Next(fp), "first");
  // Cleared so that the EIO checked below can only come from this read.
  errno = 0;
  EXPECT_EQ(reader.Next(fp), nullptr);
  EXPECT_TRUE(LineReader::Failed(fp));
  EXPECT_EQ(errno, EIO);
  std::fclose(fp);
}

class TempFileTest : public ::testing::Test {
 protected:
  std::string Tmp() const { return dir_ / "tmp.txt"; }
  kvtest::TempDir dir_{"kv-textfile-"};
};

TEST_F(TempFileTest, GetsExactlyTheModeWhateverTheUmask) {
  // A umask of 077 would turn 0644 into 0600 if the mode were left to open alone.
  const struct {
    mode_t umask, mode;
  } cases[] = {{077, 0644}, {0, 0600}, {022, 0640}};
  for (const auto &c : cases) {
    const mode_t old = umask(c.umask);
    FILE *fp = CreateTempFile(Tmp().c_str(), c.mode);
    // The umask belongs to the whole process, so it is put back before an assertion can leave the
    // test.
    umask(old);
    ASSERT_NE(fp, nullptr);
    std::fputs("text\n", fp);
    EXPECT_EQ(FinishTempFile(fp), 0);
    EXPECT_EQ(ModeOf(Tmp()), c.mode);
    EXPECT_EQ(ReadText(Tmp()), "text\n");
  }
}

TEST_F(TempFileTest, NeverWritesThroughALinkOrAnOldFile) {
  const std::string target = dir_ / "target";
  ASSERT_TRUE(WriteText(target, "precious\n"));
  ASSERT_EQ(symlink(target.c_str(), Tmp().c_str()), 0);
  FILE *fp = CreateTempFile(Tmp().c_str(), 0600);
  ASSERT_NE(fp, nullptr);
  std::fputs("new\n", fp);
  ASSERT_EQ(FinishTempFile(fp), 0);
  struct stat st;
  // lstat looks at the name itself; stat would follow a link and report its target as a regular
  // file.
  ASSERT_EQ(lstat(Tmp().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadText(target), "precious\n");

  // A hard link of another file at the name: the other file keeps its text.
  ASSERT_EQ(unlink(Tmp().c_str()), 0);
  ASSERT_EQ(link(target.c_str(), Tmp().c_str()), 0);
  fp = CreateTempFile(Tmp().c_str(), 0600);
  ASSERT_NE(fp, nullptr);
  ASSERT_EQ(FinishTempFile(fp), 0);
  EXPECT_EQ(ReadText(target), "precious\n");
  EXPECT_EQ(ReadText(Tmp()), "");
}

TEST_F(TempFileTest, ADirectoryInTheWayIsAFailure) {
  ASSERT_EQ(mkdir(Tmp().c_str(), 0700), 0);
  errno = 0;
  EXPECT_EQ(CreateTempFile(Tmp().c_str(), 0600), nullptr);
  // On Linux unlink refuses a directory with EISDIR, and CreateTempFile passes on any unlink error
  // except ENOENT.
  EXPECT_EQ(errno, EISDIR);
}

TEST(FinishTempFileTest, ReportsAWriteThatFails) {
  FILE *fp = std::fopen("/dev/full", "w");
  ASSERT_NE(fp, nullptr);
  // This text only reaches the stream's buffer; the device refuses it when FinishTempFile flushes.
  std::fputs("does not fit\n", fp);
  errno = 0;
  EXPECT_EQ(FinishTempFile(fp), -1);
  EXPECT_EQ(errno, ENOSPC);
}

}  // namespace
