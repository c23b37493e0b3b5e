// The drum synth: the processor alone on one thread with 40 hits sounding (every model, both kits,
// re-struck as they end), as hits per core in real time at several rates (target: at least 256,
// the 40-hit cap in under a sixth of a core); then `settle` rendering the eight 2 s previews at
// 16 kHz (target: within one 60 Hz frame); then one paint of the panel, the step strip of a clip
// with a beat over the voice editor, headless with the embedded font (target: the strip and the
// editor under 1/8 of a frame, 2.08 ms; the thread's CPU time).
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "builtin/drums/drum_panel.h"
#include "builtin/drums/drums.h"
#include "plat/plat.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "ui/ui.h"

using namespace drums;
using Clock = std::chrono::steady_clock;

namespace {

double secs(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A kit of long voices covering every model: kit A, kit B, and the sample model.
xd8Kit longKit(const xd8Kit& base, bool sample) {
  xd8Kit k = base;
  for (auto& v : k) v.Len = 2;
  if (sample) k[6].Model = 4, k[6].Smp = "s1_1";
  return k;
}

double hitsPerCore(double sr) {
  xd8Proc p(sr);
  xd8Smp s;
  s.sr = sr;
  for (int i = 0; i < int(2 * sr); i++) s.x.push_back(float(0.5 * ((i * 7919) % 1000) / 1000.0));
  std::unordered_map<std::string, const xd8Smp*> one;
  one.emplace("s1_1", &s);
  auto node = one.extract(one.begin());
  p.takeSmp(node);
  xd8Kit a = longKit(xd8KitA(), true), b = longKit(xd8KitB(), false);
  std::vector<std::vector<float>> buf(10, std::vector<float>(128));
  std::vector<wa::Port> outs(9);
  outs[0].n = 2, outs[0].ch[0] = buf[0].data(), outs[0].ch[1] = buf[1].data();
  for (int k = 1; k < 9; k++) outs[size_t(k)].n = 1, outs[size_t(k)].ch[0] = buf[size_t(k) + 1].data();
  const double audio = 20;
  const int quanta = int(audio * sr / 128);
  double t = 0, busy = 0;
  int struck = 0;
  for (int q = 0; q < quanta; q++) {
    // keep 40 hits sounding, alternating kits; the voice choice avoids the hat/open choke
    if (q % 2000 == 0) {
      xd8Kit k = (q / 2000) % 2 ? b : a;
      p.takeKit(k);
    }
    const int order[6] = {0, 1, 2, 5, 6, 7};
    while (p.hs.size() < size_t(kMaxHits)) p.hit(hitMsg{0, order[struck++ % 6], 1, 0});
    auto t0 = Clock::now();
    p.Process({}, outs, t);
    busy += secs(t0);
    t += 128 / sr;
  }
  return kMaxHits * audio / busy;
}

double cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The panel's paint: the page's draw step, then the strip and the editor painted and flushed.
void panelPaint() {
  if (!ui::loadFonts().empty()) return;
  plat::headless::start(900, 600);
  ui::uiKit.theme("dark", 1);
  ui::hooks.winSize = [](double& w, double& h) {
    w = 900;
    h = 600;
  };
  ui::ui.init();
  ui::fixedNow = 100000;
  auto ac = wa::NewOffline(2, 4800, 48000);
  auto clip = std::make_shared<song::Clip>();
  clip->q = 4;
  for (int step = 0; step < 16; step++)
    for (int row = 0; row < kVoices; row++)
      if ((step * 7 + row * 3) % 5 < 2) {
        song::Note n;
        n.t = step / 4.0, n.d = 0.25, n.n = row, n.v = 1;
        clip->notes.push_back(n);
      }
  devices::Host h;
  h.ac = ac;
  h.out = ac->Destination();
  h.name = "drums";
  h.scale = [] { return 1.0; };
  h.clip = [clip] { return clip; };
  h.playing = [] { return true; };
  h.beat = [] { return 1.3; };
  ac->Begin(&h);
  auto in = xd8Create(h);
  ac->End();
  in->el->R = {0, 0, 900, 600};
  ui::ui.body->Add(in->el);
  in->layout();
  ui::ui.layoutDone();
  auto c = ui::newCtx();
  plat::Image img(900, 600);
  // The painter and its batches (what the processor does when a graphics card draws the
  // triangles), then the same with the software renderer filling the image.
  for (bool raster : {false, true}) {
    const int rounds = 200;
    double best = 1e9, sum = 0;
    for (int r = 0; r < rounds + 5; r++) {
      ui::fixedNow += 16.7;
      double t0 = cpu();
      if (in->draw) in->draw();
      if (raster)
        c->begin(img);
      else
        c->beginSize(900, 600);
      ui::ui.paint(*c, *ui::ui.body);
      c->flush();
      double dt = cpu() - t0;
      if (r >= 5) best = std::min(best, dt), sum += dt;
    }
    std::printf("panel paint%s, strip of %zu notes over the editor: %.3f ms mean, %.3f ms best (1/8 frame: 2.08 ms)\n",
                raster ? " into the software renderer" : "", clip->notes.size(), 1000 * sum / rounds, 1000 * best);
  }
  ui::ui.body->Remove(in->el.get());
  plat::headless::stop();
}

}  // namespace

int main() {
  std::printf("processor alone, 40 hits sounding:\n");
  for (double sr : {44100.0, 48000.0, 96000.0}) {
    double h = hitsPerCore(sr);
    std::printf("  %6.0f Hz  %7.0f hits per core in real time  (40 hits: %.3f of a core; target 256 = 1/6.4)\n", sr, h,
                kMaxHits / h);
  }
  xd8Kit k = xd8KitA();
  for (auto& v : k) v.Len = 2;
  auto t0 = Clock::now();
  const int rounds = 20;
  for (int r = 0; r < rounds; r++)
    for (auto& v : k) xd8Render(nullptr, 16000, v);
  std::printf("eight 2 s previews at 16 kHz: %.2f ms (one 60 Hz frame: 16.7 ms)\n", 1000 * secs(t0) / rounds);
  panelPaint();
  return 0;
}
