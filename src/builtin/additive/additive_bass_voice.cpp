// The additive bass's note side: harmonic amplitudes, partial decay, the ladder's analytic curve,
// voices from the pool, note start and end in the poly, mono and legato modes, and expression.
// Everything but the pure functions runs on the audio thread (or under the graph lock while the
// context is not running) and allocates nothing.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "builtin/additive/additive_bass.h"
#include "devices/shift.h"

namespace additive {

namespace {
constexpr double pi = std::numbers::pi;
}

// Falls evenly over the 24 points, from 0.85 at index 0 to 0.40 at index 23.
std::array<double, 24> xrP::defaultLine() {
  std::array<double, 24> d{};
  for (int i = 0; i < 24; i++) d[size_t(i)] = 0.85 - 0.45 * i / 23;
  return d;
}

// Morphs the harmonics from sine (x = 0) through saw (0.5) to square (1), linearly in each half.
// Partial 2 is 0 at x = 0, about -0.318 at 0.5, half that at 0.75 and 0 again at 1.
void xrAmps(std::array<double, 65>& a, double x) {
  a[0] = 0;
  for (int i = 1; i <= 64; i++) {
    double sine = i == 1 ? 1 : 0;
    double saw = (i % 2 ? 2 : -2) / (pi * i);
    double sq = i % 2 ? 4 / (pi * i) : 0;
    a[size_t(i)] = x < 0.5 ? sine + 2 * x * (saw - sine) : saw + 2 * (x - 0.5) * (sq - saw);
  }
}

// Decay time in seconds of a partial at f Hz; infinity means it never decays. The 24 points of
// p.dc lie evenly in log frequency from 20 Hz to 20 kHz and are interpolated. With pluck 1 and a
// curve value of 0.5 the result is 0.01 * 31.6 / 4, about 0.08 s.
double xrTau(const xrP& p, double f) {
  if (!(p.pluck >= 0.005)) return std::numeric_limits<double>::infinity();
  double r = std::log(std::max(20.0, f) / 20) / std::log(1000.0);
  int j = std::clamp(int(std::floor(23 * r)), 0, 22);
  double fr = std::clamp(23 * r - j, 0.0, 1.0);
  double c = p.dc[size_t(j)] + fr * (p.dc[size_t(j) + 1] - p.dc[size_t(j)]);
  if (c >= 0.97) return std::numeric_limits<double>::infinity();
  return 0.01 * std::pow(1000.0, c) / (4 * p.pluck * p.pluck);
}

double xrLadderMag(int64_t slope, double f, double fc, double k) {
  // b + je is (1 + jx)^2, one pair of poles; its square plus the feedback k is the denominator.
  // The 12 dB tap leaves one pair in the numerator.
  double x = f / fc, b = 1 - x * x, e = 2 * x;
  double g = slope == 12 ? std::hypot(b, e) : 1;
  double den = std::hypot(k + b * b - e * e, 2 * b * e);
  return (1 + k / 2) * g / den;
}

float xrLadder(std::array<double, 4>& s, int64_t slope, double x, double G, double k) {
  double G2 = G * G, G3 = G2 * G, G4 = G3 * G;
  // S is what the four states alone add to the last stage's output, so the feedback loop is solved
  // within the sample instead of lagging one behind. The saturation is then applied to the solved
  // input.
  double S = (1 - G) * (G3 * s[0] + G2 * s[1] + G * s[2] + s[3]);
  double u = xrTanh((x - k * S) / (1 + k * G4));
  double in = u, y2 = 0;
  for (int i = 0; i < 4; i++) {
    double v = G * (in - s[size_t(i)]);
    double y = s[size_t(i)] + v;
    s[size_t(i)] = y + v;
    in = y;
    if (i == 1) y2 = y;
  }
  return float(slope == 12 ? y2 : in);
}

// The logarithm of cosh, written so that a large x does not overflow cosh. It is the
// antiderivative of tanh that adaa differences.
double xrLcosh(double x) {
  double a = std::fabs(x);
  return a + std::log1p(std::exp(-2 * a)) - std::numbers::ln2;
}

xrProc::xrProc(double sampleRate, uint64_t seed) : sr(sampleRate > 0 ? sampleRate : 48000), rng(seed) {
  pool.resize(xrPool);
  vs.reserve(xrPool);
  free.reserve(xrPool);
  // vs and free hold pointers into pool, so pool must keep its size from here on.
  for (auto& v : pool) free.push_back(&v);
  stack.reserve(256);
  q.reserve(1024);
  run.reserve(1024);
  size_t len = size_t(3 * sr);
  for (auto& d : dl) d.assign(len, 0.f);
}

void xrProc::send(double now, const xrMsg& m) {
  if (now < m.at) q.push_back(m);
  else handle(m);
}

void xrProc::handle(const xrMsg& m) {
  switch (m.t) {
    case xrKind::p:
      p = m.p;
      // Makes the next render refresh every voice, since their partial levels, decays and
      // rotations are computed from p.
      dirty = true;
      break;
    case xrKind::on:
      // A pitch or velocity that cannot sound would poison the voice's phasors.
      if (std::isfinite(m.n) && std::isfinite(m.v) && std::fabs(m.n) < 1000) on(m);
      break;
    case xrKind::off:
      off(m);
      break;
    case xrKind::all:
      for (auto* v : vs) (m.kind == 1 ? v->press : v->slide) = m.v;
      break;
    case xrKind::expr:
      if (m.kind < 0 || m.kind > 2) break;
      // Searches from the newest voice back, so of several held notes at one pitch only the latest
      // gets the expression.
      for (size_t i = vs.size(); i-- > 0;) {
        xrVoice& v = *vs[i];
        if (v.gate && std::fabs(v.pitch - m.n) < 1e-6) {
          (m.kind == 0 ? v.bend : m.kind == 1 ? v.press : v.slide) = m.v;
          break;
        }
      }
      break;
    case xrKind::panic:
      q.clear();
      stack.clear();
      // Killed voices stay in vs while block halves their level every block: from 1 it takes 14
      // blocks to fall below 1e-4 and be taken out.
      for (auto* v : vs) v->kill = true;
      for (auto& d : dl) std::fill(d.begin(), d.end(), 0.f);
      break;
    default:
      break;
  }
}

void xrProc::fresh(uint64_t seed) {
  q.clear();
  run.clear();
  stack.clear();
  vs.clear();
  free.clear();
  for (auto& v : pool) {
    v = xrVoice{};
    free.push_back(&v);
  }
  bend = 0;
  lo = hi = bl = br = duckG = {};
  vo = {};
  scl = {};
  ke = 0, kpk = 0.05, khz = 0;
  kz = {};
  for (auto& d : dl) std::fill(d.begin(), d.end(), 0.f);
  dw = 0;
  elp = ehp = 0;
  dp = {};
  // NaN equals nothing, so the first adaa call computes its own logarithm rather than reusing a
  // stored one.
  dpX = {std::nan(""), std::nan("")};
  dcomp = 1, dgn = 1, lastDrive = -1;
  hs = {};
  post = 0;
  duckNow = 1;
  rng.seed(seed);
}

void xrProc::takeOut(size_t i) {
  free.push_back(vs[i]);
  // Erasing keeps the rest in order of age, which voice stealing relies on, but shifts later
  // indices down, so a loop that removes voices must run backwards.
  vs.erase(vs.begin() + long(i));
}

xrVoice* xrProc::newVoice(int64_t id, double pitch, double vel) {
  if (free.empty()) {
    // Every voice of the pool is busy: the oldest fading one makes room, else the note is lost.
    size_t k = vs.size();
    for (size_t i = 0; i < vs.size(); i++)
      if (vs[i]->kill) {
        k = i;
        break;
      }
    if (k == vs.size()) {
      dry++;
      return nullptr;
    }
    takeOut(k);
  }
  xrVoice* v = free.back();
  free.pop_back();
  xrVoice& V = *v;
  V.id = id;
  V.pitch = pitch;
  V.vel = vel;
  // Pitch is kept as log2 of Hz, so a glide moves evenly in octaves.
  V.lf = V.lt = std::log2(440 * std::exp2((pitch - 69) / 12));
  V.gl = false;
  V.bend = V.press = V.slide = 0;
  V.U = int(std::clamp<int64_t>(p.uni, 1, xrMaxUni));
  std::uniform_real_distribution<double> ph(0, 2 * pi);
  for (int j = 0; j < V.U; j++)
    for (int i = 1; i <= 64; i++) {
      // One copy starts at phase zero, giving a single voice the same attack each time; the others
      // start at random phases.
      double a = j == V.U / 2 ? 0 : ph(rng);
      V.c[size_t(j * 65 + i)] = std::cos(a);
      V.s[size_t(j * 65 + i)] = std::sin(a);
    }
  V.gate = V.kill = V.acc = false;
  V.amp = 0;
  V.fenv = 0;
  V.stage = 0;
  V.L = {};
  V.R = {};
  V.subPh = 0;
  V.wave = -1;
  V.fq = 0;
  V.fc = 0;
  V.dec.fill(1);
  trig(V, vel);
  vs.push_back(v);
  return v;
}

// Restarts the envelopes and partial decay but leaves amp alone, so a retriggered mono voice
// attacks from its current level without a jump.
void xrProc::trig(xrVoice& v, double vel) {
  v.vel = vel;
  v.acc = vel > 0.8 && p.acc > 0;
  v.stage = 0;
  v.fenv = 1;
  v.gate = true;
  refresh(v, true, true);
}

void xrProc::refresh(xrVoice& v, bool trigger, bool force) {
  double w = std::clamp(p.wave + p.sAmt * v.slide, 0.0, 1.0);
  if (std::fabs(w - v.wave) > 0.002 || trigger) {
    xrAmps(v.base, w);
    v.wave = w;
    force = true;
  }
  double F = std::exp2(v.lf) * std::exp2((v.bend + bend) / 12);
  // Unless forced, a pitch change within one part in 100,000 keeps the existing tables, sparing 64
  // partials' worth of trigonometry per copy.
  if (!force && std::fabs(F - v.fq) <= 1e-5 * v.fq) return;
  v.fq = F;
  double up = std::exp2(50 * p.det / 1200);
  double hiA = 0.45 * sr, hiB = 0.38 * sr;
  for (int i = 1; i <= 64; i++) {
    double f = p.tuned ? F * devices::edoTune(i, double(p.edo)) : F * i;
    v.fk[size_t(i)] = f;
    double top = f * up;
    double a;
    // Fades partials out below Nyquist, judged by the sharpest detuned copy. At 44.1 kHz the ramp
    // runs from 16758 to 19845 Hz.
    if (top >= hiA || f > 18000) a = 0;
    else if (top > hiB) a = v.base[size_t(i)] * (hiA - top) / (0.07 * sr);
    else a = v.base[size_t(i)];
    v.av[size_t(i)] = a;
    if (trigger) v.dec[size_t(i)] = 1;
    double tau = xrTau(p, f);
    // The factor is for one 32-frame block, because block applies dk once per block.
    v.dk[size_t(i)] = std::isinf(tau) ? 1 : std::exp(-32 / (tau * sr));
    for (int j = 0; j < v.U; j++) {
      // Spreads the copies evenly in cents: three copies at det 1 sit at -50, 0 and +50.
      double off = v.U < 2 ? 0 : (2.0 * j / (v.U - 1) - 1) * 50 * p.det;
      double step = 2 * pi * f * std::exp2(off / 1200) / sr;
      v.cr[size_t(j * 65 + i)] = std::cos(step);
      v.si[size_t(j * 65 + i)] = std::sin(step);
    }
  }
}

void xrProc::on(const xrMsg& m) {
  if (p.mode == 0) {
    int64_t live = 0;
    for (auto* v : vs) live += !v->kill;
    int64_t lim = std::max<int64_t>(1, p.voices);
    // Kills the oldest live voices until one slot under the limit is open. They go on fading, so
    // vs may briefly hold more than the limit.
    for (auto* v : vs) {
      if (live < lim) break;
      if (!v->kill) {
        v->kill = true;
        live--;
      }
    }
    newVoice(m.id, m.n, m.v);
    return;
  }
  xrVoice* cur = nullptr;
  for (auto* v : vs)
    if (!v->kill) {
      cur = v;
      break;
    }
  // Must be read before the push, which would make the stack non-empty every time.
  bool wasHeld = !stack.empty();
  stack.push_back({m.id, m.n, m.v});
  if (!cur) {
    newVoice(m.id, m.n, m.v);
    return;
  }
  cur->id = m.id;
  cur->pitch = m.n;
  cur->lt = std::log2(440 * std::exp2((m.n - 69) / 12));
  bool glide = p.mode == 1 ? p.glide > 0.001 : wasHeld;
  cur->gl = glide;
  if (!glide) cur->lf = cur->lt;
  // A legato note over a held key keeps the envelopes running; only an accent lifts the filter
  // envelope again.
  if (p.mode == 2 && wasHeld) {
    cur->vel = m.v;
    cur->acc = m.v > 0.8 && p.acc > 0;
    if (cur->acc) cur->fenv = std::max(cur->fenv, 1.0);
    return;
  }
  if (cur->U != int(std::clamp<int64_t>(p.uni, 1, xrMaxUni))) {
    // Copied before newVoice, which may recycle this very voice's slot when the pool is empty.
    double lf = cur->lf;
    bool gl = cur->gl;
    cur->kill = true;
    xrVoice* n = newVoice(m.id, m.n, m.v);
    if (n) {
      n->lf = lf;
      n->gl = gl;
      // newVoice built the tables at the target pitch; they are rebuilt here for the pitch the
      // glide has reached.
      refresh(*n, false, true);
    }
    return;
  }
  trig(*cur, m.v);
}

void xrProc::off(const xrMsg& m) {
  // A positive id matches by id alone; otherwise the pitch decides, and in poly mode every gated
  // voice at that pitch is released.
  auto match = [&](int64_t id, double pitch) { return m.id > 0 ? id == m.id : std::fabs(pitch - m.n) < 1e-6; };
  if (p.mode == 0) {
    for (auto* v : vs)
      if (v->gate && match(v->id, v->pitch)) {
        v->gate = false;
        if (m.id > 0) break;
      }
    return;
  }
  for (size_t i = 0; i < stack.size(); i++)
    if (match(stack[i].id, stack[i].pitch)) {
      stack.erase(stack.begin() + long(i));
      break;
    }
  xrVoice* cur = nullptr;
  for (auto* v : vs)
    if (!v->kill) {
      cur = v;
      break;
    }
  // Releasing a key that is not the sounding one only removes it from the stack.
  if (!cur || !match(cur->id, cur->pitch)) return;
  // The voice returns to the most recently pressed key still held, gliding there without a
  // retrigger.
  if (!stack.empty()) {
    const xrStack& top = stack.back();
    cur->id = top.id;
    cur->pitch = top.pitch;
    cur->lt = std::log2(440 * std::exp2((top.pitch - 69) / 12));
    cur->gl = true;
  } else {
    cur->gate = false;
  }
}

}  // namespace additive
