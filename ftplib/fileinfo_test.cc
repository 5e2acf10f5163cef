/*
 * Checks the file-record lists of the FTP library and the functions that turn their names into
 * remote and local transfer paths. The list tests share one fixture list: they fill it, call one
 * or more list functions, then compare the records through the links or through the sort vector.
 * Sorting works on the vector alone, so those tests vectorize first and unvectorize before they
 * expect the links to follow the new order. The name tests run tables of inputs and then chain the
 * two path functions as a download or an upload would. The last table covers the check on relative
 * names and needs no list.
 */
#include "ftplib/fileinfo.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ftplib/internal/fileinfo.h"

namespace {

// Seed values for one record, in the order name, time, size: {"b", 300, 1} is file "b" with time
// 300 and size 1.
struct Entry {
  const char *name;
  time_t mdtm;
  int64_t size;
};

class FileInfoTest : public ::testing::Test {
 protected:
  // Pins collation to byte order, so the expected name orders do not depend on the locale of the
  // process.
  void SetUp() override { std::setlocale(LC_COLLATE, "C"); }
  // Runs even when an ASSERT ends a test early, so the records are still released.
  void TearDown() override { DisposeFileInfoListContents(&list_); }

  void Fill(std::initializer_list<Entry> entries) {
    for (const Entry &e : entries) {
      FileInfo fi;
      InitFileInfo(&fi);
      // The list takes over this text and frees it on disposal, so it must be a heap copy and not
      // the literal itself.
      fi.relname = StrDup(e.name);
      fi.mdtm = e.mdtm;
      fi.size = e.size;
      // A failing ASSERT returns from this helper only; the calling test carries on with a shorter
      // list.
      ASSERT_NE(AddFileInfo(&list_, &fi), nullptr);
    }
  }
  void FillNames(std::initializer_list<const char *> names) {
    for (const char *n : names) ASSERT_EQ(ConcatFileToFileInfoList(&list_, n), 0);
  }

  // Needs VectorizeFileInfoList first, because the loop reads through vec at once and stops at the
  // null entry that ends it.
  std::vector<std::string> VecNames() const {
    std::vector<std::string> out;
    for (FileInfoVec v = list_.vec; *v != nullptr; ++v) out.emplace_back((*v)->relname);
    return out;
  }
  std::vector<std::string> LinkedNames() const {
    std::vector<std::string> out;
    for (FileInfoPtr f = list_.first; f != nullptr; f = f->next) out.emplace_back(f->relname);
    return out;
  }
  // rname or lname of every record, "(null)" for a refused one.
  std::vector<std::string> Names(char *FileInfo::*member) const {
    std::vector<std::string> out;
    // A std::string must not be built from a null pointer, hence the placeholder text for names
    // that are not set.
    for (FileInfoPtr f = list_.first; f != nullptr; f = f->next)
      out.emplace_back(f->*member != nullptr ? f->*member : "(null)");
    return out;
  }

  // Value-initialised, so a test starts with null links, a zero count and no recorded sort key.
  FileInfoList list_{};
};

// Walks forward and checks each back link on the way, then the tail and the count. For an empty
// list prev stays null and n stays 0, so last must be null too.
void ExpectLinked(const FileInfoList &list) {
  int n = 0;
  FileInfoPtr prev = nullptr;
  for (FileInfoPtr f = list.first; f != nullptr; f = f->next) {
    EXPECT_EQ(f->prev, prev);
    prev = f;
    ++n;
  }
  EXPECT_EQ(list.last, prev);
  EXPECT_EQ(list.nFileInfos, n);
}

TEST(FileInfoInitTest, DefaultsAreAPlainFileOfUnknownSizeAndTime) {
  FileInfo fi;
  // Fills the record with a non-zero pattern first, so a checked field that InitFileInfo failed to
  // set could not pass by happening to hold zero.
  std::memset(&fi, 0x5a, sizeof(fi));
  InitFileInfo(&fi);
  EXPECT_EQ(fi.type, '-');
  EXPECT_EQ(fi.size, -1);
  EXPECT_EQ(fi.mdtm, -1);
  EXPECT_EQ(fi.relname, nullptr);
  EXPECT_EQ(fi.lname, nullptr);
  EXPECT_EQ(fi.relnameLen, 0u);
}

TEST_F(FileInfoTest, AddTakesTheTextsAndRemoveFreesThem) {
  FileInfo fi;
  InitFileInfo(&fi);
  fi.relname = StrDup("a");
  fi.plug = StrDup("-rw-r--r--   1 u g");
  fi.rlinkto = StrDup("target");
  FileInfoPtr rec = AddFileInfo(&list_, &fi);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->relname, fi.relname);  // ownership moves; nothing is copied
  FillNames({"b"});
  EXPECT_EQ(list_.maxFileLen, 0u);  // left to the listing parser
  // Returns the record after the removed one, which lets a loop delete while it walks; removing
  // the tail gives null.
  FileInfoPtr next = RemoveFileInfo(&list_, rec);
  ASSERT_NE(next, nullptr);
  EXPECT_STREQ(next->relname, "b");
  EXPECT_EQ(RemoveFileInfo(&list_, next), nullptr);
  EXPECT_EQ(list_.first, nullptr);
  EXPECT_EQ(list_.last, nullptr);
  EXPECT_EQ(list_.nFileInfos, 0);
}

TEST_F(FileInfoTest, ConcatMakesADeepCopy) {
  Fill({{"x", 100, 5}});
  list_.first->rlinkto = StrDup("y");
  list_.first->type = 'l';
  list_.first->relnameLen = 1;
  FileInfoList copy{};
  // The target already holds a record, so the copy has to be linked behind an existing tail.
  ASSERT_EQ(ConcatFileToFileInfoList(&copy, "first"), 0);
  ASSERT_EQ(ConcatFileInfoList(&copy, &list_), 0);
  ASSERT_EQ(copy.nFileInfos, 2);
  const FileInfo *c = copy.last;
  // Separate text pointers let both lists be disposed of without freeing the same memory twice.
  EXPECT_NE(c->relname, list_.first->relname);
  EXPECT_STREQ(c->relname, "x");
  EXPECT_STREQ(c->rlinkto, "y");
  EXPECT_EQ(c->rname, nullptr);
  EXPECT_EQ(c->type, 'l');
  EXPECT_EQ(c->mdtm, 100);
  EXPECT_EQ(c->size, 5);
  EXPECT_EQ(c->relnameLen, 1u);
  ExpectLinked(copy);
  // This list is local to the test, so TearDown does not release it.
  DisposeFileInfoListContents(&copy);
}

TEST_F(FileInfoTest, LineListsBecomeFileLists) {
  LineList lines{};
  AddLine(&lines, "one");
  AddLine(&lines, "two");
  ASSERT_EQ(LineListToFileInfoList(&lines, &list_), 0);
  EXPECT_EQ(LinkedNames(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(list_.first->type, '-');
  EXPECT_EQ(list_.first->size, -1);
  ExpectLinked(list_);
  // Without this the next conversion would append to "one" and "two" rather than start from an
  // empty list.
  DisposeFileInfoListContents(&list_);
  ASSERT_EQ(LineToFileInfoList(lines.last, &list_), 0);
  EXPECT_EQ(LinkedNames(), (std::vector<std::string>{"two"}));
  DisposeLineListContents(&lines);
}

// With one record the head is also the tail, so relinking must leave both of its neighbours null.
TEST_F(FileInfoTest, UnvectorizeOfOneRecordLeavesNoLinks) {
  FillNames({"only"});
  VectorizeFileInfoList(&list_);
  ASSERT_NE(list_.vec, nullptr);
  EXPECT_EQ(list_.vec[1], nullptr);
  UnvectorizeFileInfoList(&list_);
  EXPECT_EQ(list_.vec, nullptr);
  EXPECT_EQ(list_.first->prev, nullptr);
  EXPECT_EQ(list_.first->next, nullptr);
  EXPECT_EQ(list_.first, list_.last);
}

TEST_F(FileInfoTest, SortByEveryKeyAndOrder) {
  struct Case {
    // Order 'a' is not always ascending: for 't' and 's' it puts the largest value first. Times
    // b=300, c=200, a=100 therefore give b, c, a.
    int key, order;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {'n', 'a', {"a", "b", "c"}},
      {'n', 'd', {"c", "b", "a"}},
      {'t', 'a', {"b", "c", "a"}},  // newest first
      {'t', 'd', {"a", "c", "b"}},  // oldest first
      {'s', 'a', {"c", "a", "b"}},  // largest first
      {'s', 'd', {"b", "a", "c"}},  // smallest first
      {'b', 'x', {"a", "b", "c"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c.key)) + static_cast<char>(c.order));
    // The key recorded by the previous case must be gone before the next sort. If 'n' were still
    // recorded, the 'n','d' case would merely reverse the fresh b, a, c into c, a, b instead of
    // giving c, b, a.
    DisposeFileInfoListContents(&list_);
    Fill({{"b", 300, 1}, {"a", 100, 20}, {"c", 200, 300}});
    VectorizeFileInfoList(&list_);
    SortFileInfoList(&list_, c.key, c.order);
    EXPECT_EQ(VecNames(), c.expected);
    EXPECT_EQ(list_.sortKey, c.key);
    EXPECT_EQ(list_.sortOrder, c.order);
    EXPECT_EQ(LinkedNames(), (std::vector<std::string>{"b", "a", "c"}));  // links untouched
    // Rebuilds the links from the vector; until this call a walk over next still sees insertion
    // order.
    UnvectorizeFileInfoList(&list_);
    EXPECT_EQ(LinkedNames(), c.expected);
    ExpectLinked(list_);
  }
}

TEST_F(FileInfoTest, SortWithoutVectorOrUnknownPairChangesNothing) {
  FillNames({"b", "a"});
  // With no vector there is nothing to sort, and the key must stay 0, or a later sort could take
  // the list as already ordered.
  SortFileInfoList(&list_, 'n', 'a');
  EXPECT_EQ(list_.sortKey, 0);
  EXPECT_EQ(list_.sortOrder, 0);
  VectorizeFileInfoList(&list_);
  // Order 'x' is unknown for key 'n', although the table above accepts it for key 'b'.
  SortFileInfoList(&list_, 'n', 'x');
  SortFileInfoList(&list_, 'q', 'a');
  EXPECT_EQ(VecNames(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(list_.sortKey, 0);
}

TEST_F(FileInfoTest, OtherOrderOfTheSameKeyOnlyReverses) {
  FillNames({"b", "a", "c"});
  VectorizeFileInfoList(&list_);
  SortFileInfoList(&list_, 'n', 'a');
  // Renamed behind the sort's back: a real re-sort would notice.
  std::strcpy(list_.vec[0]->relname, "z");
  // The vector now reads z, b, c. Reversing it gives c, b, z, while sorting again by name would
  // give z, c, b.
  SortFileInfoList(&list_, 'n', 'd');
  EXPECT_EQ(VecNames(), (std::vector<std::string>{"c", "b", "z"}));
  EXPECT_EQ(list_.sortOrder, 'd');
  SortFileInfoList(&list_, 'n', 'd');  // same pair again: nothing
  EXPECT_EQ(VecNames(), (std::vector<std::string>{"c", "b", "z"}));
}

TEST_F(FileInfoTest, BreadthFirstPutsShallowerNamesFirst) {
  FillNames({"a/b/c", "a/c", "b", "a", "x\\y"});
  VectorizeFileInfoList(&list_);
  // Depth counts both kinds of slash: "a" and "b" have none, "a/c" and "x\\y" one, "a/b/c" two.
  // Names of equal depth follow name order; plain name order would put "a/b/c" before "b".
  SortFileInfoList(&list_, 'b', 'a');
  EXPECT_EQ(VecNames(), (std::vector<std::string>{"a", "b", "a/c", "x\\y", "a/b/c"}));
}

struct RCase {
  const char *relname;
  const char *dstdir;
  // A non-zero parentFlag leaves the last component of dstdir in lname, where ComputeLNames can
  // pick it up. A zero noChop keeps only the text after the last slash of either kind, so
  // "pub/x.txt" becomes "x.txt".
  int parentFlag, noChop;
  const char *rname;
  const char *lname;  // after the call; nullptr: not set
};

TEST_F(FileInfoTest, ComputeRNamesTable) {
  const RCase cases[] = {
      {"pub/x.txt", ".", 0, 0, "x.txt", nullptr},
      {"pub/x.txt", "/up", 0, 0, "/up/x.txt", nullptr},
      {"pub/x.txt", "/up", 0, 1, "/up/pub/x.txt", nullptr},
      {"pub/x.txt", nullptr, 0, 1, "pub/x.txt", nullptr},
      {"pub/x.txt", "", 0, 1, "pub/x.txt", nullptr},
      {"dos\\x.txt", "d", 0, 0, "d/x.txt", nullptr},
      {"sub/f", "/pub/dir", 1, 1, "/pub/dir/sub/f", "dir"},
      {"sub/f", "/pub/dir/", 1, 1, "/pub/dir//sub/f", "dir"},  // trailing "/" stripped for lname
      {"sub/f", "dir", 1, 1, "dir/sub/f", nullptr},           // no separator: lname untouched
      {"sub/f", "/", 1, 1, "//sub/f", nullptr},               // "/" has no component
      {"sub/f", "a/..", 1, 1, "a/../sub/f", nullptr},         // ".." is never a name
      {"sub/f", ".", 1, 1, "sub/f", nullptr},                 // "." is not usable
  };
  for (const RCase &c : cases) {
    SCOPED_TRACE(std::string(c.relname) + " in " + (c.dstdir ? c.dstdir : "NULL"));
    DisposeFileInfoListContents(&list_);
    FillNames({c.relname});
    ASSERT_EQ(ComputeRNames(&list_, c.dstdir, c.parentFlag, c.noChop), 0);
    EXPECT_STREQ(list_.first->rname, c.rname);
    if (c.lname == nullptr)
      EXPECT_EQ(list_.first->lname, nullptr);
    else
      EXPECT_STREQ(list_.first->lname, c.lname);
  }
}

struct LCase {
  const char *relname;
  const char *parent;  // lname left by ComputeRNames, or nullptr
  const char *srcdir;
  const char *dstdir;
  // Non-zero builds dstdir, parent component and relname: "/tmp/t", "dir" and "sub/f" give
  // "/tmp/t/dir/sub/f". Zero joins only the base name to dstdir and replaces whatever lname held,
  // as the "stale" row shows.
  int noChop;
  const char *lname;  // nullptr: refused
};

TEST_F(FileInfoTest, ComputeLNamesTable) {
  const LCase cases[] = {
      {"sub/f", nullptr, "/pub/dir", ".", 1, "dir/sub/f"},
      {"sub/f", nullptr, "/pub/dir/", "/tmp/t", 1, "/tmp/t/dir/sub/f"},
      {"sub/f", "dir", nullptr, "/tmp/t", 1, "/tmp/t/dir/sub/f"},
      {"sub/f", nullptr, "/", "/tmp/t", 1, "/tmp/t/sub/f"},        // no component of "/"
      {"sub/f", nullptr, "a/..", "/tmp/t", 1, "/tmp/t/sub/f"},     // ".." never taken
      {"sub/f", nullptr, "..", "", 1, "sub/f"},
      {"up.txt", nullptr, nullptr, nullptr, 1, "up.txt"},          // the user's name as given
      {"/abs/up.txt", nullptr, nullptr, nullptr, 1, "/abs/up.txt"},
      {"pub/x.txt", nullptr, nullptr, "/tmp/t", 0, "/tmp/t/x.txt"},
      {"pub/x.txt", "stale", nullptr, ".", 0, "x.txt"},
      {"pub/..", nullptr, nullptr, "/tmp/t", 0, nullptr},          // base name ".." refused
      {"pub/", nullptr, nullptr, "/tmp/t", 0, nullptr},            // empty base name refused
      {".", nullptr, nullptr, "/tmp/t", 0, nullptr},
  };
  for (const LCase &c : cases) {
    SCOPED_TRACE(c.relname);
    DisposeFileInfoListContents(&list_);
    FillNames({c.relname});
    // Stands in for an earlier ComputeRNames call with parentFlag set; the record owns the text,
    // so it is a heap copy.
    if (c.parent != nullptr) list_.first->lname = StrDup(c.parent);
    const int rc = ComputeLNames(&list_, c.srcdir, c.dstdir, c.noChop);
    if (c.lname == nullptr) {
      EXPECT_EQ(rc, -1);
      // A refused record ends with no local name at all, so a caller cannot go on with a partial
      // or earlier one.
      EXPECT_EQ(list_.first->lname, nullptr);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_STREQ(list_.first->lname, c.lname);
    }
  }
}

TEST_F(FileInfoTest, TransferFlowsGiveTheirNames) {
  // Download of remote glob matches into a local folder.
  FillNames({"pub/a.txt", "b.txt"});
  ASSERT_EQ(ComputeRNames(&list_, ".", 0, 1), 0);
  // A zero noChop drops "pub/", so each match lands directly in the local folder while rname keeps
  // the full remote path.
  ASSERT_EQ(ComputeLNames(&list_, nullptr, "/tmp/t", 0), 0);
  EXPECT_EQ(Names(&FileInfo::rname), (std::vector<std::string>{"pub/a.txt", "b.txt"}));
  EXPECT_EQ(Names(&FileInfo::lname), (std::vector<std::string>{"/tmp/t/a.txt", "/tmp/t/b.txt"}));

  // Recursive download of remote directory /pub/dir.
  DisposeFileInfoListContents(&list_);
  FillNames({"f", "sub/g"});
  // Runs before ComputeLNames because parentFlag writes the bare component "dir" to lname, which
  // the next call replaces with the full local path.
  ASSERT_EQ(ComputeRNames(&list_, "/pub/dir", 1, 1), 0);
  ASSERT_EQ(ComputeLNames(&list_, "/pub/dir", "/tmp/t", 1), 0);
  EXPECT_EQ(Names(&FileInfo::rname), (std::vector<std::string>{"/pub/dir/f", "/pub/dir/sub/g"}));
  EXPECT_EQ(Names(&FileInfo::lname),
            (std::vector<std::string>{"/tmp/t/dir/f", "/tmp/t/dir/sub/g"}));

  // Upload of local glob matches into a remote folder.
  DisposeFileInfoListContents(&list_);
  FillNames({"../up/x.c", "y.c"});
  ASSERT_EQ(ComputeLNames(&list_, nullptr, nullptr, 1), 0);
  // A zero parentFlag leaves lname alone, so the local paths computed just before survive.
  // Chopping also keeps the leading "../up/" out of the remote name.
  ASSERT_EQ(ComputeRNames(&list_, "/in", 0, 0), 0);
  EXPECT_EQ(Names(&FileInfo::lname), (std::vector<std::string>{"../up/x.c", "y.c"}));
  EXPECT_EQ(Names(&FileInfo::rname), (std::vector<std::string>{"/in/x.c", "/in/y.c"}));
}

TEST_F(FileInfoTest, OverlongNamesAreRefusedNotCut) {
  const std::string fits(kMaxTransferPathLen - 4, 'f');  // "/up/" + fits: exactly the limit
  const std::string longer = fits + "x";
  FillNames({"a", longer.c_str(), fits.c_str()});
  // The prefix "/up/" takes 4 characters, so the second record is one over the limit and is
  // refused. The loop still names the record after it, so -1 means that at least one name is
  // missing, not that all are.
  EXPECT_EQ(ComputeRNames(&list_, "/up", 0, 1), -1);
  EXPECT_EQ(Names(&FileInfo::rname),
            (std::vector<std::string>{"/up/a", "(null)", "/up/" + fits}));
  EXPECT_EQ(ComputeLNames(&list_, nullptr, "/up", 0), -1);
  EXPECT_EQ(Names(&FileInfo::lname),
            (std::vector<std::string>{"/up/a", "(null)", "/up/" + fits}));
}

TEST(SafeNameTest, Table) {
  struct Case {
    // A std::string carries its own length, which the entry with an embedded NUL needs; a plain C
    // string would end there and be tested as "a".
    std::string name;
    bool safe;
  };
  // ".." is refused only as a whole component, after either kind of slash, so "a..b" passes. CR
  // and LF are refused because they would end an FTP command line early. Bytes above ASCII pass
  // even when they are not valid UTF-8, as 0xff shows.
  const Case cases[] = {
      {"f", true},
      {"sub/f", true},
      {"a..b", true},
      {"..a/b..", true},
      {".hidden", true},
      {"a//b", true},
      {"", false},
      {"/etc/passwd", false},
      {"\\x", false},
      {"..", false},
      {"../x", false},
      {"a/../../x", false},
      {"a/..", false},
      {"a\\..\\x", false},
      {"a\rb", false},
      {"a\nb", false},
      {std::string("a\0b", 3), false},
      {"\xc3\xa4/\xff", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsSafeRelativeName(c.name.data(), c.name.size()), c.safe);
  }
  // The call without a length also accepts null, and answers false.
  EXPECT_FALSE(IsSafeRelativeName(nullptr));
  EXPECT_TRUE(IsSafeRelativeName("sub/f"));
  EXPECT_FALSE(IsSafeRelativeName("../f"));
}

}  // namespace
