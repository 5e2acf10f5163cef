#include "sh_util/launcher.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "client/userinfo.h"
#include "ftplib/util.h"
#include "sh_util/internal/launch.h"

int gHaveSpool = -1;

namespace {

constexpr char kBatchProgram[] = "kavexbatch";

// The wait status of child pid, waiting on through signals; -1 when waitpid fails.
int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

pid_t StartBatchProgram(const char *const *argv, int closeFd) {
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    return -1;
  }
  if (pid == 0) {
    if (closeFd >= 0) close(closeFd);
    execvp(kBatchProgram, const_cast<char *const *>(argv));
    std::fprintf(stderr, "Could not run %s.  Is it in your $PATH?\n", kBatchProgram);
    std::perror(kBatchProgram);
    _exit(1);
  }
  return pid;
}

void WaitForBatchProgram(pid_t pid, const char *what) {
  const int status = WaitFor(pid);
  if (status < 0)
    std::perror("waitpid");
  else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    std::fprintf(stderr, "%s exited with status %d.\n", what, WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    std::fprintf(stderr, "%s was ended by signal %d.\n", what, WTERMSIG(status));
}

int MkSpoolDir(char *sdir, size_t size) {
  if (size == 0) return -1;
  sdir[0] = '\0';
  if (gOurDirectoryPath[0] == '\0') return -1;
  if (OurDirectoryPath(sdir, size, "spool")[0] == '\0') return -1;
  struct stat st;
  if (lstat(sdir, &st) == 0) return 0;
  if (MkDirs(sdir, 0700) != 0) {
    std::perror(sdir);
    return -1;
  }
  return 0;
}

int CanSpool() {
  if (gOurDirectoryPath[0] == '\0') return -1;
  char sdir[256];
  return MkSpoolDir(sdir, sizeof(sdir)) == 0 ? 0 : -1;
}

int HaveSpool() {
  if (gHaveSpool >= 0) return gHaveSpool;
  if (geteuid() == 0) {
    gHaveSpool = access(kRootBatchProgram, X_OK) == 0 ? 1 : 0;
  } else {
    const int status = std::system("kavexbatch -X");
    gHaveSpool = status == 0 ? 1 : 0;
  }
  return gHaveSpool;
}

void Jobs() {
  // What the client printed comes before the listing.
  std::fflush(stdout);
  const char *const argv[] = {kBatchProgram, "-l", nullptr};
  if (const pid_t pid = StartBatchProgram(argv, -1); pid > 0) WaitForBatchProgram(pid, "kavexbatch -l");
}
