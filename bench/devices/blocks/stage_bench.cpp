// The block synth's stage on the main thread, headless with the embedded font: a paint of a full
// rack (32 blocks, 4 modulators, 12 wires; target under 1/10 of a 60 Hz frame, 1.67 ms), and one
// pointer move of a value drag and of a wire-amount drag, the latter a whole graph build and
// compile (targets under 1/20 of a frame each, 0.83 ms). Times are the thread's CPU time.
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "builtin/blocks/blocks.h"
#include "plat/plat.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"

using namespace blocks;

namespace {

double cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

xwState fullRack(xwRack& r) {
  xwState s = r.freshRack();
  s.Keys->put("voices", 1);
  const char* voice[] = {"wave", "noise", "string", "filter", "fold", "drive", "ring", "comb", "filter", "amp"};
  for (int i = 0; i < 22; i++) s.Voice.push_back(r.mkBlock(voice[i % 10]));
  s.Voice.push_back(r.mkSplit({r.mkBlock("wave")}, {r.mkBlock("tube")}));
  const char* shared[] = {"delay", "chorus", "verb", "width", "filter", "drive", "comb", "delay"};
  for (const char* t : shared) s.Shared.push_back(r.mkBlock(t));
  for (const char* t : {"env", "lfo", "random", "steps"}) s.Mods.push_back(r.mkBlock(t));
  int wires = 0;
  for (auto& b : xwBlocksIn(s.Voice)) {
    const xwDef* d = xwFind(b->T);
    for (auto& in : d->ins)
      if (!in.audio && wires < 12) {
        s.Plugs.push_back(xwRack::mkPlug(s.Mods[size_t(wires % 4)], b, in.k, 0.3));
        wires++;
      }
  }
  return s;
}

}  // namespace

int main() {
  if (!ui::loadFonts().empty()) return 2;
  plat::headless::start(900, 600);
  ui::uiKit.theme("dark", 1);
  ui::hooks.winSize = [](double& w, double& h) {
    w = 900;
    h = 600;
  };
  ui::ui.init();
  ui::fixedNow = 100000;
  devices::Host h;
  h.name = "modulo";
  h.scale = [] { return 1.0; };
  auto in = xw24Create(h);
  auto d = xwOf(*in);
  in->el->R = {0, 0, 900, 600};
  ui::ui.body->Add(in->el);
  in->layout();
  ui::ui.layoutDone();
  d->rack.st = fullRack(d->rack);
  d->rack.sendGraph();
  std::printf("rack: %d blocks, %zu modulators, %zu wires\n", blockCount(d->rack.st), d->rack.st.Mods.size(),
              d->rack.st.Plugs.size());

  auto c = ui::newCtx();
  plat::Image img(900, 600);
  const int n = 400;
  for (int pass = 0; pass < 2; pass++) {
    double t0 = cpu();
    for (int i = 0; i < n; i++) {
      ui::fixedNow += 16.7;
      if (pass == 0) c->beginSize(900, 600);
      else c->begin(img);
      d->paintRack(d->surf.begin(*c));
      c->flush();
    }
    double ms = 1000 * (cpu() - t0) / n;
    std::printf("paint of the full rack%s %7.3f ms (target under 1.67 ms)\n",
                pass == 0 ? ", batched only           " : ", rasterised by software", ms);
  }

  // A value drag: one press, then moves.
  const xwHit* v = nullptr;
  for (auto& x : d->view.hits)
    if (x.kind == "val" && x.st) v = &x;
  const xwHit* a = nullptr;
  for (auto& x : d->view.hits)
    if (x.kind == "pamt") a = &x;
  if (!v || !a) return 3;
  double vx = (v->x0 + v->x1) / 2, vy = (v->y0 + v->y1) / 2;
  double ax = (a->x0 + a->x1) / 2, ay = (a->y0 + a->y1) / 2;
  for (int kind = 0; kind < 2; kind++) {
    double x = kind == 0 ? vx : ax, y = kind == 0 ? vy : ay;
    d->press(x, y, 0);
    d->move(x + 10, y, false);
    const int m = 2000;
    double t0 = cpu();
    for (int i = 0; i < m; i++) d->move(x + 10 + (i % 100), y, false);
    double ms = 1000 * (cpu() - t0) / m;
    d->release(x, y, nullptr);
    std::printf("one move of a %s %7.3f ms (target under 0.83 ms)\n",
                kind == 0 ? "value drag       " : "wire-amount drag ", ms);
  }
  in->dispose();
  plat::headless::stop();
  return 0;
}
