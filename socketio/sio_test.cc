#include "socketio/sio.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testutil/sockpair.h"

namespace {

using kvtest::ConnectedPair;
using kvtest::Fd;
using kvtest::Listen;
using kvtest::Loopback;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

bool IsNonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

class SocketLayer : public ::testing::Test {
 protected:
  // A write to a reset peer would kill the process if anything raised SIGPIPE.
  void SetUp() override { signal(SIGPIPE, SIG_DFL); }
};

TEST_F(SocketLayer, ZeroOrNegativeLimitTimesOutAtOnceBeforeAnyIo) {
  auto [c, s] = ConnectedPair();
  ASSERT_EQ(write(s.get(), "x", 1), 1);
  char buf[4];
  for (int tlen : {0, -1}) {
    errno = 0;
    EXPECT_EQ(SRead(c.get(), buf, sizeof(buf), tlen, 0), kSockTimedOut);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(SRead(c.get(), buf, 0, tlen, 0), kSockTimedOut);
    EXPECT_EQ(SWrite(c.get(), "ab", 2, tlen, 0), kSockTimedOut);
    EXPECT_EQ(SWrite(c.get(), "ab", 0, tlen, kSockNoFirstWait), kSockTimedOut);
  }
  // Nothing was consumed or sent.
  EXPECT_EQ(SRead(c.get(), buf, sizeof(buf), 1, 0), 1);
  EXPECT_EQ(recv(s.get(), buf, sizeof(buf), MSG_DONTWAIT), -1);
}

TEST_F(SocketLayer, ReadReturnsAfterTheFirstDataAndZeroAtEndOfFile) {
  auto [c, s] = ConnectedPair();
  ASSERT_EQ(write(s.get(), "a", 1), 1);
  char buf[64];
  EXPECT_EQ(SRead(c.get(), buf, sizeof(buf), 5, 0), 1);
  EXPECT_EQ(buf[0], 'a');
  s.reset();
  EXPECT_EQ(SRead(c.get(), buf, sizeof(buf), 5, 0), 0);
  EXPECT_EQ(SRead(c.get(), buf, sizeof(buf), 5, kSockNoFirstWait), 0);
}

TEST_F(SocketLayer, FullReadCollectsPiecesUntilTheBufferIsFull) {
  auto [c, s] = ConnectedPair();
  std::thread writer([fd = s.get()] {
    for (const char *piece : {"ab", "cd", "ef"}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_EQ(write(fd, piece, 2), 2);
    }
  });
  char buf[6];
  EXPECT_EQ(SRead(c.get(), buf, sizeof(buf), 5, kSockFullRead), 6);
  writer.join();
  EXPECT_EQ(std::string(buf, 6), "abcdef");
}

TEST_F(SocketLayer, ReadWithNothingToReadTimesOutWithinTheLimit) {
  for (int opts : {0, kSockNoFirstWait, kSockFullRead}) {
    SCOPED_TRACE(opts);
    auto [c, s] = ConnectedPair();
    char buf[8];
    const auto t0 = Clock::now();
    errno = 0;
    // Never 0 for "nothing yet": 0 means end of file.
    EXPECT_EQ(SRead(c.get(), buf, sizeof(buf), 1, opts), kSockTimedOut);
    EXPECT_EQ(errno, ETIMEDOUT);
    const double took = SecondsSince(t0);
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 3.0);
  }
}

TEST_F(SocketLayer, NoFirstWaitStillWaitsForDataThatComesLater) {
  auto [c, s] = ConnectedPair();
  std::thread writer([fd = s.get()] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(write(fd, "late", 4), 4);
  });
  char buf[8];
  EXPECT_EQ(SRead(c.get(), buf, sizeof(buf), 5, kSockNoFirstWait), 4);
  writer.join();
}

// Queued data is taken at once, also where the readiness wait would not
// report it: a receive low-water mark above what is queued.
TEST_F(SocketLayer, QueuedDataIsReadWithoutWaitingForReadiness) {
  for (int opts : {0, kSockNoFirstWait}) {
    SCOPED_TRACE(opts);
    auto [c, s] = ConnectedPair();
    const int lowat = 1 << 16;
    ASSERT_EQ(setsockopt(c.get(), SOL_SOCKET, SO_RCVLOWAT, &lowat, sizeof(lowat)), 0);
    ASSERT_EQ(write(s.get(), "four", 4), 4);
    char buf[8];
    ASSERT_EQ(SRead(c.get(), buf, sizeof(buf), 2, opts), 4);
    EXPECT_EQ(std::string(buf, 4), "four");
  }
}

// A pipe takes no receive or send, so nothing can be tried first: the wait
// comes first as it always did, and an empty pipe still ends at the limit.
TEST_F(SocketLayer, DescriptorThatIsNotASocketIsWaitedOnFirst) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  Fd r(ends[0]);
  Fd w(ends[1]);
  char buf[4];
  const auto t0 = Clock::now();
  EXPECT_EQ(SRead(r.get(), buf, sizeof(buf), 1, 0), kSockTimedOut);
  EXPECT_GE(SecondsSince(t0), 0.9);
  errno = 0;
  EXPECT_EQ(SRead(r.get(), buf, sizeof(buf), 1, kSockNoFirstWait), -1);
  EXPECT_EQ(errno, ENOTSOCK);
  ASSERT_EQ(write(w.get(), "x", 1), 1);
  errno = 0;
  EXPECT_EQ(SRead(r.get(), buf, sizeof(buf), 1, 0), -1);
  EXPECT_EQ(errno, ENOTSOCK);
  errno = 0;
  EXPECT_EQ(SWrite(w.get(), "ab", 2, 1, 0), -1);
  EXPECT_EQ(errno, ENOTSOCK);
}

TEST_F(SocketLayer, WriteOfZeroBytesSucceeds) {
  auto [c, s] = ConnectedPair();
  EXPECT_EQ(SWrite(c.get(), "", 0, 2, 0), 0);
  EXPECT_EQ(SWrite(c.get(), "", 0, 2, kSockNoFirstWait), 0);
}

// The peer's and our buffers are made small; the peer never reads.
std::pair<Fd, Fd> StalledPair() {
  auto pair = ConnectedPair();
  const int small = 4096;
  setsockopt(pair.first.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  setsockopt(pair.second.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  return pair;
}

TEST_F(SocketLayer, WriteToAPeerThatStopsReadingReturnsThePartialCountWithinTheLimit) {
  for (int opts : {0, kSockNoFirstWait}) {
    SCOPED_TRACE(opts);
    auto [c, s] = StalledPair();
    std::vector<char> big(32 << 20, 'x');
    const auto t0 = Clock::now();
    const int n = SWrite(c.get(), big.data(), big.size(), 1, opts);
    const double took = SecondsSince(t0);
    EXPECT_GT(n, 0);
    EXPECT_LT(static_cast<size_t>(n), big.size());
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 3.0);
    // Once the buffers are full, a later call sends nothing and times out.
    errno = 0;
    EXPECT_EQ(SWrite(c.get(), big.data(), big.size(), 1, opts), kSockTimedOut);
    EXPECT_EQ(errno, ETIMEDOUT);
  }
}

TEST_F(SocketLayer, WriteThatWouldBlockPartWayDeliversEverythingToALateReader) {
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  for (int opts : {0, kSockNoFirstWait}) {
    SCOPED_TRACE(opts);
    // A small send buffer: no send takes more than a part of the data.
    auto [c, s] = ConnectedPair();
    const int small = 16384;
    ASSERT_EQ(setsockopt(c.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
    std::string got;
    std::thread reader([&got, fd = s.get()] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      got = kvtest::ReadToEnd(fd);
    });
    EXPECT_EQ(SWrite(c.get(), data.data(), data.size(), 5, opts), static_cast<int>(data.size()));
    shutdown(c.get(), SHUT_WR);
    reader.join();
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
  }
}

TEST_F(SocketLayer, WriteToAResetPeerFailsWithoutSigpipe) {
  auto [c, s] = ConnectedPair();
  const linger hard{1, 0};
  setsockopt(s.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  s.reset();  // sends a reset
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<char> buf(1 << 16, 'y');
  int r = 0;
  for (int i = 0; i < 5 && r >= 0; ++i) r = SWrite(c.get(), buf.data(), buf.size(), 2, 0);
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << strerror(errno);
}

TEST_F(SocketLayer, ConnectSucceedsAndLeavesTheSocketBlocking) {
  sockaddr_in addr{};
  Fd l = Listen(4, &addr);
  for (int tlen : {5, 0}) {
    Fd c(socket(AF_INET, SOCK_STREAM, 0));
    EXPECT_EQ(SConnect(c.get(), &addr, tlen), 0);
    EXPECT_FALSE(IsNonBlocking(c.get()));
    Fd a(accept(l.get(), nullptr, nullptr));
    EXPECT_GE(a.get(), 0);
  }
}

TEST_F(SocketLayer, RefusedConnectKeepsItsErrnoAndShutsTheSocketDownWithoutClosingIt) {
  sockaddr_in addr{};
  { Fd gone = Listen(1, &addr); }  // a port that nobody listens on now
  for (int tlen : {3, 0}) {
    SCOPED_TRACE(tlen);
    Fd c(socket(AF_INET, SOCK_STREAM, 0));
    EXPECT_EQ(SConnect(c.get(), &addr, tlen), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_TRUE(IsOpen(c.get()));
    // Nothing was written to the wire to find out (no probe byte, no SIGPIPE).
    EXPECT_EQ(send(c.get(), "z", 1, MSG_NOSIGNAL), -1);
  }
}

TEST_F(SocketLayer, ConnectToAListenerWithAFullBacklogTimesOut) {
  sockaddr_in addr{};
  Fd l = Listen(0, &addr);
  // Fill the accept queue; nobody accepts.
  std::vector<Fd> fillers;
  for (int i = 0; i < 8; ++i) {
    Fd f(socket(AF_INET, SOCK_STREAM, 0));
    fcntl(f.get(), F_SETFL, O_NONBLOCK);
    connect(f.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof(addr));
    fillers.push_back(std::move(f));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Fd c(socket(AF_INET, SOCK_STREAM, 0));
  const auto t0 = Clock::now();
  errno = 0;
  EXPECT_EQ(SConnect(c.get(), &addr, 1), kSockTimedOut);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_LT(SecondsSince(t0), 3.0);
  EXPECT_TRUE(IsOpen(c.get()));
  EXPECT_TRUE(IsNonBlocking(c.get()));
}

TEST_F(SocketLayer, AcceptWithALimitTimesOutOrReturnsThePeer) {
  sockaddr_in addr{};
  Fd l = Listen(4, &addr);
  const auto t0 = Clock::now();
  EXPECT_EQ(SAcceptS(l.get(), nullptr, 1), kSockTimedOut);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_GE(SecondsSince(t0), 0.9);

  Fd c(socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_EQ(connect(c.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)), 0);
  sockaddr_in peer{};
  Fd a(SAcceptS(l.get(), &peer, 5));
  ASSERT_GE(a.get(), 0);
  EXPECT_EQ(peer.sin_family, AF_INET);
  EXPECT_EQ(ntohl(peer.sin_addr.s_addr), INADDR_LOOPBACK);
}

volatile sig_atomic_t gAlarms = 0;
void OnAlarm(int) { gAlarms = gAlarms + 1; }

TEST_F(SocketLayer, SignalsDuringAWaitDoNotEndTheOperationEarly) {
  struct sigaction sa {};
  sa.sa_handler = OnAlarm;  // no SA_RESTART: the waits see EINTR
  struct sigaction old {};
  sigaction(SIGALRM, &sa, &old);
  itimerval every{{0, 200000}, {0, 200000}};
  setitimer(ITIMER_REAL, &every, nullptr);

  auto [c, s] = ConnectedPair();
  char buf[4];
  auto t0 = Clock::now();
  EXPECT_EQ(SRead(c.get(), buf, sizeof(buf), 2, 0), kSockTimedOut);
  EXPECT_GE(SecondsSince(t0), 1.9);

  sockaddr_in addr{};
  Fd l = Listen(1, &addr);
  t0 = Clock::now();
  EXPECT_EQ(SAcceptS(l.get(), nullptr, 1), kSockTimedOut);
  EXPECT_GE(SecondsSince(t0), 0.9);

  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_GT(gAlarms, 3);
}

TEST_F(SocketLayer, DescriptorsAboveFdSetSizeAreWaitedOnSafely) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  const int high = FD_SETSIZE + 100;
  if (lim.rlim_cur < static_cast<rlim_t>(high + 10)) {
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, high + 10);
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  ASSERT_GE(lim.rlim_cur, static_cast<rlim_t>(high + 2));

  auto [c, s] = ConnectedPair();
  Fd hc(dup2(c.get(), high));
  Fd hs(dup2(s.get(), high + 1));
  ASSERT_EQ(hc.get(), high);
  EXPECT_EQ(SWrite(hc.get(), "ping", 4, 2, 0), 4);
  char buf[8];
  EXPECT_EQ(SRead(hs.get(), buf, sizeof(buf), 2, 0), 4);
  EXPECT_EQ(SRead(hs.get(), buf, sizeof(buf), 1, 0), kSockTimedOut);

  sockaddr_in addr{};
  Fd l = Listen(1, &addr);
  Fd hl(dup2(l.get(), high + 2));
  EXPECT_EQ(SAcceptS(hl.get(), nullptr, 1), kSockTimedOut);
  Fd fresh(socket(AF_INET, SOCK_STREAM, 0));
  Fd hf(dup2(fresh.get(), high + 3));
  EXPECT_EQ(SConnect(hf.get(), &addr, 2), 0);
}

TEST_F(SocketLayer, CloseReturnsTheResultOfClose) {
  Fd f(socket(AF_INET, SOCK_STREAM, 0));
  EXPECT_EQ(SClose(f.release(), 0), 0);
  EXPECT_EQ(SClose(-1, 0), -1);
}

}  // namespace
