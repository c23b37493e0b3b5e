// The modal mallets' and the FM keys' processors alone on one thread: forty voices of "marimba"
// with three trees, "e.piano" and "pad", as voices per core in real time at several rates
// (targets 512, 256 and 64), then four seconds of silence after the notes, as a multiple of real
// time beside the rate with the notes (target: at least 0.9 of it).
#include <chrono>
#include <cstdio>
#include <vector>

#include "builtin/keyboards/keyboards.h"

using namespace keyboards;
using Clock = std::chrono::steady_clock;

namespace {

struct speed {
  double voices, notesRT, silenceRT;
};

template <class Render>
double timeIt(double audio, double sr, Render render) {
  const int quanta = int(audio * sr / 128);
  auto t0 = Clock::now();
  for (int k = 0; k < quanta; k++) render(k);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

speed mallets(double sr) {
  xiS s;
  s.Inst = 0, s.Trees = 3, s.Ring = 1, s.Mal = 0.5;  // long rings, so all forty sound throughout
  xiProc p(sr);
  xiMsg m;
  m.t = xiT::p;
  m.cut = xiCut(s), m.tr = {xiTremRate(s), xiTremDepth(s)};
  p.send(0, m);
  for (int i = 0; i < 40; i++) {
    xiMsg on;
    on.t = xiT::on;
    on.v = xiBuild(s, 36 + i, 0.8, sr).release();
    p.send(0, on);
  }
  std::vector<float> L(128), R(128);
  const double audio = 2;
  const double busy = timeIt(audio, sr, [&](int k) { p.render(L.data(), R.data(), 128, k * 128 / sr); });
  xiMsg pz;
  pz.t = xiT::panic;
  p.send(0, pz);
  for (int k = 0; k < int(sr / 128); k++) p.render(L.data(), R.data(), 128, audio + k * 128 / sr);
  p.reap();
  const double quiet = timeIt(4, sr, [&](int k) { p.render(L.data(), R.data(), 128, audio + 1 + k * 128 / sr); });
  return {40 * audio / busy, audio / busy, 4 / quiet};
}

speed fmkeys(double sr, size_t preset) {
  xjS s = xjDefault();
  xjProc p(sr);
  xjMsg m;
  m.t = xjT::p;
  m.cut = xjHazeCut(s.Haze), m.wd = xjWowDepth(s.Wow), m.wr = xjWowRate(s.Wow), m.fd = xjFlutter(s.Wow);
  m.hiss = xjHiss(s.Haze);
  p.send(0, m);
  const xjPatch patch = xjPresets()[preset];
  for (int i = 0; i < 40; i++) {
    xjMsg on;
    on.t = xjT::on;
    on.v = xjBuild(patch, s.Slow, 36 + i, 0.6, 0, sr).release();
    p.send(0, on);
  }
  std::vector<float> b[4];
  for (auto& x : b) x.resize(128);
  auto run = [&](double t0, int k) { p.render(b[0].data(), b[1].data(), b[2].data(), b[3].data(), 128, t0 + k * 128 / sr); };
  const double audio = 2;
  const double busy = timeIt(audio, sr, [&](int k) { run(0, k); });
  xjMsg pz;
  pz.t = xjT::panic;
  p.send(0, pz);
  for (int k = 0; k < int(sr / 128); k++) run(audio, k);
  p.reap();
  const double quiet = timeIt(4, sr, [&](int k) { run(audio + 1, k); });
  return {40 * audio / busy, audio / busy, 4 / quiet};
}

void report(const char* name, double sr, double target, const speed& s) {
  std::printf("%-8s %6.0f Hz  %7.0f voices per core (target %3.0f)  silence %7.1fx real time, %5.1f of the notes' rate\n",
              name, sr, s.voices, target, s.silenceRT, s.silenceRT / s.notesRT);
}

}  // namespace

int main() {
  for (double sr : {44100.0, 48000.0, 96000.0}) {
    report("marimba", sr, 512, mallets(sr));
    report("e.piano", sr, 256, fmkeys(sr, 0));
    report("pad", sr, 64, fmkeys(sr, 2));
  }
  return 0;
}
