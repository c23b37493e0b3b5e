// The modulation pass: the source registry, wrapping devices, resolving targets and the gate tap.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "devices/keys.h"
#include "mod/mod.h"
#include "song/project.h"
#include "song/song.h"
#include "song/transport.h"

namespace mod {

Hooks hooks;
modStateT modSt;
modMap globalMap;

namespace {

std::unordered_map<const Inst*, std::vector<modSrcP>>& registry() { return modSt.sources; }

double clamp01(double x) { return ui::clampF(x, 0, 1); }

double clockNow() { return hooks.now ? hooks.now() : song::acNow(); }

// Puts the device's own callbacks back; the wrapper stays as it is.
void restore(modDev& w) {
  if (w.life.expired() || !w.d || !w.d->inst) return;
  Inst& in = *w.d->inst;
  in.getParams = w.get;
  in.vals = w.vals;
  in.hold = w.hold;
  in.setParams = w.set;
}

// The slots a pass writes to one device, kept between passes so that steady passes do not
// allocate.
std::vector<const modSlot*>& moving() {
  static std::vector<const modSlot*> v;
  return v;
}

// Writes the live values of several slots through the device's own setParams: the plain and
// bool keys in one call, which the device applies once; a "p.N" key each as `rawSet` writes it.
void rawSetAll(const modDev& w, const std::vector<const modSlot*>& xs) {
  if (xs.size() == 1) return w.rawSet(xs[0]->k, xs[0]->live);
  if (!w.set || w.life.expired()) return;
  base::Obj o;
  for (const modSlot* x : xs) {
    if (pKey(x->k) >= 0) continue;
    auto st = w.d->ps.find(x->k);
    if (st != w.d->ps.end() && st->second.isBool)
      o.kv.push_back({x->k, base::Value(x->live >= 0.5)});
    else
      o.kv.push_back({x->k, base::Value(devices::rawK(w.d, x->k, x->live))});
  }
  if (!o.kv.empty()) w.set(o);
  for (const modSlot* x : xs)
    if (pKey(x->k) >= 0) w.rawSet(x->k, x->live);
}

// Removes a wrapper from its map; returns it so that the caller may still use it.
modDevP takeOut(modDev& w) {
  modDevP keep;
  if (!w.home) return keep;
  auto& ws = w.home->ws;
  for (size_t i = 0; i < ws.size(); i++)
    if (ws[i].get() == &w) {
      keep = ws[i];
      ws.erase(ws.begin() + long(i));
      break;
    }
  w.home = nullptr;
  return keep;
}

}  // namespace

// ---- key access ----

int64_t pKey(const std::string& key) {
  if (key.size() < 3 || key[0] != 'p' || key[1] != '.' || key.size() > 12) return -1;
  int64_t n = 0;
  for (size_t i = 2; i < key.size(); i++) {
    char c = key[i];
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n <= INT32_MAX ? n : -1;
}

std::pair<bool, double> modGetK(const base::Obj& kvs, const std::string& key) {
  int64_t n = pKey(key);
  if (n >= 0) {
    const base::Value* v = kvs.find("p");
    base::List* l = v ? v->list() : nullptr;
    if (!l || size_t(n) >= l->size()) return {false, 0};
    const base::Value& e = (*l)[size_t(n)];
    if (auto* f = e.num()) return {true, *f};
    if (auto* i = e.integer()) return {true, double(*i)};
    return {false, 0};
  }
  const base::Value* v = kvs.find(key);
  if (!v) return {false, 0};
  if (auto* b = v->boolean()) return {true, *b ? 1.0 : 0.0};
  if (auto* f = v->num()) return {true, *f};
  if (auto* i = v->integer()) return {true, double(*i)};
  return {false, 0};
}

void modPutK(base::Obj& kvs, const std::string& key, double x) {
  int64_t n = pKey(key);
  if (n >= 0) {
    for (auto& e : kvs.kv) {
      if (e.K != "p") continue;
      base::List* l = e.V.list();
      if (!l || size_t(n) >= l->size()) continue;
      const base::Value& old = (*l)[size_t(n)];
      if (auto* f = old.num(); f && *f == x) continue;
      // The list may be shared with the device or a snapshot: the change goes into a copy.
      auto c = std::make_shared<base::List>(*l);
      (*c)[size_t(n)] = base::Value(x);
      e.V = base::Value(c);
    }
    return;
  }
  for (auto& e : kvs.kv) {
    if (e.K != key) continue;
    if (e.V.boolean())
      e.V = base::Value(x >= 0.5);
    else if (e.V.num() || e.V.integer())
      e.V = base::Value(x);
  }
}

// ---- the wrapper ----

modSlot* modDev::slot(const std::string& k) {
  for (auto& s : sl)
    if (s.k == k) return &s;
  return nullptr;
}

std::pair<bool, double> modDev::getK(const base::Obj& kvs, const std::string& k) const {
  auto [f, v] = modGetK(kvs, k);
  if (!f) return {false, 0};
  return {true, life.expired() ? v : devices::normK(d, k, v)};
}

void modDev::putK(base::Obj& kvs, const std::string& k, double x) const {
  modPutK(kvs, k, life.expired() ? x : devices::rawK(d, k, x));
}

base::ObjP modDev::raw() const {
  base::ObjP o;
  if (vals)
    o = vals();
  else if (get)
    o = get();
  return o ? o : base::newObj();
}

void modDev::rawSet(const std::string& k, double x) const {
  if (!set || life.expired()) return;
  base::Obj o;
  auto st = d->ps.find(k);
  int64_t n = pKey(k);
  if (st != d->ps.end() && st->second.isBool) {
    o.kv.push_back({k, base::Value(x >= 0.5)});
  } else if (n >= 0) {
    // Only keys of the device's own "p" list reach a slot, so the list is as long as that one.
    auto l = base::newList();
    l->resize(size_t(n) + 1);
    (*l)[size_t(n)] = base::Value(devices::rawK(d, k, x));
    o.kv.push_back({"p", base::Value(l)});
  } else {
    o.kv.push_back({k, base::Value(devices::rawK(d, k, x))});
  }
  set(o);
}

void modDev::readOut() {
  base::ObjP r = raw();
  for (auto& s : sl)
    if (auto [f, v] = getK(*r, s.k); f) s.out = v;
}

base::ObjP modDev::mask(const base::ObjP& s) const {
  if (!s || s->kv.empty() || sl.empty()) return s;
  auto c = std::make_shared<base::Obj>(*s);
  base::ObjP params;
  bool paramsLooked = false;
  for (auto& x : sl) {
    if (!x.has) continue;
    if (pKey(x.k) >= 0 || c->find(x.k)) {
      putK(*c, x.k, x.base);
      continue;
    }
    // Plug-in devices nest their parameter values under "params".
    if (!paramsLooked) {
      paramsLooked = true;
      if (const base::Value* pv = c->find("params"); pv && pv->obj()) {
        params = std::make_shared<base::Obj>(*pv->obj());
        for (auto& e : c->kv)
          if (e.K == "params") e.V = base::Value(params);
      }
    }
    if (params && params->find(x.k)) {
      putK(*params, x.k, x.base);
      // A later setParams applies top-level numbers after the plug-in's own state.
      c->kv.push_back({x.k, base::Value(x.base)});
    }
  }
  return c;
}

std::pair<base::ObjP, bool> modDev::absorb(const base::Obj& s) {
  if (s.kv.empty() || sl.empty()) return {nullptr, false};
  base::ObjP c;
  for (auto& x : sl) {
    auto [f, v] = getK(s, x.k);
    if (!f) continue;
    if (!c) c = std::make_shared<base::Obj>(s);
    x.base = clamp01(v);
    x.has = true;
    putK(*c, x.k, clamp01(x.base + x.sum));
  }
  return {c, bool(c)};
}

void modDev::unwrap() {
  restore(*this);
  modDevP keep = takeOut(*this);
  for (auto& x : sl)
    if (x.has) rawSet(x.k, x.base);
}

modDev* modMap::find(const Device* d) const {
  for (auto& w : ws)
    if (w->d == d && !w->life.expired()) return w.get();
  return nullptr;
}

modMap::~modMap() {
  // A private map that ends (an offline render) gives its devices their own callbacks back.
  for (auto& w : ws) {
    restore(*w);
    w->home = nullptr;
  }
}

modDev& modWrapIn(modMap& m, Device& d) {
  if (modDev* w = m.find(&d)) return *w;
  auto w = std::make_shared<modDev>();
  w->d = &d;
  w->life = d.life;
  w->home = &m;
  Inst& in = *d.inst;
  w->get = in.getParams;
  w->vals = in.vals;
  w->hold = in.hold;
  w->set = in.setParams;
  std::weak_ptr<modDev> ww = w;
  in.getParams = [ww]() -> base::ObjP {
    auto w = ww.lock();
    if (!w || !w->get) return nullptr;
    return w->mask(w->get());
  };
  if (in.vals)
    in.vals = [ww]() -> base::ObjP {
      auto w = ww.lock();
      if (!w || !w->vals) return nullptr;
      return w->mask(w->vals());
    };
  if (in.hold)
    in.hold = [ww](const std::vector<std::string>& ks) -> base::ObjP {
      auto w = ww.lock();
      if (!w || !w->hold) return nullptr;
      return w->mask(w->hold(ks));
    };
  in.setParams = [ww](const base::Obj& s) {
    auto w = ww.lock();
    if (!w) return;
    auto [c, changed] = w->absorb(s);
    if (w->set) w->set(c ? *c : s);
    if (changed) w->readOut();
  };
  m.ws.push_back(w);
  return *w;
}

modDev* wrapped(const Device& d) { return globalMap.find(&d); }

// ---- the registry ----

void modRegister(const Inst* in, modSrcP s) {
  if (in && s) registry()[in].push_back(std::move(s));
}

const std::vector<modSrcP>& modSourcesOf(const Inst* in) {
  static const std::vector<modSrcP> none;
  auto& r = registry();
  auto it = r.find(in);
  return it == r.end() ? none : it->second;
}

void modForget(Device& d) {
  if (modDev* w = globalMap.find(&d)) {
    restore(*w);
    takeOut(*w);
  }
  if (!d.inst) return;
  auto& r = registry();
  auto it = r.find(d.inst.get());
  if (it == r.end()) return;
  for (auto& s : it->second) {
    if (state.picking.lock() == s) state.picking.reset();
    if (state.dragging.lock() == s) state.dragging.reset();
    // The source may outlive the registry (a list or matrix row holds it weakly): it no longer
    // belongs to a device.
    s->d = nullptr;
    s->dlife.reset();
  }
  r.erase(it);
}

// ---- resolving ----

bool selfOK(const modSrc& s, const std::string& key) {
  if (s.kind == "expr")
    return key != "pitch bend" && key != "mod wheel" && key != "sustain" && key != "pressure";
  if (s.kind == "macro") return key.rfind("macro ", 0) != 0;
  return false;
}

void resolve(modSrc& s, const std::vector<DeviceP>& ds) {
  size_t w = 0;
  Device* own = s.dev();
  for (size_t i = 0; i < s.tg.size(); i++) {
    modTgt& g = s.tg[i];
    Device* d = g.dev();
    if (!d) {
      if (g.d || g.di < 0 || g.di >= int64_t(ds.size()) || !ds[size_t(g.di)]) continue;
      d = ds[size_t(g.di)].get();
      g.d = d;
      g.life = d->life;
    }
    int64_t at = -1;
    for (size_t j = 0; j < ds.size(); j++)
      if (ds[j].get() == d) at = int64_t(j);
    if (at < 0) continue;
    g.di = at;
    if (!d->inst || !d->inst->getParams || !d->inst->setParams) continue;
    const auto& keys = devices::autoKeys(*d);
    if (std::find(keys.begin(), keys.end(), g.k) == keys.end()) continue;
    if (d == own && !selfOK(s, g.k)) continue;
    if (w != i) s.tg[w] = std::move(g);
    w++;
  }
  s.tg.resize(w);
}

std::vector<modSrc*> modSources(song::Track& t) {
  std::vector<modSrc*> out;
  for (auto& d : song::devsOf(t)) {
    if (!d || !d->inst) continue;
    for (auto& s : modSourcesOf(d->inst.get())) {
      s->t = t.weak_from_this();
      s->d = d.get();
      s->dlife = d->life;
      out.push_back(s.get());
    }
  }
  return out;
}

// ---- the pass ----

bool modRun(modMap& m, int64_t stamp, const std::vector<modGroup>& groups, double time, double elapsed) {
  for (auto& w : m.ws)
    for (auto& x : w->sl) {
      x.sum = x.lo = x.hi = 0;
      x.mac = false;
    }
  auto& reg = registry();
  for (auto& gr : groups) {
    if (!gr.ds) continue;
    const auto& ds = *gr.ds;
    for (size_t di = 0; di < ds.size(); di++) {
      Device* dev = ds[di].get();
      if (!dev || !dev->inst) continue;
      auto it = reg.find(dev->inst.get());
      if (it == reg.end()) continue;
      // By index: a tick may register or forget sources.
      for (size_t si = 0; si < it->second.size(); si++) {
        modSrcP s = it->second[si];
        if (gr.t) s->t = gr.t->weak_from_this();
        s->d = dev;
        s->dlife = dev->life;
        resolve(*s, ds);
        if (s->tick) s->tick(time, elapsed);
        for (auto& g : s->tg) {
          Device* td = g.dev();
          if (!td) continue;
          modDev& w = modWrapIn(m, *td);
          modSlot* x = w.slot(g.k);
          if (!x) {
            w.sl.push_back(modSlot{});
            x = &w.sl.back();
            x->k = g.k;
          }
          x->ref = stamp;
          if (g.off) continue;
          if (s->kind == "macro") {
            x->mac = true;
            x->mval = g.lo + s->val * (g.hi - g.lo);
          } else {
            double a = s->span[0] * g.amt, b = s->span[1] * g.amt;
            x->sum += s->val * g.amt;
            x->lo += std::min(a, b);
            x->hi += std::max(a, b);
          }
        }
        it = reg.find(dev->inst.get());
        if (it == reg.end()) break;
      }
    }
  }
  bool any = false;
  for (size_t i = 0; i < m.ws.size();) {
    modDevP w = m.ws[i];
    if (w->life.expired()) {
      // The device is gone without being disposed: nothing of it may be touched.
      m.ws.erase(m.ws.begin() + long(i));
      continue;
    }
    for (size_t k = 0; k < w->sl.size();) {
      if (w->sl[k].ref == stamp) {
        k++;
        continue;
      }
      if (w->sl[k].has) w->rawSet(w->sl[k].k, w->sl[k].base);
      w->sl.erase(w->sl.begin() + long(k));
    }
    if (w->sl.empty()) {
      w->unwrap();
      continue;
    }
    bool held = w->d->held, wrote = false;
    base::ObjP r = w->raw();
    // Every slot is read from the values before the pass writes; what moved is written in one
    // call, which the device applies once.
    std::vector<const modSlot*>& moved = moving();
    moved.clear();
    for (auto& x : w->sl) {
      auto [f, v] = w->getK(*r, x.k);
      if (!f) continue;
      if (x.has && std::abs(v - x.out) > 1e-6) {
        // Something other than the pass moved the device: the move goes to the base.
        x.base = held ? v : clamp01(v + x.base - x.out);
        x.out = v;
      } else if (!x.has) {
        x.base = x.out = v;
        x.has = true;
      }
      if (x.mac) x.base = clamp01(x.mval);
      x.live = clamp01(x.base + x.sum);
      x.lo = clamp01(x.base + x.lo);
      x.hi = clamp01(x.base + x.hi);
      if (!held && std::abs(x.live - v) > 1e-5) {
        moved.push_back(&x);
        wrote = true;
      }
    }
    if (wrote) {
      rawSetAll(*w, moved);
      moved.clear();
      w->readOut();
    }
    any = any || wrote;
    i++;
  }
  return any;
}

void modFrame() {
  double time = clockNow();
  double elapsed = ui::clampF(time - state.last, 0, 0.1);
  state.last = time;
  state.stamp++;
  // Kept between passes, so that a pass allocates nothing once the channel count is stable.
  static std::vector<modGroup> groups;
  groups.clear();
  for (auto& t : song::tracks)
    if (t) groups.push_back({t.get(), &song::devsOf(*t)});
  state.wrote = modRun(globalMap, state.stamp, groups, time, elapsed);
  if (modSrcP p = state.picking.lock()) {
    auto t = p->t.lock();
    Device* d = p->dev();
    bool on = false;
    if (t && d && song::indexOf(t.get()) >= 0)
      for (auto& x : song::devsOf(*t))
        if (x.get() == d) on = true;
    if (!on) state.picking.reset();
  }
}

base::ObjP modRaw(Device& d) {
  if (modDev* w = wrapped(d)) return w->raw();
  return devices::curVals(d);
}

double modBase(Device& d, const std::string& key) {
  return devices::getKD(d, *devices::curVals(d), key);
}

// ---- the gate ----

devices::InstP modTapFn(const devices::InstP& in, std::function<void(bool, double)> tap) {
  if (!in) return nullptr;
  auto x = std::make_shared<Inst>();
  x->notes = in->notes;
  // The members are read at call time: modulation may wrap them after the tap was made.
  if (in->trigger)
    x->trigger = [in, tap](double p, double v, double start, double dur) {
      // The end is reported at once, stamped in the future, so that envelopes know the length.
      tap(true, start);
      tap(false, start + dur);
      if (in->trigger) in->trigger(p, v, start, dur);
    };
  if (in->noteOn)
    x->noteOn = [in, tap](double p, double v) {
      tap(true, clockNow());
      if (in->noteOn) in->noteOn(p, v);
    };
  if (in->noteOff)
    x->noteOff = [in, tap](double p) {
      tap(false, clockNow());
      if (in->noteOff) in->noteOff(p);
    };
  return x;
}

void modNoteDevs(const std::vector<DeviceP>& ds, bool on, double time) {
  for (auto& d : ds) {
    if (!d || !d->inst) continue;
    const auto& ss = modSourcesOf(d->inst.get());
    for (size_t i = 0; i < ss.size(); i++)
      if (ss[i]->note) ss[i]->note(on, time);
  }
}

std::function<void(bool, double)> modTap(song::Track& t) {
  std::weak_ptr<song::Track> w = t.weak_from_this();
  return [w](bool on, double time) {
    if (auto t = w.lock()) modNoteDevs(song::devsOf(*t), on, time);
  };
}

// The keys of a device that a macro set in the last pass.
std::vector<std::string> macroKeys(const Device& d) {
  std::vector<std::string> out;
  if (const modDev* w = wrapped(d))
    for (const modSlot& s : w->sl)
      if (s.mac) out.push_back(s.k);
  return out;
}

void installHooks() {
  devices::hooks.modTap = modTapFn;
  devices::hooks.modNoteDevs = modNoteDevs;
  devices::hooks.modForget = modForget;
  devices::hooks.modulator = [](const Device& d) {
    for (const modSrcP& s : modSourcesOf(d.inst.get()))
      if (s && (s->kind == "lfo" || s->kind == "env")) return true;
    return false;
  };
  devices::hooks.modPickDown = modPickDown;
  devices::hooks.modOver = modOver;
  song::projHooks.modFrame = modFrame;
  song::projHooks.macroKeys = macroKeys;
}

}  // namespace mod
