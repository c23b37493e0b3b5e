// The demo's page comes to rest when nothing happens: with any of its channels selected (so with
// each device panel the demo shows), the painter turns calm soon after the last touch and paints
// at most a few frames a second from then on. A panel that marks itself live while nothing moves
// keeps the whole page painting at the full frame rate.
#include "shell/demo_boot.h"
#include "shell/painter.h"

#include <set>

namespace {

struct Rest : DemoBoot {
  // Frames on the pinned clock, untouched; how many were painted once the page was calm.
  int restFrames(int n, bool& calm) {
    int painted = 0;
    calm = false;
    for (int i = 0; i < n; i++) {
      int64_t before = shell::paint.painted;
      ui::fixedNow += 16;
      plat::headless::step(g, in);
      if (calm && shell::paint.painted != before) painted++;
      calm = calm || shell::paint.calm;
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
  // Views that move by themselves while they are shown, silent or not: the landscape turns, the
  // flock flies and the curtains sway. The FM synth's helix stands still while it is silent.
  const std::set<std::string> moving = {"xl-3", "xb-24", "xo-3"};
  ASSERT_FALSE(song::tracks.empty());
  int rested = 0;
  for (size_t i = 0; i < song::tracks.size(); i++) {
    const song::Track& ch = *song::tracks[i];
    if (ch.instDev && moving.count(ch.instDev->code)) continue;
    rested++;
    song::selectTrack(int(i));
    shell::wake();
    bool calm = false;
    // Four seconds for the tails of the start to fade and the signature frames to note the page,
    // then two more to see it rest.
    restFrames(250, calm);
    auto was = changes();
    restFrames(125, calm);
    auto& t = *song::tracks[i];
    EXPECT_TRUE(calm) << t.name << ": still changing:" << changedSince(was);
    if (!calm) continue;
    // Two seconds of calm: a signature frame every 250 ms at most.
    int painted = restFrames(125, calm);
    EXPECT_LE(painted, 9) << song::tracks[i]->name;
  }
  EXPECT_GE(rested, 8);
}

}  // namespace
