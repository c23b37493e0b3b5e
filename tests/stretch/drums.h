// Drum sounds for the analysis tests and the booted conversions, made of sines and a repeatable
// noise.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace testdrums {

// The noise's state: a test sets it before it builds a sound, so the sound repeats.
inline uint32_t seed = 1;

// The next noise sample, in -1..1.
inline double noise() {
  seed = seed * 1664525u + 1013904223u;
  return double(seed >> 8) / double(1 << 24) * 2 - 1;
}

// Adds 0.2 s of a kick (k 0: a falling sine under a click), a snare (1: low noise over a body) or
// a hat (2: high noise) at t seconds to x (rate R). With fade, its last fade seconds ramp down.
inline void drum(std::vector<float>& x, double R, double t, int k, double amp, double fade = 0) {
  double ph = 0, lp = 0, prev = 0;
  for (int64_t i = int64_t(t * R); i < int64_t((t + 0.2) * R) && i < int64_t(x.size()); i++) {
    const double u = double(i) / R - t;
    double v = 0;
    if (k == 0) {
      ph += 2 * M_PI * (50 + 100 * std::exp(-u / 0.03)) / R;
      v = std::sin(ph) * std::exp(-u / 0.12) + (u < 0.003 ? 0.3 * noise() : 0);
    } else if (k == 1) {
      const double n = noise();
      lp += 0.5 * (n - lp);
      v = 0.7 * lp * std::exp(-u / 0.05) + 0.4 * std::sin(2 * M_PI * 200 * u) * std::exp(-u / 0.04);
    } else {
      const double n = noise();
      v = (n - prev) * 0.6 * std::exp(-u / 0.02);
      prev = n;
    }
    x[size_t(i)] += float(fade > 0 ? amp * v * std::min(1.0, (0.2 - u) / fade) : amp * v);
  }
}

}  // namespace testdrums
