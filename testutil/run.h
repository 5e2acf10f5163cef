// Running a program of the build as a black box: its exit status and what
// it wrote on standard output and standard error.
//
// Conventions:
//  1. The program runs to its end; the call waits for it.
//  2. Its two outputs are read whole once it has ended.
#ifndef KAVEX_TESTUTIL_RUN_H
#define KAVEX_TESTUTIL_RUN_H

#include <string>
#include <vector>

namespace kvtest {

struct RunResult {
  int status;  // exit status; -1 when it did not exit (a signal)
  std::string out, err;
};

// Runs `program` with argv[0] `name` and `args`, in the caller's environment,
// standard input from /dev/null, its two outputs into files in `scratchDir`,
// and waits for it.
RunResult Run(const std::string &program, const std::string &name, const std::vector<std::string> &args,
              const std::string &scratchDir);

}  // namespace kvtest

#endif
