// The processors quantum by quantum: timing laws, identities, long counters and hostile settings.
#include <gtest/gtest.h>

#include "devices/dynamics/dynamics.h"

TEST(Placeholder, Builds) { SUCCEED(); }
