// The half-band 2x interpolator and decimator and the Linkwitz-Riley crossover low-pass.
#include <cmath>

#include "builtin/distortion/distortion.h"

namespace distortion {

const std::array<double, 31> hbTaps = [] {
  std::array<double, 31> t{};
  double sum = 0;
  for (int i = 0; i < 31; i++) {
    const int n = i - 15;
    const double s = n == 0 ? 0.5 : std::sin(M_PI * n / 2) / (M_PI * n);
    const double w = 0.42 - 0.5 * std::cos(2 * M_PI * i / 30) + 0.08 * std::cos(4 * M_PI * i / 30);
    t[size_t(i)] = s * w;
    sum += t[size_t(i)];
  }
  for (auto& v : t) v /= sum;
  return t;
}();

namespace {
// The taps at odd distances from the centre, nearest first: hbTaps[15 - (2k + 1)] for k = 0..6.
// The same value stands on both sides of the centre.
struct oddTaps {
  std::array<double, 7> c;
  oddTaps() {
    for (size_t k = 0; k < 7; k++) c[k] = hbTaps[15 - (2 * k + 1)];
  }
};
const oddTaps& odd() {
  static const oddTaps t;
  return t;
}
}  // namespace

// The newest input sits at distance 15 from the centre. The first output (the input's own
// position) sums the inputs 1..14 back, the taps at odd distances; the second (the zero between
// two inputs) meets the centre tap alone, seven inputs back.
void halfband::upsample(double x, double& y0, double& y1) {
  ui = (ui + 15) & 15;
  up[size_t(ui)] = up[size_t(ui) + 16] = x;
  const double* h = up.data() + ui;  // h[k] = input k back
  const auto& c = odd().c;
  double s = 0;
  for (size_t k = 0; k < 7; k++) s += c[k] * (h[7 - k] + h[8 + k]);
  y0 = 2 * s;
  y1 = 2 * hbTaps[15] * h[7];
}

// The output stands at b's position: the b samples 1..14 back meet the taps at odd distances, the
// a sample seven back the centre tap.
double halfband::downsample(double a, double b) {
  di = (di + 15) & 15;
  dn[size_t(di)] = dn[size_t(di) + 16] = b;
  ci = (ci + 7) & 7;
  dc[size_t(ci)] = dc[size_t(ci) + 8] = a;
  const double* h = dn.data() + di;
  const auto& c = odd().c;
  double s = 0;
  for (size_t k = 0; k < 7; k++) s += c[k] * (h[7 - k] + h[8 + k]);
  return s + hbTaps[15] * dc[size_t(ci) + 7];
}

lr4 newLr4(double fc, double sr) {
  lr4 r;
  r.a = r.b = audio::newBiq(0, fc, 0.7071, sr, 0);
  return r;
}

void lr4::set(double fc, double sr) {
  const biq n = audio::newBiq(0, fc, 0.7071, sr, 0);
  for (biq* x : {&a, &b}) x->b0 = n.b0, x->b1 = n.b1, x->b2 = n.b2, x->a1 = n.a1, x->a2 = n.a2;
}

}  // namespace distortion
