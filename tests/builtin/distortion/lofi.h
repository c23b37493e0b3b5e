// Running one of the lo-fi processors quantum by quantum outside a graph, with the settings of
// each quantum and the generator's draws recorded for the reference models.
#pragma once
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "alloc_count.h"
#include "builtin/distortion/distortion.h"
#include "builtin/time/model.h"

namespace qvtest {

struct procRun {
  std::vector<float> y;       // interleaved stereo output
  std::vector<double> log;    // the settings of each quantum
  std::vector<double> draws;  // the generator's draws in order
  int allocs = 0;
};

// Runs x (interleaved stereo) through p with inCh input channels; before quantum k, `set(k, log)`
// writes the settings into p and appends them to log; after it `after(k)` may look at p.
template <class P>
procRun runProc(P& p, const std::vector<float>& x, int inCh, const std::function<void(size_t, std::vector<double>&)>& set,
                const std::function<void(size_t)>& after = {}) {
  procRun r;
  const size_t frames = x.size() / 2;
  r.y.assign(frames / wa::Quantum * wa::Quantum * 2, 0.f);
  r.draws.reserve(frames * 4 + 1024);
  p.g.rec = &r.draws;
  for (size_t q = 0, k = 0; q + wa::Quantum <= frames; q += wa::Quantum, k++) {
    if (set) set(k, r.log);
    float in[2][wa::Quantum], o[2][wa::Quantum] = {};
    for (int i = 0; i < wa::Quantum; i++) {
      in[0][i] = x[2 * (q + size_t(i))];
      in[1][i] = x[2 * (q + size_t(i)) + 1];
    }
    wa::Port ip{{in[0], inCh > 1 ? in[1] : nullptr}, inCh};
    wa::Port op{{o[0], o[1]}, 2};
    if (r.draws.capacity() - r.draws.size() < 8 * wa::Quantum) {
      p.g.rec = nullptr;
      r.draws.reserve(2 * r.draws.capacity());
      p.g.rec = &r.draws;
    }
    allocCountStart();
    p.Process(std::span<const wa::Port>(&ip, 1), std::span<const wa::Port>(&op, 1), double(q) / p.sr);
    r.allocs += allocCountStop();
    for (int i = 0; i < wa::Quantum; i++) {
      r.y[2 * (q + size_t(i))] = o[0][i];
      r.y[2 * (q + size_t(i)) + 1] = o[1][i];
    }
    if (after) after(k);
  }
  p.g.rec = nullptr;
  return r;
}

// Ten seconds of test signal: noise, then sines (a low and a high one, the right side apart),
// then silence.
inline std::vector<float> noiseSinesSilence(double sr, double secs = 10, float amp = 0.5f) {
  const size_t frames = size_t(secs * sr) / wa::Quantum * wa::Quantum;
  auto x = noise(2 * frames, 5, amp);
  for (size_t i = 0; i < frames; i++) {
    const double t = double(i) / sr;
    if (t >= 0.4 * secs && t < 0.8 * secs) {
      x[2 * i] = float(amp * (0.6 * std::sin(2 * M_PI * 97 * t) + 0.4 * std::sin(2 * M_PI * 3100 * t)));
      x[2 * i + 1] = float(amp * 0.8 * std::sin(2 * M_PI * 440 * t));
    } else if (t >= 0.8 * secs) {
      x[2 * i] = x[2 * i + 1] = 0;
    }
  }
  return x;
}

inline std::vector<float> sine(double sr, double secs, double hz, double amp) {
  const size_t frames = size_t(secs * sr) / wa::Quantum * wa::Quantum;
  std::vector<float> x(2 * frames);
  for (size_t i = 0; i < frames; i++) x[2 * i] = x[2 * i + 1] = float(amp * std::sin(2 * M_PI * hz * double(i) / sr));
  return x;
}

inline double rmsOf(const std::vector<float>& y, size_t from, size_t to, int ch = 0) {
  double s = 0;
  size_t n = 0;
  for (size_t i = from; i < to && 2 * i + 1 < y.size(); i++, n++) s += double(y[2 * i + size_t(ch)]) * y[2 * i + size_t(ch)];
  return n ? std::sqrt(s / double(n)) : 0;
}

// Hard inputs for the random-settings runs: noise, a full-scale square, DC and silence.
inline std::vector<float> hardInput(double sr, double secs) {
  const size_t frames = size_t(secs * sr) / wa::Quantum * wa::Quantum;
  auto x = noise(2 * frames, 9, 1.0f);
  for (size_t i = 0; i < frames; i++) {
    const size_t part = 4 * i / frames;
    if (part == 1) x[2 * i] = x[2 * i + 1] = (i / 50) % 2 ? 1.f : -1.f;
    if (part == 2) x[2 * i] = x[2 * i + 1] = 1.f;
    if (part == 3) x[2 * i] = x[2 * i + 1] = 0.f;
  }
  return x;
}

}  // namespace qvtest
