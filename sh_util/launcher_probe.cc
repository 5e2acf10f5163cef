// Prints HaveSpool's answer twice, for tests that run it as another user.
#include <cstdio>

#include "sh_util/launcher.h"

int main() {
  const int first = HaveSpool();
  std::fflush(stdout);
  std::printf("have=%d have=%d\n", first, HaveSpool());
  return 0;
}
