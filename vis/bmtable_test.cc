/*
 * Runs the bookmark table's load, search, sort and save on real files in a test directory. A test
 * usually writes a bookmarks file as text, loads it, changes the global array in place, saves, and
 * then compares the file's text or loads again. The merge tests rewrite the file between load and
 * save, as another program would, and check the result, standard error and the stored notice. The
 * last tests make a save fail through a held lock, an empty directory path, a full file system and
 * a pinned file. The table is global state, so the fixture frees it after a test, and a load or a
 * hand-made array starts the next.
 */
#include "vis/bmtable.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/userinfo.h"
#include "strn/strn.h"
#include "testutil/files.h"
#include "testutil/netns.h"
#include "testutil/skip.h"
#include "testutil/vis/vistest.h"
#include "vis/bmfile.h"

namespace {

using kvtest::ReadText;
using kvtest::WriteText;
using vistest::ArchiveBookmark;
using vistest::BookmarksFile;
using vistest::BookmarksHeader;
using vistest::FullBookmark;
using vistest::LineOf;
using vistest::Named;
using vistest::SameBookmark;

// Looks at every byte, padding included, so it holds for memory straight from calloc that nothing
// has filled.
bool AllZero(const Bookmark &bm) {
  const auto *p = reinterpret_cast<const unsigned char *>(&bm);
  for (size_t i = 0; i < sizeof(bm); ++i)
    if (p[i] != 0) return false;
  return true;
}

class BmTableTest : public vistest::VisTest {
 protected:
  void TearDown() override {
    // The array comes from calloc, hence free. Without the null pointer, the next test's load
    // would free the same array again.
    std::free(gBookmarkTable);
    gBookmarkTable = nullptr;
    gNumBookmarks = 0;
  }
  std::string File() const { return Our("bookmarks"); }
  // The names of the table, in order.
  static std::vector<std::string> Names() {
    // The strings are copies, so they stay valid after a reload frees the array.
    std::vector<std::string> names;
    for (int i = 0; i < gNumBookmarks; ++i) names.emplace_back(gBookmarkTable[i].bookmarkName);
    return names;
  }
};

TEST_F(BmTableTest, NoFileGivesAnEmptyTableWithItsSpare) {
  ASSERT_EQ(LoadBookmarkTable(), 0);
  EXPECT_EQ(gNumBookmarks, 0);
  // Zero bookmarks still give an array: the load allocates the count plus one, here 0 + 1.
  ASSERT_NE(gBookmarkTable, nullptr);
  EXPECT_TRUE(AllZero(gBookmarkTable[0]));
  // With a count of 0 the search returns before any comparison, so the spare is not taken for an
  // entry.
  EXPECT_EQ(SearchBookmarkTable(""), nullptr);
}

TEST_F(BmTableTest, TheArchiveExampleFile) {
  // Built by hand, as no load comes first. It must come from calloc because the load below frees
  // it, and it has two entries: the bookmark and its spare. With no bookmarks file yet, the save
  // writes the table whole and needs no baseline.
  gBookmarkTable = static_cast<BookmarkPtr>(std::calloc(2, sizeof(Bookmark)));
  gBookmarkTable[0] = ArchiveBookmark();
  gNumBookmarks = 1;
  ASSERT_EQ(SaveBookmarkTable(), 0);
  EXPECT_EQ(ReadText(File()), ReadText(vistest::Testdata("archive.bookmarks")));

  ASSERT_EQ(LoadBookmarkTable(), 0);
  ASSERT_EQ(gNumBookmarks, 1);
  EXPECT_TRUE(SameBookmark(gBookmarkTable[0], ArchiveBookmark()));
  EXPECT_TRUE(AllZero(gBookmarkTable[1]));
}

TEST_F(BmTableTest, SortedAndFoundWithoutRegardToCase) {
  std::string text = BookmarksHeader("6");
  for (const char *n : {"beta", "ALPHA", "gamma", "Alpha", "alpha", "Beta"}) text += LineOf(Named(n));
  ASSERT_TRUE(WriteText(File(), text));
  ASSERT_EQ(LoadBookmarkTable(), 0);
  ASSERT_EQ(gNumBookmarks, 6);
  const std::vector<std::string> names = Names();
  // The sort is not stable, so the three spellings of alpha may come in any order. Indexes 0 to 4
  // are therefore compared without case, and an exact spelling is expected just for the single
  // gamma at 5.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(strcasecmp(names[static_cast<size_t>(i)].c_str(), "alpha"), 0) << i;
  for (int i = 3; i < 5; ++i) EXPECT_EQ(strcasecmp(names[static_cast<size_t>(i)].c_str(), "beta"), 0) << i;
  EXPECT_EQ(names[5], "gamma");
  EXPECT_TRUE(AllZero(gBookmarkTable[6]));

  for (const char *key : {"GAMMA", "gamma", "Gamma"}) {
    const BookmarkPtr found = SearchBookmarkTable(key);
    ASSERT_NE(found, nullptr) << key;
    EXPECT_STREQ(found->bookmarkName, "gamma");
  }
  const BookmarkPtr alpha = SearchBookmarkTable("aLpHa");
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(strcasecmp(alpha->bookmarkName, "alpha"), 0);
  // Three ways to miss: "alp" stops at the first alpha and "delta" at gamma, where the final
  // equality test turns them down, while "zzz" runs to the end, which must not be read as an
  // entry.
  EXPECT_EQ(SearchBookmarkTable("alp"), nullptr);
  EXPECT_EQ(SearchBookmarkTable("delta"), nullptr);
  EXPECT_EQ(SearchBookmarkTable("zzz"), nullptr);

  // Equal names are all kept by the save.
  ASSERT_EQ(SaveBookmarkTable(), 0);
  ASSERT_EQ(LoadBookmarkTable(), 0);
  EXPECT_EQ(gNumBookmarks, 6);
}

TEST_F(BmTableTest, DeletedEntriesAreLeftOutOfTheSave) {
  ASSERT_TRUE(WriteText(File(), BookmarksHeader("3") + LineOf(Named("a")) + LineOf(Named("b")) + LineOf(Named("c"))));
  ASSERT_EQ(LoadBookmarkTable(), 0);
  // Index 1 is b after the sort. gNumBookmarks stays 3, and the save does the leaving out, so the
  // header's count becomes 2.
  gBookmarkTable[1].deleted = 1;
  ASSERT_EQ(SaveBookmarkTable(), 0);
  EXPECT_EQ(ReadText(File()), BookmarksHeader("2") + LineOf(Named("a")) + LineOf(Named("c")));

  ASSERT_EQ(LoadBookmarkTable(), 0);
  // Marking entries does not lower gNumBookmarks. It is still 2, so the save gets past its check
  // for an empty table and writes a file with a header and no bookmarks.
  for (int i = 0; i < gNumBookmarks; ++i) gBookmarkTable[i].deleted = 1;
  ASSERT_EQ(SaveBookmarkTable(), 0);
  EXPECT_EQ(ReadText(File()), BookmarksHeader("??"));
  ASSERT_EQ(LoadBookmarkTable(), 0);
  EXPECT_EQ(gNumBookmarks, 0);
}

TEST_F(BmTableTest, AnEmptyTableWritesNothing) {
  // A file whose lines are no bookmarks loads empty, and stays as it was.
  const std::string text = BookmarksHeader("2") + "not,a,bookmark\nnor,this\n";
  ASSERT_TRUE(WriteText(File(), text));
  ASSERT_EQ(LoadBookmarkTable(), 0);
  ASSERT_EQ(gNumBookmarks, 0);
  // A count of 0 makes the save return success before it takes the lock or opens a file. Going on
  // would replace these lines with a bare header.
  EXPECT_EQ(SaveBookmarkTable(), 0);
  EXPECT_EQ(ReadText(File()), text);
  struct stat st;
  // The temporary file carries the process id in its name; none may be left behind.
  EXPECT_NE(stat(Our("bookmarks-tmp-" + std::to_string(getpid()) + ".txt").c_str(), &st), 0);
}

TEST_F(BmTableTest, ABookmarkAddedInTheSpareTakesItsSortedPlace) {
  ASSERT_TRUE(WriteText(File(), BookmarksHeader("2") + LineOf(Named("alpha")) + LineOf(Named("gamma"))));
  ASSERT_EQ(LoadBookmarkTable(), 0);
  // The spare sits just past the entries in use. It must be filled and counted before the save,
  // which looks no further than gNumBookmarks, and saved before the load, which frees this array.
  BookmarkPtr spare = &gBookmarkTable[gNumBookmarks];
  SetBookmarkDefaults(spare);
  Strncpy(spare->bookmarkName, "Beta", sizeof(spare->bookmarkName));
  Strncpy(spare->name, "(Use /ed to edit)", sizeof(spare->name));
  ++gNumBookmarks;
  ASSERT_EQ(SaveBookmarkTable(), 0);
  ASSERT_EQ(LoadBookmarkTable(), 0);
  // Beta lands in the middle because case is ignored; in plain byte order its capital would put it
  // first.
  EXPECT_EQ(Names(), (std::vector<std::string>{"alpha", "Beta", "gamma"}));
  EXPECT_TRUE(AllZero(gBookmarkTable[3]));
}

TEST_F(BmTableTest, LongLinesSurviveALoadAndASave) {
  std::vector<Bookmark> expected = {FullBookmark(5), Named("short"), FullBookmark(50), Named("tiny")};
  std::string text = BookmarksHeader("4");
  for (const auto &bm : expected) text += LineOf(bm);
  ASSERT_TRUE(WriteText(File(), text));
  ASSERT_EQ(LoadBookmarkTable(), 0);
  ASSERT_EQ(gNumBookmarks, 4);
  ASSERT_EQ(SaveBookmarkTable(), 0);
  ASSERT_EQ(LoadBookmarkTable(), 0);
  ASSERT_EQ(gNumBookmarks, 4);
  int matched = 0;
  // The load sorts by name, so positions differ from the list above; each expected bookmark is
  // compared with the whole table instead of with one index.
  for (const auto &bm : expected) {
    for (int i = 0; i < gNumBookmarks; ++i) matched += SameBookmark(gBookmarkTable[i], bm) ? 1 : 0;
  }
  EXPECT_EQ(matched, 4);
}

TEST_F(BmTableTest, ManyBookmarksLoadAndSave) {
  std::string text = BookmarksHeader("??");
  // Names run down from b2999 to b0, so the load has to reorder them. The order is by character,
  // not by number: b10 comes before b2.
  for (int i = 0; i < 3000; ++i) text += LineOf(Named(("b" + std::to_string(2999 - i)).c_str()));
  ASSERT_TRUE(WriteText(File(), text));
  ASSERT_EQ(LoadBookmarkTable(), 0);
  ASSERT_EQ(gNumBookmarks, 3000);
  EXPECT_STREQ(gBookmarkTable[0].bookmarkName, "b0");
  ASSERT_NE(SearchBookmarkTable("B1234"), nullptr);
  ASSERT_EQ(SaveBookmarkTable(), 0);
  ASSERT_EQ(LoadBookmarkTable(), 0);
  EXPECT_EQ(gNumBookmarks, 3000);
  EXPECT_TRUE(AllZero(gBookmarkTable[3000]));
}

TEST_F(BmTableTest, TheOldHostsFileIsLoadedAndKept) {
  // Just the file named hosts exists here; the load has to fall back to it when there is no
  // bookmarks file.
  ASSERT_TRUE(WriteText(Our("hosts"), BookmarksHeader("2") + LineOf(Named("one")) + LineOf(Named("two"))));
  ASSERT_EQ(LoadBookmarkTable(), 0);
  EXPECT_EQ(gNumBookmarks, 2);
  ASSERT_EQ(SaveBookmarkTable(), 0);
  ASSERT_EQ(LoadBookmarkTable(), 0);
  EXPECT_EQ(Names(), (std::vector<std::string>{"one", "two"}));
}

TEST_F(BmTableTest, AnUnreadableFileLoadsEmptyAndIsKept) {
  const std::string text = "Kavex bookmark-file version: nine\n" + LineOf(Named("kept"));
  ASSERT_TRUE(WriteText(File(), text));
  // A file with a bad header is not a failed load: the result is 0 with an empty table, and the
  // file is moved aside with two lines on standard error.
  EXPECT_EQ(Stderr([] { EXPECT_EQ(LoadBookmarkTable(), 0); }),
            File() + ": invalid format, or bad version.\n" + File() + ": moved to " + File() + ".bad.\n");
  EXPECT_EQ(gNumBookmarks, 0);
  EXPECT_TRUE(AllZero(gBookmarkTable[0]));
  // A new bookmark then starts a new file; the old one stays aside.
  SetBookmarkDefaults(&gBookmarkTable[0]);
  Strncpy(gBookmarkTable[0].bookmarkName, "new", sizeof(gBookmarkTable[0].bookmarkName));
  gNumBookmarks = 1;
  ASSERT_EQ(SaveBookmarkTable(), 0);
  EXPECT_EQ(ReadText(File() + ".bad"), text);
}

// ---- Another program's rewrite between this program's load and save ----

Bookmark WithComment(Bookmark bm, const char *comment) {
  // The argument is a copy, so the caller's bookmark stays as it was. The result keeps the name
  // but has another digest, which is how a merge tells a changed bookmark from a deleted or
  // renamed one.
  Strncpy(bm.comment, comment, sizeof(bm.comment));
  return bm;
}

// Repeats the text of the constant in bmtable.cc, which is local to that file; the two must change
// together.
constexpr char kMerged[] = "Another program changed the bookmarks meanwhile; your change was applied.";

enum OurChange { kEditAlpha, kRenameAlpha, kDeleteAlpha, kAddUntitled, kNoChange };

// An ASSERT here leaves just this helper, not the test that called it. The changes are made in
// place: a rename leaves the array unsorted, and an addition uses up the spare, until the next
// load.
void Apply(OurChange change) {
  BookmarkPtr alpha = SearchBookmarkTable("alpha");
  ASSERT_NE(alpha, nullptr);
  switch (change) {
    case kEditAlpha: Strncpy(alpha->comment, "ours", sizeof(alpha->comment)); break;
    case kRenameAlpha: Strncpy(alpha->bookmarkName, "alpha2", sizeof(alpha->bookmarkName)); break;
    case kDeleteAlpha: alpha->deleted = 1; break;
    case kAddUntitled:
      gBookmarkTable[gNumBookmarks++] = vistest::MakeBookmark("(untitled)", "(Use /ed to edit)");
      break;
    case kNoChange: break;
  }
}

TEST_F(BmTableTest, ASaveAppliesOnlyItsChangeToAnotherProgramsRewrite) {
  using vistest::MakeBookmark;
  const Bookmark alpha = MakeBookmark("alpha", "a.example"), beta = MakeBookmark("beta", "b.example"),
                 gamma = MakeBookmark("gamma", "g.example"), delta = MakeBookmark("delta", "d.example");
  const Bookmark alphaOurs = WithComment(alpha, "ours"), alphaTheirs = WithComment(alpha, "theirs"),
                 betaTheirs = WithComment(beta, "theirs");
  Bookmark alpha2 = alpha;
  Strncpy(alpha2.bookmarkName, "alpha2", sizeof(alpha2.bookmarkName));
  const Bookmark untitled = MakeBookmark("(untitled)", "(Use /ed to edit)");
  const struct {
    const char *what;
    OurChange ours;
    std::string theirs;  // the file as the other program left it; "" removed
    std::string after;
    std::string notice;  // also on standard error
  } cases[] = {
      {"an edit beside theirs", kEditAlpha, BookmarksFile({alpha, betaTheirs, gamma}), BookmarksFile({betaTheirs, gamma, alphaOurs}),
       kMerged},
      {"an edit of the one they changed", kEditAlpha, BookmarksFile({alphaTheirs, beta, gamma}),
       BookmarksFile({alphaTheirs, beta, gamma, alphaOurs}),
       "alpha: changed by another program meanwhile; both versions kept."},
      {"an edit of the one they deleted", kEditAlpha, BookmarksFile({beta, gamma}), BookmarksFile({beta, gamma, alphaOurs}),
       "alpha: deleted or renamed by another program meanwhile; your version kept."},
      {"a rename beside theirs", kRenameAlpha, BookmarksFile({alpha, betaTheirs, gamma}), BookmarksFile({betaTheirs, gamma, alpha2}),
       kMerged},
      {"a deletion of the one they changed", kDeleteAlpha, BookmarksFile({alphaTheirs, beta, gamma}),
       BookmarksFile({alphaTheirs, beta, gamma}), "alpha: changed by another program meanwhile; not deleted."},
      {"a deletion of the one they deleted", kDeleteAlpha, BookmarksFile({gamma, beta}), BookmarksFile({gamma, beta}), kMerged},
      {"a deletion beside their addition", kDeleteAlpha, BookmarksFile({alpha, beta, gamma, delta}),
       BookmarksFile({beta, gamma, delta}), kMerged},
      {"an addition beside theirs", kAddUntitled, BookmarksFile({delta, alpha, beta, gamma}),
       BookmarksFile({delta, alpha, beta, gamma, untitled}), kMerged},
      {"no change: their file stays as it is", kNoChange, BookmarksFile({gamma, betaTheirs, alpha}) + "not,a,bookmark\n",
       BookmarksFile({gamma, betaTheirs, alpha}) + "not,a,bookmark\n",
       "Another program changed the bookmarks meanwhile; shown as they are now."},
      {"they removed the file: the table whole", kEditAlpha, "", BookmarksFile({alphaOurs, beta, gamma}), ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from a fresh file and load, which replace the baseline that the previous
    // row's save left.
    ASSERT_TRUE(WriteText(File(), BookmarksFile({alpha, beta, gamma})));
    ASSERT_EQ(LoadBookmarkTable(), 0);
    Apply(c.ours);
    if (c.theirs.empty())
      ASSERT_EQ(unlink(File().c_str()), 0);
    else
      ASSERT_TRUE(WriteText(File(), c.theirs));
    EXPECT_EQ(Stderr([] { EXPECT_EQ(SaveBookmarkTable(), 0); }), c.notice.empty() ? "" : c.notice + "\n");
    // Taking the notice also clears it; left there, it would run into the next row's.
    EXPECT_EQ(vistest::TakeNotice(), c.notice);
    EXPECT_EQ(ReadText(File()), c.after);
  }
}

TEST_F(BmTableTest, AnUnreadableRewriteIsSetAsideAndTheTableWrittenWhole) {
  ASSERT_TRUE(WriteText(File(), BookmarksFile({Named("alpha"), Named("beta")})));
  ASSERT_EQ(LoadBookmarkTable(), 0);
  gBookmarkTable[0].deleted = 1;
  // This differs from the text that was loaded, so the save cannot treat the file as its own. Its
  // bad header leaves no bookmarks to merge into, and the table, without alpha, is written whole.
  ASSERT_TRUE(WriteText(File(), "half a header"));
  EXPECT_EQ(Stderr([] { EXPECT_EQ(SaveBookmarkTable(), 0); }),
            File() + ": invalid format, or bad version.\n" + File() + ": moved to " + File() + ".bad.\n");
  EXPECT_EQ(vistest::TakeNotice(), "bookmarks: invalid format, or bad version; moved to bookmarks.bad.");
  EXPECT_EQ(ReadText(File()), BookmarksFile({Named("beta")}));
  EXPECT_EQ(ReadText(File() + ".bad"), "half a header");
}

TEST_F(BmTableTest, EqualBookmarksCountOneByOne) {
  const Bookmark beta = Named("beta"), gamma = Named("gamma"), gammaTheirs = WithComment(gamma, "theirs");
  ASSERT_TRUE(WriteText(File(), BookmarksFile({beta, beta, gamma})));
  ASSERT_EQ(LoadBookmarkTable(), 0);
  gBookmarkTable[1].deleted = 1;  // one of the two
  // The table holds one beta where the load read two, so one beta counts as removed. Equal digests
  // are taken by position, so their first beta goes and the last stays. This program did not touch
  // gamma, so their version of it remains.
  ASSERT_TRUE(WriteText(File(), BookmarksFile({beta, gammaTheirs, beta})));
  ASSERT_EQ(SaveBookmarkTable(), 0);
  EXPECT_EQ(ReadText(File()), BookmarksFile({gammaTheirs, beta}));
}

// Saves without a load between them: each applies what changed since the
// one before, never an earlier change twice.
TEST_F(BmTableTest, EachSaveIsTheStartOfTheNext) {
  const Bookmark alpha = Named("alpha"), beta = Named("beta"), delta = Named("delta");
  const Bookmark alphaOurs = WithComment(alpha, "ours"), betaOurs = WithComment(beta, "ours");
  // The file stays this program's: the table is written whole each time.
  ASSERT_TRUE(WriteText(File(), BookmarksFile({alpha, beta})));
  ASSERT_EQ(LoadBookmarkTable(), 0);
  gBookmarkTable[0] = alphaOurs;
  // This save records the digest of the file it wrote, so the next one recognises the file and
  // writes the table whole again.
  ASSERT_EQ(SaveBookmarkTable(), 0);
  gBookmarkTable[1] = betaOurs;
  ASSERT_EQ(SaveBookmarkTable(), 0);
  EXPECT_EQ(ReadText(File()), BookmarksFile({alphaOurs, betaOurs}));
  EXPECT_EQ(vistest::TakeNotice(), "");

  // Another program adds one before the first save.
  ASSERT_TRUE(WriteText(File(), BookmarksFile({alpha, beta})));
  ASSERT_EQ(LoadBookmarkTable(), 0);
  ASSERT_TRUE(WriteText(File(), BookmarksFile({alpha, beta, delta})));
  gBookmarkTable[0] = alphaOurs;
  // Merges to beta, delta, alphaOurs. The baseline becomes alphaOurs and beta, without a file
  // digest since delta is not in the table, so the next save merges again: it takes out beta and
  // appends betaOurs, but does not append alphaOurs twice.
  ASSERT_EQ(SaveBookmarkTable(), 0);
  gBookmarkTable[1] = betaOurs;
  ASSERT_EQ(SaveBookmarkTable(), 0);
  EXPECT_EQ(ReadText(File()), BookmarksFile({delta, alphaOurs, betaOurs}));
  // One message from each of the two merges, joined by two spaces.
  EXPECT_EQ(vistest::TakeNotice(), std::string(kMerged) + "  " + kMerged);
}

// Another program's save holds the lock: this one waits a few seconds, then
// gives up with its reason and leaves the file.
TEST_F(BmTableTest, ASaveWaitsForTheLockThenGivesUp) {
  const std::string old = BookmarksFile({Named("alpha")});
  ASSERT_TRUE(WriteText(File(), old));
  ASSERT_EQ(LoadBookmarkTable(), 0);
  gBookmarkTable[0].deleted = 1;
  // A flock lock belongs to the open file, not to the process, so this separate open blocks the
  // save just as another program would.
  const int other = open(Our("bookmarks.lock").c_str(), O_RDONLY | O_CREAT, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  errno = 0;
  EXPECT_EQ(SaveBookmarkTable(), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(ReadText(File()), old);
  // Closing the one descriptor releases the lock. The failed save changed neither the table nor
  // its baseline, so the same deletion goes through on the second try.
  close(other);
  EXPECT_EQ(SaveBookmarkTable(), 0);
  EXPECT_EQ(ReadText(File()), BookmarksHeader("??"));
}

// Without a program directory the save fails with a reason.
TEST_F(BmTableTest, ASaveWithoutAProgramDirectoryTellsWhy) {
  ASSERT_EQ(LoadBookmarkTable(), 0);
  // At least one entry is needed, because an empty table returns 0 before the directory matters.
  gBookmarkTable[gNumBookmarks++] = Named("alpha");
  gOurDirectoryPath[0] = '\0';
  errno = 0;
  EXPECT_EQ(SaveBookmarkTable(), -1);
  EXPECT_EQ(errno, ENOENT);
}

// ---- Failures that need private mounts ----

struct ChildCase {
  std::string dir, file, old;
};
// The bodies below are plain functions without arguments, so their input comes through this
// pointer. It refers to a local of the test's loop and must be set before each run.
const ChildCase *gCase;

// The table's rewrite into a file system with one free page.
int SaveIntoAFullFileSystem() {
  // Of three pages, the old file takes one and the filler one. The table with the added bookmark
  // needs more than the page left, so writing the temporary file fails.
  if (!vistest::MountTmpfs(gCase->dir, 3)) return kvtest::kNoNamespace;
  if (!WriteText(gCase->file, gCase->old) || !vistest::WritePages(gCase->dir + "/filler", 1)) return 10;
  if (LoadBookmarkTable() != 0) return 11;
  SetBookmarkDefaults(&gBookmarkTable[gNumBookmarks]);
  gBookmarkTable[gNumBookmarks++] = FullBookmark(9);
  if (SaveBookmarkTable() != -1) return 12;
  // The child compares the file itself because this mount is private: the parent sees the
  // directory underneath. The return codes name the step that failed: 10 setup, 11 load, 12 a save
  // that did not fail, 13 a changed file.
  return ReadText(gCase->file) == gCase->old ? 0 : 13;
}

int SaveOverAPinnedFile() {
  // Pinning makes the final rename over the bookmarks file fail, after the temporary file has been
  // written.
  if (!vistest::PinFile(gCase->file)) return kvtest::kNoNamespace;
  if (LoadBookmarkTable() != 0) return 11;
  gBookmarkTable[0].deleted = 1;
  return SaveBookmarkTable() == -1 ? 0 : 12;
}

TEST_F(BmTableTest, AFailedSaveLeavesTheOldFile) {
  std::string old = BookmarksHeader("??");
  // Adds lines until the text reaches 3500 bytes, close to a full page of 4096, so that one more
  // long bookmark no longer fits.
  for (int i = 0; old.size() < 3500; ++i) old += LineOf(Named(("b" + std::to_string(i)).c_str()));
  const struct {
    const char *what;
    int (*body)();
  } cases[] = {{"a write", SaveIntoAFullFileSystem}, {"the rename", SaveOverAPinnedFile}};
  for (const auto &c : cases) {
    ASSERT_TRUE(WriteText(File(), old));
    // Kept outside the test directory, since the first case mounts a file system over that one and
    // would hide the captured output.
    const kvtest::TempDir out("kv-vis-out-");
    const ChildCase cc{dir_.path(), File(), old};
    gCase = &cc;
    const int rc = vistest::InPrivateMounts(out / "stderr", c.body);
    if (rc == kvtest::kNoNamespace) KV_SKIP_OR_FAIL("no private mount namespace with a tmpfs");
    EXPECT_EQ(rc, 0) << c.what;
    EXPECT_EQ(ReadText(out / "stderr"), "") << c.what << ": the table's save prints nothing of its own";
    EXPECT_EQ(ReadText(File()), old) << c.what;
  }
}

}  // namespace
