// One case that meets a missing prerequisite; skip_test runs this program
// with and without KV_REQUIRE_ALL and reads how the case ended.
#include <gtest/gtest.h>

#include "testutil/skip.h"

TEST(SkipProbe, MissingPrerequisite) { KV_SKIP_OR_FAIL("probe prerequisite " << 42 << " missing"); }
