// Saved device settings: loading parameters from a preset, pushing values into tiles, flat sets.
#include <algorithm>
#include <cmath>

#include "devices/devices.h"

namespace devices {

namespace {

// A float entry's value; integers count too (JSON readers keep whole numbers as integers).
std::optional<double> floatOf(const base::Value& v) {
  if (auto* d = std::get_if<double>(&v.v)) return *d;
  if (auto* i = std::get_if<int64_t>(&v.v)) return double(*i);
  return std::nullopt;
}

std::optional<double> firstFloat(const base::Obj& o, const std::string& k) {
  const base::Value* v = o.find(k);
  if (!v) return std::nullopt;
  return floatOf(*v);
}

double clamp01(double v) {
  // NaN fails its own equality test and becomes 0 here, because std::clamp would hand it back
  // unchanged.
  if (!(v == v)) return 0;
  return std::clamp(v, 0.0, 1.0);
}

}  // namespace

void applyPreset(const Host& h, std::vector<Param>& ps) {
  if (!h.preset || h.preset->kv.empty()) return;
  for (auto& p : ps)
    if (auto v = firstFloat(*h.preset, p.Name)) {
      if (!std::isfinite(*v)) continue;
      // The default moves with the value, so putParams with defs set then writes the preset's
      // number: a saved 1.4 makes both 1.
      p.V = p.Def = clamp01(*v);
    }
}

// Pairs setter i with parameter i, so both lists must be in the same order; the surplus of the
// longer list and empty setters are skipped. The setter gets the number as saved, without
// clamping.
void setTiles(const base::Obj& s, const std::vector<Param>& ps,
              const std::vector<std::function<void(double)>>& setters) {
  if (s.kv.empty()) return;
  size_t n = std::min(ps.size(), setters.size());
  for (size_t i = 0; i < n; i++)
    if (auto v = firstFloat(s, ps[i].Name))
      if (setters[i]) setters[i](*v);
}

void setTiles(const base::Obj& s, const std::vector<ui::Tile>& tiles) {
  if (s.kv.empty()) return;
  for (const auto& t : tiles)
    if (t.p && t.set)
      if (auto v = firstFloat(s, t.p->Name)) t.set(*v);
}

void putParams(base::Obj& o, const std::vector<Param>& ps, bool defs) {
  for (const auto& p : ps) o.Set(p.Name, defs ? p.Def : p.V);
}

std::function<std::vector<std::string>()> fixedKeys(std::vector<std::string> names) {
  return [names = std::move(names)] { return names; };
}

// The lookup runs again at each read and write, so the addresses may change between calls. Null
// means an unknown key: reported as not found on a read, ignored on a write.
void flatPtr(flatT& f, std::function<double*(const std::string&)> lookup) {
  f.get = [lookup](const std::string& k) -> std::pair<double, bool> {
    if (double* p = lookup(k)) return {*p, true};
    return {0, false};
  };
  f.set = [lookup](const std::string& k, double v) {
    if (double* p = lookup(k)) *p = v;
  };
}

base::ObjP flatT::vals() const {
  auto o = base::newObj();
  if (!keys || !get) return o;
  for (auto& k : keys()) {
    auto [v, found] = get(k);
    if (found) o->kv.push_back({k, v});
  }
  return o;
}

base::ObjP flatT::obj(const std::function<std::string()>& state, const std::vector<std::string>& held,
                       const base::Obj* extra) const {
  // The state record must not carry the live values of held keys: they stand in it as 0.
  std::vector<double> live;
  live.reserve(held.size());
  for (auto& k : held) {
    // Each held value is noted before it is zeroed, so state() meets 0 in its place; the loop
    // after it puts the values back by index.
    live.push_back(get ? get(k).first : 0);
    if (set) set(k, 0);
  }
  std::string text = state ? state() : "{}";
  for (size_t i = 0; i < held.size(); i++)
    if (set) set(held[i], live[i]);
  auto o = base::newObj();
  o->kv.push_back({"state", text});
  if (extra)
    for (auto& e : extra->kv) o->kv.push_back(e);
  if (!held.empty()) {
    auto l = std::make_shared<base::List>();
    for (auto& k : held) l->push_back(base::Value(k));
    o->kv.push_back({"hold", base::Value(l)});
  }
  // Read after the held values are back, so the flat entries carry the live numbers while the
  // state text has 0 for them.
  base::ObjP v = vals();
  for (auto& e : v->kv) o->kv.push_back(std::move(e));
  return o;
}

// Reads the present values of the keys listed under "hold" at once and returns a function that
// writes them back, so call it before loading s and run the result afterwards.
std::function<void()> flatT::keep(const base::Obj& s) const {
  std::vector<std::pair<std::string, double>> kept;
  const base::Value* h = s.find("hold");
  auto* l = h ? std::get_if<base::ListP>(&h->v) : nullptr;
  if (l && *l && keys && get) {
    auto names = keys();
    for (auto& e : **l) {
      auto* k = std::get_if<std::string>(&e.v);
      if (!k || std::find(names.begin(), names.end(), *k) == names.end()) continue;
      auto [v, found] = get(*k);
      if (found) kept.push_back({*k, v});
    }
  }
  auto setter = set;
  return [kept = std::move(kept), setter] {
    if (!setter) return;
    for (auto& [k, v] : kept) setter(k, v);
  };
}

// True once at least one known key took a finite number, even if its value did not change.
bool flatT::apply(const base::Obj& s) const {
  if (!keys || !set) return false;
  auto names = keys();
  bool any = false;
  for (auto& e : s.kv) {
    auto v = floatOf(e.V);
    // Entries that are not numbers, such as the state text and the hold list that obj writes, drop
    // out here.
    if (!v || !std::isfinite(*v)) continue;
    if (std::find(names.begin(), names.end(), e.K) == names.end()) continue;
    set(e.K, clamp01(*v));
    any = true;
  }
  return any;
}

void flatT::bind(Inst& in, std::function<std::string()> state, std::function<base::ObjP()> extra) const {
  // The closures own this copy, so they do not depend on the life of the flatT they were bound
  // from.
  flatT f = *this;
  in.getParams = [f, state, extra] {
    base::ObjP x = extra ? extra() : nullptr;
    return f.obj(state, {}, x.get());
  };
  in.hold = [f, state, extra](const std::vector<std::string>& held) {
    base::ObjP x = extra ? extra() : nullptr;
    return f.obj(state, held, x.get());
  };
  in.vals = [f] { return f.vals(); };
}

}  // namespace devices
