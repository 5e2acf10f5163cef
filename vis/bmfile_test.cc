/*
 * Drives the bookmarks file's open, read, look-up and rewrite calls on real files and compares
 * results, standard error, notices and the bytes left on disk. Tests write a file with known text,
 * make one call and check what became of it, including where a refused file was moved. The match
 * mode, the quiet flag and the pending notice are shared by the whole process, so a test that
 * changes one puts it back or takes it. Failures that need a special mount run in a child process,
 * which gets its input through gCase and answers by exit status.
 */
#include "vis/bmfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "strn/strn.h"
#include "testutil/files.h"
#include "testutil/netns.h"
#include "testutil/skip.h"
#include "testutil/vis/vistest.h"

namespace {

using kvtest::Exists;
using kvtest::ModeOf;
using kvtest::ReadText;
using kvtest::WriteText;
using vistest::ArchiveBookmark;
using vistest::BookmarksHeader;
using vistest::FullBookmark;
using vistest::LineOf;
using vistest::Named;
using vistest::SameBookmark;

class BmFileTest : public vistest::VisTest {
 protected:
  std::string File() const { return Our("bookmarks"); }
  // The temporary file of process pid (this one by default).
  std::string Tmp(pid_t pid = getpid()) const { return Our("bookmarks-tmp-" + std::to_string(pid) + ".txt"); }
  // Every bookmark that the file gives, in order.
  static std::vector<Bookmark> ReadAll(int *count = nullptr) {
    // The result is empty both for a refused file and for one without bookmarks. The count tells
    // them apart: it is set only when the open succeeds.
    std::vector<Bookmark> all;
    FILE *fp = OpenBookmarkFile(count);
    if (fp == nullptr) return all;
    Bookmark bm;
    while (GetNextBookmark(fp, &bm) == 0) all.push_back(bm);
    CloseBookmarkFile(fp);
    return all;
  }
};

TEST_F(BmFileTest, TheHeaderDecidesWhatIsRead) {
  const std::string line = LineOf(ArchiveBookmark());
  const std::string p = File();
  const struct {
    std::string text;
    bool opens;
    std::string message;
    std::string movedTo;  // suffix of where the file went
  } cases[] = {
      {BookmarksHeader("1") + line, true, "", ""},
      {BookmarksHeader("1", 3) + line, true, "", ""},
      {BookmarksHeader("??", 7) + line, true, "", ""},
      {BookmarksHeader("1", 9) + line, true, "", ""},
      {"Kavex\tbookmark-file  version:\t12 more words\nanything\n" + line, true, "", ""},
      {BookmarksHeader("1", 2) + line, false, p + ": old version.\n", ".v2"},
      {BookmarksHeader("1", 0) + line, false, p + ": old version.\n", ".v0"},
      {"Kavex bookmark-file version: x\nNumber of bookmarks: 1\n" + line, false,
       p + ": invalid format, or bad version.\n" + p + ": moved to " + p + ".bad.\n", ".bad"},
      {"Kavex bookmark-file version: -3\n\n" + line, false,
       p + ": invalid format, or bad version.\n" + p + ": moved to " + p + ".bad.\n", ".bad"},
      {"Kavex bookmark-file\n\n" + line, false,
       p + ": invalid format, or bad version.\n" + p + ": moved to " + p + ".bad.\n", ".bad"},
      {"", false, p + ": invalid format.\n" + p + ": moved to " + p + ".bad.\n", ".bad"},
      {"Kavex bookmark-file version: 8\n", false, p + ": invalid format.\n" + p + ": moved to " + p + ".bad.\n",
       ".bad"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    // Written anew each round, since a refused file has been moved away and an accepted one still
    // holds the last case's text.
    ASSERT_TRUE(WriteText(p, c.text));
    // No count can be -1, so the 1 expected below proves that the call set it.
    int n = -1;
    FILE *fp = nullptr;
    EXPECT_EQ(Stderr([&] { fp = OpenBookmarkFile(&n); }), c.message);
    EXPECT_EQ(fp != nullptr, c.opens);
    if (fp != nullptr) {
      EXPECT_EQ(n, 1);
      Bookmark bm;
      // Counting runs to the end of the file. This read succeeds only because the open rewinds and
      // passes the header again.
      ASSERT_EQ(GetNextBookmark(fp, &bm), 0);
      EXPECT_TRUE(SameBookmark(bm, ArchiveBookmark()));
      CloseBookmarkFile(fp);
      EXPECT_EQ(ReadText(p), c.text);
    } else {
      EXPECT_FALSE(Exists(p));
      EXPECT_EQ(ReadText(p + c.movedTo), c.text) << "the old file is kept whole";
      // Frees the name for the next case: with ".bad" still there, the next bad file would go to
      // ".bad.1".
      unlink((p + c.movedTo).c_str());
    }
  }
}

TEST_F(BmFileTest, TheCountLeavesOutLinesThatAreNoBookmarks) {
  const Bookmark full = FullBookmark(7);
  // Six lines follow the header. "a,b,c", the empty line and "x,y,z,w,v" do not parse as bookmarks
  // and are skipped, which leaves three.
  ASSERT_TRUE(WriteText(File(), BookmarksHeader("3") + LineOf(ArchiveBookmark()) + "a,b,c\n\n" + LineOf(full) +
                                    "x,y,z,w,v\n" + LineOf(Named("last", "h"))));
  int n = 0;
  const std::vector<Bookmark> all = ReadAll(&n);
  EXPECT_EQ(n, 3);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_TRUE(SameBookmark(all[0], ArchiveBookmark()));
  EXPECT_TRUE(SameBookmark(all[1], full)) << "a line of " << LineOf(full).size() << " characters, read whole";
  EXPECT_STREQ(all[2].bookmarkName, "last");
}

TEST_F(BmFileTest, AFileOfOnlyItsHeaderHasNoBookmarks) {
  ASSERT_TRUE(WriteText(File(), BookmarksHeader()));
  int n = -1;
  EXPECT_TRUE(ReadAll(&n).empty());
  // A change from -1 to 0 shows that the header was accepted, because the empty list alone would
  // also fit a refused file.
  EXPECT_EQ(n, 0);
}

TEST_F(BmFileTest, TheFileIsMadeOwnerOnly) {
  ASSERT_TRUE(WriteText(File(), BookmarksHeader()));
  // Set by chmod so that the starting mode does not depend on the umask.
  ASSERT_EQ(chmod(File().c_str(), 0644), 0);
  CloseBookmarkFile(OpenBookmarkFile(nullptr));
  EXPECT_EQ(ModeOf(File()), 0600u);
}

TEST_F(BmFileTest, TheOldHostsFileIsReadAtOnce) {
  const std::string text = BookmarksHeader("2") + LineOf(Named("one", "h1")) + LineOf(Named("two", "h2"));
  ASSERT_TRUE(WriteText(Our("hosts"), text));
  int n = 0;
  // One call does both steps: "bookmarks" is missing, so "hosts" is renamed to it and then opened.
  EXPECT_EQ(ReadAll(&n).size(), 2u);
  EXPECT_EQ(n, 2);
  EXPECT_FALSE(Exists(Our("hosts")));
  EXPECT_EQ(ReadText(File()), text);

  // So the next rewrite keeps them.
  Bookmark three = Named("three", "h3");
  // PutBookmark reads the old file through the same open. Had the rename not taken place, the new
  // file would hold only "three".
  ASSERT_EQ(PutBookmark(&three, 1), 0);
  EXPECT_EQ(ReadAll().size(), 3u);
}

// Each made where the file belongs; none is opened for real, none waits.
TEST_F(BmFileTest, AnythingButARegularFileIsRefusedAtOnceAndSetAside) {
  const struct {
    const char *what;
    bool (*make)(const std::string &path);
  } cases[] = {
      {"a directory",
       [](const std::string &p) { return mkdir(p.c_str(), 0700) == 0 && WriteText(p + "/inside", "kept\n"); }},
      {"a FIFO", [](const std::string &p) { return mkfifo(p.c_str(), 0600) == 0; }},
      {"a link to a device", [](const std::string &p) { return symlink("/dev/zero", p.c_str()) == 0; }},
  };
  // A watchdog only: an open that waits would otherwise hang the test.
  alarm(60);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.make(File()));
    struct stat before;
    // lstat looks at the link itself. stat would follow it to the device, and the inode comparison
    // would then say nothing about the link.
    ASSERT_EQ(lstat(File().c_str(), &before), 0);
    FILE *fp = nullptr;
    EXPECT_EQ(Stderr([&] { fp = OpenBookmarkFile(nullptr); }),
              File() + ": not a regular file.\n" + File() + ": moved to " + File() + ".bad.\n");
    EXPECT_EQ(fp, nullptr);
    // Taken in every round, because an untaken notice would be joined to the next one by two
    // blanks.
    EXPECT_EQ(vistest::TakeNotice(), "bookmarks: not a regular file; moved to bookmarks.bad.");
    struct stat after;
    ASSERT_EQ(lstat((File() + ".bad").c_str(), &after), 0);
    // A rename keeps the inode number, so equality shows that the thing was moved and not copied.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same thing, set aside";

    // The next rewrite starts a new file and leaves it aside.
    Bookmark bm = ArchiveBookmark();
    ASSERT_EQ(PutBookmark(&bm, 1), 0);
    EXPECT_EQ(ReadText(File()), BookmarksHeader() + LineOf(bm));
    ASSERT_EQ(lstat((File() + ".bad").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // The next round makes its own directory, FIFO or link under this name, which fails while the
    // name is taken.
    ASSERT_EQ(unlink(File().c_str()), 0);
    // The directory case has a file inside, which unlink could not remove. For the link,
    // remove_all deletes the link and not its target.
    std::filesystem::remove_all(File() + ".bad");
  }
  // Cancels the pending alarm, whose signal would otherwise end the process during a later test.
  alarm(0);
}

TEST_F(BmFileTest, ASetAsideCopyIsNeverReplaced) {
  const std::string p = File();
  const struct {
    std::string text;
    std::string movedTo;
    std::string message;  // after the path and ": "
    std::string notice;
  } cases[] = {
      {"first bad\n", ".bad", "invalid format, or bad version.\n",
       "bookmarks: invalid format, or bad version; moved to bookmarks.bad."},
      {"", ".bad.1", "invalid format.\n", "bookmarks: invalid format; moved to bookmarks.bad.1."},
      {"third bad\n", ".bad.2", "invalid format, or bad version.\n",
       "bookmarks: invalid format, or bad version; moved to bookmarks.bad.2."},
      {BookmarksHeader("1", 2), ".v2", "old version.\n", "bookmarks: old version; moved to bookmarks.v2."},
      {BookmarksHeader("??", 2) + LineOf(ArchiveBookmark()), ".v2.1", "old version.\n",
       "bookmarks: old version; moved to bookmarks.v2.1."},
  };
  // Nothing is removed between rounds, so the suffixes build up: the second bad file finds ".bad"
  // taken and goes to ".bad.1", the third to ".bad.2". The ".v2" names count separately.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.movedTo);
    ASSERT_TRUE(WriteText(p, c.text));
    FILE *fp = nullptr;
    const std::string err = Stderr([&] { fp = OpenBookmarkFile(nullptr); });
    EXPECT_EQ(fp, nullptr);
    // True when the suffix starts with ".v". For an old version the move is told only in the
    // notice, not on standard error.
    const bool old = c.movedTo.rfind(".v", 0) == 0;
    EXPECT_EQ(err, p + ": " + c.message + (old ? "" : p + ": moved to " + p + c.movedTo + ".\n"));
    EXPECT_EQ(vistest::TakeNotice(), c.notice);
    EXPECT_FALSE(Exists(p));
  }
  // Checked after all the moves, so a later move that replaced an earlier copy would show here.
  for (const auto &c : cases) EXPECT_EQ(ReadText(p + c.movedTo), c.text) << c.movedTo << ": kept whole";
}

TEST_F(BmFileTest, MessagesHeldBackWhileQuietAreWrittenLater) {
  ASSERT_TRUE(WriteText(File(), "garbage\n"));
  gBookmarkQuiet = 1;
  EXPECT_EQ(Stderr([] { EXPECT_EQ(OpenBookmarkFile(nullptr), nullptr); }), "");
  // Clearing the flag writes nothing by itself; the kept text waits for the flush.
  gBookmarkQuiet = 0;
  const std::string p = File();
  EXPECT_EQ(Stderr([] { FlushBookmarkMessages(); }),
            p + ": invalid format, or bad version.\n" + p + ": moved to " + p + ".bad.\n");
  EXPECT_EQ(Stderr([] { FlushBookmarkMessages(); }), "") << "written once";
  // The notice, cut to the room given, is taken once.
  char small[12] = "untouched";
  // Twelve bytes hold eleven characters and the terminator, exactly "bookmarks: ". The rest of the
  // notice is dropped, not kept for the next call.
  EXPECT_EQ(TakeBookmarkNotice(small, sizeof(small)), 1);
  EXPECT_STREQ(small, "bookmarks: ");
  EXPECT_EQ(TakeBookmarkNotice(small, sizeof(small)), 0);
  EXPECT_STREQ(small, "bookmarks: ");
}

TEST_F(BmFileTest, AReadFailureAmidTheBookmarksSetsTheFileAside) {
  const std::string text = BookmarksHeader() + LineOf(ArchiveBookmark()) + LineOf(Named("next", "h"));
  ASSERT_TRUE(WriteText(File(), text));
  // This stream stands in for an open bookmarks file whose second read fails. The reader finds the
  // file to set aside by its path, not from the stream, so the one written above is moved.
  FILE *fp = vistest::FailingStream(LineOf(ArchiveBookmark()));
  ASSERT_NE(fp, nullptr);
  Bookmark bm;
  ASSERT_EQ(GetNextBookmark(fp, &bm), 0);
  Bookmark untouched = Named("sentinel", "s");
  // The next bookmark is parsed into a local one and copied out only on success, so these values
  // must survive the failure.
  bm = untouched;
  EXPECT_EQ(Stderr([&] { EXPECT_EQ(GetNextBookmark(fp, &bm), -1); }),
            File() + ": Input/output error\n" + File() + ": moved to " + File() + ".bad.\n");
  EXPECT_TRUE(SameBookmark(bm, untouched));
  std::fclose(fp);
  EXPECT_FALSE(Exists(File()));
  EXPECT_EQ(ReadText(File() + ".bad"), text);
}

TEST_F(BmFileTest, GetBookmarkByNameOnly) {
  Bookmark empty = Named("", "nameless");
  ASSERT_TRUE(WriteText(File(), BookmarksHeader() + LineOf(Named("Alpha", "h1")) + LineOf(Named("alphabet", "h0")) +
                                    LineOf(Named("alpha", "h2")) + LineOf(empty)));
  Bookmark bm;
  ASSERT_EQ(GetBookmark("ALPHA", &bm), 0);
  EXPECT_STREQ(bm.name, "h1") << "the first of two equal names";
  // In names-only mode an empty key is an ordinary name and matches the bookmark whose name is
  // empty. In other modes it matches nothing.
  ASSERT_EQ(GetBookmark("", &bm), 0);
  EXPECT_STREQ(bm.name, "nameless");

  const Bookmark zero{};
  bm = Named("x", "y");
  // "alp" abbreviates three of the names, but this mode accepts only whole ones. A miss after
  // reading the file zeroes the result.
  EXPECT_EQ(GetBookmark("alp", &bm), -1);
  EXPECT_TRUE(SameBookmark(bm, zero));

  ASSERT_EQ(unlink(File().c_str()), 0);
  bm = Named("x", "y");
  EXPECT_EQ(GetBookmark("Alpha", &bm), -1);
  EXPECT_STREQ(bm.bookmarkName, "x") << "untouched without a file";
}

TEST_F(BmFileTest, GetBookmarkByAbbreviationOrHost) {
  ASSERT_TRUE(WriteText(File(), BookmarksHeader() + LineOf(Named("zulu", "ftp.alp.x")) + LineOf(Named("alphabet", "h")) +
                                    LineOf(Named("alphanum", "h2")) + LineOf(Named("bravo", "alpine")) +
                                    LineOf(Named("charlie", "www.delta.org")) + LineOf(Named("echo", "deltahost"))));
  // An exact name wins, then an abbreviated name, a host name and an abbreviated host. Within the
  // last three the later line wins: for "alp", "alphabet" is noted first and then overwritten by
  // "alphanum".
  gBookmarkMatchMode = 1;
  const struct {
    const char *key, *found;
  } cases[] = {
      {"zulu", "zulu"},        // exact
      {"alp", "alphanum"},     // a name abbreviation, the later line, before the host ftp.alp.x
      {"ALPINE", "bravo"},     // a host name
      {"delt", "charlie"},     // www. dropped; deltahost has no dot, so it never abbreviates
      {"deltahost", "echo"},   // but it is a host name
      {"alp.x", "zulu"},       // ftp. dropped
      {"", nullptr},           // an empty key matches nothing here
      {"nothing", nullptr},
  };
  for (const auto &c : cases) {
    Bookmark bm;
    const int rc = GetBookmark(c.key, &bm);
    if (c.found == nullptr) {
      EXPECT_EQ(rc, -1) << c.key;
    } else {
      EXPECT_EQ(rc, 0) << c.key;
      EXPECT_STREQ(bm.bookmarkName, c.found) << c.key;
    }
  }
  // The mode is process-wide, and the names-only test relies on 0. The loop above uses EXPECT and
  // not ASSERT, so a mismatch cannot skip this reset.
  gBookmarkMatchMode = 0;
}

TEST_F(BmFileTest, PutBookmarkStartsTheFile) {
  Bookmark bm = ArchiveBookmark();
  ASSERT_EQ(PutBookmark(&bm, 1), 0);
  // With no file to copy from, the rewrite is the header and the one new line.
  EXPECT_EQ(ReadText(File()), BookmarksHeader() + LineOf(bm));
  EXPECT_EQ(ModeOf(File()), 0600u);
  EXPECT_FALSE(Exists(Tmp()));
}

TEST_F(BmFileTest, PutBookmarkReplacesEveryLineOfTheNameAndCopiesTheRestWhole) {
  const std::string full1 = LineOf(FullBookmark(1)), full2 = LineOf(FullBookmark(2));
  ASSERT_GT(full1.size(), 510u);
  const std::string beta = LineOf(Named("beta", "old"));
  // Lines are compared as text with "beta,", case included, so "Beta" stays although a look-up
  // would treat it as the same name. Other lines are copied unparsed, so those that are no
  // bookmarks survive too.
  ASSERT_TRUE(WriteText(File(), BookmarksHeader("5") + full1 + beta + "not,a,bookmark\n" + LineOf(Named("Beta", "h")) +
                                    full2 + beta + "a last line without its newline"));
  Bookmark fresh = Named("beta", "new");
  ASSERT_EQ(PutBookmark(&fresh, 1), 0);
  const std::string line = LineOf(fresh);
  // Both "beta" lines are replaced where they stood, the header's 5 becomes the default count
  // text, and the last line gains a newline.
  EXPECT_EQ(ReadText(File()), BookmarksHeader() + full1 + line + "not,a,bookmark\n" + LineOf(Named("Beta", "h")) + full2 +
                                  line + "a last line without its newline\n");

  // A new name is appended.
  Bookmark other = Named("gamma", "g");
  ASSERT_EQ(PutBookmark(&other, 1), 0);
  const std::vector<Bookmark> all = ReadAll();
  // Two full ones, two "beta", one "Beta" and "gamma"; the two lines that are no bookmarks are not
  // counted.
  ASSERT_EQ(all.size(), 6u);
  EXPECT_TRUE(SameBookmark(all[0], FullBookmark(1)));
  EXPECT_TRUE(SameBookmark(all[3], FullBookmark(2)));
  EXPECT_STREQ(all[5].bookmarkName, "gamma");

  // And a long line's bookmark is found whole.
  Bookmark found;
  const Bookmark full = FullBookmark(2);
  ASSERT_EQ(GetBookmark(full.bookmarkName, &found), 0);
  EXPECT_TRUE(SameBookmark(found, full));
}

TEST_F(BmFileTest, PutBookmarkMatchesTheNameAsWritten) {
  ASSERT_TRUE(WriteText(File(), BookmarksHeader() + LineOf(Named("a,b", "old")) + LineOf(Named("a", "a"))));
  Bookmark bm = Named("a,b", "new");
  // The search key is the escaped name and a closing comma. The comma within "a,b" is escaped, so
  // the line of "a", which begins "a,", is not taken for it.
  ASSERT_EQ(PutBookmark(&bm, 1), 0);
  const std::vector<Bookmark> all = ReadAll();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_STREQ(all[0].name, "new");
  EXPECT_STREQ(all[1].name, "a");
}

TEST_F(BmFileTest, PutBookmarkSetsABadFileAsideInsteadOfReplacingIt) {
  const std::string old = "garbage header\n" + LineOf(Named("keep", "me"));
  ASSERT_TRUE(WriteText(File(), old));
  Bookmark bm = ArchiveBookmark();
  // The save itself succeeds: the bad header is found while the old file is opened for copying,
  // the file is moved aside, and the rewrite goes on as if there had been none.
  EXPECT_EQ(Stderr([&] { EXPECT_EQ(PutBookmark(&bm, 1), 0); }),
            File() + ": invalid format, or bad version.\n" + File() + ": moved to " + File() + ".bad.\n");
  EXPECT_EQ(ReadText(File()), BookmarksHeader() + LineOf(bm));
  EXPECT_EQ(ReadText(File() + ".bad"), old);
}

TEST_F(BmFileTest, AStoredPasswordOf63CharactersComesBack) {
  Bookmark bm = ArchiveBookmark();
  const std::string pass = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!";
  ASSERT_EQ(pass.size(), 63u);
  Strncpy(bm.pass, pass.c_str(), sizeof(bm.pass));
  ASSERT_EQ(PutBookmark(&bm, 1), 0);
  EXPECT_EQ(ReadText(File()).find(pass), std::string::npos) << "never in clear text";
  Bookmark back;
  ASSERT_EQ(GetBookmark("archive", &back), 0);
  EXPECT_EQ(std::string(back.pass), pass);

  // The password is still in bm; the 0 alone keeps it out of the line that replaces the stored
  // one.
  ASSERT_EQ(PutBookmark(&bm, 0), 0);
  ASSERT_EQ(GetBookmark("archive", &back), 0);
  EXPECT_STREQ(back.pass, "");
}

TEST_F(BmFileTest, ALinkAtTheTemporaryNameIsNotFollowed) {
  const kvtest::TempDir elsewhere("kv-vis-target-");
  const std::string target = elsewhere / "target";
  ASSERT_TRUE(WriteText(target, "not yours\n"));
  ASSERT_EQ(symlink(target.c_str(), Tmp().c_str()), 0);
  Bookmark bm = ArchiveBookmark();
  ASSERT_EQ(PutBookmark(&bm, 1), 0);
  EXPECT_EQ(ReadText(target), "not yours\n");
  EXPECT_EQ(ReadText(File()), BookmarksHeader() + LineOf(bm));
}

TEST_F(BmFileTest, ADirectoryAtTheTemporaryNameFailsTheSave) {
  const std::string old = BookmarksHeader() + LineOf(ArchiveBookmark());
  ASSERT_TRUE(WriteText(File(), old));
  ASSERT_EQ(mkdir(Tmp().c_str(), 0700), 0);
  Bookmark bm = Named("new", "n");
  // The temporary file is created before the old one is opened, so the save ends there, with one
  // report that names the temporary path.
  EXPECT_EQ(Stderr([&] { EXPECT_EQ(PutBookmark(&bm, 1), -1); }),
            "Could not save bookmark.\n" + Tmp() + ": Is a directory\n");
  EXPECT_EQ(ReadText(File()), old);
}

// Another program's rewrite holds the lock: this one waits a few seconds,
// then gives up and leaves the file.
TEST_F(BmFileTest, PutBookmarkWaitsForTheLockThenGivesUp) {
  const std::string old = BookmarksHeader() + LineOf(ArchiveBookmark());
  ASSERT_TRUE(WriteText(File(), old));
  const int other = open(Our("bookmarks.lock").c_str(), O_RDONLY | O_CREAT, 0600);
  ASSERT_GE(other, 0);
  // flock belongs to the open file, not to the process, so this second descriptor blocks
  // PutBookmark just as another program would.
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  Bookmark bm = Named("new", "n");
  EXPECT_EQ(Stderr([&] { EXPECT_EQ(PutBookmark(&bm, 1), -1); }),
            "Could not save bookmark.\nreason: Resource temporarily unavailable\n");
  EXPECT_EQ(ReadText(File()), old);
  // The lock is taken before the temporary file is made, so giving up leaves nothing behind.
  EXPECT_FALSE(Exists(Tmp()));
  // Closing the only descriptor of this open releases the lock, and the next save goes through.
  close(other);
  ASSERT_EQ(PutBookmark(&bm, 1), 0);
  EXPECT_EQ(ReadText(File()), old + LineOf(bm));
}

// ---- Failures that need private mounts: the child reports by exit status ----

// What the child works on.
struct ChildCase {
  std::string dir, file, old;
  int freePages;
};
// The child functions take no arguments and read their case here. It points at a local of the
// running test, so it must be set before each child starts.
const ChildCase *gCase;

// A full file system: the rewrite fails while the old file stays.
int PutIntoAFullFileSystem() {
  // The mount comes first because it covers the directory: a file written earlier would be hidden
  // under it. Of its four pages the old file takes one and the filler 3 - freePages, so freePages
  // 1 leaves one page for the rewrite.
  if (!vistest::MountTmpfs(gCase->dir, 4)) return kvtest::kNoNamespace;
  if (!WriteText(gCase->file, gCase->old) || !vistest::WritePages(gCase->dir + "/filler", 3 - gCase->freePages))
    return 10;
  Bookmark bm = FullBookmark(3);
  if (PutBookmark(&bm, 1) != -1) return 11;
  // Compared in the child, since the parent does not see this private mount. The codes 10, 11 and
  // 12 tell which step failed.
  return ReadText(gCase->file) == gCase->old ? 0 : 12;
}

// A file that cannot be renamed over.
int PutOverAPinnedFile() {
  if (!vistest::PinFile(gCase->file)) return kvtest::kNoNamespace;
  Bookmark bm = Named("new", "n");
  return PutBookmark(&bm, 1) == -1 ? 0 : 11;
}

TEST_F(BmFileTest, AWriteThatFailsLeavesTheOldFile) {
  // One page of old bookmarks, which one more long line no longer fits.
  std::string old = BookmarksHeader();
  // Stops at the first size of 3500 or more. The lines are short, so the text stays within one
  // page of 4096 bytes, which the next two checks confirm.
  for (int i = 0; old.size() < 3500; ++i) old += LineOf(Named(("b" + std::to_string(i)).c_str(), "host"));
  ASSERT_LT(old.size(), 4096u);
  ASSERT_GT(old.size() + LineOf(FullBookmark(3)).size(), 4096u);
  // With 0 the header's flush already fails, and the message names the temporary file. With 1 the
  // header fits, but the copied lines and the long new one pass 4096 bytes.
  for (int freePages : {0, 1}) {
    // Lies outside the directory that the child mounts over, so the parent can read the messages
    // afterwards.
    const kvtest::TempDir out("kv-vis-out-");
    const ChildCase cc{dir_.path(), File(), old, freePages};
    gCase = &cc;
    pid_t child = 0;
    const int rc = vistest::InPrivateMounts(out / "stderr", PutIntoAFullFileSystem, &child);
    if (rc == kvtest::kNoNamespace) KV_SKIP_OR_FAIL("no private mount namespace with a tmpfs");
    EXPECT_EQ(rc, 0) << freePages;
    // Without room the header fails; with one page, a line.
    EXPECT_EQ(ReadText(out / "stderr"), freePages == 0
                                            ? "Could not save bookmark.\n" + Tmp(child) + ": No space left on device\n"
                                            : "Could not save bookmark.\nreason: No space left on device\n");
  }
}

TEST_F(BmFileTest, ARenameThatFailsLeavesTheOldFile) {
  const std::string old = BookmarksHeader() + LineOf(ArchiveBookmark());
  ASSERT_TRUE(WriteText(File(), old));
  const kvtest::TempDir out("kv-vis-out-");
  const ChildCase cc{dir_.path(), File(), old, 0};
  gCase = &cc;
  pid_t child = 0;
  const int rc = vistest::InPrivateMounts(out / "stderr", PutOverAPinnedFile, &child);
  if (rc == kvtest::kNoNamespace) KV_SKIP_OR_FAIL("no private mount namespace");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadText(out / "stderr"), "Could not rename bookmark file.\nreason: Device or resource busy\n");
  EXPECT_EQ(ReadText(File()), old);
  Bookmark bm = Named("new", "n");
  // The rename is the last step, so the temporary file is already complete. Its name carries the
  // child's process id, not this one's.
  EXPECT_EQ(ReadText(Tmp(child)), BookmarksHeader() + LineOf(ArchiveBookmark()) + LineOf(bm)) << "the new text stays behind";
}

}  // namespace
