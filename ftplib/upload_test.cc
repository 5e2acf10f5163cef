// The upload engine on the scripted server: every resume decision
// (through the callback and without it), temporary names and renames, the
// delete flag, LF to CR LF, caller descriptors, sends in parts, resume
// after a cut data connection, time-outs, signals and cancel.
#include "ftplib/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ftplib/download.h"
#include "ftplib/timer.h"
#include "testutil/files.h"
#include "testutil/ftp/fake_ftp.h"
#include "testutil/ftp/result.h"
#include "testutil/ftp/session.h"
#include "testutil/ftp/transfer.h"
#include "testutil/lines.h"

namespace {

using kvtest::Blob;
using kvtest::CallbackArgs;
using kvtest::Cat;
using kvtest::Comparable;
using kvtest::Exists;
using kvtest::FakeFtp;
using kvtest::FakeRule;
using kvtest::FakeSession;
using kvtest::kOld;
using kvtest::kRemote;
using kvtest::Lines;
using kvtest::Mdtm;
using kvtest::On;
using kvtest::OnLine;
using kvtest::OnPrefix;
using kvtest::Progress;
using kvtest::ReadFile;
using kvtest::ResumeCallback;
using kvtest::TempDir;
using kvtest::TransferLogin;
using kvtest::WriteText;

// The two times around the modification time are a literal "*" because they are not checked by
// value. The result is therefore meant to be compared with lines that Comparable has prepared, not
// with raw ones.
std::string UtimeLine(const std::string &name, time_t mtime) {
  return "SITE UTIME " + name + " * " + kvtest::Stamp(mtime) + " * UTC";
}

// Answers what the test says and records what it was told.
int UploadCallback(const char *localpath, int64_t localsize, time_t localmtime, const char **remotepath,
                   int64_t remotesize, time_t remotemtime, int64_t *startPoint) {
  // Recorded before the replacement below, so the record holds the remote path the engine passed
  // in and not the one the test puts in its place.
  ResumeCallback::calls.push_back({localpath, localsize, localmtime, *remotepath, remotesize, remotemtime, *startPoint});
  // The engine goes on using this pointer after the callback has returned. It points into a static
  // string, which has to stay unchanged until the upload is over.
  if (!ResumeCallback::replacement.empty()) *remotepath = ResumeCallback::replacement.c_str();
  return ResumeCallback::Answer(startPoint);
}

// ---- Upload decisions ----

struct UploadCase {
  // A case names just the fields that differ from these defaults. Designated initializers must
  // follow the order of declaration, so a new field has to be placed where the existing cases
  // still list theirs in order.
  const char *name = "";
  // The default content is ten bytes long, and the sizes in the table are chosen against that: 4
  // is a shorter remote file, 10 an equal one, 100 a longer one.
  std::string local = kRemote;
  std::optional<int64_t> remoteSize = std::nullopt;   // none: SIZE refused
  std::optional<time_t> remoteOffset = std::nullopt;  // remote time minus local time; none: MDTM refused
  int type = 'I';
  int append = 0;
  int resume = 1;
  int del = 0;
  std::optional<int> decision = std::nullopt;  // the callback's answer; none: no callback
  int64_t callbackStart = 0;
  std::vector<FakeRule> rules = {};  // ahead of the standard ones
  int result = 0;
  Lines sent = {};  // "<utime>" stands for the SITE UTIME line of the final name
  // An empty string and none differ here: the first would ask for one data connection that carried
  // nothing, the second for no recorded transfer.
  std::optional<std::string> received = std::nullopt;  // what the data connection carried; none: none made
  bool localKept = true;
};

// REST 1 finds out whether the server takes restarts, and REST 0 takes that offset back so that it
// cannot apply to a later transfer. When REST 1 is refused, REST 0 is left out, as in
// ServerWithoutRestSendsWhole.
const Lines kProbeAsk = {"TYPE I", "REST 1", "REST 0", "SIZE f", "MDTM f"};
const Lines kProbeNoSize = {"TYPE I", "REST 1", "REST 0", "SIZE f"};  // without a size no time is asked
// With no REST before STOR the server starts at offset 0, so these lines stand for a whole file
// that replaces the old one.
const Lines kStore = {"PASV", "STOR f", "<utime>"};

// Two cases show how to read the table. LargerLocalResumes has 10 local bytes and 4 remote ones,
// so REST 4 and STOR carry bytes 4 to 9, "456789". AppendFlagAppendsTheWholeFileAfterRest has the
// same sizes and also sends REST 4, but APPE then carries all ten bytes.
std::vector<UploadCase> UploadCases() {
  // The length of the default local content, so a remoteSize of ten is the same-size case.
  const int64_t ten = 10;
  return {
      {.name = "NoRemoteFileSendsTheWholeFile", .sent = Cat(kProbeNoSize, kStore), .received = kRemote},
      {.name = "DeleteFlagRemovesTheSentFile", .del = 1, .sent = Cat(kProbeNoSize, kStore), .received = kRemote,
       .localKept = false},
      {.name = "SameSizeAndTimeIsSkipped", .remoteSize = ten, .remoteOffset = 0, .sent = kProbeAsk},
      {.name = "SameSizeTimesWithinASecondSkipAndDelete", .remoteSize = ten, .remoteOffset = 1, .del = 1,
       .sent = kProbeAsk, .localKept = false},
      {.name = "SameSizeUnknownTimeSkipsAndKeeps", .remoteSize = ten, .del = 1, .sent = kProbeAsk},
      {.name = "SameSizeNewerRemoteSkipsAndKeeps", .remoteSize = ten, .remoteOffset = 100, .del = 1,
       .sent = kProbeAsk},
      {.name = "LocalTwoSecondsNewerIsSentWhole", .remoteSize = ten, .remoteOffset = -2,
       .sent = Cat(kProbeAsk, kStore), .received = kRemote},
      {.name = "LargerLocalResumes", .remoteSize = 4, .remoteOffset = 0,
       .sent = Cat(kProbeAsk, {"PASV", "REST 4", "STOR f", "<utime>"}), .received = "456789"},
      {.name = "SmallerLocalIsSentWhole", .remoteSize = 100, .remoteOffset = 0, .sent = Cat(kProbeAsk, kStore),
       .received = kRemote},
      {.name = "AsciiNeverGuesses", .local = "ab\ncd\n", .remoteSize = 6, .remoteOffset = 0, .type = 'A',
       .sent = {"TYPE I", "REST 1", "REST 0", "TYPE A", "SIZE f", "MDTM f", "PASV", "STOR f", "<utime>"},
       .received = "ab\r\ncd\r\n"},
      {.name = "WithoutResumeFlagSendsWhole", .remoteSize = 4, .remoteOffset = 0, .resume = 0,
       .sent = Cat(kProbeAsk, kStore), .received = kRemote},
      {.name = "AppendFlagAppendsTheWholeFileAfterRest", .remoteSize = 4, .append = 1,
       .sent = Cat(kProbeAsk, {"PASV", "REST 4", "APPE f", "<utime>"}), .received = kRemote},
      {.name = "AppendToUnknownSizeSendsNoRest", .append = 1,
       .sent = Cat(kProbeNoSize, {"PASV", "APPE f", "<utime>"}), .received = kRemote},
      {.name = "ServerWithoutRestSendsWhole", .remoteSize = 4, .remoteOffset = 0,
       .rules = {On("REST").Reply({"502 REST not implemented."})},
       .sent = {"TYPE I", "REST 1", "SIZE f", "MDTM f", "PASV", "STOR f", "<utime>"}, .received = kRemote},
      {.name = "RefusedRestartSendsWhole", .remoteSize = 4, .remoteOffset = 0,
       .rules = {OnLine("REST 4").Reply({"550 Restart not allowed."})},
       .sent = Cat(kProbeAsk, {"PASV", "REST 4", "STOR f", "<utime>"}), .received = kRemote},
      {.name = "RefusedStorKeepsTheLocalFile", .del = 1, .rules = {On("STOR").Reply({"553 Not allowed."})},
       .result = kFtpErrStartDataTransfer, .sent = Cat(kProbeNoSize, {"PASV", "STOR f"})},
      {.name = "FailedStorKeepsTheLocalFile", .del = 1,
       .rules = {On("STOR").Reply({"150 Go."}).Receive().Then({"451 Disk full."})}, .result = kFtpErrStorFailed,
       .sent = Cat(kProbeNoSize, {"PASV", "STOR f"}), .received = kRemote},
      // Through the callback (asked because the remote file exists).
      {.name = "CallbackSkipKeepsTheLocalFile", .remoteSize = 4, .remoteOffset = 0, .del = 1,
       .decision = kResumeDecisionSkip, .sent = kProbeAsk},
      {.name = "CallbackResumesFromItsOffset", .remoteSize = 4, .remoteOffset = 0,
       .decision = kResumeDecisionResume, .callbackStart = 6,
       .sent = Cat(kProbeAsk, {"PASV", "REST 6", "STOR f", "<utime>"}), .received = "6789"},
      {.name = "CallbackOverwrites", .remoteSize = ten, .remoteOffset = 0, .decision = kResumeDecisionOverwrite,
       .sent = Cat(kProbeAsk, kStore), .received = kRemote},
      {.name = "CallbackAppends", .remoteSize = 4, .remoteOffset = 0, .decision = kResumeDecisionAppend,
       .sent = Cat(kProbeAsk, {"PASV", "REST 4", "APPE f", "<utime>"}), .received = kRemote},
      {.name = "CallbackLeavesItToTheBestGuess", .remoteSize = 4, .remoteOffset = 0,
       .decision = kResumeDecisionBestGuess,
       .sent = Cat(kProbeAsk, {"PASV", "REST 4", "STOR f", "<utime>"}), .received = "456789"},
      {.name = "CallbackUnknownAnswerOverwrites", .remoteSize = 4, .remoteOffset = 0, .decision = 42,
       .sent = Cat(kProbeAsk, kStore), .received = kRemote},
  };
}

// The server, the session and the temporary directory end with RunUpload, so what the tests
// compare is copied out here. EXPECT_FTP_RESULT is given this struct in some tests and the
// connection record in others; both have an errNo.
struct UploadOutcome {
  int result = 0;
  int errNo = 0;
  Lines sent;
  std::vector<kvtest::FakeTransfer> transfers;
  bool localKept = false;
  time_t localTime = -1;
  // Stays -1 when the case has MDTM refused, which is also the value the callback must then be
  // given for an unknown remote time.
  time_t remoteTime = -1;
  std::vector<CallbackArgs> calls;
};

// Runs one case against a fresh server, session and local file, so nothing carries over from the
// case before. The callback's static state is the exception and is reset by hand. The remote path,
// prefix and suffix are parameters because the tests of temporary names use the same path through
// the code.
UploadOutcome RunUpload(const UploadCase &c, const char *remotePath = "f", const char *pfx = nullptr,
                        const char *sfx = nullptr) {
  UploadOutcome o;
  TempDir dir;
  const std::string path = dir / "local";
  // The local time is set on the file and kept in the outcome, since the expected SITE UTIME line
  // and the callback's arguments can be built only once it is known.
  o.localTime = time(nullptr) - kOld;
  EXPECT_TRUE(WriteText(path, c.local, 0644, o.localTime));
  // The offset is remote minus local: -2 makes the server's copy two seconds older, so the local
  // file counts as newer, while 1 is still within the one second taken as equal.
  if (c.remoteOffset) o.remoteTime = o.localTime + *c.remoteOffset;
  // The case's own rules go in first because an earlier rule wins over a later one for the same
  // command. The standard ones added below answer what the case leaves open, or what remains after
  // a rule limited by Times has been used up.
  std::vector<FakeRule> rules = c.rules;
  rules.push_back(On("SIZE").Reply({c.remoteSize ? "213 " + std::to_string(*c.remoteSize) : "550 No such file."}));
  rules.push_back(On("MDTM").Reply({c.remoteOffset ? Mdtm(o.remoteTime) : "550 No such file."}));
  rules.push_back(On("REST").Reply({"350 Restarting."}));
  rules.push_back(On("STOR").Reply({"150 Go ahead."}).Receive().Then({"226 Stored."}));
  rules.push_back(On("APPE").Reply({"150 Go ahead."}).Receive().Then({"226 Appended."}));
  rules.push_back(On("RNFR").Reply({"350 Ready for RNTO."}));
  rules.push_back(On("RNTO").Reply({"250 Renamed."}));
  rules.push_back(On("DELE").Reply({"250 Deleted."}));
  rules.push_back(OnPrefix("SITE UTIME").Reply({"200 Times set."}));
  FakeFtp ftp(rules);
  FakeSession s(ftp, TransferLogin());
  // ASSERT_TRUE works only in a function that returns void. A failed login therefore returns the
  // defaults, and the empty list of sent commands then makes the caller's comparison fail.
  if (!s.ok) return o;
  // The recorded calls are static and shared by all the cases, so they must be cleared before each
  // upload. The 0 used without a decision has no effect, because no callback is passed then.
  ResumeCallback::Reset(c.decision.value_or(0), c.callbackStart);
  o.result = FTPPutOneFile3(s.c, path.c_str(), remotePath, c.type, /*fdtouse=*/-1, c.append, pfx, sfx, c.resume, c.del,
                            c.decision ? UploadCallback : nullptr, /*reserved=*/0);
  o.errNo = s.conn.errNo;
  // Copied before ExpectInStep runs, so that nothing this check may send ends up among the
  // commands compared.
  o.sent = Comparable(s.Sent());
  o.transfers = ftp.Transfers();
  // Kept means still there with its bytes unchanged; a file that was deleted or altered does not
  // compare equal.
  o.localKept = ReadFile(path) == c.local;
  o.calls = ResumeCallback::calls;
  s.ExpectInStep();
  return o;
}

// The tables cannot hold the SITE UTIME line itself, as its time is chosen when the case runs. The
// list is taken by value, so the table's own copy keeps its placeholder.
Lines WithUtime(Lines sent, const std::string &name, time_t mtime) {
  for (std::string &l : sent)
    if (l == "<utime>") l = UtimeLine(name, mtime);
  return sent;
}

// The exact list of commands, the bytes carried, the fate of the local file and the callback's
// arguments are all compared. A decision that reaches the right result by a different way still
// fails.
TEST(UploadDecision, EachDecisionSendsItsCommandsAndTheRightBytes) {
  for (const UploadCase &c : UploadCases()) {
    SCOPED_TRACE(c.name);
    const UploadOutcome o = RunUpload(c);
    EXPECT_FTP_RESULT(o.result, o, c.result);
    EXPECT_EQ(o.sent, WithUtime(c.sent, "f", o.localTime));
    if (c.received) {
      // An ASSERT because the next line reads the first transfer. When it fails the whole test
      // ends, and the cases after this one are not run.
      ASSERT_EQ(o.transfers.size(), 1u);
      EXPECT_EQ(o.transfers[0].received, *c.received);
    } else {
      EXPECT_TRUE(o.transfers.empty());
    }
    EXPECT_EQ(o.localKept, c.localKept);
    if (c.decision) {
      // An unknown remote size or time is passed to the callback as -1. The local path is left
      // blank here and in the copy below, since it lies in a temporary directory with a new name
      // for every run.
      const CallbackArgs want{"", static_cast<int64_t>(c.local.size()), o.localTime, "f",
                              c.remoteSize.value_or(-1), o.remoteTime, 0};
      ASSERT_EQ(o.calls.size(), 1u);
      CallbackArgs got = o.calls[0];
      got.local = "";
      got.startPoint = 0;  // what it holds on entry is not settled for uploads
      EXPECT_EQ(got, want);
    } else {
      EXPECT_TRUE(o.calls.empty());
    }
  }
}

// The local file has to be opened and found usable before the first command goes out, so a bad
// path costs the server nothing. The delete flag is set on purpose: it must not touch the
// directory when the upload is refused.
TEST(UploadDecision, LocalThatCannotBeSentIsRefusedWithoutAWord) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  FakeFtp ftp;
  FakeSession s(ftp, TransferLogin());
  ASSERT_TRUE(s.ok);
  for (const std::string &path : {dir / "sub", dir / "missing"}) {
    SCOPED_TRACE(path);
    EXPECT_FTP_RESULT(
        FTPPutOneFile3(s.c, path.c_str(), "f", 'I', /*fdtouse=*/-1, /*appendflag=*/0, /*tmppfx=*/nullptr,
                       /*tmpsfx=*/nullptr, /*resumeflag=*/1, /*deleteflag=*/1, /*resumeProc=*/nullptr, /*reserved=*/0),
        s.conn, kFtpErrOpenFailed);
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "sub"));
  // The login commands are not part of this list, so an empty one means that the upload itself
  // sent nothing.
  EXPECT_EQ(Comparable(s.Sent()), Lines{});
}

// The size and time queries still go to "f", because they come before the callback. The new name
// then has to be used for STOR and for SITE UTIME alike; setting the time of "f" would change a
// file that was not uploaded.
TEST(UploadDecision, CallbackMayNameAnotherRemoteFile) {
  TempDir dir;
  const std::string path = dir / "local";
  const time_t t = time(nullptr) - kOld;
  EXPECT_TRUE(WriteText(path, kRemote, 0644, t));
  FakeFtp ftp({On("SIZE").Reply({"213 4"}), On("MDTM").Reply({Mdtm(t)}), On("REST").Reply({"350 Ok."}),
               On("STOR").Reply({"150 Go."}).Receive().Then({"226 Stored."}),
               OnPrefix("SITE UTIME").Reply({"200 Ok."})});
  FakeSession s(ftp, TransferLogin());
  ASSERT_TRUE(s.ok);
  ResumeCallback::Reset(kResumeDecisionOverwrite, 0, "other");
  EXPECT_EQ(FTPPutOneFile3(s.c, path.c_str(), "f", 'I', /*fdtouse=*/-1, /*appendflag=*/0, /*tmppfx=*/nullptr,
                           /*tmpsfx=*/nullptr, /*resumeflag=*/1, /*deleteflag=*/0, UploadCallback, /*reserved=*/0),
            0);
  EXPECT_EQ(Comparable(s.Sent()), Cat(kProbeAsk, {"PASV", "STOR other", UtimeLine("other", t)}));
  ASSERT_EQ(ftp.Transfers().size(), 1u);
  EXPECT_EQ(ftp.Transfers()[0].received, kRemote);
}

// The callback is set to answer skip, so asking it by mistake would show twice: as a recorded call
// and as a missing transfer.
TEST(UploadDecision, CallbackIsNotAskedWhenTheRemoteFileDoesNotExist) {
  TempDir dir;
  const std::string path = dir / "local";
  const time_t t = time(nullptr) - kOld;
  EXPECT_TRUE(WriteText(path, kRemote, 0644, t));
  // STAT and NLST are refused as well, so a further look for the remote file by either command
  // does not find it.
  FakeFtp ftp({On("SIZE").Reply({"550 No such file."}), On("MDTM").Reply({"550 No such file."}),
               On("REST").Reply({"350 Ok."}), On("STAT").Reply({"500 Unknown command."}),
               On("NLST").Reply({"500 Unknown command."}),
               On("STOR").Reply({"150 Go."}).Receive().Then({"226 Stored."}),
               OnPrefix("SITE UTIME").Reply({"200 Ok."})});
  FakeSession s(ftp, TransferLogin());
  ASSERT_TRUE(s.ok);
  ResumeCallback::Reset(kResumeDecisionSkip, 0);
  EXPECT_EQ(FTPPutOneFile3(s.c, path.c_str(), "f", 'I', /*fdtouse=*/-1, /*appendflag=*/0, /*tmppfx=*/nullptr,
                           /*tmpsfx=*/nullptr, /*resumeflag=*/1, /*deleteflag=*/0, UploadCallback, /*reserved=*/0),
            0);
  EXPECT_TRUE(ResumeCallback::calls.empty());
  ASSERT_EQ(ftp.Transfers().size(), 1u);
  EXPECT_EQ(ftp.Transfers()[0].received, kRemote);
  const Lines sent = Comparable(s.Sent());
  // Keeps the end() - 3 below within the list. Just the last three lines are compared, so the test
  // does not depend on which commands were used to find out that the file is missing.
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(Lines(sent.end() - 3, sent.end()), (Lines{"PASV", "STOR f", UtimeLine("f", t)}));
}

// ---- Upload under a temporary name ----

TEST(UploadTemporaryName, DataGoesToTheTemporaryNameThenIsRenamed) {
  // The prefix goes after the last separator and the suffix at the end: "/pub/x.tar" with ".in."
  // is stored as "/pub/.in.x.tar". When RNTO is refused, the old file is deleted and RNFR is sent
  // again before the second RNTO, since a server takes RNTO only straight after its RNFR.
  const struct {
    const char *name;
    const char *remote;
    const char *pfx;
    const char *sfx;
    int append;
    // A rule with Times(1) refuses the first RNTO and leaves the second to the standard rule;
    // without it both attempts fail. That is the difference between the case that succeeds after
    // DELE and the one that does not.
    std::vector<FakeRule> rules;
    int result;
    Lines sent;        // after the probe and the size and time queries
    bool localKept;    // with the delete flag
  } cases[] = {
      {"PrefixGoesBeforeTheLastComponent", "/pub/x.tar", ".in.", nullptr, 0, {}, 0,
       {"PASV", "STOR /pub/.in.x.tar", "RNFR /pub/.in.x.tar", "RNTO /pub/x.tar", "<utime>"},
       false},
      {"SuffixGoesAfterIt", "/pub/x.tar", "", ".tmp", 0, {}, 0,
       {"PASV", "STOR /pub/x.tar.tmp", "RNFR /pub/x.tar.tmp", "RNTO /pub/x.tar", "<utime>"},
       false},
      {"NameWithoutSeparator", "x.tar", ".in.", ".tmp", 0, {}, 0,
       {"PASV", "STOR .in.x.tar.tmp", "RNFR .in.x.tar.tmp", "RNTO x.tar", "<utime>"}, false},
      {"BackslashSeparator", "pub\\x.tar", ".in.", nullptr, 0, {}, 0,
       {"PASV", "STOR pub\\.in.x.tar", "RNFR pub\\.in.x.tar", "RNTO pub\\x.tar", "<utime>"},
       false},
      {"AppendUsesNoTemporaryName", "/pub/x.tar", ".in.", ".tmp", 1, {}, 0,
       {"PASV", "APPE /pub/x.tar", "<utime>"}, false},
      {"OldFileInTheWayIsDeletedThenRenamed", "/pub/x.tar", ".in.", nullptr, 0,
       {On("RNTO").Times(1).Reply({"553 File exists."})}, 0,
       {"PASV", "STOR /pub/.in.x.tar", "RNFR /pub/.in.x.tar", "RNTO /pub/x.tar", "DELE /pub/x.tar",
        "RNFR /pub/.in.x.tar", "RNTO /pub/x.tar", "<utime>"},
       false},
      {"OldFileThatCannotBeDeletedFailsAndKeepsTheLocal", "/pub/x.tar", ".in.", nullptr, 0,
       {On("RNTO").Reply({"553 File exists."}), On("DELE").Reply({"550 Permission denied."})},
       kFtpErrRenameFailed,
       {"PASV", "STOR /pub/.in.x.tar", "RNFR /pub/.in.x.tar", "RNTO /pub/x.tar", "DELE /pub/x.tar",
        "<utime>"},
       true},
      {"SecondRenameFailingKeepsTheLocal", "/pub/x.tar", ".in.", nullptr, 0,
       {On("RNTO").Reply({"553 Not allowed."})}, kFtpErrRenameFailed,
       {"PASV", "STOR /pub/.in.x.tar", "RNFR /pub/.in.x.tar", "RNTO /pub/x.tar", "DELE /pub/x.tar",
        "RNFR /pub/.in.x.tar", "RNTO /pub/x.tar", "<utime>"},
       true},
      {"FailedStorLeavesTheTemporaryFileAndRenamesNothing", "/pub/x.tar", ".in.", nullptr, 0,
       {On("STOR").Reply({"150 Go."}).Receive().Then({"451 Disk full."})}, kFtpErrStorFailed,
       {"PASV", "STOR /pub/.in.x.tar"}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // No remote size is given, so SIZE is refused, MDTM is not asked and nothing is resumed. The
    // delete flag is set throughout, which makes the local file show whether the engine took the
    // upload and its rename as complete.
    UploadCase u{.name = c.name, .append = c.append, .del = 1, .rules = c.rules};
    const UploadOutcome o = RunUpload(u, c.remote, c.pfx, c.sfx);
    // Fails where the old file cannot be deleted: errNo keeps DELE's code, not the result.
    EXPECT_FTP_RESULT(o.result, o, c.result);
    const Lines want = {"TYPE I", "REST 1", "REST 0", std::string("SIZE ") + c.remote};
    // The placeholder is filled with the final name and not the temporary one, because SITE UTIME
    // comes after the rename, when the temporary name is gone.
    EXPECT_EQ(o.sent, WithUtime(Cat(want, c.sent), c.remote, o.localTime));
    ASSERT_EQ(o.transfers.size(), 1u);
    EXPECT_EQ(o.transfers[0].received, kRemote);
    EXPECT_EQ(o.localKept, c.localKept);
  }
}

// ---- Upload: line ends, descriptors ----

TEST(UploadAscii, LfBecomesCrLfWithinASmallBuffer) {
  // A line feed turns into two bytes, so converted text can need twice the room of what was read:
  // 300 line feeds become 600 bytes. The small buffers make that growth cross the end of a block.
  // A CR already in the file is not looked at, so "\r\n" goes out as "\r\r\n".
  const struct {
    const char *name;
    size_t bufSize;
    std::string local;
    std::string sent;
  } cases[] = {
      {"Short", 16, "a\nb", "a\r\nb"},
      {"OnlyLineFeeds", 16, std::string(300, '\n'), [] {
         std::string s;
         for (int i = 0; i < 300; ++i) s += "\r\n";
         return s;
       }()},
      {"CrLfGetsAnotherCr", 16, "a\r\nb", "a\r\r\nb"},
      {"LongLinesInATinyBuffer", 3, "abcdef\nghi\n", "abcdef\r\nghi\r\n"},
      {"UsualBuffer", 4096, std::string(1000, '\n') + "z", [] {
         std::string s;
         for (int i = 0; i < 1000; ++i) s += "\r\n";
         return s + "z";
       }()},
      // The smallest buffer the record takes still moves whole blocks.
      {"OneByteBuffer", 1, "ab\ncd\n", "ab\r\ncd\r\n"},
      {"OneByteBufferNoFinalNewline", 1, "x\n\ny", "x\r\n\r\ny"},
      {"OneByteBufferCrLfGetsAnotherCr", 1, "a\r\nb\n", "a\r\r\nb\r\n"},
      {"OneByteBufferManyBlocks", 1, [] {
         // The lines are numbered so that a lost, repeated or swapped block changes the text. They
         // come to 108,890 bytes, and 128,890 once each of the 20,000 line feeds has gained its
         // CR, which takes many blocks even if the engine raises the one-byte size.
         std::string s;
         for (int i = 0; i < 20000; ++i) s += std::to_string(i) + "\n";
         return s;
       }(), [] {
         std::string s;
         for (int i = 0; i < 20000; ++i) s += std::to_string(i) + "\r\n";
         return s;
       }()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "text";
    EXPECT_TRUE(WriteText(path, c.local, 0644, time(nullptr) - kOld));
    // There is no rule for SITE UTIME, and its line is not compared here; the upload must return 0
    // all the same.
    FakeFtp ftp({On("REST").Reply({"350 Ok."}), On("SIZE").Reply({"550 No."}), On("MDTM").Reply({"550 No."}),
                 On("STOR").Reply({"150 Go."}).Receive().Then({"226 Stored."})});
    FakeSession s(ftp, TransferLogin(c.bufSize));
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(
        FTPPutOneFile3(s.c, path.c_str(), "t", 'A', /*fdtouse=*/-1, /*appendflag=*/0, /*tmppfx=*/nullptr,
                       /*tmpsfx=*/nullptr, /*resumeflag=*/0, /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0),
        0);
    ASSERT_EQ(ftp.Transfers().size(), 1u);
    EXPECT_EQ(ftp.Transfers()[0].received, c.sent);
    // The count is of bytes read from the local file, not of those on the wire: "a\nb" counts as 3
    // although 4 were sent. This keeps it comparable with the local size.
    EXPECT_EQ(s.conn.bytesTransferred, static_cast<int64_t>(c.local.size()));
  }
}

// A descriptor belongs to the caller: it is read from where it stands, it is not closed, and the
// delete flag has no effect on the file behind it. The resume flag and the callback are passed as
// well, to show that neither leads to a SIZE or MDTM query.
TEST(UploadDescriptor, IsReadFromItsPositionAndStaysOpen) {
  TempDir dir;
  const std::string path = dir / "in";
  const std::string bytes = Blob(10000, 9);
  const time_t t = time(nullptr) - kOld;
  EXPECT_TRUE(WriteText(path, "SKIP" + bytes, 0644, t));
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Moves past the four bytes of "SKIP". If the engine went back to the start of the file, they
  // would turn up in front of the received data.
  ASSERT_EQ(lseek(fd, 4, SEEK_SET), 4);
  FakeFtp ftp({On("REST").Reply({"350 Ok."}), On("STOR").Reply({"150 Go."}).Receive().Then({"226 Stored."}),
               OnPrefix("SITE UTIME").Reply({"200 Ok."})});
  FakeSession s(ftp, TransferLogin());
  ASSERT_TRUE(s.ok);
  s.conn.progress = Progress::Proc;
  Progress::Reset();
  ResumeCallback::Reset(kResumeDecisionSkip, 0);
  EXPECT_EQ(FTPPutOneFile3(s.c, /*file=*/nullptr, "f", 'I', fd, /*appendflag=*/0, /*tmppfx=*/nullptr,
                           /*tmpsfx=*/nullptr, /*resumeflag=*/1, /*deleteflag=*/1, UploadCallback, /*reserved=*/0),
            0);
  EXPECT_TRUE(ResumeCallback::calls.empty());  // nothing is examined for a descriptor
  // No file name was passed, so the time in the SITE UTIME line can only have come from the
  // descriptor.
  EXPECT_EQ(Comparable(s.Sent()), (Lines{"TYPE I", "REST 1", "REST 0", "PASV", "STOR f", UtimeLine("f", t)}));
  ASSERT_EQ(ftp.Transfers().size(), 1u);
  // Compared inside EXPECT_TRUE so that a failure does not print thousands of binary bytes.
  EXPECT_TRUE(ftp.Transfers()[0].received == bytes);
  EXPECT_EQ(Progress::messages, (std::vector<int>{kProgressStart, kProgressEnd}));
  // F_GETFD fails on a closed descriptor, so this shows that it is still open before the test
  // closes it.
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  close(fd);
  EXPECT_TRUE(Exists(path));
  s.ExpectInStep();
}

// With a small send buffer no send takes more than a part of a block: the
// rest of each goes after a wait, and the file arrives whole and in order.
TEST(UploadSmallSendBuffer, BlocksSentInPartsArriveWhole) {
  // The file is 4 MiB, 256 times the 16,384 bytes asked for as the send buffer, so the sender has
  // to wait for room again and again. A rest that was dropped or sent twice after a partial send
  // would change the length or the order.
  TempDir dir;
  const std::string path = dir / "big";
  const std::string local = Blob(4 << 20, 21);
  const time_t t = time(nullptr) - kOld;
  EXPECT_TRUE(WriteText(path, local, 0644, t));
  FakeFtp ftp({On("SIZE").Reply({"550 No such file."}), On("REST").Reply({"350 Ok."}),
               On("STOR").Reply({"150 Go."}).Receive().Then({"226 Stored."}),
               OnPrefix("SITE UTIME").Reply({"200 Ok."})});
  FakeSession s(ftp, TransferLogin());
  ASSERT_TRUE(s.ok);
  // Has to be set before the call, because the data connection it applies to is made during the
  // upload.
  s.conn.dataSocketSBufSize = 16384;
  EXPECT_EQ(
      FTPPutOneFile3(s.c, path.c_str(), "big", 'I', /*fdtouse=*/-1, /*appendflag=*/0, /*tmppfx=*/nullptr,
                     /*tmpsfx=*/nullptr, /*resumeflag=*/0, /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0),
      0);
  EXPECT_EQ(Comparable(s.Sent()),
            (Lines{"TYPE I", "REST 1", "REST 0", "SIZE big", "PASV", "STOR big", UtimeLine("big", t)}));
  ASSERT_EQ(ftp.Transfers().size(), 1u);
  EXPECT_EQ(ftp.Transfers()[0].received.size(), local.size());
  EXPECT_TRUE(ftp.Transfers()[0].received == local);
  EXPECT_EQ(s.conn.bytesTransferred, static_cast<int64_t>(local.size()));
  s.ExpectInStep();
}

// ---- Upload resume after a cut data connection ----

TEST(UploadResume, CutTransferIsCompletedByTheNextCall) {
  const std::string local = Blob(4 << 20, 13);
  // The same number appears as text in the second SIZE reply and in the expected REST lines below,
  // so all of them have to be changed together.
  constexpr size_t kCut = 100000;
  const struct {
    const char *name;
    int append;
    Lines second;          // the second call's data command
    std::string received;  // what it sends
  } cases[] = {
      {"RestAndStorOfTheRest", 0, {"PASV", "REST 100000", "STOR big"}, local.substr(kCut)},
      // An append sends the whole file (after REST with the remote size).
      {"AppendFlagAppends", 1, {"PASV", "REST 100000", "APPE big"}, local},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "big";
    const time_t t = time(nullptr) - kOld;
    EXPECT_TRUE(WriteText(path, local, 0644, t));
    // Times(1) makes the server's answers follow the story: no file before the first call, 100,000
    // bytes after the cut. MDTM is refused, so the second call decides on the sizes alone, and
    // 100,000 against 4,194,304 means resuming with the remaining 4,094,304 bytes.
    FakeFtp ftp({On("SIZE").Times(1).Reply({"550 No such file."}), On("SIZE").Reply({"213 100000"}),
                 On("MDTM").Reply({"550 No such file."}), On("REST").Reply({"350 Restarting."}),
                 On("STOR").Times(1).Reply({"150 Go."}).Receive().CutAfter(kCut).Then(
                     {"426 Connection closed; transfer aborted."}),
                 On("STOR").Reply({"150 Go."}).Receive().Then({"226 Stored."}),
                 On("APPE").Reply({"150 Go."}).Receive().Then({"226 Appended."}),
                 OnPrefix("SITE UTIME").Reply({"200 Ok."})});
    FakeSession s(ftp, TransferLogin());
    ASSERT_TRUE(s.ok);
    // A small send buffer: the cut finds most of the file still unsent.
    s.conn.dataSocketSBufSize = 16384;

    EXPECT_FTP_RESULT(
        FTPPutOneFile3(s.c, path.c_str(), "big", 'I', /*fdtouse=*/-1, /*appendflag=*/0, /*tmppfx=*/nullptr,
                       /*tmpsfx=*/nullptr, /*resumeflag=*/1, /*deleteflag=*/1, /*resumeProc=*/nullptr, /*reserved=*/0),
        s.conn, kFtpErrSocketWrite);
    EXPECT_TRUE(Exists(path));  // not sent, not deleted
    ASSERT_EQ(ftp.Transfers().size(), 1u);
    EXPECT_TRUE(ftp.Transfers()[0].received == local.substr(0, kCut));
    s.ExpectInStep();

    // Taken after the first ExpectInStep, so the comparison further down starts with the first
    // command of the second call.
    const size_t mark = Comparable(s.Sent()).size();
    s.conn.dataSocketSBufSize = 0;
    EXPECT_EQ(
        FTPPutOneFile3(s.c, path.c_str(), "big", 'I', /*fdtouse=*/-1, c.append, /*tmppfx=*/nullptr, /*tmpsfx=*/nullptr,
                       /*resumeflag=*/1, /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0),
        0);
    const Lines all = Comparable(s.Sent());
    EXPECT_EQ(Lines(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()),
              Cat(Cat({"SIZE big", "MDTM big"}, c.second), {UtimeLine("big", t)}));
    ASSERT_EQ(ftp.Transfers().size(), 2u);
    EXPECT_EQ(ftp.Transfers()[1].received.size(), c.received.size());
    EXPECT_TRUE(ftp.Transfers()[1].received == c.received);
    s.ExpectInStep();
  }
}

// ---- Time-outs, signals and cancel ----

// An upload of a fresh local file of `size` bytes.
int RunOne(FakeSession &s, const TempDir &tmp, size_t size) {
  // The file is written anew for each run, since the helpers may call this several times with the
  // same directory. The content depends on the size alone.
  EXPECT_TRUE(WriteText(tmp / "up", Blob(size, 1), 0644, time(nullptr) - kOld));
  return FTPPutOneFile3(s.c, (tmp / "up").c_str(), "f", 'I', /*fdtouse=*/-1, /*appendflag=*/0, /*tmppfx=*/nullptr,
                        /*tmpsfx=*/nullptr, /*resumeflag=*/0, /*deleteflag=*/0, /*resumeProc=*/nullptr,
                        /*reserved=*/0);
}

// Eight MiB is meant to be more than the socket buffers hold, so a server that stops reading
// stalls the upload while data is still being sent, not in the wait after the last byte.
int RunEightMiB(FakeSession &s, const TempDir &tmp) { return RunOne(s, tmp, 8 << 20); }

// A stalled upload ends with the reply to its closed data connection.
const Lines kStalled = {"TYPE I", "REST 1", "REST 0", "SIZE f", "PASV", "STOR f", "NOOP"};

// With a limit of 2 seconds, using it twice takes 4, and the bound of 5.5 leaves 1.5 to spare.
// With 1 second it is 2 against 3.5.
TEST(UploadTimeOut, StalledDataConnectionEndsWithinTheLimit) {
  // An upload's last partial send may use its limit before the wait uses it again.
  kvtest::ExpectStallsTimeOut({{"TwoSeconds", 2, 5.5}, {"NoWait", 1, 3.5}}, kvtest::StalledRules("STOR", true),
                              kStalled, RunEightMiB);
}

// Signals during the waits; the end of a stalled upload.
TEST(UploadSignals, StalledTransferEndsInTimeAndInStep) {
  using std::chrono::milliseconds;
  // The sizes pick the wait that is interrupted. 8 MiB is 512 times the 16,384-byte buffer, so the
  // first case stalls while sending. 256 KiB fits into the 1 MiB buffer, so in the other two the
  // sends go through and the stall comes in the wait for the server to close.
  const struct {
    kvtest::SignalCase signals;
    size_t uploadSize;
  } cases[] = {
      {{"UnderATimerEvery100ms", 16384, milliseconds(100), milliseconds(100), 150, 2, kFtpErrDataTimedOut, kStalled},
       8 << 20},
      // The whole file fits the buffers: the wait for the server's end of
      // the upload is what runs out, with the tail still unsent.
      {{"TailStaysUnsent", 1 << 20, milliseconds(0), milliseconds(0), 0, 2, kFtpErrDataTimedOut, kStalled}, 256 << 10},
      {{"TailStaysUnsentCancelledFromASignalHandler", 1 << 20, milliseconds(500), milliseconds(0), 1, 20,
        kFtpErrTransferAborted, Cat(kProbeNoSize, {"PASV", "STOR f", "<IAC IP><IAC DM>ABOR", "NOOP"})},
       256 << 10},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.signals.name);
    // After a time-out the script has to supply the reply to STOR that follows the closed data
    // connection. A cancelled upload sends ABOR and gets its replies that way, so a further one
    // would leave the control channel a reply ahead.
    const bool finalReply = c.signals.result == kFtpErrDataTimedOut;
    kvtest::ExpectSignalsEndTheStall(c.signals, kvtest::StalledRules("STOR", finalReply),
                                     [&](FakeSession &s, const TempDir &tmp) { return RunOne(s, tmp, c.uploadSize); });
  }
}

// Both cancels expect the same commands, so even one made at the start message comes after STOR
// has been sent and has to be undone with ABOR. The NOOP at the end shows that replies and
// commands still match.
TEST(UploadCancel, CancelFromTheProgressCallbackAbortsAndKeepsTheChannelInStep) {
  kvtest::ExpectCancelsAbort({{"AtTheStart", kProgressStart, 1.0}, {"DuringTheTransfer", kProgressUpdate, 1.0}},
                             kvtest::StalledRules("STOR", false),
                             Cat(kProbeNoSize, {"PASV", "STOR f", "<IAC IP><IAC DM>ABOR", "NOOP"}), RunEightMiB);
}

}  // namespace
