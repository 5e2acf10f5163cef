#include "socketio/server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <thread>

#include "testutil/sockpair.h"

namespace {

using kvtest::Fd;
using kvtest::Loopback;
using Clock = std::chrono::steady_clock;

int LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  return ntohs(a.sin_port);
}

double SecondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A port held by a listening socket of the wildcard address. It is drawn
// below the kernel's ephemeral range, so that once freed no other test's
// bind to port 0 can take it before this test binds it again.
Fd HoldPort(int *port) {
  std::mt19937 draw(std::random_device{}());
  std::uniform_int_distribution<int> below(12000, 19999);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int candidate = below(draw);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(candidate));
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 && listen(fd, 1) == 0) {
      *port = candidate;
      return Fd(fd);
    }
    close(fd);
  }
  ADD_FAILURE() << "no free port to hold";
  return Fd();
}

TEST(ServerSockets, StreamServerAcceptsConnectionsOnItsPort) {
  Fd server(SNewStreamServer(0, 1, 1, 3));
  ASSERT_GE(server.get(), 0);
  const sockaddr_in addr = Loopback(LocalPort(server.get()));
  Fd client(SNewStreamClient());
  ASSERT_GE(client.get(), 0);
  EXPECT_EQ(connect(client.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)), 0);
  Fd accepted(accept(server.get(), nullptr, nullptr));
  EXPECT_GE(accepted.get(), 0);
}

TEST(ServerSockets, DatagramServerReceivesFromADatagramClient) {
  Fd server(SNewDatagramServer(0, 1, 1));
  ASSERT_GE(server.get(), 0);
  Fd client(SNewDatagramClient());
  ASSERT_GE(client.get(), 0);
  const sockaddr_in addr = Loopback(LocalPort(server.get()));
  ASSERT_EQ(sendto(client.get(), "hi", 2, 0, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)), 2);
  char buf[4];
  EXPECT_EQ(recv(server.get(), buf, sizeof(buf), 0), 2);
}

TEST(ServerSockets, BusyPortIsRetriedWithGrowingSleepsThenFailsWithoutLeaking) {
  int port = 0;
  Fd holder = HoldPort(&port);
  const int fdsBefore = kvtest::OpenFdCount();
  const auto t0 = Clock::now();
  errno = 0;
  EXPECT_EQ(SNewStreamServer(port, 2, 1, 3), kSockBindFailed);
  EXPECT_EQ(errno, EADDRINUSE);
  const double took = SecondsSince(t0);
  EXPECT_GE(took, 2.9);  // one sleep of 3 seconds between the two attempts
  EXPECT_LT(took, 6.0);
  EXPECT_EQ(kvtest::OpenFdCount(), fdsBefore);
}

TEST(ServerSockets, PortFreedDuringTheRetrySleepIsBound) {
  int port = 0;
  Fd holder = HoldPort(&port);
  std::thread freer([&holder] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    holder.reset();
  });
  Fd server(SNewStreamServer(port, 2, 1, 3));
  freer.join();
  EXPECT_GE(server.get(), 0);
  EXPECT_EQ(LocalPort(server.get()), port);
}

TEST(ServerSockets, SBindReportsTheLastBindError) {
  int port = 0;
  Fd holder = HoldPort(&port);
  Fd s(socket(AF_INET, SOCK_STREAM, 0));
  errno = 0;
  EXPECT_EQ(SBind(s.get(), port, 1, 0), -1);
  EXPECT_EQ(errno, EADDRINUSE);
}

TEST(ServerSockets, ReuseFlagBindsAPortWhoseConnectionIsStillClosing) {
  Fd server(SNewStreamServer(0, 1, 1, 3));
  const int port = LocalPort(server.get());
  {
    const sockaddr_in addr = Loopback(port);
    Fd client(SNewStreamClient());
    ASSERT_EQ(connect(client.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)), 0);
    Fd accepted(accept(server.get(), nullptr, nullptr));
    accepted.reset();  // the server side closes first and keeps the closing state
    char c;
    (void)read(client.get(), &c, 1);
  }
  server.reset();
  Fd again(SNewStreamServer(port, 1, 1, 3));
  EXPECT_GE(again.get(), 0);
}

}  // namespace
