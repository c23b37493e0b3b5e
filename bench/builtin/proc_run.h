// What the effect families' processor benchmarks share: a processor alone on 60 s of stereo noise
// at 48 kHz, then on 1 s of noise and 4 s of silence, which must run at 0.9 times the noise speed
// or better (no slowdown on decaying subnormal state); the fastest of three runs counts, so a busy
// moment of the machine does not count against it.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <utility>

#include "wa/wa.h"

namespace qvbench {

constexpr double ProcRate = 48000;

// Seconds of wall time to run `noise` seconds of noise, then `quiet` seconds of silence, through
// the processor (two inputs, the second silent), its time moving on with every quantum.
inline std::pair<double, double> procRun(wa::Proc& p, double noise, double quiet) {
  std::mt19937 g(1);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  float in[2][wa::Quantum], o[2][wa::Quantum];
  wa::Port ports[2] = {{{in[0], in[1]}, 2}, {{nullptr, nullptr}, 0}};
  wa::Port op{{o[0], o[1]}, 2};
  double t = 0;
  auto quanta = [&](double secs, bool loud) {
    auto t0 = std::chrono::steady_clock::now();
    for (int64_t q = 0; q < int64_t(secs * ProcRate / wa::Quantum); q++) {
      for (int i = 0; i < wa::Quantum; i++) in[0][i] = loud ? u(g) : 0.f, in[1][i] = loud ? u(g) : 0.f;
      p.Process(std::span<const wa::Port>(ports, 2), std::span<const wa::Port>(&op, 1), t);
      t += wa::Quantum / ProcRate;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  double a = quanta(noise, true);
  double b = quiet > 0 ? quanta(quiet, false) : 0;
  return {a, b};
}

// Prints one processor's measurement against its target; false when it falls short.
inline bool procReport(const char* name, const std::function<std::shared_ptr<wa::Proc>()>& make, double target) {
  double x = 0, ratio = 0;
  for (int k = 0; k < 3; k++) {
    auto p = make();
    auto [t, _] = procRun(*p, 60, 0);
    x = std::max(x, 60 / t);
    auto q = make();
    auto [tn, ts] = procRun(*q, 1, 4);
    ratio = std::max(ratio, (4 / ts) / (1 / tn));
  }
  bool ok = x >= target && ratio >= 0.9;
  std::printf("%-34s %8.0fx real time (target %gx); silence after noise at %.2f of the noise speed (target 0.9)%s\n",
              name, x, target, ratio, ok ? "" : "  BELOW TARGET");
  return ok;
}

}  // namespace qvbench
