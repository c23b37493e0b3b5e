// The missing plug-in placeholder: keeps a plug-in device's saved settings as they are, passes an
// effect's sound through and keeps an instrument silent, and tells what is missing.
#include <cctype>
#include <set>

#include "devices/frames.h"
#include "plugins/device.h"
#include "plugins/plugins.h"
#include "ui/kit.h"

namespace plugins {

namespace {

const ui::Font headFont{false, 14, 0, true};

// Keyed by address, so dispose must take an instance out before its memory can be used for another
// one.
std::set<const devices::Inst*>& holders() {
  static std::set<const devices::Inst*> s;
  return s;
}
// The placeholders whose plug-in is still being opened.
std::set<const devices::Inst*>& loadings() {
  static std::set<const devices::Inst*> s;
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower((unsigned char)c));
  return s;
}

// One record shared by a placeholder's closures: a change to it shows in the next paint and the
// next getParams without touching the instance.
struct keptT {
  base::ObjP kept;  // null until a whole record was given
  int rev = 0;
  // What the box says: its heading, the reason and what follows from it.
  std::string head, why, then;
};

const char* missingThen = "the saved state stays in the project. install the plugin and open the project again";

devices::InstP holder(devices::Host& h, const plugInfo& info, const std::shared_ptr<keptT>& st);

}  // namespace

// A loading placeholder is in both sets, so this is true for it too; a failed load leaves it here
// and only ends isLoading.
bool isPlaceholder(const devices::Inst* in) { return in && holders().count(in) > 0; }
bool isLoading(const devices::Inst* in) { return in && loadings().count(in) > 0; }

// Fills the bar in the order format, label, vendor, spacer, and returns the label so that the
// caller can rename it later.
ui::TxtP plugBar(ui::Dev& d, const plugInfo& info, const std::string& label) {
  auto f = ui::span(d.bar, info.format, headFont);
  d.items.push_back(f);
  auto l = ui::span(d.bar, label, devices::labelFont, [] { return ui::pal[5]; });
  d.items.push_back(l);
  std::string v = info.vendor;
  size_t a = 0, b = v.size();
  while (a < b && std::isspace((unsigned char)v[a])) a++;
  while (b > a && std::isspace((unsigned char)v[b - 1])) b--;
  v = lower(v.substr(a, b - a));
  // A vendor that is blank after trimming adds no item, which avoids an empty gap in the row.
  if (!v.empty()) d.items.push_back(ui::span(d.bar, v, devices::labelFont, [] { return ui::pal[9]; }));
  d.items.push_back(ui::spacer(d.bar));
  return l;
}

devices::InstP plugMissing(devices::Host& h, const plugInfo& info, const std::string& reason) {
  auto st = std::make_shared<keptT>();
  st->head = "missing plugin";
  st->why = lower(reason);
  st->then = missingThen;
  return holder(h, info, st);
}

// Builds an ordinary placeholder with a loading text and hands the opener a wait record. The
// opener reports failure through fail, which turns the same device into a missing one in place,
// and can see from gone that the device was disposed meanwhile.
devices::InstP plugLoading(devices::Host& h, const plugInfo& info, std::shared_ptr<plugWait>& wait) {
  auto st = std::make_shared<keptT>();
  st->head = "loading plugin";
  st->why = "the plugin is starting";
  st->then = info.kind == "instrument" ? "it sounds once it runs" : "the sound passes through dry until it runs";
  devices::InstP in = holder(h, info, st);
  const devices::Inst* key = in.get();
  loadings().insert(key);
  wait = std::make_shared<plugWait>();
  // Held weakly, so a waiting opener doesn't keep the saved settings of a removed device alive.
  std::weak_ptr<keptT> ws = st;
  wait->fail = [ws, key](const std::string& reason) {
    loadings().erase(key);
    if (auto s = ws.lock()) {
      s->head = "missing plugin";
      s->why = lower(reason);
      s->then = missingThen;
    }
  };
  std::weak_ptr<plugWait> ww = wait;
  // The holder's own dispose must still run, as it takes the instance out of the placeholder set.
  auto was = in->dispose;
  in->dispose = [was, key, ww] {
    loadings().erase(key);
    if (auto w = ww.lock()) w->gone = true;
    was();
  };
  return in;
}

namespace {

devices::InstP holder(devices::Host& h, const plugInfo& info, const std::shared_ptr<keptT>& st) {
  bool inst = info.kind == "instrument";
  ui::DevP d = ui::newDev(info.code, !inst);
  ui::TxtP label = plugBar(*d, info, plugLabel(info));
  ui::ElP box = ui::mkBox(d->body, "box missing");
  std::string fmt = info.format, id = lower(info.id);
  std::weak_ptr<ui::Txt> wl = label;
  box->Paint = [st, fmt, id, wl](ui::Ctx& c, ui::El& e) {
    double W = e.R.W;
    c.down(ui::pal[4], 0, 0, W, e.R.H, 3);
    c.domText(st->head, headFont, ui::pal[3], "left", 16, 16, W - 32, 19.6);
    std::string name;
    if (st->kept)
      if (auto [n, ok] = st->kept->Str("name"); ok && !n.empty()) name = lower(n);
    // Without a name in the kept record, the bar's label is shown.
    if (name.empty())
      if (auto l = wl.lock()) name = l->text();
    c.domText(name + "  " + fmt + "  " + id, devices::valueFont, ui::pal[6], "left", 16, 44, W - 32, 15.4);
    c.domText(st->why, devices::labelFont, ui::pal[5], "left", 16, 68, W - 32, 15.4);
    c.domText(st->then, devices::labelFont, ui::pal[5], "left", 16, 88, W - 32, 15.4);
  };
  auto in = std::make_shared<devices::Inst>();
  in->el = d->el;
  in->bar = d;
  in->label = label;
  in->draw = [] {};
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
  // Run once by hand so that the bar and box have their places before anyone asks for a layout; it
  // must follow the assignment above.
  in->layout();
  // An instrument takes notes and does nothing with them, yet still reports a range of 24 to 96.
  // An effect gets two joined gain nodes that pass the sound on; without an audio context it has
  // neither input nor output.
  if (inst) {
    in->trigger = [](double, double, double, double) {};
    in->noteOn = [](double, double) {};
    in->noteOff = [](double) {};
    auto r = std::make_shared<devices::NoteRange>();
    r->lo = 24;
    r->hi = 96;
    in->notes = r;
  } else if (h.ac) {
    auto gi = h.ac->CreateGain();
    auto go = h.ac->CreateGain();
    gi->Connect(go);
    in->input = gi;
    in->output = go;
  }
  std::string code = info.code, pname = info.name;
  // Returns a copy of the whole kept record, so fields this code knows nothing about survive a
  // save. Before any record was given, only the code and name are written.
  in->getParams = [st, code, pname]() -> base::ObjP {
    if (st->kept && !st->kept->kv.empty()) return base::cloneObj(st->kept);
    auto o = base::newObj();
    o->Set("plugin", base::Value(code));
    o->Set("name", base::Value(pname));
    return o;
  };
  // Works in two ways: an object with "state" or "plugin" replaces the whole record, and anything
  // else is a patch of single parameter values.
  in->setParams = [st, wl](const base::Obj& s) {
    if (s.Has("state") || s.Has("plugin")) {
      st->kept = base::cloneObj(std::make_shared<base::Obj>(s));
      st->rev++;
      // A label whose text comes from a function is left alone.
      if (auto [n, ok] = st->kept->Str("name"); ok && !n.empty())
        if (auto l = wl.lock(); l && !l->Fn) l->S = lower(n);
      return;
    }
    if (!st->kept) return;
    base::Value* pv = st->kept->find("params");
    base::Obj* p = pv ? pv->obj() : nullptr;
    if (!p) return;
    for (const auto& e : s.kv) {
      bool isNum = e.V.num() || e.V.integer();
      if (!isNum) continue;
      // Only numbers whose key already exists are stored: with a at 0.2, a patch of a 0.5 and b 1
      // sets a to 0.5 and drops b. The revision doesn't change.
      if (base::Value* at = p->find(e.K)) *at = e.V;
    }
  };
  // A copy, so callers can't alter the kept record through it; an empty object when there is no
  // record or no params in it.
  in->vals = [st]() -> base::ObjP {
    if (st->kept)
      if (base::Value* pv = st->kept->find("params"))
        if (auto o = pv->objP()) return base::cloneObj(o);
    return base::newObj();
  };
  in->defaults = []() -> base::ObjP { return base::newObj(); };
  // Moves on only when a whole record is set, not on a patch.
  in->keyRev = [st] { return st->rev; };
  // The raw address serves as a key only; capturing the shared pointer in dispose would make the
  // instance own itself.
  const devices::Inst* key = in.get();
  holders().insert(key);
  in->dispose = [key] { holders().erase(key); };
  return in;
}

}  // namespace

}  // namespace plugins
