// The arpeggiator: plays the held notes one step at a time on a 16-step row, timed on the audio
// clock from the tempo, ahead of the clock by at most 0.1 s.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/random.h"
#include "base/toast.h"
#include "builtin/notes/notes.h"
#include "song/groove.h"
#include "song/song.h"
#include "ui/timers.h"

namespace notes {

// Values are step lengths in quarter notes; run multiplies by 60 / bpm, so 1/16 at 120 bpm is
// 0.125 s.
const rt xaRates[6] = {{1, "1/4"}, {0.5, "1/8"}, {1.0 / 3, "1/8 t"}, {0.25, "1/16"}, {1.0 / 6, "1/16 t"}, {0.125, "1/32"}};
// The order is the meaning of mode: sequence and run test these indexes, and params saves them, so
// reordering changes saved settings.
const char* const xaModes[8] = {"up", "down", "up down", "random", "played", "converge", "diverge", "chord"};

namespace {

// End time of a held note that has not been released; any finite clock time is before it.
constexpr double open = std::numeric_limits<double>::infinity();

}  // namespace

// Rounds to the nearest of six rates: 0.6 gives index 3, the 1/16.
int xa1Dev::rateIdx() const { return std::clamp(int(std::floor(5 * ps[0].V + 0.5)), 0, 5); }
int xa1Dev::octaves() const { return std::clamp(int(std::floor(3 * ps[2].V + 0.5)) + 1, 1, 4); }

std::string xa1Dev::text(int i) const {
  switch (i) {
    case 0: return xaRates[rateIdx()].s;
    case 1: return std::to_string(int(std::floor(10 + 90 * ps[1].V + 0.5))) + "%";
    case 2: return octaves() == 1 ? "1 oct" : std::to_string(octaves()) + " octs";
    default: return std::to_string(int(std::floor(100 * ps[3].V + 0.5))) + "%";
  }
}

// Builds one pass of the pattern: sort, repeat per octave, then reorder by mode. Modes 0, 3, 4 and
// 7 leave that order alone; run itself handles random choice and whole chords.
std::vector<sq> xa1Dev::sequence(const std::vector<heldT>& active) const {
  auto a = active;
  if (mode == 4)
    std::stable_sort(a.begin(), a.end(), [](const heldT& x, const heldT& y) { return x.order < y.order; });
  else
    std::stable_sort(a.begin(), a.end(), [](const heldT& x, const heldT& y) { return x.n < y.n; });
  std::vector<sq> s;
  for (int i = 0, n = octaves(); i < n; i++)
    for (auto& h : a) s.push_back({h.n + 12 * i, h.vel});
  const size_t n = s.size();
  if (mode == 1) {
    std::reverse(s.begin(), s.end());
  } else if (mode == 2 && n > 2) {
    // Comes back down without repeating either end: four notes play 0 1 2 3 2 1. n was taken
    // before the list grows, so the loop reads the rising half alone.
    for (size_t i = n - 2; i >= 1; i--) s.push_back(s[i]);
  } else if ((mode == 5 || mode == 6) && n > 2) {
    std::vector<sq> c;
    // Takes lowest and highest in turn and moves inward, so four notes give 0 3 1 2; an odd middle
    // note is added once. Mode 6 is the same list reversed, 2 1 3 0.
    for (size_t lo = 0, hi = n - 1; lo <= hi; lo++, hi--) {
      c.push_back(s[lo]);
      if (hi != lo) c.push_back(s[hi]);
      if (hi == 0) break;
    }
    if (mode == 6) std::reverse(c.begin(), c.end());
    s = std::move(c);
  }
  return s;
}

// The first note of an idle arp sets the time and number of the first step. Later notes join the
// running grid without restarting it.
void xa1Dev::add(heldT h) {
  h.order = orderN++;
  held.push_back(h);
  if (!running) {
    running = true;
    nextT = h.start;
    counter = 0;
  }
}

// A timed note arrives with its end known, so it goes into held already closed and needs no
// noteOff.
void xa1Dev::trigger(double n, double v, double t, double d) {
  if (bypass || !next) {
    if (next && next->trigger) next->trigger(n, v, t, d);
    return;
  }
  add({n, v, t, t + d, 0});
  if (kick) kick();
}

void xa1Dev::noteOn(double n, double v) {
  if (bypass || !next) {
    if (!next) return;
    // Counts notes sent straight through, so their releases go to next as well, even if bypass is
    // switched off while the key is down.
    pass[n]++;
    if (next->noteOn) next->noteOn(n, v);
    return;
  }
  const double now = clockNow(*host);
  // With latch on, the first key after all keys are up starts a new chord and ends the latched
  // one. This must run before the key is entered in down.
  if (latch && down.empty())
    for (auto& h : held)
      if (h.end == open) h.end = now;
  down[n] = true;
  add({n, v, now, open, 0});
  if (kick) kick();
}

void xa1Dev::noteOff(double n) {
  if (auto it = pass.find(n); it != pass.end() && it->second > 0) {
    if (--it->second == 0) pass.erase(it);
    if (next && next->noteOff) next->noteOff(n);
    return;
  }
  // Under latch the key leaves down but its held note stays open, which is what lets noteOn and
  // setLatch tell latched notes from pressed ones.
  down.erase(n);
  if (latch) return;
  const double now = clockNow(*host);
  for (auto& h : held)
    if (h.n == n && h.end == open) h.end = now;
}

void xa1Dev::panic() {
  held.clear();
  down.clear();
  pass.clear();
  running = false;
}

// Turning latch off ends the open notes whose keys are up; those still pressed end at their own
// noteOff.
void xa1Dev::setLatch(bool on) {
  if (latch && !on) {
    const double now = clockNow(*host);
    for (auto& h : held)
      if (h.end == open && !down.count(h.n)) h.end = now;
  }
  latch = on;
}

// Schedules each step that starts before the horizon and leaves nextT at the first one not yet
// done, so repeated calls neither repeat nor skip a step.
void xa1Dev::run() {
  if (bypass) {
    held.clear();
    running = false;
    return;
  }
  if (!running || !next) return;
  const double now = clockNow(*host);
  const double horizon = now + 0.1;
  const double bpm = tempoOf(*host);
  while (nextT < horizon) {
    double t = nextT;
    // Looking 0.1 ms past the step counts a note that starts a rounding error late and leaves out
    // one that ends right on the step.
    const double probe = t + 0.0001;
    std::vector<heldT> active;
    for (auto& h : held)
      if (h.start <= probe && probe < h.end) active.push_back(h);
    // In a gap the pattern position returns to the start and the grid jumps to the next future
    // note. With none waiting, the arp goes idle until add starts it again.
    if (active.empty()) {
      pos = 0;
      const heldT* first = nullptr;
      for (auto& h : held)
        if (h.start > probe && (!first || h.start < first->start)) first = &h;
      if (!first) {
        running = false;
        break;
      }
      nextT = first->start;
      counter = 0;
      continue;
    }
    auto seq = sequence(active);
    const double rq = xaRates[rateIdx()].v;
    double I = rq * 60 / bpm;
    const double c = host->press ? host->press() * pamt : 0;
    // Pressure shortens the interval: c = 1 halves it. With pto at 1 it lengthens the gate further
    // down instead.
    if (pto == 0 && c > 0) I = I / (1 + c);
    int64_t K = counter;
    if (lock && host->playing && host->playing()) {
      const double beat = host->beat ? host->beat() : 0;
      // Takes the step number from the song beat at time t. The small addition keeps 17.9999999
      // from flooring to 17; beat 4.5 at 1/16 is step 18, column 2 of a 16-step pattern.
      const double k = std::floor(0.000001 + (beat + (t - now) * bpm / 60) / rq);
      K = truncTo(k, -(int64_t(1) << 52), int64_t(1) << 52);
    }
    // The second modulo brings negative step numbers into range: -1 with 16 steps gives 15.
    const int idx = int(((K % plen) + plen) % plen);
    cur = idx;
    const xaStep& st = steps[idx];
    // Swing delays the off steps by up to half an interval. It goes into h and not into nextT, so
    // the grid itself stays even.
    double h = K % 2 == 1 ? 0.5 * ps[3].V * I : 0;
    double g = 1;
    if (auto it = song::grooveByID.find(groove); !groove.empty() && it != song::grooveByID.end() &&
                                                 it->second < song::groovePool.size() && host->beat) {
      const auto& gv = song::groovePool[it->second];
      if (!gv.t.empty()) {
        const double p = (host->playing && host->playing() ? host->beat() : 0) + (t - now) * bpm / 60;
        const int64_t L = int64_t(gv.t.size());
        // The groove is indexed by the nearest sixteenth of the beat position and wraps at its own
        // length.
        int64_t gi = truncTo(std::round(4 * p), -(int64_t(1) << 52), int64_t(1) << 52) % L;
        if (gi < 0) gi += L;
        // 15 / bpm is a sixteenth in seconds, so the groove's offsets are fractions of a
        // sixteenth.
        h += 15 * gv.t[size_t(gi)] / bpm;
        g = size_t(gi) < gv.v.size() ? gv.v[size_t(gi)] : 1;
      }
    }
    // A rest or a failed chance skips pos++, so the next sounding step continues with the note
    // that was due.
    if (st.on > 0 && (st.chance >= 1 || gen() < st.chance)) {
      std::vector<sq> chosen;
      if (mode == 7)
        chosen = seq;
      else if (mode == 3)
        chosen.push_back(seq[size_t(gen.pick(int(seq.size())))]);
      else
        chosen.push_back(seq[size_t(pos % int64_t(seq.size()))]);
      pos++;
      double dur = I * (0.1 + 0.9 * ps[1].V);
      if (pto == 1) dur *= 1 + c;
      // A tie replaces the gate and pressure length and overlaps the next step by 2% of the
      // interval.
      if (st.tie) dur = 1.02 * I;
      const int r = std::max(1, st.rat);
      for (auto& e : chosen) {
        const double vel = st.on == 2 ? std::min(1.0, e.vel * g + 0.3) : e.vel * g;
        const double pitch = e.n + 12 * st.oct;
        for (int k = 0; k < r; k++) {
          // A ratchet splits the interval evenly: 4 repeats in 0.2 s start 0.05 s apart. In a tied
          // step the last repeat carries the overlap.
          const double start = t + h + I * k / r;
          const double len = st.tie && k == r - 1 ? I / r + 0.02 * I : dur / r;
          if (next->trigger) next->trigger(pitch, vel, start, len);
          hist.push_back({pitch, start, len, vel});
        }
      }
      if (hist.size() > 512) hist.erase(hist.begin(), hist.end() - 512);
    }
    counter++;
    nextT = t + I;
  }
  // Walks backward so that erasing doesn't shift entries still to be visited.
  for (size_t i = held.size(); i-- > 0;)
    if (held[i].end < now - 0.5) held.erase(held.begin() + long(i));
}

void xa1Dev::evolve() {
  for (auto& s : steps)
    if (base::rnd() < 0.15) s.on = int(std::min<int64_t>(2, int64_t(base::rnd() * 3)));
  for (auto& p : ps) {
    const double r1 = base::rnd(), r2 = base::rnd(), r3 = base::rnd();
    // The sum of three random numbers centres on 1.5, so the change stays within 0.05 and small
    // moves are likelier than large ones.
    p.V = std::clamp(p.V + 0.05 * (r1 + r2 + r3 - 1.5) / 1.5, 0.0, 1.0);
  }
}

void xa1Dev::makeClip() {
  if (!host->addClip || !host->beat || hist.empty()) return;
  const double qpb = host->sig ? host->sig().qpb : 4;
  const double bpm = tempoOf(*host), beat = host->beat(), now = clockNow(*host);
  // Starts the window on a bar line so that it covers whole bars: at beat 18, two bars of 4 give
  // bar 2, and the clip takes beats 8 to 16.
  const double b0 = std::floor((beat - clipbars * qpb) / qpb);
  auto c = std::make_shared<song::Clip>();
  c->name = "arp";
  c->q = qpb * clipbars;
  auto r4 = [](double x) { return std::floor(x * 10000 + 0.5) / 10000; };
  for (auto& e : hist) {
    const double u = beat - (now - e.t) * bpm / 60 - b0 * qpb;
    // Also drops steps scheduled ahead of the clock that have not sounded yet.
    if (!(u >= 0 && u < c->q && e.t <= now)) continue;
    song::Note n;
    n.t = r4(u);
    n.d = r4(std::max(0.01, e.d * bpm / 60));
    n.n = e.n;
    n.v = std::max(0.01, std::min(1.0, e.v));
    c->notes.push_back(n);
  }
  if (c->notes.empty()) {
    base::notice("the arp played nothing in the last " + std::to_string(clipbars) + " bars");
    return;
  }
  if (!host->addClip(c)) {
    base::notice("no empty slot for the clip");
    return;
  }
  // Set after addClip has accepted the clip, so a failure leaves the arp playing.
  bypass = true;
  base::notice("the arp is a clip now. the arp is on bypass so the clip plays as written");
  if (host->edited) host->edited();
}

// With defaults set, the values come from a freshly constructed engine, so they follow the member
// initialisers.
base::ObjP xa1Dev::params(bool defaults) const {
  xa1Dev d0;
  const xa1Dev& d = defaults ? d0 : *this;
  auto o = base::newObj();
  devices::putParams(*o, ps, defaults);
  o->Set("mode", double(d.mode));
  o->Set("bypass", d.bypass);
  o->Set("latch", d.latch);
  o->Set("lock", d.lock);
  auto l = base::newList();
  for (auto& s : d.steps) {
    auto e = base::newList();
    // Five numbers in the order load reads them: on, octave, tie, ratchet, chance.
    for (double x : {double(s.on), double(s.oct), s.tie ? 1.0 : 0.0, double(s.rat), s.chance}) e->push_back(x);
    l->push_back(e);
  }
  o->Set("steps", l);
  o->Set("plen", double(d.plen));
  o->Set("groove", d.groove);
  o->Set("pto", double(d.pto));
  o->Set("pamt", d.pamt);
  o->Set("clipbars", double(d.clipbars));
  return o;
}

// A key that is missing or of the wrong type leaves its setting unchanged, and numbers are brought
// into range, so the indexes used by run stay valid.
void xa1Dev::load(const base::Obj& o) {
  for (auto& p : ps)
    if (auto [v, ok] = o.Num(p.Name); ok && std::isfinite(v)) p.V = std::clamp(v, 0.0, 1.0);
  // The pattern list has eight entries; a saved index past them is taken as the nearest one.
  if (auto [v, ok] = o.Num("mode"); ok) mode = int(truncTo(v, 0, 7));
  if (auto [v, ok] = o.Bool("bypass"); ok) bypass = v;
  // Goes through setLatch so that a saved "off" also ends the latched notes.
  if (auto [v, ok] = o.Bool("latch"); ok) setLatch(v);
  if (auto [v, ok] = o.Bool("lock"); ok) lock = v;
  if (auto [l, ok] = o.Arr("steps"); ok && l->size() == 16)
    for (size_t i = 0; i < 16; i++) {
      auto* e = (*l)[i].list();
      if (!e || e->size() != 5) continue;
      auto n = [&](size_t k) { return (*e)[k].num() ? *(*e)[k].num() : 0.0; };
      steps[i].on = int(truncTo(n(0), 0, 2));
      steps[i].oct = int(truncTo(n(1), -1, 2));
      steps[i].tie = n(2) > 0.5;
      steps[i].rat = int(truncTo(n(3), 1, 4));
      steps[i].chance = std::isfinite(n(4)) ? std::clamp(n(4), 0.0, 1.0) : (n(4) > 0 ? 1.0 : 0.0);
    }
  if (auto [v, ok] = o.Num("plen"); ok) plen = int(truncTo(v, 1, 16));
  if (auto [v, ok] = o.Str("groove"); ok) groove = v;
  if (auto [v, ok] = o.Num("pto"); ok) pto = truncTo(v, 0, 1) > 0 ? 1 : 0;
  if (auto [v, ok] = o.Num("pamt"); ok && !std::isnan(v)) pamt = std::clamp(v, 0.0, 1.0);
  if (auto [v, ok] = o.Num("clipbars"); ok) clipbars = int(truncTo(v, 1, 8));
}

devices::InstP xa1Create(devices::Host& h) {
  auto in = std::make_shared<devices::Inst>();
  auto s = newEngine<xa1Dev>(h, {{"rate", 0.6}, {"gate", 0.5}, {"octaves", 0.33}, {"swing", 0}});
  s->gen.seedFromProcess();
  if (h.preset)
    if (auto [v, ok] = h.preset->Num("mode"); ok) s->mode = int(truncTo(v, 0, 7));
  // The engine stores kick, so a strong pointer captured there would keep the engine alive through
  // itself.
  std::weak_ptr<xa1Dev> w = s;
  s->kick = startClock(h, [w] {
    if (auto s = w.lock()) s->run();
  });
  bindNotes(*in, w);
  in->noteOff = [w](double p) {
    if (auto s = w.lock()) s->noteOff(p);
  };
  in->panic = [w] {
    if (auto s = w.lock()) s->panic();
  };
  in->fresh = [w](uint64_t seed) {
    if (auto s = w.lock()) s->fresh(seed);
  };
  in->getParams = [s] { return s->params(false); };
  in->defaults = [w] {
    auto s = w.lock();
    return s ? s->params(true) : base::newObj();
  };
  in->setParams = [w](const base::Obj& o) {
    if (auto s = w.lock()) s->load(o);
  };
  in->resize = [] {};
  if (panels.xa1) panels.xa1(h, *in, s);
  return in;
}

}  // namespace notes
