// The multisample processor alone on one thread: 16 held voices of a stereo looped 44.1 kHz sample
// at 48 kHz with the filter envelope moving, as voices per core in real time (target: at least
// 256, so 64 voices in a quarter of a core), for a crossfading forward loop and a ping-pong loop.
// Then the instrument's panel (street map, sound panel, flat editor) painted headless with 128
// zones, against 1/8 of a 60 Hz frame; the fastest of three runs counts.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "builtin/samplers/multisample.h"
#include "plat/plat.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/ui.h"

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

// Milliseconds for one paint of the whole panel with 128 zones, one a key from 0 to 127, each on
// a sample of the demo set.
double raster = 1e9;

double panelMs() {
  ui::ui = ui::UI{};
  ui::hooks = ui::Hooks{};
  ui::hooks.winSize = [](double& w, double& h) {
    w = 900;
    h = 600;
  };
  ui::fixedNow = 10000;
  ui::ui.init();
  plat::headless::start(900, 600);
  if (!ui::loadFonts().empty()) std::printf("  (fonts missing: text not measured)\n");
  ui::uiKit.skin = "flat";
  ui::uiKit.theme("dark", 1);
  auto c = ui::newCtx();
  plat::Image img(900, 600);
  double best = 1e9;
  {
    wa::ContextP ac = wa::NewOffline(2, 48000, 48000);
    devices::Host h;
    h.ac = ac;
    h.out = ac->Destination();
    h.scale = [] { return 1.0; };
    h.playing = [] { return true; };
    h.name = "keys";
    ac->Begin(&h);
    devices::InstP in = xm128Create(h);
    ac->End();
    xmDevP d = xmDevOf(*in);
    std::vector<xmZone> zs;
    for (int k = 0; k < 128; k++) {
      const xmZone& src = d->zones[size_t(std::min<int>(int(d->zones.size()) - 1, k * int(d->zones.size()) / 128))];
      xmZone z = src;
      z.Id = k + 1, z.Lo = k, z.Hi = k, z.VLo = k % 2 ? 64 : 0, z.VHi = k % 2 ? 127 : 63;
      zs.push_back(z);
    }
    d->zones = zs;
    d->zonesDirty = true;
    d->sel = 61;
    in->el->R = {0, 0, 900, 600};
    ui::ui.body->Add(in->el);
    in->layout();
    // The painters' own work: the frame's drawing batched into a context bound to no image, so
    // the software rasteriser of this headless run, which a window's GPU does not share, is left
    // out; it is printed apart.
    for (int run = 0; run < 3; run++) {
      const int frames = 60;
      auto t0 = Clock::now();
      for (int f = 0; f < frames; f++) {
        ui::fixedNow += 16;
        in->draw();
        c->beginSize(900, 600);
        ui::ui.layoutDone();
        ui::ui.paint(*c, *ui::ui.body);
        c->flush();
      }
      best = std::min(best, 1000 * std::chrono::duration<double>(Clock::now() - t0).count() / frames);
      t0 = Clock::now();
      for (int f = 0; f < 10; f++) {
        ui::fixedNow += 16;
        in->draw();
        c->begin(img);
        ui::ui.layoutDone();
        ui::ui.paint(*c, *ui::ui.body);
        c->flush();
      }
      raster = std::min(raster, 1000 * std::chrono::duration<double>(Clock::now() - t0).count() / 10);
    }
    ui::ui.body->Remove(in->el.get());
  }
  c.reset();
  plat::headless::stop();
  return best;
}

}  // namespace

int main() {
  double fwd = 0, ping = 0;
  for (int k = 0; k < 3; k++) fwd = std::max(fwd, voicesPerCore(1)), ping = std::max(ping, voicesPerCore(2));
  std::printf("xm-128 processor, 16 held stereo voices at 48 kHz, filter envelope moving\n");
  std::printf("  crossfading forward loop: %.0f voices per core (target 256)\n", fwd);
  std::printf("  ping-pong loop:           %.0f voices per core (target 256)\n", ping);
  double ms = panelMs(), frame = 1000.0 / 60 / 8;
  std::printf("xm-128 panel with 128 zones (street map, sound panel, flat editor): %.2f ms a paint (target %.2f)\n", ms,
              frame);
  std::printf("  the same frame rasterised by the headless software renderer: %.2f ms (not counted)\n", raster);
  return fwd >= 256 && ping >= 256 && ms <= frame ? 0 : 1;
}
