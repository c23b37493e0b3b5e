// The demo's page comes to rest when nothing happens: with any of its channels selected (so with
// each device panel the demo shows), the painter turns calm soon after the last touch and paints
// at most a few frames a second from then on. A panel that marks itself live while nothing moves
// keeps the whole page painting at the full frame rate.
#include "shell/demo_boot.h"
#include "shell/painter.h"

#include <set>

namespace {

struct Rest : DemoBoot {
  // Frames on the pinned clock, untouched: how many were painted, and whether the page was calm
  // on every one of them.
  int restFrames(int n, bool& calm) {
    int painted = 0;
    calm = true;
    for (int i = 0; i < n; i++) {
      int64_t before = shell::paint.painted;
      ui::fixedNow += 16;
      plat::headless::step(g, in);
      painted += shell::paint.painted != before;
      calm = calm && shell::paint.calm;
    }
    return painted;
  }
  // The layers and panels whose drawing changed while the frames ran: what keeps a page awake.
  static std::map<std::string, int64_t> changes() {
    std::map<std::string, int64_t> m{{"page", shell::pageMark.chg}, {"front", shell::frontMark.chg}};
    for (auto& [k, mark] : shell::calmMarks) m[mark.name] += mark.chg;
    return m;
  }
  static std::string changedSince(const std::map<std::string, int64_t>& was) {
    std::string out;
    for (auto& [name, n] : changes())
      if (auto it = was.find(name); it == was.end() || it->second != n) out += " " + name;
    return out;
  }
};

TEST_F(Rest, EveryChannelsPanelsLetThePageRest) {
  // Views that move by themselves while they are shown, silent or not: the landscape turns and
  // the flock flies. The FM synth's helix and the silent curtains stand still, and so do the
  // effects after them (the dust's record turns only while its crackle sounds).
  const std::set<std::string> moving = {"xl-3", "xb-24"};
  ASSERT_FALSE(song::tracks.empty());
  int rested = 0;
  for (size_t i = 0; i < song::tracks.size(); i++) {
    const song::Track& ch = *song::tracks[i];
    if (ch.instDev && moving.count(ch.instDev->code)) continue;
    rested++;
    song::selectTrack(int(i));
    shell::wake();
    bool calm = false;
    // Eight seconds for the tails of the start to fade and the signature frames to note the page,
    // then six more in which it stays calm: a signature frame every 250 ms at most. (A panel
    // that moves slowly can let the page go calm for a while between its changes.)
    restFrames(500, calm);
    auto was = changes();
    int painted = restFrames(375, calm);
    EXPECT_TRUE(calm) << ch.name << ": still changing:" << changedSince(was);
    EXPECT_LE(painted, 25) << ch.name;
  }
  EXPECT_GE(rested, 8);
}

}  // namespace
