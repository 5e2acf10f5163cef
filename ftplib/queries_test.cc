#include "ftplib/queries.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "ftplib/init.h"
#include "ftplib/internal/control.h"
#include "ftplib/session.h"
#include "testutil/ftp/fake_ftp.h"
#include "testutil/ftp/result.h"
#include "testutil/ftp/session.h"
#include "testutil/sockpair.h"

namespace {

using kvtest::FakeFtp;
using kvtest::FakeRule;
using kvtest::gLog;
using kvtest::Lines;
using kvtest::On;
using kvtest::OnLine;
using Rules = std::vector<FakeRule>;

constexpr int64_t kFiveGiB = 5368709120;
constexpr time_t kMarch4 = 1614834367;  // 2021-03-04 05:06:07 UTC
constexpr char kMarch4Text[] = "20210304050607";

FakeRule Answer(const char *verb, const std::string &reply) { return On(verb).Reply({reply}); }
FakeRule AnswerLine(const char *line, std::vector<std::string> reply) { return OnLine(line).Reply(std::move(reply)); }
FakeRule Closes(const char *verb) { return On(verb).CloseBefore(); }

const FakeRule kFeatWithMlst =
    On("FEAT").Reply({"211-Features:", " MDTM", " MLST type*;size*;modify*;", " SIZE", "211 End"});

// STAT replies: about one file, about nothing (header and trailer only), and
// a server status that ignores the name.
const std::vector<std::string> kStatOfFile = {"213-Status of f:", "-rw-r--r-- 1 0 0 12 Mar  4  2021 f",
                                              "213 End of status"};
const std::vector<std::string> kStatOfNothing = {"213-Status of NoSuchFile:", "213 End of status"};
const std::vector<std::string> kServerStatus = {"211-FTP server status:", "     Connected to 127.0.0.1",
                                                "     Logged in as ann", "211 End of status"};

// The start directory /home/ann, listed as a.txt and b.txt.
const FakeRule kStartListing = OnLine("NLST").Listing("a.txt\r\nb.txt\r\n");

// A logged-in session on the fake (PASV mode) that started in /home/ann and
// has moved to /pub since; transcripts start after the login.
class Queries : public kvtest::FakeSessionTest {
 protected:
  Queries() : FakeSessionTest({.xferTimeout = 3, .dataPortMode = kDataPortModePasv}) {}
  // The login's PWD comes first; then the case's rules; then the directories.
  static Rules WithLogin(const Rules &rules, bool mlst) {
    Rules all{On("PWD").Times(1).Reply({"257 \"/home/ann\" is the current directory."})};
    if (mlst) all.push_back(kFeatWithMlst);
    all.insert(all.end(), rules.begin(), rules.end());
    all.push_back(On("PWD").Reply({"257 \"/pub\" is the current directory."}));
    all.push_back(AnswerLine("CWD /pub", {"250 OK."}));
    all.push_back(AnswerLine("CWD /home/ann", {"250 OK."}));
    all.push_back(Answer("CWD", "550 No such directory."));
    return all;
  }
  void AfterLogin() override {
    ASSERT_STREQ(conn_.startingWorkingDirectory, "/home/ann");
    // The once-per-session fact selection has a test of its own.
    conn_.usedMLS = 1;
  }
};

// One operation on a fresh session: the server's answers (with or without
// MLST in its FEAT), the result (also in errNo when negative, unless the
// row says otherwise) and the exact commands sent. The operation checks its
// out values and the learned flags itself.
struct QueryCase {
  const char *name;
  Rules rules;
  bool mlst;
  std::function<int(FTPCIPtr)> op;
  int result;
  Lines sent;
  bool errNoIsResult = true;
};

class QueryOps : public Queries {
 protected:
  void RunAll(const std::vector<QueryCase> &cases) {
    for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      FakeFtp ftp(WithLogin(c.rules, c.mlst));
      const int fds = kvtest::OpenFdCount();
      Open(ftp);
      if (HasFatalFailure()) return;
      const int r = c.op(&conn_);
      if (c.errNoIsResult) {
        EXPECT_FTP_RESULT(r, conn_, c.result);
      } else {
        EXPECT_EQ(r, c.result);
      }
      FTPShutdownHost(&conn_);
      ASSERT_TRUE(ftp.WaitForSessionsEnded(1));
      EXPECT_EQ(kvtest::OpenFdCount(), fds);
      EXPECT_EQ(Sent(), c.sent);
    }
  }
};

TEST_F(QueryOps, Size) {
  RunAll({
      {"SixtyFourBitSize", {Answer("SIZE", "213 5368709120")}, false,
       [](FTPCIPtr c) {
         int64_t size = 0;
         const int r = FTPFileSize(c, "big", &size, 'I');
         EXPECT_EQ(size, kFiveGiB);
         EXPECT_EQ(c->hasSIZE, 1);
         return r;
       },
       0, {"TYPE I", "SIZE big"}},
      {"TypeInForceSendsNoType", {Answer("SIZE", "213 1000")}, false,
       [](FTPCIPtr c) {
         int64_t size = 0;
         const int r = FTPFileSize(c, "f", &size, 'A');
         EXPECT_EQ(size, 1000);
         return r;
       },
       0, {"SIZE f"}},
      {"NotImplementedIsLearnedAndNotAskedAgain", {Answer("SIZE", "502 Command not implemented.")}, false,
       [](FTPCIPtr c) {
         int64_t size = 0;
         EXPECT_EQ(FTPFileSize(c, "f", &size, 'I'), kFtpErrSizeNotAvailable);
         EXPECT_EQ(c->hasSIZE, 0);
         size = 0;
         const int r = FTPFileSize(c, "g", &size, 'I');
         EXPECT_EQ(size, -1);
         return r;
       },
       kFtpErrSizeNotAvailable, {"TYPE I", "SIZE f"}},
      {"RefusedForThisName", {Answer("SIZE", "550 No such file.")}, false,
       [](FTPCIPtr c) {
         int64_t size = 0;
         const int r = FTPFileSize(c, "f", &size, 'I');
         EXPECT_EQ(size, -1);
         EXPECT_EQ(c->hasSIZE, kCapabilityUnknown);
         return r;
       },
       kFtpErrSizeFailed, {"TYPE I", "SIZE f"}},
      {"NoNumberInTheReply", {Answer("SIZE", "213 unknown")}, false,
       [](FTPCIPtr c) {
         int64_t size = 0;
         const int r = FTPFileSize(c, "f", &size, 'I');
         EXPECT_EQ(size, -1);
         return r;
       },
       0, {"TYPE I", "SIZE f"}},
      {"TypeRefused", {Answer("TYPE", "504 Not that type.")}, false,
       [](FTPCIPtr c) {
         int64_t size = 0;
         const int r = FTPFileSize(c, "f", &size, 'I');
         EXPECT_EQ(size, -1);
         return r;
       },
       kFtpErrTypeFailed, {"TYPE I"}},
      {"ControlConnectionLost", {Closes("SIZE")}, false,
       [](FTPCIPtr c) {
         int64_t size = 0;
         const int r = FTPFileSize(c, "f", &size, 'I');
         EXPECT_EQ(size, -1);
         return r;
       },
       kFtpErrControlClosed, {"TYPE I", "SIZE f"}},
  });
}

// MLST of "f" into a fresh item; the item's type, size and time as text.
std::string MlstOf(FTPCIPtr c, const char *name, int *result) {
  MLstItem item{};
  *result = FTPMListOneFile(c, name, &item);
  if (*result != 0) return "";
  return std::string(1, static_cast<char>(item.ftype)) + " " + std::to_string(item.fsize) + " " +
         std::to_string(static_cast<long long>(item.ftime)) + " " + item.fname;
}

TEST_F(QueryOps, MlstOfOneName) {
  const std::string facts = std::string(" type=file;size=5368709120;modify=") + kMarch4Text + "; big";
  RunAll({
      {"FactLineParsed", {On("MLST").Reply({"250-Listing big", facts, "250 End"})}, true,
       [](FTPCIPtr c) {
         int r = 0;
         EXPECT_EQ(MlstOf(c, "big", &r), "- 5368709120 1614834367 big");
         return r;
       },
       0, {"MLST big"}},
      {"Directory", {On("MLST").Reply({"250-Listing sub", " type=dir;modify=20210304050607; sub", "250 End"})}, true,
       [](FTPCIPtr c) {
         int r = 0;
         EXPECT_EQ(MlstOf(c, "sub", &r), "d -1 1614834367 sub");
         return r;
       },
       0, {"MLST sub"}},
      {"RoxenIsNotAsked", {}, true,
       [](FTPCIPtr c) {
         c->serverType = kFtpServerRoxen;
         int r = 0;
         MlstOf(c, "f", &r);
         return r;
       },
       kFtpErrMlstNotAvailable, {}},
      {"OldKavexdIsNotAsked", {}, true,
       [](FTPCIPtr c) {
         c->serverType = kFtpServerKavexd;
         c->ietfCompatLevel = 19981200;
         int r = 0;
         MlstOf(c, "f", &r);
         return r;
       },
       kFtpErrMlstNotAvailable, {}},
      {"NotOfferedIsNotAsked", {}, false,
       [](FTPCIPtr c) {
         int r = 0;
         MlstOf(c, "f", &r);
         return r;
       },
       kFtpErrMlstNotAvailable, {}},
      {"NotImplementedIsLearnedAndNotAskedAgain", {Answer("MLST", "500 Unknown command.")}, true,
       [](FTPCIPtr c) {
         int r = 0;
         MlstOf(c, "f", &r);
         EXPECT_EQ(r, kFtpErrMlstNotAvailable);
         EXPECT_EQ(c->hasMLST, 0);
         MlstOf(c, "g", &r);
         return r;
       },
       kFtpErrMlstNotAvailable, {"MLST f"}},
      {"RefusedForThisName", {Answer("MLST", "550 No such file.")}, true,
       [](FTPCIPtr c) {
         int r = 0;
         MlstOf(c, "f", &r);
         EXPECT_EQ(c->hasMLST, 1);
         return r;
       },
       kFtpErrMlstFailed, {"MLST f"}},
      {"NoFactLine", {Answer("MLST", "250 f")}, true,
       [](FTPCIPtr c) {
         int r = 0;
         MlstOf(c, "f", &r);
         return r;
       },
       kFtpErrMlstFailed, {"MLST f"}},
      {"FactLineDoesNotParse", {On("MLST").Reply({"250-Listing f", " no facts here f", "250 End"})}, true,
       [](FTPCIPtr c) {
         int r = 0;
         MlstOf(c, "f", &r);
         return r;
       },
       kFtpErrMlstParse, {"MLST f"}},
      {"ControlConnectionLost", {Closes("MLST")}, true,
       [](FTPCIPtr c) {
         int r = 0;
         MlstOf(c, "f", &r);
         EXPECT_EQ(c->hasMLST, 1);
         return r;
       },
       kFtpErrControlClosed, {"MLST f"}},
  });
}

// FTPFileSizeAndModificationTime of "f" in type I; size and time as text.
std::string SizeAndTime(FTPCIPtr c, int *result) {
  int64_t size = 0;
  time_t mdtm = 0;
  *result = FTPFileSizeAndModificationTime(c, "f", &size, 'I', &mdtm);
  return std::to_string(size) + " " + std::to_string(static_cast<long long>(mdtm));
}

TEST_F(QueryOps, SizeAndModificationTime) {
  const std::string mdtmReply = std::string("213 ") + kMarch4Text;
  RunAll({
      {"FromMlst",
       {On("MLST").Reply(
           {"250-Listing f", std::string(" type=file;size=12;modify=") + kMarch4Text + "; f", "250 End"})},
       true,
       [](FTPCIPtr c) {
         int r = 0;
         EXPECT_EQ(SizeAndTime(c, &r), "12 1614834367");
         return r;
       },
       0, {"TYPE I", "MLST f"}},
      {"MlstWithoutASizeAsksNothingMore",
       {On("MLST").Reply({"250-Listing f", std::string(" type=file;modify=") + kMarch4Text + "; f", "250 End"})},
       true,
       [](FTPCIPtr c) {
         int r = 0;
         EXPECT_EQ(SizeAndTime(c, &r), "-1 1614834367");
         return r;
       },
       0, {"TYPE I", "MLST f"}},
      {"MlstNotImplementedFallsBackToSizeThenMdtm",
       {Answer("MLST", "500 Unknown command."), Answer("SIZE", "213 5368709120"), Answer("MDTM", mdtmReply)}, true,
       [](FTPCIPtr c) {
         int r = 0;
         EXPECT_EQ(SizeAndTime(c, &r), "5368709120 1614834367");
         return r;
       },
       0, {"TYPE I", "MLST f", "SIZE f", "MDTM f"}},
      {"WithoutMlstSizeThenMdtm", {Answer("SIZE", "213 12"), Answer("MDTM", mdtmReply)}, false,
       [](FTPCIPtr c) {
         int r = 0;
         EXPECT_EQ(SizeAndTime(c, &r), "12 1614834367");
         return r;
       },
       0, {"TYPE I", "SIZE f", "MDTM f"}},
      {"SizeRefusedSendsNoMdtm", {Answer("MLST", "500 Unknown command."), Answer("SIZE", "550 No such file.")}, true,
       [](FTPCIPtr c) {
         int r = 0;
         EXPECT_EQ(SizeAndTime(c, &r), "-1 -1");
         return r;
       },
       kFtpErrSizeFailed, {"TYPE I", "MLST f", "SIZE f"}},
      {"MdtmRefused", {Answer("SIZE", "213 12"), Answer("MDTM", "550 No such file.")}, false,
       [](FTPCIPtr c) {
         int r = 0;
         EXPECT_EQ(SizeAndTime(c, &r), "12 -1");
         return r;
       },
       kFtpErrMdtmFailed, {"TYPE I", "SIZE f", "MDTM f"}},
      {"ControlConnectionLostAtMlst", {Closes("MLST")}, true,
       [](FTPCIPtr c) {
         int r = 0;
         EXPECT_EQ(SizeAndTime(c, &r), "-1 -1");
         return r;
       },
       kFtpErrControlClosed, {"TYPE I", "MLST f"}},
  });
}

// STAT of "f" with the self-test already passed.
int StatOfF(FTPCIPtr c) {
  c->STATfileParamWorks = 1;
  return FTPFileExistsStat(c, "f");
}

TEST_F(QueryOps, StatReadings) {
  RunAll({
      {"ListingOfTheFileIsPresent", {On("STAT").Reply(kStatOfFile)}, false, StatOfF, 0, {"STAT f"}},
      {"OneLineIsPresent", {Answer("STAT", "213 f is here.")}, false, StatOfF, 0, {"STAT f"}},
      {"HeaderAndTrailerOnlyIsAbsent", {On("STAT").Reply(kStatOfNothing)}, false, StatOfF, kFtpErrStatFailed,
       {"STAT f"}},
      {"NoSuchFileOnTheSecondLineIsAbsent",
       {On("STAT").Reply({"211-Status of f:", "ls: f: No such file or directory", "total 0", "211 End"})}, false,
       StatOfF, kFtpErrStatFailed, {"STAT f"}},
      {"NotFoundOnTheSecondLineIsAbsent",
       {On("STAT").Reply({"211-Status of f:", "f: not found", "total 0", "211 End"})}, false, StatOfF,
       kFtpErrStatFailed, {"STAT f"}},
      {"OtherClassIsAbsent", {Answer("STAT", "550 f: No such file.")}, false, StatOfF, kFtpErrStatFailed,
       {"STAT f"}},
      {"ControlConnectionLost", {Closes("STAT")}, false, StatOfF, kFtpErrControlClosed, {"STAT f"}},
  });
}

// STAT of "f" on a fresh session: the self-test first.
int StatWithSelfTest(FTPCIPtr c) {
  EXPECT_EQ(c->STATfileParamWorks, kCapabilityUnknown);
  return FTPFileExistsStat(c, "f");
}

const Lines kStatSelfTest = {"STAT NoSuchFile", "PWD", "CWD /home/ann", "PASV", "NLST", "STAT b.txt", "CWD /pub"};

TEST_F(QueryOps, StatSelfTest) {
  const FakeRule noSuchFileAbsent = AnswerLine("STAT NoSuchFile", {"550 NoSuchFile: No such file."});
  Lines passed = kStatSelfTest;
  passed.insert(passed.end(), {"STAT f", "STAT g"});
  RunAll({
      {"PassesOnceThenOnlyTheNameIsAsked",
       {noSuchFileAbsent, kStartListing, AnswerLine("STAT b.txt", kStatOfFile), On("STAT").Reply(kStatOfFile)}, false,
       [](FTPCIPtr c) {
         EXPECT_EQ(StatWithSelfTest(c), 0);
         EXPECT_EQ(c->STATfileParamWorks, 1);
         return FTPFileExistsStat(c, "g");
       },
       0, passed},
      {"NoSuchFileShownPresentMakesStatUnusable", {On("STAT").Reply(kServerStatus)}, false,
       [](FTPCIPtr c) {
         EXPECT_EQ(StatWithSelfTest(c), kFtpErrStatFileNotAvailable);
         EXPECT_EQ(c->STATfileParamWorks, 0);
         return FTPFileExistsStat(c, "g");  // sends nothing
       },
       kFtpErrStatFileNotAvailable, {"STAT NoSuchFile"}},
      {"LastNameShownAbsentMakesStatUnusable", {noSuchFileAbsent, kStartListing, On("STAT").Reply(kStatOfNothing)},
       false,
       [](FTPCIPtr c) {
         const int r = StatWithSelfTest(c);
         EXPECT_EQ(c->STATfileParamWorks, 0);
         return r;
       },
       kFtpErrStatFileNotAvailable, kStatSelfTest},
      {"EmptyStartDirectoryMakesStatUnusable", {noSuchFileAbsent, OnLine("NLST").Listing("")}, false,
       [](FTPCIPtr c) {
         const int r = StatWithSelfTest(c);
         EXPECT_EQ(c->STATfileParamWorks, 0);
         return r;
       },
       kFtpErrStatFileNotAvailable, {"STAT NoSuchFile", "PWD", "CWD /home/ann", "PASV", "NLST", "CWD /pub"}},
      {"RefusedStartListingMakesStatUnusable", {noSuchFileAbsent, AnswerLine("NLST", {"550 No files."})}, false,
       [](FTPCIPtr c) {
         const int r = StatWithSelfTest(c);
         EXPECT_EQ(c->STATfileParamWorks, 0);
         return r;
       },
       kFtpErrStatFileNotAvailable, {"STAT NoSuchFile", "PWD", "CWD /home/ann", "PASV", "NLST", "CWD /pub"}},
      {"StartDirectoryCannotBeEnteredLeavesItOpen",
       {noSuchFileAbsent, AnswerLine("CWD /home/ann", {"550 Gone."})}, false,
       [](FTPCIPtr c) {
         EXPECT_EQ(StatWithSelfTest(c), kFtpErrCwdFailed);
         EXPECT_EQ(c->STATfileParamWorks, kCapabilityUnknown);
         return FTPFileExistsStat(c, "f");  // tries again
       },
       kFtpErrCwdFailed, {"STAT NoSuchFile", "PWD", "CWD /home/ann", "STAT NoSuchFile", "PWD", "CWD /home/ann"}},
      {"PwdGivesNoDirectoryLeavesItOpen", {noSuchFileAbsent, Answer("PWD", "257 \"unterminated")}, false,
       [](FTPCIPtr c) {
         const int r = StatWithSelfTest(c);
         EXPECT_EQ(c->STATfileParamWorks, kCapabilityUnknown);
         return r;
       },
       kFtpErrPwdFailed, {"STAT NoSuchFile", "PWD"}},
      {"FailedReturnToTheRememberedDirectory",
       {noSuchFileAbsent, kStartListing, AnswerLine("STAT b.txt", kStatOfFile), AnswerLine("CWD /pub", {"550 Gone."})},
       false, StatWithSelfTest, kFtpErrCdupFailed, kStatSelfTest},
      {"ControlConnectionLostLeavesItOpen", {Closes("STAT")}, false,
       [](FTPCIPtr c) {
         const int r = StatWithSelfTest(c);
         EXPECT_EQ(c->STATfileParamWorks, kCapabilityUnknown);
         return r;
       },
       kFtpErrControlClosed, {"STAT NoSuchFile"}},
  });
}

// NLST of "f" with the self-test already passed.
int NlstOfF(FTPCIPtr c) {
  c->NLSTfileParamWorks = 1;
  return FTPFileExistsNlst(c, "f");
}

TEST_F(QueryOps, NlstReadings) {
  RunAll({
      {"NameListedIsPresent", {OnLine("NLST f").Listing("f\r\n")}, false, NlstOfF, 0, {"PASV", "NLST f"}},
      {"RefusedIsAbsent", {AnswerLine("NLST f", {"550 No files found."})}, false, NlstOfF, kFtpErrNlstFailed,
       {"PASV", "NLST f"}},
      {"EmptyIsAbsent", {OnLine("NLST f").Listing("")}, false, NlstOfF, kFtpErrNlstFailed, {"PASV", "NLST f"}},
      {"NotFoundOnTheLastLineIsAbsent", {OnLine("NLST f").Listing("x: Not Found\r\n")}, false, NlstOfF,
       kFtpErrNlstFailed, {"PASV", "NLST f"}},
      {"NoSuchFileOnTheLastLineIsAbsent", {OnLine("NLST f").Listing("ls: f: No such file or directory\r\n")}, false,
       NlstOfF, kFtpErrNlstFailed, {"PASV", "NLST f"}},
      {"CapitalisedNoSuchFileIsAbsent", {OnLine("NLST f").Listing("f: No Such File\r\n")}, false, NlstOfF,
       kFtpErrNlstFailed, {"PASV", "NLST f"}},
      {"ControlConnectionLost", {OnLine("NLST f").CloseBefore()}, false, NlstOfF, kFtpErrControlClosed,
       {"PASV", "NLST f"}},
      // Port 1 on the loopback host: nobody listens there.
      {"DataConnectionFails", {Answer("PASV", "227 Entering Passive Mode (127,0,0,1,0,1).")}, false, NlstOfF,
       kFtpErrConnectDataSocket, {"PASV"}},
  });
}

int NlstWithSelfTest(FTPCIPtr c) {
  EXPECT_EQ(c->NLSTfileParamWorks, kCapabilityUnknown);
  return FTPFileExistsNlst(c, "f");
}

TEST_F(QueryOps, NlstSelfTest) {
  const FakeRule noSuchFileAbsent = AnswerLine("NLST NoSuchFile", {"550 No such file."});
  const Lines selfTest = {"PASV",          "NLST NoSuchFile", "PWD",  "CWD /home/ann", "PASV",
                          "NLST",          "PASV",            "NLST b.txt", "CWD /pub"};
  Lines passed = selfTest;
  passed.insert(passed.end(), {"PASV", "NLST f"});
  RunAll({
      {"Passes",
       {noSuchFileAbsent, kStartListing, OnLine("NLST b.txt").Listing("b.txt\r\n"), OnLine("NLST f").Listing("f\r\n")},
       false,
       [](FTPCIPtr c) {
         const int r = NlstWithSelfTest(c);
         EXPECT_EQ(c->NLSTfileParamWorks, 1);
         return r;
       },
       0, passed},
      {"NoSuchFileShownPresentMakesNlstUnusable", {OnLine("NLST NoSuchFile").Listing("a.txt\r\nb.txt\r\n")}, false,
       [](FTPCIPtr c) {
         EXPECT_EQ(NlstWithSelfTest(c), kFtpErrNlstFileNotAvailable);
         EXPECT_EQ(c->NLSTfileParamWorks, 0);
         return FTPFileExistsNlst(c, "g");  // sends nothing
       },
       kFtpErrNlstFileNotAvailable, {"PASV", "NLST NoSuchFile"}},
      {"LastNameShownAbsentMakesNlstUnusable",
       {noSuchFileAbsent, kStartListing, OnLine("NLST b.txt").Listing("b.txt: Not Found\r\n")}, false,
       [](FTPCIPtr c) {
         const int r = NlstWithSelfTest(c);
         EXPECT_EQ(c->NLSTfileParamWorks, 0);
         return r;
       },
       kFtpErrNlstFileNotAvailable, selfTest},
      {"StartDirectoryCannotBeEnteredLeavesItOpen",
       {noSuchFileAbsent, AnswerLine("CWD /home/ann", {"550 Gone."})}, false,
       [](FTPCIPtr c) {
         const int r = NlstWithSelfTest(c);
         EXPECT_EQ(c->NLSTfileParamWorks, kCapabilityUnknown);
         return r;
       },
       kFtpErrCwdFailed, {"PASV", "NLST NoSuchFile", "PWD", "CWD /home/ann"}},
  });
}

TEST_F(QueryOps, Exists) {
  const FakeRule mdtmNotImplemented = Answer("MDTM", "500 Unknown command.");
  const FakeRule sizeNotImplemented = Answer("SIZE", "502 Command not implemented.");
  const auto exists = [](FTPCIPtr c) { return FTPFileExists(c, "f"); };
  // What the upload engine asks: only STAT and NLST.
  const auto byStatOrNlst = [](FTPCIPtr c) {
    return FTPFileExists2(c, "f", /*tryMDTM=*/0, /*trySIZE=*/0, /*tryMLST=*/0, /*trySTAT=*/1, /*tryNLST=*/1);
  };
  RunAll({
      {"MdtmAnswers", {Answer("MDTM", "213 20210304050607")}, false, exists, 0, {"MDTM f"}},
      {"MdtmRefusedIsAbsent", {Answer("MDTM", "550 No such file.")}, false, exists, kFtpErrNoSuchFile, {"MDTM f"}},
      {"SizeAnswersWhenMdtmIsNotImplemented", {mdtmNotImplemented, Answer("SIZE", "213 12")}, false, exists, 0,
       {"MDTM f", "TYPE I", "SIZE f"}},
      {"MlstRefusedIsAbsent", {mdtmNotImplemented, sizeNotImplemented, Answer("MLST", "550 No such file.")}, true,
       exists, kFtpErrNoSuchFile, {"MDTM f", "TYPE I", "SIZE f", "MLST f"}},
      {"ControlConnectionLostAtMlstIsNotAbsent", {mdtmNotImplemented, sizeNotImplemented, Closes("MLST")}, true,
       exists, kFtpErrControlClosed, {"MDTM f", "TYPE I", "SIZE f", "MLST f"}},
      {"StatAnswers", {AnswerLine("STAT NoSuchFile", {"550 No such file."}), kStartListing,
                       On("STAT").Reply(kStatOfFile)},
       false, byStatOrNlst, 0, {"STAT NoSuchFile", "PWD", "CWD /home/ann", "PASV", "NLST", "STAT b.txt", "CWD /pub",
                                "STAT f"}},
      {"ControlConnectionLostAtStatIsNotAbsent", {Closes("STAT")}, false, byStatOrNlst, kFtpErrControlClosed,
       {"STAT NoSuchFile"}},
      {"StatAndNlstBothUnusable", {On("STAT").Reply(kServerStatus), OnLine("NLST NoSuchFile").Listing("a.txt\r\n")},
       false,
       [](FTPCIPtr c) {
         EXPECT_EQ(FTPFileExists2(c, "f", /*tryMDTM=*/0, /*trySIZE=*/0, /*tryMLST=*/0, /*trySTAT=*/1, /*tryNLST=*/1),
                   kFtpErrCannotTellIfExists);
         EXPECT_EQ(c->STATfileParamWorks, 0);
         EXPECT_EQ(c->NLSTfileParamWorks, 0);
         c->errNo = 0;
         return FTPFileExists2(c, "g", /*tryMDTM=*/0, /*trySIZE=*/0, /*tryMLST=*/0, /*trySTAT=*/1,
                               /*tryNLST=*/1);  // learned: sends nothing
       },
       kFtpErrCannotTellIfExists, {"STAT NoSuchFile", "PASV", "NLST NoSuchFile"}},
  });
}

TEST_F(QueryOps, TypeOfAName) {
  const FakeRule cwdIntoSub = AnswerLine("CWD sub", {"250 OK."});
  const FakeRule mdtmOfF = Answer("MDTM", "213 20210304050607");
  const auto type = [](FTPCIPtr c, const char *name) {
    int t = -5;
    const int r = FTPFileType(c, name, &t);
    return r == 0 ? t : r;
  };
  RunAll({
      {"FromMlst", {On("MLST").Reply({"250-Listing sub", " type=dir; sub", "250 End"})}, true,
       [&](FTPCIPtr c) { return type(c, "sub"); }, 'd', {"MLST sub"}},
      {"CwdEntersADirectoryAndComesBack", {cwdIntoSub}, false, [&](FTPCIPtr c) { return type(c, "sub"); }, 'd',
       {"PWD", "CWD sub", "CWD /pub"}},
      {"IsDirWhenCwdEnters", {cwdIntoSub}, false, [](FTPCIPtr c) { return FTPIsDir(c, "sub"); }, 1,
       {"PWD", "CWD sub", "CWD /pub"}},
      {"IsRegularFileWhenCwdEnters", {cwdIntoSub}, false, [](FTPCIPtr c) { return FTPIsRegularFile(c, "sub"); }, 0,
       {"PWD", "CWD sub", "CWD /pub"}},
      {"MlstRefusedCwdFailsMdtmAnswersKindStaysOpen", {Answer("MLST", "550 Not here."), mdtmOfF}, true,
       [](FTPCIPtr c) {
         int t = -5;
         const int r = FTPFileType(c, "f", &t);
         EXPECT_EQ(t, 0);
         return r;
       },
       kFtpErrCannotTellType, {"MLST f", "PWD", "CWD f", "MDTM f"}, false},
      {"KindOpenIsNotADirectory", {mdtmOfF}, false, [](FTPCIPtr c) { return FTPIsDir(c, "f"); }, 0,
       {"PWD", "CWD f", "MDTM f"}},
      {"KindOpenIsARegularFile", {mdtmOfF}, false, [](FTPCIPtr c) { return FTPIsRegularFile(c, "f"); }, 1,
       {"PWD", "CWD f", "MDTM f"}},
      {"AbsentName", {Answer("MDTM", "550 No such file.")}, false, [](FTPCIPtr c) { return FTPIsDir(c, "f"); },
       kFtpErrNoSuchFile, {"PWD", "CWD f", "MDTM f"}},
      {"ControlConnectionLostAtMlstIsNotANonDirectory", {Closes("MLST")}, true,
       [](FTPCIPtr c) { return FTPIsDir(c, "f"); }, kFtpErrControlClosed, {"MLST f"}},
      {"ControlConnectionLostAtCwd", {Closes("CWD")}, false, [](FTPCIPtr c) { return FTPIsDir(c, "f"); },
       kFtpErrControlClosed, {"PWD", "CWD f"}},
      {"ControlConnectionLostAtStatOfTheFallback",
       {Answer("MDTM", "500 Unknown command."), Answer("SIZE", "500 Unknown command."), Closes("STAT")}, false,
       [](FTPCIPtr c) { return FTPIsRegularFile(c, "f"); }, kFtpErrControlClosed,
       {"PWD", "CWD f", "MDTM f", "TYPE I", "SIZE f", "STAT NoSuchFile"}},
      {"FailedReturnToTheRememberedDirectory", {cwdIntoSub, AnswerLine("CWD /pub", {"550 Gone."})}, false,
       [](FTPCIPtr c) { return FTPIsDir(c, "sub"); }, kFtpErrCdupFailed, {"PWD", "CWD sub", "CWD /pub"}},
      {"PwdGivesNoDirectoryChangesNothing", {Answer("PWD", "257 \"unterminated"), cwdIntoSub}, false,
       [](FTPCIPtr c) { return FTPIsDir(c, "sub"); }, kFtpErrPwdFailed, {"PWD"}},
  });
}

TEST_F(Queries, EntryChecks) {
  int64_t size = 0;
  time_t mdtm = 0;
  int type = 0;
  EXPECT_EQ(FTPFileSize(nullptr, "f", &size, 'I'), kFtpErrBadParameter);
  EXPECT_EQ(FTPFileSizeAndModificationTime(nullptr, "f", &size, 'I', &mdtm), kFtpErrBadParameter);
  EXPECT_EQ(FTPFileExistsStat(nullptr, "f"), kFtpErrBadParameter);
  EXPECT_EQ(FTPFileExistsNlst(nullptr, "f"), kFtpErrBadParameter);
  EXPECT_EQ(FTPFileType(nullptr, "f", &type), kFtpErrBadParameter);
  EXPECT_EQ(FTPIsDir(nullptr, "f"), kFtpErrBadParameter);
  EXPECT_EQ(FTPIsRegularFile(nullptr, "f"), kFtpErrBadParameter);
  FTPConnectionInfo blank{};
  EXPECT_EQ(FTPFileSize(&blank, "f", &size, 'I'), kFtpErrBadMagic);
  EXPECT_EQ(FTPFileType(&blank, "f", &type), kFtpErrBadMagic);
  EXPECT_EQ(FTPIsDir(&blank, "f"), kFtpErrBadMagic);
  EXPECT_EQ(blank.errNo, 0);

  FakeFtp ftp(WithLogin({}, false));
  Open(ftp);
  conn_.errNo = 0;
  EXPECT_EQ(FTPFileSize(&conn_, nullptr, &size, 'I'), kFtpErrBadParameter);
  EXPECT_EQ(FTPFileSize(&conn_, "f", nullptr, 'I'), kFtpErrBadParameter);
  EXPECT_EQ(FTPFileSizeAndModificationTime(&conn_, "f", &size, 'I', nullptr), kFtpErrBadParameter);
  EXPECT_EQ(FTPFileExistsStat(&conn_, nullptr), kFtpErrBadParameter);
  EXPECT_EQ(FTPFileExistsNlst(&conn_, nullptr), kFtpErrBadParameter);
  EXPECT_EQ(conn_.errNo, 0);
  EXPECT_FTP_RESULT(FTPFileType(&conn_, "", &type), conn_, kFtpErrBadParameter);
  EXPECT_EQ(FTPIsRegularFile(&conn_, ""), kFtpErrBadParameter);
  EXPECT_FTP_RESULT(FTPIsDir(&conn_, ""), conn_, kFtpErrInvalidDirParam);
  EXPECT_EQ(FTPIsDir(&conn_, nullptr), kFtpErrInvalidDirParam);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(QueryOps, FactSelectionGoesOutOnceBeforeTheFirstMlst) {
  FakeFtp ftp(WithLogin(
      {On("MLST").Reply({"250-Listing f", " type=file;size=3;modify=20200102030405; f", "250 End"})}, true));
  Open(ftp);
  conn_.usedMLS = 0;
  MLstItem item;
  EXPECT_EQ(FTPMListOneFile(&conn_, "f", &item), 0);
  EXPECT_EQ(FTPMListOneFile(&conn_, "f", &item), 0);
  EXPECT_EQ(item.fsize, 3);
  const Lines sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(sent[0].starts_with("OPTS MLST ")) << sent[0];
  EXPECT_EQ(sent[1], "MLST f");
  EXPECT_EQ(sent[2], "MLST f");
}

TEST_F(QueryOps, FactLineFillingAWholeReplyLineIsNotTrusted) {
  // 158 bytes may be a line that lost its end: refuse it rather than parse a cut name.
  const std::string facts = " type=file;size=3; " + std::string(158 - 19, 'n');
  FakeFtp ftp(WithLogin({On("MLST").Reply({"250-Listing", facts, "250 End"})}, true));
  Open(ftp);
  MLstItem item;
  EXPECT_EQ(FTPMListOneFile(&conn_, "f", &item), kFtpErrMlstParse);
}

}  // namespace
