// Speed of the pitch effects' processors as a multiple of real time on one core: each alone on
// 60 s of stereo noise at 48 kHz, then 1 s of noise followed by 4 s of silence, which must run at
// 0.9 times the noise speed or better (no slowdown on decaying subnormal state).
//
//   pitch_bench          every measurement, with its target
//   pitch_bench WORD     only the measurements whose names hold WORD (e.g. "16 bands")
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "builtin/pitch/pitch.h"
#include "proc_run.h"

using namespace pitch;

namespace {

const double SR = qvbench::ProcRate;

int failures = 0;
const char* only = nullptr;

void report(const char* name, const std::function<std::shared_ptr<wa::Proc>()>& make, double target) {
  if (only && !std::strstr(name, only)) return;
  failures += !qvbench::procReport(name, make, target);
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

int main(int argc, char** argv) {
  if (argc > 1) only = argv[1];
  report("tuner", [] { return std::make_shared<xt53Proc>(SR); }, 100);
  report("retune", [] { return retune(false); }, 50);
  report("retune, low latency", [] { return retune(true); }, 50);
  report("vocoder, 40 bands, 16 voices", [] { return vocoder(1, 16); }, 50);
  report("vocoder, 16 bands, 16 voices", [] { return vocoder(0.25, 16); }, 150);
  return failures ? 1 : 0;
}
