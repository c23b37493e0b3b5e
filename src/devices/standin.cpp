// The stand-in: what a channel holds for a device whose kind this build cannot make.
#include "devices/standin.h"

#include "devices/frames.h"
#include "ui/kit.h"

namespace devices {

namespace {

const ui::Font headFont{false, 14, 0, true};
const ui::Font lineFont{true, 11, 0.02, false};
const ui::Font noteFont{false, 11, 0.02, false};

// The settings as they were saved, never edited here: a device of another build reads them back.
struct standT {
  base::ObjP saved;
  std::string reason;
  int rev = 0;
};

}  // namespace

InstP standIn(const Host& h, const std::string& code, bool instrument, const base::ObjP& saved,
              const std::string& reason) {
  auto st = std::make_shared<standT>();
  st->saved = saved ? base::cloneObj(saved) : nullptr;
  st->reason = reason;
  ui::DevP d = kitFrame(code, "not available");
  if (instrument) {
    // An instrument's panel is the tall one; the stand-in keeps the height the real one would have.
    d->fx = false;
    d->el->R.H = 600;
    d->body->R.H = 600 - 42;
  }
  ui::ElP box = ui::mkBox(d->body, "box missing");
  std::string shown = code;
  box->Paint = [st, shown](ui::Ctx& c, ui::El& e) {
    c.down(ui::pal[4], 0, 0, e.R.W, e.R.H, 3);
    c.domText("device not available", headFont, ui::pal[3], "left", 16, 16, e.R.W - 32, 20);
    c.domText(shown, lineFont, ui::pal[6], "left", 16, 44, e.R.W - 32, 16);
    c.domText(st->reason, noteFont, ui::pal[5], "left", 16, 68, e.R.W - 32, 16);
    c.domText("its saved state stays in the project and is saved back unchanged", noteFont, ui::pal[5], "left", 16,
              88, e.R.W - 32, 16);
  };
  auto in = std::make_shared<Inst>();
  in->el = d->el;
  in->bar = d;
  in->resize = [] {};
  std::weak_ptr<ui::El> wb = box;
  std::weak_ptr<ui::Dev> wd = d;
  in->layout = [wb, wd] {
    auto b = wb.lock();
    auto dv = wd.lock();
    if (!b || !dv) return;
    ui::flexRow(dv->items, 16, 0, 866, 39, 16);
    b->R = {16, 16, 866, dv->body->R.H - 32};
  };
  in->layout();
  if (instrument) {
    // Silent: the notes it is sent go nowhere, as nothing here can play them.
    auto r = std::make_shared<NoteRange>();
    r->lo = 24;
    r->hi = 96;
    in->notes = r;
  } else if (h.ac) {
    // An effect passes its input through, so that the rest of the chain still sounds.
    auto g = h.ac->CreateGain();
    in->input = g;
    in->output = g;
  }
  // A deep copy each time: callers may edit what they are handed.
  in->getParams = [st]() -> base::ObjP { return st->saved ? base::cloneObj(st->saved) : nullptr; };
  // Only values the saved record already holds are taken, so that nothing of it is lost or added
  // by a caller that knows the kind's settings only in part.
  in->setParams = [st](const base::Obj& s) {
    if (!st->saved) return;
    bool changed = false;
    for (const auto& e : s.kv) {
      base::Value* at = st->saved->find(e.K);
      if (!at || at->isUndef()) continue;
      if (base::toJSON(*at) == base::toJSON(e.V)) continue;
      *at = base::cloneJSON(e.V);
      changed = true;
    }
    if (changed) st->rev++;
  };
  in->vals = [] { return base::newObj(); };
  in->keyRev = [st] { return st->rev; };
  return in;
}

}  // namespace devices
