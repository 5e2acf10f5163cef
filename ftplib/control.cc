#include "ftplib/internal/control.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ftplib/internal/data.h"
#include "ftplib/internal/log.h"
#include "ftplib/internal/reply.h"
#include "ftplib/session.h"
#include "ftplib/util.h"
#include "socketio/sio.h"
#include "socketio/srl.h"
#include "strn/strn.h"
#include "ftplib/internal/common.h"

using namespace ftplib_internal;

namespace {

// 24 days: "no limit" for every practical purpose, and small enough that
// its milliseconds still fit poll() and no deadline overflows.
constexpr int kNoLimitSeconds = 24 * 24 * 3600;

// The addresses to dial for a host and the name to show for it.
struct HostEntry {
  bool found = false;  // the resolver knew the name (not a dotted address)
  std::string officialName;
  std::vector<in_addr> addrs;
};

// Resolves `host` to its IPv4 addresses: a dotted address is used as it is,
// without the resolver; IPv6 entries of a name are skipped.
HostEntry GetHostEntry(const char *host) {
  HostEntry e;
  in_addr a{};
  if (inet_aton(host, &a) != 0) {
    e.addrs.push_back(a);
    return e;
  }
  // The host entry keeps the order of its addresses (getaddrinfo would sort
  // them), and each is dialled in that order.
  hostent he{};
  hostent *hp = nullptr;
  std::vector<char> work(8192);
  int herr = 0;
  if (gethostbyname_r(host, &he, work.data(), work.size(), &hp, &herr) != 0 || hp == nullptr) return e;
  e.found = true;
  if (hp->h_name != nullptr) e.officialName = hp->h_name;
  if (hp->h_addrtype != AF_INET || hp->h_length != static_cast<int>(sizeof(in_addr))) return e;
  for (char **ap = hp->h_addr_list; ap != nullptr && *ap != nullptr; ++ap) {
    in_addr addr;
    std::memcpy(&addr, *ap, sizeof(addr));
    e.addrs.push_back(addr);
  }
  return e;
}

bool IsRetryableConnectErrno(int e) {
  switch (e) {
    case ENETDOWN:
    case ENETUNREACH:
    case ECONNABORTED:
    case ECONNRESET:
    case ETIMEDOUT:
    case EHOSTDOWN:
      return true;
    default:
      return false;
  }
}

int SetIntOption(FTPCIPtr cip, int sockfd, int level, int name, int value, int code) {
  if (setsockopt(sockfd, level, name, &value, sizeof(value)) == 0) return 0;
  cip->errNo = code;
  return code;
}

struct ServerRule {
  int type;
  int line;  // 0 first line, 1 second line
  bool atStart;
  std::string_view text;
  const char *shown;
};

// In the order they are tried; the first match wins.
constexpr ServerRule kServerRules[] = {
    {kFtpServerWuFtpd, 0, false, "Version wu-", "wu-ftpd"},
    {kFtpServerKavexd, 0, false, "Kavexd", "Kavexd"},
    {kFtpServerProFtpd, 0, true, "ProFTPD", "ProFTPD"},
    {kFtpServerMicrosoft, 0, false, "Microsoft FTP Service", "Microsoft FTP Service"},
    {kFtpServerWftpd, 0, true, "WFTPD", "WFTPD"},
    {kFtpServerServU, 0, true, "Serv-U FTP", "Serv-U FTP-Server"},
    {kFtpServerVftpd, 0, false, "VFTPD", "VFTPD"},
    {kFtpServerFtpMax, 0, true, "FTP-Max", "FTP-Max"},
    {kFtpServerRoxen, 0, false, "Roxen", "Roxen"},
    {kFtpServerWarFtpd, 1, false, "WarFTP", "WarFTPd"},
};

const char *ShownServerName(int type) {
  for (const auto &r : kServerRules)
    if (r.type == type) return r.shown;
  return nullptr;
}

// Reads the greeting and recognises the server by it; 0 with `connected` 1,
// or the failure's code. The reply is finished before the caller cleans up.
int ReadGreeting(FTPCIPtr cip) {
  Reply reply(cip);
  if (!reply) return MallocFailed(cip);
  if (const int r = GetResponse(cip, reply.get()); r < 0) return r;
  if (reply->msg.first != nullptr) {
    cip->serverType = kFtpServerUnknown;
    cip->serverType = RecognizeServerType(&reply->msg);
    if (const char *name = ShownServerName(cip->serverType); name != nullptr)
      PrintF(cip, "Remote server is running %s.\n", name);
    if (cip->onConnectMsgProc != nullptr) cip->onConnectMsgProc(cip, reply.get());
  }
  if (reply->codeType >= 4) {
    Error(cip, 0, "Server hungup immediately after connect.\n");
    return Fail(cip, kFtpErrConnectRetryable);
  }
  cip->connected = 1;
  return 0;
}

// Removes the half-open connection of a failed open.
void CleanUp(FTPCIPtr cip) { CloseControlConnection(cip); }

}  // namespace

int SockLimit(uint32_t seconds) {
  if (seconds == 0 || seconds > static_cast<uint32_t>(kNoLimitSeconds)) return kNoLimitSeconds;
  return static_cast<int>(seconds);
}

int RecognizeServerType(const LineList *greeting) {
  const char *lines[2] = {nullptr, nullptr};
  if (greeting->first != nullptr) {
    lines[0] = greeting->first->line;
    if (greeting->first->next != nullptr) lines[1] = greeting->first->next->line;
  }
  for (const auto &r : kServerRules) {
    const char *line = lines[r.line];
    if (line == nullptr) continue;
    const std::string_view text(line);
    if (r.atStart ? text.substr(0, r.text.size()) == r.text : text.find(r.text) != std::string_view::npos)
      return r.type;
  }
  return kFtpServerUnknown;
}

int OpenControlConnection(FTPCIPtr cip, const char *host, unsigned int port) {
  if (cip->firewallType != kFirewallNone) {
    host = cip->firewallHost;
    port = cip->firewallPort;
  }
  if (port == 0 && cip->lip != nullptr) port = cip->lip->defaultPort;

  std::memset(&cip->servCtlAddr, 0, sizeof(cip->servCtlAddr));
  cip->cin = nullptr;
  cip->cout = nullptr;
  cip->servCtlAddr.sin_port = htons(static_cast<uint16_t>(port));

  const HostEntry entry = GetHostEntry(host);
  if (entry.addrs.empty()) {
    Error(cip, 0, "%s: unknown host.\n", host);
    cip->errNo = kFtpErrUnknownHost;
    return kFtpErrUnknownHost;
  }

  int sockfd = -1;
  int connectErrno = 0;
  for (const in_addr &addr : entry.addrs) {
    sockfd = socket(AF_INET, SOCK_STREAM, 0);
    if (sockfd < 0) {
      Error(cip, 1, "Could not get a socket.\n");
      cip->errNo = kFtpErrNewStreamSocket;
      return kFtpErrNewStreamSocket;
    }
    cip->servCtlAddr.sin_family = AF_INET;
    cip->servCtlAddr.sin_addr = addr;
    if (cip->ctrlSocketRBufSize != 0 || cip->ctrlSocketSBufSize != 0)
      (void)SetSockBufSize(sockfd, cip->ctrlSocketRBufSize, cip->ctrlSocketSBufSize);
    const int limit = cip->connTimeout == 0 ? 0 : SockLimit(cip->connTimeout);
    if (SConnect(sockfd, &cip->servCtlAddr, limit) == 0) break;
    connectErrno = errno;
    close(sockfd);
    sockfd = -1;
  }
  if (sockfd < 0) {
    errno = connectErrno;
    int code = kFtpErrConnectMisc;
    if (IsRetryableConnectErrno(connectErrno)) {
      code = kFtpErrConnectRetryable;
      Error(cip, 1, "Could not connect to %s -- try again later.\n", host);
    } else {
      if (connectErrno == ECONNREFUSED) code = kFtpErrConnectRefused;
      Error(cip, 1, "Could not connect to %s.\n", host);
    }
    cip->errNo = code;
    return code;
  }

  if (GetSocketAddress(cip, sockfd, &cip->ourCtlAddr) < 0) {
    close(sockfd);
    return kFtpErrGetSockName;
  }
  (void)SetInlineOutOfBandData(cip, sockfd);
  (void)SetKeepAlive(cip, sockfd);
  (void)SetLinger(cip, sockfd, 0);

  cip->ctrlSocketR = cip->ctrlSocketW = sockfd;
  if (InitSReadlineInfo(&cip->ctrlSrl, sockfd, cip->srlBuf, sizeof(cip->srlBuf), SockLimit(cip->ctrlTimeout)) < 0) {
    Error(cip, 1, "Could not fdopen.\n");
    cip->errNo = kFtpErrFdopenWrite;
    CleanUp(cip);
    return kFtpErrFdopenWrite;
  }

  char dotted[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &cip->servCtlAddr.sin_addr, dotted, sizeof(dotted));
  Strncpy(cip->ip, dotted, sizeof(cip->ip));
  Strncpy(cip->actualHost, entry.found && !entry.officialName.empty() ? entry.officialName.c_str() : host,
          sizeof(cip->actualHost));

  if (const int r = ReadGreeting(cip); r < 0) {
    CleanUp(cip);
    return r;
  }
  return 0;
}

void CloseControlConnection(FTPCIPtr cip) {
  // An adopted session's streams each sit on a dup of their own, so closing
  // the streams and then the socket closes every descriptor once.
  CloseFile(&cip->cin);
  CloseFile(&cip->cout);
  if (cip->ctrlSocketR >= 0) close(cip->ctrlSocketR);
  if (cip->ctrlSocketW >= 0 && cip->ctrlSocketW != cip->ctrlSocketR) close(cip->ctrlSocketW);
  cip->ctrlSocketR = -1;
  cip->ctrlSocketW = -1;
  DisposeSReadlineInfo(&cip->ctrlSrl);
  cip->connected = 0;
  cip->loggedIn = 0;
}

void HangupOnServer(FTPCIPtr cip) {
  CloseControlConnection(cip);
  CloseDataConnection(cip);
}

void SendTelnetInterrupt(FTPCIPtr cip) {
  if (cip->cout != nullptr) std::fflush(cip->cout);
  static constexpr char kInterrupt[] = {static_cast<char>(255), static_cast<char>(244)};
  static constexpr char kDataMark[] = {static_cast<char>(255), static_cast<char>(242)};
  (void)send(cip->ctrlSocketW, kInterrupt, sizeof(kInterrupt), MSG_NOSIGNAL);
  if (send(cip->ctrlSocketW, kDataMark, sizeof(kDataMark), MSG_OOB | MSG_NOSIGNAL) != 2)
    Error(cip, 1, "Could not send an urgent message.\n");
}

int SetInlineOutOfBandData(FTPCIPtr cip, int sockfd) {
  const int r = SetIntOption(cip, sockfd, SOL_SOCKET, SO_OOBINLINE, 1, kFtpErrSetOobInline);
  if (r < 0) Error(cip, 1, "Could not set out of band inline mode.\n");
  return r;
}

int SetKeepAlive(FTPCIPtr cip, int sockfd) {
  return SetIntOption(cip, sockfd, SOL_SOCKET, SO_KEEPALIVE, 1, kFtpErrSetKeepAlive);
}

int SetLinger(FTPCIPtr cip, int sockfd, int onoff) {
  linger l{};
  l.l_onoff = onoff != 0 ? 1 : 0;
  l.l_linger = onoff != 0 ? 120 : 0;
  if (setsockopt(sockfd, SOL_SOCKET, SO_LINGER, &l, sizeof(l)) == 0) return 0;
  cip->errNo = kFtpErrSetLinger;
  return kFtpErrSetLinger;
}

int SetTypeOfService(FTPCIPtr cip, int sockfd, int value) {
  return SetIntOption(cip, sockfd, IPPROTO_IP, IP_TOS, value, kFtpErrSetTypeOfService);
}

int GetSocketAddress(FTPCIPtr cip, int sockfd, struct sockaddr_in *saddr) {
  socklen_t len = sizeof(*saddr);
  if (getsockname(sockfd, reinterpret_cast<sockaddr *>(saddr), &len) == 0) return 0;
  Error(cip, 1, "Could not get socket name.\n");
  cip->errNo = kFtpErrGetSockName;
  return kFtpErrGetSockName;
}

int GetOurHostName(char *buf, size_t size) { return GetOurHostNameFrom(buf, size, "/etc/resolv.conf"); }

namespace {

bool HasInnerDot(const char *name) {
  const char *dot = std::strchr(name, '.');
  return dot != nullptr && dot[1] != '\0';
}

// The domain named by the first "domain" line of a resolver file; empty when none.
std::string ResolverDomain(const char *path) {
  FILE *fp = std::fopen(path, "r");
  if (fp == nullptr) return {};
  char line[256];
  std::string domain;
  while (FGets(line, sizeof(line), fp) != nullptr) {
    const unsigned char c0 = static_cast<unsigned char>(line[0]);
    if (!((c0 >= 'a' && c0 <= 'z') || (c0 >= 'A' && c0 <= 'Z'))) continue;
    char *save = nullptr;
    const char *word = strtok_r(line, " \t\r\n", &save);
    if (word == nullptr || std::strcmp(word, "domain") != 0) continue;
    const char *value = strtok_r(nullptr, " \t\r\n", &save);
    if (value == nullptr) continue;
    domain.assign(value, std::min<size_t>(std::strlen(value), 63));
    break;
  }
  std::fclose(fp);
  return domain;
}

}  // namespace

int GetOurHostNameFrom(char *buf, size_t size, const char *resolvConf) {
  if (size == 0) return -1;
  buf[0] = '\0';
  char name[256];
  if (gethostname(name, sizeof(name)) != 0) return -1;
  name[sizeof(name) - 1] = '\0';
  if (name[0] == '\0') return -1;
  Strncpy(buf, name, size);
  if (std::strchr(buf, '.') != nullptr) return 2;

  hostent he{};
  hostent *hp = nullptr;
  char work[4096];
  int herr = 0;
  if (gethostbyname_r(buf, &he, work, sizeof(work), &hp, &herr) == 0 && hp != nullptr) {
    if (hp->h_name != nullptr && HasInnerDot(hp->h_name)) {
      Strncpy(buf, hp->h_name, size);
      return 3;
    }
    for (char **alias = hp->h_aliases; alias != nullptr && *alias != nullptr; ++alias) {
      if (HasInnerDot(*alias)) {
        Strncpy(buf, *alias, size);
        return 4;
      }
    }
  }

  std::string domain = ResolverDomain(resolvConf);
  if (domain.empty()) {
    buf[0] = '\0';
    return -1;
  }
  if (domain.back() == '.') domain.pop_back();
  if (domain.empty() || domain[0] != '.') Strncat(buf, ".", size);
  Strncat(buf, domain.c_str(), size);
  return 7;
}
