// files_bench: the library's side of smallfiles_bench.sh. One session fetches
// many small files, in one of the two ways the library offers:
//
//   files_bench HOST PORT USER PASS each REMOTEDIR COUNT LOCALDIR
//     one download call per file (as a batch of queued jobs makes them):
//     REMOTEDIR/f001.bin .. REMOTEDIR/fCOUNT.bin (three digits at least)
//     into LOCALDIR under the same names;
//   files_bench HOST PORT USER PASS tree REMOTEDIR LOCALDIR
//     the recursive download of REMOTEDIR into LOCALDIR (as LOCALDIR/REMOTEDIR).
//
// Both use the programs' transfer buffer (4096 bytes) and passive mode, as
// the peers do. Prints the seconds from the first file's first command to the
// last file's end (login left out), or a message and status 1.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bench/bench_login.h"
#include "ftplib/ftplib.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Usage() {
  fprintf(stderr,
          "Usage: files_bench HOST PORT USER PASS each REMOTEDIR COUNT LOCALDIR\n"
          "       files_bench HOST PORT USER PASS tree REMOTEDIR LOCALDIR\n");
  exit(2);
}

// The name of file `i` (1-based): f001.bin, f002.bin, ...
std::string FileName(int i) {
  char name[32];
  snprintf(name, sizeof(name), "f%03d.bin", i);
  return name;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 8) Usage();
  const int port = atoi(argv[2]);
  const std::string_view mode = argv[5];
  const bool each = mode == "each";
  if (port <= 0 || port > 65535 || !(each || mode == "tree") || argc != (each ? 9 : 8)) Usage();
  const char *remoteDir = argv[6];
  const int count = each ? atoi(argv[7]) : 0;
  const char *localDir = argv[each ? 8 : 7];
  if (each && (count <= 0 || count > 99999)) Usage();

  FTPLibraryInfo li;
  FTPConnectionInfo ci;
  bench::LogIn("files_bench", &li, &ci, argv[1], port, argv[3], argv[4], 4096);

  int result = 0;
  const Clock::time_point start = Clock::now();
  if (each) {
    for (int i = 1; i <= count && result >= 0; ++i) {
      const std::string name = FileName(i);
      const std::string remote = std::string(remoteDir) + "/" + name;
      const std::string local = std::string(localDir) + "/" + name;
      result = FTPGetOneFile3(&ci, remote.c_str(), local.c_str(), kTypeBinary, /*fdtouse=*/-1, /*resumeflag=*/0,
                              /*appendflag=*/0, /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0);
      if (result < 0) fprintf(stderr, "files_bench: %s failed: %s\n", remote.c_str(), FTPStrError(result));
    }
  } else {
    result = FTPGetFiles3(&ci, remoteDir, localDir, /*recurse=*/1, /*doGlob=*/0, kTypeBinary, /*resumeflag=*/0,
                          /*appendflag=*/0, /*deleteflag=*/0, /*tarflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0);
    if (result < 0) fprintf(stderr, "files_bench: the tree %s failed: %s\n", remoteDir, FTPStrError(result));
  }
  const Clock::time_point end = Clock::now();
  (void)FTPCloseHost(&ci);
  if (result < 0) return 1;
  printf("%.3f\n", std::chrono::duration<double>(end - start).count());
  return 0;
}
