// The sound record of the wavetable synth: its JSON form, repairs, keys, built-in sounds,
// compile and the random sound.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/json.h"
#include "base/random.h"
#include "builtin/synths/wavetable.h"

namespace synths {

using base::Value;

// Converts one wavetable sound between its forms: JSON text, an editable record, and the numbers
// the processor plays. xzRead lays JSON over an existing record after checking types only,
// xzRepair then pulls unusable choices back into range, and xzCompile turns the result into a new
// shared parameter block. xzCompile does not call xzRepair itself, so a loaded sound has to be
// repaired first. The short text keys tie the parts together: routes store them, xzField resolves
// them to record fields, and their positions in these arrays become the indices of the compiled
// base values and modulation matrix.
const char* const xzSrcKeys[3] = {"e2", "l1", "l2"};
const char* const xzSrcLabels[3] = {"env 2", "lfo 1", "lfo 2"};
// The order is part of the compiled format: position i is both base[i] and matrix column i, so
// "f.cut" is 6 in each. Every key here must also have a row in xzField, because xzCompile
// dereferences that lookup without a null test. The labels below run in the same order.
const char* const xzDstKeys[9] = {"a.pos", "a.det", "a.lvl", "b.pos", "b.det", "b.lvl", "f.cut", "f.res", "f.drv"};
const char* const xzDstLabels[9] = {"a pos", "a det", "a lvl", "b pos", "b det", "b lvl", "cut", "res", "drv"};

// Gives -1 for an unknown key. xzCompile raises that to 0, so a route with an unrecognised source
// plays as "e2".
int xzSrcIndex(const std::string& k) {
  for (int i = 0; i < 3; i++)
    if (k == xzSrcKeys[i]) return i;
  return -1;
}
int xzDstIndex(const std::string& k) {
  for (int i = 0; i < 9; i++)
    if (k == xzDstKeys[i]) return i;
  return -1;
}

xzS xzInit() { return xzS{}; }

// ---- JSON ----

namespace {

Value I(int v) { return Value(int64_t(v)); }

// The key names must match those in rdOsc letter for letter: the reader ignores keys it does not
// know, so a mismatch would silently lose the field on reload.
base::ObjP oscObj(const xzOsc& o) {
  auto r = base::newObj();
  r->Set("Tab", o.Tab);
  r->Set("Pos", o.Pos);
  r->Set("Det", o.Det);
  r->Set("Lvl", o.Lvl);
  r->Set("Oct", I(o.Oct));
  r->Set("Uni", I(o.Uni));
  return r;
}
base::ObjP envObj(const xzEnv& e) {
  auto r = base::newObj();
  r->Set("A", e.A);
  r->Set("D", e.D);
  r->Set("S", e.S);
  r->Set("R", e.R);
  return r;
}
base::ObjP lfoObj(const xzLfo& l) {
  auto r = base::newObj();
  r->Set("Shape", I(l.Shape));
  r->Set("Rate", l.Rate);
  r->Set("Sync", l.Sync);
  r->Set("Trig", l.Trig);
  return r;
}

// The strict reader: each setter checks the value's type and writes only when it fits.
bool rdNum(const Value& v, double& out) {
  // A whole number in the JSON may arrive as an integer value, so both forms are accepted: 1 and
  // 1.0 read the same.
  if (auto d = v.num()) return out = *d, true;
  if (auto i = v.integer()) return out = double(*i), true;
  return false;
}
bool rdInt(const Value& v, int& out) {
  double d;
  // Going through double lets 3.0 pass as 3 while 3.5 is refused. NaN fails the floor comparison
  // because it never equals itself, and infinities fail the range test. The range must be tested
  // before the cast, since converting an out-of-range double to int is undefined.
  if (!rdNum(v, d) || d != std::floor(d) || d < double(std::numeric_limits<int>::min()) ||
      d > double(std::numeric_limits<int>::max()))
    return false;
  out = int(d);
  return true;
}
bool rdBool(const Value& v, bool& out) {
  if (auto b = v.boolean()) return out = *b, true;
  return false;
}
bool rdStr(const Value& v, std::string& out) {
  if (auto s = v.str()) return out = *s, true;
  return false;
}

// Pairs a JSON key with the setter that stores it. The setters capture their target by reference,
// so a list of these must not outlive the record it fills.
struct field {
  const char* k;
  std::function<bool(const Value&)> set;
};

// Applies the fields present in o; false when one has the wrong type.
bool rdFields(const Value& v, const std::vector<field>& fs) {
  // A value that is not an object is refused outright, even where every field inside it would be
  // optional.
  const base::Obj* o = v.obj();
  if (!o) return false;
  // A missing key leaves its field as it was, and keys in the object that are not listed are
  // ignored. The loop stops at the first misfit with earlier fields already written, so callers
  // pass a scratch record and drop it on failure.
  for (const auto& f : fs)
    if (const Value* x = o->find(f.k); x && !f.set(*x)) return false;
  return true;
}

bool rdOsc(const Value& v, xzOsc& o) {
  return rdFields(v, {{"Tab", [&](const Value& x) { return rdStr(x, o.Tab); }},
                      {"Pos", [&](const Value& x) { return rdNum(x, o.Pos); }},
                      {"Det", [&](const Value& x) { return rdNum(x, o.Det); }},
                      {"Lvl", [&](const Value& x) { return rdNum(x, o.Lvl); }},
                      {"Oct", [&](const Value& x) { return rdInt(x, o.Oct); }},
                      {"Uni", [&](const Value& x) { return rdInt(x, o.Uni); }}});
}
bool rdEnv(const Value& v, xzEnv& e) {
  return rdFields(v, {{"A", [&](const Value& x) { return rdNum(x, e.A); }},
                      {"D", [&](const Value& x) { return rdNum(x, e.D); }},
                      {"S", [&](const Value& x) { return rdNum(x, e.S); }},
                      {"R", [&](const Value& x) { return rdNum(x, e.R); }}});
}
bool rdLfo(const Value& v, xzLfo& l) {
  return rdFields(v, {{"Shape", [&](const Value& x) { return rdInt(x, l.Shape); }},
                      {"Rate", [&](const Value& x) { return rdNum(x, l.Rate); }},
                      {"Sync", [&](const Value& x) { return rdBool(x, l.Sync); }},
                      {"Trig", [&](const Value& x) { return rdBool(x, l.Trig); }}});
}
bool rdMods(const Value& v, std::vector<xzRoute>& out) {
  const base::List* l = v.list();
  if (!l) return false;
  // Routes are gathered aside and replace the old list only once all have been read; an empty JSON
  // list therefore clears the routes. The key strings are not checked against the known sources
  // and destinations here.
  std::vector<xzRoute> rs;
  rs.reserve(l->size());
  for (const auto& e : *l) {
    // A fresh route for each entry, so a field left out takes the default of xzRoute and not the
    // value of the entry before.
    xzRoute r;
    if (!rdFields(e, {{"S", [&](const Value& x) { return rdStr(x, r.S); }},
                      {"D", [&](const Value& x) { return rdStr(x, r.D); }},
                      {"A", [&](const Value& x) { return rdNum(x, r.A); }}}))
      return false;
    rs.push_back(std::move(r));
  }
  out = std::move(rs);
  return true;
}

}  // namespace

// Writes the record as it stands, without repairs. Each name set here has its counterpart in
// xzRead, and a new field needs both.
std::string xzWrite(const xzS& s) {
  auto o = base::newObj();
  o->Set("A", oscObj(s.A));
  o->Set("B", oscObj(s.B));
  auto f = base::newObj();
  f->Set("Mode", I(s.F.Mode));
  f->Set("Cut", s.F.Cut);
  f->Set("Res", s.F.Res);
  f->Set("Drv", s.F.Drv);
  f->Set("Key", s.F.Key);
  o->Set("F", f);
  o->Set("E1", envObj(s.E1));
  o->Set("E2", envObj(s.E2));
  o->Set("L1", lfoObj(s.L1));
  o->Set("L2", lfoObj(s.L2));
  auto x = base::newObj();
  x->Set("Drive", s.Fx.Drive);
  x->Set("Chorus", s.Fx.Chorus);
  x->Set("Delay", s.Fx.Delay);
  x->Set("Reverb", s.Fx.Reverb);
  o->Set("Fx", x);
  o->Set("Poly", I(s.Poly));
  o->Set("Glide", s.Glide);
  auto mods = base::newList();
  for (const auto& r : s.Mods) {
    auto m = base::newObj();
    m->Set("S", r.S);
    m->Set("D", r.D);
    m->Set("A", r.A);
    mods->push_back(Value(m));
  }
  o->Set("Mods", mods);
  return base::toJSON(Value(o));
}

// Returns false on a parse error or a field of the wrong type, and s is then unchanged. Fields
// absent from the text keep what s held on entry, so the caller chooses the defaults by what it
// passes in.
bool xzRead(const std::string& text, xzS& s) {
  auto [v, ok] = base::parseJSON(text);
  if (!ok) return false;
  // All setters below write to this copy. A failure halfway, say a good "A" followed by a text
  // "Poly", thus cannot leave s half loaded.
  xzS t = s;
  bool good = rdFields(v, {{"A", [&](const Value& x) { return rdOsc(x, t.A); }},
                           {"B", [&](const Value& x) { return rdOsc(x, t.B); }},
                           {"F",
                            [&](const Value& x) {
                              // The nested reader follows the same rules one level down: a partial
                              // "F" changes just the fields it names, while an "F" that is not an
                              // object fails the whole read.
                              return rdFields(x, {{"Mode", [&](const Value& y) { return rdInt(y, t.F.Mode); }},
                                                  {"Cut", [&](const Value& y) { return rdNum(y, t.F.Cut); }},
                                                  {"Res", [&](const Value& y) { return rdNum(y, t.F.Res); }},
                                                  {"Drv", [&](const Value& y) { return rdNum(y, t.F.Drv); }},
                                                  {"Key", [&](const Value& y) { return rdNum(y, t.F.Key); }}});
                            }},
                           {"E1", [&](const Value& x) { return rdEnv(x, t.E1); }},
                           {"E2", [&](const Value& x) { return rdEnv(x, t.E2); }},
                           {"L1", [&](const Value& x) { return rdLfo(x, t.L1); }},
                           {"L2", [&](const Value& x) { return rdLfo(x, t.L2); }},
                           {"Fx",
                            [&](const Value& x) {
                              return rdFields(x, {{"Drive", [&](const Value& y) { return rdNum(y, t.Fx.Drive); }},
                                                  {"Chorus", [&](const Value& y) { return rdNum(y, t.Fx.Chorus); }},
                                                  {"Delay", [&](const Value& y) { return rdNum(y, t.Fx.Delay); }},
                                                  {"Reverb", [&](const Value& y) { return rdNum(y, t.Fx.Reverb); }}});
                            }},
                           {"Poly", [&](const Value& x) { return rdInt(x, t.Poly); }},
                           {"Glide", [&](const Value& x) { return rdNum(x, t.Glide); }},
                           {"Mods", [&](const Value& x) { return rdMods(x, t.Mods); }}});
  if (!good) return false;
  s = std::move(t);
  return true;
}

void xzRepair(xzS& s) {
  const auto& names = xzTableNames();
  for (xzOsc* o : {&s.A, &s.B}) {
    // A name with no matching table falls back to "basic".
    if (std::find(names.begin(), names.end(), o->Tab) == names.end()) o->Tab = "basic";
    // Out-of-range counts are reset, not clamped: 7 becomes 1, not 5. The voice count below works
    // the same way, with 0 or 9 becoming 8.
    if (o->Uni < 1 || o->Uni > 5) o->Uni = 1;
  }
  if (s.Poly < 1 || s.Poly > 8) s.Poly = 8;
  // A shape or mode outside its list would index the name tables; 5 and 0 are what the processor
  // already plays for such values. A synced rate picks a division row, which is kept in the table.
  if (s.F.Mode < 0 || s.F.Mode > 2) s.F.Mode = 0;
  for (xzLfo* l : {&s.L1, &s.L2}) {
    if (l->Shape < 0 || l->Shape > 5) l->Shape = 5;
    // The negated test also catches NaN, for which both comparisons are false. The row found is
    // stored as tenths, so row 4 becomes .4, and dividing by 10.0 keeps the fraction. An unsynced
    // rate is left alone, since it is not used to pick a row.
    if (l->Sync && !(l->Rate >= -.05 && l->Rate < 1.05)) l->Rate = xzSyncRow(l->Rate) / 10.0;
  }
}

// ---- keys ----

const std::vector<std::string>& xzKeys() {
  // Names the continuous settings that xzField can reach; whole-number, on/off and text fields are
  // not among them. The first nine are the modulation destinations in the order of xzDstKeys.
  // Built once and returned by reference.
  static const std::vector<std::string> k = {
      "a.pos", "a.det", "a.lvl", "b.pos", "b.det", "b.lvl", "f.cut", "f.res", "f.drv",
      "f.key", "e1.a", "e1.d", "e1.s", "e1.r", "e2.a", "e2.d", "e2.s", "e2.r",
      "l1.rate", "l2.rate", "fx.drive", "fx.chorus", "fx.delay", "fx.reverb", "glide"};
  return k;
}

// The pointer leads into s itself, so writing through it edits the sound, and it is valid only
// while s lives. An unknown key gives nullptr.
double* xzField(xzS& s, const std::string& key) {
  struct row {
    const char* k;
    double* (*f)(xzS&);
  };
  // The lambdas capture nothing and so convert to plain function pointers, which lets one static
  // table serve any record passed in.
  static const row rows[] = {
      {"a.pos", [](xzS& s) { return &s.A.Pos; }},      {"a.det", [](xzS& s) { return &s.A.Det; }},
      {"a.lvl", [](xzS& s) { return &s.A.Lvl; }},      {"b.pos", [](xzS& s) { return &s.B.Pos; }},
      {"b.det", [](xzS& s) { return &s.B.Det; }},      {"b.lvl", [](xzS& s) { return &s.B.Lvl; }},
      {"f.cut", [](xzS& s) { return &s.F.Cut; }},      {"f.res", [](xzS& s) { return &s.F.Res; }},
      {"f.drv", [](xzS& s) { return &s.F.Drv; }},      {"f.key", [](xzS& s) { return &s.F.Key; }},
      {"e1.a", [](xzS& s) { return &s.E1.A; }},        {"e1.d", [](xzS& s) { return &s.E1.D; }},
      {"e1.s", [](xzS& s) { return &s.E1.S; }},        {"e1.r", [](xzS& s) { return &s.E1.R; }},
      {"e2.a", [](xzS& s) { return &s.E2.A; }},        {"e2.d", [](xzS& s) { return &s.E2.D; }},
      {"e2.s", [](xzS& s) { return &s.E2.S; }},        {"e2.r", [](xzS& s) { return &s.E2.R; }},
      {"l1.rate", [](xzS& s) { return &s.L1.Rate; }},  {"l2.rate", [](xzS& s) { return &s.L2.Rate; }},
      {"fx.drive", [](xzS& s) { return &s.Fx.Drive; }}, {"fx.chorus", [](xzS& s) { return &s.Fx.Chorus; }},
      {"fx.delay", [](xzS& s) { return &s.Fx.Delay; }}, {"fx.reverb", [](xzS& s) { return &s.Fx.Reverb; }},
      {"glide", [](xzS& s) { return &s.Glide; }},
  };
  for (const auto& r : rows)
    if (key == r.k) return r.f(s);
  return nullptr;
}

// ---- built-in sounds ----

std::vector<xzPreset> xzPresets() {
  std::vector<xzPreset> ps;
  // Each sound starts from xzInit and its edit states only the differences, so a change to the
  // defaults reaches every built-in sound that does not set that field. The calls also fix the
  // order of the returned list.
  auto add = [&](const char* name, auto edit) {
    xzS s = xzInit();
    edit(s);
    ps.push_back({name, std::move(s)});
  };
  add("wobble", [](xzS& s) {
    s.A.Tab = "fold", s.A.Pos = .35, s.A.Det = .25, s.A.Lvl = .9, s.A.Uni = 3;
    s.B.Pos = .5, s.B.Lvl = .7;
    s.F.Cut = .3, s.F.Res = .55, s.F.Drv = .45, s.F.Key = .2;
    s.E1.S = 1, s.E1.R = .35;
    s.L2.Rate = .4, s.L2.Sync = true, s.L2.Trig = true;
    s.Fx.Drive = .35, s.Fx.Delay = .08, s.Fx.Reverb = .08;
    s.Poly = 1, s.Glide = .25;
    // Assigning Mods replaces the whole default list and does not add to it.
    s.Mods = {{"l1", "f.cut", .5}, {"l1", "a.pos", .35}, {"l2", "b.pos", .2}};
  });
  add("growl", [](xzS& s) {
    s.A.Tab = "growl", s.A.Pos = .25, s.A.Det = .15, s.A.Lvl = .9, s.A.Uni = 2;
    s.B.Tab = "sync", s.B.Pos = .2, s.B.Lvl = .5;
    s.F.Cut = .55, s.F.Res = .4, s.F.Drv = .6;
    s.E1.S = 1, s.E1.R = .35;
    s.L1.Shape = 2, s.L1.Rate = .5;
    s.L2.Shape = 4, s.L2.Rate = .8, s.L2.Sync = true, s.L2.Trig = true;
    s.Fx.Drive = .5, s.Fx.Reverb = .08;
    s.Poly = 1, s.Glide = .2;
    s.Mods = {{"l1", "a.pos", .6}, {"l2", "b.pos", .5}, {"l1", "f.cut", .25}};
  });
  add("reese", [](xzS& s) {
    s.A.Det = .45, s.A.Uni = 5;
    s.B.Pos = .5, s.B.Det = .3, s.B.Lvl = .6, s.B.Uni = 3;
    s.F.Cut = .38, s.F.Res = .25, s.F.Drv = .3, s.F.Key = .2;
    s.E1.S = 1, s.E1.R = .4;
    s.L1.Rate = .14, s.L1.Sync = false, s.L1.Trig = false;
    s.L2.Rate = .2;
    s.Fx.Chorus = .35, s.Fx.Reverb = .12;
    s.Poly = 1, s.Glide = .3;
    s.Mods = {{"l1", "f.cut", .25}, {"l2", "a.det", .2}};
  });
  add("vox", [](xzS& s) {
    s.A.Tab = "vowel", s.A.Pos = 0, s.A.Det = .12, s.A.Lvl = .9, s.A.Uni = 2;
    s.B.Lvl = .5;
    s.F.Cut = .75, s.F.Drv = .4;
    s.E1.S = 1, s.E1.R = .4;
    s.L1.Shape = 1, s.L1.Rate = .3;
    s.Fx.Drive = .3, s.Fx.Delay = .1, s.Fx.Reverb = .1;
    s.Poly = 1, s.Glide = .3;
    s.Mods = {{"l1", "a.pos", .95}};
  });
  add("table pluck", [](xzS& s) {
    s.A.Tab = "pwm", s.A.Pos = .3, s.A.Det = .3, s.A.Uni = 3;
    s.B.Tab = "organ", s.B.Pos = .5, s.B.Lvl = .35, s.B.Oct = 1;
    s.F.Cut = .3, s.F.Res = .35, s.F.Drv = .1, s.F.Key = .5;
    s.E1 = {.05, .62, 0, .6};
    s.E2.D = .52, s.E2.R = .5;
    s.Fx.Chorus = .15, s.Fx.Delay = .4, s.Fx.Reverb = .3;
    s.Mods = {{"e2", "f.cut", .55}};
  });
  add("pad", [](xzS& s) {
    s.A.Tab = "vowel", s.A.Pos = .2, s.A.Det = .35, s.A.Uni = 5;
    s.B.Tab = "reso", s.B.Pos = .3, s.B.Det = .3, s.B.Lvl = .5, s.B.Oct = 0, s.B.Uni = 3;
    s.F.Cut = .6, s.F.Res = .15;
    s.E1 = {.77, .8, .85, .82};
    s.L1.Rate = .2, s.L1.Sync = false, s.L1.Trig = false;
    s.L2.Rate = .14;
    s.Fx.Chorus = .45, s.Fx.Delay = .25, s.Fx.Reverb = .6;
    s.Mods = {{"l1", "a.pos", .5}, {"l2", "b.pos", .6}, {"l1", "f.cut", .15}};
  });
  // The empty edit makes this the xzInit sound unchanged.
  add("plain table", [](xzS&) {});
  return ps;
}

// ---- compile ----

namespace {

// Exponential, so equal knob steps multiply the time equally: 0 gives .001, .5 gives .1 and 1
// gives 10.
double envTime(double x) { return .001 * std::pow(10000.0, x); }

// A rate the processor can add up: anything not finite counts as a still LFO.
double finiteOr0(double x) { return std::isfinite(x) ? x : 0; }

}  // namespace

// Builds a new block on each call and leaves s untouched. Mode, poly and unison counts pass
// through unchecked.
xzPP xzCompile(const xzS& s, double tempo) {
  auto p = std::make_shared<xzP>();
  p->a = {double(s.A.Oct), s.A.Uni};
  p->b = {double(s.B.Oct), s.B.Uni};
  p->mode = s.F.Mode;
  p->key = s.F.Key;
  p->poly = s.Poly;
  // Half the square of the setting, for finer control of short glides: .3 gives .045 and 1 gives
  // .5.
  p->glide = s.Glide * (s.Glide * .5);
  // xzField needs a record it could write to, and s is const, so the base values are read from a
  // copy.
  xzS c = s;
  for (int i = 0; i < 9; i++) p->base[size_t(i)] = *xzField(c, xzDstKeys[i]);
  p->e1 = {envTime(s.E1.A), envTime(s.E1.D), s.E1.S, envTime(s.E1.R)};
  p->e2 = {envTime(s.E2.A), envTime(s.E2.D), s.E2.S, envTime(s.E2.R)};
  // A zero, negative, NaN or infinite tempo falls back to 140, which keeps the synced rates below
  // finite and positive.
  double bpm = tempo > 0 && std::isfinite(tempo) ? tempo : 140;
  const xzLfo* ls[2] = {&s.L1, &s.L2};
  for (int i = 0; i < 2; i++) {
    const xzLfo& l = *ls[i];
    // Synced, the rate is beats per second over the beats of the chosen row: at 120 bpm a 4-beat
    // row gives 2 / 4 = .5. Free, it is exponential: 0 gives .05, .5 gives 1 and 1 gives 20. A
    // free rate is not limited by xzRepair, so a huge one can overflow to infinity, which
    // finiteOr0 turns into 0 on the next line.
    double hz = l.Sync ? (bpm / 60) / xzSync[xzSyncRow(l.Rate)].beats : .05 * std::pow(400.0, l.Rate);
    p->l[size_t(i)] = {l.Shape, finiteOr0(hz), l.Trig};
  }
  p->mods.reserve(s.Mods.size());
  for (const auto& r : s.Mods) {
    // Unknown keys become index 0 ("e2" and "a.pos"), because -1 cast to size_t would index far
    // outside the matrix.
    int si = std::max(0, xzSrcIndex(r.S)), di = std::max(0, xzDstIndex(r.D));
    p->mods.push_back({si, di, r.A});
    // Routes sharing a source and destination add up here: "l1" to "f.cut" at .5 and again at .25
    // puts .75 in mat[1][6], while the list above keeps them as two entries.
    p->mat[size_t(si)][size_t(di)] += r.A;
  }
  return p;
}

}  // namespace synths
