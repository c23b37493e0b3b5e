// The headless window the keyboard panels are painted in, for every panel test of the family.
#pragma once
#include "plat/plat.h"
#include "ui/ui.h"

namespace qvtest {

// The headless window the panels are painted in, w x h, with the interface started on it.
inline void panelWindow(int w, int h) {
  plat::headless::stop();
  plat::headless::start(w, h);
  static int W, H;
  W = w, H = h;
  ui::hooks.winSize = [](double& x, double& y) {
    x = W;
    y = H;
  };
  ui::ui.init();
}

}  // namespace qvtest
