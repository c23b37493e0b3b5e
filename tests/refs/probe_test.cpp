// A test that skips for want of numpy, as the reference tests do: under CI=true it must fail.
#include <gtest/gtest.h>

TEST(RefsProbe, SkipsForWantOfNumpy) { GTEST_SKIP() << "no python3 with numpy"; }
TEST(RefsProbe, SkipsForAnotherReason) { GTEST_SKIP() << "sox is not installed"; }
