// Automatable keys: which values a device offers, stepped ranges, reading and writing one key.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "devices/keys.h"

namespace devices {

namespace {

using stepTable = std::map<std::string, std::map<std::string, stepR>>;

// The outer key is the device code, the inner one the parameter. Both bounds can be reached, and
// rawK lands on whole numbers between them.
const stepTable& stepKeys() {
  // The bounds that follow a device's own lists (arpeggiator modes, ratios, echo divisions) are
  // written out: the lists have eight, five and six entries.
  static const stepTable t = {
      {"xa-1", {{"plen", {1, 16}}, {"pto", {0, 1}}, {"clipbars", {1, 8}}, {"mode", {0, 7}}}},
      {"xd-1", {{"ms", {0, 2}}}},
      {"xf-1", {{"shape", {0, 3}}, {"mode", {0, 2}}, {"restart", {0, 2}}}},
      {"xl-3", {{"moons", {0, 4}}, {"path", {0, 2}}, {"wmode", {0, 2}}, {"wbars", {1, 8}}, {"ratio", {0, 4}}}},
      {"du-2", {{"unison", {1, 7}}, {"mode", {0, 2}}, {"echodiv", {0, 5}}}},
      {"xs-12", {{"warpkey", {-1, 11}}}},
  };
  return t;
}

bool neverAuto(const std::string& code, const std::string& k) {
  for (auto& a : neverAutoKeys())
    if (k == a) return true;
  return (code == "xs-12" && k == "steps") || (code == "xk-1" && k == "edo") ||
         (code == "ru-1" && k == "bend") || (code == "du-2" && k == "slope") ||
         (code == "xt-4" && k == "feedback");
}

// A null result also tells autoKeys not to offer the "p" list of that code.
const std::vector<std::string>* pNames(const std::string& code) {
  static const std::vector<std::string> xb = {"spread", "speed", "grain", "drive"};
  static const std::vector<std::string> xo = {"drift", "shimmer", "swell", "space"};
  if (code == "xb-24") return &xb;
  if (code == "xo-3") return &xo;
  return nullptr;
}

// "p.N": N, or 0 when the rest does not parse; -1 for a key of another form.
long pIndex(const std::string& key) {
  if (key.size() < 2 || key[0] != 'p' || key[1] != '.') return -1;
  char* end = nullptr;
  long n = std::strtol(key.c_str() + 2, &end, 10);
  // No digits or a negative number counts as element 0: "p." and "p.-2" both give 0, while "p.3"
  // gives 3 and "pan" has already left with -1.
  if (end == key.c_str() + 2 || n < 0) return 0;
  return n;
}

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
double roundAway(double x) { return x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5); }

}  // namespace

const std::vector<std::string>& neverAutoKeys() {
  static const std::vector<std::string> all = {"mode",      "kind",     "root",      "voices", "glideMs", "glideNote",
                                               "glideUnit", "farRatio", "threshold", "ratio",  "L",       "R",
                                               "msL",       "msR",      "fb",        "bend range", "tuned"};
  return all;
}

std::optional<stepR> stepOf(const std::string& code, const std::string& key) {
  auto& t = stepKeys();
  auto c = t.find(code);
  if (c == t.end()) return std::nullopt;
  auto k = c->second.find(key);
  if (k == c->second.end()) return std::nullopt;
  return k->second;
}

double normK(const Device* d, const std::string& key, double x) {
  if (!d) return x;
  auto r = stepOf(d->code, key);
  // The lo < hi test keeps the division from a zero width. Only stepped keys are scaled and
  // clamped: 2 in 0..4 gives 0.5. Other values are taken as normalised already and pass as they
  // are.
  if (r && r->lo < r->hi) return ui::clampF((x - r->lo) / (r->hi - r->lo), 0, 1);
  return x;
}

double rawK(const Device* d, const std::string& key, double x) {
  if (!d) return x;
  auto r = stepOf(d->code, key);
  if (!r) return x;
  // The way back from normK: 0.5 on a range of 1..16 gives 8.5, rounded to 9. x is clamped first,
  // so a value outside 0..1 still lands in the range.
  return roundAway(r->lo + ui::clampF(x, 0, 1) * (r->hi - r->lo));
}

base::ObjP curVals(const Device& d) {
  base::ObjP o;
  if (d.inst && d.inst->vals)
    o = d.inst->vals();
  else if (d.inst && d.inst->getParams)
    o = d.inst->getParams();
  // Callers such as autoKeys read the result without a null test, so a missing object becomes an
  // empty one.
  return o ? o : base::newObj();
}

double getK(const base::Obj& vals, const std::string& key) {
  long n = pIndex(key);
  if (n >= 0) {
    const base::Value* v = vals.find("p");
    base::List* l = v ? v->list() : nullptr;
    if (!l || size_t(n) >= l->size()) return 0;
    const base::Value& e = (*l)[size_t(n)];
    if (auto* f = e.num()) return *f;
    if (auto* i = e.integer()) return double(*i);
    return 0;
  }
  const base::Value* v = vals.find(key);
  if (!v) return 0;
  if (auto* f = v->num()) return *f;
  if (auto* i = v->integer()) return double(*i);
  if (auto* b = v->boolean()) return *b ? 1 : 0;
  return 0;
}

double getKD(const Device& d, const base::Obj& vals, const std::string& key) {
  return normK(&d, key, getK(vals, key));
}

void setK(Device& d, const std::string& key, double x) {
  if (!d.inst || !d.inst->setParams) return;
  base::Obj o;
  // Whether a key is a bool is known only from the state autoKeys fills in, so before its first
  // run a bool key is written as a number.
  auto st = d.ps.find(key);
  long n = pIndex(key);
  if (st != d.ps.end() && st->second.isBool) {
    o.kv.push_back({key, base::Value(x >= 0.5)});
  } else if (n >= 0) {
    auto l = base::newList();
    // The position names the element, so the list is n + 1 long: "p.2" sends three entries and
    // sets the third; the earlier ones stay default values.
    l->resize(size_t(n) + 1);
    (*l)[size_t(n)] = base::Value(rawK(&d, key, x));
    o.kv.push_back({"p", base::Value(l)});
  } else {
    o.kv.push_back({key, base::Value(rawK(&d, key, x))});
  }
  d.inst->setParams(o);
}

const std::vector<std::string>& autoKeys(Device& d) {
  int rev = d.inst && d.inst->keyRev ? d.inst->keyRev() : 0;
  // A device without keyRev counts as revision 0, so its list is rebuilt only once keysOK is
  // cleared.
  if (d.keysOK && rev == d.keyRev) return d.keys;
  d.keyRev = rev;
  // The old states are set aside so that keys still offered keep theirs and the others can be
  // reported gone.
  auto old = std::move(d.ps);
  d.ps.clear();
  d.keys.clear();
  std::vector<bool> isBool;
  base::ObjP vals = curVals(d);
  for (auto& e : vals->kv) {
    const std::string& k = e.K;
    bool stepped = stepOf(d.code, k).has_value();
    double f = 0;
    bool isNum = false;
    if (auto* p = e.V.num()) {
      f = *p;
      isNum = true;
    } else if (auto* i = e.V.integer()) {
      f = double(*i);
      isNum = true;
    }
    if (isNum) {
      if (neverAuto(d.code, k)) continue;
      // A number without a stepped range has no known scale, so it is offered only if it lies in
      // 0..1 at this moment: 0.3 goes in, 440 does not.
      if (stepped || (f >= 0 && f <= 1)) {
        d.keys.push_back(k);
        isBool.push_back(false);
      }
    } else if (e.V.boolean()) {
      if (neverAuto(d.code, k)) continue;
      d.keys.push_back(k);
      isBool.push_back(true);
    } else if (k == "p" && e.V.list() && pNames(d.code)) {
      for (size_t i = 0; i < e.V.list()->size(); i++) {
        d.keys.push_back("p." + std::to_string(i));
        isBool.push_back(false);
      }
    }
  }
  for (size_t i = 0; i < d.keys.size(); i++) {
    auto it = old.find(d.keys[i]);
    keyState s = it != old.end() ? it->second : keyState{};
    // The state carries over by key, but its index and type follow the new list.
    s.i = int(i);
    s.isBool = isBool[i];
    d.ps[d.keys[i]] = s;
  }
  // Set before the hook runs, so an autoKeys call from inside it can use the finished list instead
  // of rebuilding.
  d.keysOK = true;
  // The lanes of keys the device no longer offers go with them.
  if (hooks.keyGone)
    for (auto& [k, st] : old)
      if (!d.ps.count(k)) hooks.keyGone(d, k);
  return d.keys;
}

std::string keyName(const Device& d, const std::string& key) {
  long n = pIndex(key);
  // "p.1" on xb-24 reads "speed"; an index past the names leaves the key as its own name.
  if (n >= 0)
    if (auto* names = pNames(d.code); names && size_t(n) < names->size()) return (*names)[size_t(n)];
  return key;
}

base::Value prune(const base::Value& v) {
  if (auto* o = v.obj()) {
    auto r = base::newObj();
    for (auto& e : o->kv) {
      // Looked at before its own content is pruned: {a: {b: {}}} becomes {a: {}}, with a kept
      // though it ends up empty.
      if (auto* in = e.V.obj(); in && in->kv.empty()) continue;
      r->kv.push_back({e.K, prune(e.V)});
    }
    return base::Value(r);
  }
  if (auto* l = v.list()) {
    auto r = base::newList();
    r->reserve(l->size());
    for (auto& e : *l) {
      // An empty record inside a list keeps its place: list positions carry meaning.
      if (auto* in = e.obj(); in && in->kv.empty())
        r->push_back(base::Value(base::newObj()));
      else
        r->push_back(prune(e));
    }
    return base::Value(r);
  }
  return v;
}

}  // namespace devices
