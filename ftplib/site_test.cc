#include "ftplib/site.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "testutil/ftp/result.h"
#include "testutil/ftp/session.h"


namespace {

TEST(GmTimeStr, FormatsUtcFieldsAndCutsToFit) {
  char buf[64];
  GmTimeStr(buf, sizeof(buf), 0);
  EXPECT_STREQ(buf, "19700101000000");
  GmTimeStr(buf, sizeof(buf), 938874600 + 3600);  // 2 October 1999, 15:30 UTC
  EXPECT_STREQ(buf, "19991002153000");
  char small[9];
  GmTimeStr(small, sizeof(small), 938874600);
  EXPECT_STREQ(small, "19991002");
}

class SiteCommands : public kvtest::PairedSessionTest {};

TEST_F(SiteCommands, UtimeSendsThreeTimesAndLearnsWhetherItExists) {
  Feed("200 ok\r\n");
  EXPECT_EQ(FTPUtime(&conn_, "a b.txt", 100, 200, -1), 0);
  EXPECT_EQ(conn_.hasUTIME, 1);
  EXPECT_EQ(Sent(), "SITE UTIME a b.txt 19700101000140 19700101000320 19700101000320 UTC\r\n");

  Feed("550 Permission denied\r\n");
  EXPECT_FTP_RESULT(FTPUtime(&conn_, "x", 100, 200, 300), conn_, kFtpErrUtimeFailed);
  EXPECT_EQ(conn_.hasUTIME, 1);

  Feed("500 Unknown SITE command.\r\n");
  Sent();
  EXPECT_EQ(FTPUtime(&conn_, "x", 100, 200, 300), kFtpErrUtimeNotAvailable);
  EXPECT_EQ(conn_.hasUTIME, 0);
  Sent();
  EXPECT_EQ(FTPUtime(&conn_, "x", 100, 200, 300), kFtpErrUtimeNotAvailable);
  EXPECT_EQ(Sent(), "");  // learned: nothing more is sent
}

TEST_F(SiteCommands, UtimeReplacesMissingTimesWithNow) {
  Feed("200 ok\r\n");
  const time_t before = time(nullptr);
  EXPECT_EQ(FTPUtime(&conn_, "f", 0, -1, 0), 0);
  const std::string sent = Sent();
  char now[64];
  GmTimeStr(now, sizeof(now), before);
  // All three times are the current time (allow the second to tick over).
  EXPECT_EQ(sent.substr(0, 13), "SITE UTIME f ");
  EXPECT_EQ(sent.substr(13, 8), std::string(now).substr(0, 8));
  EXPECT_EQ(sent.substr(28, 14), sent.substr(43, 14));
  EXPECT_EQ(sent.substr(13, 14), sent.substr(28, 14));
}

TEST_F(SiteCommands, SymlinkAndUmaskReportTheirOwnCodesWithoutErrno) {
  conn_.errNo = 0;
  EXPECT_EQ(FTPSymlink(&conn_, "a", ""), kFtpErrBadParameter);
  EXPECT_EQ(FTPUmask(&conn_, nullptr), kFtpErrBadParameter);
  EXPECT_EQ(Sent(), "");
  Feed("200 ok\r\n550 Permission denied\r\n550 Permission denied\r\n");
  EXPECT_EQ(FTPSymlink(&conn_, "target", "link"), 0);
  EXPECT_EQ(FTPSymlink(&conn_, "target", "link2"), kFtpErrSymlinkFailed);
  EXPECT_EQ(FTPUmask(&conn_, "022"), kFtpErrUmaskFailed);
  EXPECT_EQ(conn_.errNo, 0);
  EXPECT_EQ(Sent(), "SITE SYMLINK target link\r\nSITE SYMLINK target link2\r\nSITE UMASK 022\r\n");
}

}  // namespace
