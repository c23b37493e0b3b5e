// The headless window the keyboard panels are painted in, and reading a colour off its pixels,
// for every panel test of the family.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "plat/plat.h"
#include "ui/paint.h"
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

// Pixels within one window pixel of a canvas point that show the colour at some coverage over the
// ground `bg`: on the way from the ground to the colour, at least a third of it.
inline int tinted(const Pixels& px, const ui::El& cv, double x, double y, const std::string& colour,
           std::array<int, 4> bg) {
  const ui::rgba c = ui::parseColor(colour);
  const double cvec[3] = {c.r * 255 - bg[0], c.g * 255 - bg[1], c.b * 255 - bg[2]};
  const double len2 = std::max(1.0, cvec[0] * cvec[0] + cvec[1] * cvec[1] + cvec[2] * cvec[2]);
  const int X0 = int(std::floor(cv.ax + x * cv.ak)), Y0 = int(std::floor(cv.ay + y * cv.ak));
  int n = 0;
  for (int X = X0 - 1; X <= X0 + 1; X++)
    for (int Y = Y0 - 1; Y <= Y0 + 1; Y++) {
      auto p = px.at(X, Y);
      const double dv[3] = {double(p[0] - bg[0]), double(p[1] - bg[1]), double(p[2] - bg[2])};
      const double t = (dv[0] * cvec[0] + dv[1] * cvec[1] + dv[2] * cvec[2]) / len2;
      double off = 0;
      for (int i = 0; i < 3; i++) off = std::max(off, std::fabs(dv[i] - t * cvec[i]));
      n += t > 0.33 && t < 1.2 && off < 14;
    }
  return n;
}

}  // namespace qvtest
