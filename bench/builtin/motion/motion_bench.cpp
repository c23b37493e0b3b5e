// Speed of the modulation effects' processors as a multiple of real time on one core: each alone
// on 60 s of stereo noise at 48 kHz, then 1 s of noise followed by 4 s of silence, which must run
// at 0.9 times the noise speed or better (no slowdown on decaying subnormal state).
//
//   motion_bench          every measurement, with its target
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "builtin/motion/motion.h"

using namespace motion;

namespace {

const double SR = 48000;

// Seconds of wall time to run `noise` seconds of noise, then `quiet` seconds of silence, through
// the processor; the second number is the silence's share.
std::pair<double, double> run(wa::Proc& p, double noise, double quiet) {
  std::mt19937 g(1);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  float in[2][wa::Quantum], o[2][wa::Quantum];
  wa::Port ip{{in[0], in[1]}, 2}, op{{o[0], o[1]}, 2};
  auto quanta = [&](double secs, bool loud) {
    auto t0 = std::chrono::steady_clock::now();
    for (int64_t q = 0; q < int64_t(secs * SR / wa::Quantum); q++) {
      for (int i = 0; i < wa::Quantum; i++) in[0][i] = loud ? u(g) : 0.f, in[1][i] = loud ? u(g) : 0.f;
      p.Process(std::span<const wa::Port>(&ip, 1), std::span<const wa::Port>(&op, 1), 0);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  double a = quanta(noise, true);
  double b = quiet > 0 ? quanta(quiet, false) : 0;
  return {a, b};
}

int failures = 0;

void report(const char* name, const std::function<std::shared_ptr<wa::Proc>()>& make, double target) {
  auto p = make();
  auto [t, _] = run(*p, 60, 0);
  double x = 60 / t;
  auto q = make();
  auto [tn, ts] = run(*q, 1, 4);
  double loud = 1 / tn, quiet = 4 / ts, ratio = quiet / loud;
  bool ok = x >= target && ratio >= 0.9;
  failures += !ok;
  std::printf("%-28s %8.0fx real time (target %gx); silence after noise at %.2f of the noise speed (target 0.9)%s\n",
              name, x, target, ratio, ok ? "" : "  BELOW TARGET");
}

}  // namespace

int main() {
  report("chorus, six voices", [] {
    auto p = std::make_shared<xc3Proc>(SR);
    p->voices = 1;
    return p;
  }, 200);
  report("ring, shift 0.5 wobble 0.5", [] {
    auto p = std::make_shared<xr1Proc>(SR);
    p->shift = 0.5, p->wob = 0.5;
    return p;
  }, 200);
  report("flanger, through zero, notes", [] {
    auto p = std::make_shared<xfProc>(SR);
    p->rate = 0.5, p->ctr = 0.002, p->swing = 0.0015, p->fb = 0.6, p->dry = 0.7, p->wet = 0.7, p->mode = 2;
    p->width = 1, p->tz = true;
    xfMsg m;
    m.t = xfMsg::note, m.n = 57, m.on = true;
    p->arrive(m);
    return p;
  }, 200);
  for (int src : {0, 1, 2})
    for (int n : {8, 24}) {
      char name[64];
      std::snprintf(name, sizeof name, "phaser, %d stages, %s", n, src == 0 ? "lfo" : src == 1 ? "env" : "s&h");
      report(name, [src, n] {
        auto p = std::make_shared<xf6Proc>(SR);
        p->p.Stages = (n - 2) / 22.0, p->p.Fb = 0.78, p->p.Range = 0.6, p->p.Rate = 0.5, p->p.Src = src;
        p->p.Tab = xf6Shape("limp", [] { return 0.5; });
        p->m = xf6Map(p->p);
        p->ok = true;
        return p;
      }, n == 24 ? 100 : 200);
    }
  return failures ? 1 : 0;
}
