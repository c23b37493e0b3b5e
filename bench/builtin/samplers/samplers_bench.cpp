// The multisample processor alone on one thread: 16 held voices of a stereo looped 44.1 kHz sample
// at 48 kHz with the filter envelope moving, as voices per core in real time (target: at least
// 256, so 64 voices in a quarter of a core), for a crossfading forward loop and a ping-pong loop.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "builtin/samplers/multisample.h"

using namespace samplers;
using Clock = std::chrono::steady_clock;

namespace {

double voicesPerCore(int loop) {
  auto s = std::make_shared<xmSmp>();
  s->id = "bench";
  s->sr = 44100;
  for (int c = 0; c < 2; c++) {
    std::vector<float> x(88200);
    for (size_t i = 0; i < x.size(); i++) x[i] = float(0.5 * std::sin(0.03 * double(i) * (1 + 0.01 * c)));
    s->ch.push_back(std::move(x));
  }
  xmPeaks(*s);
  xmZone z;
  z.Id = 1, z.Smp = "bench", z.Lo = 0, z.Hi = 127, z.VLo = 0, z.VHi = 127, z.Root = 60;
  z.LS = 0.2, z.LE = 0.8, z.XF = 0.05, z.Loop = loop;
  xmProc p(48000);
  xmMsg zm;
  zm.t = xmKind::zones;
  zm.zones = {xmRuntime(z, s.get())};
  p.send(0, zm);
  xmGlob g;
  g.FA = 0.5, g.FD = 2, g.FS = 0.2, g.FEnv = 0.6, g.Voices = 32;
  xmMsg pm;
  pm.t = xmKind::patch;
  pm.pt = eff(g, false);
  p.send(0, pm);
  for (int i = 0; i < 16; i++) {
    xmMsg m;
    m.t = xmKind::on, m.id = i + 1, m.n = 48 + i, m.vel = 0.8;
    p.send(0, m);
  }
  std::vector<float> L(128), R(128);
  const double audio = 10;
  int quanta = int(audio * 48000 / 128);
  auto t0 = Clock::now();
  for (int q = 0; q < quanta; q++) p.render(L.data(), R.data(), 128, q * 128 / 48000.0);
  double took = std::chrono::duration<double>(Clock::now() - t0).count();
  return 16 * audio / took;
}

}  // namespace

int main() {
  double fwd = voicesPerCore(1), ping = voicesPerCore(2);
  std::printf("xm-128 processor, 16 held stereo voices at 48 kHz, filter envelope moving\n");
  std::printf("  crossfading forward loop: %.0f voices per core (target 256)\n", fwd);
  std::printf("  ping-pong loop:           %.0f voices per core (target 256)\n", ping);
  return fwd >= 256 && ping >= 256 ? 0 : 1;
}
