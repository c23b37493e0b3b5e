// The additive processors alone on one thread, as multiples of real time: du-2 with eight held
// voices of the default sound (as voices a core) and at its full budget (16 voices of unison 7),
// xo-3 with eight voices, and each one's 4 s of silence after its notes against its note speed.
#include <chrono>
#include <cstdio>
#include <vector>

#include "builtin/additive/additive_bass.h"
#include "builtin/additive/curtain_synth.h"

using namespace additive;

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Seconds of thread time to render `audio` seconds; the processor keeps its state across calls.
template <class F>
double timed(double sr, double audio, F quantum) {
  int n = int(audio * sr / 128);
  auto t0 = Clock::now();
  for (int q = 0; q < n; q++) quantum(q);
  return since(t0);
}

// n notes held at velocity 0.8, from `first` up in steps of `step`.
template <class Msg, class Proc, class Kind>
void hold(Proc& p, Kind on, int n, int first, int step) {
  for (int i = 0; i < n; i++) {
    Msg m;
    m.t = on;
    m.n = first + step * i;
    m.v = 0.8;
    p.send(0, m);
  }
}

}  // namespace

int main() {
  std::vector<float> l(128), r(128);
  for (double sr : {44100.0, 48000.0}) {
    // du-2, the device's default sound, eight held notes.
    xrUI u;
    xrProc a(sr, 1);
    xrMsg p;
    p.t = xrKind::p;
    p.p = xrBuild(u, 120, 12, false, 1);
    a.send(0, p);
    hold<xrMsg>(a, xrKind::on, 8, 36, 3);
    double t = 0;
    double s = timed(sr, 4, [&](int q) { a.render(l.data(), r.data(), nullptr, 128, t = q * 128 / sr); });
    double rt = 4 / s;
    std::printf("du-2 %5.0f Hz: 8 voices %6.1fx real time = %6.0f voices a core (target 128)\n", sr, rt, 8 * rt);
    xrMsg pn;
    pn.t = xrKind::panic;
    a.send(0, pn);
    double q0 = timed(sr, 4, [&](int q) { a.render(l.data(), r.data(), nullptr, 128, t + q * 128 / sr); });
    std::printf("du-2 %5.0f Hz: 4 s of silence after the notes %6.2fx the note speed (target 0.9)\n", sr, s / q0);

    // du-2 at the full budget.
    xrProc b(sr, 2);
    u.uni = 7;
    u.voices = 16;
    p.p = xrBuild(u, 120, 12, false, 1);
    b.send(0, p);
    hold<xrMsg>(b, xrKind::on, 16, 30, 2);
    double sf = timed(sr, 2, [&](int q) { b.render(l.data(), r.data(), nullptr, 128, q * 128 / sr); });
    std::printf("du-2 %5.0f Hz: 16 voices of unison 7 %6.1fx real time (target 3)\n", sr, 2 / sf);

    // xo-3 with eight voices.
    xoProc c(sr, 3);
    hold<xoMsg>(c, xoKind::on, 8, 48, 2);
    double sx = timed(sr, 4, [&](int q) { c.render(l.data(), r.data(), 128, q * 128 / sr); });
    std::printf("xo-3 %5.0f Hz: 8 voices %6.1fx real time (target 50)\n", sr, 4 / sx);
    xoMsg xp;
    xp.t = xoKind::panic;
    c.send(0, xp);
    double sq = timed(sr, 4, [&](int q) { c.render(l.data(), r.data(), 128, (q + 2000) * 128 / sr); });
    std::printf("xo-3 %5.0f Hz: 4 s of silence after the notes %6.2fx the note speed (target 0.9)\n", sr, sx / sq);
  }
}
