// Shared pieces of the bookmark editor's tests: a fixture with its own
// program directory (KAVEXDIR), bookmarks and the bookmarks file's text, and
// children with private mounts in which a full file system or a file that
// cannot be renamed over is made.
//
// Conventions:
//  1. The editor works on the program's globals (gLib, gConn, the
//     bookmark table, the preferences): a VisTest sets them as a fresh
//     kavexmarks has them, in a program directory of the test's own.
//  2. Bookmarks are plain records, returned by value.
//  3. A prerequisite the machine lacks (a locale, a private mount) skips
//     the test, or fails it under KV_REQUIRE_ALL (testutil/skip.h).
#ifndef KAVEX_TESTUTIL_VIS_VISTEST_H
#define KAVEX_TESTUTIL_VIS_VISTEST_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "testutil/env.h"
#include "testutil/skip.h"
#include "testutil/tempdir.h"
#include "testutil/vis/samebookmark.h"
#include "vis/bookmark.h"

namespace vistest {

// LC_CTYPE set to a locale while the object lives; ok() tells whether it
// could be.
class InLocale {
 public:
  explicit InLocale(const char *locale);
  ~InLocale();
  InLocale(const InLocale &) = delete;
  InLocale &operator=(const InLocale &) = delete;
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

// In a test body: the rest of it runs in the C.UTF-8 locale, or the test
// is skipped (failed under KV_REQUIRE_ALL) when there is none.
#define VIS_IN_UTF8_OR_SKIP()                                   \
  ::vistest::InLocale visUtf8_("C.UTF-8");                      \
  if (!visUtf8_.ok()) KV_SKIP_OR_FAIL("no C.UTF-8 locale");     \
  if (!visUtf8_.ok()) return

// This machine's name in every test: nothing is looked up.
inline constexpr char kHostName[] = "box.lab.example.net";

// gLib and gConn initialised, the host name known, KAVEXDIR a new folder,
// no notice of the bookmarks file pending.
class VisTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Empties the program directory and runs the fixture's SetUp again: the
  // next row of a table starts as the first did.
  void Renew();
  // A file of the program directory.
  std::string Our(const std::string &name) const { return dir_ / name; }
  // Calls f with standard error captured; the text it wrote.
  template <typename F>
  static std::string Stderr(F &&f) {
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStderr();
  }

  kvtest::TempDir dir_{"kv-vis-"};
  std::optional<kvtest::ScopedEnv> env_;
};

// The file of this folder's testdata/ folder.
std::string Testdata(const std::string &name);

// A bookmark at its defaults with a name, a host and a comment.
Bookmark MakeBookmark(const char *bmName, const char *host, const char *comment = "");

// The example bookmark "archive" of the file format's description.
Bookmark ArchiveBookmark();

// ArchiveBookmark named bmName, on host when one is given.
Bookmark Named(const char *bmName, const char *host = nullptr);

// A bookmark with every text field at its longest, made of bytes that each
// escape to three characters, a password of 63 bytes and no field at its
// default; seed varies the bytes.
Bookmark FullBookmark(unsigned seed);

// The line WriteBmLine writes for bm, newline included.
std::string LineOf(const Bookmark &bm, int savePassword = 1);

// The bookmarks file's header: its version and its count ("??": unknown).
std::string BookmarksHeader(const std::string &count = "??", int version = 8);

// The bookmarks file a save of `list` writes: the header with the count
// ("??" for none), then LineOf each bookmark in order.
std::string BookmarksFile(const std::vector<Bookmark> &list);

// The bookmarks file's notice for a message row (TakeBookmarkNotice), ""
// when there is none; it is gone afterwards.
std::string TakeNotice();

// A read stream that gives text, then fails with EIO; NULL when it cannot
// be made. Closed with fclose.
FILE *FailingStream(const std::string &text);

// The preferences at their defaults, PAGER unset, no firewall data port
// mode, no anonymous password, gPrefsDirty 0.
void ResetPrefs();

// Runs body in a child with private mounts; its exit status, or
// kvtest::kNoNamespace when they cannot be made. The child's standard error
// goes to errPath; *childPid (when given) gets its process id, which names
// its temporary files.
int InPrivateMounts(const std::string &errPath, int (*body)(), pid_t *childPid = nullptr);

// In such a child: a tmpfs of `pages` pages over dir. False on failure.
bool MountTmpfs(const std::string &dir, int pages);

// A file of exactly `pages` pages of the file system it lands on.
bool WritePages(const std::string &path, int pages);

// In such a child: path bind-mounted over itself, so a rename over it fails
// with EBUSY while the file stays. False on failure.
bool PinFile(const std::string &path);

}  // namespace vistest

#endif
