// Stands in for the family's interactive client in the hand-over tests: it
// logs in to 127.0.0.1:PORT (as ann/secret, or STANDIN_USER/STANDIN_PASS), queues one download per FILE from its own
// session's host, port and user, hands the session over with RunBatch and
// ends without QUIT. It prints its record's connected, loggedIn and socket
// fields afterwards.
//
//   standin_client PORT REMOTE-DIR LOCAL-DIR FILE...
#include <cstdio>
#include <cstdlib>

#include "client/program.h"
#include "client/userinfo.h"
#include "ftplib/init.h"
#include "ftplib/session.h"
#include "sh_util/handover.h"
#include "sh_util/spoolwriter.h"
#include "strn/strn.h"

namespace {

const char *EnvOr(const char *name, const char *fallback) {
  const char *v = std::getenv(name);
  return v != nullptr && v[0] != '\0' ? v : fallback;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: standin_client PORT REMOTE-DIR LOCAL-DIR FILE...\n");
    return 2;
  }
  InitUserInfo();
  if (FTPInitLibrary(&gLib) < 0 || FTPInitConnectionInfo(&gLib, &gConn, 4096) < 0) return 3;
  Strncpy(gLib.ourHostName, "standin.example.org", sizeof(gLib.ourHostName));
  gLib.htried = 1;
  Strncpy(gConn.host, "127.0.0.1", sizeof(gConn.host));
  const char *pass = EnvOr("STANDIN_PASS", "secret");
  Strncpy(gConn.user, EnvOr("STANDIN_USER", "ann"), sizeof(gConn.user));
  Strncpy(gConn.pass, pass, sizeof(gConn.pass));
  gConn.port = static_cast<unsigned int>(std::atoi(argv[1]));
  gConn.maxDials = 1;
  gConn.dataPortMode = kDataPortModePasv;
  if (const int r = FTPOpenHost(&gConn); r < 0) {
    std::fprintf(stderr, "standin_client: open failed: %d\n", r);
    return 3;
  }
  for (int i = 4; i < argc; ++i) {
    if (SpoolX("get", argv[i], argv[2], argv[i], argv[3], gConn.host, "", gConn.port, gConn.user, pass, 'I', 0, 0,
               kDataPortModePasv, 0) < 0)
      return 4;
  }
  RunBatch(1, &gConn);
  std::printf("%d %d %d %d\n", gConn.connected, gConn.loggedIn, gConn.ctrlSocketR, gConn.ctrlSocketW);
  std::fflush(stdout);
  // No QUIT: the connection is the batch's now.
  return 0;
}
