// Cases of known outcome for the status checks of tests/refs: skips for want of numpy (under
// CI=true it must fail), other skips, a failure and a pass.
#include <gtest/gtest.h>

TEST(RefsProbe, SkipsForWantOfNumpy) { GTEST_SKIP() << "no python3 with numpy"; }
TEST(RefsProbe, SkipsForAnotherReason) { GTEST_SKIP() << "sox is not installed"; }

// Cases to mix in one run: how the binary ends decides how ctest counts it.
TEST(SkipProbe, Skips) { GTEST_SKIP() << "a tool is missing"; }
TEST(SkipProbe, SkipsToo) { GTEST_SKIP() << "a server is missing"; }
TEST(SkipProbe, Fails) { FAIL() << "a fault"; }
TEST(SkipProbe, Passes) { SUCCEED(); }
