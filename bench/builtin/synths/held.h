// What the synthesiser benchmarks share: processors with eight held voices, and the time one
// thread takes to render them.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "wa/wa.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double secs(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// A processor P at sr, seeded seed, playing the compiled sound pp: the sound is sent, then
// `more` runs (messages the sound needs before notes), then eight notes from `low` three
// semitones apart at velocity .8 are held.
template <class P, class M, class PP, class F>
std::unique_ptr<P> heldProc(double sr, uint64_t seed, PP pp, double low, F more) {
  auto p = std::make_unique<P>(sr, seed);
  M m;
  m.t = synths::msgT::sound, m.p = std::move(pp);
  p->send(m, 0);
  more(*p);
  for (int v = 0; v < 8; v++) {
    M on;
    on.t = synths::msgT::on, on.n = low + 3 * v, on.v = .8;
    p->send(on, 0);
  }
  return p;
}

// Seconds of one thread's time to render `audio` seconds of the processors, quantum by quantum.
template <class P>
double renderTime(std::vector<std::unique_ptr<P>>& ps, double sr, double audio) {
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

}  // namespace bench
