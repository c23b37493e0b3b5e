// The string machine's and the piano's processors alone on one thread, as multiples of real
// time: xe-4 with eight held notes (bow and machine), the piano with ten keys struck hard and the
// pedal down (its oscillator budget reached) and with one held key; and the piano's table build
// against a quarter of a 60 Hz frame (a randomize glide builds one a frame).
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "builtin/keyboards/keyboards.h"

using namespace keyboards;

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Real-time multiple of rendering `audio` seconds, quantum by quantum.
double speed(wa::Proc& p, double sr, double audio) {
  float l[128], r[128];
  wa::Port o;
  o.ch[0] = l, o.ch[1] = r, o.n = 2;
  int n = int(audio * sr / 128);
  auto t0 = Clock::now();
  for (int q = 0; q < n; q++) p.Process({}, std::span<const wa::Port>(&o, 1), q * 128 / sr);
  return audio / since(t0);
}

std::unique_ptr<xkTabs> piano(xkProc& p, const xkP& P, double sr) {
  auto tb = std::make_unique<xkTabs>();
  xkBuild(*tb, P, sr);
  tb->busy = 1;
  xkMsg m;
  m.t = xkK::p, m.p = std::make_shared<const xkP>(P), m.tb = tb.get();
  p.send(m, 0);
  return tb;
}

}  // namespace

int main() {
  for (double sr : {44100.0, 48000.0, 96000.0}) {
    xe4Proc s(sr);
    s.p = {0.5, 0.7, 0.5, 0.5, 0.3};
    s.ok = true;
    for (int i = 0; i < 8; i++) {
      xe4Msg m;
      m.t = xe4K::on, m.n = 48 + 3 * i, m.v = 0.8;
      s.send(m, 0);
    }
    std::printf("xe-4  %5.0f Hz: 8 held notes        %7.1fx real time (target 40)\n", sr, speed(s, sr, 4));

    xkP loud;
    loud.Pedal = 1;
    xkProc a(sr);
    auto ta = piano(a, loud, sr);
    for (int k = 0; k < 10; k++) {
      xkMsg m;
      m.t = xkK::on, m.n = 28 + 5 * k, m.v = 1;
      a.send(m, 0);
    }
    double ra = speed(a, sr, 2);
    // Besides the budget's floor of 3, twice what the scalar strings rendered (8.4x at 48 kHz).
    std::printf("xk-88 %5.0f Hz: 10 keys hard, pedal %7.1fx real time (target 3; twice the scalar %.1fx: %.1f), %d oscillators\n",
                sr, ra, 8.4 * 48000 / sr, 2 * 8.4 * 48000 / sr, a.osc);

    xkProc b(sr);
    auto tb = piano(b, xkP{}, sr);
    xkMsg m;
    m.t = xkK::on, m.n = 60, m.v = 0.7;
    b.send(m, 0);
    std::printf("xk-88 %5.0f Hz: one held key         %7.1fx real time (target 40)\n", sr, speed(b, sr, 4));

    auto bundle = std::make_unique<xkTabs>();
    const int builds = 20;
    auto t0 = Clock::now();
    for (int i = 0; i < builds; i++) {
      xkP P;
      P.Stiff = 0.2 + 0.01 * i;
      xkBuild(*bundle, P, sr);
    }
    double ms = 1000 * since(t0) / builds;
    std::printf("xk-88 %5.0f Hz: table build          %7.2f ms (target under %.2f ms)\n", sr, ms, 1000.0 / 60 / 4);
  }
}
