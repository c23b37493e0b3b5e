// The booted main page at 1440 x 900 with 16 channels, headless: a full frame (busy, the whole
// tree painted) against a calm frame drawn from the layer caches. Prints both medians and their
// ratio; exits 1 when the cached frame is not at least 5 times cheaper.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "shell/boot.h"
#include "shell/painter.h"
#include "shell/shell.h"
#include "song/song.h"
#include "ui/timers.h"

namespace {

using clk = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  if (!bootHeadless().empty()) return 2;
  shell::game g;
  plat::headless::Input in;
  passSplash(g, in);
  for (int i = 0; i < 16; i++) {
    auto t = std::make_shared<song::Track>();
    t->name = "channel " + std::to_string(i + 1);
    song::tracks.push_back(t);
  }
  song::places.resize(song::tracks.size());
  auto step = [&](double ms) {
    ui::fixedNow += ms;
    auto t0 = clk::now();
    int64_t before = shell::paint.painted;
    plat::headless::step(g, in);
    double took = std::chrono::duration<double, std::milli>(clk::now() - t0).count();
    return std::pair<double, bool>{took, shell::paint.painted != before};
  };
  std::vector<double> full, cached;
  for (int i = 0; i < 40; i++) {
    shell::wake();
    full.push_back(step(16).first);
  }
  for (int round = 0; round < 5; round++) {
    shell::wake();
    for (int i = 0; i < 400 && shell::quietFrames < 16; i++) step(shell::paint.calm ? 260 : 16);
    for (int i = 0; i < 20; i++) {
      auto [ms, painted] = step(260);
      if (painted) cached.push_back(ms);
    }
  }
  if (cached.empty()) {
    std::printf("no calm frame was painted\n");
    return 1;
  }
  double f = median(full), c = median(cached);
  std::printf("full frame %.3f ms, calm frame from the caches %.3f ms, %.1fx cheaper\n", f, c, f / c);
  plat::headless::stop();
  return f >= 5 * c ? 0 : 1;
}
