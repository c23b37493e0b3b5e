// The modular synth's patch: ids, key resolution, the saved form and its repairs, the modulation
// targets and the texts the patch view shows.
#include "builtin/synths/modular_patch.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <variant>

#include "base/json.h"
#include "devices/helpers.h"
#include "builtin/synths/tables.h"
#include "ui/kit.h"

namespace synths {

using base::Value;

// Patches store these names as text, while xyIdx turns a name into its position, so reordering a
// list changes what xyIdx returns for names that patches already hold.
const std::array<const char*, 5> xyGenTypes = {"wave", "table", "fm", "noise", "sub"};
const std::array<const char*, 5> xyFxTypes = {"filter", "drive", "fold", "crush", "comb"};
const std::array<const char*, 5> xyModTypes = {"lfo", "env", "rand", "vel", "key"};

// An unknown name gives 0, the same answer as the first entry, so a caller cannot tell the two
// apart. xyRepair leaves Type as it finds it, so such names can occur. With xyFxTypes, "crush"
// gives 3 and "echo" gives 0.
int xyIdx(const std::array<const char*, 5>& list, const std::string& name) {
  for (size_t i = 0; i < list.size(); i++)
    if (name == list[i]) return int(i);
  return 0;
}

xyS xyBlank() { return xyS{}; }

// One counter serves generators, effects and modulators, so three calls from zero could give g1,
// f2, m3. It is raised before use and not lowered on removal, so a route that still names a
// deleted element does not latch onto a newer one.
std::string xyS::nid(const char* prefix) {
  UID += 1;
  return prefix + std::to_string(UID);
}

// Uses up an id but adds nothing to Gens; the caller has to insert the result. The braces fill
// xyGen by position, in an order that differs from the parameters here, so a change to the
// struct's field order must be matched in this line.
xyGen xyS::gen(const std::string& type, int lane, int uni, const std::string& tab, double lvl, double shape,
               double pitch, double det) {
  return xyGen{nid("g"), type, lane, lvl, shape, pitch, det, uni, tab};
}
xyFx xyS::fx(const std::string& type, int mode, double a, double b) { return xyFx{nid("f"), type, a, b, mode}; }
xyMod xyS::mod(const std::string& type, int shape, bool sync, double a, double b, double c, double d) {
  return xyMod{nid("m"), type, a, b, c, d, shape, sync};
}

// The pointer leads into the Gens vector and dies when that vector grows, shrinks or is
// reassigned, so look it up again after such an edit. With repeated ids the first holder wins,
// which is why xyRepair makes ids unique.
xyGen* xyS::gen1(const std::string& id) {
  for (auto& g : Gens)
    if (g.ID == id) return &g;
  return nullptr;
}
// Effect ids are unique across the three lanes, not just within one, so the search needs no lane
// number.
xyFx* xyS::fx1(const std::string& id) {
  for (auto& l : Lanes)
    for (auto& f : l.Fx)
      if (f.ID == id) return &f;
  return nullptr;
}
xyMod* xyS::mod1(const std::string& id) {
  for (auto& m : Mods)
    if (m.ID == id) return &m;
  return nullptr;
}

namespace {

struct split {
  std::string el, par;
  bool ok = false;
};
// Splits at the first dot: "g12.lvl" gives el "g12" and par "lvl". A key without a dot returns ok
// false and an empty el, so a caller that compares el with "amp" first still cannot match by
// accident.
split cut(const std::string& key) {
  size_t d = key.find('.');
  if (d == std::string::npos) return {};
  return {key.substr(0, d), key.substr(d + 1), true};
}

// The lane of an "L" element, or -1.
int laneOf(const std::string& el) {
  if (el.size() < 2) return -1;
  int i = el[1] - '0';
  return i >= 0 && i <= 2 ? i : -1;
}

}  // namespace

// Turns a key into the address of the number it names, or null when the element is gone or the
// parameter unknown. The first letter of the id picks the kind, so "g3.pitch" searches Gens only.
// The pointer goes stale as soon as the owning vector is resized.
double* xyS::ptr(const std::string& key) {
  auto [el, par, ok] = cut(key);
  if (!ok || el.empty()) return nullptr;
  if (el == "amp") {
    if (par == "a") return &Amp.A;
    if (par == "d") return &Amp.D;
    if (par == "s") return &Amp.S;
    if (par == "r") return &Amp.R;
    return nullptr;
  }
  switch (el[0]) {
    case 'g': {
      xyGen* g = gen1(el);
      if (!g) return nullptr;
      if (par == "lvl") return &g->Lvl;
      if (par == "shape") return &g->Shape;
      if (par == "pitch") return &g->Pitch;
      if (par == "det") return &g->Det;
      return nullptr;
    }
    case 'f': {
      xyFx* f = fx1(el);
      if (!f) return nullptr;
      // Effects have just two numbers, so whatever is not "a" lands on B; the lane case below
      // treats Pan the same way. xyModable is stricter and accepts only the exact names.
      return par == "a" ? &f->A : &f->B;
    }
    case 'L': {
      int i = laneOf(el);
      if (i < 0) return nullptr;
      return par == "lvl" ? &Lanes[i].Lvl : &Lanes[i].Pan;
    }
    case 'm': {
      xyMod* m = mod1(el);
      if (!m) return nullptr;
      if (par == "a") return &m->A;
      if (par == "b") return &m->B;
      if (par == "c") return &m->C;
      if (par == "d") return &m->D;
      return nullptr;
    }
    default:
      return nullptr;
  }
}

// Judges the form of the key alone and does not look for the element: "g99.lvl" passes even when
// no g99 exists. The accepted names match the keys that xyTargets builds, so a new target has to
// be added in both places. Amp and modulator numbers are not targets.
bool xyModable(const std::string& key) {
  auto [el, par, ok] = cut(key);
  if (!ok || el.empty()) return false;
  if (el == "amp") return false;
  switch (el[0]) {
    case 'L':
      return par == "lvl" || par == "pan";
    case 'f':
      return par == "a" || par == "b";
    case 'g':
      return par == "lvl" || par == "shape" || par == "pitch" || par == "det";
    default:
      return false;
  }
}

// ---- the saved form ----

namespace {

// A number from a file as an int, without an undefined conversion: a value outside int's range is
// pinned to its ends (the repairs then bring it into the field's own range).
void rd(const Value* v, int& out) {
  if (!v) return;
  double d;
  if (auto x = v->num())
    d = *x;
  else if (auto i = v->integer())
    d = double(*i);
  else
    return;
  // NaN passes through clamp unchanged and converting it to int is undefined, so the field keeps
  // the value it had.
  if (std::isnan(d)) return;
  // The fraction is cut toward zero before pinning: 2.9 becomes 2 and -2.9 becomes -2.
  d = std::clamp(std::trunc(d), double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max()));
  out = int(d);
}
void rd(const Value* v, double& out) {
  if (!v) return;
  if (auto x = v->num())
    out = *x;
  else if (auto i = v->integer())
    out = double(*i);
}
void rd(const Value* v, std::string& out) {
  if (v)
    if (auto s = v->str()) out = *s;
}
void rd(const Value* v, bool& out) {
  if (v)
    if (auto b = v->boolean()) out = *b;
}
// The overload is picked by the field's C++ type inside put, so an int field is saved as an
// integer and a double as a floating number. A field of a new type needs an overload here, an rd
// and an entry in the variant of fld.
Value out(const std::string& s) { return Value(s); }
Value out(double d) { return Value(d); }
Value out(int i) { return Value(int64_t(i)); }
Value out(bool b) { return Value(b); }

// One saved field of a record; the tables below give each record's fields in saved order, so the
// writer and the reader cannot disagree about names or order.
template <class R>
struct fld {
  // This is the name in the saved text. Changing it makes older patches lose the field silently,
  // since get finds nothing under the new name and keeps the default.
  const char* k;
  std::variant<std::string R::*, double R::*, int R::*, bool R::*> p;
};
const fld<xyGen> genF[] = {{"ID", &xyGen::ID},       {"Type", &xyGen::Type}, {"Lane", &xyGen::Lane},
                           {"Lvl", &xyGen::Lvl},     {"Shape", &xyGen::Shape}, {"Pitch", &xyGen::Pitch},
                           {"Det", &xyGen::Det},     {"Uni", &xyGen::Uni},   {"Tab", &xyGen::Tab}};
const fld<xyLane> laneF[] = {{"Lvl", &xyLane::Lvl}, {"Pan", &xyLane::Pan}};  // after "Fx"
const fld<xyFx> fxF[] = {{"ID", &xyFx::ID}, {"Type", &xyFx::Type}, {"A", &xyFx::A}, {"B", &xyFx::B},
                         {"Mode", &xyFx::Mode}};
const fld<xyMod> modF[] = {{"ID", &xyMod::ID}, {"Type", &xyMod::Type}, {"A", &xyMod::A},
                           {"B", &xyMod::B},   {"C", &xyMod::C},       {"D", &xyMod::D},
                           {"Shape", &xyMod::Shape}, {"Sync", &xyMod::Sync}};
const fld<xyRoute> routeF[] = {{"M", &xyRoute::M}, {"T", &xyRoute::T}, {"A", &xyRoute::A}};
const fld<xyAmp> ampF[] = {{"A", &xyAmp::A}, {"D", &xyAmp::D}, {"S", &xyAmp::S}, {"R", &xyAmp::R}};
const fld<xyS> tailF[] = {{"Poly", &xyS::Poly}, {"Glide", &xyS::Glide}, {"Delay", &xyS::Delay},
                          {"Reverb", &xyS::Reverb}};

template <class R, size_t N>
void put(base::Obj& o, const R& r, const fld<R> (&fs)[N]) {
  // std::visit hands over the member pointer with its real type, so r.*p selects the matching out
  // overload. Fields are set in table order.
  for (const auto& f : fs) std::visit([&](auto p) { o.Set(f.k, out(r.*p)); }, f.p);
}
template <class R, size_t N>
Value putObj(const R& r, const fld<R> (&fs)[N]) {
  auto o = base::newObj();
  put(*o, r, fs);
  return Value(o);
}
template <class R, size_t N>
Value putAll(const std::vector<R>& v, const fld<R> (&fs)[N]) {
  auto l = base::newList();
  for (const auto& r : v) l->push_back(putObj(r, fs));
  return Value(l);
}

template <class R, size_t N>
void get(const base::Obj& o, R& r, const fld<R> (&fs)[N]) {
  for (const auto& f : fs) std::visit([&](auto p) { rd(o.find(f.k), r.*p); }, f.p);
}
// A missing value, or one that is not a list, counts as an empty list, so the callers need no
// checks of their own.
template <class F>
void eachObj(const Value* v, F f) {
  if (!v) return;
  if (const base::List* l = v->list())
    for (const auto& e : *l)
      if (const base::Obj* o = e.obj()) f(*o);
}
// Entries that are not records are skipped; fields absent or of another type keep their defaults.
template <class R, size_t N>
void getAll(const Value* v, std::vector<R>& out, const fld<R> (&fs)[N]) {
  eachObj(v, [&](const base::Obj& o) {
    R r;
    get(o, r, fs);
    // Appends and does not clear first, so the target vector should start out as the blank patch
    // has it.
    out.push_back(std::move(r));
  });
}

// Ids stay exact through the saved form's doubles only up to 2^53, so the counter is held there.
constexpr double uidMax = 9007199254740992.0;

}  // namespace

// Goes through the same field tables as xyRead, so a field added to a table is both saved and
// loaded. Lanes are written by hand because each one holds its own list of effects ahead of its
// numbers.
std::string xyWrite(const xyS& s) {
  auto o = base::newObj();
  o->Set("Gens", putAll(s.Gens, genF));
  auto lanes = base::newList();
  for (const auto& l : s.Lanes) {
    auto r = base::newObj();
    r->Set("Fx", putAll(l.Fx, fxF));
    put(*r, l, laneF);
    lanes->push_back(Value(r));
  }
  o->Set("Lanes", lanes);
  o->Set("Mods", putAll(s.Mods, modF));
  o->Set("Routes", putAll(s.Routes, routeF));
  o->Set("Amp", putObj(s.Amp, ampF));
  put(*o, s, tailF);
  o->Set("UID", Value(int64_t(s.UID)));
  return base::toJSON(Value(o));
}

// Returns an empty string on success, otherwise the reason. All work happens on the local t, so on
// failure both s and mended stay as they were and the patch in use survives a bad file.
std::string xyRead(const std::string& text, xyS& s, bool* mended) {
  auto [v, ok] = base::parseJSON(text);
  if (!ok) return "the patch is not json";
  const base::Obj* o = v.obj();
  if (!o) return "the patch is not a record";
  xyS t = xyBlank();
  getAll(o->find("Gens"), t.Gens, genF);
  size_t li = 0;
  eachObj(o->find("Lanes"), [&](const base::Obj& e) {
    if (li >= t.Lanes.size()) return;  // lanes past the third have nowhere to play
    // li advances only for records, so an entry of another kind takes no lane: a list of null
    // followed by one record fills lane 0.
    xyLane& l = t.Lanes[li++];
    getAll(e.find("Fx"), l.Fx, fxF);
    get(e, l, laneF);
  });
  getAll(o->find("Mods"), t.Mods, modF);
  getAll(o->find("Routes"), t.Routes, routeF);
  if (const Value* a = o->find("Amp"))
    if (const base::Obj* ao = a->obj()) get(*ao, t.Amp, ampF);
  get(*o, t, tailF);
  bool fixed = false;
  if (const Value* u = o->find("UID")) {
    // The -1 stays when UID is present but not a number, and then fails the test below like a
    // negative or broken value does.
    double d = -1;
    rd(u, d);
    // The range is tested before the cast because converting a negative or too large double to
    // uint64_t is undefined. A UID of 12.5 is refused by the floor test.
    if (d >= 0 && d <= uidMax && d == std::floor(d)) {
      t.UID = uint64_t(d);
    } else {
      t.UID = 100;  // raised to the highest id by the repair
      fixed = true;
    }
  }
  // The repair call must stand on the left: with fixed first, a bad UID would short-circuit the
  // expression and the patch would go unrepaired.
  fixed = xyRepair(t) || fixed;
  s = std::move(t);
  if (mended) *mended = fixed;
  return "";
}

namespace {

// The number of an id ("g123" → 123), or 0 when it has none that the counter could reach.
uint64_t idNum(const std::string& id) {
  if (id.size() < 2) return 0;
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(id.data() + 1, id.data() + id.size(), n);
  if (ec != std::errc() || p != id.data() + id.size() || double(n) > uidMax) return 0;
  return n;
}

// Reports whether it changed the field. Callers collect this with |=, which does not
// short-circuit, so later repairs still run after an earlier one has hit. Both T arguments must
// deduce alike, hence the explicit std::string around "fold" below.
template <class T>
bool fix(T& field, bool bad, T to) {
  if (!bad) return false;
  field = to;
  return true;
}

}  // namespace

// Brings a patch into the ranges the rest of the code relies on and returns whether anything
// changed. The order matters: the counter is raised first, then lists are trimmed, then ids are
// handed out, so a fresh id is above those already present and elements about to be dropped use
// none up. Routes are left alone; xyResolve skips those that lead nowhere.
bool xyRepair(xyS& s) {
  bool ch = false;
  const auto& names = xzTableNames();
  // The counter must stay above every id in the patch, or a new element would share an id. Ids of
  // elements dropped below count too: routes may still name them.
  uint64_t top = 0;
  for (const auto& g : s.Gens) top = std::max(top, idNum(g.ID));
  for (const auto& l : s.Lanes)
    for (const auto& f : l.Fx) top = std::max(top, idNum(f.ID));
  for (const auto& m : s.Mods) top = std::max(top, idNum(m.ID));
  if (top > s.UID) s.UID = top, ch = true;
  if (s.Gens.size() > size_t(xyMaxGens)) s.Gens.resize(xyMaxGens), ch = true;
  if (s.Mods.size() > size_t(xyMaxMods)) s.Mods.resize(xyMaxMods), ch = true;
  for (auto& l : s.Lanes)
    if (l.Fx.size() > size_t(xyMaxFx)) l.Fx.resize(xyMaxFx), ch = true;
  for (auto& g : s.Gens) {
    ch |= fix(g.Lane, g.Lane < 0, 0);
    ch |= fix(g.Lane, g.Lane > 2, 2);
    ch |= fix(g.Uni, g.Uni < 1, 1);
    ch |= fix(g.Uni, g.Uni > 4, 4);
    ch |= fix(g.Tab, std::find(names.begin(), names.end(), g.Tab) == names.end(), std::string("fold"));
  }
  // Every mode outside the list already plays as high-pass and every shape outside it as the held
  // value; pinning them there keeps the sound and keeps the name lists in range.
  for (auto& l : s.Lanes)
    for (auto& f : l.Fx) ch |= fix(f.Mode, f.Mode < 0 || f.Mode > 2, 2);
  for (auto& m : s.Mods) ch |= fix(m.Shape, m.Shape < 0 || m.Shape > 5, 5);
  // Both sides of the range go to 8, so a Poly of 0 becomes 8 and not 1.
  ch |= fix(s.Poly, s.Poly < 1 || s.Poly > 8, 8);
  // Keys find an element by its id's first letter and then the first element holding it, so an id
  // that is missing, of another kind's letter or already taken would leave the element's numbers
  // unreachable (and read as 0 by the compiler). Such an element gets a fresh id.
  std::set<std::string> used;
  // With two generators called g3 and a counter at 7, the first keeps g3 and the second becomes
  // g8. Routes to g3 go on reaching the first, as they did before.
  auto named = [&](std::string& id, const char* prefix) {
    if (id.empty() || id[0] != prefix[0] || used.count(id)) id = s.nid(prefix), ch = true;
    used.insert(id);
  };
  for (auto& g : s.Gens) named(g.ID, "g");
  for (auto& l : s.Lanes)
    for (auto& f : l.Fx) named(f.ID, "f");
  for (auto& m : s.Mods) named(m.ID, "m");
  return ch;
}

// Copies by way of the saved text, so only fields in the tables, plus UID, come across, and the
// copy has been through xyRepair. A field missing from the tables would return to its default
// here.
xyS xyS::clone() const {
  xyS c;
  xyRead(xyWrite(*this), c, nullptr);
  return c;
}

// A number to compare with an earlier one, to notice that keys may now lead elsewhere. Adding an
// element raises UID and the count, removing one lowers only the count, and a load is covered by
// loads. Parameter values are not part of it. With UID 5, one load and 3 elements it is 20480 +
// 1000003 + 3 = 1020486.
uint64_t xyKeyRev(const xyS& s, uint64_t loads) {
  uint64_t n = s.Gens.size() + s.Mods.size();
  for (const auto& l : s.Lanes) n += l.Fx.size();
  return s.UID * 4096u + loads * 1000003u + n;
}

// ---- modulation targets ----

std::vector<xyTarget> xyTargets(const xyS& s) {
  std::vector<xyTarget> t;
  for (const auto& g : s.Gens)
    t.insert(t.end(), {{g.ID + ".lvl", g.Lvl}, {g.ID + ".shape", g.Shape}, {g.ID + ".pitch", g.Pitch},
                       {g.ID + ".det", g.Det}});
  for (int j = 0; j < 3; j++) {
    for (const auto& f : s.Lanes[j].Fx) t.insert(t.end(), {{f.ID + ".a", f.A}, {f.ID + ".b", f.B}});
    std::string L = "L" + std::to_string(j);
    t.insert(t.end(), {{L + ".lvl", s.Lanes[j].Lvl}, {L + ".pan", s.Lanes[j].Pan}});
  }
  return t;
}

// Replaces the names in a route with indexes into Mods and ts. A route whose modulator or target
// is absent is left out of the result but stays in the patch.
std::vector<xyRouteP> xyResolve(const xyS& s, const std::vector<xyTarget>& ts) {
  std::vector<xyRouteP> out;
  for (const auto& r : s.Routes) {
    int t = -1, m = -1;
    for (size_t i = 0; i < ts.size(); i++)
      if (ts[i].key == r.T) t = int(i);
    for (size_t i = 0; i < s.Mods.size(); i++)
      if (s.Mods[i].ID == r.M) m = int(i);
    if (t >= 0 && m >= 0) out.push_back({m, t, r.A});
  }
  return out;
}

// ---- texts ----

namespace {

struct labels {
  const char* type;
  const char* a;
  const char* b;
};
const labels genLabels[] = {{"wave", "shape", "detune"}, {"table", "pos", "detune"}, {"fm", "index", "ratio"},
                            {"noise", "color", "width"},  {"sub", "tri", "drive"}};
const labels fxLabels[] = {{"filter", "cut", "res"},   {"drive", "amount", "tone"}, {"fold", "amount", "bias"},
                           {"crush", "bits", "rate"},  {"comb", "tune", "feedback"}};

// Rows are found by type name, so their order is free, but a type without a row gets an empty
// label.
template <size_t N>
std::string label(const labels (&t)[N], const std::string& type, bool first) {
  for (const auto& r : t)
    if (type == r.type) return first ? r.a : r.b;
  return "";
}

// A whole number of a value that may be anything a file held: rounded half away from zero and
// pinned well inside long long, so no conversion is undefined.
long long whole(double x) {
  if (std::isnan(x)) return 0;
  return (long long)std::clamp(std::round(x), -1e15, 1e15);
}
// Callers add .5 first, which rounds halves upward, unlike whole: -2.5 becomes -2 here and -3
// there.
long long floorW(double x) { return whole(std::floor(x)); }

std::string pct(double v) { return std::to_string(floorW(100 * v + .5)) + "%"; }
// The middle of the knob is no shift and the ends are 24 semitones away: .75 gives "+12 st", 0
// gives "-24 st". The minus comes from to_string, so only the plus is added.
std::string semis(double v) {
  long long n = whole(48 * (v - .5));
  return (n > 0 ? "+" : "") + std::to_string(n) + " st";
}
// An exponential scale from 1 ms at 0 through .1 s at .5 to 10 s at 1.
std::string envSecs(double v) { return devices::secsText(.001 * std::pow(10000, v)); }
// Precision drops as the number grows: 440 shows as "440", 1500 as "1.5k", 12600 as "13k".
std::string hz(double f) {
  if (f >= 10000) return std::to_string(floorW(.5 + f / 1000)) + "k";
  char b[48];
  if (f >= 1000) {
    std::snprintf(b, sizeof b, "%.1fk", f / 1000);
    return b;
  }
  return std::to_string(floorW(f + .5));
}
std::string fixed(double x, int decimals, const char* unit) {
  char b[64];
  // The clamp bounds the digits before the point so that a huge value from a file still fits b.
  std::snprintf(b, sizeof b, "%.*f%s", decimals, std::clamp(x, -1e15, 1e15), unit);
  return b;
}

}  // namespace

double xyFmRatio(double det) {
  static const double r[8] = {.5, 1, 1.5, 2, 3, 4, 5, 7};
  // Rounds to the nearest of eight steps: .3 gives 2.1, so step 2 and ratio 1.5, while .5 gives
  // 3.5, which rounds up to step 4 and ratio 3. The clamp keeps the index inside the table for
  // values outside 0 to 1.
  return r[std::clamp(whole(7 * det), 0LL, 7LL)];
}

// When the element no longer exists the bare parameter name is returned, so a leftover key still
// shows something. A key without a dot comes back whole.
std::string xyLabel(const xyS& s, const std::string& key) {
  auto [el, par, ok] = cut(key);
  if (!ok) return key;
  if (el == "amp") return par;
  if (el.empty()) return par;
  switch (el[0]) {
    case 'g': {
      const xyGen* g = s.gen1(el);
      if (!g) return par;
      if (par == "lvl") return "level";
      if (par == "shape") return label(genLabels, g->Type, true);
      if (par == "det") return label(genLabels, g->Type, false);
      return par;
    }
    case 'f': {
      const xyFx* f = s.fx1(el);
      if (!f) return par;
      return label(fxLabels, f->Type, par == "a");
    }
    case 'L':
      return par == "lvl" ? "level" : "pan";
    case 'm': {
      const xyMod* m = s.mod1(el);
      if (!m) return par;
      if (m->Type == "env") {
        if (par == "a") return "a";
        if (par == "b") return "d";
        if (par == "c") return "s";
        if (par == "d") return "r";
        return "";
      }
      return par == "a" ? "rate" : "smooth";
    }
    default:
      return par;
  }
}

std::string xyValText(const xyS& s, const std::string& key, double v) {
  auto [el, par, ok] = cut(key);
  if (el == "amp") return par == "s" ? pct(v) : envSecs(v);
  if (!ok || el.empty()) return pct(v);
  switch (el[0]) {
    case 'g': {
      const xyGen* g = s.gen1(el);
      if (!g) return "";
      if (par == "pitch") return semis(v);
      if (par == "det" && g->Type == "fm") return "x" + base::jsNum(xyFmRatio(v));
      // A negative base with a fractional exponent would make pow return NaN, hence the max. A v
      // of .25 gives 60 * .125 = 7.5, shown as "8 ct".
      if (par == "det" && (g->Type == "wave" || g->Type == "table"))
        return std::to_string(floorW(60 * std::pow(std::max(v, 0.0), 1.5) + .5)) + " ct";
      // Frames are counted from 1: v 0 is frame 1, .5 is frame 33 and 1 is frame 64.
      if (par == "shape" && g->Type == "table") return "frame " + std::to_string(1 + floorW(63 * v + .5));
      if (par == "shape" && g->Type == "wave") return v < .17 ? "sine" : v < .5 ? "tri" : v < .83 ? "saw" : "square";
      return pct(v);
    }
    case 'L': {
      if (laneOf(el) < 0 || par == "lvl") return pct(v);
      // Between .48 and .52 the text is "mid", so tiny offsets do not show. Outside it the
      // distance from the centre is scaled to 100: .25 gives "l 50" and 1 gives "r 100".
      if (v < .48) return "l " + std::to_string(whole(200 * (.5 - v)));
      if (v > .52) return "r " + std::to_string(whole(200 * (v - .5)));
      return "mid";
    }
    case 'f': {
      const xyFx* f = s.fx1(el);
      if (!f) return "";
      bool a = par == "a";
      // Three decades from 20 to 20000 Hz; the middle of the knob reads "632".
      if (f->Type == "filter" && a) return hz(20 * std::pow(1000, v));
      if (f->Type == "crush")
        return a ? std::to_string(whole(16 - 14 * v)) + " bit" : "1/" + std::to_string(floorW(31 * v) + 1);
      // Feedback is signed with zero at the middle: 0 gives "-95%" and .75 gives 47.5, shown as
      // "48%".
      if (f->Type == "comb") return a ? semis(v) : std::to_string(whole(95 * (2 * v - 1))) + "%";
      return pct(v);
    }
    case 'm': {
      const xyMod* m = s.mod1(el);
      if (!m) return "";
      if (par == "a" && m->Type == "lfo") {
        if (m->Sync) return xzSync[xzSyncRow(v)].label;
        // Free rate runs from .05 Hz to 20 Hz. Slow rates get a second decimal: .25 reads "0.22
        // hz", .75 reads "4.5 hz".
        double f = .05 * std::pow(400, v);
        return fixed(f, f < 1 ? 2 : 1, " hz");
      }
      if (par == "a" && m->Type == "rand") return fixed(.25 * std::pow(160, m->A), 1, " hz");
      // Parameter c of an envelope is its sustain, a level and not a time, so it falls through to
      // the percentage.
      if (m->Type == "env" && (par == "a" || par == "b" || par == "d")) return envSecs(v);
      return pct(v);
    }
    default:
      return pct(v);
  }
}

// The number is the place among all generators, not among those of one type, so a noise in second
// place is "noise 2" even when it is the only noise. A generator whose id is not in the patch gets
// no number.
std::string xyGenName(const xyS& s, const xyGen& g) {
  std::string n = g.Type == "table" ? g.Tab : g.Type;
  for (size_t i = 0; i < s.Gens.size(); i++)
    if (s.Gens[i].ID == g.ID) return n + " " + std::to_string(i + 1);
  return n;
}

std::string xyModName(const xyS& s, const xyMod& m) {
  int count = 0, pos = 0;
  for (const auto& x : s.Mods)
    if (x.Type == m.Type) {
      count++;
      // Testing pos keeps the first match should an id occur twice.
      if (x.ID == m.ID && !pos) pos = count;
    }
  // A number appears only when the type is shared: a lone lfo is "lfo", and adding another turns
  // the names into "lfo 1" and "lfo 2".
  if (count < 2 || !pos) return m.Type;
  return m.Type + " " + std::to_string(pos);
}

// The clamp comes before the cast because a negative lane would turn into a huge index. The result
// refers to the palette entry itself, not to a copy.
const std::string& xyLaneColor(int lane) { return ui::pal[size_t(std::clamp(lane, 0, 2))]; }

}  // namespace synths
