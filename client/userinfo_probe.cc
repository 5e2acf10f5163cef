// Prints what InitUserInfo settled, for tests that run it as another user.
#include <cstdio>

#include "client/userinfo.h"

int main() {
  InitUserInfo();
  std::printf("user=%s\nhome=%s\nshell=%s\ndir=%s\nproblem=%s\n", gUser, gHome, gShell, gOurDirectoryPath,
              OurDirectoryProblem());
  return 0;
}
