// "xw-2" (wide): side gain, a made side from the delayed mid, the haas delay, and a mono
// crossover that keeps the bass centred.
#include <algorithm>

#include "builtin/dynamics/dynamics.h"

namespace dyn {

// Widens a stereo signal and draws a panel showing the result. Process runs xw2Core::step once per
// sample, using the coefficients and targets that calc derives from the settings. On the panel
// side, xw2Dev gathers drags, clicks and loaded values into apply, which sends the settings to the
// processor. Its paint copies a snapshot of the processed sound under a shared mutex or, when the
// input is quiet, runs a test sound through a second core, then analyses and draws it. The delay
// and crossover formulas exist in both the core and the panel and have to agree.
std::array<double, 5> xw2BQ(bool high, double fOverSr, double Q) {
  double w = 2 * M_PI * fOverSr, cw = std::cos(w), al = std::sin(w) / (2 * Q), a0 = 1 + al;
  double b0, b1;
  if (high)
    b0 = (1 + cw) / 2 / a0, b1 = -(1 + cw) / a0;
  else
    b0 = (1 - cw) / 2 / a0, b1 = (1 - cw) / a0;
  // The order is b0, b1, b2, a1, a2, all divided by a0, and b2 equals b0 in both shapes. tdf2
  // relies on this order and subtracts the last two.
  return {b0, b1, b0, -2 * cw / a0, (1 - al) / a0};
}

// The delay in use, td, starts at 1.5 ms and then glides to the tau that calc works out, so the
// first samples already read from a sensible distance.
xw2Core::xw2Core(double rate) : sr(rate), td(0.0015 * rate) { calc(); }

void xw2Core::calc() {
  // A Width of 0.5 gives a side gain of 1, which leaves the stereo image as it came; 0 removes the
  // side and 1 doubles it.
  sg = 2 * p.Width;
  k = p.Space;
  // The delay in samples: at 48000 Hz a Time of 0.42 gives 14.4 * 2^2.52, about 82.6. The cap of
  // 8188 keeps the read position, and the neighbour used for interpolation, inside the 8192-sample
  // ring.
  tau = std::min(8188.0, 0.0003 * sr * std::pow(2.0, 6 * p.Time));
  if (!(tau >= 0)) tau = 0;
  if (p.Mono < 0.02 || !std::isfinite(p.Mono)) {
    // An fx of 0 is the mark for "no crossover". The early return leaves old coefficients in lp
    // and hp, which does no harm because step reads them only when fx is above 0.
    fx = 0;
    return;
  }
  // A Mono of 0.5 gives 30 * 2^2.1, about 129 Hz, and 1 gives about 551 Hz. The limit of 0.45 * sr
  // below keeps the filter design under half the sample rate.
  fx = 30 * std::pow(2.0, 4.2 * p.Mono);
  auto l = xw2BQ(false, std::min(fx, 0.45 * sr) / sr, 0.7071);
  auto h = xw2BQ(true, std::min(fx, 0.45 * sr) / sr, 0.7071);
  std::copy(l.begin(), l.end(), lp);
  std::copy(h.begin(), h.end(), hp);
}

// One transposed direct form II section; z holds its two states.
static inline double tdf2(const double* c, double* z, double x) {
  double y = c[0] * x + z[0];
  z[0] = c[1] * x - c[3] * y + z[1];
  z[1] = c[2] * x - c[4] * y;
  return y;
}

std::array<double, 2> xw2Core::step(double l, double r) {
  double low = 0;
  if (fx > 0) {
    // Each band passes the same section twice, making a fourth-order Linkwitz-Riley split whose
    // low and high parts add back to a flat level. The sixteen states in xs are four pairs of
    // sections: left low at 0, left high at 4, right low at 8, right high at 12. Sharing a slot
    // between sections would mix their histories.
    double ll = tdf2(lp, xs + 2, tdf2(lp, xs + 0, l));
    double lr = tdf2(lp, xs + 10, tdf2(lp, xs + 8, r));
    low = 0.5 * (ll + lr);
    // From here l and r hold just the highs, so the widening below cannot touch the bass. The low
    // band was taken first because these lines overwrite the input.
    l = tdf2(hp, xs + 6, tdf2(hp, xs + 4, l));
    r = tdf2(hp, xs + 14, tdf2(hp, xs + 12, r));
  }
  // Moves 0.2% of the remaining way per sample, a time constant of about 500 samples, so a changed
  // Time slides the read point instead of jumping it, which would click.
  td += (tau - td) * 0.002;
  double m = (l + r) / 2, s = (l - r) / 2, s2 = sg * s;
  bool haas = p.Haas > 0;
  // With haas on, the ring holds the right channel after the side gain; otherwise it holds the
  // mid. The write comes before the read, so a very short delay can still reach the current
  // sample.
  buf[bw] = float(haas ? m - s2 : m);
  double pos = bw - td;
  double fi = std::floor(pos);
  double fr = pos - fi;
  // The position may be negative, and the mask wraps it: with bw 10 and td 82.6 it is -72.6, so i
  // is -73, fr is 0.4 and the samples read are 8119 and 8120.
  int i = int(fi);
  double b0 = buf[i & 8191], b1 = buf[(i + 1) & 8191];
  double d = b0 + fr * (b1 - b0);
  bw = (bw + 1) & 8191;
  double L, R;
  if (!haas) {
    // The delayed mid is added on one side and subtracted on the other, so L + R is 2 * (low + m)
    // whatever k is: the made side vanishes in mono.
    L = low + m + s2 + k * d;
    R = low + m - s2 - k * d;
  } else {
    L = low + m + s2;
    // Here k fades the right channel from its direct form to its delayed one while the left stays
    // direct. The two no longer cancel in mono, so the sum can show comb notches.
    R = low + k * d + (1 - k) * (m - s2);
  }
  if (p.Sum > 0) L = R = (L + R) / 2;
  rl[w] = float(L);
  rr[w] = float(R);
  // After the advance, w points at the oldest kept sample. Readers start there to get the 2048
  // outputs in time order.
  w = (w + 1) & 2047;
  return {L, R};
}

// Runs the core even when bypassed, so its filters, delay and output history stay current and only
// the choice of output changes. A missing input counts as silence, and a single channel feeds both
// sides.
void xw2Proc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double) {
  const wa::Port& o = out[0];
  const wa::Port* ip = in.size() > 0 ? &in[0] : nullptr;
  double a = 0;
  for (int i = 0; i < wa::Quantum; i++) {
    double l = 0, r = 0;
    if (ip && ip->n > 0) {
      l = (*ip)[0][i];
      r = ip->n > 1 ? (*ip)[1][i] : l;
    }
    a = std::max(a, std::abs(l) + std::abs(r));
    auto y = core->step(l, r);
    if (o.n > 0) o[0][i] = float(on ? y[0] : l);
    if (o.n > 1) o[1][i] = float(on ? y[1] : r);
  }
  if (want.load()) {
    // Trying the lock rather than waiting for it keeps the audio callback from stalling while the
    // panel copies. If the lock is taken, want stays set and the next block tries again.
    std::unique_lock<std::mutex> g(mu, std::try_to_lock);
    if (g.owns_lock()) {
      for (int i = 0; i < 2048; i++) {
        snL[i] = core->rl[(core->w + i) & 2047];
        snR[i] = core->rr[(core->w + i) & 2047];
      }
      want.store(false);
    }
  }
  // The level follows the input, not the output: it jumps up to a new peak of |l| + |r| and
  // otherwise falls by a tenth per block.
  lvl.set(std::max(a, 0.9 * lvl.get()));
}

}  // namespace dyn

// ---- the device ----

#include <array>
#include <optional>

#include "builtin/dynamics/fx.h"
#include "builtin/dynamics/kinds.h"
#include "devices/helpers.h"
#include "devices/keys.h"
#include "ui/kit.h"

namespace dyn {

namespace {

// The two switches as numbers, where above 0 means on; a click stores 1 minus the old value.
struct xw2Sw {
  double haas = 0, sum = 0;
};

// A sine and its cosine at an angle, turned on by a fixed step.
struct phasor {
  double s = 0, c = 1, ds = 0, dc = 1;
  phasor() = default;
  phasor(double a, double step) : s(std::sin(a)), c(std::cos(a)), ds(std::sin(step)), dc(std::cos(step)) {}
  void turn() {
    // The angle-addition formulas. The new sine waits in n because the cosine on the next line
    // still needs the old one.
    const double n = s * dc + c * ds;
    c = c * dc - s * ds;
    s = n;
  }
};

// The test sound's own noise source, so the panel never draws from the randomize source.
struct noiseGen {
  // Any non-zero start will do, but zero would not: shifts and xors of zero stay zero, and the
  // noise would be silent for good.
  uint64_t s = 0x2545f4914f6cdd1dull;
  double next() {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    // Keeps the top 53 bits, as many as a double holds exactly, giving a value from 0 up to but
    // not including 1.
    return double(s >> 11) * 0x1p-53;
  }
};

// The device and its panel. The settings sit in ps in a fixed order, width, space, time, mono,
// which is used by index throughout. The core inside proc belongs to the audio path; pre is a
// separate core that just the panel steps, so the test sound cannot disturb what is heard.
struct xw2Dev : shellCore<xw2Sw, 4>, stageState {
  wa::GainP in, out;
  wa::ProcessorP node;
  std::shared_ptr<xw2Proc> proc;
  devices::fxShellP fr;
  std::function<double()> scale;
  ui::Btn *haasB = nullptr, *sumB = nullptr;

  // ---- the panel ----
  double H = 226;
  std::vector<double> L = std::vector<double>(2048), R = std::vector<double>(2048);
  std::vector<double> hann = std::vector<double>(2048);
  std::vector<double> lr = std::vector<double>(2048), li = std::vector<double>(2048);
  std::vector<double> rr = std::vector<double>(2048), ri = std::vector<double>(2048);
  double z = 40, corr = 1;
  std::array<double, 30> bal{}, wid{}, lev{};
  std::unique_ptr<xw2Core> pre = std::make_unique<xw2Core>(48000);
  double th = 0, nz = 0, wPrev = 0;
  noiseGen ng;
  // The lean curve, the mono-sum meter's curve and its lowest value, and what they were worked out
  // for (the geometry and the settings they depend on).
  std::vector<ui::pt> lean, ms;
  double lowest = 0;
  std::array<double, 10> curvesFor{};
  bool listening = false;
  bool hover = false;
  double hx = 0, hy = 0;
  struct dragT {
    std::string mode;
    double sx = 0, sy = 0;
    std::array<double, 4> v0{};
  };
  std::optional<dragT> drag;

  xw2Set now() const { return {ps[0].V, ps[1].V, ps[2].V, ps[3].V, rec.haas, rec.sum}; }
  void apply() {
    xw2Set s = now();
    auto p = proc;
    bool on = !bypass;
    // The closure carries its own copy of the settings and a shared pointer to the processor, so
    // it needs nothing from the device when it runs.
    ac->Send([p, s, on] {
      p->core->set(s);
      p->on = on;
    });
    if (haasB) haasB->On = rec.haas > 0;
    if (sumB) sumB->On = rec.sum > 0;
    frameShow(fr, ps, bypass);
  }
  base::ObjP params(bool defs) const {
    auto o = base::newObj();
    putTiles(*o, defs);
    o->Set("haas", defs ? 0.0 : rec.haas);
    o->Set("sum", defs ? 0.0 : rec.sum);
    o->Set("bypass", defs ? false : bypass);
    return o;
  }
  void set(const base::Obj& s) {
    tiles(s);
    // Taken as they are; only "greater than 0" matters to the sound, but a NaN must not reach
    // the core (it would fail every comparison the same way, yet prints as null when saved).
    numAt(s, "haas", rec.haas);
    numAt(s, "sum", rec.sum);
    if (auto [b, ok] = s.Bool("bypass"); ok) bypass = b;
    apply();
  }
  void randomize() {
    snap();
    double u = rnd();
    // All five numbers are drawn before the branch, so each call takes the same amount from the
    // random source. With draws from 0 to 1, Mono is at least 0.3 in each variant, which keeps the
    // crossover on, at about 72 Hz or higher.
    double u1 = rnd(), u2 = rnd(), u3 = rnd(), u4 = rnd();
    if (u < 0.33)
      ps[0].V = 0.5 + 0.2 * u1, ps[1].V = 0.4 + 0.35 * u2, ps[2].V = 0.1 + 0.3 * u3, ps[3].V = 0.45 + 0.3 * u4;
    else if (u < 0.66)
      ps[0].V = 0.6 + 0.3 * u1, ps[1].V = 0.1 + 0.25 * u2, ps[2].V = 0.3 + 0.4 * u3, ps[3].V = 0.3 + 0.3 * u4;
    else
      ps[0].V = 0.42 + 0.38 * u1, ps[1].V = 0.2 + 0.4 * u2, ps[2].V = 0.4 + 0.35 * u3, ps[3].V = 0.35 + 0.35 * u4;
    apply();
  }

  // Stage geometry: the scope square (16, 28, 152), the field, the mono-sum meter; frequency
  // runs up both from 30 Hz at the bottom to 16 kHz at the top.
  double left() const { return 196; }
  double right() const { return W - 112; }
  double top() const { return 28; }
  double bottom() const { return H - 20; }
  double mRight() const { return W - 16; }
  // Logarithmic, and the inverse of fOf: with H at 226, 30 Hz lands on 206, 16 kHz on 28, and
  // their geometric mean, about 693 Hz, halfway at 117.
  double yOf(double f) const {
    return bottom() - (bottom() - top()) * std::log(f / 30) / std::log(16000.0 / 30);
  }
  double fOf(double y) const { return 30 * std::pow(16000.0 / 30, (bottom() - y) / (bottom() - top())); }
  // Repeats the threshold and the curve of xw2Core::calc, as tauMs repeats its delay in
  // milliseconds. Change them together, or the drawing stops matching the sound.
  double cross() const { return ps[3].V < 0.02 ? 0 : 30 * std::pow(2.0, 4.2 * ps[3].V); }
  double monoY() const { return cross() > 0 ? yOf(cross()) : bottom(); }
  double tauMs() const { return 0.3 * std::pow(2.0, 6 * ps[2].V); }
  // The level of the crossover's high band at f: one half at the crossover itself, near 1 well
  // above it, and 1 everywhere when the crossover is off.
  double x4(double f) const {
    const double m = cross();
    return m > 0 ? std::pow(f, 4) / (std::pow(f, 4) + std::pow(m, 4)) : 1;
  }
  // The lean of a centred source at f, positive to the left.
  double pan(double f) const {
    // Takes a centred source of level 1 through the mixing in step and compares the levels of both
    // outputs, with ph as the phase turn of the delay at f. With k 0.35, haas off and ph 0, they
    // are 1.35 and 0.65, a lean of 0.35 before the crossover weight; half a turn gives -0.35.
    const double k = ps[1].V, ph = 2 * M_PI * f * tauMs() / 1000;
    double a, b;
    if (rec.haas > 0) {
      a = 1, b = std::sqrt(std::max(0.0, (1 - k) * (1 - k) + k * k + 2 * k * (1 - k) * std::cos(ph)));
    } else {
      a = std::sqrt(std::max(0.0, 1 + k * k + 2 * k * std::cos(ph)));
      b = std::sqrt(std::max(0.0, 1 + k * k - 2 * k * std::cos(ph)));
    }
    return x4(f) * (a - b) / (a + b + 1e-9);
  }
  // The level of the mono sum at f in dB.
  double msum(double f) const {
    // Without haas the made side cancels in the sum, so the level is flat at 0 dB. With it, k 0.35
    // and half a turn give 0.5 * (1.65 - 0.35) = 0.65, about -3.7 dB well above the crossover. The
    // floor of 1e-4 keeps the logarithm finite at a full notch.
    if (!(rec.haas > 0)) return 0;
    const double k = ps[1].V, ph = 2 * M_PI * f * tauMs() / 1000;
    const double h = std::hypot((2 - k) + k * std::cos(ph), k * std::sin(ph)), x = x4(f);
    return 20 * std::log10(std::max(1e-4, 0.5 * h * x + (1 - x)));
  }
  std::string corrText() const { return (corr >= 0 ? "+" : "") + fmtS("%.2f", corr); }
  std::string pct(double v) const { return std::to_string(int(std::floor(v + 0.5))) + "%"; }

  void setP(int i, double v) {
    ps[size_t(i)].V = clampUnit(v);
    apply();
  }
  void press(double x, double y) {
    dragT g;
    // The mono line crosses the field, so it has to be tested before the field or it could not be
    // grabbed. A press beyond the meter returns before snap and starts no drag.
    if (x < left() - 8)
      g.mode = "width";
    else if (x <= right() + 8 && std::abs(y - monoY()) < 7)
      g.mode = "mono";
    else if (x <= mRight())
      g.mode = "field";
    else
      return;
    snap();
    g.sx = x, g.sy = y;
    for (size_t i = 0; i < 4; i++) g.v0[i] = ps[i].V;
    drag = g;
  }
  std::string cursorAt(double x, double y) const {
    if (x < left() - 8) return "ew-resize";
    if (x <= right() + 8 && std::abs(y - monoY()) < 7) return "ns-resize";
    return "move";
  }
  void moveDrag(double x, double y) {
    // Needs a drag in progress. Width and field moves are measured from the values stored at the
    // press, so rounding and clamping do not build up along the way.
    const dragT& g = *drag;
    double s = scale ? scale() : 1;
    if (!(s > 0)) s = 1;
    const double dx = (x - g.sx) / s, dy = (g.sy - y) / s;
    if (g.mode == "width") {
      setP(0, g.v0[0] + dx / 200);
    } else if (g.mode == "mono") {
      // The mono line follows the pointer's own height instead of a distance. This inverts cross:
      // 128.6 Hz gives 0.5. Below 31 Hz it switches off, and heights above about 551 Hz are
      // clamped to 1 in setP.
      const double f = fOf(std::clamp(y, top(), bottom()));
      setP(3, f < 31 ? 0 : std::log2(f / 30) / 4.2);
    } else {
      // Space is written directly, and the setP for time then applies both in one go.
      ps[1].V = std::clamp(g.v0[1] + dx / 300, 0.0, 1.0);
      setP(2, g.v0[2] + dy / 180);
    }
  }
  void wheel(double, double, double step) {
    snap();
    setP(0, ps[0].V - 0.02 * step);
  }

  void testSound();
  void analyse(double sr);
  void paint(ui::Ctx& c0);
};

// A bed of tones, low noise and clicks run through the panel's own copy of the effect, so a
// silent channel still shows what the settings do.
void xw2Dev::testSound() {
  pre->set(now());
  static const double F[7] = {110, 220, 261.63, 329.63, 440, 659.25, 880};
  // Its sines run as phasors turned a sample at a time, set afresh from the clock at every paint,
  // so they keep to the sines of the clock within rounding at a fraction of the work: the panel
  // runs 800 samples of them in every frame.
  constexpr double dt = 1.0 / 48000;
  // The loop advances th before it uses a sample, so the first sample belongs to th + dt and the
  // phasors have to start there.
  const double t1 = th + dt;
  std::array<phasor, 7> tn, am;
  for (int j = 0; j < 7; j++) {
    tn[size_t(j)] = phasor(2 * M_PI * F[j] * t1 + j, 2 * M_PI * F[j] * dt);
    am[size_t(j)] = phasor((0.7 + 0.13 * j) * t1, (0.7 + 0.13 * j) * dt);
  }
  phasor beat(2 * M_PI * 3 * t1, 2 * M_PI * 3 * dt);
  for (int i = 0; i < 800; i++) {
    th += dt;
    double tone = 0;
    for (size_t j = 0; j < 7; j++) {
      tone += tn[j].s * (0.08 + 0.04 * am[j].s);
      tn[j].turn();
      am[j].turn();
    }
    nz = 0.96 * nz + 0.04 * (2 * ng.next() - 1);
    const double u2 = ng.next(), w = 2 * ng.next() - 1;
    // Raising the positive half of a 3 Hz sine to the eighth power leaves three short bursts a
    // second, which shape the clicks.
    const double b = std::max(0.0, beat.s), b2 = b * b, b4 = b2 * b2;
    beat.turn();
    const double click = 0.12 * (w - wPrev) * (b4 * b4);
    wPrev = w;
    const double x = tone + 0.6 * nz + 0.015 * (2 * u2 - 1);
    // The click is stronger on the left, so the test sound has some side of its own for the width
    // setting to act on.
    pre->step(x + 0.9 * click, x + 0.3 * click);
  }
  for (int i = 0; i < 2048; i++) {
    // Copies the whole history oldest first. Each frame adds just 800 samples, so successive
    // frames overlap.
    L[size_t(i)] = pre->rl[(pre->w + i) & 2047];
    R[size_t(i)] = pre->rr[(pre->w + i) & 2047];
  }
}

void xw2Dev::analyse(double sr) {
  for (size_t i = 0; i < 2048; i++) {
    lr[i] = L[i] * hann[i], rr[i] = R[i] * hann[i];
    // The input is real and the transform works in place, so the imaginary parts left from the
    // last frame have to be cleared.
    li[i] = ri[i] = 0;
  }
  devices::xb12FFT(lr, li);
  devices::xb12FFT(rr, ri);
  const double bw = sr / 2048, span = 16000.0 / 30;
  for (int l = 0; l < 30; l++) {
    const double flo = 30 * std::pow(span, l / 30.0), fhi = 30 * std::pow(span, (l + 1) / 30.0);
    // At least one bin per band: at 48000 Hz a bin is about 23.4 Hz wide, and the second band, 37
    // to 46 Hz, rounds to bin 2 at both ends, so e is raised to 3.
    const int a = int(std::floor(0.5 + flo / bw)), e = std::max(a + 1, int(std::floor(fhi / bw + 0.5)));
    double EL = 0, ER = 0, ES = 0, EM = 0;
    for (int k = a; k < e && k < 1024; k++) {
      const size_t q = size_t(k);
      EL += lr[q] * lr[q] + li[q] * li[q];
      ER += rr[q] * rr[q] + ri[q] * ri[q];
      // Side and mid come from the complex spectra, not from the two energies, because phase
      // differences between the channels count as width.
      const double dr = lr[q] - rr[q], di = li[q] - ri[q], sr_ = lr[q] + rr[q], si = li[q] + ri[q];
      ES += (dr * dr + di * di) / 4;
      EM += (sr_ * sr_ + si * si) / 4;
    }
    const double E = EL + ER + 1e-12;
    const size_t b = size_t(l);
    // All three readings move a quarter of the way per frame to steady the bars. Balance is
    // positive to the left; width runs from 0 for pure mid to 1 for pure side.
    bal[b] += ((EL - ER) / E - bal[b]) * 0.25;
    wid[b] += (std::sqrt(ES / (EM + ES + 1e-12)) - wid[b]) * 0.25;
    lev[b] += (10 * std::log10(1e-12 + E / (e - a)) - 54 - lev[b]) * 0.25;
  }
}

void xw2Dev::paint(ui::Ctx& c0) {
  ui::Ctx& c = fr->hero.begin(c0);
  if (fr->hero.w <= 0) return;
  W = fr->hero.w, H = fr->hero.h;
  devices::fxD k{c, fr->hero.w, fr->hero.h};
  const auto& pal = ui::pal;
  listening = proc->lvl.get() > 1e-4;
  if (listening) {
    // Asks for a new snapshot and then copies the latest finished one, which may stem from an
    // earlier request. The lock covers just the copy, so analysis and drawing do not hold up the
    // next snapshot.
    proc->want.store(true);
    {
      std::lock_guard<std::mutex> g(proc->mu);
      std::copy(std::begin(proc->snL), std::end(proc->snL), L.begin());
      std::copy(std::begin(proc->snR), std::end(proc->snR), R.begin());
    }
    analyse(ac->SampleRate);
  } else {
    testSound();
    analyse(48000);
  }
  // The vectorscope.
  const double cx = 92, cy = 104, Rr = 72, d7 = 0.7 * Rr;
  k.line(cx, 28, cx, 28 + 152, pal[8], 1);
  k.line(16, cy, 16 + 152, cy, pal[4], 1);
  k.line(cx - d7, cy - d7, cx + d7, cy + d7, pal[4], 1);
  k.line(cx + d7, cy - d7, cx - d7, cy + d7, pal[4], 1);
  ui::kitText(c, "l", pal[9], cx - d7 - 6, cy - d7, "center");
  ui::kitText(c, "r", pal[9], cx + d7 + 6, cy - d7, "center");
  // The floor of 0.001 keeps the zoom below from growing without limit on near silence.
  double pk = 0.001, sLR = 0, sLL = 0, sRR = 0;
  for (size_t i = 1024; i < 2048; i++) {
    pk = std::max({pk, std::abs(L[i]), std::abs(R[i])});
    sLR += L[i] * R[i], sLL += L[i] * L[i], sRR += R[i] * R[i];
  }
  // Aims to put the loudest mono sample at 0.9 of the radius, since equal channels at pk plot at
  // about 1.41 * pk. The zoom glides, so the points are clamped to the square until it catches up.
  z += (0.9 * Rr / (1.42 * pk) - z) * 0.1;
  const double rho = sLL > 1e-9 && sRR > 1e-9 ? sLR / std::sqrt(sLL * sRR) : 1;
  corr += (rho - corr) * 0.15;
  std::vector<ui::pt> tr;
  tr.reserve(512);
  for (size_t i = 1024; i < 2048; i += 2)
    tr.push_back({cx + std::clamp(0.7071 * (R[i] - L[i]) * z, -Rr, Rr),
                  cy - std::clamp(0.7071 * (L[i] + R[i]) * z, -Rr, Rr)});
  k.pts(tr, pal[5], 1);
  const double wv = ps[0].V, a = std::min(1.0, wv);
  k.line(cx - Rr * a, 98, cx - Rr * a, 110, pal[0], 2);
  k.line(cx + Rr * a, 98, cx + Rr * a, 110, pal[0], 2);
  ui::kitText(c, "width " + pct(200 * wv), pal[0], 16, 194);
  k.line(16, 204, 168, 204, pal[4], 1);
  k.line(cx, 201, cx, 207, pal[8], 1);
  const double mx = 16 + (1 + corr) * 76;
  k.line(mx, 199, mx, 209, pal[6], 2);
  ui::kitText(c, "-1", pal[9], 16, 218);
  ui::kitText(c, "+1", pal[9], 168, 218, "right");
  ui::kitText(c, "corr " + corrText(), corr < 0 ? pal[6] : pal[9], cx, 218, "center");
  // The field.
  const double lf = left(), rt = right(), tp = top(), bt = bottom(), S = (lf + rt) / 2, Q = (rt - lf) / 2;
  k.line(S, tp, S, bt, pal[4], 1);
  ui::kitText(c, "l", pal[9], lf, tp - 4);
  ui::kitText(c, "r", pal[9], rt, tp - 4, "right");
  for (double f : {100.0, 1000.0, 10000.0}) {
    const double y = yOf(f);
    k.line(lf, y, lf + 4, y, pal[8], 1);
    k.line(rt - 4, y, rt, y, pal[8], 1);
    ui::kitText(c, f < 1000 ? "100" : std::to_string(int(f / 1000)) + "k", pal[9], lf - 6, y + 4, "right");
  }
  for (int l = 0; l < 30; l++) {
    const size_t b = size_t(l);
    if (lev[b] < -78) continue;
    const double y = bt - ((l + 0.5) / 30) * (bt - tp);
    // Balance is negated because left is the smaller x. A balance of 0.2 with a width of 0.3 draws
    // from -0.5 to 0.1 of the half field.
    const double x1 = S + Q * std::clamp(-bal[b] - wid[b], -1.0, 1.0), x2 = S + Q * std::clamp(wid[b] - bal[b], -1.0, 1.0);
    k.line(std::min(x1, x2 - 2), y, std::max(x2, x1 + 2), y, lev[b] > -40 ? pal[5] : lev[b] > -58 ? pal[9] : pal[8], 3);
  }
  const double my = monoY();
  k.pts({{S - Q * a, tp}, {S - Q * a, my - 8}, {S, my}}, pal[0], 1);
  k.pts({{S + Q * a, tp}, {S + Q * a, my - 8}, {S, my}}, pal[0], 1);
  // The lean curve and the mono-sum meter follow the settings and the stage's size alone: worked
  // out again only when one of those changed, not in every frame the test sound moves the rest.
  const double X = mRight() - 4, P = (72 - 8) / 30.0;
  // Holds each value the two curves depend on; a new input to pan or msum has to be added here
  // too, or the curves go stale. The initial zeros cannot match, as tp is 28, so the first paint
  // works them out.
  const std::array<double, 10> curveKey = {tp, bt, S, Q, X, P, ps[1].V, ps[2].V, ps[3].V, rec.haas};
  if (curveKey != curvesFor) {
    curvesFor = curveKey;
    lean.clear();
    for (double y = tp; y <= bt; y += 0.5) lean.push_back({S - Q * pan(fOf(y)), y});
    ms.clear();
    lowest = 0;
    for (double y = tp; y <= bt; y += 0.5) {
      const double v = msum(fOf(y));
      // The status line reports the true lowest value, while the drawn curve stops at -30 dB.
      lowest = std::min(lowest, v);
      ms.push_back({X + P * std::max(-30.0, v), y});
    }
  }
  k.pts(lean, pal[1], 1);
  const double tau = tauMs(), xf = cross();
  double prevY = 1e9;
  for (int n = 1; n < 400; n++) {
    // Marks the frequencies where the delay is a whole number of cycles: 1.72 ms gives about 581
    // Hz, then 1162. On the logarithmic scale they crowd together upwards, so the loop can stop at
    // the first gap under 3 pixels.
    const double fn = n / (tau / 1000);
    if (!(fn < 16000)) break;
    if (fn < std::max(30.0, xf)) continue;
    const double y = yOf(fn);
    if (prevY - y < 3) break;
    k.line(rt + 2, y, rt + 8, y, pal[2], 1);
    prevY = y;
  }
  k.line(lf, my, rt, my, pal[3], 1);
  const std::string monoT = xf > 0 ? "mono below " + std::to_string(int(std::floor(xf + 0.5))) + "hz" : "mono off";
  ui::kitText(c, monoT, pal[3], lf + 6, (my - 8 < tp ? my + 8 : my - 8) + 4);
  // The mono-sum meter.
  k.line(X, tp, X, bt, pal[4], 1);
  k.line(X - 12 * P, tp, X - 12 * P, bt, pal[4], 1);
  k.pts(ms, pal[5], 1);
  ui::kitText(c, "mono", pal[9], W - 88, tp - 4);
  // The status line.
  std::string st = listening ? "listening  " : "test sound  ";
  st += xf > 0 ? "lows mono below " + std::to_string(int(std::floor(xf + 0.5))) + "hz" : "no mono floor";
  st += "  width " + pct(200 * wv) + "  space " + pct(100 * ps[1].V) + " at " + fmtS("%.1f", tau) + "ms  corr " +
        corrText() + "  mono sum " +
        (lowest <= -0.05 ? "notches " + std::to_string(int(std::floor(lowest + 0.5))) + "db" : std::string("flat"));
  if (rec.haas > 0) st += "  haas";
  if (rec.sum > 0) st += "  listening in mono";
  if (bypass) st += "  bypassed";
  ui::kitText(c, st, pal[5], 16, 16);
  if (hover && !drag) {
    const double x = hx, y = hy;
    if (x < lf - 8) {
      k.tag(x + 12, y - 12, "width " + pct(200 * wv) + "  drag sideways", pal[0]);
    } else if (x <= rt + 8 && std::abs(y - my) < 7) {
      k.tag(x + 12, y - 14,
            "mono below " + (xf > 0 ? std::to_string(int(std::floor(xf + 0.5))) + "hz" : std::string("off")) + "  drag",
            pal[3]);
    } else if (x <= rt + 8 && y > tp) {
      const double f = fOf(y), p = pan(f);
      const std::string side = p >= 0.05    ? std::to_string(int(std::floor(100 * std::abs(p) + 0.5))) + " left"
                               : p <= -0.05 ? std::to_string(int(std::floor(100 * std::abs(p) + 0.5))) + " right"
                                            : "center";
      k.tag(x + 12, y - 12, std::to_string(int(std::floor(f + 0.5))) + "hz  " + side, pal[1]);
    } else if (x > rt + 8 && y > tp) {
      const double f = fOf(y);
      k.tag(x - 180, y - 12, "mono sum " + std::to_string(int(std::floor(f + 0.5))) + "hz " + fmtS("%.1f", msum(f)) + "db",
            pal[5]);
    }
  }
}

}  // namespace

devices::InstP xw2Create(devices::Host& h) {
  auto d = std::make_shared<xw2Dev>();
  d->ac = h.ac;
  d->scale = h.scale;
  d->ps = {mkParam("width", 0.5), mkParam("space", 0.35), mkParam("time", 0.42), mkParam("mono", 0.5)};
  loadParams(h, d->ps);
  for (size_t i = 0; i < 2048; i++) d->hann[i] = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / 2048);
  // Starts far below the -78 dB drawing limit, so bands stay hidden until their smoothed level has
  // risen.
  d->lev.fill(-120);
  auto& ac = *h.ac;
  d->in = ac.CreateGain();
  d->out = ac.CreateGain();
  d->proc = std::make_shared<xw2Proc>(ac.SampleRate);
  d->node = ac.CreateProcessor(d->proc, 1, {2});
  d->in->Connect(d->node);
  d->node->Connect(d->out);

  devices::fxShellCfg cf;
  cf.code = "xw-2";
  cf.label = "wide";
  // These readouts repeat the core's formulas for delay and crossover as well.
  cf.fmt = {[](double v) { return "width " + std::to_string(int(std::floor(200 * v + 0.5))) + "%"; },
            [](double v) { return "space " + std::to_string(int(std::floor(100 * v + 0.5))) + "%"; },
            [](double v) { return fmtS("time %.1fms", 0.3 * std::pow(2.0, 6 * v)); },
            [](double v) {
              return v < 0.02 ? std::string("mono off")
                              : "mono <" + std::to_string(int(std::floor(30 * std::pow(2.0, 4.2 * v) + 0.5))) + "hz";
            }};
  cf.widths = {88, 80, 80, 88};
  cf.tips = {"width: mid/side gain for what is already stereo. 0 is mono, 100 is untouched. drag the vectorscope left "
             "or right",
             "space: a side made from the mid. widens mono sources and cancels to clean mono. drag the field left or "
             "right",
             "time: the delay of that made side. it sets which frequencies lean left and which lean right. drag the "
             "field up or down",
             "mono: everything below this line is summed to mono, so the bass stays centered. drag the orange line"};
  cf.extra = {"haas", "sum"};
  auto in = frameShell(h, d, cf, &xw2Dev::apply, d->fr);
  // The shell has to be framed first, since that fills d->fr; the indices follow the order of
  // cf.extra.
  d->haasB = d->fr->extra.at(0).get();
  d->sumB = d->fr->extra.at(1).get();
  d->haasB->Title = "haas: the classic trick, one side simply late. very wide, but watch the mono sum comb on the right";
  d->sumB->Title = "sum: listen in mono to check what a phone or club speaker hears";
  // A weak pointer, so that the click handlers do not keep the device alive through its own
  // buttons.
  std::weak_ptr<xw2Dev> wd = d;
  for (auto [b, field] : {std::pair{d->haasB, &xw2Sw::haas}, std::pair{d->sumB, &xw2Sw::sum}})
    b->Listen("click", [wd, sw = field](ui::Ev&) {
      if (auto s = wd.lock()) {
        s->snap();
        s->rec.*sw = 1 - s->rec.*sw;
        s->apply();
      }
    });
  stageEvents(d);
  stageKeys(d, 2, 1, &xw2Dev::apply);
  devices::zoneXY(h, d->fr->stage.get(), "space", "time");
  d->apply();
  in->draw = [] {};
  // Comes last because set applies at once and needs the processor, the shell and both buttons in
  // place; without a preset, the apply above has already sent the loaded settings.
  if (h.preset && !h.preset->kv.empty()) d->set(*h.preset);
  in->fresh = [p = d->proc](uint64_t) { p->core->fresh(); };
  return in;
}

}  // namespace dyn
