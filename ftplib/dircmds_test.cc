/*
 * Runs the directory commands against a scripted fake server and compares the return code, the
 * error record and the exact commands that reached the wire. A case lists server answers as rules
 * in order of precedence, and WithLogin wraps them so that the login finds its directory and later
 * PWDs have a fallback. The server is built first, then descriptors are counted, then Open logs
 * in, and ExpectNoLeak closes the case against that count. Tables that share the same checks go
 * through RunAll; those needing a buffer, a time or a transfer type loop by themselves.
 */
#include "ftplib/dircmds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ftplib/init.h"
#include "ftplib/linelist.h"
#include "ftplib/session.h"
#include "strn/strn.h"
#include "testutil/ftp/fake_ftp.h"
#include "testutil/ftp/lists.h"
#include "testutil/ftp/result.h"
#include "testutil/ftp/session.h"
#include "testutil/sockpair.h"

namespace {

using kvtest::FakeFtp;
using kvtest::FakeRule;
using kvtest::gLog;
using kvtest::Lines;
using kvtest::LinesOf;
using kvtest::On;
using kvtest::OnLine;
using kvtest::OnPrefix;
using Rules = std::vector<FakeRule>;

// Matches the verb whatever its argument, so Answer("CWD", ...) also catches "CWD a/b". A rule
// made with OnLine for one exact command has to stand before it in the list to take effect.
FakeRule Answer(const char *verb, const char *reply) { return On(verb).Reply({reply}); }

// WithLogin adds this last, so a case that scripts its own PWD answer takes precedence over it.
const FakeRule kHomeDir = On("PWD").Reply({"257 \"/home/ann\" is the current directory."});
// Answers the change back to the start directory that ends a recursive operation. It must precede
// a general CWD refusal; a case that leaves it out makes the return itself fail.
const FakeRule kBackHome = OnLine("CWD /home/ann").Reply({"250 OK."});

// A logged-in session on the fake, whose start directory is /home/ann;
// transcripts and error lines start after the login.
class DirCmds : public kvtest::FakeSessionTest {
 protected:
  // The login's PWD comes first; then the case's rules; then PWD as /home/ann.
  static Rules WithLogin(const Rules &rules) {
    // Limited to one use so that the login learns /home/ann even when the case scripts a broken
    // PWD. The broken answer then meets the operation under test and not the login.
    Rules all{On("PWD").Times(1).Reply({"257 \"/home/ann\""})};
    all.insert(all.end(), rules.begin(), rules.end());
    all.push_back(kHomeDir);
    return all;
  }
};

// One operation on a fresh session: the server's answers, then the result
// (also in errNo when negative), the commands sent and the error lines.
struct OpCase {
  const char *name;
  // Earlier rules win, so exact lines go before whole verbs.
  Rules rules;
  std::function<int(FTPCIPtr)> op;
  int result;
  // The full transcript in order: a command too many fails the case just as a missing one does.
  Lines sent;
  Lines errors;
};

// Table runner for operations whose whole effect shows in the result, the transcript and the error
// lines.
class DirOps : public DirCmds {
 protected:
  void RunAll(const std::vector<OpCase> &cases) {
    for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      // Each case gets its own server and login, so used-up rules or a changed directory cannot
      // carry over to the next one.
      FakeFtp ftp(WithLogin(c.rules));
      // Counted before Open, so descriptors the session opens and fails to close show up as a
      // difference.
      const int fds = kvtest::OpenFdCount();
      Open(ftp);
      const int r = c.op(&conn_);
      EXPECT_FTP_RESULT(r, conn_, c.result);
      EXPECT_EQ(Sent(), c.sent);
      EXPECT_EQ(gLog.error, c.errors);
      ExpectNoLeak(ftp, fds);
    }
  }
};

// Only the exact string ".." becomes CDUP; "../x" goes out as CWD. A refusal of either verb gives
// the same code, and an empty or null directory is rejected before anything is sent.
TEST_F(DirOps, Chdir) {
  RunAll({
      {"DotDotIsCdup", {Answer("CDUP", "250 OK.")}, [](FTPCIPtr c) { return FTPChdir(c, ".."); }, 0, {"CDUP"}, {}},
      {"RelativeUpIsCwd", {Answer("CWD", "250 OK.")}, [](FTPCIPtr c) { return FTPChdir(c, "../x"); }, 0,
       {"CWD ../x"}, {}},
      {"CwdRefused", {Answer("CWD", "550 No such directory.")}, [](FTPCIPtr c) { return FTPChdir(c, "nope"); },
       kFtpErrCwdFailed, {"CWD nope"}, {}},
      {"CdupRefused", {Answer("CDUP", "550 At the top.")}, [](FTPCIPtr c) { return FTPChdir(c, ".."); },
       kFtpErrCwdFailed, {"CDUP"}, {}},
      {"EmptyDirectory", {}, [](FTPCIPtr c) { return FTPChdir(c, ""); }, kFtpErrInvalidDirParam, {}, {}},
      {"NoDirectory", {}, [](FTPCIPtr c) { return FTPChdir(c, nullptr); }, kFtpErrInvalidDirParam, {}, {}},
  });
}

TEST_F(DirOps, Mkdir) {
  // Only "a" exists. "CWD a/b/c/" and "CWD a/b" miss the exact rule and get the 550, so the walk
  // strips the trailing slash, backs up to "a" and has "b/c" left to create. MKD b and MKD b/c
  // follow, both relative to "a", before the return home.
  const Rules onlyA{OnLine("CWD a").Reply({"250 OK."}), kBackHome, Answer("CWD", "550 No such directory."),
                    Answer("MKD", "257 Created.")};
  // No directory but home can be entered, so a relative name is created from the start directory,
  // while an absolute one runs out of ancestors.
  const Rules nothingExists{kBackHome, Answer("CWD", "550 No such directory."), Answer("MKD", "257 Created.")};
  // One character too many for the walk's copy: cut, its last name would
  // lose a character and be created under another name.
  const std::string tooLong = "top/" + std::string(200, 'x') + "/" + std::string(kMaxMkdirPath - 204, 'y');
  // The long path has 4 + 200 + 1 + 307 = 512 characters, one above kMaxMkdirPath, and is refused
  // before even the PWD. For "/new/sub" the walk stops once only the leading slash is left, so no
  // MKD is sent. ReturnRefused fails although its directory was created, because the session could
  // not get back to where it started.
  RunAll({
      {"One", {Answer("MKD", "257 Created.")}, [](FTPCIPtr c) { return FTPMkdir(c, "x", 0); }, 0, {"MKD x"}, {}},
      {"OneRefused", {Answer("MKD", "550 Permission denied.")}, [](FTPCIPtr c) { return FTPMkdir(c, "x", 0); },
       kFtpErrMkdFailed, {"MKD x"}, {"MKD x failed; [Permission denied.]\n"}},
      {"EmptyName", {}, [](FTPCIPtr c) { return FTPMkdir(c, "", 1); }, kFtpErrInvalidDirParam, {}, {}},
      {"PathTooLongForTheWalk", nothingExists, [&](FTPCIPtr c) { return FTPMkdir(c, tooLong.c_str(), 1); },
       kFtpErrInvalidDirParam, {}, {}},
      {"PathBelowTheDeepestExistingAncestor", onlyA, [](FTPCIPtr c) { return FTPMkdir(c, "a/b/c/", 1); }, 0,
       {"PWD", "CWD a/b/c/", "CWD a/b", "CWD a", "MKD b", "MKD b/c", "CWD /home/ann"}, {}},
      {"SingleMissingName", nothingExists, [](FTPCIPtr c) { return FTPMkdir(c, "newdir", 1); }, 0,
       {"PWD", "CWD newdir", "MKD newdir", "CWD /home/ann"}, {}},
      {"ExistingPathCreatesNothing", {Answer("CWD", "250 OK.")}, [](FTPCIPtr c) { return FTPMkdir(c, "a/b", 1); }, 0,
       {"PWD", "CWD a/b", "CWD /home/ann"}, {}},
      {"NoAncestorBelowTheRoot", nothingExists, [](FTPCIPtr c) { return FTPMkdir(c, "/new/sub", 1); },
       kFtpErrMkdFailed, {"PWD", "CWD /new/sub", "CWD /new", "CWD /home/ann"}, {}},
      {"LevelRefused",
       {OnLine("CWD x").Reply({"250 OK."}), kBackHome, Answer("CWD", "550 No such directory."),
        Answer("MKD", "550 Permission denied.")},
       [](FTPCIPtr c) { return FTPMkdir(c, "x/y", 1); }, kFtpErrMkdFailed,
       {"PWD", "CWD x/y", "CWD x", "MKD y", "CWD /home/ann"}, {"Cwd=/home/ann; MKD y failed; [Permission denied.]\n"}},
      {"ReturnRefused", {Answer("CWD", "550 No such directory."), Answer("MKD", "257 Created.")},
       [](FTPCIPtr c) { return FTPMkdir(c, "n", 1); }, kFtpErrCdupFailed, {"PWD", "CWD n", "MKD n", "CWD /home/ann"},
       {}},
      // Without a known directory to return to, nothing is changed.
      {"PwdGivesNoDirectory", {Answer("PWD", "257 \"unterminated"), Answer("CWD", "250 OK.")},
       [](FTPCIPtr c) { return FTPMkdir(c, "a/b", 1); }, kFtpErrPwdFailed, {"PWD"}, {}},
  });
}

// RNFR must be answered with class 3. A 250 is treated as a failure and RNTO is held back, even
// though the server would have accepted it.
TEST_F(DirOps, Rename) {
  const auto rename = [](FTPCIPtr c) { return FTPRename(c, "old", "new"); };
  RunAll({
      {"Renamed", {Answer("RNFR", "350 Ready."), Answer("RNTO", "250 Renamed.")}, rename, 0, {"RNFR old", "RNTO new"},
       {}},
      {"RnfrAnsweredWithClassTwo", {Answer("RNFR", "250 Hmm."), Answer("RNTO", "250 Renamed.")}, rename,
       kFtpErrRenameFailed, {"RNFR old"}, {}},
      {"RnfrRefused", {Answer("RNFR", "550 No such file.")}, rename, kFtpErrRenameFailed, {"RNFR old"}, {}},
      {"RntoRefused", {Answer("RNFR", "350 Ready."), Answer("RNTO", "553 Not allowed.")}, rename,
       kFtpErrRenameFailed, {"RNFR old", "RNTO new"}, {}},
  });
}

// Globbing off: the pattern is the one name, sent as it stands.
TEST_F(DirOps, ChmodDeleteAndRmdirOfOneName) {
  // "*.txt" reaches the server unexpanded and no listing is requested. Deleting "d" with recursion
  // first tries DELE, then a plain RMD; since that succeeds, the tree walk is not entered. A
  // recurse value of 2 does not count as set, so the refusal of DELE is final.
  RunAll({
      {"Chmod", {OnPrefix("SITE CHMOD").Reply({"200 Done."})},
       [](FTPCIPtr c) { return FTPChmod(c, "*.txt", "644", 0); }, 0, {"SITE CHMOD 644 *.txt"}, {}},
      {"ChmodRefused", {OnPrefix("SITE CHMOD").Reply({"550 Not yours."})},
       [](FTPCIPtr c) { return FTPChmod(c, "f", "644", 0); }, kFtpErrChmodFailed, {"SITE CHMOD 644 f"}, {}},
      {"Delete", {Answer("DELE", "250 Deleted.")}, [](FTPCIPtr c) { return FTPDelete(c, "f", 0, 0); }, 0,
       {"DELE f"}, {}},
      {"DeleteRefused", {Answer("DELE", "550 No such file.")}, [](FTPCIPtr c) { return FTPDelete(c, "f", 0, 0); },
       kFtpErrDeleFailed, {"DELE f"}, {}},
      {"DeleteOfAnEmptyDirectoryWithRecursion", {Answer("DELE", "550 Is a directory."), Answer("RMD", "250 Gone.")},
       [](FTPCIPtr c) { return FTPDelete(c, "d", 1, 0); }, 0, {"DELE d", "RMD d"}, {}},
      {"RecursionOnlyWithFlagOne", {Answer("DELE", "550 Is a directory."), Answer("RMD", "250 Gone.")},
       [](FTPCIPtr c) { return FTPDelete(c, "d", 2, 0); }, kFtpErrDeleFailed, {"DELE d"}, {}},
      {"Rmdir", {Answer("RMD", "250 Gone.")}, [](FTPCIPtr c) { return FTPRmdir(c, "d", 0, 0); }, 0, {"RMD d"}, {}},
      {"RmdirRefused", {Answer("RMD", "550 Not empty.")}, [](FTPCIPtr c) { return FTPRmdir(c, "d", 0, 0); },
       kFtpErrRmdFailed, {"RMD d"}, {}},
  });
}

// One PWD reply and what FTPGetCWD must make of it.
struct PwdCase {
  const char *name;
  std::string reply;
  // The size told to FTPGetCWD, which may be smaller than the real array, to test the limit.
  size_t size;
  int result;
  // Expected buffer content; empty on failure, because the buffer is cleared before the command is
  // sent.
  const char *dir;
};

// "/usr/local" has 10 characters and needs an 11th byte for the terminator, so size 10 fails and
// 11 just fits. The directory runs from the first quote to the last one, which leaves doubled
// quotes inside it as they were sent.
const PwdCase kPwdCases[] = {
    {"QuotedPath", "257 \"/home/ann\" is the current directory.", 512, 0, "/home/ann"},
    {"QuotedWithDoubledQuotes", "257 \"/a \"\"b\"\"\" created", 512, 0, "/a \"\"b\"\""},
    {"UnquotedUpToTheBlank", "257 /pub ok", 512, 0, "/pub"},
    {"UnquotedWithoutBlank", "257 /pub", 512, 0, "/pub"},
    {"TooLongForTheBuffer", "257 \"/usr/local\"", 10, kFtpErrPwdFailed, ""},
    {"JustFits", "257 \"/usr/local\"", 11, 0, "/usr/local"},
    {"OnlyAnOpeningQuote", "257 \"/home/ann", 512, kFtpErrPwdFailed, ""},
    {"EmptyQuotes", "257 \"\" is it", 512, kFtpErrPwdFailed, ""},
    {"NoText", "257 ", 512, kFtpErrPwdFailed, ""},
    {"Refused", "550 Not allowed.", 512, kFtpErrPwdFailed, ""},
};

// One PWD rule per case, used in turn.
TEST_F(DirCmds, GetCwdTakesTheDirectoryFromTheReply) {
  Rules rules;
  // Single-use rules keep the replies in step with the table: the nth PWD gets the nth reply,
  // provided each call sends exactly one.
  for (const auto &c : kPwdCases) rules.push_back(On("PWD").Times(1).Reply({c.reply}));
  FakeFtp ftp(WithLogin(rules));
  const int fds = kvtest::OpenFdCount();
  Open(ftp);
  for (const auto &c : kPwdCases) {
    SCOPED_TRACE(c.name);
    // Cleared because the session is shared by the whole table; a code left by the previous case
    // could otherwise pass for this one's.
    conn_.errNo = 0;
    char buf[512];
    // Old content makes a missing clear visible: without it, a failing case would find the buffer
    // empty anyway.
    Strncpy(buf, "stale", sizeof(buf));
    EXPECT_FTP_RESULT_ERRNO(FTPGetCWD(&conn_, buf, c.size), conn_, c.result, c.result);
    EXPECT_STREQ(buf, c.dir);
  }
  EXPECT_EQ(Sent(), Lines(std::size(kPwdCases), "PWD"));
  EXPECT_EQ(FTPGetCWD(&conn_, nullptr, 512), kFtpErrInvalidDirParam);
  // The count is unchanged, so the null buffer was rejected without a command.
  EXPECT_EQ(Sent().size(), std::size(kPwdCases));
  ExpectNoLeak(ftp, fds);
}

// The CWD or CDUP reply is used only if its text starts with a quote and has a second one;
// otherwise a PWD follows. In QuoteNotAtTheStart the reply mentions /pub, yet the result is
// /home/ann, which shows that the answer came from PWD.
TEST_F(DirCmds, ChdirAndGetCwdUsesAQuotedCwdReply) {
  const struct {
    const char *name;
    const char *dir;
    Rules rules;
    int result;
    Lines sent;
    const char *cwd;
  } cases[] = {
      {"QuotedInTheCwdReply", "/x/y", {Answer("CWD", "250 \"/x/y\" is the current directory.")}, 0, {"CWD /x/y"},
       "/x/y"},
      {"CdupQuoted", "..", {Answer("CDUP", "250 \"/home\" is current.")}, 0, {"CDUP"}, "/home"},
      {"PlainCwdReply", "pub", {Answer("CWD", "250 CWD command successful.")}, 0, {"CWD pub", "PWD"}, "/home/ann"},
      {"QuoteNotAtTheStart", "pub", {Answer("CWD", "250 Now in \"/pub\".")}, 0, {"CWD pub", "PWD"}, "/home/ann"},
      {"CwdRefused", "nope", {Answer("CWD", "550 No such directory.")}, kFtpErrCwdFailed, {"CWD nope"}, ""},
      {"PwdGivesNothing", "pub", {Answer("CWD", "250 OK."), Answer("PWD", "257 \"broken")}, kFtpErrPwdFailed,
       {"CWD pub", "PWD"}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtp ftp(WithLogin(c.rules));
    const int fds = kvtest::OpenFdCount();
    Open(ftp);
    // Starts empty because a refused CWD returns before the buffer is written, and the check below
    // still reads it.
    char buf[512] = "";
    const int r = FTPChdirAndGetCWD(&conn_, c.dir, buf, sizeof(buf));
    EXPECT_FTP_RESULT(r, conn_, c.result);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_STREQ(buf, c.cwd);
    ExpectNoLeak(ftp, fds);
  }
}

// The letter is mapped to its type before the comparison, so 'b' with 'I' in force sends nothing.
// Cases without a TYPE rule rely on the fake accepting the command by default.
TEST_F(DirCmds, SetTransferTypeSendsTypeOnlyOnAChange) {
  const struct {
    const char *name;
    int before;
    int letter;
    Rules rules;
    int result;
    Lines sent;
    // Moves only after a 2xx reply; after any failure the old type must remain, or a later request
    // would be skipped as already in force.
    int after;
  } cases[] = {
      {"SameLetter", 'I', 'I', {}, 0, {}, 'I'},
      {"SynonymOfTheTypeInForce", 'I', 'b', {}, 0, {}, 'I'},
      {"LowerCaseAscii", 'I', 'a', {}, 0, {"TYPE A"}, 'A'},
      {"Ebcdic", 'A', 'e', {}, 0, {"TYPE E"}, 'E'},
      {"UnknownLetter", 'A', 'T', {}, kFtpErrBadTransferType, {}, 'A'},
      {"Refused", 'A', 'I', {Answer("TYPE", "504 Not supported.")}, kFtpErrTypeFailed, {"TYPE I"}, 'A'},
      {"TransientRefusal", 'A', 'I', {Answer("TYPE", "451 Try later.")}, kFtpErrTypeFailed, {"TYPE I"}, 'A'},
      {"PreliminaryReply", 'A', 'I', {Answer("TYPE", "150 Hmm.")}, kFtpErrTypeFailed, {"TYPE I"}, 'A'},
      // A lost control connection is told as such, not as a refused type.
      {"ClosedOnType", 'A', 'I', {On("TYPE").CloseBefore()}, kFtpErrControlClosed, {"TYPE I"}, 'A'},
      {"ServiceClosing", 'A', 'I', {Answer("TYPE", "421 Shutting down.")}, kFtpErrControlClosed, {"TYPE I"}, 'A'},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtp ftp(WithLogin(c.rules));
    const int fds = kvtest::OpenFdCount();
    Open(ftp);
    // Set directly, since arranging it with a TYPE command would add a line to the transcript.
    conn_.curTransferType = c.before;
    const int r = FTPSetTransferType(&conn_, c.letter);
    EXPECT_FTP_RESULT(r, conn_, c.result);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(conn_.curTransferType, c.after);
    ExpectNoLeak(ftp, fds);
  }
}

TEST_F(DirCmds, SetTransferTypePassesControlFailuresThrough) {
  // The reply is held for 1800 ms, longer than the control time-out set below allows.
  FakeFtp ftp(WithLogin({On("TYPE").Times(1).Delay(std::chrono::milliseconds(1800)).Reply({"200 Late."})}));
  const int fds = kvtest::OpenFdCount();
  options_.ctrlTimeout = 1;
  Open(ftp);
  conn_.curTransferType = 'A';
  EXPECT_FTP_RESULT(FTPSetTransferType(&conn_, 'I'), conn_, kFtpErrControlTimedOut);
  // The time-out ended the session: the next change is not sent at all.
  EXPECT_EQ(FTPSetTransferType(&conn_, 'I'), kFtpErrNotConnected);
  EXPECT_EQ(Sent(), Lines{"TYPE I"});
  // The type is recorded only after an accepting reply, so neither the time-out nor the unsent
  // second request changes it.
  EXPECT_EQ(conn_.curTransferType, 'A');
  ExpectNoLeak(ftp, fds);
}

// Checks the message, which the table of type changes does not look at.
TEST_F(DirCmds, BadTransferTypeIsReported) {
  FakeFtp ftp(WithLogin({}));
  Open(ftp);
  EXPECT_EQ(FTPSetTransferType(&conn_, 'T'), kFtpErrBadTransferType);
  EXPECT_EQ(gLog.error, Lines{"Bad transfer type [T].\n"});
}

// 20240102030405 is read as UTC: midnight of 2 January 2024 is 1704153600, and 3 h 4 min 5 s add
// 11045, giving 1704164645. A 502 marks MDTM as unavailable for the session, whereas a 550
// concerns one file and leaves the capability unknown.
TEST_F(DirCmds, ModificationTime) {
  const struct {
    const char *name;
    const char *reply;
    int result;
    time_t mdtm;
    int hasMDTM;
    Lines sentTwice;  // after asking twice
  } cases[] = {
      {"TimeGiven", "213 20240102030405", 0, 1704164645, 1, {"MDTM f", "MDTM f"}},
      {"NotImplemented", "502 Command not implemented.", kFtpErrMdtmNotAvailable, -1, 0, {"MDTM f"}},
      {"RefusedForThisFile", "550 No such file.", kFtpErrMdtmFailed, -1, kCapabilityUnknown, {"MDTM f", "MDTM f"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtp ftp(WithLogin({Answer("MDTM", c.reply)}));
    const int fds = kvtest::OpenFdCount();
    Open(ftp);
    // The expectations hold only if the login has not already settled the capability.
    ASSERT_EQ(conn_.hasMDTM, kCapabilityUnknown);
    // Differs from -1, so a failing case proves that the function wrote the unknown value.
    time_t t = 0;
    EXPECT_FTP_RESULT(FTPFileModificationTime(&conn_, "f", &t), conn_, c.result);
    EXPECT_EQ(t, c.mdtm);
    EXPECT_EQ(conn_.hasMDTM, c.hasMDTM);
    // Asked again to see what was learned: after the 502 the same code comes back without a second
    // MDTM.
    EXPECT_EQ(FTPFileModificationTime(&conn_, "f", &t), c.result);
    EXPECT_EQ(Sent(), c.sentTwice);
    ExpectNoLeak(ftp, fds);
  }
}

// Reply codes are stripped, but the leading blanks of a middle line are kept. A null topic sends
// the bare verb.
TEST_F(DirCmds, RemoteHelpCopiesTheReplyLines) {
  FakeFtp ftp(WithLogin({OnLine("HELP").Reply({"214-The following commands are recognized.", "   USER PASS QUIT",
                                                "214 Help OK."}),
                         OnLine("HELP SITE").Reply({"214 CHMOD UMASK"}), OnLine("HELP X").Reply({"502 No help."})}));
  const int fds = kvtest::OpenFdCount();
  Open(ftp);
  LineList ll{};
  EXPECT_EQ(FTPRemoteHelp(&conn_, nullptr, &ll), 0);
  EXPECT_EQ(LinesOf(ll), (Lines{"The following commands are recognized.", "   USER PASS QUIT", "Help OK."}));
  // The list owns its lines and is reused for the next call, so it is emptied in between.
  DisposeLineListContents(&ll);
  EXPECT_EQ(FTPRemoteHelp(&conn_, "SITE", &ll), 0);
  EXPECT_EQ(LinesOf(ll), Lines{"CHMOD UMASK"});
  DisposeLineListContents(&ll);
  EXPECT_FTP_RESULT(FTPRemoteHelp(&conn_, "X", &ll), conn_, kFtpErrHelpFailed);
  // Lines are copied only after a 2xx reply, so the text of the refusal must not appear in the
  // list.
  EXPECT_TRUE(LinesOf(ll).empty());
  DisposeLineListContents(&ll);
  EXPECT_EQ(Sent(), (Lines{"HELP", "HELP SITE", "HELP X"}));
  ExpectNoLeak(ftp, fds);
}

// Needs no server, because the record is rejected before any command. A null record and a zeroed
// one give different codes.
TEST_F(DirCmds, EveryOperationChecksItsRecord) {
  FTPConnectionInfo blank{};
  char buf[16];
  // Left unset like buf, since the check returns before either is used.
  time_t t;
  LineList ll{};
  EXPECT_EQ(FTPChdir(nullptr, "x"), kFtpErrBadParameter);
  EXPECT_EQ(FTPChdir(&blank, "x"), kFtpErrBadMagic);
  EXPECT_EQ(FTPGetCWD(&blank, buf, sizeof(buf)), kFtpErrBadMagic);
  EXPECT_EQ(FTPMkdir(&blank, "x", 0), kFtpErrBadMagic);
  EXPECT_EQ(FTPRename(&blank, "a", "b"), kFtpErrBadMagic);
  EXPECT_EQ(FTPDelete(&blank, "a", 0, 0), kFtpErrBadMagic);
  EXPECT_EQ(FTPRemoteHelp(&blank, nullptr, &ll), kFtpErrBadMagic);
  EXPECT_EQ(FTPFileModificationTime(&blank, "a", &t), kFtpErrBadMagic);
  EXPECT_EQ(FTPSetTransferType(&blank, 'I'), kFtpErrBadMagic);
  // A record that fails the check must not be written to, not even to store the error.
  EXPECT_EQ(blank.errNo, 0);
}

}  // namespace
