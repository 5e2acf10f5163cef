// ftp_bench: the library's side of transfer_bench.sh. One session, one
// transfer through the same engines the programs use, timed from the data
// command to its end (login and feature probing are left out).
//
//   ftp_bench HOST PORT USER PASS REMOTE LOCAL BUFSIZE get|put
//
//   get: downloads REMOTE to LOCAL. LOCAL /dev/null is opened here and passed
//        as a descriptor; any other LOCAL is passed as a path, so the engine
//        opens it, truncates it and keeps its time as it does for the programs.
//   put: uploads the file LOCAL to REMOTE.
//
// Prints "SECONDS MB/S" (MB = 10^6 bytes) on one line, or a message and status 1.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "bench/bench_login.h"
#include "ftplib/ftplib.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Usage() {
  fprintf(stderr, "Usage: ftp_bench HOST PORT USER PASS REMOTE LOCAL BUFSIZE get|put\n");
  exit(2);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 9) Usage();
  const int port = atoi(argv[2]);
  const long long bufSize = atoll(argv[7]);
  const std::string_view mode = argv[8];
  if (port <= 0 || port > 65535 || bufSize <= 0 || static_cast<size_t>(bufSize) > kMaxTransferBufSize ||
      (mode != "get" && mode != "put"))
    Usage();
  const char *remote = argv[5];
  const char *local = argv[6];

  FTPLibraryInfo li;
  FTPConnectionInfo ci;
  bench::LogIn("ftp_bench", &li, &ci, argv[1], port, argv[3], argv[4], static_cast<size_t>(bufSize));

  int result = 0;
  Clock::time_point start;
  Clock::time_point end;
  if (mode == "get") {
    const bool toNull = strcmp(local, "/dev/null") == 0;
    const int fd = toNull ? open(local, O_WRONLY | O_CLOEXEC) : -1;
    if (toNull && fd < 0) {
      perror("ftp_bench: /dev/null");
      return 1;
    }
    start = Clock::now();
    result = FTPGetOneFile3(&ci, remote, toNull ? nullptr : local, kTypeBinary, fd, /*resumeflag=*/0, /*appendflag=*/0,
                            /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0);
    end = Clock::now();
    if (fd >= 0) close(fd);
  } else {
    start = Clock::now();
    result =
        FTPPutOneFile3(&ci, local, remote, kTypeBinary, /*fdtouse=*/-1, /*appendflag=*/0, /*tmppfx=*/nullptr,
                       /*tmpsfx=*/nullptr, /*resumeflag=*/0, /*deleteflag=*/0, /*resumeProc=*/nullptr, /*reserved=*/0);
    end = Clock::now();
  }
  const int64_t bytes = ci.bytesTransferred;
  (void)FTPCloseHost(&ci);
  if (result < 0) {
    fprintf(stderr, "ftp_bench: %s failed: %s\n", mode == "get" ? "download" : "upload", FTPStrError(result));
    return 1;
  }
  const double secs = std::chrono::duration<double>(end - start).count();
  printf("%.3f %.1f\n", secs, secs > 0 ? static_cast<double>(bytes) / 1e6 / secs : 0.0);
  return 0;
}
