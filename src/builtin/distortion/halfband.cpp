// The half-band 2x interpolator and decimator and the Linkwitz-Riley crossover low-pass.
#include <cmath>

#include "builtin/distortion/distortion.h"

namespace distortion {

// Computes the half-band filter as a Blackman-windowed sinc with unity gain at DC, and sets up the
// crossover as two equal Butterworth sections. hbOdd reads hbTaps, so it must stay below it.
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

const std::array<double, 7> hbOdd = [] {
  std::array<double, 7> c{};
  // Other even offsets are zero up to rounding and the window zeroes the ends, so seven mirrored
  // taps suffice.
  for (size_t k = 0; k < 7; k++) c[k] = hbTaps[14 - 2 * k];
  return c;
}();

lr4 newLr4(double fc, double sr) {
  lr4 r;
  r.a = r.b = audio::newBiq(0, fc, 0.7071, sr, 0);
  return r;
}

void lr4::set(double fc, double sr) {
  const biq n = audio::newBiq(0, fc, 0.7071, sr, 0);
  // Copies coefficients only, so the rest of the sections survives a cutoff change.
  for (biq* x : {&a, &b}) x->b0 = n.b0, x->b1 = n.b1, x->b2 = n.b2, x->a1 = n.a1, x->a2 = n.a2;
}

}  // namespace distortion
