// The tumble device: while any incoming note is held it plays a melody of its own from a 16-bit
// shift register whose loop of Len bits rotates one place a sixteenth, its wrapping bit flipped
// at random by "change". The incoming notes only open the gate.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/random.h"
#include "builtin/notes/notes.h"
#include "ui/timers.h"

namespace notes {

// Turns a shift register into notes. trigger and noteOn go through hold, which records when the
// gate is open and starts the clock; clock then calls step for each sixteenth a span covers. step
// rotates the register, reads pitch, gate, velocity, length and timing from fixed bits, sends a
// note to the next instrument and appends a record to hist for the panel. With the clock stopped,
// silent keeps the register turning without sound. songBits tells the pattern that belongs to the
// song from the one playing has changed, and saving and fresh rely on it.
double xt8K(double s) { return s < 0.6 ? std::pow(8.0, 1 - s / 0.6) : std::pow(0.25, (s - 0.6) / 0.4); }

// Maps an even draw u in 0..1 to a place in the range. The distance from the middle is raised to a
// power of 8 at s = 0 (crowded in the middle), 1 at 0.6 (even) and 0.25 at 1 (pushed to the ends).
// The bias is then a second power, chosen so that u = 0.5 lands on b itself; b = 0.5 changes
// nothing.
double xt8Shape(double u, double s, double b) {
  const double x = 2 * u - 1;
  const double sg = x > 0 ? 1 : x < 0 ? -1 : 0;
  const double e = std::clamp(0.5 + 0.5 * sg * std::pow(std::abs(x), xt8K(s)), 0.0, 1.0);
  // At b = 0 or 1 the power would be infinite or zero and every pitch would fall on one end, hence
  // the clamp.
  return std::pow(e, std::log(std::clamp(b, 0.03, 0.97)) / std::log(0.5));
}

// The octave is rounded down for negative numbers too: 60 is octave 4, and -1 is pcNames[11] of
// octave -2.
std::string xt8Name(int64_t n) {
  const int64_t o = (n >= 0 ? n / 12 : -((-n + 11) / 12)) - 1;
  return std::string(pcNames[((n % 12) + 12) % 12]) + std::to_string(o);
}

// A sixteenth in seconds: 0.125 at a tempo of 120.
double xt8Dev::stepDur() const { return 60 / tempoOf(*host) / 4; }

const char* const xt8Tips[4] = {
    "change: the lock knob. locked repeats the loop forever, a little lets it drift slowly, all the way is pure "
    "random. drag the ring center up or down",
    "spread: the shape pitches are drawn from. narrow sits in one place, flat uses the whole range, edges jumps "
    "between low and high. drag the curve left or right",
    "bias: pushes the pitches up or down inside the range. drag the curve up or down",
    "chance: how many steps play a note. the gate bits decide which. drag the tape up or down"};

// The panel cuts the leading word off by its fixed length (7, 7 and 5 characters), so changing a
// word here means changing those cuts.
std::string xt8Dev::text(int i) const {
  const double x = ps[size_t(i)].V;
  auto n = [](double v) { return std::to_string(int64_t(std::floor(v + 0.5))); };
  switch (i) {
    // The percentage is the chance step really uses: 0.4 gives 50 * 0.16 = 8%.
    case 0: return std::string("change ") + (x < 0.01 ? "locked" : x > 0.99 ? "random" : "flip " + n(50 * x * x) + "%");
    case 1: return std::string("spread ") + (x < 0.3 ? "narrow" : x < 0.55 ? "bell" : x < 0.66 ? "flat" : "edges");
    case 2: return "bias " + n(200 * (x - 0.5));
    default: return "chance " + n(100 * x) + "%";
  }
}

// Until the first step, or when the bits differ from what the last step left (edited, randomized
// or loaded), the register itself is the song's pattern. Otherwise it is home, the pattern from
// before playing changed it.
const int* xt8Dev::songBits() const {
  return !stepped || !std::equal(std::begin(S.Bits), std::end(S.Bits), seen) ? S.Bits : home;
}

void xt8Dev::step(bool play, double T) {
  // Must come before the rotation: an edit made since the last step becomes the new home here.
  if (songBits() == S.Bits) std::copy(std::begin(S.Bits), std::end(S.Bits), home);
  stepped = true;
  const int L = S.Len;
  const int w = S.Bits[L - 1];
  const double r = gen();
  // All 16 places shift, not just the loop, so later bits hold what has left it. Going downward
  // keeps each bit from being overwritten before it is copied.
  for (int j = 15; j >= 1; j--) S.Bits[j] = S.Bits[j - 1], fl[j] = fl[j - 1];
  const double change = ps[0].V, spread = ps[1].V, bias = ps[2].V, chance = ps[3].V;
  // At most one half, where the wrapped bit is a coin toss; 0.12 gives 0.0072.
  const bool flip = r < 0.5 * change * change;
  S.Bits[0] = flip ? 1 - w : w;
  fl[0] = flip ? 1 : 0;
  std::copy(std::begin(S.Bits), std::end(S.Bits), seen);
  const int* B = S.Bits;
  auto on = [&](const char* k) {
    auto it = S.On.find(k);
    return it != S.On.end() && it->second == 1;
  };
  xt8Ev e;
  e.byte = 0;
  for (int j = 0; j < 8; j++) e.byte = e.byte * 2 + B[j];
  e.u = (e.byte + 0.5) / 256;
  e.v = xt8Shape(e.u, spread, bias);
  // The pitch is kept to four decimals, not rounded to semitones: 48 to 60 at 0.51 gives 54.12.
  e.n0 = std::round((S.Lo + (S.Hi - S.Lo) * e.v) * 10000) / 10000;
  e.jump = on("oct") && B[2] == 1 && B[6] == 1 && B[10] == 1;
  e.n = std::min(108.0, e.jump ? e.n0 + 12 : e.n0);
  // r4 runs 0..15 and thr 0..16, so chance 0 never plays and 1 always does; 0.62 gives 10, letting
  // r4 of 0..9 through.
  e.thr = int(std::floor(16 * chance + 0.5));
  e.r4 = B[4] + 2 * B[5] + 4 * B[6] + 8 * B[7];
  e.gate = e.r4 < e.thr;
  e.vel = on("vel") ? 0.35 + 0.65 * (4 * B[8] + 2 * B[9] + B[10]) / 7 : 0.75;
  static const double lens[4] = {0.5, 1, 2, 3};
  e.steps = on("len") ? lens[2 * B[11] + B[12]] : 1;
  // Eight offsets from a quarter step early to a quarter step late; with 3.5 as the middle, none
  // is exactly zero.
  e.m = on("time") ? 0.25 * ((4 * B[13] + 2 * B[14] + B[15]) - 3.5) / 3.5 : 0;
  const double d = stepDur();
  e.k = counter++;
  e.T = T;
  e.t0 = T + d * e.m;
  std::copy(B, B + 16, e.bits);
  std::copy(fl, fl + 16, e.fl);
  e.ln = L;
  e.flip = flip;
  e.play = play;
  e.dur = 0.9 * e.steps * d;
  // An early offset could put the start in the past, so it is held to the present. Rests and
  // silent steps send nothing but are still recorded.
  if (play && e.gate && next && next->trigger) next->trigger(e.n, e.vel, std::max(e.t0, clockNow(*host)), e.dur);
  hist.push_back(e);
  if (hist.size() > 96) hist.erase(hist.begin());
}

void xt8Dev::fresh(uint64_t seed) {
  spans.clear();
  keys.clear();
  passed.clear();
  running = false;
  clockT = silentT = 0;
  gen.seed(seed);
  // songBits must be asked before stepped is cleared, or it would return the drifted register.
  const int* b = songBits();
  if (b != S.Bits) std::copy(b, b + 16, S.Bits);
  stepped = false;
  std::fill(std::begin(fl), std::end(fl), 0);
  counter = 0;
}

void xt8Dev::hold(double start, double end, bool key) {
  spans.push_back({start, end, key});
  if (!running) running = true, clockT = start;
}

void xt8Dev::clock() {
  if (bypass) {
    spans.clear();
    keys.clear();
    running = false;
    return;
  }
  if (!running || !next) return;
  const double horizon = clockNow(*host) + 0.1;
  while (clockT < horizon) {
    // The small offset counts a span that starts exactly here as open and one that ends exactly
    // here as closed.
    const double probe = clockT + 0.0001;
    bool covered = false;
    double e = -1;
    for (auto& s : spans) {
      if (s.start <= probe && probe < s.end) covered = true;
      if (s.start > probe && (e < 0 || s.start < e)) e = s.start;
    }
    if (covered) {
      // The step is due one sixteenth after the time tested, which leaves room for early offsets:
      // a gate at 1.0 at tempo 120 plays around 1.125.
      step(true, clockT + stepDur());
      clockT += stepDur();
    } else if (e < 0) {
      running = false;
      break;
    } else {
      clockT = e;
    }
  }
  for (size_t i = spans.size(); i-- > 0;)
    if (spans[i].end < clockNow(*host) - 0.5) spans.erase(spans.begin() + long(i));
}

void xt8Dev::silent() {
  if (running) {
    silentT = 0;
    return;
  }
  const double now = clockNow(*host), d = stepDur();
  // After a gap of more than a second the silent clock starts afresh instead of running through
  // every missed step. If the last step is still to come, it continues one step after it.
  if (silentT == 0 || std::abs(silentT - now) > 1) {
    const double f = hist.empty() ? 0 : hist.back().T;
    silentT = now < f && f < now + 1 ? f + d : now + 0.02;
  }
  for (; silentT <= now; silentT += d) step(false, silentT);
}

void xt8Dev::randomize() {
  const int o = pick(16);
  for (auto& b : S.Bits) b = pick(2);
  // Repeated entries are weights: 8 fills three of the ten places and 16 two.
  static const int lens[10] = {4, 5, 6, 7, 8, 8, 8, 12, 16, 16};
  static const int spans_[6] = {5, 7, 12, 12, 19, 24};
  S.Len = lens[pick(10)];
  S.Lo = 45 + o;
  S.Hi = std::min(96, S.Lo + spans_[pick(6)]);
  S.On.clear();
  S.On["vel"] = base::rnd() < 0.8;
  S.On["len"] = base::rnd() < 0.7;
  S.On["time"] = base::rnd() < 0.35;
  S.On["oct"] = base::rnd() < 0.5;
  const double e = base::rnd();
  ps[0].V = e < 0.55 ? 0.2 * base::rnd() : e < 0.9 ? 0.2 + 0.3 * base::rnd() : 0.6 + 0.4 * base::rnd();
  ps[1].V = 0.2 + 0.6 * base::rnd();
  ps[2].V = 0.3 + 0.4 * base::rnd();
  ps[3].V = 0.45 + 0.4 * base::rnd();
  std::fill(std::begin(fl), std::end(fl), 0);
}

std::string xt8Dev::stateJSON() const {
  auto o = base::newObj();
  auto b = base::newList();
  const int* bits = songBits();
  for (int i = 0; i < 16; i++) b->push_back(double(bits[i]));
  o->Set("Bits", b);
  o->Set("Len", double(S.Len));
  o->Set("Lo", double(S.Lo));
  o->Set("Hi", double(S.Hi));
  auto on = base::newObj();
  for (auto& [k, v] : S.On) on->Set(k, double(v));  // the map keeps its keys sorted
  o->Set("On", on);
  return base::toJSON(o);
}

// Builds the new state aside and replaces S only at the end, so text that is refused leaves the
// register as it was. A missing number reads as 0, which the length check refuses.
bool xt8Dev::stateFrom(const std::string& text) {
  auto [v, ok] = base::parseJSON(text);
  base::Obj* o = ok ? v.obj() : nullptr;
  if (!o) return false;
  auto num = [&](const char* k) {
    auto* x = findCI(*o, k);
    return x && x->num() ? *x->num() : 0.0;
  };
  // Ranges checked before any conversion: a file's 1e9 or 1e300 must not become an integer.
  const double len = num("Len"), lo = num("Lo"), hi = num("Hi");
  // Written as negated conditions so that a value that is not a number fails as well.
  if (!(len >= 2 && len <= 16) || !(lo >= 0 && hi <= 127) || !(lo < hi)) return false;
  auto* on = findCI(*o, "On");
  if (!on || on->isNull()) return false;
  xt8St n;
  std::fill(std::begin(n.Bits), std::end(n.Bits), 0);
  if (auto* b = findCI(*o, "Bits"); b && b->list())
    for (size_t i = 0; i < 16 && i < b->list()->size(); i++) {
      auto* d = (*b->list())[i].num();
      n.Bits[i] = d && *d == 1 ? 1 : 0;
    }
  n.Len = int(len);
  n.Lo = int(lo);
  n.Hi = int(hi);
  n.On.clear();
  if (auto* m = on->obj())
    for (auto& kv : m->kv)
      if (auto* d = kv.V.num(); d && !n.On.count(kv.K)) n.On[kv.K] = *d == 1 ? 1 : 0;
  S = std::move(n);
  return true;
}

void xt8Dev::load(const base::Obj& o) {
  if (o.kv.empty()) return;
  loadFloats(ps, o);
  if (auto [t, ok] = o.Str("state"); ok) stateFrom(t);
  if (auto [b, ok] = o.Bool("bypass"); ok) bypass = b;
}

devices::InstP xt8Create(devices::Host& h) {
  auto in = std::make_shared<devices::Inst>();
  auto s = newEngine<xt8Dev>(h, {{"change", 0.12}, {"spread", 0.42}, {"bias", 0.5}, {"chance", 0.62}});
  s->gen.seedFromProcess();
  std::weak_ptr<xt8Dev> w = s;
  in->fresh = [w](uint64_t seed) {
    if (auto s = w.lock()) s->fresh(seed);
  };
  s->kick = startClock(h, [w] {
    if (auto s = w.lock()) s->clock();
  });
  in->setNext = [w](devices::InstP n) {
    if (auto d = w.lock()) d->next = std::move(n);
  };
  in->trigger = [w](double p, double v, double t, double d) {
    auto s = w.lock();
    if (!s || !s->next) return;
    if (s->bypass) {
      if (s->next->trigger) s->next->trigger(p, v, t, d);
      return;
    }
    s->hold(t, t + d, false);
    s->kick();
  };
  in->noteOn = [w](double p, double v) {
    auto s = w.lock();
    if (!s || !s->next) return;
    if (s->bypass) {
      // Remembers that this key went straight through, so its release does too even if bypass has
      // been switched off meanwhile.
      s->passed[p] = true;
      if (s->next->noteOn) s->next->noteOn(p, v);
      return;
    }
    s->keys[p] = true;
    const double now = clockNow(*s->host);
    // A key's span lasts until the last key is up, however long that is: one made to end an hour
    // on fell silent while the key was still held.
    s->hold(now, std::numeric_limits<double>::infinity(), true);
    s->kick();
  };
  in->noteOff = [w](double p) {
    auto s = w.lock();
    if (!s || !s->next) return;
    if (s->passed.count(p) || (s->bypass && !s->keys.count(p))) {
      s->passed.erase(p);
      if (s->next->noteOff) s->next->noteOff(p);
      return;
    }
    s->keys.erase(p);
    if (!s->keys.empty()) return;
    // Keyboard spans end with the last key whatever their age (an age test let a key held for
    // ten minutes play on for an hour after its release).
    const double now = clockNow(*s->host);
    for (auto& sp : s->spans)
      if (sp.key && sp.end > now) sp.end = now;
  };
  in->panic = [w] {
    auto s = w.lock();
    if (!s) return;
    s->spans.clear();
    s->keys.clear();
    s->passed.clear();
    s->running = false;
  };
  bindSaved(*in, s);
  in->setParams = [w](const base::Obj& o) {
    if (auto s = w.lock()) s->load(o);
  };
  in->resize = [] {};
  if (h.preset && !h.preset->kv.empty()) in->setParams(*h.preset);
  // Comes after setParams is set and the preset loaded: the panel wraps that function and shows
  // the values it finds.
  if (panels.xt8) panels.xt8(h, *in, s);
  return in;
}

}  // namespace notes
