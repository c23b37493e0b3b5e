// The block synth's stage under any sequence of pointer gestures on any rack text: each input is
// a rack text, a zero byte, then 6-byte gestures (kind, x, y, flag) played through the painter
// and the editor headless. Nothing may crash; afterwards the chains hold at most 32 blocks, the
// modulators at most 4, no gesture is left running, and the rack's text reads back as itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "builtin/blocks/blocks.h"
#include "plat/plat.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"

using namespace blocks;

namespace {
struct rig {
  devices::Host h;
  devices::InstP in;
  xwDevP d;
  std::unique_ptr<ui::Ctx> c;
  rig() {
    ui::loadFonts();
    ui::hooks.winSize = [](double& w, double& hh) {
      w = 900;
      hh = 600;
    };
    ui::ui.init();
    ui::fixedNow = 100000;
    h.scale = [] { return 1.0; };
    in = xw24Create(h);
    d = xwOf(*in);
    in->el->R = {0, 0, 900, 600};
    ui::ui.body->Add(in->el);
    in->layout();
    ui::ui.layoutDone();
    c = ui::newCtx();
  }
  void paint() {
    ui::fixedNow += 16;
    c->beginSize(900, 600);
    d->paintRack(d->surf.begin(*c));
    c->flush();
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static rig r;
  const char* p = reinterpret_cast<const char*>(data);
  const void* z = std::memchr(p, 0, size);
  size_t n = z ? size_t(static_cast<const char*>(z) - p) : size;
  auto st = xwReadRack(std::string_view(p, n));
  r.d->drag.reset();
  r.d->view = xwView{};
  r.d->rack.st = st ? std::move(*st) : xwSounds[0].make(r.d->rack);
  r.d->rack.repairRack();
  r.d->rack.sendGraph();
  r.paint();
  for (size_t i = n + 1; i + 6 <= size; i += 6) {
    const uint8_t* g = data + i;
    double x = double(g[1] | (g[2] << 8)) / 65535.0 * 920 - 10, y = double(g[3] | (g[4] << 8)) / 65535.0 * 620 - 10;
    ui::Ev e;
    e.X = r.d->stage->ax + x, e.Y = r.d->stage->ay + y;
    e.Step = (g[5] & 1) ? 1 : -1;
    e.DY = (g[5] & 2) ? 1e6 : 100 * e.Step;
    switch (g[0] % 8) {
      case 0: r.d->press(x, y, 0); break;
      case 1:
      case 2: r.d->move(x, y, g[5] & 4); break;
      case 3: r.d->release(x, y, &e); break;
      case 4: r.d->dblclick(x, y); break;
      case 5: r.d->wheel(x, y, e); break;
      case 6: r.d->leave(); break;
      default: r.paint(); break;
    }
  }
  r.d->release(0, 0, nullptr);
  r.paint();
  if (r.d->drag) std::abort();
  if (blockCount(r.d->rack.st) > 32 || r.d->rack.st.Mods.size() > 4) std::abort();
  std::string t = r.d->rack.stateText();
  auto back = xwReadRack(t);
  if (!back || xwRackText(*back) != t) std::abort();
  return 0;
}
