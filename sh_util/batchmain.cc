#include "sh_util/batchmain.h"

#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/encode.h"
#include "client/firewall.h"
#include "client/program.h"
#include "client/userinfo.h"
#include "ftplib/errors.h"
#include "ftplib/init.h"
#include "ftplib/util.h"
#include "sh_util/batchlog.h"
#include "sh_util/handover.h"
#include "sh_util/internal/passclock.h"
#include "sh_util/passloop.h"
#include "sh_util/runner.h"
#include "sh_util/spoolname.h"
#include "sh_util/spoolreader.h"
#include "sh_util/xfertool.h"
#include "strn/strn.h"

namespace {

constexpr int kStatusDone = 0;
constexpr int kStatusFatal = 1;
constexpr int kStatusUsage = 2;

// Every end of the main flow waits a second, so a client that started the
// program sees it ended and its last lines written.
[[noreturn]] void ExitAfterASecond(int status) {
  BatchSleep(1);
  std::exit(status);
}

// The descriptors an adopted session lives on: its socket and its streams.
bool IsSessionDescriptor(int fd) {
  if (fd < 0) return false;
  if (fd == gConn.ctrlSocketR || fd == gConn.ctrlSocketW) return true;
  if (gConn.cin != nullptr && fd == fileno(gConn.cin)) return true;
  return gConn.cout != nullptr && fd == fileno(gConn.cout);
}

// A core image would hold the session's passwords (and the runner works in
// the job's local folder): none is ever written, whatever the limits were.
void NoCoreFiles() {
  const rlimit none{0, 0};
  (void)setrlimit(RLIMIT_CORE, &none);
  (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void PrintListedEntry(const char *name, int yyyymmdd, int hhmmss) {
  char date[16], time[16];
  std::snprintf(date, sizeof(date), "%08d", yyyymmdd);
  std::snprintf(time, sizeof(time), "%06d", hhmmss);
  std::printf("%c  %.4s-%.2s-%.2s %.2s:%.2s  %-30s  ", name[0] == 'x' ? '*' : ' ', date, date + 4, date + 6, time,
              time + 2, gHost);
  const bool get = gOperation == 'G';
  std::printf("%s", get ? "GET" : "PUT");
  std::printf(gRecursive != 0 ? " -R %s\n" : " %s\n", get ? gRFile : gLFile);
}

}  // namespace

void FTPInit() {
  InitWinsock();
  if (const int r = FTPInitLibrary(&gLib); r < 0) {
    ErrBox("kavexbatch: init library error %d (%s).\n", r, FTPStrError(r));
    ExitAfterASecond(kStatusFatal);
  }
  if (const int r = FTPInitConnectionInfo(&gLib, &gConn, 4096); r < 0) {
    ErrBox("kavexbatch: init connection info error %d (%s).\n", r, FTPStrError(r));
    ExitAfterASecond(kStatusFatal);
  }
}

void PreInit() {
  NoCoreFiles();
  gIsTTY = isatty(2) == 1 && getppid() > 1 ? 1 : 0;
  InitUserInfo();
  FTPInit();
  LoadFirewallPrefs(0);
  std::srand(static_cast<unsigned>(getpid()));
  OurDirectoryPath(gSpoolDir, sizeof(gSpoolDir), "spool");
  // A standard output whose reader is gone must not end a run mid-job; the
  // sockets send without the signal already.
  KvSignal(SIGPIPE, SIG_IGN);
  (void)InstallSigExit();
}

void PostShell() { CloseLog(); }

void ListQueue() {
  DIR *dir = opendir(gSpoolDir);
  if (dir == nullptr) {
    PerrorBox(gSpoolDir);
    ErrBox("This directory is created automatically the first time you do a background\n"
           "operation from Kavex.\n");
    ExitAfterASecond(kStatusFatal);
  }
  int listed = 0;
  while (const struct dirent *de = readdir(dir)) {
    char path[256];
    if (Path(path, sizeof(path), gSpoolDir, de->d_name)[0] == '\0') continue;
    struct stat st;
    int yyyymmdd = 0, hhmmss = 0;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (DecodeName(de->d_name, &yyyymmdd, &hhmmss) < 0) continue;
    if (ReadItemToList(path) < 0) continue;
    if (listed++ == 0) std::printf("---Scheduled-For-----Host----------------------------Command--------------------\n");
    PrintListedEntry(de->d_name, yyyymmdd, hhmmss);
  }
  closedir(dir);
  if (listed == 0) std::printf("Your \"%s\" directory is empty.\n", gSpoolDir);
  std::fflush(stdout);
}

void Daemon() {
  const int devnull = open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) {
    if (IsSessionDescriptor(fd) || isatty(fd) != 1) continue;
    close(fd);
    if (devnull >= 0) dup2(devnull, fd);
  }
  if (devnull > 2) close(devnull);
  // Everything else inherited (the hand-over pipe among it) goes; the
  // adopted session keeps its socket and the descriptors of its streams.
  for (int fd = 3; fd <= 255; ++fd)
    if (!IsSessionDescriptor(fd)) close(fd);

  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) std::exit(kStatusFatal);
  if (pid > 0) _exit(kStatusDone);
  // A session of its own: the client's job control cannot stop or end it.
  setsid();
  for (const int sig : {SIGHUP, SIGINT, SIGQUIT}) KvSignal(sig, SIG_IGN);
  if (chdir("/") != 0) {
    // Nothing to do about it: every job changes into its own local directory.
  }
}

void Usage() {
  ErrBox("Usages:\n");
  ErrBox("\tkavexbatch -d | -D\t\t\t(start Kavex batch processing)\n");
  ErrBox("\tkavexbatch -l\t\t\t\t(list spooled jobs)\n");
  ErrBox("\nLibrary version: %s.\n", gLibKavexVersion + 5);
  ExitAfterASecond(kStatusUsage);
}

int BatchMain(int argc, char **argv) {
  PreInit();
  int runAsDaemon = -1, listonly = -1, readcore = -1;
  unsigned int sleepval = 0;
  int c;
  opterr = 0;  // the usage text says it all
  while ((c = getopt(argc, argv, "|:XDdls:w")) != -1) {
    switch (c) {
      case 'd':
        runAsDaemon = 1;
        break;
      case 'D':
        runAsDaemon = 0;
        break;
      case 'l':
        listonly = 1;
        break;
      case 's':
        sleepval = static_cast<unsigned int>(DecimalInt(optarg));
        break;
      case 'w':
        gLogOpenMode = "w";
        break;
      case '|':
        readcore = DecimalInt(optarg);
        break;
      case 'X':
        ExitAfterASecond(kStatusDone);
      default:
        Usage();
    }
  }
  if (listonly < 0 && runAsDaemon < 0) Usage();
  // The spool directory lies in the program directory: without one its path
  // would name "/spool" in the root.
  if (gOurDirectoryPath[0] == '\0') {
    ErrBox("kavexbatch: no program directory: %s.\n", OurDirectoryProblem());
    ExitAfterASecond(kStatusFatal);
  }
  if (listonly == 1) {
    ListQueue();
    ExitAfterASecond(kStatusDone);
  }
  if (readcore >= 0) ReadCore(readcore);
  if (runAsDaemon == 1) {
    Daemon();
    gIsTTY = 0;
  }
  // The client waited until the first process ended: only now may the
  // adopted session be used.
  if (readcore >= 0) (void)LearnAdoptedStartDir(gRStartDir, sizeof(gRStartDir));
  EventShell(sleepval);
  PostShell();
  ExitAfterASecond(kStatusDone);
}
