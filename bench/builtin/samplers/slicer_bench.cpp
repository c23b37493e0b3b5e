// The slicing sampler: the processor alone on one thread with its 12 pads sounding (half of them
// stretched, every one looping and filtered with its envelope moving), as voices per core in real
// time (target 256); the loading path of a 20 s sound into a 48 kHz device (analysis, slicing,
// peaks, rate conversion, on the main thread) against 50x real time; the retune of 20 s to 19 edo
// against 20x. The fastest of three runs counts.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "builtin/samplers/slicer.h"

using namespace samplers;
using Clock = std::chrono::steady_clock;

namespace {

double secs(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A drum-like loop: decaying tones on each beat and noise bursts between, at 120 bpm.
std::vector<float> loopSound(double sr, double len) {
  std::vector<float> x(size_t(sr * len));
  uint32_t s = 99;
  for (size_t i = 0; i < x.size(); i++) {
    double t = double(i) / sr, b = std::fmod(t, 0.5), h = std::fmod(t + 0.25, 0.5);
    s = s * 1664525u + 1013904223u;
    double nz = double(s >> 8) / double(1 << 24) - 0.5;
    x[i] = float(0.6 * std::sin(2 * M_PI * 60 * b) * std::exp(-12 * b) + 0.3 * nz * std::exp(-40 * h) +
                 0.1 * std::sin(2 * M_PI * 220 * t));
  }
  return x;
}

double voicesPerCore() {
  const double sr = 48000;
  auto p = std::make_shared<xsProc>(sr);
  std::vector<std::vector<float>> bufs(26, std::vector<float>(128));
  std::vector<float> inb(128);
  std::vector<wa::Port> outs(13);
  for (int i = 0; i < 13; i++) outs[size_t(i)] = {{bufs[size_t(2 * i)].data(), bufs[size_t(2 * i + 1)].data()}, 2};
  wa::Port in{{inb.data(), nullptr}, 1};
  xsMsg b;
  b.t = xsKind::buf;
  b.buf = std::make_shared<const std::vector<float>>(loopSound(sr, 8));
  p->send(0, b);
  xsMsg pm;
  pm.t = xsKind::pads;
  for (int k = 0; k < 12; k++) {
    xsPad& q = pm.pads[size_t(k)];
    q.start = k / 12.0, q.end = (k + 1) / 12.0;
    q.oneshot = false, q.loop = 1 + k % 2, q.xfade = 0.3;
    q.stretch = k % 2 == 0, q.semi = k % 4 - 1.5;
    q.ftype = k % 3, q.cut = 0.6, q.res = 0.4, q.fAmt = 0.5, q.fDec = 0.4;
    q.H = 4, q.R = 0.3;
  }
  p->send(0, pm);
  for (int k = 0; k < 12; k++) {
    xsMsg m;
    m.t = xsKind::on, m.id = k + 1, m.pad = k, m.v = 0.8;
    p->send(0, m);
  }
  const double audio = 10;
  int64_t quanta = int64_t(audio * sr / 128);
  auto t0 = Clock::now();
  for (int64_t q = 0; q < quanta; q++) p->Process(std::span<const wa::Port>(&in, 1), outs, double(q) * 128 / sr);
  return 12 * audio / secs(t0);
}

// The loading path on a device of a 48 kHz context: a 20 s sound at 44.1 kHz.
double loadSpeed() {
  wa::ContextP ac = wa::NewOffline(2, 48000, 48000);
  devices::Host h;
  h.ac = ac;
  h.out = ac->Destination();
  h.scale = [] { return 1.0; };
  h.bpm = [] { return 120.0; };
  h.name = "vox";
  ac->Begin(&h);
  devices::InstP inst = xs12Create(h);
  ac->End();
  xsDevP d = xsDevOf(*inst);
  d->runBg = [](std::function<void()>) {};
  std::vector<float> x = loopSound(44100, 20);
  auto t0 = Clock::now();
  d->load(x, true, "transient", 44100);
  return 20 / secs(t0);
}

double retuneSpeed() {
  std::vector<float> x = loopSound(48000, 20);
  auto t0 = Clock::now();
  std::vector<float> y = xsTuneTimbre(x, 19, 48000);
  double s = secs(t0);
  return y.empty() ? 0 : 20 / s;
}

}  // namespace

int main() {
  double v = 0, l = 0, r = 0;
  for (int k = 0; k < 3; k++) {
    v = std::max(v, voicesPerCore());
    l = std::max(l, loadSpeed());
    r = std::max(r, retuneSpeed());
  }
  std::printf("xs-12 processor, 12 pads sounding (half stretched, looping, filtered) at 48 kHz: %.0f voices per core (target 256)\n", v);
  std::printf("xs-12 loading a 20 s sound into a 48 kHz device: %.0fx real time (target 50x)\n", l);
  std::printf("xs-12 retune of 20 s to 19 edo: %.0fx real time (target 20x)\n", r);
  return v >= 256 && l >= 50 && r >= 20 ? 0 : 1;
}
