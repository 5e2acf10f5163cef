/*
 * Runs both listing calls, FTPListToMemory2 into a line list and FTPList into a descriptor,
 * against a scripted server on a real session. Tests script the replies, open the session on the
 * Listing fixture, run a listing and then compare its result, what it kept, the error lines and
 * the exact commands sent. Table-driven tests reuse one fixture for several sessions, so the line
 * list has to be emptied between cases. Leak checks need a descriptor count taken before the
 * session and its pipes are opened, and those pipes closed again before the comparison.
 */
#include "ftplib/listing.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ftplib/dircmds.h"
#include "ftplib/init.h"
#include "ftplib/linelist.h"
#include "ftplib/reply.h"
#include "ftplib/session.h"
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
using Rules = std::vector<FakeRule>;
using namespace std::string_literals;

constexpr char kTimedOut[] = "Could not directory listing data -- timed out.\n";

// FEAT announcing MLST with facts in an order other than the library's own.
const FakeRule kFeatWithMlst =
    On("FEAT").Reply({"211-Features:", " MLST modify*;UNIX.mode*;size*;type*;perm*;UNIX.owner*;", " SIZE", "211 End"});
// The facts of kFeatWithMlst, asked for in the library's order.
constexpr char kOptsMlst[] = "OPTS MLST type;size;modify;UNIX.mode;perm;UNIX.owner";

// A pipe whose ends are closed with the test.
struct Pipe {
  // A constructor cannot use the ASSERT macros, so a failing pipe() ends the program here rather
  // than leaving a test with invalid descriptors.
  Pipe() {
    int fds[2];
    if (pipe(fds) != 0) abort();
    r.reset(fds[0]);
    w.reset(fds[1]);
  }
  // Closes the writing end, reads what was written, closes the reading end.
  std::string Drain() {
    // The order matters: reading to the end finishes only when no writer is left, so an open w
    // would block the test for good. Nothing reads the pipe before this call, so the output has to
    // fit in the pipe's buffer; larger listings need a reader thread.
    w.reset();
    std::string got = kvtest::ReadToEnd(r.get());
    r.reset();
    return got;
  }
  kvtest::Fd r, w;
};

// SIGPIPE at its default action (which ends the program) and not blocked, for
// the life of the record.
struct DefaultSigpipe {
  DefaultSigpipe() {
    // The action belongs to the whole process, the mask changed below only to the calling thread.
    // Both are needed: an inherited "ignore" or a blocked signal would hide a write that raises
    // SIGPIPE.
    old = signal(SIGPIPE, SIG_DFL);
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipeOnly, &oldMask);
  }
  ~DefaultSigpipe() {
    // Undone in reverse order: the old mask comes back before the old action.
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    signal(SIGPIPE, old);
  }
  // A copy would restore the mask and the action a second time, at the wrong moment.
  DefaultSigpipe(const DefaultSigpipe &) = delete;
  DefaultSigpipe &operator=(const DefaultSigpipe &) = delete;
  void (*old)(int);
  sigset_t oldMask;
};

// Tells whether a SIGPIPE was raised and is still held back by a mask. A failing sigpending()
// counts as "not pending".
bool SigpipePending() {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

// A logged-in session on the fake (PASV mode); transcripts and error lines
// start after the login.
class Listing : public kvtest::FakeSessionTest {
 protected:
  // Passive mode is why a PASV stands before the listing commands in the expected transcripts. The
  // transfer timeout keeps a hanging listing from holding up the run; tests that depend on the
  // limit set their own after Open.
  Listing() : FakeSessionTest({.xferTimeout = 3, .dataPortMode = kDataPortModePasv}) {}
  // The lines are freed here because the list belongs to this fixture, and the base class knows
  // nothing of it.
  void TearDown() override {
    DisposeLineListContents(&lines_);
    FakeSessionTest::TearDown();
  }
  void Open(const FakeFtp &ftp) {
    DisposeLineListContents(&lines_);
    FakeSessionTest::Open(ftp);
  }
  void ExpectNoLeak(const FakeFtp &ftp, int fdsBefore) {
    DisposeLineListContents(&lines_);
    FakeSessionTest::ExpectNoLeak(ftp, fdsBefore);
  }
  // Frees the previous result first, so lines of an earlier call cannot be taken for this one's.
  // tryMLSD is both input and output; null means that no machine listing is asked for.
  int ToMemory(const char *pattern, const char *flags, int blankLines = 0, int *tryMLSD = nullptr) {
    DisposeLineListContents(&lines_);
    return FTPListToMemory2(&conn_, pattern, &lines_, flags, blankLines, tryMLSD);
  }

  LineList lines_{};
};

TEST_F(Listing, FlagsChooseTheCommandAndThePatternFollows) {
  // An 'l' behind a leading '-' selects LIST and is itself taken out: "-lRa" becomes "LIST -Ra",
  // and "-l" leaves nothing, so LIST goes out bare. Without it the command is NLST. The last two
  // rows fix where long flags are cut: 201 characters starting with '-' go out as 126, and 200
  // characters without it as 127.
  const struct {
    std::string flags;
    const char *pattern;
    std::string command;
  } cases[] = {
      {"-lRa", "", "LIST -Ra"},
      {"-l", "", "LIST"},
      {"-la", "", "LIST -a"},
      {"-al", "", "LIST -a"},
      {"-a", "", "NLST -a"},
      {"", "", "NLST"},
      {"", "*.txt", "NLST *.txt"},
      {"-l", "pub/*.c", "LIST pub/*.c"},
      {"-la", "pub", "LIST -a pub"},
      {"-", "x", "NLST x"},     // nothing kept after the '-'
      {"-CF", "", "NLST -CF"},  // no 'l': names only
      {"a", "x", "NLST a x"},   // without a leading '-', used as it is
      {"-" + std::string(200, 'a'), "", "NLST -" + std::string(125, 'a')},
      {std::string(200, 'b'), "", "NLST " + std::string(127, 'b')},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.command);
    // Both commands are answered with the same listing, so a wrongly chosen one still succeeds and
    // shows up only in the transcript check at the end.
    FakeFtp ftp({On("LIST").Listing("one\r\n"), On("NLST").Listing("one\r\n")});
    const int fds = kvtest::OpenFdCount();
    Open(ftp);
    EXPECT_EQ(ToMemory(c.pattern, c.flags.c_str()), 0);
    EXPECT_EQ(LinesOf(lines_), Lines{"one"});
    EXPECT_EQ(conn_.numListings, 1);
    EXPECT_TRUE(gLog.error.empty());
    ExpectNoLeak(ftp, fds);
    EXPECT_EQ(Sent(), (Lines{"PASV", c.command}));
  }
}

TEST_F(Listing, LinesKeptAsTheListingGivesThem) {
  // Names are dropped only when they are "." or ".." once control characters are disregarded, so
  // "..x" and "..." stay. With blankLines set, "a\r\n\r\nb\n" gives three entries, the middle one
  // empty, because the carriage return is removed before the line is judged.
  const struct {
    const char *name;
    std::string data;
    int blankLines;
    Lines lines;
  } cases[] = {
      {"DotAndDotDotDroppedOtherDotNamesKept", ".\n..\n.profile\n...\n..x\nfile\n", 0,
       {".profile", "...", "..x", "file"}},
      {"DotDotWithAControlCharacterDropped", "..\t\nb\n", 0, {"b"}},
      {"CarriageReturnsRemoved", "a\r\nb c\r\n", 0, {"a", "b c"}},
      {"BlankLinesDropped", "a\r\n\r\nb\n\n", 0, {"a", "b"}},
      {"BlankLinesKept", "a\r\n\r\nb\n", 1, {"a", "", "b"}},
      {"LastLineWithoutLineFeed", "a\nlast", 0, {"a", "last"}},
      {"OneCharacterLastLineIsAName", "ab\nc", 0, {"ab", "c"}},
      // A 600-byte line is one entry; its tail is never a second one.
      {"LongLineIsNoEntry", std::string(600, 'x') + "\n", 0, {}},
      {"EmptyListing", "", 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtp ftp({On("NLST").Listing(c.data)});
    Open(ftp);
    EXPECT_EQ(ToMemory("", "", c.blankLines), 0);
    EXPECT_EQ(LinesOf(lines_), c.lines);
    // The count is stored beside the lines themselves, so it is checked on its own against the
    // same expectation.
    EXPECT_EQ(lines_.nLines, static_cast<int>(c.lines.size()));
    // This adds the NOOP at the end of the transcript. A reply left unread by the listing would be
    // taken for the NOOP's answer, so a match shows that commands and replies still pair up.
    ExpectInStep();
    EXPECT_EQ(Sent(), (Lines{"PASV", "NLST", "NOOP"}));
  }
}

TEST_F(Listing, OverLongLineIsNoEntry) {
  // The longest line that is kept has 511 characters, the number in the log text; cut is one
  // shorter, at 510.
  const std::string most(kMaxListingLineLength, 'm');
  const std::string cut = most.substr(0, kMaxListingLineLength - 1);
  // One log line covers the whole listing and carries the number of lines left out, however many
  // there were.
  const auto cutLog = [](int n) {
    return std::to_string(n) + " listing line(s) longer than 511 characters left out.\n";
  };
  // Removed carriage returns do not count towards the length. In TailIsNoBlankLineEither the 511
  // characters are followed by two of them and a line feed, which ends that line; only the next
  // line feed makes an empty entry, giving three in all. In the last row the lines of 600 and 700
  // characters go and the one of 510 stays, hence a count of 2.
  const struct {
    const char *name;
    std::string data;
    int blankLines;
    Lines lines;
    Lines errors;
  } cases[] = {
      {"LongestLineIsKeptWhole", most + "\r\nb\r\n", 0, {most, "b"}, {}},
      {"OneCharacterMoreIsLeftOut", most + "Z\r\nb\r\n", 0, {"b"}, {cutLog(1)}},
      {"Nlst600Bytes", std::string(600, 'x') + "\r\nb\r\n", 0, {"b"}, {cutLog(1)}},
      // Its line feed ends the long line: no blank line is left behind.
      {"LongestLineLeavesNoBlankLine", most + "\nb\n", 1, {most, "b"}, {}},
      {"TailIsNoBlankLineEither", most + "\r\r\n\nb\n", 1, {most, "", "b"}, {}},
      {"LongAcrossReads", std::string(10000, 'y') + "\nb\n", 0, {"b"}, {cutLog(1)}},
      {"LastLineWithoutLineFeed", "a\n" + std::string(600, 'z'), 0, {"a"}, {cutLog(1)}},
      {"OneLogLineForTheListing", std::string(600, 'x') + "\n" + cut + "\n" + std::string(700, 'y') + "\n", 0,
       {cut}, {cutLog(2)}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtp ftp({On("NLST").Listing(c.data)});
    Open(ftp);
    EXPECT_EQ(ToMemory("", "", c.blankLines), 0);
    EXPECT_EQ(LinesOf(lines_), c.lines);
    EXPECT_EQ(lines_.nLines, static_cast<int>(c.lines.size()));
    EXPECT_EQ(gLog.error, c.errors);
    ExpectInStep();
    EXPECT_EQ(Sent(), (Lines{"PASV", "NLST", "NOOP"}));
  }
}

// However long the server goes on, a listing into memory ends at a bound: it
// fails, aborts its data command (the session stays in step) and keeps what
// came before. Each failing listing goes on well past the bound.
TEST_F(Listing, ListingThatGoesOnFailsAtABound) {
  // The excess of 65536 bytes keeps the server sending well after the client has given up, so the
  // abort happens in the middle of a transfer and not at its end.
  constexpr size_t kOnAndOn = 64 * 1024;
  const std::string tooManyLines = "Directory listing has more than 1000000 lines.\n";
  const std::string tooManyBytes = "Directory listing is longer than 67108864 bytes.\n";
  // The accepted rows land exactly on the bound: "a\n" is one line and kMaxListingLines - 1 blank
  // ones follow; or it is two bytes and kMaxListingBytes - 2 NULs follow. LineWithoutEnd shows
  // that a line that never ends is stopped by the byte bound, and that only this bound is logged,
  // not an over-long line.
  const struct {
    const char *name;
    const char *head;
    char filler;
    size_t fill;
    int result;
    Lines lines;
    Lines errors;
  } cases[] = {
      // Blank lines: dropped, still counted.
      {"TheMostLines", "a\n", '\n', kMaxListingLines - 1, 0, {"a"}, {}},
      {"MoreLines", "a\n", '\n', kMaxListingLines + kOnAndOn, kFtpErrDataTransferFailed, {"a"}, {tooManyLines}},
      // NUL bytes: removed, still counted.
      {"TheMostBytes", "a\n", '\0', kMaxListingBytes - 2, 0, {"a"}, {}},
      {"MoreBytes", "a\n", '\0', kMaxListingBytes + kOnAndOn, kFtpErrDataTransferFailed, {"a"}, {tooManyBytes}},
      {"LineWithoutEnd", "", 'x', kMaxListingBytes + kOnAndOn, kFtpErrDataTransferFailed, {}, {tooManyBytes}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The filler string is built with an explicit length, so NUL bytes are served like any others.
    FakeFtp ftp({On("NLST").Listing(c.head + std::string(c.fill, c.filler))});
    Open(ftp);
    EXPECT_FTP_RESULT(ToMemory("", ""), conn_, c.result);
    EXPECT_EQ(LinesOf(lines_), c.lines);
    EXPECT_EQ(gLog.error, c.errors);
    EXPECT_EQ(conn_.dataSocket, -1);
    // Only a listing that succeeded is counted.
    EXPECT_EQ(conn_.numListings, c.result == 0 ? 1 : 0);
    ExpectInStep();
    // A failed listing has to send the Telnet interrupt and data mark ahead of ABOR, since the
    // server is still busy with the transfer.
    EXPECT_EQ(Sent(), c.result == 0 ? (Lines{"PASV", "NLST", "NOOP"})
                                       : (Lines{"PASV", "NLST", "<IAC IP><IAC DM>ABOR", "NOOP"}));
  }
}

TEST_F(Listing, ListingsUseAsciiAndAreCounted) {
  FakeFtp ftp({On("NLST").Listing("a\n"), On("LIST").Listing("-rw-r--r-- 1 0 0 1 Mar  4  2021 a\n")});
  Open(ftp);
  // Starts from binary so that the first listing has to switch. The second sends no TYPE, because
  // the session remembers that ASCII is already set; the type is not put back to binary in
  // between.
  ASSERT_EQ(FTPSetTransferType(&conn_, 'I'), 0);
  EXPECT_EQ(ToMemory("", ""), 0);
  EXPECT_EQ(conn_.curTransferType, kTypeAscii);
  EXPECT_EQ(ToMemory("", "-l"), 0);
  EXPECT_EQ(conn_.numListings, 2);
  EXPECT_EQ(Sent(), (Lines{"TYPE I", "TYPE A", "PASV", "NLST", "PASV", "LIST"}));
}

TEST_F(Listing, MachineListingOnlyWhenAskedAndOffered) {
  // The request value reports back which form was used: it keeps the caller's value when MLSD was
  // sent (7 stays 7) and becomes 0 when the call fell back to LIST. The flags "-la" apply only to
  // the fallback, so no MLSD row shows them.
  const struct {
    const char *name;
    Rules rules;
    bool ask;  // else no request pointer at all
    int request;
    const char *pattern;
    Lines sent;
    int requestAfter;
  } cases[] = {
      {"AskedAndOffered", {kFeatWithMlst}, true, 1, "", {kOptsMlst, "PASV", "MLSD"}, 1},
      {"FlagsDroppedPatternKept", {kFeatWithMlst}, true, 1, "pub", {kOptsMlst, "PASV", "MLSD pub"}, 1},
      {"OfferedWithoutFactsSendsNoOptions", {On("FEAT").Reply({"211-Features:", " MLST", "211 End"})}, true, 1, "",
       {"PASV", "MLSD"}, 1},
      {"OfferedNotAsked", {kFeatWithMlst}, true, 0, "", {"PASV", "LIST -a"}, 0},
      {"AskedNotOffered", {}, true, 1, "", {"PASV", "LIST -a"}, 0},
      {"AskedWithAnyNonZeroValue", {kFeatWithMlst}, true, 7, "", {kOptsMlst, "PASV", "MLSD"}, 7},
      {"NoRequest", {kFeatWithMlst}, false, 0, "", {"PASV", "LIST -a"}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Rules rules = c.rules;
    rules.push_back(On("OPTS").Reply({"200 MLST OPTS set."}));
    // Two lines here against one for LIST, so the line count below also tells which listing was
    // read. The second entry is kept although it names ".", because the line as a whole is not
    // ".".
    rules.push_back(On("MLSD").Listing("type=file;size=3; a b\r\ntype=cdir; .\r\n"));
    rules.push_back(On("LIST").Listing("-rw-r--r-- 1 0 0 3 Mar  4  2021 a b\r\n"));
    FakeFtp ftp(rules);
    Open(ftp);
    // A copy, as the call may write to it and the table is const.
    int request = c.request;
    EXPECT_EQ(ToMemory(c.pattern, "-la", 0, c.ask ? &request : nullptr), 0);
    EXPECT_EQ(request, c.requestAfter);
    EXPECT_EQ(Sent(), c.sent);
    EXPECT_EQ(lines_.nLines, c.requestAfter != 0 ? 2 : 1);
  }
}

TEST_F(Listing, MlsOptionsAreSentOncePerSession) {
  FakeFtp ftp({kFeatWithMlst, On("OPTS").Reply({"200 MLST OPTS set."}), On("MLSD").Listing("type=dir; sub\r\n")});
  Open(ftp);
  // Two direct requests and then a machine listing, which would ask by itself, must add up to a
  // single OPTS.
  FTPRequestMlsOptions(&conn_);
  FTPRequestMlsOptions(&conn_);
  int request = 1;
  EXPECT_EQ(ToMemory("", "", 0, &request), 0);
  EXPECT_EQ(LinesOf(lines_), Lines{"type=dir; sub"});
  EXPECT_EQ(Sent(), (Lines{kOptsMlst, "PASV", "MLSD"}));

  // Only the facts the session learned are asked for, in the library's order.
  FakeFtp three({On("FEAT").Reply({"211-Features:", " MLST modify*;size*;type*;", "211 End"})});
  // A new session on the same record starts afresh: were the options still marked as sent, no OPTS
  // would appear here.
  Open(three);
  FTPRequestMlsOptions(&conn_);
  EXPECT_EQ(Sent(), Lines{"OPTS MLST type;size;modify"});
}

TEST_F(Listing, ToADescriptorWithoutCarriageReturnsOrNulBytes) {
  const std::string longLine(300, 'z');
  // The s suffix is needed on the last literal; without it the text would end at the NUL, right
  // after "n".
  const std::string served = "a.txt\r\n" + longLine + "\r\nn\0ul\r\nlast"s;
  // Only carriage returns and the NUL are gone. The final "last" came without a line feed and gets
  // none added.
  const std::string arrives = "a.txt\n" + longLine + "\nnul\nlast";
  const struct {
    const char *name;
    int longMode;
    const char *flags;
    const char *command;
  } cases[] = {
      {"LongWithFlags", 1, "-a", "LIST -a"},
      {"LongWithoutFlags", 1, nullptr, "LIST"},
      {"NamesWithoutFlags", 0, nullptr, "NLST"},
      {"NamesWithEmptyFlags", 0, "", "NLST"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtp ftp({On("LIST").Listing(served), On("NLST").Listing(served)});
    const int fds = kvtest::OpenFdCount();
    Pipe out;
    Open(ftp);
    // The 315 bytes that arrive fit in the pipe's buffer, so they can be read after the call.
    EXPECT_EQ(FTPList(&conn_, out.w.get(), c.longMode, c.flags), 0);
    EXPECT_EQ(out.Drain(), arrives);
    EXPECT_EQ(conn_.numListings, 1);
    ExpectInStep();
    ExpectNoLeak(ftp, fds);
    EXPECT_EQ(Sent(), (Lines{"PASV", c.command, "NOOP"}));
  }
}

// A descriptor that takes the listing no further fails it, and a reader that
// has gone never ends the program: SIGPIPE stays at its default action here.
TEST_F(Listing, WriteFailureToTheDescriptorFailsTheListing) {
  // A reader that has gone fails the listing without a log line; a full device is logged with the
  // system's text. The result code is the same for both.
  const struct {
    const char *name;
    bool pipe;  // else /dev/full
    Lines errors;
  } cases[] = {
      {"ReaderHasGone", true, {}},
      {"DeviceFull", false, {"Local write failed: No space left on device.\n"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeFtp ftp({On("LIST").Listing("a.txt\r\nb.txt\r\n")});
    const int fds = kvtest::OpenFdCount();
    Open(ftp);
    Pipe out;
    kvtest::Fd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_GE(full.get(), 0);
    // With no reader left, a write to out.w fails with EPIPE and raises SIGPIPE. In the other row
    // the pipe is not used.
    out.r.reset();
    {
      // The scope keeps the default action to the listing call and the check after it, so the rest
      // of the test is not exposed to it.
      DefaultSigpipe sigpipe;
      EXPECT_FTP_RESULT(FTPList(&conn_, c.pipe ? out.w.get() : full.get(), 1, nullptr), conn_, kFtpErrFileWrite);
      // True here would mean that the call came back with the signal raised and still blocked in
      // this thread.
      EXPECT_FALSE(SigpipePending());
    }
    EXPECT_EQ(conn_.dataSocket, -1);
    EXPECT_EQ(conn_.numListings, 0);
    EXPECT_EQ(gLog.error, c.errors);
    ExpectInStep();
    // Both were opened after the descriptors were counted, so they have to be closed before the
    // comparison.
    out.w.reset();
    full.reset();
    ExpectNoLeak(ftp, fds);
    EXPECT_EQ(Sent(), (Lines{"PASV", "LIST", "<IAC IP><IAC DM>ABOR", "NOOP"}));
  }
}

TEST_F(Listing, RefusedListingFailsAndStaysInStep) {
  // One permanent and one temporary refusal, to show that both give the same result. No transfer
  // ever began, so the transcript has no ABOR.
  FakeFtp ftp({On("NLST").Reply({"550 No files found."}), On("LIST").Reply({"450 Not now."})});
  Open(ftp);
  EXPECT_FTP_RESULT(ToMemory("*.x", ""), conn_, kFtpErrStartDataTransfer);
  EXPECT_EQ(lines_.nLines, 0);
  ExpectInStep();
  Pipe out;
  EXPECT_EQ(FTPList(&conn_, out.w.get(), 1, nullptr), kFtpErrStartDataTransfer);
  EXPECT_EQ(out.Drain(), "");
  ExpectInStep();
  EXPECT_EQ(conn_.numListings, 0);
  EXPECT_EQ(Sent(), (Lines{"PASV", "NLST *.x", "NOOP", "PASV", "LIST", "NOOP"}));
}

// Both listing operations, with the LIST -a they send.
struct Operation {
  const char *name;
  std::function<int(FTPCIPtr, LineListPtr, int fd)> run;
};

// The two entries reach the same command by different ways: "-la" loses its 'l' for LIST, while
// FTPList gets long mode as an argument and "-a" as flags. This lets the tests below share one
// script and transcript.
const Operation kOperations[] = {
    {"ToMemory",
     [](FTPCIPtr c, LineListPtr ll, int) {
       return FTPListToMemory2(c, "", ll, "-la", /*blankLines=*/0, /*tryMLSD=*/nullptr);
     }},
    {"ToDescriptor", [](FTPCIPtr c, LineListPtr, int fd) { return FTPList(c, fd, 1, "-a"); }},
};

TEST_F(Listing, StalledListingTimesOutAbortsAndTheNextCommandReadsItsOwnReply) {
  for (const Operation &op : kOperations) {
    SCOPED_TRACE(op.name);
    FakeFtp ftp({On("LIST").Reply({"150 Here comes the listing."}).Stall(),
                 // The transfer's own reply and the ABOR's, in one packet.
                 On("ABOR").Reply({"426 Transfer aborted.", "226 Abort successful."})});
    const int fds = kvtest::OpenFdCount();
    Pipe out;
    Open(ftp);
    // The time check below rests on these two values: one second until the listing times out, then
    // the abort. Waiting out the abort limit as well would take about three seconds, beyond the
    // 2500 ms allowed.
    conn_.xferTimeout = 1;
    conn_.abortTimeout = 2;
    const auto t0 = std::chrono::steady_clock::now();
    DisposeLineListContents(&lines_);
    EXPECT_FTP_RESULT(op.run(&conn_, &lines_, out.w.get()), conn_, kFtpErrDataTimedOut);
    // Both replies to ABOR come in one packet: the second is read from the line reader's buffer.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
    EXPECT_EQ(conn_.dataSocket, -1);
    EXPECT_EQ(conn_.numListings, 0);
    EXPECT_EQ(gLog.error, Lines{kTimedOut});
    ExpectInStep();
    EXPECT_EQ(out.Drain(), "");
    ExpectNoLeak(ftp, fds);
    EXPECT_EQ(Sent(), (Lines{"PASV", "LIST -a", "<IAC IP><IAC DM>ABOR", "NOOP"}));
  }
}

TEST_F(Listing, DataConnectionCutMidwayFailsAndStaysInStep) {
  for (const Operation &op : kOperations) {
    SCOPED_TRACE(op.name);
    // Six bytes are "one\n" and "tw", so the cut falls inside the second name. The server then
    // reports the failure itself, which is why no ABOR is expected.
    FakeFtp ftp({On("LIST")
                     .Reply({"150 Here comes the listing."})
                     .Send("one\ntwo\nthree\n")
                     .CutAfter(6)
                     .Then({"426 Connection closed; transfer aborted."})});
    const int fds = kvtest::OpenFdCount();
    Pipe out;
    Open(ftp);
    DisposeLineListContents(&lines_);
    EXPECT_FTP_RESULT(op.run(&conn_, &lines_, out.w.get()), conn_, kFtpErrListFailed);
    EXPECT_EQ(conn_.dataSocket, -1);
    // What arrived before the cut is kept as it came.
    const bool toMemory = std::string(op.name) == "ToMemory";
    // The unfinished "tw" becomes an entry like any last line without a line feed, so a caller
    // must go by the result and not by the lines to know whether a listing is complete.
    EXPECT_EQ(LinesOf(lines_), toMemory ? (Lines{"one", "tw"}) : Lines());
    EXPECT_EQ(out.Drain(), toMemory ? "" : "one\ntw");
    ExpectInStep();
    ExpectNoLeak(ftp, fds);
    EXPECT_EQ(Sent(), (Lines{"PASV", "LIST -a", "NOOP"}));
  }
}

TEST_F(Listing, NoTransferLimitListsNormally) {
  // Long enough that the reader often finds the connection empty: a limit of
  // "none" taken as "at once" would fail it.
  std::string big;
  Lines names;
  // The names run from file-100000 to file-119999, 11 characters each, which makes 260000 bytes to
  // serve with their line endings and 240000 to write to the descriptor.
  for (int i = 0; i < 20000; ++i) {
    names.push_back("file-" + std::to_string(100000 + i));
    big += names.back() + "\r\n";
  }
  std::string unixText;
  for (const std::string &n : names) unixText += n + "\n";
  for (const Operation &op : kOperations) {
    SCOPED_TRACE(op.name);
    FakeFtp ftp({On("LIST").Listing(big)});
    Open(ftp);
    // Zero means no limit.
    conn_.xferTimeout = 0;
    Pipe out;
    std::string got;
    std::thread reader;  // the pipe would fill up before the listing ends
    // The thread works on out and got by reference, so both are declared before it and got is read
    // only after join().
    reader = std::thread([&] { got = kvtest::ReadToEnd(out.r.get()); });
    DisposeLineListContents(&lines_);
    EXPECT_EQ(op.run(&conn_, &lines_, out.w.get()), 0);
    // The reader finishes only once the writing end is closed, so this has to come before join().
    // In the memory case nothing is written and this alone ends it.
    out.w.reset();
    reader.join();
    if (std::string(op.name) == "ToMemory") {
      EXPECT_EQ(LinesOf(lines_), names);
    } else {
      EXPECT_EQ(got, unixText);
    }
    EXPECT_EQ(conn_.numListings, 1);
    ExpectInStep();
  }
}

TEST_F(Listing, EntryChecks) {
  LineList ll{};
  EXPECT_EQ(FTPListToMemory2(/*cip=*/nullptr, "", &ll, "", /*blankLines=*/0, /*tryMLSD=*/nullptr), kFtpErrBadParameter);
  EXPECT_EQ(FTPList(nullptr, 1, 1, nullptr), kFtpErrBadParameter);
  // A zeroed record lacks the mark of an initialized one. It gets its own error code, and errNo
  // stays untouched, as the record is not known to be a session.
  FTPConnectionInfo blank{};
  EXPECT_EQ(FTPListToMemory2(&blank, "", &ll, "", /*blankLines=*/0, /*tryMLSD=*/nullptr), kFtpErrBadMagic);
  EXPECT_EQ(FTPList(&blank, 1, 1, nullptr), kFtpErrBadMagic);
  EXPECT_EQ(blank.errNo, 0);

  FakeFtp ftp;
  // A live session from here on, so that a refusal can come only from the null argument being
  // tested.
  Open(ftp);
  EXPECT_EQ(FTPListToMemory2(&conn_, /*pattern=*/nullptr, &ll, "", /*blankLines=*/0, /*tryMLSD=*/nullptr),
            kFtpErrBadParameter);
  EXPECT_EQ(FTPListToMemory2(&conn_, "", /*llines=*/nullptr, "", /*blankLines=*/0, /*tryMLSD=*/nullptr),
            kFtpErrBadParameter);
  EXPECT_EQ(FTPListToMemory2(&conn_, "", &ll, /*lsflags=*/nullptr, /*blankLines=*/0, /*tryMLSD=*/nullptr),
            kFtpErrBadParameter);
  // The arguments are checked before anything is sent.
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
