// Speed of the pitch effects' processors as a multiple of real time on one core: each alone on
// 60 s of stereo noise at 48 kHz, then 1 s of noise followed by 4 s of silence, which must run at
// 0.9 times the noise speed or better (no slowdown on decaying subnormal state).
//
//   pitch_bench          every measurement, with its target
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "builtin/pitch/pitch.h"

using namespace pitch;

namespace {

const double SR = 48000;

// Seconds of wall time to run `noise` seconds of noise, then `quiet` seconds of silence, through
// the processor (two inputs, the second silent).
std::pair<double, double> run(wa::Proc& p, double noise, double quiet) {
  std::mt19937 g(1);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  float in[2][wa::Quantum], o[2][wa::Quantum];
  wa::Port ports[2] = {{{in[0], in[1]}, 2}, {{nullptr, nullptr}, 0}};
  wa::Port op{{o[0], o[1]}, 2};
  double t = 0;
  auto quanta = [&](double secs, bool loud) {
    auto t0 = std::chrono::steady_clock::now();
    for (int64_t q = 0; q < int64_t(secs * SR / wa::Quantum); q++) {
      for (int i = 0; i < wa::Quantum; i++) in[0][i] = loud ? u(g) : 0.f, in[1][i] = loud ? u(g) : 0.f;
      p.Process(std::span<const wa::Port>(ports, 2), std::span<const wa::Port>(&op, 1), t);
      t += wa::Quantum / SR;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  double a = quanta(noise, true);
  double b = quiet > 0 ? quanta(quiet, false) : 0;
  return {a, b};
}

int failures = 0;

// The fastest of three runs, so a busy moment of the machine does not count against it.
void report(const char* name, const std::function<std::shared_ptr<wa::Proc>()>& make, double target) {
  double x = 0, ratio = 0;
  for (int k = 0; k < 3; k++) {
    auto p = make();
    auto [t, _] = run(*p, 60, 0);
    x = std::max(x, 60 / t);
    auto q = make();
    auto [tn, ts] = run(*q, 1, 4);
    ratio = std::max(ratio, (4 / ts) / (1 / tn));
  }
  bool ok = x >= target && ratio >= 0.9;
  failures += !ok;
  std::printf("%-34s %8.0fx real time (target %gx); silence after noise at %.2f of the noise speed (target 0.9)%s\n",
              name, x, target, ratio, ok ? "" : "  BELOW TARGET");
}

std::shared_ptr<wa::Proc> retune(bool low) {
  auto p = std::make_shared<xk7Proc>(SR);
  xk7Live l;
  l.edo = 12, l.key = 0, l.tau = 0.05, l.human = 0.3, l.keep = 1, l.low = low;
  for (int i = 0; i < 12; i++) l.st[size_t(i)] = 1;
  p->p = l;
  return p;
}

std::shared_ptr<wa::Proc> vocoder(double bands, int voices) {
  auto p = std::make_shared<xv40Proc>(SR);
  p->p = xv40Build({bands, 0.5, 0.5, 1}, {}, SR, false, true);
  for (int i = 0; i < voices; i++) p->apply(true, 40 + 2 * i, 1);
  return p;
}

}  // namespace

int main() {
  report("tuner", [] { return std::make_shared<xt53Proc>(SR); }, 100);
  report("retune", [] { return retune(false); }, 50);
  report("retune, low latency", [] { return retune(true); }, 50);
  report("vocoder, 40 bands, 16 voices", [] { return vocoder(1, 16); }, 50);
  report("vocoder, 16 bands, 16 voices", [] { return vocoder(0.25, 16); }, 150);
  return failures ? 1 : 0;
}
