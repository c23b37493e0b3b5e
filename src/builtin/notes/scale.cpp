// The scale device: every note moves onto a scale of the clip's tuning, or is dropped.
#include <algorithm>
#include <cmath>

#include "builtin/notes/notes.h"
#include "song/song.h"
#include "ui/timers.h"

namespace notes {

namespace {

// Keys are steps per octave, and each row's steps add up to its key, so a scale closes on its
// octave. Row order matters: the first scale of a tuning stands in for a name the tuning lacks.
const std::map<int, std::vector<xkScale>>& table() {
  static const std::map<int, std::vector<xkScale>> t = {
      {12,
       {{"major", {2, 2, 1, 2, 2, 2, 1}},
        {"minor", {2, 1, 2, 2, 1, 2, 2}},
        {"harmonic minor", {2, 1, 2, 2, 1, 3, 1}},
        {"melodic minor", {2, 1, 2, 2, 2, 2, 1}},
        {"dorian", {2, 1, 2, 2, 2, 1, 2}},
        {"phrygian", {1, 2, 2, 2, 1, 2, 2}},
        {"lydian", {2, 2, 2, 1, 2, 2, 1}},
        {"mixolydian", {2, 2, 1, 2, 2, 1, 2}},
        {"locrian", {1, 2, 2, 1, 2, 2, 2}},
        {"major penta", {2, 2, 3, 2, 3}},
        {"minor penta", {3, 2, 2, 3, 2}},
        {"blues", {3, 2, 1, 1, 3, 2}},
        {"whole tone", {2, 2, 2, 2, 2, 2}},
        {"chromatic", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}}},
      {17,
       {{"major", {3, 3, 1, 3, 3, 3, 1}},
        {"minor", {3, 1, 3, 3, 1, 3, 3}},
        {"neutral", {2, 3, 2, 3, 2, 3, 2}},
        {"pentatonic", {3, 3, 4, 3, 4}}}},
      {19,
       {{"major", {3, 3, 2, 3, 3, 3, 2}},
        {"minor", {3, 2, 3, 3, 2, 3, 3}},
        {"pentatonic", {3, 3, 5, 3, 5}},
        {"magic", {3, 3, 1, 3, 1, 3, 1, 3, 1}}}},
      {22,
       {{"superpyth major", {4, 4, 1, 4, 4, 4, 1}},
        {"porcupine", {3, 3, 3, 4, 3, 3, 3}},
        {"pajara", {2, 2, 2, 3, 2, 2, 2, 2, 3, 2}},
        {"orwell", {3, 2, 3, 2, 3, 2, 3, 2, 2}}}},
      {24,
       {{"rast", {4, 3, 3, 4, 4, 3, 3}},
        {"bayati", {3, 3, 4, 4, 2, 4, 4}},
        {"major", {4, 4, 2, 4, 4, 4, 2}},
        {"minor", {4, 2, 4, 4, 2, 4, 4}}}},
      {31,
       {{"major", {5, 5, 3, 5, 5, 5, 3}},
        {"minor", {5, 3, 5, 5, 3, 5, 5}},
        {"neutral", {4, 5, 4, 5, 4, 5, 4}},
        {"pentatonic", {5, 5, 8, 5, 8}}}},
      {41, {{"major", {7, 7, 3, 7, 7, 7, 3}}, {"minor", {7, 3, 7, 7, 3, 7, 7}}, {"pentatonic", {7, 7, 10, 7, 10}}}},
      {53, {{"major", {9, 8, 5, 9, 8, 9, 5}}, {"minor", {9, 4, 9, 9, 4, 9, 9}}, {"pentatonic", {9, 8, 14, 8, 14}}}},
  };
  return t;
}

// Tunings come from clips, whose edo the song keeps small; anything past this is not a tuning.
constexpr int maxEdo = 1200;

}  // namespace

// A scale list from the hook wins if it isn't empty, then the table, then a one-scale list made on
// first request and kept. The result is a reference into lasting storage; adding other sizes to
// the map doesn't move it.
const std::vector<xkScale>& xkScalesOf(int E) {
  if (hooks.scales)
    if (auto* l = hooks.scales(E); l && !l->empty()) return *l;
  auto& t = table();
  if (auto it = t.find(E); it != t.end()) return it->second;
  static std::map<int, std::vector<xkScale>> others;
  auto& l = others[E];
  // An E of 5 gives five steps of 1; the max keeps a zero or negative E from turning into a huge
  // vector size.
  if (l.empty()) l.push_back({"chromatic", std::vector<int>(size_t(std::max(1, E)), 1)});
  return l;
}

// Step sizes become offsets from the root by a running sum.
std::vector<int> xk1Dev::degrees() const {
  int e = E();
  // A custom scale counts only in the tuning it was written for; in another one the named scale
  // applies.
  if (custom && custom->edo == e) return custom->d;
  auto& l = xkScalesOf(e);
  const xkScale* s = &l.front();
  for (auto& x : l)
    if (x.name == scale) {
      s = &x;
      break;
    }
  std::vector<int> d;
  int sum = 0;
  for (size_t i = 0; i < s->steps.size(); i++) {
    // Added after the push, so the list starts at 0 and leaves out the octave: 2 2 1 2 2 2 1 gives
    // 0 2 4 5 7 9 11.
    d.push_back(sum);
    sum += s->steps[i];
  }
  return d;
}

// Works in whole tuning steps counted from pitch 60, then converts back to semitones. The fields
// the circle reads change only when a note gets past the bypass, pitched and finite checks.
std::optional<double> xk1Dev::snap(double x) {
  if (bypass || !isPitched()) return x;
  const int e = E();
  const double r = double(root % e);
  // Nearest tuning step, relative to the root. In 19 steps, pitch 62 is 3.17 steps above 60 and
  // becomes 3, which leaves as 61.8947.
  const double k = std::floor((x - 60) * e / 12 + 0.5) - r;
  // Floor, not truncation, keeps the degree at or above 0 below the root: root 2 and pitch 61 in
  // 12 steps give k = -1, octave -1, degree 11.
  const double o = std::floor(k / e);
  const double gd = k - e * o;
  if (!std::isfinite(gd)) return x;
  const int g = std::clamp(int(gd), 0, e - 1);
  auto deg = degrees();
  std::optional<double> y;
  // A saved custom scale keeps its degrees as written: in their order (which settles ties),
  // with repeats, outside 0..E - 1, or none at all, when nothing is left to move onto.
  if (std::find(deg.begin(), deg.end(), g) != deg.end()) {
    y = 60 + (g + e * o + r) * 12 / e;
  } else if (mode != 3) {
    std::vector<int> cand;
    // The octaves on both sides are included so a note near the edge can cross it: degree 11 can
    // reach the root above, at 12.
    for (int add : {-e, 0, e})
      for (int v : deg) cand.push_back(v + add);
    std::optional<int> c;
    if (mode == 1) {
      // Takes the first match, so with ascending degrees this is the closest one above.
      for (int v : cand)
        if (v > g) {
          c = v;
          break;
        }
    } else if (mode == 2) {
      // No break here: the last match wins, the closest one below when degrees ascend.
      for (int v : cand)
        if (v < g) c = v;
    } else if (!cand.empty()) {
      c = cand.front();
      // Strictly less keeps the earlier candidate on a tie: in minor, degree 11 lies 1 from both
      // 10 and 12 and goes to 10.
      for (int v : cand)
        if (std::abs(v - g) < std::abs(*c - g)) c = v;
    }
    if (c) y = 60 + (e * o + *c + r) * 12 / e;
  }
  lastIn = x;
  seen = true;
  kept = bool(y);
  lastOut = y ? *y : 0;
  lastAt = ui::now();
  if (!y) return std::nullopt;
  return std::floor(*y * 10000 + 0.5) / 10000;
}

base::ObjP xk1Dev::params() const {
  auto o = base::newObj();
  o->Set("root", double(root));
  o->Set("scale", scale);
  o->Set("mode", double(mode));
  if (custom) {
    auto c = base::newObj();
    c->Set("edo", double(custom->edo));
    auto l = base::newList();
    for (int x : custom->d) l->push_back(double(x));
    c->Set("d", l);
    o->Set("custom", c);
  } else {
    o->Set("custom", base::Null{});
  }
  o->Set("bypass", bypass);
  return o;
}

void xk1Dev::load(const base::Obj& o, bool all) {
  // Roots the panel makes stay below the tuning's size; a file may hold anything.
  if (auto [v, ok] = o.Num("root"); ok) root = truncTo(v, -(int64_t(1) << 31), int64_t(1) << 31);
  if (auto [v, ok] = o.Str("scale"); ok) scale = v;
  // Only four modes exist; an unknown one is taken as the nearest of them.
  if (auto [v, ok] = o.Num("mode"); ok) mode = int(truncTo(v, 0, 3));
  // A creation preset stops here and leaves the custom scale and bypass alone.
  if (!all) return;
  // Cleared first, so a record with a null or absent custom scale removes the current one.
  custom.reset();
  if (auto* c = o.find("custom"); c && c->obj()) {
    // Degrees stay as saved, truncated, in order. The bounds only keep a hostile number inside
    // an int with room for the octave arithmetic of the snap; no tuning comes near them.
    constexpr int64_t far = int64_t(1) << 30;
    auto [e, eok] = c->obj()->Num("edo");
    customT k;
    k.edo = eok ? int(truncTo(e, -far, far)) : 0;
    if (auto [l, lok] = c->obj()->Arr("d"); lok)
      for (auto& x : *l)
        if (auto* n = x.num()) k.d.push_back(int(truncTo(*n, -far, far)));
    custom = std::move(k);
  }
  if (auto [v, ok] = o.Bool("bypass"); ok) bypass = v;
}


}  // namespace notes
namespace notes {

// Closures capture the host by reference, so it must outlive the engine. The getParams closure
// holds the engine strongly and keeps it alive with the instance; the other note and settings
// closures hold it weakly.
devices::InstP xk1Create(devices::Host& h) {
  auto in = std::make_shared<devices::Inst>();
  auto s = std::make_shared<xk1Dev>();
  s->edo = [&h] {
    auto c = h.clip ? h.clip() : nullptr;
    return c && c->edo > 0 && c->edo <= maxEdo ? c->edo : 12;
  };
  s->pitched = [&h] { return !h.pitched || h.pitched(); };
  if (h.preset) s->load(*h.preset, false);
  std::weak_ptr<xk1Dev> w = s;
  in->setNext = [w](devices::InstP n) {
    if (auto d = w.lock()) d->next = std::move(n);
  };
  in->trigger = [w](double p, double v, double t, double d) {
    auto s = w.lock();
    if (!s || !s->next) return;
    if (auto y = s->snap(p); y && s->next->trigger) s->next->trigger(*y, v, t, d);
  };
  in->noteOn = [w](double p, double v) {
    auto s = w.lock();
    if (!s || !s->next) return;
    auto y = s->snap(p);
    if (!y) return;
    // Remembered per key, so the release ends the pitch that was sent even if root, scale or mode
    // changed while the key was down.
    s->sentFor[p] = *y;
    // Several keys can land on one pitch: in 12-step minor on root 0, 60 and 61 both leave as 60,
    // and only the second release sends the note off.
    s->sentCount[*y]++;
    if (s->next->noteOn) s->next->noteOn(*y, v);
  };
  in->noteOff = [w](double p) {
    auto s = w.lock();
    if (!s || !s->next) return;
    auto it = s->sentFor.find(p);
    if (it == s->sentFor.end()) {
      if (s->next->noteOff) s->next->noteOff(p);
      return;
    }
    double y = it->second;
    s->sentFor.erase(it);
    if (--s->sentCount[y] > 0) return;  // another held key still sounds on y
    s->sentCount.erase(y);
    if (s->next->noteOff) s->next->noteOff(y);
  };
  in->getParams = [s] { return s->params(); };
  in->defaults = [] { return xk1Dev{}.params(); };
  in->setParams = [w](const base::Obj& o) {
    if (auto s = w.lock()) s->load(o, true);
  };
  in->resize = [] {};
  if (panels.xk1) panels.xk1(h, *in, s);
  return in;
}

}  // namespace notes
