// The FM synth in the running program: the demo song's "stabs" and "lead" channels play it, and their stems through the export engine's taps sound.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "builtin/fm/fm.h"
#include "shell/demo_boot.h"
#include "song/channels.h"
#include "song/song.h"
#include "song/transport.h"

namespace {

using song::tracks;

using Booted = DemoBoot;

TEST_F(Booted, TheDemosFmChannelsSound) {
  struct {
    const char* name;
    int from, to;
  } chans[] = {{"stabs", 12, 14}, {"lead", 60, 62}};
  for (auto& c : chans) {
    int k = channel(c.name);
    ASSERT_GE(k, 0) << c.name;
    ASSERT_TRUE(tracks[size_t(k)]->inst) << c.name;
    ASSERT_TRUE(fm::xhOf(*tracks[size_t(k)]->inst)) << c.name << " plays the real device";
    auto s = stem(k, c.from, c.to);
    ASSERT_FALSE(s.empty()) << c.name;
    EXPECT_GT(dbfs(s), -40) << c.name;
    EXPECT_LT(peakOf(s), 1.0) << c.name;
  }
}

}  // namespace
