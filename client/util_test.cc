#include "client/util.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/internal/resolve.h"
#include "client/program.h"
#include "ftplib/init.h"
#include "ftplib/url.h"
#include "testutil/ftp/lists.h"
#include "testutil/netns.h"
#include "testutil/skip.h"
#include "testutil/zone.h"

namespace {

using kvtest::LinesOf;

TEST(OutOfMemoryTest, SaysSoAndExitsWithOne) {
  EXPECT_EXIT(OutOfMemory(), ::testing::ExitedWithCode(1), "^Out of memory!\n$");
}

struct AbbrevCase {
  const char *src;
  size_t max;
  int mode;
  const char *want;
};

TEST(AbbrevStrTest, KeepsTheEndOrTheStartWithinTheWidth) {
  // With max 8, mode 0 keeps the last 8 - 3 = 5 characters after the dots, and mode 1 the first 5
  // before them. A text of exactly max characters is copied whole. At max 3 just the dots remain,
  // and below 3 there is no room for them, so the text is cut plainly.
  const AbbrevCase cases[] = {
      {"abcdefghijkl", 8, 0, "...hijkl"}, {"abcdefghijkl", 8, 1, "abcde..."}, {"abcdefgh", 8, 0, "abcdefgh"},
      {"abcd", 3, 0, "..."},              {"abcd", 3, 2, "..."},              {"abc", 2, 0, "ab"},
      {"abc", 1, 1, "a"},                 {"abc", 0, 0, ""},                  {"", 5, 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.src) + " max " + std::to_string(c.max) + " mode " + std::to_string(c.mode));
    char buf[32];
    std::memset(buf, 'X', sizeof(buf));
    AbbrevStr(buf, c.src, c.max, c.mode);
    EXPECT_STREQ(buf, c.want);
    // AbbrevStr may use indexes 0 to max, so the byte at max + 1 must still hold the fill.
    EXPECT_EQ(buf[c.max + 1], 'X') << "wrote past max + 1 bytes";
  }
}

struct PathCase {
  const char *src;
  const char *want;
};

TEST(CompressPathTest, Normalises) {
  // A ".." removes the component before it. With none left it is dropped in an absolute path but
  // kept in a relative one: in "a/../../x" the first ".." removes "a" and the second stays, giving
  // "../x".
  const PathCase cases[] = {
      {"//a/./b//../c/", "/a/c"}, {"./x", "x"}, {"../../x", "../../x"}, {"/..", "/"},
      {"a/..", ""},               {"/a/b/..", "/a"}, {"a/b/../c", "a/c"}, {"a/../../x", "../x"},
      {"/../c", "/c"},            {"", ""},          {"/", "/"},          {"a/b/", "a/b"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.src);
    char dst[64] = "junk";
    EXPECT_EQ(CompressPath(dst, c.src, sizeof(dst)), 0);
    EXPECT_STREQ(dst, c.want);
  }
}

TEST(CompressPathTest, RefusesAResultThatDoesNotFitAndWorksInPlace) {
  char dst[16] = "junk";
  // The result has 8 characters and needs 9 bytes with its terminator.
  EXPECT_EQ(CompressPath(dst, "/abc/def", 8), -1);
  EXPECT_STREQ(dst, "");
  EXPECT_EQ(CompressPath(dst, "/abc/def", 9), 0);
  EXPECT_STREQ(dst, "/abc/def");
  // Only the result has to fit.
  EXPECT_EQ(CompressPath(dst, "/a/b/../c", 5), 0);
  EXPECT_STREQ(dst, "/a/c");

  char inPlace[] = "/x/./y//../z/";
  // Source and destination may be the same buffer, because the result is built in a separate
  // string before anything is written back.
  EXPECT_EQ(CompressPath(inPlace, inPlace, sizeof(inPlace)), 0);
  EXPECT_STREQ(inPlace, "/x/z");
}

TEST(PathCatTest, JoinsRelativeToCwd) {
  struct Case {
    const char *cwd, *src, *want;
  };
  // The two parts are joined with a slash and then normalised: "/pub/../etc/f" becomes "/etc/f",
  // and the double slash from cwd "/" disappears.
  const Case cases[] = {
      {"/pub", "../etc/f", "/etc/f"}, {"/pub", "/x/./y", "/x/y"}, {"/pub", "f", "/pub/f"},
      {"/", "f", "/f"},               {"/pub/", "./", "/pub"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.cwd) + " + " + c.src);
    char dst[64] = "junk";
    EXPECT_EQ(PathCat(dst, sizeof(dst), c.cwd, c.src), 0);
    EXPECT_STREQ(dst, c.want);
  }
}

TEST(PathCatTest, LongPathsJoinWholeOrAreRefused) {
  const std::string cwd = "/" + std::string(600, 'd');
  std::vector<char> dst(700);
  EXPECT_EQ(PathCat(dst.data(), dst.size(), cwd.c_str(), "f"), 0);
  EXPECT_EQ(std::string(dst.data()), cwd + "/f");
  // The joined path has cwd.size() + 2 characters, so this size lacks the byte for the terminator.
  EXPECT_EQ(PathCat(dst.data(), cwd.size() + 2, cwd.c_str(), "f"), -1);
  EXPECT_STREQ(dst.data(), "");
}

struct UrlCase {
  const char *fn, *rcwd, *startdir, *user, *pass, *host;
  unsigned port;
  const char *want;
};

// startdir is stripped only at a component boundary: "/home/users" begins with "/home/u" but goes
// on with "s", so it counts as outside and is marked with %2F. Users "anonymous" and "ftp" are
// left out of the URL and get no such mark. Ports 0 and 21 are omitted. Going up from "/home/u/x"
// lands on startdir itself, which leaves no path at all.
const UrlCase kUrlCases[] = {
    {"f", "/pub", "/", "anonymous", "me@x", "h", 21, "ftp://h/pub/f"},
    {"f", "/home/u/docs", "/home/u", "u", "secret", "h", 21, "ftp://u:PASSWORD@h/docs/f"},
    {"passwd", "/etc", "/home/u", "u", "secret", "h", 21, "ftp://u:PASSWORD@h/%2Fetc/passwd"},
    {"f", "/home/users", "/home/u", "u", "", "h", 21, "ftp://u@h/%2Fhome/users/f"},
    {"..", "/home/u/x", "/home/u", "u", nullptr, "h", 21, "ftp://u@h"},
    {"f", "/etc", "/home/u", "ftp", "pw", "h", 21, "ftp://h/etc/f"},
    {"f", "/pub", "/", nullptr, nullptr, "h", 2121, "ftp://h:2121/pub/f"},
    {"f", "/pub", "", "", nullptr, "h", 0, "ftp://h/pub/f"},
    {"x y#z.txt", "/etc", "/home/u", "a@b", "pw", "h", 21, "ftp://a%40b:PASSWORD@h/%2Fetc/x%20y%23z.txt"},
    // A relative directory lies below the login directory: never glued to the host.
    {"f", "pub", "/", "anonymous", nullptr, "h", 21, "ftp://h/pub/f"},
    {"f", "pub", "", nullptr, nullptr, "h", 2121, "ftp://h:2121/pub/f"},
    {"f", "docs", "/home/u", "u", "pw", "h", 21, "ftp://u:PASSWORD@h/docs/f"},
    {"f", "../x", "/home/u", "u", nullptr, "h", 21, "ftp://u@h/../x/f"},
    {"sub/f", "", "/", nullptr, nullptr, "h", 21, "ftp://h/sub/f"},
};

TEST(FileToURLTest, BuildsTheUrl) {
  for (const auto &c : kUrlCases) {
    SCOPED_TRACE(c.want);
    char url[128] = "junk";
    EXPECT_EQ(FileToURL(url, sizeof(url), c.fn, c.rcwd, c.startdir, c.user, c.pass, c.host, c.port), url);
    EXPECT_STREQ(url, c.want);
  }
}

TEST(FileToURLTest, RefusesAUrlThatDoesNotFit) {
  const char *want = "ftp://u:PASSWORD@h/%2Fetc/passwd";
  // The URL has 32 characters, so 33 bytes hold it exactly, and the first call below is told of
  // one fewer.
  std::vector<char> url(std::strlen(want) + 1, 'X');
  FileToURL(url.data(), url.size() - 1, "passwd", "/etc", "/home/u", "u", "pw", "h", /*port=*/21);
  EXPECT_STREQ(url.data(), "");
  FileToURL(url.data(), url.size(), "passwd", "/etc", "/home/u", "u", "pw", "h", /*port=*/21);
  EXPECT_STREQ(url.data(), want);
}

TEST(FileToURLTest, TheDecoderGivesBackUserAndPath) {
  struct Case {
    const char *fn, *rcwd, *user;
    std::vector<std::string> dirs;
  };
  // The names hold characters with a meaning in URLs. An unencoded "@" or ":" in the user would
  // shift where the host or password begins, and a bare "%" would read as an escape. "/etc" comes
  // back with its slash because it lies outside "/home/u" and was written as %2Fetc.
  const Case cases[] = {
      {"x y#z.txt", "/etc/a b", "me@work", {"/etc", "a b"}},
      {"50%.txt", "/home/u/my dir", "me:you", {"my dir"}},
      {"f.txt", "docs/a b", "me", {"docs", "a b"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fn);
    char url[256];
    FileToURL(url, sizeof(url), c.fn, c.rcwd, "/home/u", c.user, "pw", "h", /*port=*/21);
    ASSERT_STRNE(url, "");
    // Set up afresh for each case, so that the user, host or password of the case before cannot
    // satisfy the checks.
    FTPInitLibrary(&gLib);
    FTPInitConnectionInfo(&gLib, &gConn, 4096);
    LineList dirs;
    char fn[64];
    ASSERT_EQ(FTPDecodeURL(&gConn, url, &dirs, fn, sizeof(fn), /*xtype=*/nullptr, /*wantnlst=*/nullptr), 0) << url;
    EXPECT_STREQ(gConn.user, c.user);
    // The URL carries the fixed word, so the real password "pw" does not come back.
    EXPECT_STREQ(gConn.pass, "PASSWORD");
    EXPECT_STREQ(gConn.host, "h");
    EXPECT_EQ(LinesOf(dirs), c.dirs);
    EXPECT_STREQ(fn, c.fn);
    DisposeLineListContents(&dirs);
  }
}

TEST(AbsoluteToRelativeTest, StripsTheRoot) {
  struct Case {
    const char *dir, *root, *want;
  };
  // "/public" shares its first four characters with "/pub", but the next one is not a slash, so it
  // is returned unchanged. Root "/" is handled apart, since there the slash belongs to the root
  // itself.
  const Case cases[] = {
      {"/pub", "/pub", ""},          {"/pub/a", "/", "pub/a"}, {"/pub/a/b", "/pub", "a/b"},
      {"/public", "/pub", "/public"}, {"/x", "/pub", "/x"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.dir);
    char dst[32] = "junk";
    EXPECT_EQ(AbsoluteToRelative(dst, sizeof(dst), c.dir, c.root, std::strlen(c.root)), 0);
    EXPECT_STREQ(dst, c.want);
  }
  char dst[8] = "junk";
  // "abcdef" needs 7 bytes with its terminator.
  EXPECT_EQ(AbsoluteToRelative(dst, 6, "/pub/abcdef", "/pub", 4), -1);
  EXPECT_STREQ(dst, "");
  EXPECT_EQ(AbsoluteToRelative(dst, 7, "/pub/abcdef", "/pub", 4), 0);
  EXPECT_STREQ(dst, "abcdef");
  char inPlace[] = "/pub/a/b";
  // dir may be the destination too, as the relative part is copied to its own string first.
  EXPECT_EQ(AbsoluteToRelative(inPlace, sizeof(inPlace), inPlace, "/pub", 4), 0);
  EXPECT_STREQ(inPlace, "a/b");
}

TEST(StrRemoveTrailingSlashesTest, KeepsTheFirstCharacter) {
  const PathCase cases[] = {{"a//", "a"}, {"/", "/"}, {"//", "/"}, {"/a/", "/a"}, {"a", "a"}, {"", ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.src);
    std::string s = c.src;
    StrRemoveTrailingSlashes(s.data());
    // Compared as a C string: the function writes terminators into the buffer, while s.size()
    // keeps its old value.
    EXPECT_STREQ(s.c_str(), c.want);
  }
}

TEST(UnDateTest, ReadsLocalTimeWithTheStampsOwnSummerTime) {
  kvtest::ZoneGuard guard;
  // mktime works in the process's time zone, so a zone with summer time is fixed for the expected
  // numbers.
  kvtest::UseZone("Europe/Berlin");
  EXPECT_EQ(UnDate("19991004041700"), 939003420);  // 02:17:00 UTC, summer time
  EXPECT_EQ(UnDate("20000115120000"), 947934000);  // 11:00:00 UTC, winter time
  // Eight digits fill just three of the six fields, and fewer than six counts as no date.
  EXPECT_EQ(UnDate("19991004"), -1);
  EXPECT_EQ(UnDate(""), -1);
  EXPECT_EQ(UnDate("abc"), -1);
}

TEST(StrncollTest, ComparesTheFirstNCharacters) {
  EXPECT_EQ(strncoll("abcX", "abcY", 3), 0);
  EXPECT_LT(strncoll("abcX", "abcY", 4), 0);
  // n may exceed the strings by far; the lengths are measured up to the terminator, so nothing
  // beyond it is read.
  EXPECT_LT(strncoll("ab", "ac", 100000), 0);
  EXPECT_EQ(strncoll("ab", "ab", 100000), 0);
  // 700 characters do not fit the 512-byte local arrays of strncoll, which sends these calls
  // through the allocated copies. The strings differ first at character 701.
  const std::string a = std::string(700, 'k') + "a", b = std::string(700, 'k') + "b";
  EXPECT_EQ(strncoll(a.c_str(), b.c_str(), 700), 0);
  EXPECT_LT(strncoll(a.c_str(), b.c_str(), 701), 0);
  EXPECT_GT(strncoll(b.c_str(), a.c_str(), 5000), 0);
}

TEST(DecodeDirectoryURLTest, ALastComponentWithoutDotIsADirectory) {
  struct Case {
    std::string url;
    int result;
    std::vector<std::string> dirs;
    const char *fn;
  };
  const std::string longDir(120, 'd');
  // A last component without a dot gets a slash appended, so it ends up in dirs and fn is empty;
  // "f.txt" stays a file name. The three long components make a URL of 370 characters, showing
  // that the added slash is not bound to a small buffer. The http URL shows a decoder failure
  // passed on as it is.
  const Case cases[] = {
      {"ftp://h/pub/dir", 0, {"pub", "dir"}, ""},
      {"ftp://h/pub/f.txt", 0, {"pub"}, "f.txt"},
      {"ftp://h/pub/dir/", 0, {"pub", "dir"}, ""},
      {"ftp://h/" + longDir + "/" + longDir + "/" + longDir,
       0,
       {longDir, longDir, longDir},
       ""},
      {"http://h/pub/dir", -1, {}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.url);
    FTPInitLibrary(&gLib);
    FTPInitConnectionInfo(&gLib, &gConn, 4096);
    LineList dirs;
    char fn[64] = "junk";
    EXPECT_EQ(DecodeDirectoryURL(&gConn, c.url.c_str(), &dirs, fn, sizeof(fn)), c.result);
    EXPECT_EQ(LinesOf(dirs), c.dirs);
    EXPECT_STREQ(fn, c.fn);
    if (c.result == 0) {
      EXPECT_STREQ(gConn.host, "h");
    }
    DisposeLineListContents(&dirs);
  }
}

TEST(MyInetAddrTest, WritesTheDottedAddressOrQuestionMarks) {
  in_addr a{}, b{};
  // Addresses in a host entry are in network byte order, hence htonl.
  a.s_addr = htonl(0x7F000001);
  b.s_addr = htonl(0x0A000002);
  char *list[] = {reinterpret_cast<char *>(&a), reinterpret_cast<char *>(&b), nullptr};
  char dst[32];
  MyInetAddr(dst, sizeof(dst), list, 1);
  EXPECT_STREQ(dst, "10.0.0.2");
  // Index 2 is the null that ends the list.
  MyInetAddr(dst, sizeof(dst), list, 2);
  EXPECT_STREQ(dst, "???");
  MyInetAddr(dst, sizeof(dst), nullptr, 0);
  EXPECT_STREQ(dst, "???");
  MyInetAddr(dst, 8, list, 1);
  EXPECT_STREQ(dst, "???");
}

TEST(GetHostEntryTest, FindsNamesAndDottedAddresses) {
  // The callback reports through its return value: 0 for success, otherwise the number of the
  // check that failed.
  const int rc = kvtest::WithHostsFile("127.0.0.9 entry-host.example\n", nullptr, [] {
    in_addr addr{};
    const hostent *hp = GetHostEntry("entry-host.example", &addr);
    if (hp == nullptr) return 1;
    if (addr.s_addr != htonl(0x7F000009)) return 2;
    // Cleared so that the next check cannot pass on the address left by the first look-up.
    addr.s_addr = 0;
    hp = GetHostEntry("127.0.0.9", &addr);
    if (hp == nullptr || std::strcmp(hp->h_name, "entry-host.example") != 0) return 3;
    if (addr.s_addr != htonl(0x7F000009)) return 4;
    if (GetHostEntry("entry-host.example", nullptr) == nullptr) return 5;
    return 0;
  });
  if (rc == kvtest::kNoNamespace) KV_SKIP_OR_FAIL("no private mount namespace here");
  EXPECT_EQ(rc, 0);
}

// Resolver stand-ins.
int gResolveCalls = 0;
// Atomic, because the look-up thread sets it while the interrupting thread polls it.
std::atomic<bool> gInLookup{false};
std::atomic<bool> gLookupEnded{false};

hostent *CountingResolver(const char *) {
  ++gResolveCalls;
  return nullptr;
}

hostent *LoopbackResolver(const char *) {
  ++gResolveCalls;
  // Static storage, since GetHostByName reads the entry after the resolver has returned.
  static in_addr addr{htonl(INADDR_LOOPBACK)};
  static char *addrs[] = {reinterpret_cast<char *>(&addr), nullptr};
  static char *aliases[] = {nullptr};
  static char name[] = "found.example";
  static hostent entry{name, aliases, AF_INET, 4, addrs};
  return &entry;
}

// Blocks (for at most 30 s) until a signal takes it away.
hostent *SleepingResolver(const char *) {
  gInLookup = true;
  // 3000 ticks of 10 ms. A handler that merely returned would cut one tick short and the loop
  // would go on, so only a jump out of here leaves gLookupEnded false.
  for (int i = 0; i < 3000; ++i) {
    const timespec tick{0, 10'000'000};
    nanosleep(&tick, nullptr);
  }
  gLookupEnded = true;
  return nullptr;
}

int gMarks = 0;
void Mark(int) { ++gMarks; }

void InstallMark(int sig) {
  struct sigaction sa {};
  sa.sa_handler = Mark;
  // The flag serves as a second mark: HasMark looks for it too, so putting back the handler
  // without its flags would be noticed.
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

bool HasMark(int sig) {
  struct sigaction sa {};
  sigaction(sig, nullptr, &sa);
  return sa.sa_handler == Mark && (sa.sa_flags & SA_RESTART) != 0;
}

bool HasDefault(int sig) {
  struct sigaction sa {};
  sigaction(sig, nullptr, &sa);
  return sa.sa_handler == SIG_DFL;
}

bool Blocked(int sig) {
  sigset_t now;
  // With a null set, sigprocmask changes nothing and just reports the current mask.
  sigprocmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, sig) == 1;
}

// Waits (bounded) for a Mark handler run.
bool MarkArrives(int before) {
  // At most 500 ticks of 10 ms, about 5 s; the signal itself interrupts nanosleep, so the wait
  // ends soon after it.
  for (int i = 0; i < 500 && gMarks == before; ++i) {
    const timespec tick{0, 10'000'000};
    nanosleep(&tick, nullptr);
  }
  return gMarks > before;
}

class GetHostByNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gResolveCalls = 0;
    // A caller's handler that differs from the default, so the tests can see whether it is put
    // back.
    InstallMark(SIGPIPE);
  }
  void TearDown() override {
    SetHostResolver({});
    signal(SIGPIPE, SIG_DFL);
  }
};

TEST_F(GetHostByNameTest, ADottedAddressNeedsNoLookup) {
  SetHostResolver({.byName = CountingResolver});
  char dst[32] = "junk";
  EXPECT_EQ(GetHostByName(dst, sizeof(dst), "10.1.2.3", 0), 0);
  EXPECT_STREQ(dst, "10.1.2.3");
  // Eight characters do not fit 8 bytes, so even an address that needs no look-up is refused
  // whole.
  EXPECT_EQ(GetHostByName(dst, 8, "10.1.2.3", 0), -1);
  EXPECT_STREQ(dst, "");
  EXPECT_EQ(gResolveCalls, 0);
}

TEST_F(GetHostByNameTest, FoundAndUnknownNamesPutTheHandlersBack) {
  SetHostResolver({.byName = LoopbackResolver});
  char dst[32] = "junk";
  EXPECT_EQ(GetHostByName(dst, sizeof(dst), "found.example", 5), 0);
  EXPECT_STREQ(dst, "127.0.0.1");
  // alarm(0) returns the seconds left on a pending alarm, so 0 means the 5 s limit was taken down.
  EXPECT_EQ(alarm(0), 0u) << "the time limit's alarm is still set";
  EXPECT_EQ(GetHostByName(dst, 9, "found.example", 0), -1);
  EXPECT_STREQ(dst, "");
  EXPECT_EQ(gResolveCalls, 2);

  SetHostResolver({.byName = CountingResolver});
  std::strcpy(dst, "junk");
  EXPECT_EQ(GetHostByName(dst, sizeof(dst), "unknown.example", 0), -1);
  EXPECT_STREQ(dst, "");

  EXPECT_TRUE(HasMark(SIGPIPE));
  EXPECT_TRUE(HasDefault(SIGINT));
  EXPECT_TRUE(HasDefault(SIGALRM));
  EXPECT_FALSE(Blocked(SIGPIPE) || Blocked(SIGINT) || Blocked(SIGALRM));
}

// The cancellations run in a child: a look-up that is not cancelled, or a
// signal left at our handler, ends only that process. The exit code names
// the failed check.
int CancelledBySigint() {
  SetHostResolver({.byName = SleepingResolver});
  InstallMark(SIGINT);
  alarm(100);  // an alarm pending before the call goes with the cancel
  // The signal is sent to this very thread: the handler jumps to a point saved on this thread's
  // stack, so it must not run on the interrupter's.
  const pthread_t lookupThread = pthread_self();
  std::thread interrupter([lookupThread] {
    // Waits up to 10 s for the look-up to begin. Sent earlier, the signal could reach Mark instead
    // of the cancelling handler.
    for (int i = 0; i < 1000 && !gInLookup; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pthread_kill(lookupThread, SIGINT);
  });
  char dst[32] = "junk";
  const int rc = GetHostByName(dst, sizeof(dst), "slow.example", 0);
  interrupter.join();
  if (rc != -1 || dst[0] != '\0') return 1;
  if (gLookupEnded) return 2;
  // The interrupt is used up by the cancellation and must not also reach the caller's handler.
  if (gMarks != 0) return 3;
  if (!HasMark(SIGINT) || !HasMark(SIGPIPE) || !HasDefault(SIGALRM)) return 4;
  if (Blocked(SIGINT) || Blocked(SIGPIPE) || Blocked(SIGALRM)) return 5;
  // Nothing may remain of the 100 s alarm, since the cancel path clears the alarm even when t is
  // 0.
  if (alarm(0) != 0) return 6;
  // Raised again to prove that the restored handler really runs, and just once.
  raise(SIGINT);
  if (gMarks != 1) return 7;
  return 0;
}

int CancelledByTimeLimit() {
  SetHostResolver({.byName = SleepingResolver});
  InstallMark(SIGALRM);
  char dst[32] = "junk";
  if (GetHostByName(dst, sizeof(dst), "slow.example", 1) != -1 || dst[0] != '\0') return 1;
  if (gLookupEnded) return 2;
  // The alarm of the time limit belongs to GetHostByName, so the caller's SIGALRM handler must not
  // have seen it.
  if (gMarks != 0) return 3;
  if (!HasMark(SIGALRM) || !HasMark(SIGPIPE) || !HasDefault(SIGINT)) return 4;
  if (Blocked(SIGALRM)) return 5;
  // A later alarm of the caller must be delivered as usual; gMarks is still 0 here, hence
  // MarkArrives(0).
  alarm(1);
  if (!MarkArrives(0)) return 6;
  return 0;
}

TEST_F(GetHostByNameTest, AnInterruptCancelsTheLookup) {
  // The function's result becomes the child's exit status, so a failure shows the number of its
  // check, and the child's handlers and counters do not touch this process.
  EXPECT_EXIT(std::exit(CancelledBySigint()), ::testing::ExitedWithCode(0), "");
}

TEST_F(GetHostByNameTest, TheTimeLimitCancelsTheLookup) {
  EXPECT_EXIT(std::exit(CancelledByTimeLimit()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
