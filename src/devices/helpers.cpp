// The shared DSP and drawing helpers.
#include "devices/helpers.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "ui/kit.h"

namespace devices {

bool notePlayable(double note, double vel) {
  double f = 440 * std::exp2((note - 69) / 12);
  return f > 0 && f < 1e6 && vel >= 0 && std::isfinite(vel);
}

void xlCeilBlock(const float* in, float* out, size_t n) {
  constexpr size_t S = 64;
  size_t i = 0;
  for (; i + S <= n; i += S) {
    // Copy and count the samples at or above the knee in one pass (a plain sum vectorises, a
    // running maximum does not); a stretch with any goes again sample by sample.
    int over = 0;
    for (size_t k = 0; k < S; k++) {
      float x = in[i + k];
      over += std::fabs(x) >= 0.8f;
      out[i + k] = x;
    }
    if (over)
      for (size_t k = 0; k < S; k++) out[i + k] = xlCeil(out[i + k]);
  }
  for (; i < n; i++) out[i] = xlCeil(in[i]);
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

void layoutSide(ui::Dev& d, ui::El& stage, ui::El* inner, ui::El& side, const std::vector<ui::Tile>& tiles) {
  std::vector<ui::El*> els;
  for (const auto& t : tiles) els.push_back(t.box.get());
  layoutSide(d, stage, inner, side, els);
}

}  // namespace devices
