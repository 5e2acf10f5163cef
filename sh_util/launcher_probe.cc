// Prints HaveSpool's answer twice, for tests that run it as another user.
#include <cstdio>

#include "client/program.h"
#include "sh_util/launcher.h"

FTPLibraryInfo gLib;
FTPConnectionInfo gConn;

int main() {
  const int first = HaveSpool();
  std::fflush(stdout);
  std::printf("have=%d have=%d\n", first, HaveSpool());
  return 0;
}
