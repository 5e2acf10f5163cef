/*
 * Forks a child whose standard streams go to /dev/null and two scratch files, execs the program
 * there, then reaps it and reads both files back.
 */
#include "testutil/run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "testutil/files.h"

namespace kvtest {

RunResult Run(const std::string &program, const std::string &name, const std::vector<std::string> &args,
              const std::string &scratchDir) {
  std::vector<char *> argv{const_cast<char *>(name.c_str())};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const std::string out = scratchDir + "/run.out", err = scratchDir + "/run.err";
  const pid_t pid = fork();
  if (pid == 0) {
    const int i = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A failed redirection ends as status 99 and a failed execv as 98, which the caller sees like
    // the program's own exit statuses.
    if (i < 0 || o < 0 || e < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(99);
    execv(program.c_str(), argv.data());
    _exit(98);
  }
  int st = 0;
  // A signal handled in the parent can interrupt waitpid, hence the retry; after a failed fork the
  // wait is skipped and the status is -1.
  while (pid > 0 && waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return {pid > 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1, ReadText(out), ReadText(err)};
}

}  // namespace kvtest
