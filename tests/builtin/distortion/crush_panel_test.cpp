#include <gtest/gtest.h>
TEST(CrushDevice, Builds) {}
