// Saved target lists: writing, reading, the combined form of several sources, and rebasing.
#include <cmath>
#include <cstdint>

#include "mod/mod.h"
#include "song/song.h"

namespace mod {

namespace {

// A saved device index, truncated toward zero. An index beyond the integer range (or not a
// finite number) cannot name a device: it becomes -1, never an undefined conversion.
int64_t devIndex(const base::Obj& o) {
  const base::Value* v = o.find("dev");
  double x = 0;
  if (v) {
    if (auto* f = v->num())
      x = *f;
    else if (auto* i = v->integer())
      x = double(*i);
  }
  // Truncation turns 2.9 into 2 and -0.5 into 0. A missing or non-numeric "dev" has left x at 0,
  // so such an entry refers to the first device.
  double t = std::trunc(x);
  // The range test is negated so that NaN, which fails both comparisons, also ends up as -1.
  if (!(t >= double(INT32_MIN) && t <= double(INT32_MAX))) return -1;
  return int64_t(t);
}

double numOr0(const base::Obj& o, const char* k) {
  const base::Value* v = o.find(k);
  if (!v) return 0;
  if (auto* f = v->num()) return *f;
  if (auto* i = v->integer()) return double(*i);
  return 0;
}

// Reads "off" loosely: zero, NaN, null and an empty string count as false, while a list or object
// counts as true.
bool offOf(const base::Obj& o) {
  const base::Value* v = o.find("off");
  if (!v || v->isNull()) return false;
  if (auto* b = v->boolean()) return *b;
  if (auto* f = v->num()) return *f != 0 && !std::isnan(*f);
  if (auto* i = v->integer()) return *i != 0;
  if (auto* s = v->str()) return !s->empty();
  return true;
}

}  // namespace

std::string modTgtJSON(const modSrc& s) {
  auto l = base::newList();
  l->reserve(s.tg.size());
  auto t = s.t.lock();
  bool macro = s.kind == "macro";
  for (auto& g : s.tg) {
    int64_t dev = g.di;
    // A target already bound to a device is looked up again, since its position in the track may
    // have changed since di was stored. If the device is gone or sits on another track, -1 is
    // written, which resolve() later drops. An unbound target, or a source without a track, keeps
    // its stored index.
    if (t && g.d) {
      dev = -1;
      if (Device* d = g.dev()) {
        const auto& ds = song::devsOf(*t);
        for (size_t i = 0; i < ds.size(); i++)
          if (ds[i].get() == d) {
            dev = int64_t(i);
            break;
          }
      }
    }
    auto o = base::newObj();
    o->kv.push_back({"dev", base::Value(dev)});
    o->kv.push_back({"k", base::Value(g.k)});
    if (macro) {
      o->kv.push_back({"lo", base::Value(g.lo)});
      o->kv.push_back({"hi", base::Value(g.hi)});
    } else {
      o->kv.push_back({"amt", base::Value(g.amt)});
    }
    if (g.off) o->kv.push_back({"off", base::Value(true)});
    if (!g.path.empty()) o->kv.push_back({"path", base::Value(g.path)});
    l->push_back(base::Value(o));
  }
  return base::toJSON(base::Value(l));
}

// Text that doesn't parse to a list leaves the current targets alone, whereas "[]" clears them.
// Only the index is read here; resolve() binds it to a device.
void modTgtLoad(modSrc& s, const std::string& text) {
  auto [v, ok] = base::parseJSON(text);
  base::List* l = ok ? v.list() : nullptr;
  if (!l) return;
  std::vector<modTgt> out;
  for (auto& e : *l) {
    // Skipped entries don't use up the limit, because only accepted ones are in out. A max of zero
    // or less means no limit.
    if (s.max > 0 && int(out.size()) >= s.max) break;
    base::Obj* o = e.obj();
    if (!o) continue;
    const base::Value* k = o->find("k");
    if (!k || !k->str() || k->str()->empty()) continue;
    modTgt g;
    g.di = devIndex(*o);
    g.k = *k->str();
    g.amt = ui::clampF(numOr0(*o, "amt"), -1, 1);
    g.lo = ui::clampF(numOr0(*o, "lo"), 0, 1);
    g.hi = ui::clampF(numOr0(*o, "hi"), 0, 1);
    g.off = offOf(*o);
    if (const base::Value* p = o->find("path"); p && p->str()) g.path = *p->str();
    out.push_back(std::move(g));
  }
  s.tg = std::move(out);
}

// Joins the lists by position, so modTgtsLoad must get the sources in the same order.
std::string modTgtsJSON(const std::vector<modSrc*>& ss) {
  std::string out = "[";
  for (size_t i = 0; i < ss.size(); i++) {
    if (i) out += ',';
    out += modTgtJSON(*ss[i]);
  }
  return out + "]";
}

void modTgtsLoad(const std::vector<modSrc*>& ss, const base::Obj& settings, const std::string& key) {
  const base::Value* v = settings.find(key);
  if (!v || !v->str()) return;
  auto [x, ok] = base::parseJSON(*v->str());
  if (!ok) return;
  base::List* l = x.list();
  // Valid JSON that is not a list counts as empty, so every source is cleared; a missing key or
  // unparsable text has already returned without touching any.
  size_t n = l ? l->size() : 0;
  for (size_t i = 0; i < ss.size(); i++) {
    if (i < n)
      modTgtLoad(*ss[i], base::toJSON((*l)[i]));
    else
      ss[i]->tg.clear();
  }
}

// Devices are matched by identity: with from = [A, B, C] and to = [C, A], an entry with dev 2
// becomes 0 and one with dev 1 is dropped.
std::string modRebaseJS(const std::string& text, const std::vector<DeviceP>& from,
                        const std::vector<DeviceP>& to) {
  auto [v, ok] = base::parseJSON(text);
  base::List* l = ok ? v.list() : nullptr;
  if (!l) return "[]";
  auto out = base::newList();
  for (auto& e : *l) {
    base::Obj* o = e.obj();
    if (!o) continue;
    int64_t i = devIndex(*o);
    if (i < 0 || i >= int64_t(from.size())) continue;
    int64_t at = -1;
    for (size_t j = 0; j < to.size(); j++)
      if (to[j] == from[size_t(i)]) at = int64_t(j);
    if (at < 0) continue;
    // Changing a copy carries the entry's other keys over untouched.
    auto c = std::make_shared<base::Obj>(*o);
    for (auto& kv : c->kv)
      if (kv.K == "dev") kv.V = base::Value(at);
    out->push_back(base::Value(c));
  }
  return base::toJSON(base::Value(out));
}

base::ObjP modRebase(const base::Obj& s, const std::vector<DeviceP>& from, const std::vector<DeviceP>& to) {
  auto c = std::make_shared<base::Obj>(s);
  for (auto& e : c->kv) {
    const std::string* t = e.V.str();
    if (!t) continue;
    if (e.K == "targets") {
      e.V = base::Value(modRebaseJS(*t, from, to));
    } else if (e.K == "macros" || e.K == "macro expr") {
      auto [v, ok] = base::parseJSON(*t);
      if (!ok) continue;
      // A row whose targets all vanish still adds "[]", so later rows keep their positions and
      // stay paired with their sources.
      std::string r = "[";
      if (base::List* l = v.list())
        for (size_t i = 0; i < l->size(); i++) {
          if (i) r += ',';
          r += modRebaseJS(base::toJSON((*l)[i]), from, to);
        }
      e.V = base::Value(r + "]");
    }
  }
  return c;
}

}  // namespace mod
