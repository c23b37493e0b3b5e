// The modular synth: processors alone on one thread, each with eight held voices of a built-in
// sound ("razor" at poly 8, "plain saw"), as voices per core in real time at several sample rates.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "builtin/synths/modular_engine.h"
#include "held.h"

using namespace synths;
using bench::Clock;
using bench::secs;

namespace {

const xyS& sound(const std::string& name) {
  static const auto ps = xyPresets();
  for (const auto& p : ps)
    if (p.name == name) return p.s;
  return ps[0].s;
}

// Seconds of one thread's time to render `audio` seconds of `procs` processors of eight voices.
double run(double sr, int procs, double audio, xyS s) {
  s.Poly = 8;
  std::vector<std::unique_ptr<xyProc>> ps;
  for (int i = 0; i < procs; i++)
    ps.push_back(bench::heldProc<xyProc, xyMsg>(sr, uint64_t(i + 1), xyCompile(s, 120), 40, [](xyProc&) {}));
  return bench::renderTime(ps, sr, audio);
}

}  // namespace

int main() {
  auto t0 = Clock::now();
  for (const auto& p : xyPresets()) xyCompile(p.s, 120);  // builds the tables they name
  std::printf("tables of the built-in sounds built in %.0f ms\n", 1000 * secs(t0));
  std::printf("\nprocessors with 8 held voices (target for razor: 128 voices a core, 32 in a quarter of one):\n");
  for (const char* name : {"razor", "plain saw"})
    for (double sr : {44100.0, 48000.0, 96000.0})
      for (int procs : {1, 4}) {
        double audio = 8.0 / procs;
        double cpu = run(sr, procs, audio, sound(name));
        double voices = 8.0 * procs * audio / cpu;
        std::printf("  %-9s %6.0f Hz, %d processor%s: %6.1f x real time, %6.0f voices a core\n", name, sr, procs,
                    procs > 1 ? "s" : " ", procs * audio / cpu, voices);
      }
  return 0;
}
