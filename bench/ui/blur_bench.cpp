// The blurred backdrop on a 2880 x 1800 screen (a 1440 x 900 window at device scale 2) with the
// tour's hole, fully shown and halfway through the tour's fade: median and worst of 200 frames
// against a quarter of a 60 Hz frame, on the headless screen's pixels in memory and, for
// comparison, on an image of the same size (whose pixels the renderer copies out and back in) and
// through the renderer's own draws. Exits 1 when the blur on the screen is over.
//
// With the argument "window" it runs the same frames in a real window on $DISPLAY (whatever
// renderer the window gets there) and exits 1 when those are over; "window memory" runs the blur
// there in memory even when the window has a graphics card's renderer, for comparison.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "plat/plat.h"
#include "screens/screens.h"
#include "ui/gfx.h"
#include "ui/timers.h"
#include "ui/ui.h"

namespace {

using clk = std::chrono::steady_clock;
double msSince(clk::time_point t) { return std::chrono::duration<double, std::milli>(clk::now() - t).count(); }

const double budget = 1000.0 / 60 / 4;

bool report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  bool ok = ms[ms.size() / 2] <= budget;
  std::printf("%-32s best %7.3f  median %7.3f  worst %7.3f ms  budget %6.3f ms  %s\n", what, ms.front(),
              ms[ms.size() / 2], ms.back(), budget, ok ? "ok" : "OVER");
  return ok;
}

// One frame: a page that changes every frame, so nothing can be reused from the one before, painted
// before the clock starts; the clock stops once the renderer has finished the blur.
double frame(plat::Image& screen, ui::Ctx& c, int i) {
  screen.fill({0.2f, 0.3f, float(i % 64) / 64, 1});
  uint8_t one[4];
  screen.sub(0, 0, 1, 1)->readPixels(one);
  c.begin(screen);
  auto t = clk::now();
  screens::blurBack(c, 2);
  c.flush();
  screen.sub(0, 0, 1, 1)->readPixels(one);
  return msSince(t);
}

// A 1440 x 900 window with the tour's hole.
void setUp() {
  ui::ui.init();
  ui::hooks.winSize = [](double& w, double& h) {
    w = 1440;
    h = 900;
  };
  screens::tourHole = {100, 100, 400, 300};
}

// A screen of 2880 x 1800 whatever the window's size; each frame drawn is timed.
struct Frames : plat::Game {
  std::unique_ptr<ui::Ctx> c = ui::newCtx();
  std::vector<double> ms;
  int shownFrames = 0;
  bool update() override { return true; }
  void layout(double, double, double& sw, double& sh) override {
    sw = 2880;
    sh = 1800;
  }
  void draw(plat::Image& screen) override { ms.push_back(frame(screen, *c, shownFrames++)); }
};

}  // namespace

// A window of 1440 x 900 whose screen is 2880 x 1800, the tour shown and then halfway faded.
struct WindowRun : Frames {
  std::vector<double> shown, fading;
  bool inMemory = false;  // asked while the window is open
  bool update() override { return shownFrames < 160; }
  void draw(plat::Image& screen) override {
    int i = shownFrames++;
    if (i < 20 || (i >= 80 && i < 100)) return;  // the renderer settles first
    bool fade = i >= 80;
    inMemory = plat::pixelsInMemory();
    screens::tourOn = !fade;
    screens::tourFading = fade;
    screens::fadeStart = 0;
    ui::fixedNow = fade ? 2500 : 0;
    (fade ? fading : shown).push_back(frame(screen, *c, i));
  }
};

int windowRun() {
  plat::setWindowSize(1440, 900);
  plat::setWindowTitle("blur bench");
  setUp();
  WindowRun g;
  std::string e = plat::run(g);
  if (!e.empty() || g.shown.empty() || g.fading.empty()) {
    std::fprintf(stderr, "no window: %s\n", e.c_str());
    return 1;
  }
  std::printf("window, %s, the blur %s\n", g.inMemory ? "pixels in memory" : "on a graphics card",
              g.inMemory || screens::blurInMemory ? "in memory" : "on the renderer");
  bool a = report("window: blurBack 2880 x 1800", g.shown);
  bool b = report("window: half faded", g.fading);
  return a && b ? 0 : 1;
}

int main(int argc, char** argv) {
  if (std::string e = ui::loadFonts(); !e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }
  if (argc > 1 && std::string(argv[1]) == "window") {
    screens::blurInMemory = argc > 2 && std::string(argv[2]) == "memory";
    return windowRun();
  }
  plat::headless::start(1440, 900, 2);
  setUp();
  Frames steps;
  plat::Image image(2880, 1800);
  auto c = ui::newCtx();
  // The screen is drawn by the steps of headless mode, the image directly.
  auto frames = [&](int n, bool onImage) {
    steps.ms.clear();
    std::vector<double> ms;
    for (int i = 0; i < n; i++) {
      if (onImage)
        ms.push_back(frame(image, *c, i));
      else
        plat::headless::step(steps, {});
    }
    return onImage ? ms : steps.ms;
  };
  bool ok = true;
  struct Run {
    const char *shown, *fading;
    bool onImage, onRenderer;
  };
  const Run runs[] = {{"blurBack 2880 x 1800", "half faded", false, false},
                      {"image: blurBack 2880 x 1800", "image: half faded", true, false},
                      {"renderer: blurBack 2880 x 1800", "renderer: half faded", false, true}};
  for (const Run& r : runs) {
    screens::blurOnRenderer = r.onRenderer;
    screens::tourOn = true;
    screens::tourFading = false;
    auto shown = frames(r.onRenderer ? 40 : 200, r.onImage);
    screens::tourOn = false;
    screens::tourFading = true;
    screens::fadeStart = 0;
    ui::fixedNow = 2500;
    auto fading = frames(r.onRenderer ? 20 : 200, r.onImage);
    screens::tourFading = false;
    ui::fixedNow = 0;
    bool a = report(r.shown, shown);
    bool b = report(r.fading, fading);
    if (&r == runs) ok = a && b;
  }
  plat::headless::stop();
  return ok ? 0 : 1;
}
