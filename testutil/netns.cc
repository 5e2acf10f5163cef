/*
 * Forks a child that writes a temporary hosts file, bind-mounts it over /etc/hosts in namespaces
 * of its own and passes the body's return value back to the parent as an exit status.
 */
#include "testutil/netns.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kvtest {

int WithHostsFile(const std::string &hosts, const char *hostname, int (*body)()) {
  const pid_t pid = fork();
  if (pid == 0) {
    char path[] = "/tmp/kvhostsXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || write(fd, hosts.data(), hosts.size()) != static_cast<ssize_t>(hosts.size())) _exit(90);
    close(fd);
    // The recursive private remount must come before the bind; with shared propagation the bind
    // would show up outside this namespace too.
    const bool ok = unshare(CLONE_NEWNS | (hostname != nullptr ? CLONE_NEWUTS : 0)) == 0 &&
                    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) == 0 &&
                    (hostname == nullptr || sethostname(hostname, std::strlen(hostname)) == 0);
    // The bind mount keeps the file's inode alive, so its name can go before the body runs.
    unlink(path);
    if (!ok) _exit(kNoNamespace);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

}  // namespace kvtest
