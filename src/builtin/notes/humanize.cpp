// The humanize device: timing and velocity jitter, swing on every second sixteenth and a slow
// drift over the song's steps, so programmed notes sound played.
#include <algorithm>
#include <cmath>

#include "base/random.h"
#include "builtin/notes/notes.h"
#include "song/transport.h"

namespace notes {

namespace {


// Moves each note in time and strength before handing it to next. trigger() shifts timed notes and
// logs the result in a ring of 32 step slots that the panel draws; noteOn() has no time to shift
// and changes velocity alone. Both draw from the engine's own generator and read the knobs per
// note, so an edit takes effect at the next one.
double half(double x) { return std::floor(x + 0.5); }
double clampV(double v) { return std::clamp(v, 0.08, 1.0); }

}  // namespace

// Three uniform draws add up to a rough bell around 0, bounded to -2..2. Named locals fix the
// order of the draws.
double xh1Gauss(ownDraws& g) {
  double u1 = g(), u2 = g(), u3 = g();
  return (u1 + u2 + u3 - 1.5) / 0.75;
}

// Dividing by the sum of the weights, 1.9, keeps this within -1..1. It depends on the step alone,
// so the panel can redraw it.
double xh1Drift(double i) {
  return (std::sin(0.071 * i) + 0.6 * std::sin(0.193 * i + 1.3) + 0.3 * std::sin(0.41 * i + 2.1)) / 1.9;
}

void xh1Dev::set(int i, double x) {
  if (!std::isfinite(x)) return;
  ps[size_t(i)].V = std::clamp(x, 0.0, 1.0);
}

std::string xh1Dev::text(int i) const {
  auto n = [&](double x) { return std::to_string(int64_t(half(x))); };
  const double v = ps[size_t(i)].V;
  switch (i) {
    case 0: return "time \u00b1" + n(40 * v) + "ms";
    case 1: return "vel \u00b1" + n(60 * v) + "%";
    case 2: return "swing " + n(50 + 25 * v) + "%";
    default: return "drift " + n(100 * v);
  }
}

void xh1Dev::trigger(double n, double v, double t, double d) {
  if (!next) return;
  const int64_t c = song::globalStep;
  // The second modulo keeps negative steps in range: -1 gives slot 31.
  auto& sl = slots[((c % 32) + 32) % 32];
  // The first note of a step empties the slot; the rest of a chord joins it and keeps the first
  // time.
  if (sl.stamp != c) {
    sl.evs.clear();
    sl.stamp = c;
    sl.t = t;
  }
  if (bypass) {
    sl.evs.push_back({n, 0, v});
    if (next->trigger) next->trigger(n, v, t, d);
    return;
  }
  const double time = ps[0].V, vel = ps[1].V, swing = ps[2].V, drift = ps[3].V;
  const double six = 60 / tempoOf(*host) * 0.25;
  // Full swing delays odd sixteenths by half a sixteenth, 62.5 ms at 120 bpm.
  const double sw = song::stepInBar % 2 == 1 ? (half(50 + 25 * swing) / 100 - 0.5) * 2 * six : 0;
  const double dr = xh1Drift(double(c));
  const double g1 = xh1Gauss(gen), g2 = xh1Gauss(gen);
  const double shift = g1 * (40 * time) / 1000 * 0.6 + drift * dr * 0.03 + sw;
  const double v2 = clampV(v * (1 + 0.6 * vel * g2));
  // An early shift can't put the note before the present.
  const double t2 = std::max(clockNow(*host), t + shift);
  sl.evs.push_back({n, t2 - t, v2});
  if (next->trigger) next->trigger(n, v2, t2, d);
}

void xh1Dev::noteOn(double n, double v) {
  if (!next) return;
  if (!bypass) v = clampV(v * (1 + 0.6 * ps[1].V * xh1Gauss(gen)));
  if (next->noteOn) next->noteOn(n, v);
}

void xh1Dev::randomize() {
  const double lo[] = {0.1, 0.15, 0, 0.1}, hi[] = {0.6, 0.7, 0.6, 0.7};
  for (int i = 0; i < 4; i++) set(i, lo[i] + base::rnd() * (hi[i] - lo[i]));
}

devices::InstP xh1Create(devices::Host& h) {
  auto in = std::make_shared<devices::Inst>();
  auto s = newEngine<xh1Dev>(h, {{"time", 0.3}, {"vel", 0.35}, {"swing", 0.2}, {"drift", 0.3}});
  s->gen.seedFromProcess();
  std::weak_ptr<xh1Dev> w = s;
  in->fresh = [w](uint64_t seed) {
    if (auto s = w.lock()) s->gen.seed(seed);
  };
  bindNotes(*in, w);
  in->noteOff = [w](double p) {
    auto s = w.lock();
    if (s && s->next && s->next->noteOff) s->next->noteOff(p);
  };
  // The one callback here holding the engine strongly, so it keeps the engine alive.
  in->getParams = [s] { return savedObj(s->ps, false, nullptr, s->bypass); };
  in->defaults = [w] {
    auto s = w.lock();
    return s ? savedObj(s->ps, true, nullptr, false) : base::newObj();
  };
  in->setParams = [w](const base::Obj& o) {
    auto s = w.lock();
    if (!s) return;
    for (int i = 0; i < 4; i++)
      if (auto [v, ok] = o.Num(s->ps[size_t(i)].Name); ok) s->set(i, v);
    if (auto [b, ok] = o.Bool("bypass"); ok) s->bypass = b;
  };
  in->resize = [] {};
  if (panels.xh1) panels.xh1(h, *in, s);
  return in;
}

}  // namespace notes
