// The wave-terrain synth in the running program: the demo song's "orbit" channel plays it, and
// its stem through the export engine's taps sounds.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "builtin/terrain/terrain.h"
#include "shell/demo_boot.h"
#include "song/channels.h"
#include "song/song.h"
#include "song/transport.h"

namespace {

using song::tracks;

using Booted = DemoBoot;

TEST_F(Booted, TheDemosOrbitChannelSounds) {
  int k = channel("orbit");
  ASSERT_GE(k, 0);
  ASSERT_TRUE(tracks[size_t(k)]->inst);
  auto d = terrain::xl3Of(*tracks[size_t(k)]->inst);
  ASSERT_TRUE(d) << "the channel plays the real device";
  EXPECT_EQ(d->ui.size, 0.5);
  EXPECT_EQ(d->ui.shape, 0.25);
  auto s = stem(k, 24, 40);
  ASSERT_FALSE(s.empty());
  EXPECT_GT(dbfs(s), -45);
  EXPECT_LT(peakOf(s), 1.0);
}

}  // namespace
