/*
 * Prepares the editor's globals for a test and builds the bookmarks, file texts and failures the
 * tests feed it. Expected file text comes from LineOf, which calls the real WriteBmLine, so
 * BookmarksFile follows the program's own line format and only the header is spelled out here.
 * Failures are produced either by a stream whose reads end in an error or by mounts made in a
 * child process, which InPrivateMounts starts.
 */
#include "testutil/vis/vistest.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "client/firewall.h"
#include "client/program.h"
#include "client/userinfo.h"
#include "ftplib/init.h"
#include "strn/strn.h"
#include "testutil/netns.h"
#include "vis/bmfile.h"
#include "vis/internal/bookmarks.h"
#include "vis/prefs.h"

namespace vistest {

void VisTest::SetUp() {
  ASSERT_EQ(FTPInitLibrary(&gLib), 0);
  ASSERT_EQ(FTPInitConnectionInfo(&gLib, &gConn, 4096), 0);
  Strncpy(gLib.ourHostName, kHostName, sizeof(gLib.ourHostName));
  gLib.hresult = 0;
  gLib.htried = 1;
  // On a second run through Renew, emplace destroys the earlier ScopedEnv before it builds the new
  // one. The variable has to be set before InitOurDirectory, as the assertion after it expects the
  // path to come from there.
  env_.emplace("KAVEXDIR", dir_.path().c_str());
  InitOurDirectory();
  ASSERT_STREQ(gOurDirectoryPath, dir_.path().c_str());
  (void)TakeNotice();  // an earlier test's
}

void VisTest::Renew() {
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(dir_.path(), ec))
    std::filesystem::remove_all(entry.path(), ec);
  SetUp();
}

// The name is copied into a string because a later setlocale call may overwrite the storage the
// returned pointer refers to.
InLocale::InLocale(const char *locale) : old_(std::setlocale(LC_CTYPE, nullptr)) {
  ok_ = std::setlocale(LC_CTYPE, locale) != nullptr;
}

InLocale::~InLocale() { std::setlocale(LC_CTYPE, old_.c_str()); }

std::string Testdata(const std::string &name) { return std::string(VIS_TESTDATA_DIR) + "/" + name; }

Bookmark MakeBookmark(const char *bmName, const char *host, const char *comment) {
  Bookmark bm;
  SetBookmarkDefaults(&bm);
  Strncpy(bm.bookmarkName, bmName, sizeof(bm.bookmarkName));
  Strncpy(bm.name, host, sizeof(bm.name));
  Strncpy(bm.comment, comment, sizeof(bm.comment));
  return bm;
}

Bookmark ArchiveBookmark() {
  Bookmark bm;
  SetBookmarkDefaults(&bm);
  Strncpy(bm.bookmarkName, "archive", sizeof(bm.bookmarkName));
  Strncpy(bm.name, "fileserver", sizeof(bm.name));
  Strncpy(bm.dir, "/pub/src", sizeof(bm.dir));
  bm.port = 21;
  bm.hasSIZE = 1;
  bm.hasMDTM = 1;
  Strncpy(bm.comment, "sources, old", sizeof(bm.comment));
  return bm;
}

namespace {

// Fills a text field to its last byte with bytes outside printable ASCII.
template <size_t N>
void FillEscaping(char (&field)[N], unsigned seed) {
  for (size_t i = 0; i + 1 < N; ++i) {
    // The 160 values of v map onto two ranges: 0 gives 0x01, 30 gives 0x1f, 31 gives 0x7f and 159
    // gives 0xff. None gives a NUL, so the text runs up to the field's last byte.
    const unsigned v = (seed + static_cast<unsigned>(i)) % (31 + 129);  // 0x01-0x1f, 0x7f-0xff
    field[i] = static_cast<char>(v < 31 ? v + 1 : v - 31 + 0x7f);
  }
  field[N - 1] = '\0';
}

}  // namespace

Bookmark FullBookmark(unsigned seed) {
  Bookmark bm;
  // Zeroing first supplies the password's terminator and leaves deleted at 0, neither of which is
  // set below.
  std::memset(&bm, 0, sizeof(bm));
  FillEscaping(bm.bookmarkName, seed);
  FillEscaping(bm.name, seed + 1);
  FillEscaping(bm.user, seed + 2);
  FillEscaping(bm.acct, seed + 3);
  FillEscaping(bm.dir, seed + 4);
  FillEscaping(bm.ldir, seed + 5);
  FillEscaping(bm.comment, seed + 6);
  // Adding 1 after the remainder keeps each byte within 1 to 255, so no NUL cuts the password
  // short. With seed 0 the bytes start 1, 8, 15, and at i = 37 they wrap: 259 % 255 + 1 = 5.
  for (size_t i = 0; i + 1 < sizeof(bm.pass); ++i) bm.pass[i] = static_cast<char>(1 + (seed + i * 7) % 255);
  FillEscaping(bm.lastIP, seed + 7);
  bm.xferType = kTypeTenex;
  bm.port = 65535;
  bm.lastCall = 4294967295;
  bm.hasSIZE = 0;
  bm.hasMDTM = 1;
  bm.hasPASV = 0;
  bm.isUnix = 0;
  bm.xferMode = 'B';
  bm.hasUTIME = 1;
  return bm;
}

std::string LineOf(const Bookmark &bm, int savePassword) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *fp = open_memstream(&buf, &len);
  // WriteBmLine takes a non-const pointer, so it is given a copy and the caller's record cannot
  // change.
  Bookmark copy = bm;
  const int rc = WriteBmLine(&copy, fp, savePassword);
  // Closing the stream brings buf and len up to date, so neither may be read before this. The
  // buffer outlives the stream and is freed here by hand.
  std::fclose(fp);
  std::string line = rc == 0 ? std::string(buf, len) : std::string("write failed");
  std::free(buf);
  return line;
}

Bookmark Named(const char *bmName, const char *host) {
  Bookmark bm = ArchiveBookmark();
  Strncpy(bm.bookmarkName, bmName, sizeof(bm.bookmarkName));
  if (host != nullptr) Strncpy(bm.name, host, sizeof(bm.name));
  return bm;
}

std::string BookmarksHeader(const std::string &count, int version) {
  return "Kavex bookmark-file version: " + std::to_string(version) + "\nNumber of bookmarks: " + count + "\n";
}

std::string BookmarksFile(const std::vector<Bookmark> &list) {
  std::string text = BookmarksHeader(list.empty() ? "??" : std::to_string(list.size()));
  for (const Bookmark &bm : list) text += LineOf(bm);
  return text;
}

std::string TakeNotice() {
  char notice[1024];
  return TakeBookmarkNotice(notice, sizeof(notice)) != 0 ? notice : "";
}

namespace {

struct FailingSource {
  std::string text;
  size_t pos = 0;
};

ssize_t ReadThenFail(void *cookie, char *buf, size_t size) {
  auto *src = static_cast<FailingSource *>(cookie);
  // Returning -1 once the text is used up makes the stream report an error; a return of 0 would
  // look like an ordinary end of file. With an empty text the first read already fails.
  if (src->pos == src->text.size()) {
    errno = EIO;
    return -1;
  }
  const size_t n = std::min(size, src->text.size() - src->pos);
  src->text.copy(buf, n, src->pos);
  src->pos += n;
  return static_cast<ssize_t>(n);
}

int CloseSource(void *cookie) {
  delete static_cast<FailingSource *>(cookie);
  return 0;
}

}  // namespace

FILE *FailingStream(const std::string &text) {
  auto *src = new FailingSource{text};
  FILE *fp = fopencookie(src, "r", {ReadThenFail, nullptr, nullptr, CloseSource});
  // Once the stream exists, fclose deletes the source through CloseSource. When fopencookie fails
  // no stream owns it, so it is deleted here.
  if (fp == nullptr) delete src;
  return fp;
}

void ResetPrefs() {
  const kvtest::ScopedEnv noPager("PAGER", nullptr);
  gFwDataPortMode = -1;
  gPrefsDirty = 0;
  gLib.defaultAnonPassword[0] = '\0';
  InitPrefs();
}

namespace {
// The lambda handed to WithHostsFile captures nothing, so its inputs travel through these
// variables. They are set before each call, which means two calls must not overlap.
const std::string *gErrPath;
int (*gBody)();
int gPidPipe = -1;  // the child's end: it tells its process id
}  // namespace

int InPrivateMounts(const std::string &errPath, int (*body)(), pid_t *childPid) {
  gErrPath = &errPath;
  gBody = body;
  int fds[2];
  if (pipe(fds) != 0) return 97;
  gPidPipe = fds[1];
  // Empties the stdio buffers before the child starts; otherwise it would inherit pending output
  // and write it a second time.
  std::fflush(nullptr);
  const int rc = kvtest::WithHostsFile("127.0.0.1 localhost\n", nullptr, [] {
    const pid_t pid = getpid();
    if (write(gPidPipe, &pid, sizeof(pid)) != static_cast<ssize_t>(sizeof(pid))) return 96;
    if (std::freopen(gErrPath->c_str(), "w", stderr) == nullptr) return 98;
    const int status = gBody();
    std::fflush(nullptr);
    return status;
  });
  // The parent's write end must be closed before the read. If the child never sent its id, the
  // read then meets the end of the pipe and pid becomes 0, where an open write end would leave it
  // blocked.
  close(fds[1]);
  pid_t pid = 0;
  if (read(fds[0], &pid, sizeof(pid)) != static_cast<ssize_t>(sizeof(pid))) pid = 0;
  close(fds[0]);
  if (childPid != nullptr) *childPid = pid;
  return rc;
}

bool MountTmpfs(const std::string &dir, int pages) {
  // The size is given in bytes: 3 pages of 4096 bytes make "size=12288".
  const std::string opts = "size=" + std::to_string(static_cast<long>(pages) * sysconf(_SC_PAGESIZE));
  return mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0;
}

bool WritePages(const std::string &path, int pages) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string page(static_cast<size_t>(sysconf(_SC_PAGESIZE)), 'x');
  for (int i = 0; i < pages; ++i) out << page;
  // Written data may still sit in the stream's buffer, so the flush is what brings out a full file
  // system before the result is taken.
  return static_cast<bool>(out.flush());
}

bool PinFile(const std::string &path) { return mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0; }

}  // namespace vistest
