#include "socketio/addr.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testutil/netns.h"
#include "testutil/skip.h"

namespace {

sockaddr_in Addr(const char *dotted, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_aton(dotted, &a.sin_addr);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

std::string Dotted(const sockaddr_in &a) {
  char buf[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a.sin_addr, buf, sizeof(buf));
}

struct ParseCase {
  const char *text;
  int defaultport;
  int result;
  const char *host;  // expected dotted address when result is 0
  int port;
};

const ParseCase kParseCases[] = {
    {"ftp://127.0.0.1/pub/file", 0, 0, "127.0.0.1", 21},
    {"ftp://127.0.0.1:2121/pub", 0, 0, "127.0.0.1", 2121},
    {"ftp://127.0.0.1:0/", 0, 0, "127.0.0.1", 21},          // zero port: the service's
    {"ftp://127.0.0.1:x/", 0, 0, "127.0.0.1", 21},          // a colon without digits ends the host
    {"nosuchservice://127.0.0.1/", 0, 0, "127.0.0.1", 0},   // unknown service: port 0
    {"127.0.0.1:ftp", 0, 0, "127.0.0.1", 0},                // no service names in this form
    {"127.0.0.1:8021/x", 0, 0, "127.0.0.1", 8021},
    {"21@127.0.0.2", 0, 0, "127.0.0.2", 21},
    {"127.0.0.1", 99, 0, "127.0.0.1", 99},
    {"127.0.0.1", 0, kSockAddrNoPort, nullptr, 0},
    {"localhost:80", 0, 0, "127.0.0.1", 80},
    {"127.0.0.1:70000", 0, 0, "127.0.0.1", 70000 & 0xFFFF},  // the low 16 bits
};

TEST(AddrStrToAddr, ParsesEachFormOfAddressText) {
  for (const auto &c : kParseCases) {
    SCOPED_TRACE(c.text);
    sockaddr_in sa;
    std::memset(&sa, 0x55, sizeof(sa));
    errno = 0;
    EXPECT_EQ(AddrStrToAddr(c.text, &sa, c.defaultport), c.result);
    if (c.result == kSockAddrNoPort) {
      EXPECT_EQ(errno, EADDRNOTAVAIL);
      continue;
    }
    EXPECT_EQ(sa.sin_family, AF_INET);
    EXPECT_EQ(Dotted(sa), c.host);
    EXPECT_EQ(ntohs(sa.sin_port), c.port);
  }
}

TEST(AddrStrToAddr, UnknownHostIsReportedWithAnErrno) {
  // A label over 63 characters is refused by the resolver itself, so no query
  // leaves the machine.
  const std::string host = std::string(70, 'a') + ".invalid";
  for (const std::string &text : {host + ":21", "ftp://" + host + "/pub"}) {
    SCOPED_TRACE(text);
    sockaddr_in sa{};
    errno = 0;
    EXPECT_EQ(AddrStrToAddr(text.c_str(), &sa, 0), kSockAddrUnknownHost);
    EXPECT_NE(errno, 0);
  }
}

TEST(AddrStrToAddr, ServiceUrlHostRunsUpToTheSlashHyphensIncluded) {
  const int rc = kvtest::WithHostsFile("127.0.0.9 ftp-mirror-host.example\n", nullptr, [] {
    sockaddr_in sa{};
    if (AddrStrToAddr("ftp://ftp-mirror-host.example/pub/dir", &sa, 0) != 0) return 1;
    if (ntohl(sa.sin_addr.s_addr) != 0x7F000009 || ntohs(sa.sin_port) != 21) return 2;
    if (AddrStrToAddr("ftp://ftp-mirror-host.example:2121/pub", &sa, 0) != 0 || ntohs(sa.sin_port) != 2121)
      return 3;
    return 0;
  });
  if (rc == kvtest::kNoNamespace) KV_SKIP_OR_FAIL("no private mount namespace here");
  EXPECT_EQ(rc, 0);
}

struct FormatCase {
  const char *fmt;
  size_t dsize;
  const char *want;
};

const FormatCase kFormatCases[] = {
    {"<%h:%p>", 64, "<10.1.2.3:7777>"},
    {"<%h:%p>", 6, "<10.1"},
    {nullptr, 64, "10.1.2.3:7777"},
    {"%q%%", 64, "q%"},
    {"end%", 64, "end"},
    {"%p", 1, ""},
    {"[%t/%u/%s]", 64, "[7777/7777/7777]"},  // no service knows the port: its number
};

TEST(AddrToAddrStr, FormatsThroughTheTemplateAndCutsToFit) {
  const sockaddr_in a = Addr("10.1.2.3", 7777);
  for (const auto &c : kFormatCases) {
    SCOPED_TRACE(c.fmt ? c.fmt : "(null)");
    char dst[80];
    std::memset(dst, '#', sizeof(dst));
    EXPECT_EQ(AddrToAddrStr(dst, c.dsize, &a, 0, c.fmt), dst);
    EXPECT_STREQ(dst, c.want);
    EXPECT_EQ(dst[c.dsize], '#') << "wrote past the destination";
  }
}

TEST(AddrToAddrStr, NamesPortsAndHostsWhenAsked) {
  const sockaddr_in ftp = Addr("127.0.0.1", 21);
  char dst[64];
  EXPECT_STREQ(AddrToAddrStr(dst, sizeof(dst), &ftp, 0, "%s %t %p"), "ftp ftp 21");
  EXPECT_STREQ(AddrToAddrStr(dst, sizeof(dst), &ftp, 1, "<%h:%p>"), "<localhost:21>");
}

}  // namespace
