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
#include "proc_run.h"

using namespace motion;

namespace {

const double SR = qvbench::ProcRate;

int failures = 0;

void report(const char* name, const std::function<std::shared_ptr<wa::Proc>()>& make, double target) {
  failures += !qvbench::procReport(name, make, target);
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
