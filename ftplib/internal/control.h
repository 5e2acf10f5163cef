// The control connection: opening it (with the server's recognition from its
// greeting), closing it, the Telnet interrupt before an abort, the socket
// options of the library's sockets and the local host name.
//
// Conventions:
//  1. Results: 0, or a negative kFtpErr code that is also left in errNo.
//  2. The control socket is one descriptor for reading and writing; however a
//     session ends, it (and an adopted session's two streams) is closed once.
//  3. Only IPv4 addresses are used.
#ifndef KAVEX_FTPLIB_INTERNAL_CONTROL_H
#define KAVEX_FTPLIB_INTERNAL_CONTROL_H

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "ftplib/ftp.h"
#include "ftplib/session.h"  // CloseControlConnection

// A session's limit in seconds as a socket-layer limit: 0 ("no limit")
// becomes a limit far beyond any transfer, so it never means "at once".
int SockLimit(uint32_t seconds);

// Connects to `host`:`port` (or the firewall), reads the greeting and
// recognises the server. 0 with `connected` 1, or a negative code; after a
// failure the session is unconnected with both control sockets -1.
int OpenControlConnection(FTPCIPtr cip, const char *host, unsigned int port);

// CloseControlConnection, then CloseDataConnection.
void HangupOnServer(FTPCIPtr cip);

// Sends IAC IP, then IAC DM as urgent data; reports a short urgent send.
void SendTelnetInterrupt(FTPCIPtr cip);

// The machine's fully qualified name into buf: 2 system name has a dot, 3 the
// resolver's official name, 4 an alias, 7 completed with the resolver file's
// domain; -1 with buf empty when there is none.
int GetOurHostName(char *buf, size_t size);

// As GetOurHostName, reading the domain from `resolvConf` instead of the
// system's resolver configuration file.
int GetOurHostNameFrom(char *buf, size_t size, const char *resolvConf);

// The server type that `greeting` (a reply's text lines) names.
int RecognizeServerType(const LineList *greeting);

// Socket options; each returns 0 or its code (also in errNo).
int SetInlineOutOfBandData(FTPCIPtr cip, int sockfd);       // kFtpErrSetOobInline
int SetKeepAlive(FTPCIPtr cip, int sockfd);                 // kFtpErrSetKeepAlive
int SetLinger(FTPCIPtr cip, int sockfd, int onoff);         // kFtpErrSetLinger
int SetTypeOfService(FTPCIPtr cip, int sockfd, int value);  // kFtpErrSetTypeOfService
// The local address of `sockfd` into `saddr`; kFtpErrGetSockName.
int GetSocketAddress(FTPCIPtr cip, int sockfd, struct sockaddr_in *saddr);

#endif
