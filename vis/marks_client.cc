// Stands in for the family's main client in kavexmarks' tests: it appends
// to the file named by KV_CLIENT_RECORD its arguments, its current
// directory, the signals it was started with blocked, whether its terminal
// is in canonical mode with echo, and KV_CLIENT_PROBE; then prints one line,
// waits for a line of input (so the line is seen on the terminal) and ends
// with status 0.
//
// "marks_client --blocked PROGRAM ARGS..." instead starts PROGRAM with
// SIGUSR1 blocked, for a test of what kavexmarks passes on.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
  if (argc > 2 && std::strcmp(argv[1], "--blocked") == 0) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    execv(argv[2], argv + 2);
    std::perror(argv[2]);
    return 127;
  }
  const char *path = std::getenv("KV_CLIENT_RECORD");
  if (path == nullptr) return 2;
  FILE *fp = std::fopen(path, "a");
  if (fp == nullptr) return 2;
  for (int i = 0; i < argc; ++i) std::fprintf(fp, "arg %s\n", argv[i]);
  char cwd[PATH_MAX];
  std::fprintf(fp, "cwd %s\n", getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "?");
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  std::fprintf(fp, "blocked");
  for (int s = 1; s < NSIG; ++s)
    if (sigismember(&mask, s) == 1) std::fprintf(fp, " %d", s);
  std::fprintf(fp, "\n");
  termios t{};
  if (tcgetattr(0, &t) == 0)
    std::fprintf(fp, "icanon %d echo %d\n", (t.c_lflag & ICANON) != 0 ? 1 : 0, (t.c_lflag & ECHO) != 0 ? 1 : 0);
  const char *probe = std::getenv("KV_CLIENT_PROBE");
  std::fprintf(fp, "probe %s\n", probe != nullptr ? probe : "(unset)");
  std::fclose(fp);
  std::printf("main client stand-in ran\n");
  std::fflush(stdout);
  for (int c; (c = std::getchar()) != EOF && c != '\n';) {
  }
  return 0;
}
