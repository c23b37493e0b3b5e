// Any text as the saved settings of a pet room on a channel: given at creation and through
// setParams into a seeded room, followed by steps of the world and a paint of the room; every
// pet stays finite and bounded, and the settings written back read again to the same text.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "builtin/visual/pet.h"
#include "builtin/visual/visual.h"
#include "devices/devices.h"
#include "song/song.h"
#include "ui/gfx.h"
#include "wa/wa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    visual::registerVisual();
    return true;
  }();
  (void)once;
  auto [v, ok] = base::parseJSON(std::string(reinterpret_cast<const char*>(data), size));
  if (!ok || !v.objP()) return 0;
  visual::xm3Reset();
  song::tracks.clear();
  auto ac = wa::NewContext(48000);
  devices::Host h;
  h.ac = ac;
  h.scale = [] { return 1.0; };
  h.preset = v.objP();
  auto in = devices::findDef("xm-3")->create(h);
  auto t = std::make_shared<song::Track>();
  t->dev = "du-2";
  t->name = "fuzz";
  auto dev = std::make_shared<devices::Device>();
  dev->inst = in;
  t->fx.push_back(dev);
  song::tracks.push_back(t);
  double now = 1;
  for (int i = 0; i < 3; i++) visual::xm3Tick(now += 0.016);
  in->setParams(*v.objP());
  auto d = visual::xm3Of(*in);
  auto c = ui::newCtx();
  c->beginSize(900, 300);
  for (int i = 0; i < 30; i++) {
    visual::xm3Tick(now += 0.016);
    for (const auto& p : visual::xm3Pets) {
      if (!std::isfinite(p->x) || p->g.Eyes > 16 || p->g.Legs > 16 || !(p->g.Sq >= 0.5)) std::abort();
      visual::xm3DrawPet(*c, *p, *p->room, now);
    }
  }
  if (d->statusText().size() > 48 + 3 && d->statusText() != "nobody home") std::abort();
  std::string text = base::toJSON(base::Value(in->getParams()));
  in->setParams(*in->getParams());
  if (base::toJSON(base::Value(in->getParams())) != text) std::abort();
  song::tracks.clear();
  visual::xm3Reset();
  return 0;
}
