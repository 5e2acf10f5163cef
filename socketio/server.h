// Server sockets: creating client and server sockets, binding with retries,
// listening. IPv4 only; servers bind the wildcard address.
//
// Conventions:
//  1. Results: a descriptor (0 or more), or a negative kSock code with errno
//     as the failing call left it.
//  2. On every failure after the socket was created, it is closed.
//  3. Nothing is printed.
#ifndef KAVEX_SOCKETIO_SERVER_H
#define KAVEX_SOCKETIO_SERVER_H

constexpr int kSockCreateFailed = -6;
constexpr int kSockBindFailed = -7;
constexpr int kSockListenFailed = -8;

// A new TCP socket, or kSockCreateFailed.
int SNewStreamClient();

// A new UDP socket, or kSockCreateFailed.
int SNewDatagramClient();

// A TCP socket bound to `port` (nTries attempts) and listening; or
// kSockCreateFailed, kSockBindFailed, kSockListenFailed.
int SNewStreamServer(int port, int nTries, int reuseFlag, int listenQueueSize);

// A UDP socket bound to `port`; or kSockCreateFailed, kSockBindFailed.
int SNewDatagramServer(int port, int nTries, int reuseFlag);

// Binds to INADDR_ANY:port, sleeping 3*k seconds after failed attempt k.
// 0, or -1 with errno of the last bind().
int SBind(int sockfd, int port, int nTries, int reuseFlag);

// listen(sfd, backlog)'s result.
int SListen(int sfd, int backlog);

#endif
