// The wavetable synth: each table's build time, then processors alone on one thread with eight
// held voices each (the default sound with oscillator B at .5, unison 1), as voices per core in
// real time at several sample rates.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#endif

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

// Whether the vector forms hand back with the upper register halves clean ("yes"), where the
// processor can tell (xgetbv 1). Left in use, every plain instruction after them pays a penalty on
// many processors; only an optimised build shows it (the sanitised one calls and clears).
const char* upperClean() {
#if defined(__x86_64__) && defined(__GNUC__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__builtin_cpu_supports("avx2") || !__get_cpuid_count(0xd, 1, &a, &b, &c, &d) || !(a & 4)) return "unknown";
  const auto inUse = [] {
    uint32_t lo, hi;
    asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(1));
    return (lo & 4) != 0;
  };
  std::vector<float> t0(xzLen, .25f), t1(xzLen, -.5f);
  std::vector<double> phs(128), bl(128), br(128), x(128);
  for (int i = 0; i < 128; i++) phs[size_t(i)] = 2047.5 - 16 * i, x[size_t(i)] = .1 * i - 6;
  bool clean = true;
  for (int n : {0, 3, 4, 5, 8, 128}) {
    xzOscMix(t0.data(), t1.data(), .3, .7, .3, phs.data(), bl.data(), br.data(), n);
    clean &= !inUse();
    xzTanhs(x.data(), n);
    clean &= !inUse();
  }
  return clean ? "yes" : "NO";
#else
  return "unknown";
#endif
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
  std::printf("vector oscillator and tanh leave the upper register halves clean: %s\n", upperClean());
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
