// Each splash animation drawn for 600 frames at device scale 1 and 2, the pointer moving and
// pressing once a second, with the title and the bar, batched but not rasterised: the median and
// worst frame, and what the constructor and a title rebuild cost. The constructor is timed on
// its first run and as the median of nine more. The logo is rasterised before the frames are
// timed (once per scale at start-up) and its cost shown apart. An animation's name as the
// argument runs that one alone.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/random.h"
#include "plat/plat.h"
#include "screens/screens.h"
#include "screens/splash.h"
#include "ui/gfx.h"
#include "ui/timers.h"
#include "ui/ui.h"

namespace {

using clk = std::chrono::steady_clock;
double msSince(clk::time_point t) { return std::chrono::duration<double, std::milli>(clk::now() - t).count(); }

const char* names[17] = {"warp",   "phyllo", "kaleido", "interference", "contour",  "flock",
                         "truchet", "dipole", "ascii",  "sort",         "blocks",   "penrose",
                         "lattice", "kirigami", "boot", "grid",         "arrange"};

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  plat::headless::start(900, 600);
  if (std::string e = ui::loadFonts(); !e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }
  double scale = 1;
  ui::hooks.dpr = [&] { return scale; };
  auto c = ui::newCtx();
  std::printf("%-13s %5s %9s %9s %9s %9s\n", "animation", "scale", "ctor 1st", "ctor med", "median ms", "worst ms");
  for (double s : {1.0, 2.0}) {
    scale = s;
    auto t0 = clk::now();
    screens::spDropTitle();
    screens::spPrepTitle(s);
    std::printf("title rebuild at scale %.0f: %.2f ms\n", s, msSince(t0));
    {
      c->beginSize(int(900 * s), int(600 * s));
      c->setTransform(s, 0, 0);
      auto tl = clk::now();
      screens::spLogo(*c, 1);
      c->flush();
      std::printf("logo rasterised at scale %.0f: %.2f ms\n", s, msSince(tl));
    }
    for (size_t i = 0; i < screens::splashTable.size(); i++) {
      if (!only.empty() && only != names[i]) continue;
      std::vector<double> ctors;
      for (int k = 0; k < 10; k++) {
        base::rndSeed(1);
        ui::fixedNow = 100000;
        screens::pickSplash();
        screens::splashAnim() = {};
        auto tc = clk::now();
        screens::splashAnim() = screens::splashTable[i]();
        ctors.push_back(msSince(tc));
      }
      double first = ctors[0];
      std::sort(ctors.begin() + 1, ctors.end());
      double ctor = ctors[5];
      std::vector<double> ms;
      for (int f = 0; f < 600; f++) {
        ui::fixedNow += 1000.0 / 60;
        double x = 450 + 300 * std::sin(f * 0.03), y = 300 + 200 * std::cos(f * 0.021);
        screens::splashInput(f % 60 == 10, f % 60 == 30, x, y, 0);
        auto tf = clk::now();
        c->beginSize(int(900 * s), int(600 * s));
        screens::splashDraw(*c);
        c->flush();
        ms.push_back(msSince(tf));
      }
      std::sort(ms.begin(), ms.end());
      std::printf("%-13s %5.0f %9.2f %9.2f %9.3f %9.3f\n", names[i], s, first, ctor, ms[ms.size() / 2], ms.back());
    }
  }
  std::printf("targets: median <= 4.2 ms, worst <= 8.3 ms, constructor <= 50 ms, title <= 33 ms\n");
  plat::headless::stop();
  return 0;
}
