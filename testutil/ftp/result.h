// Checking what a library call returned, as every test of the library does:
// the result and the session's errNo at once, with the codes named.
//
// Conventions:
//  1. A result is 0 (or a count, or a reply class) on success and a negative
//     kFtpErr code on failure; the library stores a failure in errNo too.
//  2. The checks never stop the test (EXPECT_ style); each failure names the
//     call, the code it gave and the code wanted, by their kFtpErr names.
//
//   EXPECT_FTP_RESULT(FTPChdir(s.c, "gone"), s.conn, kFtpErrCwdFailed);
#ifndef KAVEX_TESTUTIL_FTP_RESULT_H
#define KAVEX_TESTUTIL_FTP_RESULT_H

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>

#include "ftplib/ftp.h"

namespace kvtest {

// The name of a result code, e.g. "kFtpErrCwdFailed (-125)", "kFtpNoErr (0)";
// any other value as its number.
inline std::string FtpResultName(int code) {
#define KV_CODE(c) {c, #c}
  static constexpr std::pair<int, const char *> kNames[] = {
      KV_CODE(kFtpNoErr), KV_CODE(kFtpErrMisc), KV_CODE(kFtpErrGetHostName), KV_CODE(kFtpErrHostNameNoDomain),
      KV_CODE(kFtpErrSetLinger), KV_CODE(kFtpErrSetTypeOfService), KV_CODE(kFtpErrSetOobInline),
      KV_CODE(kFtpErrUnknownHost), KV_CODE(kFtpErrNewStreamSocket), KV_CODE(kFtpErrDupSocket),
      KV_CODE(kFtpErrFdopenRead), KV_CODE(kFtpErrFdopenWrite), KV_CODE(kFtpErrGetSockName),
      KV_CODE(kFtpErrBindDataSocket), KV_CODE(kFtpErrListenDataSocket), KV_CODE(kFtpErrPassiveMode),
      KV_CODE(kFtpErrBogusPortNumber), KV_CODE(kFtpErrConnectDataSocket), KV_CODE(kFtpErrAcceptDataSocket),
      KV_CODE(kFtpErrSetRestartPoint), KV_CODE(kFtpErrConnectMisc), KV_CODE(kFtpErrConnectRetryable),
      KV_CODE(kFtpErrConnectRefused), KV_CODE(kFtpErrBadTransferType), KV_CODE(kFtpErrInvalidDirParam),
      KV_CODE(kFtpErrMallocFailed), KV_CODE(kFtpErrPwdFailed), KV_CODE(kFtpErrCwdFailed),
      KV_CODE(kFtpErrRmdFailed), KV_CODE(kFtpErrBadLineList), KV_CODE(kFtpErrUnimplementedOption),
      KV_CODE(kFtpErrUnimplementedFunction), KV_CODE(kFtpErrListFailed), KV_CODE(kFtpErrRetrFailed),
      KV_CODE(kFtpErrStorFailed), KV_CODE(kFtpErrFileWrite), KV_CODE(kFtpErrFileRead),
      KV_CODE(kFtpErrSocketWrite), KV_CODE(kFtpErrSocketRead), KV_CODE(kFtpErrOpenFailed),
      KV_CODE(kFtpErrBadMagic), KV_CODE(kFtpErrBadParameter), KV_CODE(kFtpErrMkdFailed),
      KV_CODE(kFtpErrCdupFailed), KV_CODE(kFtpErrChmodFailed), KV_CODE(kFtpErrUmaskFailed),
      KV_CODE(kFtpErrDeleFailed), KV_CODE(kFtpErrSizeFailed), KV_CODE(kFtpErrMdtmFailed),
      KV_CODE(kFtpErrTypeFailed), KV_CODE(kFtpErrSizeNotAvailable), KV_CODE(kFtpErrMdtmNotAvailable),
      KV_CODE(kFtpErrRenameFailed), KV_CODE(kFtpErrGlobFailed), KV_CODE(kFtpErrSetKeepAlive),
      KV_CODE(kFtpErrDisconnectedInLogin), KV_CODE(kFtpErrUserRefused), KV_CODE(kFtpErrUserOrPassRefused),
      KV_CODE(kFtpErrLoginFailed), KV_CODE(kFtpErrInvalidReply), KV_CODE(kFtpErrControlClosed),
      KV_CODE(kFtpErrNotConnected), KV_CODE(kFtpErrStartDataTransfer), KV_CODE(kFtpErrDataTransferFailed),
      KV_CODE(kFtpErrPortFailed), KV_CODE(kFtpErrPasvFailed), KV_CODE(kFtpErrUtimeFailed),
      KV_CODE(kFtpErrUtimeNotAvailable), KV_CODE(kFtpErrHelpFailed), KV_CODE(kFtpErrLocalDeleteFailed),
      KV_CODE(kFtpErrLseekFailed), KV_CODE(kFtpErrTransferAborted), KV_CODE(kFtpErrSymlinkFailed),
      KV_CODE(kFtpErrSymlinkNotAvailable), KV_CODE(kFtpErrNoMatch), KV_CODE(kFtpErrFeatFailed),
      KV_CODE(kFtpErrNoValidFiles), KV_CODE(kFtpErrNoTransferBuffer), KV_CODE(kFtpErrLocalFileNewer),
      KV_CODE(kFtpErrRemoteFileNewer), KV_CODE(kFtpErrSameFile), KV_CODE(kFtpErrMlsdFailed),
      KV_CODE(kFtpErrMlstFailed), KV_CODE(kFtpErrMlstParse), KV_CODE(kFtpErrMlstNotAvailable),
      KV_CODE(kFtpErrMlsdNotAvailable), KV_CODE(kFtpErrStatFailed), KV_CODE(kFtpErrStatFileNotAvailable),
      KV_CODE(kFtpErrNlstFailed), KV_CODE(kFtpErrNlstFileNotAvailable), KV_CODE(kFtpErrNoSuchFile),
      KV_CODE(kFtpErrCannotTellIfExists), KV_CODE(kFtpErrCannotTellType), KV_CODE(kFtpErrNotADirectory),
      KV_CODE(kFtpErrRecursionLimit), KV_CODE(kFtpErrControlTimedOut), KV_CODE(kFtpErrDataTimedOut),
  };
#undef KV_CODE
  // Every code: 0, kFtpErrMisc and -100 to -194.
  static_assert(std::size(kNames) == 2 + 95);
  for (const auto &[value, name] : kNames)
    if (value == code) return std::string(name) + " (" + std::to_string(code) + ")";
  return std::to_string(code);
}

// The formatter of the checks below: `got` is `want`, and the record's
// errNo is `wantErrNo` unless that is nullptr. Record is a session record,
// or anything else with the errNo a call left.
template <class Record>
::testing::AssertionResult FtpResultIs(const char *gotText, const char *recordText, const char *wantText, int got,
                                       const Record &record, int want, const int *wantErrNo) {
  const bool resultOk = got == want;
  const bool errNoOk = wantErrNo == nullptr || record.errNo == *wantErrNo;
  if (resultOk && errNoOk) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  if (!resultOk)
    failure << gotText << " gave " << FtpResultName(got) << ", not " << wantText << ", " << FtpResultName(want)
            << "\n";
  if (!errNoOk)
    failure << recordText << ".errNo is " << FtpResultName(record.errNo) << ", not " << FtpResultName(*wantErrNo)
            << "\n";
  return failure;
}

// EXPECT_FTP_RESULT's formatter: errNo is checked only for a failure.
template <class Record>
::testing::AssertionResult FtpResultFormat(const char *gotText, const char *recordText, const char *wantText, int got,
                                           const Record &record, int want) {
  return FtpResultIs(gotText, recordText, wantText, got, record, want, want < 0 ? &want : nullptr);
}

// EXPECT_FTP_RESULT_ERRNO's formatter.
template <class Record>
::testing::AssertionResult FtpResultErrNoFormat(const char *gotText, const char *recordText, const char *wantText,
                                                const char *, int got, const Record &record, int want,
                                                int wantErrNo) {
  return FtpResultIs(gotText, recordText, wantText, got, record, want, &wantErrNo);
}

}  // namespace kvtest

// The call `got` returned `want`; when `want` is a failure, conn.errNo (conn
// a session record, not a pointer) holds it too.
#define EXPECT_FTP_RESULT(got, conn, want) EXPECT_PRED_FORMAT3(::kvtest::FtpResultFormat, got, conn, want)

// The call `got` returned `want` and conn.errNo is `errNo`, whatever the
// result: for a success that must leave errNo alone, or a failure the
// library reports under another code.
#define EXPECT_FTP_RESULT_ERRNO(got, conn, want, errNo) \
  EXPECT_PRED_FORMAT4(::kvtest::FtpResultErrNoFormat, got, conn, want, errNo)

#endif
