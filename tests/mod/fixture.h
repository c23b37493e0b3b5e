// A song on an offline context with small devices of its own: a parameter device, an LFO and a
// channel strip with the macro panel and two expression sources, registered like any kind.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/jobs.h"
#include "base/toast.h"
#include "devices/keys.h"
#include "mod/mod.h"
#include "song/fixture.h"

namespace modtest {

// The values of a parameter device and what was done to it.
struct Knobs {
  double cut = 0.5, res = 0.5, amt = 0.5;
  bool on = false;
  int sets = 0, reads = 0;
};

inline std::vector<std::shared_ptr<Knobs>>& knobs() {
  static std::vector<std::shared_ptr<Knobs>> k;
  return k;
}

// An LFO whose output the test sets; it adds up the elapsed time it was given.
struct Lfo {
  mod::modSrcP src;
  double v = 0, ran = 0;
  std::vector<std::pair<bool, double>> gates;
};

inline std::vector<std::shared_ptr<Lfo>>& lfos() {
  static std::vector<std::shared_ptr<Lfo>> l;
  return l;
}

// The channel strip's sources, in registration order: eight macros, then two expression sources.
struct Strip {
  mod::macroPanelP panel;
  std::array<mod::modSrcP, 2> ex;
  ui::DevP dev;
  double vol = 0.8;
  std::vector<mod::modSrc*> exprs() const { return {ex[0].get(), ex[1].get()}; }
};

inline std::vector<std::shared_ptr<Strip>>& strips() {
  static std::vector<std::shared_ptr<Strip>> s;
  return s;
}

// "tq-1": four values ("cut", "res", "amt" numbers, "on" a bool) on a panel with one tile each;
// "tl-1": an LFO; "master": the channel strip.
inline void registerModKinds() {
  using devices::DevDef;
  using devices::Host;
  using devices::Inst;
  devices::registerKind(DevDef{"tq-1", "effect", "filter", 900, 300, false, [](Host&) {
    auto i = std::make_shared<Inst>();
    auto k = std::make_shared<Knobs>();
    knobs().push_back(k);
    Knobs* kp = k.get();
    auto ps = std::make_shared<std::array<devices::Param, 3>>();
    const char* names[] = {"cut", "res", "amt"};
    ui::DevP fr = ui::newDev("tq-1", true);
    auto tiles = std::make_shared<std::vector<ui::Tile>>();
    for (int n = 0; n < 3; n++) {
      (*ps)[size_t(n)].Name = names[n];
      double* f = n == 0 ? &kp->cut : n == 1 ? &kp->res : &kp->amt;
      (*ps)[size_t(n)].V = *f;
      tiles->push_back(ui::kitTile(fr->body, (*ps)[size_t(n)], {}, [f](devices::Param& p) { *f = p.V; }));
      ui::Tile& t = tiles->back();
      t.box->R = {16.0 + 120 * n, 16, 100, 80};
    }
    // The tiles show the device's own values, whoever set them.
    i->draw = [ps, kp] {
      (*ps)[0].V = kp->cut;
      (*ps)[1].V = kp->res;
      (*ps)[2].V = kp->amt;
    };
    i->el = fr->el;
    auto values = [kp] {
      auto o = base::newObj();
      o->Set("cut", kp->cut);
      o->Set("res", kp->res);
      o->Set("amt", kp->amt);
      o->Set("on", kp->on);
      return o;
    };
    i->getParams = [values, k] { return values(); };
    // Counted: the pass reads a device's values once, and once more only after writing to it.
    i->vals = [values, kp] {
      kp->reads++;
      return values();
    };
    i->setParams = [kp, ps](const base::Obj& o) {
      kp->sets++;
      if (auto [x, ok] = o.Num("cut"); ok) kp->cut = x;
      if (auto [x, ok] = o.Num("res"); ok) kp->res = x;
      if (auto [x, ok] = o.Num("amt"); ok) kp->amt = x;
      if (auto [x, ok] = o.Bool("on"); ok) kp->on = x;
    };
    i->resize = [tiles, fr] { (void)tiles; (void)fr; };
    return i;
  }});
  devices::registerKind(DevDef{"tl-1", "effect", "lfo", 900, 300, false, [](Host& h) {
    auto i = std::make_shared<Inst>();
    auto l = std::make_shared<Lfo>();
    lfos().push_back(l);
    l->src = std::make_shared<mod::modSrc>();
    mod::modSrc& s = *l->src;
    s.kind = "lfo";
    s.span = {-1, 1};
    s.max = 8;
    s.name = [] { return std::string("lfo"); };
    Lfo* lp = l.get();
    s.tick = [lp](double, double el) {
      lp->ran += el;
      lp->src->val = lp->v;
    };
    s.note = [lp](bool on, double t) { lp->gates.push_back({on, t}); };
    if (auto [t, ok] = h.preset->Str("targets"); ok) mod::modTgtLoad(s, t);
    ui::DevP fr = ui::newDev("tl-1", true);
    i->el = fr->el;
    i->getParams = [lp, l] {
      auto o = base::newObj();
      o->Set("rate", 0.5);
      o->Set("targets", mod::modTgtJSON(*lp->src));
      return o;
    };
    i->setParams = [lp](const base::Obj& o) {
      if (auto [t, ok] = o.Str("targets"); ok) mod::modTgtLoad(*lp->src, t);
    };
    mod::modRegister(i.get(), l->src);
    return i;
  }});
  devices::registerKind(DevDef{"master", "effect", "strip", 900, 300, false, [](Host& h) {
    auto i = std::make_shared<Inst>();
    auto st = std::make_shared<Strip>();
    strips().push_back(st);
    st->dev = ui::newDev("master", true);
    st->panel = mod::newMacros(h, *st->dev);
    const char* en[] = {"mod wheel", "pressure"};
    for (int n = 0; n < 2; n++) {
      auto s = std::make_shared<mod::modSrc>();
      s->kind = "expr";
      std::string nm = en[n];
      s->name = [nm] { return nm; };
      st->ex[size_t(n)] = s;
    }
    Strip* sp = st.get();
    if (h.preset) mod::modTgtsLoad(sp->exprs(), *h.preset, "macro expr");
    i->el = st->dev->el;
    i->getParams = [sp, st] {
      auto o = base::newObj();
      o->Set("volume", sp->vol);
      for (auto& kv : sp->panel->obj()) o->kv.push_back(kv);
      o->Set("macro expr", mod::modTgtsJSON(sp->exprs()));
      return o;
    };
    // The current values add the four expression values, as the channel strip's do.
    i->vals = [gp = i->getParams] {
      auto o = gp();
      for (auto* k : {"pitch bend", "mod wheel", "sustain", "pressure"}) o->Set(k, 0.0);
      return o;
    };
    i->setParams = [sp](const base::Obj& o) {
      mod::modTgtsLoad(sp->exprs(), o, "macro expr");
      if (auto [x, ok] = o.Num("volume"); ok) sp->vol = x;
      sp->panel->set(o);
    };
    i->layout = [sp] { sp->panel->layout(16, 16, 866, 300 - 42 - 32); };
    i->draw = [sp] {};
    for (auto& s : sp->panel->src) mod::modRegister(i.get(), s);
    for (auto& s : sp->ex) mod::modRegister(i.get(), s);
    return i;
  }});
}

// The fake clock of the passes.
inline double& fakeClock() {
  static double t = 0;
  return t;
}

// A new song and no devices, sources or modulation state of earlier tests.
inline void clearWorld() {
  qvtest::resetSong();
  knobs().clear();
  lfos().clear();
  strips().clear();
  mod::modSt = {};
  mod::hooks = {};
}

// The song, the kinds and the hooks around a test; Base is the GoogleTest fixture it extends.
template <class Base>
struct ModBase : Base {
  song::TrackP t;
  void SetUp() override {
    Base::SetUp();
    clearWorld();
    fakeClock() = 1;
    mod::hooks.now = [] { return fakeClock(); };
    qvtest::registerTestKinds();
    registerModKinds();
    mod::installHooks();
    devices::hooks.chanOf = [](const devices::Device& d) -> song::TrackP {
      for (auto& x : song::tracks)
        for (auto& y : song::devsOf(*x))
          if (y.get() == &d) return x;
      return nullptr;
    };
    base::changeMark = false;
    base::noticeText.clear();
    t = qvtest::addTrack("bass");
  }
  void TearDown() override {
    for (auto& x : song::tracks)
      if (x)
        for (auto& d : std::vector<devices::DeviceP>(song::devsOf(*x))) song::disposeDev(d);
    t.reset();
    clearWorld();
    Base::TearDown();
  }
  // A device of a kind at the end of the channel's effects.
  devices::DeviceP add(const std::string& code, song::Track* on = nullptr) {
    song::Track& tr = on ? *on : *t;
    auto d = song::mkDev(tr, code, base::newObj(), nullptr);
    tr.fx.push_back(d);
    return d;
  }
  devices::DeviceP strip(song::Track* on = nullptr) {
    song::Track& tr = on ? *on : *t;
    tr.masterDev = song::mkDev(tr, "master", base::newObj(), nullptr);
    return tr.masterDev;
  }
  static mod::modTgt tgt(const devices::DeviceP& d, const std::string& k, double amt) {
    mod::modTgt g;
    g.d = d.get();
    g.life = d->life;
    g.k = k;
    g.amt = amt;
    return g;
  }
  static mod::modTgt range(const devices::DeviceP& d, const std::string& k, double lo, double hi) {
    mod::modTgt g = tgt(d, k, 0.5);
    g.lo = lo;
    g.hi = hi;
    return g;
  }
  // A parameter device whose "cut" (base 0.5) an LFO at +1 moves by 0.25, after one pass.
  devices::DeviceP modulated() {
    auto q = add("tq-1");
    add("tl-1");
    lfos()[0]->src->tg.push_back(tgt(q, "cut", 0.25));
    lfos()[0]->v = 1;
    pass();
    return q;
  }
  // One pass, a tenth of a second after the previous one.
  static void pass() {
    fakeClock() += 0.1;
    mod::modFrame();
  }
  static std::string params(const devices::DeviceP& d) { return base::toJSON(base::Value(d->inst->getParams())); }
};

using ModTest = ModBase<::testing::Test>;

}  // namespace modtest
