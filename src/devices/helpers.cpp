// The shared DSP and drawing helpers.
#include "devices/helpers.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "ui/kit.h"

namespace devices {

void fftRadix2(double* re, double* im, size_t n) {
  if (n < 2) return;
  for (size_t i = 1, j = 0; i < n; i++) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j |= bit;
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  for (size_t s = 2; s <= n; s <<= 1) {
    double ang = -2 * std::numbers::pi / double(s);
    double wr = std::cos(ang), wi = std::sin(ang);
    size_t h = s / 2;
    for (size_t b = 0; b < n; b += s) {
      double cr = 1, ci = 0;
      for (size_t k = 0; k < h; k++) {
        size_t a = b + k, c = a + h;
        double tr = cr * re[c] - ci * im[c];
        double ti = cr * im[c] + ci * re[c];
        re[c] = re[a] - tr;
        im[c] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
        double nr = cr * wr - ci * wi;
        ci = cr * wi + ci * wr;
        cr = nr;
      }
    }
  }
}

float xlCeil(float x) {
  float a = std::fabs(x);
  if (a < 0.8f) return x;
  float y = 0.8f + 0.2f * std::tanh((a - 0.8f) / 0.2f);
  return x < 0 ? -y : y;
}

std::string secsText(double x) {
  char b[48];
  if (x < 1) {
    std::snprintf(b, sizeof b, "%.0f ms", std::floor(1000 * x + 0.5));
  } else {
    // printf rounds the exact binary value, ties to even, as the seconds text wants.
    std::snprintf(b, sizeof b, "%.1f s", x);
  }
  return b;
}

void drawMixTile(ui::Ctx& c, const std::string& color, double x, double bottom, double w, double h,
                 double mix) {
  double th = mix * std::numbers::pi / 2;
  double dry = std::cos(th), wet = std::sin(th);
  c.StrokeStyle = ui::pal[5];
  c.LineWidth = 1;
  c.StrokeRect(x + 0.5, bottom - dry * h + 0.5, (w - 16) / 2 - 1, std::max(1.0, dry * h - 1));
  c.FillStyle = color;
  c.FillRect(x + (w - 16) / 2 + 16, bottom - wet * h, (w - 16) / 2, wet * h);
}

void layoutSide(ui::Dev& d, ui::El& stage, ui::El* inner, ui::El& side, const std::vector<ui::El*>& tiles) {
  double H = d.body->R.H;
  ui::flexRow(d.items, 16, 0, 866, 39, 16);
  stage.R = {16, 16, 514, H - 32};
  if (inner && inner->Parent) inner->R = {1, 1, inner->Parent->R.W - 2, inner->Parent->R.H - 2};
  side.R = {546, 16, 336, H - 32};
  double th = (H - 48) / 2;
  for (size_t i = 0; i < tiles.size(); i++)
    if (tiles[i]) tiles[i]->R = {double(i % 2) * 176, double(i / 2) * (th + 16), 160, th};
}

}  // namespace devices
