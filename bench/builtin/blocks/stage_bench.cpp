// The block synth's stage on the main thread, headless with the embedded font: a paint of a full
// rack (32 blocks, 4 modulators, 12 wires; target under 1/10 of a 60 Hz frame, 1.67 ms), and one
// pointer move of a value drag and of a wire-amount drag, the latter a whole graph build and
// compile (targets under 1/20 of a frame each, 0.83 ms). Times are the thread's CPU time.
// The paint is the painter and its batches, what the processor does for a frame when a graphics
// card draws the triangles. What the batches ask of a rasteriser is counted, and the software
// renderer (headless and under Xvfb) is timed on them as a whole and by kind of triangle.
#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "builtin/blocks/blocks.h"
#include "plat/plat.h"
#include "ui/batch.h"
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
  // What one paint asks of the renderer: batches, triangles and the pixels their bounding boxes
  // span within the clip (what a rasteriser walks), text glyphs apart.
  struct {
    int flushes = 0;
    long tris = 0, texTris = 0;
    double area = 0, texArea = 0;
    long hist[4] = {};
    double harea[4] = {};
  } work;
  c->onFlush = [&](const ui::Ctx& cx) {
    work.flushes++;
    const plat::Vertex* v = cx.vs.data();
    const uint32_t* ix = cx.is.data();
    for (size_t i = 0; i + 2 < cx.is.size(); i += 3) {
      const plat::Vertex &a = v[ix[i]], &b = v[ix[i + 1]], &e = v[ix[i + 2]];
      double x0 = std::max<double>(double(cx.clip.x0), std::min({a.x, b.x, e.x}));
      double x1 = std::min<double>(double(cx.clip.x1), std::max({a.x, b.x, e.x}));
      double y0 = std::max<double>(double(cx.clip.y0), std::min({a.y, b.y, e.y}));
      double y1 = std::min<double>(double(cx.clip.y1), std::max({a.y, b.y, e.y}));
      double ar = x1 > x0 && y1 > y0 ? (x1 - x0) * (y1 - y0) : 0;
      // A solid shape samples one texel; a glyph spans its box on the atlas page.
      bool tex = !(a.u == b.u && b.u == e.u && a.v == b.v && b.v == e.v);
      if (!tex) work.hist[ar < 4 ? 0 : ar < 64 ? 1 : ar < 1024 ? 2 : 3]++, work.harea[ar < 4 ? 0 : ar < 64 ? 1 : ar < 1024 ? 2 : 3] += ar;
      (tex ? work.texTris : work.tris)++;
      (tex ? work.texArea : work.area) += ar;
    }
  };
  ui::fixedNow += 16.7;
  c->beginSize(900, 600);
  d->paintRack(d->surf.begin(*c));
  c->flush();
  std::printf("one paint asks: %d batches, %ld triangles spanning %.0f pixels, %ld glyph triangles spanning %.0f\n",
              work.flushes, work.tris, work.area, work.texTris, work.texArea);
  std::printf("  solid triangles by span: <4 px %ld (%.0f), <64 %ld (%.0f), <1024 %ld (%.0f), larger %ld (%.0f)\n", work.hist[0], work.harea[0], work.hist[1], work.harea[1], work.hist[2], work.harea[2], work.hist[3], work.harea[3]);
  // The same batches replayed into an image by kind, to see which the software renderer spends on.
  {
    std::vector<plat::Vertex> vs;
    std::array<std::vector<uint32_t>, 5> parts;
    std::vector<plat::ClipRect> clips;
    c->onFlush = [&](const ui::Ctx& cx) {
      uint32_t base = uint32_t(vs.size());
      vs.insert(vs.end(), cx.vs.data(), cx.vs.data() + cx.vs.size());
      const plat::Vertex* v = cx.vs.data();
      const uint32_t* ix = cx.is.data();
      for (size_t i = 0; i + 2 < cx.is.size(); i += 3) {
        const plat::Vertex &a = v[ix[i]], &b = v[ix[i + 1]], &e = v[ix[i + 2]];
        double ar = (std::max({a.x, b.x, e.x}) - std::min({a.x, b.x, e.x})) * (std::max({a.y, b.y, e.y}) - std::min({a.y, b.y, e.y}));
        bool tex = !(a.u == b.u && b.u == e.u && a.v == b.v && b.v == e.v);
        int k = tex ? 4 : ar < 4 ? 0 : ar < 64 ? 1 : ar < 1024 ? 2 : 3;
        for (int j = 0; j < 3; j++) parts[size_t(k)].push_back(base + ix[i + size_t(j)]);
      }
    };
    c->beginSize(900, 600);
    d->paintRack(d->surf.begin(*c));
    c->flush();
    c->onFlush = nullptr;
    const char* names[5] = {"solid <4 px", "solid <64", "solid <1024", "solid larger", "glyphs"};
    for (int k = 0; k < 5; k++) {
      double t0 = cpu();
      for (int i = 0; i < 100; i++)
        img.drawTriangles(vs.data(), int(vs.size()), parts[size_t(k)].data(), int(parts[size_t(k)].size()), ui::atlas::page(0),
                          plat::Blend::SourceOver, plat::ClipRect{0, 0, 900, 600});

      std::vector<uint8_t> px(900 * 600 * 4);
      img.readPixels(px.data());
      std::printf("  rasterising %-13s %6zu triangles %7.3f ms\n", names[k], parts[size_t(k)].size() / 3, 1000 * (cpu() - t0) / 100);
    }
  }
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
