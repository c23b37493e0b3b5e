// The blurred backdrop on a 2880 x 1800 screen (a 1440 x 900 window at device scale 2) with the
// tour's hole, and a rebuild of the settings dialog on its longest page: median and worst of 200
// frames against a quarter and a half of a 60 Hz frame.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "base/settings.h"
#include "plat/plat.h"
#include "screens/screens.h"
#include "ui/gfx.h"
#include "ui/ui.h"

namespace {

using clk = std::chrono::steady_clock;
double msSince(clk::time_point t) { return std::chrono::duration<double, std::milli>(clk::now() - t).count(); }

void report(const char* what, std::vector<double> ms, double budget) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-28s median %7.3f ms  worst %7.3f ms  budget %6.3f ms  %s\n", what, ms[ms.size() / 2], ms.back(),
              budget, ms[ms.size() / 2] <= budget ? "ok" : "OVER");
}

}  // namespace

int main() {
  plat::headless::start(1440, 900, 2);
  if (std::string e = ui::loadFonts(); !e.empty()) {
    std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }
  ui::ui.init();
  ui::hooks.winSize = [](double& w, double& h) {
    w = 1440;
    h = 900;
  };
  plat::Image screen(2880, 1800);
  screen.fill({0.2f, 0.3f, 0.4f, 1});
  auto c = ui::newCtx();
  screens::tourOn = true;
  screens::tourHole = {100, 100, 400, 300};
  std::vector<double> blur;
  for (int i = 0; i < 200; i++) {
    c->begin(screen);
    auto t = clk::now();
    screens::blurBack(*c, 2);
    c->flush();
    std::vector<uint8_t> one(4);
    auto px = screen.sub(0, 0, 1, 1);
    px->readPixels(one.data());  // waits for the renderer to finish the frame
    blur.push_back(msSince(t));
  }
  screens::tourOn = false;
  report("blurBack 2880 x 1800", blur, 1000.0 / 60 / 4);

  base::loadSettings();
  screens::initModal();
  screens::openSettings("appearance");
  std::vector<double> rebuild;
  for (int i = 0; i < 200; i++) {
    auto t = clk::now();
    screens::modalDirty = true;
    screens::placeModal(1440, 900);
    rebuild.push_back(msSince(t));
  }
  report("settings rebuild, appearance", rebuild, 1000.0 / 60 / 2);
  screens::closeModal();
  plat::headless::stop();
  return 0;
}
