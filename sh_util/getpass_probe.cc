// Asks for a password with GetPass2 and writes what it read, and the default
// meter setting, to the file named by its argument, for tests that run it on
// a real terminal.
#include <cstdio>

#include "sh_util/xfertool.h"

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  const char *pass = GetPass2("Password: ");
  FILE *out = std::fopen(argv[1], "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "read=[%s]\nmeter=%d\n", pass, GetDefaultProgressMeterSetting());
  return std::fclose(out) == 0 ? 0 : 1;
}
