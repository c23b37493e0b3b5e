// The wavetable synth: each table's build time, then processors alone on one thread with eight
// held voices each (the default sound with oscillator B at .5, unison 1), as voices per core in
// real time at several sample rates.
#include <cmath>
#include <cstdio>
#include <vector>

#include "builtin/synths/wavetable.h"
#include "held.h"

using namespace synths;
using bench::Clock;
using bench::secs;

namespace {

// Seconds of one thread's time to render `audio` seconds of `procs` processors.
double run(double sr, int procs, double audio, const xzS& s) {
  std::vector<std::unique_ptr<xzProc>> ps;
  const float* tab = xzTable(s.A.Tab).data.data();
  for (int i = 0; i < procs; i++)
    ps.push_back(bench::heldProc<xzProc, xzMsg>(sr, uint64_t(i + 1), xzCompile(s, 120), 48, [&](xzProc& p) {
      for (int o = 0; o < 2; o++) {
        xzMsg t;
        t.t = msgT::table, t.o = o, t.d = tab;
        p.send(t, 0);
      }
    }));
  return bench::renderTime(ps, sr, audio);
}

}  // namespace

int main() {
  std::printf("table builds (each once per process):\n");
  for (const auto& n : xzTableNames()) {
    auto t0 = Clock::now();
    xzTable(n);
    std::printf("  %-6s %7.1f ms\n", n.c_str(), 1000 * secs(t0));
  }
  double worst = 0;
  {
    auto t0 = Clock::now();
    for (int i = 0; i < 2000000; i++) {
      double x = -12 + 24 * i / 2000000.0;
      worst = std::max(worst, std::fabs(xzTanh(x) - std::tanh(x)));
    }
    std::printf("tanh: largest difference from std::tanh %.2g (%.1f ns a call with the check)\n", worst,
                1e9 * secs(t0) / 2000000);
  }
  xzS s = xzInit();
  s.B.Lvl = .5;
  std::printf("\nprocessors with 8 held voices (target: 256 voices a core, 64 in a quarter of one):\n");
  for (double sr : {44100.0, 48000.0, 96000.0})
    for (int procs : {1, 8}) {
      double audio = 10.0 / procs;
      double cpu = run(sr, procs, audio, s);
      double voices = 8.0 * procs * audio / cpu;
      std::printf("  %6.0f Hz, %d processor%s: %6.1f x real time, %6.0f voices a core\n", sr, procs,
                  procs > 1 ? "s" : " ", procs * audio / cpu, voices);
    }
  s.A.Uni = s.B.Uni = 5;
  double cpu = run(48000, 1, 5, s);
  std::printf("  48000 Hz, unison 5 on both: %6.0f voices a core\n", 8 * 5 / cpu);
  return 0;
}
