/*
 * Runs the probe program through a shell under several settings of KV_REQUIRE_ALL and judges from
 * its exit status and GoogleTest output whether its case was skipped or failed. The probe is a
 * separate process because a skip or failure raised here would become this test's own result.
 */
#include "testutil/skip.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct ProbeRun {
  int status;  // the exit status, -1 when the program did not exit
  std::string output;
};

// Runs the probe with `env` (an `env` argument list) and its output.
ProbeRun RunProbe(const std::string &env) {
  // The setting stays unquoted so that the shell splits "-u KV_REQUIRE_ALL" into two arguments for
  // env; only the probe's path is quoted.
  const std::string cmd = "env " + env + " '" SKIP_PROBE_PATH "' 2>&1";
  ProbeRun run{-1, ""};
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return run;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) run.output.append(buf, n);
  const int st = pclose(p);
  // A status left at -1 also satisfies the "not 0" check of the failing rows, so those rows need
  // the output checks to prove that the case really ran.
  if (st != -1 && WIFEXITED(st)) run.status = WEXITSTATUS(st);
  return run;
}

struct SwitchCase {
  const char *env;
  bool fails;
};

TEST(SkipOrFail, SkipsUnlessTheSwitchIsOn) {
  const SwitchCase cases[] = {
      {"-u KV_REQUIRE_ALL", false},
      {"KV_REQUIRE_ALL=", false},
      {"KV_REQUIRE_ALL=0", false},
      {"KV_REQUIRE_ALL=1", true},
      {"KV_REQUIRE_ALL=yes", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.env);
    const ProbeRun run = RunProbe(c.env);
    EXPECT_NE(run.output.find("probe prerequisite 42 missing"), std::string::npos) << run.output;
    if (c.fails) {
      EXPECT_NE(run.status, 0) << run.output;
      EXPECT_NE(run.output.find("[  FAILED  ] SkipProbe.MissingPrerequisite"), std::string::npos) << run.output;
      EXPECT_NE(run.output.find("KV_REQUIRE_ALL forbids skipping"), std::string::npos) << run.output;
    } else {
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_NE(run.output.find("[  SKIPPED ] SkipProbe.MissingPrerequisite"), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find("FAILED"), std::string::npos) << run.output;
    }
  }
}

}  // namespace
