// Conversions between IPv4 socket addresses and text.
//
// Conventions:
//  1. Ports are host-order numbers in the interface and network order in
//     sockaddr_in.
//  2. Results are 0 or a negative kSock code; formatted output is always cut
//     to the destination's size and terminated.
#ifndef KAVEX_SOCKETIO_ADDR_H
#define KAVEX_SOCKETIO_ADDR_H

#include <netinet/in.h>

#include <cstddef>

constexpr int kSockAddrNoPort = -4;       // no port in the text, no default (errno EADDRNOTAVAIL)
constexpr int kSockAddrUnknownHost = -5;  // host unknown (resolver's errno, else ENOENT)

// Parses "service://host[:port]...", "host:port", "port@host" or a bare host
// (port `defaultport`) into `sa`. 0, kSockAddrNoPort or kSockAddrUnknownHost.
int AddrStrToAddr(const char *s, struct sockaddr_in *sa, int defaultport);

// Formats `saddrp` into `dst` (dsize >= 1) through `fmt` (%h host, %p port,
// %s/%t/%u service names, %% percent; null means "%h:%p"); `dns` asks for the
// host's name. Returns dst.
char *AddrToAddrStr(char *dst, size_t dsize, const struct sockaddr_in *saddrp, int dns,
                    const char *fmt);

#endif
