// The granular synth in the running program: the demo song's "flock" channel plays it (its panel never painted), and its stem through the export engine's taps sounds.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "builtin/granular/granular.h"
#include "shell/demo_boot.h"
#include "song/channels.h"
#include "song/song.h"
#include "song/transport.h"

namespace {

using song::tracks;

using Booted = DemoBoot;

TEST_F(Booted, TheDemosFlockSounds) {
  struct {
    const char* name;
    int from, to;
  } chans[] = {{"flock", 40, 42}};
  for (auto& c : chans) {
    int k = channel(c.name);
    ASSERT_GE(k, 0) << c.name;
    ASSERT_TRUE(tracks[size_t(k)]->inst) << c.name;
    ASSERT_TRUE(granular::xbOf(*tracks[size_t(k)]->inst)) << c.name << " plays the real device";
    auto s = stem(k, c.from, c.to);
    ASSERT_FALSE(s.empty()) << c.name;
    EXPECT_GT(dbfs(s), -40) << c.name;
    EXPECT_LT(peakOf(s), 1.0) << c.name;
  }
}

}  // namespace
