// Prints what InitUserInfo settled, for tests that run it as another user.
#include <cstdio>

#include "client/program.h"
#include "client/userinfo.h"

FTPLibraryInfo gLib;
FTPConnectionInfo gConn;

int main() {
  InitUserInfo();
  std::printf("user=%s\nhome=%s\nshell=%s\ndir=%s\n", gUser, gHome, gShell, gOurDirectoryPath);
  return 0;
}
