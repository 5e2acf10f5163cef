#include "socketio/srl.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "socketio/sio.h"
#include "testutil/sockpair.h"
#include "testutil/ticker.h"

namespace {

using kvtest::ConnectedPair;
using kvtest::Fd;

struct Read {
  int result;
  std::string_view line;
};

struct LineCase {
  const char *name;
  std::string_view input;  // sent whole, then the sender closes
  size_t linebufsize;
  std::vector<Read> reads;
};

const LineCase kLineCases[] = {
    {"CrLfBecomesLf", "220 ok\r\n", 160, {{7, "220 ok\n"}, {0, ""}}},
    {"LinesThenEndOfFile", "a\r\nb\n", 80, {{2, "a\n"}, {2, "b\n"}, {0, ""}, {0, ""}}},
    {"LoneCrLfIsALoneLf", "\r\n", 80, {{1, "\n"}, {0, ""}}},
    {"NulAndCrOnlyGiveNothing", std::string_view("\0\r\0\r", 4), 80, {{0, ""}}},
    {"NulAndCrDroppedInsideALine", std::string_view("a\0b\rc\n", 6), 80, {{4, "abc\n"}}},
    {"LongLineComesInPieces", "abcdefg\n", 5, {{4, "abcd"}, {4, "efg\n"}, {0, ""}}},
    {"ExactFitLeavesTheLineFeedForTheNextCall", "abcd\n", 5, {{4, "abcd"}, {1, "\n"}}},
    {"LastLineWithoutLineFeed", "x\ntail", 80, {{2, "x\n"}, {4, "tail"}, {0, ""}, {0, ""}}},
    {"SizeOneReadsNothing", "abc\n", 1, {{0, ""}, {0, ""}}},
    {"HighBytesPassThrough", "\xe9\xff\n", 80, {{3, "\xe9\xff\n"}}},
};

TEST(SReadline, SplitsTheStreamIntoLines) {
  for (const auto &c : kLineCases) {
    SCOPED_TRACE(c.name);
    auto [client, server] = ConnectedPair();
    ASSERT_EQ(write(server.get(), c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
    server.reset();
    char rbuf[512];
    SReadlineInfo srl;
    ASSERT_EQ(InitSReadlineInfo(&srl, client.get(), rbuf, sizeof(rbuf), 2), 0);
    std::vector<char> line(c.linebufsize + 4, '#');
    for (const auto &want : c.reads) {
      const int r = SReadline(&srl, line.data(), c.linebufsize);
      EXPECT_EQ(r, want.result);
      EXPECT_EQ(std::string(line.data()), want.line);
      EXPECT_EQ(line[c.linebufsize], '#') << "wrote past the line buffer";
    }
    DisposeSReadlineInfo(&srl);
  }
}

TEST(SReadline, JoinsLinesSplitAcrossReceivesAndKeepsTheRestBuffered) {
  auto [client, server] = ConnectedPair();
  char rbuf[8];  // small: lines span several refills
  SReadlineInfo srl;
  ASSERT_EQ(InitSReadlineInfo(&srl, client.get(), rbuf, sizeof(rbuf), 5), 0);
  std::thread writer([fd = server.get()] {
    for (std::string_view piece : {"first li", "ne\nsec", "ond line is longer\nthi", "rd\n"}) {
      ASSERT_EQ(write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  });
  char line[80];
  EXPECT_EQ(SReadline(&srl, line, sizeof(line)), 11);
  EXPECT_STREQ(line, "first line\n");
  EXPECT_EQ(SReadline(&srl, line, sizeof(line)), 22);
  EXPECT_STREQ(line, "second line is longer\n");
  EXPECT_EQ(SReadline(&srl, line, sizeof(line)), 6);
  EXPECT_STREQ(line, "third\n");
  writer.join();
  DisposeSReadlineInfo(&srl);
}

TEST(SReadline, HalfALineThenSilenceTimesOutWithTheHalfLineKept) {
  auto [client, server] = ConnectedPair();
  ASSERT_EQ(write(server.get(), "half", 4), 4);
  char rbuf[64];
  SReadlineInfo srl;
  ASSERT_EQ(InitSReadlineInfo(&srl, client.get(), rbuf, sizeof(rbuf), 1), 0);
  char line[80];
  EXPECT_EQ(SReadline(&srl, line, sizeof(line)), kSockTimedOut);
  EXPECT_STREQ(line, "half");
  // The half line was consumed; what follows is read as a line of its own.
  ASSERT_EQ(write(server.get(), " more\n", 6), 6);
  EXPECT_EQ(SReadline(&srl, line, sizeof(line)), 6);
  EXPECT_STREQ(line, " more\n");
  DisposeSReadlineInfo(&srl);
}

TEST(SReadline, ZeroLimitTimesOutAtOnce) {
  auto [client, server] = ConnectedPair();
  char rbuf[64];
  SReadlineInfo srl;
  ASSERT_EQ(InitSReadlineInfo(&srl, client.get(), rbuf, sizeof(rbuf), 0), 0);
  char line[8];
  EXPECT_EQ(SReadline(&srl, line, sizeof(line)), kSockTimedOut);
  DisposeSReadlineInfo(&srl);
}

TEST(SReadline, FlushDiscardsWhatIsBuffered) {
  auto [client, server] = ConnectedPair();
  ASSERT_EQ(write(server.get(), "one\ntwo\n", 8), 8);
  char rbuf[64];
  SReadlineInfo srl;
  ASSERT_EQ(InitSReadlineInfo(&srl, client.get(), rbuf, sizeof(rbuf), 1), 0);
  char line[16];
  ASSERT_EQ(SReadline(&srl, line, sizeof(line)), 4);
  FlushSReadlineInfo(&srl);
  EXPECT_EQ(srl.bufPtr, srl.bufLim);
  EXPECT_EQ(SReadline(&srl, line, sizeof(line)), kSockTimedOut);
  DisposeSReadlineInfo(&srl);
}

// The receive time limit the reader gave the socket, in seconds.
long SockRcvTimeout(int fd) {
  timeval tv{};
  socklen_t len = sizeof(tv);
  if (getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len) != 0) return -1;
  return tv.tv_sec;
}

TEST(SReadline, RefillAtTheSocketsLimitReturnsALateLine) {
  auto [client, server] = ConnectedPair();
  char rbuf[64];
  SReadlineInfo srl;
  ASSERT_EQ(InitSReadlineInfo(&srl, client.get(), rbuf, sizeof(rbuf), 5), 0);
  EXPECT_EQ(SockRcvTimeout(client.get()), 5);
  std::thread writer([fd = server.get()] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(write(fd, "late\n", 5), 5);
  });
  char line[16];
  EXPECT_EQ(SReadline(&srl, line, sizeof(line)), 5);
  EXPECT_STREQ(line, "late\n");
  writer.join();
  DisposeSReadlineInfo(&srl);
}

struct SilenceCase {
  const char *name;
  std::chrono::milliseconds tick;  // interval of SIGALRM during the read; zero: none
  bool nonBlockingAfterInit;       // the socket is switched to non-blocking once the reader is set up
};

const SilenceCase kSilenceCases[] = {
    {"Quiet", std::chrono::milliseconds(0), false},
    {"SignalsEvery50ms", std::chrono::milliseconds(50), false},
    {"MadeNonBlockingAfterInit", std::chrono::milliseconds(0), true},
};

TEST(SReadline, SilentPeerTimesOutAtTheSocketsLimit) {
  for (const auto &c : kSilenceCases) {
    SCOPED_TRACE(c.name);
    auto [client, server] = ConnectedPair();
    char rbuf[64];
    SReadlineInfo srl;
    ASSERT_EQ(InitSReadlineInfo(&srl, client.get(), rbuf, sizeof(rbuf), 1), 0);
    EXPECT_EQ(SockRcvTimeout(client.get()), 1);
    if (c.nonBlockingAfterInit) {
      ASSERT_EQ(fcntl(client.get(), F_SETFL, fcntl(client.get(), F_GETFL) | O_NONBLOCK), 0);
    }
    std::optional<kvtest::AlarmTicker> ticks;
    if (c.tick.count() > 0) ticks.emplace(c.tick, c.tick);
    char line[16];
    errno = 0;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(SReadline(&srl, line, sizeof(line)), kSockTimedOut);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(errno, ETIMEDOUT);
    const int alarms = kvtest::AlarmTicker::Count();
    ticks.reset();
    if (c.tick.count() > 0) {
      EXPECT_GT(alarms, 3);
    }
    EXPECT_GE(took.count(), 0.99);
    EXPECT_LT(took.count(), 3.0);
    DisposeSReadlineInfo(&srl);
  }
}

TEST(SReadlineBounded, EveryByteTakenComesOffTheBudgetDroppedOnesToo) {
  auto [client, server] = ConnectedPair();
  const std::string_view input("a\r\r\0\r\n", 6);
  ASSERT_EQ(write(server.get(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
  char rbuf[64];
  SReadlineInfo srl;
  ASSERT_EQ(InitSReadlineInfo(&srl, client.get(), rbuf, sizeof(rbuf), 5), 0);
  char line[16];
  size_t budget = 6;
  const auto never = std::chrono::steady_clock::time_point::max();
  EXPECT_EQ(SReadlineBounded(&srl, line, sizeof(line), &budget, never), 2);
  EXPECT_STREQ(line, "a\n");
  EXPECT_EQ(budget, 0u);
  // Spent: refused before any wait (a wait would end in kSockTimedOut).
  EXPECT_EQ(SReadlineBounded(&srl, line, sizeof(line), &budget, never), kSrlBudgetSpent);
  EXPECT_STREQ(line, "");
  DisposeSReadlineInfo(&srl);
}

TEST(SReadlineBounded, NoRefillAfterTheDeadlineButBufferedBytesStillCome) {
  auto [client, server] = ConnectedPair();
  ASSERT_EQ(write(server.get(), "one\ntwo\n", 8), 8);
  char rbuf[64];
  SReadlineInfo srl;
  ASSERT_EQ(InitSReadlineInfo(&srl, client.get(), rbuf, sizeof(rbuf), 30), 0);
  char line[16];
  size_t budget = SIZE_MAX;
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(SReadlineBounded(&srl, line, sizeof(line), &budget, now + std::chrono::seconds(30)), 4);
  EXPECT_EQ(SReadlineBounded(&srl, line, sizeof(line), &budget, now), 4);
  EXPECT_STREQ(line, "two\n");
  EXPECT_EQ(SReadlineBounded(&srl, line, sizeof(line), &budget, now), kSockTimedOut);
  // A deadline within the reader's own limit cuts the wait to it.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SReadlineBounded(&srl, line, sizeof(line), &budget, start + std::chrono::milliseconds(300)),
            kSockTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  DisposeSReadlineInfo(&srl);
}

TEST(SReadlineInfo, InitUsesTheCallersBufferOrAllocatesAtLeast512) {
  SReadlineInfo srl;
  ASSERT_EQ(InitSReadlineInfo(&srl, 7, nullptr, 100, 3), 0);
  EXPECT_EQ(srl.bufSizeMax, 512u);
  EXPECT_EQ(srl.bufSize, 512u);
  EXPECT_EQ(srl.malloc, 1);
  EXPECT_EQ(srl.bufPtr, srl.buf + 512);
  EXPECT_EQ(srl.bufLim, srl.bufPtr);
  EXPECT_EQ(srl.fd, 7);
  EXPECT_EQ(srl.timeoutLen, 3);
  DisposeSReadlineInfo(&srl);  // frees: the leak checker would say otherwise

  char mine[100];
  ASSERT_EQ(InitSReadlineInfo(&srl, 7, mine, sizeof(mine), 3), 0);
  EXPECT_EQ(srl.buf, mine);
  EXPECT_EQ(srl.bufSizeMax, 100u);
  EXPECT_EQ(srl.malloc, 0);
  DisposeSReadlineInfo(&srl);
  const SReadlineInfo zero{};
  EXPECT_EQ(std::memcmp(&srl, &zero, sizeof(srl)), 0);
}

}  // namespace
