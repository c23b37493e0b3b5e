// The oscillator shapes with their polyBLEP edges and morph, the partial tables and the built-in
// tine. Pure functions; the tables and the tine are made on the main thread.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "builtin/blocks/blocks.h"

namespace blocks {

// Returns ten tables of 1024 samples end to end, each for pitches an octave above the one before.
std::vector<float> xwTabs(const std::vector<double>& bars, double tilt, double r) {
  std::vector<float> out(10240, 0.0f);
  std::vector<double> t(1024);
  // A tilt of 0.5 gives exponent 0 and leaves the bars as they are; 0 weakens high partials by
  // j^-1.2 and 1 raises them by j^1.2.
  double ex = 1.2 * (2 * tilt - 1);
  for (int w = 0; w < 10; w++) {
    std::fill(t.begin(), t.end(), 0.0);
    double T = 20 * std::pow(2.0, w + 1);
    for (size_t j = 1; j <= 32 && j <= bars.size(); j++) {
      // Keeps partials below 0.45 of the sample rate to avoid aliasing: at 48000 and T = 1280 the
      // last one is 16.
      if (0.45 * r < T * double(j)) break;
      double b = bars[j - 1];
      if (!std::isfinite(b)) continue;
      double A = b * std::pow(double(j), ex);
      if (!(A >= 0.0001)) continue;
      // Phases growing with the square of j spread the partials' peaks over the cycle.
      double ph = 0.3 * double(j * j);
      for (int k = 0; k < 1024; k++) t[size_t(k)] += A * std::sin(2 * std::numbers::pi * double(j) * k / 1024 + ph);
    }
    double pk = 0;
    for (double v : t) pk = std::max(pk, std::fabs(v));
    // Each table is scaled to a peak of 0.5 by itself; a silent one stays zero.
    double s = pk > 0 ? 0.5 / pk : 0;
    for (int k = 0; k < 1024; k++) out[size_t(1024 * w + k)] = float(t[size_t(k)] * s);
  }
  return out;
}

std::vector<float> xwTine(double r) {
  struct P {
    double R, A, D;
  };
  static const P parts[5] = {{1, 1, 1.1}, {2.01, 0.3, 0.5}, {3.9, 0.22, 0.22}, {5.43, 0.14, 0.12}, {8.2, 0.07, 0.06}};
  // The negated test also catches NaN.
  if (!(r > 0) || !std::isfinite(r)) return {};
  size_t n = size_t(1.6 * r);
  std::vector<double> v(n);
  xwRng g;
  g.s = 7;
  double pk = 0;
  for (size_t i = 0; i < n; i++) {
    double t = double(i) / r;
    // A short noise burst for the attack, down to about 2 percent after 10 ms.
    double x = (2 * g.u() - 1) * std::exp(-400 * t) * 0.4;
    for (const P& p : parts) x += p.A * std::exp(-t / p.D) * std::sin(2 * std::numbers::pi * 261.63 * p.R * t);
    v[i] = x;
    pk = std::max(pk, std::fabs(x));
  }
  std::vector<float> out(n);
  double s = pk > 0 ? 0.8 / pk : 0;
  for (size_t i = 0; i < n; i++) out[i] = float(v[i] * s);
  return out;
}

}  // namespace blocks
