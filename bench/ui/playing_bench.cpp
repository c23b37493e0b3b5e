// The booted demo playing at 1440 x 900, headless: the frame redrawn only where it changed
// against the same frame redrawn whole, in turns of 60 frames each, with the share of the
// screen's tiles the damage-limited frames redrew. Prints the medians and their ratio.
//   bench_ui_playing [damaged]   "damaged": only the damage-limited frames, for counting what
//                                they cost (perf stat) apart from the whole ones.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "screens/screens.h"
#include "shell/boot.h"
#include "shell/painter.h"
#include "shell/shell.h"
#include "song/song.h"
#include "song/transport.h"
#include "ui/keep.h"
#include "ui/timers.h"

namespace {

using clk = std::chrono::steady_clock;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const bool onlyDamaged = argc > 1 && std::string(argv[1]) == "damaged";
  if (!bootHeadless().empty()) return 2;
  shell::game g;
  plat::headless::Input in;
  passSplash(g, in, true);
  if (song::tracks.empty()) {
    std::printf("the demo song did not open\n");
    return 2;
  }
  screens::fpsCap = 0;
  plat::setWindowSize(1440, 900);
  pageFrames(g, in, 10);
  std::vector<float> buf(2 * 768);
  song::play(-1, true);
  auto frame = [&](bool whole) {
    if (whole) plat::redrawWhole();
    ui::fixedNow += 16;
    auto t0 = clk::now();
    plat::headless::step(g, in);
    double ms = std::chrono::duration<double, std::milli>(clk::now() - t0).count();
    audio::outRender(buf.data(), buf.size());
    return ms;
  };
  for (int i = 0; i < 60; i++) frame(false);
  std::vector<double> damaged, whole;
  int64_t tiles = 0, of = 0;
  int early = 0, frames = 0;
  for (int turn = 0; turn < 6; turn++) {
    for (int i = 0; i < 60; i++) {
      damaged.push_back(frame(false));
      plat::FrameDamage d = plat::frameDamage();
      if (d.draws == 0 && !d.early) continue;
      frames++;
      tiles += d.tiles;
      of += d.of;
      early += d.early;
    }
    if (!onlyDamaged)
      for (int i = 0; i < 60; i++) whole.push_back(frame(true));
  }
  song::stop();
  double a = median(damaged), b = median(whole);
  std::printf("playing page, 1440 x 900: frame %.3f ms redrawn where it changed, %.3f ms redrawn whole (%.1fx)\n",
              a, b, a > 0 ? b / a : 0);
  std::printf("tiles redrawn: %.1f%% over %d frames (%d ran at once)\n",
              of ? 100.0 * double(tiles) / double(of) : 0.0, frames, early);
  const ui::keepCounts& kc = ui::keepStats;
  std::printf("kept parts: %lld sent again, %lld painted\n", static_cast<long long>(kc.sent),
              static_cast<long long>(kc.painted));
  ui::fixedNow = -1;
  plat::headless::stop();
  return 0;
}
