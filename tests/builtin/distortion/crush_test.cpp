#include <gtest/gtest.h>
#include "builtin/distortion/distortion.h"
TEST(CrushCore, Builds) {}
