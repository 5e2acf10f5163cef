// Skipping a test whose prerequisite is missing (a private mount namespace, a
// second user entry, ...). On a developer's machine the test is skipped; with
// KV_REQUIRE_ALL=1 in the environment, as .ci/run sets it, the same test
// fails, so that CI never passes on a test it did not run.
//
// Conventions:
//  1. Only a prerequisite of the machine may skip a test, never a fault of
//     the code under test.
#ifndef KAVEX_TESTUTIL_SKIP_H
#define KAVEX_TESTUTIL_SKIP_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace kvtest {

// True when KV_REQUIRE_ALL is set to anything but "" or "0".
inline bool RequireAll() {
  const char *v = std::getenv("KV_REQUIRE_ALL");
  return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

}  // namespace kvtest

// Ends the test as skipped, or as failed under KV_REQUIRE_ALL; `reason` is
// streamed into the message, so `KV_SKIP_OR_FAIL(name << " is missing")`
// works. For test bodies only (it returns from the function).
#define KV_SKIP_OR_FAIL(reason)                                                   \
  do {                                                                            \
    if (::kvtest::RequireAll()) {                                                 \
      GTEST_FAIL() << "prerequisite missing, and KV_REQUIRE_ALL forbids skipping: " \
                   << reason;                                                     \
    } else {                                                                      \
      GTEST_SKIP() << reason;                                                     \
    }                                                                             \
  } while (false)

#endif
