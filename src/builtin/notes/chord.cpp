// The chord device: every note becomes a chord of the shape memory, kept inside a key when one is
// set or detected, voiced near the home register with the least movement, strummed when timed.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "builtin/notes/notes.h"
#include "song/transport.h"
#include "ui/timers.h"

namespace notes {

// Semitones above the root, folded into one octave, so a ninth is written as 2. The position in
// the table is what shapeIdx returns.
const xc4Shape xc4Shapes[9] = {{"5", {0, 7}},          {"triad", {0, 4, 7}},       {"sus2", {0, 2, 7}},
                               {"sus4", {0, 5, 7}},    {"7th", {0, 4, 7, 11}},     {"add9", {0, 2, 4, 7}},
                               {"9th", {0, 2, 4, 7, 11}}, {"6/9", {0, 2, 4, 9}},   {"quartal", {0, 3, 5, 10}}};
// Indexed by the key dial in eighths. Every name except free and auto must exist in xc4Mode, since
// key() dereferences the result.
const char* const xc4KeyNames[9] = {"free", "auto", "major", "minor", "dorian", "mixo", "lydian", "phryg", "harm min"};
const char* const xc4SpreadNames[5] = {"close", "drop 2", "drop 3", "drop 2+4", "wide"};
const char* const pcNames[12] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};
// Turns a semitone interval into a number of scale steps. 3 and 4 both give 2, so either third
// becomes whichever third the key has.
const int xc4Steps[12] = {0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6};
// The key profiles in full: weights by semitones above the tonic.
const double xc4Profiles[2][12] = {{6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88},
                                   {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17}};

namespace {

// The second modulo keeps negative notes in 0 to 11: -1 gives 11.
int pcOf(int64_t n) { return int(((n % 12) + 12) % 12); }
int mod(int a, int m) { return ((a % m) + m) % m; }

}  // namespace

// The table is static, so the returned pointer stays valid. Unknown names, free and auto among
// them, give null.
const std::vector<int>* xc4Mode(const std::string& name) {
  static const std::map<std::string, std::vector<int>> m = {
      {"major", {0, 2, 4, 5, 7, 9, 11}},  {"minor", {0, 2, 3, 5, 7, 8, 10}},  {"dorian", {0, 2, 3, 5, 7, 9, 10}},
      {"mixo", {0, 2, 4, 5, 7, 9, 10}},   {"lydian", {0, 2, 4, 6, 7, 9, 11}}, {"phryg", {0, 1, 3, 5, 7, 8, 10}},
      {"harm min", {0, 2, 3, 5, 7, 8, 11}}};
  auto it = m.find(name);
  return it == m.end() ? nullptr : &it->second;
}

std::string xc4nm(double x) {
  const int64_t n = truncTo(std::round(x), -100000, 100000);
  // Rounds the octave downward for negative notes as well: 60 is c4 and -1 is b-2, where plain
  // division would give b-1.
  const int64_t o = (n >= 0 ? n / 12 : -((-n + 11) / 12)) - 1;
  return std::string(pcNames[pcOf(n)]) + std::to_string(o);
}

// The order of the tests decides the name: altered fifths first, then thirds, then shapes without
// a third. {0,4,7,11} is maj7, {0,2,4,7} is add9, and {0,3,5,10} is m7add11 because it has a minor
// third.
std::string xc4ChordName(int rpc, const std::vector<int>& ivs) {
  auto has = [&](int s) { return std::find(ivs.begin(), ivs.end(), s) != ivs.end(); };
  std::string root = pcNames[mod(rpc, 12)], q;
  if (has(4) && has(8) && !has(7)) {
    q = "aug";
  } else if (has(3) && has(6) && !has(7)) {
    q = has(9) ? "dim7" : has(10) ? "m7b5" : "dim";
  } else if (has(4)) {
    q = has(11) ? "maj7" : has(10) ? "7" : has(9) && !has(2) ? "6" : has(9) ? "6/9" : "";
  } else if (has(3)) {
    q = has(10) ? "m7" : has(11) ? "mmaj7" : has(9) ? "m6" : "m";
  } else if (has(5) && has(10)) {
    return root + " quartal";
  } else if (has(5) && has(7)) {
    q = "sus4";
  } else if (has(2) && has(7)) {
    q = "sus2";
  } else if (has(7)) {
    q = "5";
  }
  if (has(3) || has(4)) {
    // A ninth goes in brackets after a seventh chord and as add9 otherwise; 6/9 already names it.
    if (has(2) && q != "6/9") q += q.find('7') != std::string::npos ? "(9)" : "add9";
    if (has(5)) q += "add11";
  }
  return root + q;
}

// Chords of equal size are compared voice by voice, so both must be sorted: {60,64,67} to
// {60,65,69} costs 0 + 1 + 2 = 3. For other sizes, each note is matched to the nearest in the
// other chord and the two directions are averaged.
double xc4Dist(const std::vector<int>& a, const std::vector<int>& b) {
  if (a.size() == b.size()) {
    double s = 0;
    for (size_t i = 0; i < a.size(); i++) s += std::abs(a[i] - b[i]);
    return s;
  }
  auto near = [](const std::vector<int>& from, int x) {
    double d = 999;
    for (int y : from) d = std::min(d, double(std::abs(x - y)));
    return d;
  };
  double s = 0;
  for (int x : b) s += near(a, x);
  for (int x : a) s += near(b, x);
  return s / 2;
}

// Gives a starting pitch for each voice of b: the same position in a when the sizes match,
// otherwise the nearest note of a, the earlier one on a tie. With a empty, each voice starts at
// its own pitch.
std::vector<double> xc4From(const std::vector<int>& a, const std::vector<int>& b) {
  std::vector<double> out;
  for (size_t i = 0; i < b.size(); i++) {
    if (a.size() == b.size()) {
      out.push_back(a[i]);
      continue;
    }
    int best = a.empty() ? b[i] : a[0];
    for (int x : a)
      if (std::abs(x - b[i]) < std::abs(best - b[i])) best = x;
    out.push_back(best);
  }
  return out;
}

// Tries each chord note as the lowest in each octave near reg, applies the spread, and keeps the
// cheapest result. On equal cost the first one found stays.
std::vector<int> xc4Voice(int root, const std::vector<int>& ivs, const std::vector<int>& prev, int spread, int reg) {
  const size_t n = ivs.size();
  std::vector<int> c(n);
  for (size_t i = 0; i < n; i++) c[i] = mod(root + ivs[i], 12);
  std::vector<int> best;
  double bestCost = 1e9;
  for (size_t i = 0; i < n; i++)
    for (int j = 2; j <= 7; j++) {
      const int f = 12 * j + c[i];
      // Tested before the spread is applied, so a dropped voice may still end up below this range.
      if (f < reg - 16 || f > reg + 4) continue;
      std::vector<int> v{f};
      for (size_t k = 1; k < n; k++) {
        // Each voice climbs to the next pitch class above the last; a repeated class goes up a
        // full octave instead of doubling the same note.
        int step = mod(c[(i + k) % n] - v.back(), 12);
        v.push_back(v.back() + (step == 0 ? 12 : step));
      }
      // v is ascending here, so n - 2 is the second voice from the top: 60 64 67 becomes 52 60 67.
      if (spread == 1 && n >= 3) v[n - 2] -= 12;
      if (spread == 2 && n >= 3) v[n - 3] -= 12;
      if (spread == 3 && n >= 3) v[n - 2] -= 12;
      if (spread == 3 && n >= 4) v[n - 4] -= 12;
      if (spread == 4)
        for (size_t k = 1; k < n; k += 2) v[k] += 12;
      // The spread breaks the order, and both the range check and xc4Dist depend on it.
      std::sort(v.begin(), v.end());
      double mean = 0;
      for (int x : v) mean += x;
      mean /= double(n);
      // Being four semitones off the home register costs as much as one semitone of movement, so
      // smooth motion outweighs register until the chord has drifted far.
      double cost = 0.25 * std::abs(mean - reg);
      if (!prev.empty()) cost += xc4Dist(prev, v);
      if (v.front() < 40)
        cost += 20;
      else if (v.back() > 90)
        cost += 20;
      if (cost < bestCost) bestCost = cost, best = std::move(v);
    }
  // Reached with no intervals or when no bottom note fits the range; callers can count on at least
  // one voice.
  if (best.empty()) best = {reg};
  return best;
}

int xc4Dev::shapeIdx() const { return std::clamp(int(std::floor(8 * ps[0].V + 0.5)), 0, 8); }

// Reloads the memory when the shape value has changed, so a chord memory loaded from a state
// survives until the dial moves.
void xc4Dev::sync() {
  if (ps[0].V == lastShape) return;
  S.Mem = xc4Shapes[shapeIdx()].notes;
  lastShape = ps[0].V;
}

void xc4Dev::apply() {
  sync();
  S.Shape = ps[0].V, S.Key = ps[1].V, S.Spread = ps[2].V, S.Strum = ps[3].V;
}

std::string xc4Dev::text(int i) const {
  switch (i) {
    case 0: {
      const auto& sh = xc4Shapes[shapeIdx()];
      return std::string("shape ") + (S.Mem == sh.notes ? sh.name : "memory");
    }
    case 1:
      return std::string("key ") + xc4KeyNames[std::clamp(int(std::floor(8 * std::clamp(ps[1].V, 0.0, 1.0) + 0.5)), 0, 8)];
    case 2: return std::string("spread ") + xc4SpreadNames[std::clamp(int(std::floor(4 * ps[2].V + 0.5)), 0, 4)];
    // Squaring gives finer control over short strums: 0.4 gives 160 * 0.16, shown as 26ms.
    default: return "strum " + std::to_string(int(std::floor(160 * ps[3].V * ps[3].V + 0.5))) + "ms";
  }
}

xc4K xc4Dev::key() const {
  xc4K k;
  const int ki = std::clamp(int(std::floor(8 * std::clamp(S.Key, 0.0, 1.0) + 0.5)), 0, 8);
  const std::string name = xc4KeyNames[ki];
  if (name == "free") {
    k.free = true;
    k.name = "free";
    return k;
  }
  // Auto uses what listen detected last; the named modes use the stored tonic.
  k.tonic = name == "auto" ? detTonic : S.Tonic;
  k.mode = name == "auto" ? detMode : name;
  k.scale = *xc4Mode(k.mode);
  k.name = (name == "auto" ? "auto " : "") + std::string(pcNames[k.tonic]) + " " + k.mode;
  return k;
}

// Detects the key by correlating a fading histogram of pitch classes with the major and minor
// profiles on all twelve tonics.
void xc4Dev::listen(int64_t p, double w) {
  // Each new note leaves 94% of the older weights, so a note's influence halves after about eleven
  // more.
  for (auto& h : hist) h *= 0.94;
  hist[size_t(pcOf(p))] += w;
  double mh = 0;
  for (double h : hist) mh += h;
  mh /= 12;
  double best = -9;
  for (int m = 0; m < 2; m++) {
    const double* q = xc4Profiles[m];
    double mq = 0;
    for (int k = 0; k < 12; k++) mq += q[k];
    mq /= 12;
    for (int j = 0; j < 12; j++) {
      double num = 0, sq = 0, sh = 0;
      for (int k = 0; k < 12; k++) {
        // Rotates the profile so that its first weight falls on tonic j; subtracting the means
        // makes the result independent of how much was played.
        const double a = hist[size_t(k)] - mh, b = q[mod(k - j, 12)] - mq;
        num += a * b;
        sq += b * b;
        sh += a * a;
      }
      // The small constant keeps a flat histogram from dividing by zero.
      const double r = num / std::sqrt(sq * sh + 1e-9);
      if (r > best) best = r, detTonic = j, detMode = m == 0 ? "major" : "minor";
    }
  }
}

// Turns one note into a bass and voices, records the event for display, and returns the pitches.
// Scheduled notes are sent on from here; for live ones the caller sends the result and keeps it
// for the release.
std::vector<double> xc4Dev::chord(int64_t p, bool down, bool scheduled, int edo, double vel, double time,
                                  double dur, double pitch) {
  sync();
  // Runs before key(), so in auto the note being played already counts towards the detected key.
  listen(p, 8 * dur);
  xc4Ev e;
  const xc4K k = key();
  int64_t root = p;
  if (k.free) {
    e.ivs = S.Mem;
    std::sort(e.ivs.begin(), e.ivs.end());
    e.ivs.erase(std::unique(e.ivs.begin(), e.ivs.end()), e.ivs.end());
    for (int m : S.Mem) e.snaps.push_back({m, m});
  } else {
    int s[7], d[7], D = 0;
    for (int i = 0; i < 7; i++) {
      s[i] = (k.scale[size_t(i)] + k.tonic) % 12;
      // Signed distance from the played note to each scale tone, -6 to 5. The nearest wins and
      // ties go down, so c# in c major becomes c.
      d[i] = mod(s[i] - pcOf(p) + 6, 12) - 6;
      if (std::abs(d[i]) < std::abs(d[D]) || (std::abs(d[i]) == std::abs(d[D]) && d[i] < d[D])) D = i;
    }
    root = p + d[D];
    for (int m : S.Mem) {
      // Builds the chord in scale steps from the root: d in c major with {0,4,7} takes degrees 1,
      // 3 and 5, giving intervals 0, 3, 7, a minor chord.
      const int deg = (D + xc4Steps[mod(m, 12)]) % 7;
      const int u = mod(s[deg] - pcOf(root), 12);
      // Two memory notes can fall on the same degree; the interval is kept once, while snaps
      // records both.
      if (std::find(e.ivs.begin(), e.ivs.end(), u) == e.ivs.end()) e.ivs.push_back(u);
      e.snaps.push_back({m, u});
    }
    std::sort(e.ivs.begin(), e.ivs.end());
  }
  const int spread = std::clamp(int(std::floor(4 * S.Spread + 0.5)), 0, 4);
  auto voices = xc4Voice(int(root), e.ivs, prev, spread, S.Reg);
  if (!prev.empty()) {
    e.from = xc4From(prev, voices);
    e.moved = int(std::floor(xc4Dist(prev, voices) + 0.5));
  } else {
    e.from.assign(voices.begin(), voices.end());
  }
  // Replaced after from and moved have been worked out, since both compare against the chord
  // before.
  prev = voices;
  e.root = root;
  e.rpc = pcOf(root);
  // The bass stays in the octave from 36 to 47 whatever the voicing does. It goes first in the
  // output, which is why index 0 gets the higher velocity.
  e.bass = e.rpc + 36;
  e.in = p;
  e.v = voices;
  std::vector<int64_t> xs{e.bass};
  xs.insert(xs.end(), voices.begin(), voices.end());
  std::vector<double> out;
  for (int64_t x : xs) {
    double P = double(x - p);
    // Rounds the offset to the nearest step of the tuning, still in semitones: with 19 steps, 7
    // becomes 11 steps, about 6.947.
    if (edo > 0 && edo != 12) P = std::round(edo * P / 12) * 12 / edo;
    // Adding the offset to the unrounded input pitch carries its fractional part into every voice.
    out.push_back(std::floor((P + pitch) * 10000 + 0.5) / 10000);
  }
  const double S2 = 160 * S.Strum * S.Strum / 1000;
  const size_t cnt = out.size();
  for (size_t i = 0; i < cnt; i++)
    e.offs.push_back(cnt > 1 ? double(down ? i : cnt - 1 - i) / double(cnt - 1) * S2 : 0);
  e.down = down;
  e.name = xc4ChordName(e.rpc, e.ivs);
  e.len = dur;
  const double nowUi = ui::now() / 1000;
  // The display runs on the interface clock, so a scheduled time is converted by its distance from
  // the audio clock.
  e.t = scheduled ? nowUi + std::max(0.0, time - (host ? clockNow(*host) : 0)) : nowUi;
  if (scheduled && next && next->trigger)
    for (size_t i = 0; i < cnt; i++) next->trigger(out[i], (i == 0 ? 0.9 : 0.65) * vel, time + e.offs[i], dur);
  evs.push_back(std::move(e));
  if (evs.size() > 40) evs.erase(evs.begin());
  return out;
}

std::string xc4Dev::stateJSON() const {
  auto o = base::newObj();
  // The four dial fields are written as zero and stateFrom doesn't read them; their values live in
  // ps.
  for (const char* k : {"Shape", "Key", "Spread", "Strum"}) o->Set(k, 0.0);
  auto l = base::newList();
  for (int m : S.Mem) l->push_back(double(m));
  o->Set("Mem", l);
  o->Set("Tonic", double(S.Tonic));
  o->Set("Reg", double(S.Reg));
  return base::toJSON(o);
}

// Returns false and leaves S as it was on bad input, because nothing is assigned until every check
// has passed.
bool xc4Dev::stateFrom(const std::string& text) {
  auto [v, ok] = base::parseJSON(text);
  base::Obj* o = ok ? v.obj() : nullptr;
  if (!o) return false;
  auto find = [&](const char* k) { return findCI(*o, k); };
  // Fields start at zero; a record is taken only when every field is in range, so a file cannot
  // hand the chord step semitones outside the octave or a register no voicing can reach.
  std::vector<int> mem;
  if (auto* m = find("Mem"); m && m->list()) {
    if (m->list()->size() > 24) return false;
    for (auto& x : *m->list()) {
      const double* d = x.num();
      if (!d || !(*d >= 0 && *d <= 11) || *d != std::floor(*d)) return false;
      mem.push_back(int(*d));
    }
  }
  if (mem.size() < 2) return false;
  double tonic = 0, reg = 0;
  if (auto* t = find("Tonic"); t && t->num()) tonic = *t->num();
  if (auto* r = find("Reg"); r && r->num()) reg = *r->num();
  if (!(tonic >= 0 && tonic <= 11) || !(reg >= 0 && reg <= 127)) return false;
  S.Mem = std::move(mem);
  S.Tonic = int(tonic);
  S.Reg = int(reg);
  return true;
}

devices::InstP xc4Create(devices::Host& h) {
  auto in = std::make_shared<devices::Inst>();
  auto s = newEngine<xc4Dev>(h, {{"shape", 0.5}, {"key", 0.125}, {"spread", 0.25}, {"strum", 0.4}});
  // Marks the default shape as already loaded, so apply keeps the engine's initial memory.
  s->lastShape = s->ps[0].V;
  s->apply();
  std::weak_ptr<xc4Dev> w = s;
  auto edo = [&h] {
    const int e = h.edo ? h.edo() : 12;
    // A tuning outside 1 to 1200 steps falls back to 12, which chord() leaves unrounded.
    return e > 0 && e <= 1200 ? e : 12;
  };
  in->setNext = [w](devices::InstP n) {
    if (auto d = w.lock()) d->next = std::move(n);
  };
  in->trigger = [w, edo](double p, double v, double t, double d) {
    auto s = w.lock();
    if (!s || !s->next) return;
    s->lastAct = ui::now() / 1000;
    if (s->bypass) {
      if (s->next->trigger) s->next->trigger(p, v, t, d);
      return;
    }
    // The chord is built on the nearest whole note, while p itself goes along to keep its
    // detuning. Every fourth step of the bar strums downward, the others upward.
    s->chord(truncTo(std::floor(p + 0.5), -100000, 100000), song::stepInBar % 4 == 0, true, edo(), v, t, d, p);
  };
  in->noteOn = [w, edo](double p, double v) {
    auto s = w.lock();
    if (!s || !s->next) return;
    s->lastAct = ui::now() / 1000;
    if (s->bypass) {
      if (s->next->noteOn) s->next->noteOn(p, v);
      return;
    }
    // A second key-down of a held pitch ends the chord it started first, or its notes would hang.
    if (auto it = s->held.find(p); it != s->held.end()) {
      auto old = std::move(it->second);
      s->held.erase(it);
      if (s->next->noteOff)
        for (double x : old) s->next->noteOff(x);
    }
    // Live notes go out together; their strum offsets are recorded for the display alone. The
    // length is unknown yet, so 1 stands in as the weight for key detection.
    auto ps = s->chord(truncTo(std::floor(p + 0.5), -100000, 100000), true, false, edo(), v, clockNow(*s->host), 1, p);
    if (s->next->noteOn)
      for (size_t i = 0; i < ps.size(); i++) s->next->noteOn(ps[i], (i == 0 ? 0.9 : 0.65) * v);
    // Stores the pitches actually sent, so noteOff releases the right notes even if the shape or
    // key has changed since.
    s->held[p] = std::move(ps);
  };
  in->noteOff = [w](double p) {
    auto s = w.lock();
    if (!s || !s->next) return;
    if (auto it = s->held.find(p); it != s->held.end()) {
      auto old = std::move(it->second);
      s->held.erase(it);
      if (s->next->noteOff)
        for (double x : old) s->next->noteOff(x);
      return;
    }
    // A pitch with no stored chord was passed through under bypass, so its release is passed on
    // too.
    if (s->next->noteOff) s->next->noteOff(p);
  };
  bindSaved(*in, s);
  in->fresh = [w](uint64_t) {
    if (auto s = w.lock()) s->fresh();
  };
  in->setParams = [w](const base::Obj& o) {
    auto s = w.lock();
    if (!s || o.kv.empty()) return;
    loadFloats(s->ps, o);
    // Has to come before apply, whose sync would otherwise replace the memory from the saved state
    // with the shape's own notes.
    s->lastShape = s->ps[0].V;
    if (auto [t, ok] = o.Str("state"); ok) s->stateFrom(t);
    if (auto [b, ok] = o.Bool("bypass"); ok) s->bypass = b;
    s->apply();
  };
  in->resize = [] {};
  if (h.preset && !h.preset->kv.empty()) in->setParams(*h.preset);
  if (panels.xc4) panels.xc4(h, *in, s);
  return in;
}

}  // namespace notes
