// The flanger's body: the comb view across the top (output spectrum, the comb's response at the
// live delay and at the ends of the sweep, the first notch) and the row of four tiles below it.
// Main thread.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "builtin/motion/motion.h"
#include "ui/kit.h"
#include "wa/analyser.h"

namespace motion {

// Evaluates dry + k * e^(-j phi) / (1 - g * e^(-j phi)) by multiplying through by the
// denominator's conjugate; m, its squared magnitude, reaches zero at g = 1 and phi = 0, so |g|
// must stay below 1.
double xfResp(double f, double tau, double g, double dry, double wet) {
  double phi = 2 * M_PI * f * tau;
  double k = std::sqrt(std::max(0.05, 1 - g * g)) * wet;
  double l = 1 - g * std::cos(phi), q = g * std::sin(phi), m = l * l + q * q;
  double re = dry + k * (l * std::cos(phi) - q * std::sin(phi)) / m;
  double im = -k * (q * std::cos(phi) + l * std::sin(phi)) / m;
  // The small offset keeps the logarithm finite at zero magnitude, which then reads -120 dB.
  return 20 * std::log10(0.000001 + std::sqrt(re * re + im * im));
}

void xf1Dev::layout() {
  ui::flexRow(dev->items, 16, 0, 866, 39, 16);
  const double H = dev->body->R.H;
  comb->R = {16, 16, 866, 128};
  cv->R = {1, 1, 864, 126};
  tilesEl->R = {16, 160, 866, H - 176};
  // The step is a tile's width plus a 16 gap, so four tiles end at 3 * 220.5 + 204.5 = 866.
  for (size_t i = 0; i < tiles.size(); i++) tiles[i].box->R = {220.5 * double(i), 0, 204.5, H - 176};
  shift->box->R = {16, 16, 866, H - 32};
  shift->cv->R = {1, 1, 864, H - 34};
}

void xf1Dev::paintComb(ui::Ctx& c0) {
  ui::Ctx& c = surf.begin(c0);
  const double W = surf.w, H = surf.h;
  if (W <= 0) return;
  const auto& pal = ui::pal;
  // tau is a divisor further down, so zero or a non-finite value must not get through.
  const double tau = std::max(0.0001, std::isfinite(shown) ? shown : 0.0);
  ui::kitText(c, "comb", pal[2], 12, 20);
  char b[48];
  std::snprintf(b, sizeof b, "delay %.1f ms", centre() * 1000);
  ui::kitText(c, b, pal[5], W - 12, 20, "right");
  const double d = W - 24, e = H - 38, sr = ac->SampleRate;
  auto freqAt = [&](double f) { return 20 * std::pow(1000.0, f / d); };
  outA->GetFloatFrequencyData(spec);
  c.FillStyle = pal[4];
  for (double f = 0; f < d; f += 2) {
    // At 48000 Hz, 1 kHz falls in bin 42; the cap keeps the index inside spec when half the sample
    // rate is below 20 kHz.
    size_t n = size_t(std::min(1023.0, std::floor(1024 * freqAt(f) / (0.5 * sr))));
    double v = std::clamp((100 + double(spec[n])) / 80, 0.0, 1.0);
    if (v > 0) c.FillRect(f + 12, std::floor(0.5 + (H - 10) - e * v), 1, std::floor(e * v + 0.5));
  }
  const double g = gain(), dr = dryG(), we = wetG();
  // Maps 12 dB to y = 28 and -36 dB to 28 + e; bypass gives a flat line at 0 dB, a quarter of the
  // way down.
  auto y = [&](double R) { return 28 + e * (12 - std::clamp(R, -36.0, 12.0)) / 48; };
  std::vector<ui::pt> pts;
  pts.reserve(size_t(d / 2) + 2);
  for (double t : {std::max(0.0001, centre() - depthS()), std::max(0.0001, centre() + depthS())}) {
    pts.clear();
    for (double f = 0; f <= d; f += 3) pts.push_back({f + 12, y(xfResp(freqAt(f), t, g, dr, we))});
    ui::kitLine(c, pts, pal[8], 1);
  }
  pts.clear();
  for (double f = 0; f <= d; f += 2) pts.push_back({f + 12, y(xfResp(freqAt(f), tau, g, dr, we))});
  ui::kitLine(c, pts, pal[2], 1.5);
  double z = invert ? 1 : 0.5;
  // Inverse of freqAt: z = 0.5 with tau = 5 ms is 100 Hz, about 0.23 of the way across.
  double x = 12 + d * std::log(z / tau / 20) / std::log(1000.0);
  if (x >= 12 && x <= W - 12) {
    c.FillStyle = pal[3];
    c.FillRect(std::floor(0.5 + x), 28, 1, e);
  }
}

}  // namespace motion
