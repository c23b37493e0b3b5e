// Sidechain links: which channel keys a device, kept by id and name across loads and deletions.
#include <algorithm>
#include <cmath>

#include "audio/mixer.h"
#include "ui/glyphs.h"
#include "ui/timers.h"

namespace devices {

namespace {

const base::Value* field(const base::Obj& s, const char* k) { return s.find(k); }

}  // namespace

void scLink::set(const std::shared_ptr<song::Track>& c) {
  if (unhook) {
    auto u = std::move(unhook);
    unhook = nullptr;
    u();
  }
  auto prev = ref.lock();
  ref = c;
  id = 0;
  name.clear();
  if (c) {
    id = song::ensureId(*c);
    if (host && host->sidechain.connect) unhook = host->sidechain.connect(*c, dest);
  }
  if (change && c != prev) change();
}

void scLink::watch() {
  if (!host) return;
  // A copy of the device inside a freeze or bounce render binds its key itself.
  if (host->ac && host->ac->Offline() && host->ac != song::ac) return;
  if (auto r = ref.lock()) {
    if (host->sidechain.alive && !host->sidechain.alive(*r)) {
      int64_t keepId = id;
      std::string keepName = r->name;
      set(nullptr);
      id = keepId;
      name = keepName;
    }
    return;
  }
  if (id == 0 && name.empty()) return;
  if (!host->sidechain.list) return;
  auto l = host->sidechain.list();
  if (id > 0) {
    for (auto& it : l) {
      auto c = it.ref.lock();
      if (!c) continue;
      if (song::ensureId(*c) == id) {
        set(c);
        return;
      }
    }
    return;
  }
  for (auto& it : l) {
    auto c = it.ref.lock();
    if (c && c->name == name) {
      set(c);
      return;
    }
  }
}

base::ObjP scLink::save() const {
  std::string n;
  int64_t i = 0;
  if (auto r = ref.lock()) {
    i = song::ensureId(*r);
    n = r->name;
  } else {
    n = name;
    i = id;
    if (i == 0 && !n.empty() && host && host->sidechain.list)
      for (auto& it : host->sidechain.list())
        if (auto c = it.ref.lock(); c && c->name == n) {
          i = song::ensureId(*c);
          break;
        }
  }
  auto o = base::newObj();
  o->Set("sc", n);
  if (i != 0) o->Set("scid", double(i));
  return o;
}

void scLink::saveTo(base::Obj& o) const {
  auto s = save();
  for (auto& kv : s->kv) o.Set(kv.K, kv.V);
}

std::string scLink::label() const {
  auto r = ref.lock();
  return r ? r->name : name;
}

void scLink::load(const base::Obj& s) {
  std::optional<std::string> sc;
  if (auto* v = field(s, "sc"))
    if (auto* t = v->str()) sc = *t;
  std::optional<double> scid;
  if (auto* v = field(s, "scid")) scid = song::numOf(*v);
  // Ids are whole numbers of at least 1 that fit a channel id; anything else is no id at all.
  if (scid && std::isfinite(*scid) && *scid >= 1 && *scid < 9.0e15) {
    int64_t want = int64_t(std::floor(*scid));
    if (auto r = ref.lock(); r && song::ensureId(*r) == want) return;
    set(nullptr);
    id = want;
    name = sc ? *sc : std::string();
    return;
  }
  if (!sc) return;
  if (sc->empty()) {
    if (!ref.expired() || ref.lock() || id != 0 || !name.empty()) set(nullptr);
    return;
  }
  if (auto r = ref.lock(); r && r->name == *sc) return;
  set(nullptr);
  name = *sc;
}

void scLink::pick(double x, double y, double w, double h) {
  (void)w;
  if (!host || !host->sidechain.list || !host->menu) return;
  auto l = host->sidechain.list();
  std::vector<std::string> labels{"none"};
  for (auto& it : l) labels.push_back(it.name);
  std::weak_ptr<scLink> self;
  for (auto& s : host->scs)
    if (s.get() == this) self = s;
  host->menu(labels, x, y + h + 4, [self, l](int k) {
    auto me = self.lock();
    if (!me) return;
    if (k <= 0) {
      me->set(nullptr);
      return;
    }
    if (size_t(k - 1) < l.size()) me->set(l[size_t(k - 1)].ref.lock());
  });
}

scLinkP newScLink(Host& h, wa::NodeP dest, std::function<void()> change) {
  auto l = std::make_shared<scLink>();
  l->host = &h;
  l->dest = std::move(dest);
  l->change = std::move(change);
  h.scs.push_back(l);
  if (h.preset && !h.preset->kv.empty()) l->load(*h.preset);
  std::weak_ptr<scLink> w = l;
  h.timers.push_back(ui::setIntervalQuiet([w] {
    if (auto p = w.lock()) p->watch();
  }, 500));
  return l;
}

ui::BtnP scButton(ui::Dev& bar, const scLinkP& l, const std::string& tip, const ui::WdP& before, double w) {
  std::weak_ptr<scLink> wl = l;
  auto b = ui::tb(bar.bar, "sc none", ui::Font{false, 11, 0, false}, [wl](ui::Btn& btn) {
    auto p = wl.lock();
    if (!p) return;
    double k = btn.ak > 0 ? btn.ak : 1;
    p->pick(btn.ax, btn.ay, btn.R.W * k, btn.R.H * k);
  });
  b->W = w;
  b->Align = "left";
  b->Clip = true;
  b->Title = tip;
  b->Fn = [wl] {
    auto p = wl.lock();
    auto r = p ? p->ref.lock() : nullptr;
    return r ? "sc " + r->name : std::string("sc none");
  };
  ui::Btn* raw = b.get();
  auto paint = b->Paint;
  b->Paint = [wl, raw, paint](ui::Ctx& c, ui::El& e) {
    auto p = wl.lock();
    raw->On = p && p->ref.lock();
    if (paint) paint(c, e);
  };
  l->btn = b;
  auto it = std::find(bar.items.begin(), bar.items.end(), before);
  if (before && it != bar.items.end())
    bar.items.insert(it, b);
  else
    bar.items.push_back(b);
  return b;
}

void gOuts(ui::Ctx& c, const std::string& color) {
  ui::gl(c, color, {2.5, 8, 7, 8});
  ui::gl(c, color, {7, 8, 13.5, 3.5});
  ui::gl(c, color, {7, 8, 13.5, 8});
  ui::gl(c, color, {7, 8, 13.5, 12.5});
}

ui::BtnP multiBtn(ui::Dev& bar, const Host& h) {
  std::function<bool()> on = h.multiOn;
  std::function<void(bool)> set = h.multiSet;
  auto b = ui::tb(bar.bar, "multi out", ui::Font{false, 11, 0, false}, [on, set](ui::Btn&) {
    if (on && set) set(!on());
  });
  b->Glyph = gOuts;
  b->HoverLine = true;
  b->Title =
      "multi out: every voice gets its own channel with its own effects, master module, mute and solo, and leaves the "
      "main output of this channel. click again to remove those channels";
  ui::Btn* raw = b.get();
  auto paint = b->Paint;
  b->Paint = [on, raw, paint](ui::Ctx& c, ui::El& e) {
    raw->On = on && on();
    if (paint) paint(c, e);
  };
  return b;
}

base::ObjP scRebase(const base::Obj& s, const std::shared_ptr<song::Track>& r, const song::Track& t) {
  auto o = base::newObj();
  for (auto& kv : s.kv)
    if (kv.K != "sc" && kv.K != "scid") o->Set(kv.K, kv.V);
  if (!s.Has("sc") && !s.Has("scid")) return o;
  if (r && r.get() != &t && song::indexOf(r.get()) >= 0) {
    o->Set("sc", r->name);
    o->Set("scid", double(song::ensureId(*r)));
  } else {
    o->Set("sc", std::string());
  }
  return o;
}

}  // namespace devices
