// The demo's page comes to rest when nothing happens: with any of its channels selected (so with
// each device panel the demo shows), the painter turns calm soon after the last touch and paints
// at most a few frames a second from then on. A panel that marks itself live while nothing moves
// keeps the whole page painting at the full frame rate.
#include "shell/demo_boot.h"
#include "shell/painter.h"
#include "rest_frames.h"

#include <set>

namespace {

struct Rest : DemoBoot {
  int restFrames(int n, bool& calm) { return ::restFrames(g, in, n, calm); }
};

TEST_F(Rest, EveryChannelsPanelsLetThePageRest) {
  // Channels with a view that moves by itself while it is shown, silent or not, are left out (the
  // landscape turns, the flock flies, the tape's reels turn, and a free LFO moves the knobs it
  // modulates, as on the pad's filter): they are run in the rest test of every kind.
  const std::set<std::string> moving = movingKinds();
  ASSERT_FALSE(song::tracks.empty());
  int rested = 0;
  for (size_t i = 0; i < song::tracks.size(); i++) {
    song::Track& ch = *song::tracks[i];
    bool moves = false;
    for (const auto& d : song::devsOf(ch)) moves = moves || (d && moving.count(d->code));
    if (moves) continue;
    rested++;
    song::selectTrack(int(i));
    shell::wake();
    bool calm = false;
    // Eight seconds for the tails of the start to fade and the signature frames to note the page,
    // then six more in which it stays calm: a signature frame every 250 ms at most. (A panel
    // that moves slowly can let the page go calm for a while between its changes.)
    restFrames(500, calm);
    auto was = restChanges();
    int painted = restFrames(375, calm);
    EXPECT_TRUE(calm) << ch.name << ": still changing:" << restChangedSince(was);
    EXPECT_LE(painted, 25) << ch.name;
  }
  // The demo has five channels with no view that moves by itself.
  EXPECT_GE(rested, 5);
}

}  // namespace
