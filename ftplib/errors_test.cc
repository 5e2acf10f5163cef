#include "ftplib/errors.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "strn/strn.h"

namespace {

struct CodeText {
  int code;
  const char *text;
};

// Every code with its text.
const CodeText kAll[] = {
    {kFtpNoErr, "no error"},
    {kFtpErrMisc, "miscellaneous error"},
    {kFtpErrGetHostName, "gethostname() failed"},
    {kFtpErrHostNameNoDomain, "hostname does not include domain name"},
    {kFtpErrSetLinger, "could not set linger mode"},
    {kFtpErrSetTypeOfService, "could not set type of service"},
    {kFtpErrSetOobInline, "could not enable out-of-band data inline"},
    {kFtpErrUnknownHost, "unknown host"},
    {kFtpErrNewStreamSocket, "could not get a new stream socket"},
    {kFtpErrDupSocket, "could not duplicate a socket"},
    {kFtpErrFdopenRead, "fdopen for reading failed"},
    {kFtpErrFdopenWrite, "fdopen for writing failed"},
    {kFtpErrGetSockName, "getsockname failed"},
    {kFtpErrBindDataSocket, "could not bind the data socket"},
    {kFtpErrListenDataSocket, "could not listen on the data socket"},
    {kFtpErrPassiveMode, "passive mode failed"},
    {kFtpErrBogusPortNumber, "server sent bogus port number"},
    {kFtpErrConnectDataSocket, "could not connect data socket"},
    {kFtpErrAcceptDataSocket, "could not accept data socket"},
    {kFtpErrSetRestartPoint, "could not set restart point"},
    {kFtpErrConnectMisc, "could not connect to remote host"},
    {kFtpErrConnectRetryable, "could not connect to remote host, but can try again"},
    {kFtpErrConnectRefused, "remote host refused connection"},
    {kFtpErrBadTransferType, "bad transfer type"},
    {kFtpErrInvalidDirParam, "invalid directory parameter"},
    {kFtpErrMallocFailed, "malloc failed"},
    {kFtpErrPwdFailed, "PWD failed"},
    {kFtpErrCwdFailed, "remote chdir failed"},
    {kFtpErrRmdFailed, "remote rmdir failed"},
    {kFtpErrBadLineList, "bad line list"},
    {kFtpErrUnimplementedOption, "unimplemented option"},
    {kFtpErrUnimplementedFunction, "unimplemented function"},
    {kFtpErrListFailed, "remote directory listing failed"},
    {kFtpErrRetrFailed, "could not retrieve remote file"},
    {kFtpErrStorFailed, "could not send file to remote host"},
    {kFtpErrFileWrite, "file write error"},
    {kFtpErrFileRead, "file read error"},
    {kFtpErrSocketWrite, "socket write error"},
    {kFtpErrSocketRead, "socket read error"},
    {kFtpErrOpenFailed, "could not open file"},
    {kFtpErrBadMagic, "bad magic number in FTP library structure"},
    {kFtpErrBadParameter, "bad parameter given to library"},
    {kFtpErrMkdFailed, "remote mkdir failed"},
    {kFtpErrCdupFailed, "remote cd .. failed"},
    {kFtpErrChmodFailed, "remote chmod failed"},
    {kFtpErrUmaskFailed, "remote umask failed"},
    {kFtpErrDeleFailed, "remote delete failed"},
    {kFtpErrSizeFailed, "remote file size inquiry failed"},
    {kFtpErrMdtmFailed, "remote file timestamp inquiry failed"},
    {kFtpErrTypeFailed, "remote transfer type change failed"},
    {kFtpErrSizeNotAvailable, "file size inquiries not understood by remote server"},
    {kFtpErrMdtmNotAvailable, "file timestamp inquiries not understood by remote server"},
    {kFtpErrRenameFailed, "could not rename remote file"},
    {kFtpErrGlobFailed, "could not do remote wildcard expansion"},
    {kFtpErrSetKeepAlive, "could not set keepalive option"},
    {kFtpErrDisconnectedInLogin, "remote host disconnected during login"},
    {kFtpErrUserRefused, "username was not accepted for login"},
    {kFtpErrUserOrPassRefused, "username and/or password was not accepted for login"},
    {kFtpErrLoginFailed, "login failed"},
    {kFtpErrInvalidReply, "invalid reply from server"},
    {kFtpErrControlClosed, "remote host closed control connection"},
    {kFtpErrNotConnected, "not connected"},
    {kFtpErrStartDataTransfer, "could not start data transfer"},
    {kFtpErrDataTransferFailed, "data transfer failed"},
    {kFtpErrPortFailed, "PORT failed"},
    {kFtpErrPasvFailed, "PASV failed"},
    {kFtpErrUtimeFailed, "UTIME failed"},
    {kFtpErrUtimeNotAvailable, "utime requests not understood by remote server"},
    {kFtpErrHelpFailed, "HELP failed"},
    {kFtpErrLocalDeleteFailed, "file deletion on local host failed"},
    {kFtpErrLseekFailed, "lseek failed"},
    {kFtpErrTransferAborted, "data transfer aborted by local user"},
    {kFtpErrSymlinkFailed, "SYMLINK failed"},
    {kFtpErrSymlinkNotAvailable, "symlink requests not understood by remote server"},
    {kFtpErrNoMatch, "no match"},
    {kFtpErrFeatFailed, "server features request failed"},
    {kFtpErrNoValidFiles, "no valid files were specified"},
    {kFtpErrNoTransferBuffer, "file transfer buffer has not been allocated"},
    {kFtpErrLocalFileNewer, "will not overwrite local file with older remote file"},
    {kFtpErrRemoteFileNewer, "will not overwrite remote file with older local file"},
    {kFtpErrSameFile, "local file appears to be the same as the remote file, no transfer necessary"},
    {kFtpErrMlsdFailed, "could not get extended directory information (MLSD)"},
    {kFtpErrMlstFailed, "could not get extended file or directory information (MLST)"},
    {kFtpErrMlstParse, "could not parse extended file or directory information"},
    {kFtpErrMlstNotAvailable, "server does not support extended file or directory information"},
    {kFtpErrMlsdNotAvailable, "server does not support extended directory information"},
    {kFtpErrStatFailed, "could not get information about specified file"},
    {kFtpErrStatFileNotAvailable, "server does not support file or directory information"},
    {kFtpErrNlstFailed, "could not get directory information about specified file"},
    {kFtpErrNlstFileNotAvailable, "server does not support directory information"},
    {kFtpErrNoSuchFile, "no such file or directory"},
    {kFtpErrCannotTellIfExists, "server provides no way to determine file existence"},
    {kFtpErrCannotTellType, "item exists, but cannot tell if it is a file or directory"},
    {kFtpErrNotADirectory, "not a directory"},
    {kFtpErrRecursionLimit, "directory recursion limit reached"},
    {kFtpErrControlTimedOut, "timed out while waiting for server response"},
    {kFtpErrDataTimedOut, "data transfer timed out"},
};

TEST(StrErrorTest, EveryCodeHasItsText) {
  std::set<int> seen;
  for (const CodeText &c : kAll) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(FTPStrError(c.code), c.text);
    EXPECT_TRUE(seen.insert(c.code).second);
  }
  EXPECT_EQ(seen.size(), 97u);  // 0, -1 and -100 to -194
  for (int e = -194; e <= -100; ++e) EXPECT_EQ(seen.count(e), 1u) << e;
}

TEST(StrErrorTest, PositiveCodesGiveTheSameTexts) {
  for (const CodeText &c : kAll) {
    if (c.code > -100) continue;
    EXPECT_STREQ(FTPStrError(-c.code), c.text) << c.code;
  }
  EXPECT_STREQ(FTPStrError(139), "bad parameter given to library");
}

TEST(StrErrorTest, OtherValuesAreUnrecognized) {
  const int values[] = {1, 2, 99, -2, -99, 195, -195, 1000, INT_MAX, INT_MIN, INT_MIN + 1};
  for (int v : values) EXPECT_STREQ(FTPStrError(v), "unrecognized error number") << v;
  EXPECT_STREQ(FTPStrError(-1), "miscellaneous error");
}

TEST(StrErrorTest, TableEndsInNull) {
  EXPECT_STREQ(gErrList[0], "gethostname() failed");
  EXPECT_STREQ(gErrList[94], "data transfer timed out");
  EXPECT_EQ(gErrList[95], nullptr);
}

class PerrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Strncpy(conn_.magic, kLibraryMagic, sizeof(conn_.magic));
    Strncpy(conn_.lastFTPCmdResultStr, "550 No such file.", sizeof(conn_.lastFTPCmdResultStr));
    conn_.errNo = kFtpErrCwdFailed;
    conn_.errLog = stderr;
  }
  std::string Perror(int result, int refusal, const char *first, const char *second) {
    testing::internal::CaptureStderr();
    FTPPerror(&conn_, result, refusal, first, second);
    return testing::internal::GetCapturedStderr();
  }
  FTPConnectionInfo conn_{};
};

TEST_F(PerrorTest, LinesByResultAndWords) {
  struct Case {
    int result;
    const char *first, *second;
    const char *line;
  };
  const int refusal = kFtpErrRetrFailed;
  const Case cases[] = {
      {0, "get", "f", ""},
      {refusal, "get", "f", "get f: server said: 550 No such file.\n"},
      {refusal, "get", nullptr, "get: server said: 550 No such file.\n"},
      {refusal, "", "f", "f: server said: 550 No such file.\n"},
      {refusal, nullptr, nullptr, "server said: 550 No such file.\n"},
      // The text is errNo's, not the result's.
      {kFtpErrSocketRead, "get", "f", "get f: remote chdir failed.\n"},
      {kFtpErrSocketRead, nullptr, "f", "f: remote chdir failed.\n"},
      {kFtpErrSocketRead, "get", "", "get: remote chdir failed.\n"},
      {kFtpErrSocketRead, "", "", "remote chdir failed.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Perror(c.result, refusal, c.first, c.second), c.line);
  }
}

std::vector<std::string> gErrorLines;
void CollectError(const FTPConnectionInfo *, const char *line) { gErrorLines.emplace_back(line); }

TEST_F(PerrorTest, LineGoesOnlyToTheSessionsErrorOutput) {
  conn_.errLog = nullptr;
  conn_.errLogProc = CollectError;
  gErrorLines.clear();
  EXPECT_EQ(Perror(kFtpErrSocketRead, kFtpErrRetrFailed, "get", "f"), "");
  EXPECT_EQ(gErrorLines, (std::vector<std::string>{"get f: remote chdir failed.\n"}));
}

TEST_F(PerrorTest, ServerTextIsNeverAFormat) {
  Strncpy(conn_.lastFTPCmdResultStr, "550 %s%n%s", sizeof(conn_.lastFTPCmdResultStr));
  EXPECT_EQ(Perror(-1, -1, "%s", nullptr), "%s: server said: 550 %s%n%s\n");
}

}  // namespace
