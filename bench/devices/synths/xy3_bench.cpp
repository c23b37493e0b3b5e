// The modular synth: processors alone on one thread, each with eight held voices of a built-in
// sound ("razor" at poly 8, "plain saw"), as voices per core in real time at several sample rates.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "devices/synths/xy3proc.h"

using namespace synths;
using Clock = std::chrono::steady_clock;

namespace {

double secs(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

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
  for (int i = 0; i < procs; i++) {
    auto p = std::make_unique<xyProc>(sr, uint64_t(i + 1));
    xyMsg m;
    m.t = "p", m.p = xyCompile(s, 120);
    p->send(m, 0);
    for (int v = 0; v < 8; v++) {
      xyMsg on;
      on.t = "on", on.n = 40 + 3 * v, on.v = .8;
      p->send(on, 0);
    }
    ps.push_back(std::move(p));
  }
  std::vector<float> L(128), R(128);
  wa::Port out{{L.data(), R.data()}, 2};
  int64_t quanta = int64_t(audio * sr / 128);
  auto t0 = Clock::now();
  for (int64_t q = 0; q < quanta; q++)
    for (auto& p : ps) {
      std::fill(L.begin(), L.end(), 0.f);
      std::fill(R.begin(), R.end(), 0.f);
      p->Process({}, std::span<const wa::Port>(&out, 1), double(q) * 128 / sr);
    }
  return secs(t0);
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
