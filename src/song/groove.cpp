// The groove pool, the note player's groove step, extraction, commit and the saved form.
#include "song/groove.h"

#include <algorithm>
#include <cmath>

#include "base/jobs.h"
#include "song/bars.h"

namespace song {

// The lookups by id check its indexed flag first and rebuild grooveByID when it is unset.
grooveStateT grooveSt;

namespace {

// Rounds to four decimals, halves upward.
double r4(double x) { return std::floor(x * 10000 + 0.5) / 10000; }

// The built-ins' pseudo-random values; the product and the subtraction in one fused step, so the
// values are those of the pattern's own definition on every machine.
double gh(double k) {
  // Yields the fractional part of the scaled sine, roughly 0 to 1.
  double p = std::sin(12.9898 * k);
  double x = p * 43758.5453;
  return std::fma(p, 43758.5453, -std::floor(x));
}

// A clip position's index in a groove of length L, anchored at the clip start.
size_t idxOf(double pos, size_t L) {
  // Four steps to a beat, wrapped round the groove. With L = 16, position 4.25 is step 17 and
  // gives 1; -0.25 is step -1 and gives 15.
  if (L == 0) return 0;
  double r = std::round(4 * pos);
  if (!std::isfinite(r)) return 0;
  double m = std::fmod(r, double(L));
  if (m < 0) m += double(L);
  return std::min(size_t(m), L - 1);
}

}  // namespace

// Timing values are offsets in sixteenth steps, positive for late; velocity values are factors.
// The last field is false, so grooveSave writes these only while a clip uses them.
std::vector<grooveT> grooveBuiltins() {
  std::vector<grooveT> out;
  for (int P = 54; P <= 70; P += 4) {
    grooveT g{"sw8-" + std::to_string(P), "swing 8 " + std::to_string(P) + "%", std::vector<double>(16, 0.0),
              std::vector<double>(16, 1.0), false};
    // P is where the off eighth falls within a beat, in percent. At 66 it moves 0.16 * 4 = 0.64
    // step late, to 2.64 of 4 steps.
    for (int j : {2, 6, 10, 14}) g.t[size_t(j)] = (P - 50) / 100.0 * 4;
    out.push_back(g);
  }
  for (int P = 54; P <= 70; P += 4) {
    grooveT g{"sw16-" + std::to_string(P), "swing 16 " + std::to_string(P) + "%", std::vector<double>(16, 0.0),
              std::vector<double>(16, 1.0), false};
    // The same within a pair of sixteenths: 66 gives 0.32 step, so the second falls at 1.32 of 2.
    for (int j = 1; j < 16; j += 2) g.t[size_t(j)] = (P - 50) / 100.0 * 2;
    out.push_back(g);
  }
  grooveT laid{"laid", "laid back", {}, {}, false}, push{"push", "push", {}, {}, false},
      shuf{"shuffle", "shuffle", {}, {}, false};
  const double lv[4] = {1, 0.7, 0.8, 0.7}, pt[4] = {0, -0.06, -0.1, -0.06}, pv[4] = {1, 0.75, 0.9, 0.75},
               st[4] = {0, 0.18, 0.68, 0.5}, sv[4] = {1, 0.55, 0.8, 0.55};
  for (int j = 0; j < 16; j++) {
    // Steps 4 and 12 drag more than the rest, 0.16 against 0.06 step, and are a little softer.
    bool accent = j == 4 || j == 12;
    laid.t.push_back(r4(accent ? 0.16 : 0.06));
    laid.v.push_back(r4(lv[j % 4] * (accent ? 0.95 : 1)));
    push.t.push_back(r4(pt[j % 4]));
    push.v.push_back(r4(pv[j % 4]));
    shuf.t.push_back(r4(st[j % 4]));
    shuf.v.push_back(r4(sv[j % 4]));
  }
  out.push_back(laid);
  out.push_back(push);
  out.push_back(shuf);
  grooveT drunk{"drunk", "drunk", {}, {}, false}, human{"human", "human 16", {}, {}, false};
  const double hv[4] = {1, 0.7, 0.85, 0.7};
  for (int j = 0; j < 32; j++) {
    // The added offsets 7, 57, 101 and 151 keep the four lists on separate inputs over all 32
    // steps. Drunk timing runs from about -0.11 to 0.19 step, human from -0.06 to 0.06.
    drunk.t.push_back(r4((gh(j + 7) - 0.5) * 0.3 + 0.04));
    drunk.v.push_back(r4(gh(j + 57) * 0.25 + 0.75));
    human.t.push_back(r4(0.12 * (gh(j + 101) - 0.5)));
    human.v.push_back(r4((gh(j + 151) * 0.1 + 0.9) * hv[j % 4]));
  }
  out.push_back(drunk);
  out.push_back(human);
  return out;
}

// The index holds positions in the pool, so it must be rebuilt after an insert or erase. For a
// repeated id the first entry wins.
void grooveReindex() {
  grooveByID.clear();
  for (size_t i = 0; i < groovePool.size(); i++) grooveByID.emplace(groovePool[i].id, i);
  grooveSt.indexed = true;
}

void grooveReset() {
  grooveSt = {};
  grooveReindex();
}

// Returns null for no groove, an unknown id, or lists that are empty or differ in length, so
// callers can use one index for both lists. The pointer is into the pool: don't keep it across a
// change of the pool.
const grooveT* grooveOf(const Clip& c) {
  if (c.gv.id.empty()) return nullptr;
  if (!grooveSt.indexed) grooveReindex();
  auto it = grooveByID.find(c.gv.id);
  if (it == grooveByID.end() || it->second >= groovePool.size()) return nullptr;
  const grooveT& g = groovePool[it->second];
  return g.t.empty() || g.t.size() != g.v.size() ? nullptr : &g;
}

// Leaves the clip's notes alone and returns shifted times. S turns step offsets into time: at
// 0.125 s a step, an offset of 0.32 at full amount is 0.04 s.
grooveHit grooveNote(const Clip& c, const grooveT& g, const Note& n, double start, double end, double T, double S) {
  size_t L = g.t.size();
  size_t i = idxOf(n.t, L), k = idxOf(n.t + n.d, L);
  grooveHit h;
  // A groove never moves a note more than 0.06 s before its step time.
  h.start = std::max(T - 0.06, start + S * c.gv.t * g.t[i]);
  // The end takes the offset of the step it falls on, so a note that ends where the next begins
  // moves with it.
  h.end = end + S * g.t[k] * c.gv.t;
  // A factor of 0.7 at half amount becomes 0.85, so velocity 0.8 plays at 0.68.
  h.vel = std::clamp((1 + c.gv.v * (g.v[i] - 1)) * n.v, 0.01, 1.0);
  return h;
}

base::ObjP grooveJSON(const grooveT& g) {
  auto o = base::newObj();
  o->Set("id", g.id);
  o->Set("name", g.name);
  auto t = base::newList(), v = base::newList();
  for (double x : g.t) t->push_back(base::Value(x));
  for (double x : g.v) v->push_back(base::Value(x));
  o->Set("t", base::Value(t));
  o->Set("v", base::Value(v));
  o->Set("user", g.user);
  return o;
}

// Refuses a record without an id, or whose lists are missing, empty, over 64 long or unequal. A
// bad entry becomes 0 instead of being dropped, which keeps the lists aligned.
std::optional<grooveT> grooveFrom(const base::Obj& o) {
  grooveT g;
  auto [id, idOk] = o.Str("id");
  if (!idOk || id.empty()) return std::nullopt;
  g.id = id;
  g.name = o.Str("name").first;
  auto [tp, tOk] = o.Arr("t");
  auto [vp, vOk] = o.Arr("v");
  const base::List* t = tp.get();
  const base::List* v = vp.get();
  if (!tOk || !vOk || t->empty() || t->size() > 64 || t->size() != v->size()) return std::nullopt;
  for (auto& x : *t) {
    const double* d = x.num();
    g.t.push_back(d && std::isfinite(*d) ? std::clamp(*d, -1.0, 1.0) : 0);
  }
  for (auto& x : *v) {
    const double* d = x.num();
    g.v.push_back(d && std::isfinite(*d) ? std::clamp(*d, 0.0, 2.0) : 0);
  }
  g.user = o.Truthy("user");
  if (g.name.empty()) g.name = g.id;
  return g;
}

namespace {
// A groove with a known id replaces that entry in place, so a loaded one can take over a
// built-in's id.
void putGroove(grooveT g) {
  if (!grooveSt.indexed) grooveReindex();
  auto it = grooveByID.find(g.id);
  if (it != grooveByID.end())
    groovePool[it->second] = std::move(g);
  else
    groovePool.push_back(std::move(g));
  grooveReindex();
}
}  // namespace

void grooveLoad(const base::Obj& project) {
  // Resets before looking for the list, so a project without grooves doesn't keep the previous
  // one's.
  grooveReset();
  auto [l, ok] = project.Arr("grooves");
  if (!ok) return;
  for (auto& x : *l)
    if (const base::Obj* o = x.obj())
      if (auto g = grooveFrom(*o)) putGroove(std::move(*g));
}

// Writes the user's grooves and those a clip in a slot refers to, in pool order.
base::ListP grooveSave() {
  if (!grooveSt.indexed) grooveReindex();
  std::vector<char> used(groovePool.size(), 0);
  for (auto& t : tracks)
    for (auto& c : t->slots)
      if (c && !c->gv.id.empty())
        if (auto it = grooveByID.find(c->gv.id); it != grooveByID.end()) used[it->second] = 1;
  auto out = base::newList();
  for (size_t i = 0; i < groovePool.size(); i++)
    if (groovePool[i].user || used[i]) out->push_back(base::Value(grooveJSON(groovePool[i])));
  return out;
}

// The id isn't checked here; grooveOf looks it up at use, so clips may be read before the pool.
// Amounts default to 1 and are held to 0 to 1.3.
void grooveUseFrom(Clip& c, const base::Obj& clipObj) {
  auto [gvp, has] = clipObj.Rec("gv");
  if (!has) return;
  const base::Obj* gv = gvp.get();
  auto [id, ok] = gv->Str("id");
  c.gv.id = ok ? id : "";
  auto amount = [&](const char* k) {
    auto [x, has] = gv->Num(k);
    return has && std::isfinite(x) ? std::clamp(x, 0.0, 1.3) : 1.0;
  };
  c.gv.t = amount("t");
  c.gv.v = amount("v");
}

// Holds the groove's contents as well as the amounts, so an edited groove gives a different result
// under the same id.
base::ObjP grooveSig(const Clip& c) {
  const grooveT* g = grooveOf(c);
  if (!g) return nullptr;
  auto o = base::newObj();
  o->Set("g", base::Value(grooveJSON(*g)));
  o->Set("t", c.gv.t);
  o->Set("v", c.gv.v);
  return o;
}

// A taken "from bass" becomes "from bass 2", then 3 and so on.
std::string grooveName(const std::string& base) {
  auto taken = [](const std::string& n) {
    return std::any_of(groovePool.begin(), groovePool.end(), [&](const grooveT& g) { return g.name == n; });
  };
  if (!taken(base)) return base;
  for (int i = 2;; i++)
    if (!taken(base + " " + std::to_string(i))) return base + " " + std::to_string(i);
}

// Takes the lowest free number, so a deleted groove's id can come back. grooveDelete clears it
// from the clips for that reason to hold no surprise.
std::string grooveID() {
  if (!grooveSt.indexed) grooveReindex();
  for (int i = 1;; i++)
    if (!grooveByID.count("u" + std::to_string(i))) return "u" + std::to_string(i);
}

// Averages the notes on each step into a new user groove and adds it to the pool. Returns the
// groove and an empty text, or null and the message to show.
std::pair<const grooveT*, std::string> grooveExtract(const Clip& c) {
  const std::string none = "the clip has no notes to take a groove from";
  if (c.isAudio) return {nullptr, none};
  int steps = 0;
  for (size_t ti = 0; ti < tracks.size() && ti < places.size() && !steps; ti++) {
    auto& sl = tracks[ti]->slots;
    for (size_t r = 0; r < sl.size(); r++) {
      if (sl[r].get() != &c) continue;
      // The clip's earliest placement decides the bar length. If it isn't placed, the song's
      // signature does.
      int best = -1;
      for (auto& p : places[ti])
        if (p && p->slot == int(r) && (best < 0 || p->bar < best)) best = p->bar;
      if (best >= 0) {
        Sig s = sigAt(best);
        steps = std::max(1, 16 * s.num / std::max(1, s.den));
      }
      break;
    }
  }
  if (!steps) steps = std::max(1, int(16.0 * songNum / std::max(1, songDen)));
  // A clip of two bars or more gives a two-bar groove: in 4/4, from 8 beats on, 32 steps.
  if (c.q >= 2 * steps * 0.25 - 0.000001) steps *= 2;
  size_t L = size_t(steps);
  std::vector<double> ts(L, 0), vs(L, 0), n(L, 0);
  for (auto& nt : c.notes) {
    if (nt.m > 0 || !std::isfinite(nt.t) || !std::isfinite(nt.v)) continue;
    double f = std::round(4 * nt.t);
    size_t i = idxOf(nt.t, L);
    // Adds the distance to the nearest step: a note at 1.06 is at 4.24 steps and counts 0.24 late
    // on step 4.
    ts[i] += 4 * nt.t - f;
    vs[i] += nt.v;
    n[i] += 1;
  }
  // The loudest step's average becomes factor 1 and the others are relative to it. Zero means no
  // usable note, and dividing by it must not happen.
  double m = 0;
  for (size_t i = 0; i < L; i++)
    if (n[i] > 0) m = std::max(m, vs[i] / n[i]);
  if (!(m > 0)) return {nullptr, none};
  grooveT g;
  g.id = grooveID();
  std::string lower = c.name;
  for (auto& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  g.name = grooveName("from " + lower);
  g.user = true;
  for (size_t i = 0; i < L; i++) {
    // Steps without notes stay neutral: no shift, factor 1.
    g.t.push_back(n[i] > 0 ? r4(ts[i] / n[i]) : 0);
    g.v.push_back(n[i] > 0 ? r4(vs[i] / n[i] / m) : 1);
  }
  std::string id = g.id;
  putGroove(std::move(g));
  return {&groovePool[grooveByID[id]], ""};
}

bool grooveCommit(Clip& c) {
  const grooveT* g = grooveOf(c);
  if (!g) return false;
  size_t L = g->t.size();
  for (auto& n : c.notes) {
    // The end and both indices must come from the old position, before n.t is overwritten.
    double end = n.t + n.d;
    size_t i = idxOf(n.t, L), k = idxOf(end, L);
    n.v = r4(std::clamp(n.v * (1 + c.gv.v * (g->v[i] - 1)), 0.01, 1.0));
    // Keeps the start inside the clip with room for the shortest length, 1/64 beat.
    double s = std::clamp(n.t + 0.25 * c.gv.t * g->t[i], 0.0, std::max(0.0, c.q - 1.0 / 64));
    n.t = r4(s);
    n.d = r4(std::clamp(end + 0.25 * g->t[k] * c.gv.t - s, 1.0 / 64, std::max(1.0 / 64, c.q - s)));
  }
  // Clears the clip's groove so it isn't applied again on playback.
  c.gv = grooveUse{"", 0, 0};
  std::stable_sort(c.notes.begin(), c.notes.end(),
                   [](const Note& a, const Note& b) { return a.t != b.t ? a.t < b.t : a.n > b.n; });
  base::changeMark = true;
  return true;
}

std::string grooveLine(const Clip& c) {
  const grooveT* g = grooveOf(c);
  if (!g) return "none. the clip plays with the song swing";
  return g->name + ", timing " + std::to_string(int(std::lround(100 * c.gv.t))) + "%, velocity " +
         std::to_string(int(std::lround(100 * c.gv.v))) + "%";
}

// Removes only user grooves; a built-in's id does nothing. Clips that used it go back to no
// groove.
void grooveDelete(const std::string& id) {
  auto it = std::find_if(groovePool.begin(), groovePool.end(), [&](const grooveT& g) { return g.id == id && g.user; });
  if (it == groovePool.end()) return;
  groovePool.erase(it);
  grooveReindex();
  for (auto& t : tracks)
    for (auto& c : t->slots)
      if (c && c->gv.id == id) c->gv = grooveUse{"", 0, 0};
  base::changeMark = true;
}

}  // namespace song
