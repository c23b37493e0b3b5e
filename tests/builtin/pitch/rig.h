// A device of this family on its own offline context, made through the registry like a channel
// makes it.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "builtin/pitch/pitch.h"
#include "builtin/effect_rig.h"

namespace qvtest {

struct PitchRig : EffectRig {
  explicit PitchRig(const std::string& code, base::ObjP preset = nullptr, int64_t frames = 48000, double rate = 48000)
      : EffectRig(pitch::registerPitch, code, std::move(preset), frames, rate) {}
};

// Interleaved stereo of a sine.
inline std::vector<float> sine(double f, double secs, double sr, double amp = 0.5) {
  std::vector<float> x(2 * size_t(secs * sr));
  for (size_t i = 0; i < x.size() / 2; i++) x[2 * i] = x[2 * i + 1] = float(amp * std::sin(2 * M_PI * f * double(i) / sr));
  return x;
}

// A held note played on an instrument, mono: harmonics of f with the given levels (those below a
// third of the rate), a 30 ms attack and a little breath noise: notes of exactly known pitch in
// an instrument's colour (recorded.h has real recordings).
inline std::vector<float> played(double f, const std::vector<double>& harm, double secs, double sr, uint32_t seed) {
  std::vector<float> x(size_t(secs * sr));
  std::vector<double> ph(harm.size());
  uint32_t s = seed;
  for (auto& p : ph) {
    s = s * 1664525u + 1013904223u;
    p = 2 * M_PI * double(s >> 8) / 16777216.0;
  }
  for (size_t i = 0; i < x.size(); i++) {
    const double t = double(i) / sr;
    double v = 0;
    for (size_t k = 0; k < harm.size() && double(k + 1) * f < sr / 3; k++)
      v += harm[k] * std::sin(2 * M_PI * f * double(k + 1) * t + ph[k]);
    s = s * 1664525u + 1013904223u;
    const double breath = double(int32_t(s)) / 2147483648.0;
    x[i] = float(std::min(1.0, t / 0.03) * (0.12 * v + 0.004 * breath));
  }
  return x;
}
// A trumpet's a4, a little flat: 438.39 Hz (6.3 cents under 440).
inline std::vector<float> trumpet(double secs, double sr = 48000) {
  return played(438.39, {1, 0.9, 0.75, 0.6, 0.45, 0.33, 0.22, 0.15, 0.1, 0.06}, secs, sr, 11);
}
// A cello's d2, flat: 72.69 Hz (17.2 cents under 73.42).
inline std::vector<float> cello(double secs, double sr = 48000) {
  return played(72.69, {1, 0.7, 0.8, 0.5, 0.45, 0.3, 0.3, 0.2, 0.15, 0.1, 0.08, 0.05}, secs, sr, 12);
}
// Mono as interleaved stereo.
inline std::vector<float> stereo(const std::vector<float>& m) {
  std::vector<float> x(2 * m.size());
  for (size_t i = 0; i < m.size(); i++) x[2 * i] = x[2 * i + 1] = m[i];
  return x;
}

// The strongest frequency near `guess` (within a fifth) over x, a Hann-windowed DFT searched on a
// fine grid and refined by a parabola.
inline double peakHz(const std::vector<float>& x, double sr, double guess) {
  const size_t N = x.size();
  auto mag = [&](double f) {
    double re = 0, im = 0;
    const double w = 2 * M_PI * f / sr;
    for (size_t i = 0; i < N; i++) {
      const double h = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(N - 1));
      re += h * x[i] * std::cos(w * double(i));
      im -= h * x[i] * std::sin(w * double(i));
    }
    return std::hypot(re, im);
  };
  double best = guess, bm = -1;
  for (double f = guess / 1.5; f < guess * 1.5; f += 1) {
    double m = mag(f);
    if (m > bm) bm = m, best = f;
  }
  double step = 0.5;
  for (int k = 0; k < 12; k++, step /= 2) {
    const double a = mag(best - step), c = mag(best + step);
    if (a > bm) best -= step, bm = a;
    else if (c > bm) best += step, bm = c;
  }
  return best;
}

// a against b in cents.
inline double cents(double a, double b) { return 1200 * std::log2(a / b); }

}  // namespace qvtest
