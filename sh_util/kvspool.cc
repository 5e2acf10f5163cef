// kvspool: queues one spool entry from its arguments through SpoolX and
// prints the entry's path. A tool for the tests, demos and benchmarks of
// kavexbatch; not installed.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "client/userinfo.h"
#include "sh_util/launcher.h"
#include "sh_util/spoolname.h"
#include "sh_util/spoolwriter.h"

namespace {

constexpr char kUsage[] =
    "Usage: kvspool -o OP -h HOST -r REMOTE-FILE -l LOCAL-FILE [options]\n"
    "Queues one entry in the spool directory of $KAVEXDIR (else ~/.kavex)\n"
    "and prints its path.\n"
    "  -o OP           operation: get or put (the first letter is what counts)\n"
    "  -h HOST         remote host name\n"
    "  -r REMOTE-FILE  remote file (the tree to fetch, with -R)\n"
    "  -l LOCAL-FILE   local file (the tree to send, with -R)\n"
    "  -d REMOTE-DIR   remote directory to work in (default: empty)\n"
    "  -D LOCAL-DIR    local directory to work in (default: the current one)\n"
    "  -i ADDRESS      remote host address\n"
    "  -P PORT         remote port (default 21)\n"
    "  -u USER         login name (default anonymous)\n"
    "  -p PASSWORD     password; shows in the process list, so for tests only\n"
    "  -t TYPE         transfer type A, I or E (default I)\n"
    "  -R              whole directory tree\n"
    "  -x              delete the source after the transfer\n"
    "  -m MODE         data port mode 0 (PORT), 1 (PASV), 2 (PASV, else PORT; default)\n"
    "  -w WHEN         due time: seconds since 1970, or +N seconds from now (default now)\n"
    "Exit status: 0 queued, 1 not queued, 2 usage error.\n";

[[noreturn]] void UsageError(const std::string &what) {
  std::fprintf(stderr, "kvspool: %s\n%s", what.c_str(), kUsage);
  std::exit(2);
}

// The whole of s as a decimal number in [lo, hi]; a usage error otherwise.
long long Number(const char *s, long long lo, long long hi, const char *what) {
  char *end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s, &end, 10);
  if (s[0] == '\0' || *end != '\0' || errno != 0 || v < lo || v > hi) UsageError(std::string("bad ") + what);
  return v;
}

}  // namespace

int main(int argc, char **argv) {
  const char *op = nullptr, *host = nullptr, *rfile = nullptr, *lfile = nullptr;
  const char *rdir = "", *ldir = nullptr, *ip = nullptr, *user = nullptr, *pass = nullptr;
  unsigned int port = 0;
  int xtype = 'I', recursive = 0, deleteSource = 0, passive = 2;
  time_t when = 0;

  opterr = 0;
  for (int c; (c = getopt(argc, argv, ":o:h:r:l:d:D:i:P:u:p:t:Rxm:w:")) != -1;) {
    switch (c) {
      case 'o': op = optarg; break;
      case 'h': host = optarg; break;
      case 'r': rfile = optarg; break;
      case 'l': lfile = optarg; break;
      case 'd': rdir = optarg; break;
      case 'D': ldir = optarg; break;
      case 'i': ip = optarg; break;
      case 'P': port = static_cast<unsigned int>(Number(optarg, 0, 65535, "port")); break;
      case 'u': user = optarg; break;
      case 'p': pass = optarg; break;
      case 't':
        if (std::strlen(optarg) != 1) UsageError(std::string("bad transfer type \"") + optarg + "\"");
        xtype = static_cast<unsigned char>(optarg[0]);
        break;
      case 'R': recursive = 1; break;
      case 'x': deleteSource = 1; break;
      case 'm': passive = static_cast<int>(Number(optarg, 0, 2, "data port mode")); break;
      case 'w':
        when = optarg[0] == '+' ? time(nullptr) + Number(optarg + 1, 0, 100LL * 366 * 86400, "due time")
                                : static_cast<time_t>(Number(optarg, 0, 253402300799LL, "due time"));
        break;
      case ':':
        UsageError(std::string("option -") + static_cast<char>(optopt) + " needs an argument");
      default:
        UsageError(std::string("unknown option -") + static_cast<char>(optopt));
    }
  }
  if (optind != argc) UsageError(std::string("unexpected argument \"") + argv[optind] + "\"");
  if (op == nullptr || host == nullptr || rfile == nullptr || lfile == nullptr)
    UsageError("-o, -h, -r and -l are required");

  InitUserInfo();
  // The due time is settled here, so the printed name is the one SpoolX made.
  if (when == 0) when = time(nullptr);
  if (SpoolX(op, rfile, rdir, lfile, ldir, host, ip, port, user, pass, xtype, recursive, deleteSource,
             passive, when) != 0) {
    std::fprintf(stderr, "kvspool: the entry was not queued%s.\n",
                 gOurDirectoryPath[0] == '\0' ? " (no program directory)" : "");
    return 1;
  }
  char sdir[256], path[256];
  if (MkSpoolDir(sdir, sizeof(sdir)) != 0 || SpoolName(sdir, path, sizeof(path), op[0], gSpoolSerial, when) != 0)
    return 1;
  std::printf("%s\n", path);
  return 0;
}
