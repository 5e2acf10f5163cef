#include "socketio/addr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "strn/strn.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number formed by the leading decimal digits of `s` (0 when none).
unsigned LeadingNumber(std::string_view s) {
  unsigned v = 0;
  for (char c : s) {
    if (!IsDigit(c)) break;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 0xFFFFFFu) break;  // far past any port; stop before it wraps
  }
  return v;
}

unsigned ServiceNameToPortNumber(const char *s) {
  char copy[64];
  Strncpy(copy, s, sizeof(copy));
  if (IsDigit(copy[0])) return LeadingNumber(copy);
  size_t len = 0;
  while (copy[len] != '\0' && (std::isalnum(static_cast<unsigned char>(copy[len])) || copy[len] == '-' ||
                               copy[len] == '_'))
    ++len;
  copy[len] = '\0';
  const servent *sp = getservbyname(copy, "tcp");
  if (sp == nullptr) sp = getservbyname(copy, "udp");
  return sp != nullptr ? ntohs(static_cast<uint16_t>(sp->s_port)) : 0;
}

bool IsHostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
}

// Resolves `host` to its first IPv4 address.
int ResolveHost(const std::string &host, sockaddr_in *sa) {
  if (inet_aton(host.c_str(), &sa->sin_addr) != 0) {
    sa->sin_family = AF_INET;
    return 0;
  }
  errno = 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  const int rc = host.empty() ? EAI_NONAME : getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0 || res == nullptr) {
    if (rc != EAI_SYSTEM || errno == 0) errno = ENOENT;
    if (res != nullptr) freeaddrinfo(res);
    return kSockAddrUnknownHost;
  }
  const auto *in = reinterpret_cast<const sockaddr_in *>(res->ai_addr);
  sa->sin_family = AF_INET;
  sa->sin_addr = in->sin_addr;
  freeaddrinfo(res);
  return 0;
}

std::string PortService(unsigned port, const char *proto) {
  const servent *sp = getservbyport(htons(static_cast<uint16_t>(port)), proto);
  return sp != nullptr ? std::string(sp->s_name) : std::to_string(port);
}

}  // namespace

int AddrStrToAddr(const char *s, struct sockaddr_in *sa, int defaultport) {
  std::memset(sa, 0, sizeof(*sa));
  char copy[128];
  Strncpy(copy, s, sizeof(copy));
  const std::string_view text(copy);

  std::string host;
  unsigned port = 0;
  const size_t colon = text.find(':');
  if (colon != std::string_view::npos && text.substr(colon + 1, 2) == "//") {
    const std::string service(text.substr(0, colon));
    size_t i = colon + 3, start = i;
    while (i < text.size() && IsHostChar(text[i])) ++i;
    host = text.substr(start, i - start);
    if (i + 1 < text.size() && text[i] == ':' && IsDigit(text[i + 1])) port = LeadingNumber(text.substr(i + 1));
    if (port == 0) port = ServiceNameToPortNumber(service.c_str());
  } else if (colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = LeadingNumber(text.substr(colon + 1));
  } else if (const size_t at = text.find('@'); at != std::string_view::npos) {
    host = text.substr(at + 1);
    port = LeadingNumber(text.substr(0, at));
  } else {
    host = text;
    if (defaultport <= 0) {
      errno = EADDRNOTAVAIL;
      return kSockAddrNoPort;
    }
    port = static_cast<unsigned>(defaultport);
  }
  sa->sin_port = htons(static_cast<uint16_t>(port & 0xFFFFu));
  return ResolveHost(host, sa);
}

char *AddrToAddrStr(char *dst, size_t dsize, const struct sockaddr_in *saddrp, int dns, const char *fmt) {
  if (dsize == 0) return dst;
  std::string host;
  if (dns != 0) {
    char name[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr *>(saddrp), sizeof(*saddrp), name, sizeof(name), nullptr, 0,
                    NI_NAMEREQD) == 0 &&
        name[0] != '\0')
      host = name;
  }
  if (host.empty()) {
    char dotted[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &saddrp->sin_addr, dotted, sizeof(dotted)) != nullptr) host = dotted;
  }
  if (host.empty()) host = "unknown";
  if (fmt == nullptr) fmt = "%h:%p";

  const unsigned port = ntohs(saddrp->sin_port);
  std::string out;
  for (const char *p = fmt; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    if (*++p == '\0') break;  // a lone "%" at the end stands for nothing
    switch (*p) {
      case 'h': out += host; break;
      case 'p': out += std::to_string(port); break;
      case 's': {
        const servent *sp = getservbyport(htons(static_cast<uint16_t>(port)), "tcp");
        out += sp != nullptr ? std::string(sp->s_name) : PortService(port, "udp");
        break;
      }
      case 't': out += PortService(port, "tcp"); break;
      case 'u': out += PortService(port, "udp"); break;
      default: out += *p; break;  // "%%" and any other character: the character itself
    }
  }
  Strncpy(dst, out.c_str(), dsize);
  return dst;
}
