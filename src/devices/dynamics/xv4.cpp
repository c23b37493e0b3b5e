// "xv-4" (filter): a ladder low-pass with drive in its loop, four state-variable responses and a
// vowel filter, its cutoff moved by an envelope follower and a 16-step offset sequence.
#include <algorithm>
#include <complex>

#include "devices/dynamics/dynamics.h"

namespace dyn {

// Runs a resonant filter whose cutoff follows the input level and a 16-step pattern. Process
// tracks the level, from the key input when sc is set, and glides towards the current step's
// offset. Every eighth frame xv4LiveOct combines both into a cutoff in octaves, from which the
// coefficients for the active mode are made. xv4Resp computes the matching response curve without
// the drive, so the filter formulas there and in Process have to change together. The device
// copies its tiles into rec and sends it on with the clock.
const char* const xv4Modes[6] = {"ladder 24", "lp 12", "bp", "hp", "notch", "vowel"};

namespace {
// Each row holds three resonance frequencies in hertz; xv4VowAt slides between neighbouring rows
// as the cutoff rises.
const double formants[5][3] = {
    {325, 700, 2530}, {450, 800, 2830}, {800, 1150, 2900}, {400, 1600, 2700}, {270, 2140, 2950}};
const double fGain[3] = {1.0, 0.55, 0.28};

// tanh from one exponential: the saturators run up to four times a frame, and the library's tanh
// costs twice as much. Beyond ±20 the result is ±1 to the last bit; below 1e-4 the cubic term
// alone is exact enough and avoids the cancellation of e − 1.
inline double tanhF(double x) {
  double a = std::abs(x);
  if (a < 1e-4) return x - x * x * x / 3;
  if (a > 20) return x > 0 ? 1 : -1;
  double e = std::exp(2 * a);
  double t = (e - 1) / (e + 1);
  return x < 0 ? -t : t;
}

}  // namespace

// Returns log2 of the cutoff in hertz. Cut = 0.5 gives 20 * 1000^0.5, about 632 Hz or 9.3 octaves.
// Env = 0.5 means no movement, and 0.72 adds 1.76 octaves at full level. The clamp keeps the
// result between about 20 Hz and 18.8 kHz.
double xv4LiveOct(double level, double offset, const xv4P& p) {
  double v = std::log2(20 * std::pow(1000.0, p.Cut)) + 4 * (2 * p.Env - 1) * level + offset;
  return clampD(v, 4.33, 14.2);
}

std::array<double, 3> xv4VowAt(double oct) {
  // The limit just below 1 keeps b at 3 or less, so row b + 1 exists. An octave value of 9.88
  // gives a = 0.5, the middle row.
  double a = clampD((oct - 7.23) / 5.3, 0, 0.9999);
  int b = int(std::floor(4 * a));
  double r = 4 * a - b;
  std::array<double, 3> f;
  for (int m = 0; m < 3; m++) f[m] = formants[b][m] + r * (formants[b + 1][m] - formants[b][m]);
  return f;
}

double xv4Resp(double oct, double f, double sr, const xv4P& p) {
  using C = std::complex<double>;
  const C j(0, 1);
  // The tangent matches the frequency warping of the digital filters in Process; the limit keeps
  // it away from the pole at half the sample rate.
  double w = std::tan(M_PI * std::min(f, 0.49 * sr) / sr);
  double fc = std::min(std::pow(2.0, oct), 0.45 * sr);
  // Frequency relative to the cutoff: s is 1 exactly at fc.
  double s = w / std::tan(M_PI * fc / sr);
  C H;
  int mode = std::clamp(p.Mode, 0, 5);
  if (mode == 0) {
    // Four one-pole stages inside a feedback loop. Their product at the cutoff is -1/4, so a K
    // near 4 makes the denominator vanish and the filter ring. Cin offsets part of the bass lost
    // to feedback: at K = 4.2 the gain at 0 Hz is 3.1 / 5.2 instead of 1 / 5.2.
    double K = 4.2 * p.Res, Cin = 1 + K / 2;
    C H1 = 1.0 / (1.0 + j * s), H4 = H1 * H1 * H1 * H1;
    H = Cin * H4 / (1.0 + K * H4);
  } else if (mode <= 4) {
    // Damping, the inverse of Q: from 2 without resonance down to 0.04, a Q of 25.
    double d = 2 - 1.96 * p.Res;
    C den = (1 - s * s) + j * d * s;
    C num = mode == 1 ? C(1) : mode == 2 ? j * d * s : mode == 3 ? C(-s * s) : C(1 - s * s);
    H = num / den;
  } else {
    double q = 1 / (5 + 25 * p.Res);
    auto F = xv4VowAt(oct);
    H = 0;
    for (int m = 0; m < 3; m++) {
      double sm = w / std::tan(M_PI * std::min(F[m], 0.45 * sr) / sr);
      H += 1.6 * fGain[m] * (j * q * sm) / ((1 - sm * sm) + j * q * sm);
    }
  }
  // The added 1e-12 puts a floor of -120 dB under the curve, so the centre of a notch stays
  // finite.
  return 10 * std::log10(std::norm(H) + 1e-12);
}

std::array<double, 16> xv4StepPattern() {
  std::array<double, 16> s{};
  // "flat" is listed twice, so a third of the draws keep the all-zero pattern; it needs no branch
  // below.
  static const char* shapes[6] = {"flat", "flat", "oct", "ramp", "rand", "rest"};
  std::string sh = shapes[rndInt(6)];
  if (sh == "oct") {
    static const double v[4] = {0, 0.5, 1.0, -0.5};
    for (double& x : s)
      if (rnd() >= 0.55) x = v[rndInt(4)];
  } else if (sh == "ramp") {
    static const int Ls[3] = {4, 8, 16};
    int L = Ls[rndInt(3)];
    bool up = rnd() < 0.5;
    for (int i = 0; i < 16; i++) {
      // Dividing by L - 1 lets the ramp reach both ends: with L = 4 the steps rise from -0.6
      // through -0.2 and 0.2 to 0.6, then start over.
      double e = double(i % L) / (L - 1);
      s[i] = up ? 1.2 * e - 0.6 : 1.2 * (1 - e) - 0.6;
    }
  } else if (sh == "rand") {
    // Rounds a random value between -1 and 1 to the nearest quarter.
    for (double& x : s) x = 0.25 * std::floor(4 * (2 * rnd() - 1) + 0.5);
  } else if (sh == "rest") {
    for (int i = 0; i < 16; i++) s[i] = i % 4 == 0 ? 0.75 : rnd() < 0.3 ? -0.75 : 0;
  }
  return s;
}

void xv4Fix(xv4P& p) {
  p.Cut = clampD(p.Cut, 0, 1);
  p.Res = clampD(p.Res, 0, 1);
  p.Drive = clampD(p.Drive, 0, 1);
  p.Env = clampD(p.Env, 0, 1);
  p.Mode = std::clamp(p.Mode, 0, 5);
  for (double& s : p.Steps) s = clampD(s, -1, 1);
}

std::string xv4StateJSON(const xv4P& p) {
  auto o = base::newObj();
  o->Set("Cut", 0.0);
  o->Set("Res", 0.0);
  o->Set("Drive", 0.0);
  o->Set("Env", 0.0);
  o->Set("Mode", double(p.Mode));
  auto l = base::newList();
  for (double s : p.Steps) l->push_back(s);
  o->Set("Steps", l);
  return base::toJSON(o);
}

bool xv4StateFrom(std::string_view text, xv4P& out) {
  auto [v, ok] = base::parseJSON(text);
  base::Obj* o = ok ? v.obj() : nullptr;
  if (!o) return false;
  xv4P p = out;
  double m = 0;
  finiteNum(*o, "Mode", m);
  // Range-checked before the conversion: 1e308 in an int is undefined. A mode outside the
  // list refuses the whole record.
  if (!(m >= 0 && m <= 5) || m != std::floor(m)) return false;
  p.Mode = int(m);
  // Steps that are absent or not finite numbers become 0 and do not keep their earlier value;
  // entries past the sixteenth are ignored.
  p.Steps.fill(0);
  if (auto [l, has] = o->Arr("Steps"); has)
    for (size_t i = 0; i < 16 && i < l->size(); i++)
      if (const double* d = (*l)[i].num(); d && std::isfinite(*d)) p.Steps[i] = *d;
  xv4Fix(p);
  out = p;
  return true;
}

void xv4Proc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double t) {
  const wa::Port& o = out[0];
  if (!ok) {
    for (const wa::Port& q : out)
      for (int c = 0; c < q.n; c++) std::fill(q[c], q[c] + wa::Quantum, 0.f);
    return;
  }
  const xv4P P = p;
  int mode = std::clamp(P.Mode, 0, 5);
  // Drive adds up to 30 dB ahead of the saturation, and dividing by DS takes half of it back: at
  // full drive 31.6 times in, then divided by 5.6.
  double D = std::pow(10.0, 30 * P.Drive / 20), DS = std::sqrt(D);
  double st = step > 0 && std::isfinite(step) ? step : 0.125;
  // The step comes from the time since t0, so it cannot drift: 0.3 s at 0.125 s per step is step
  // 2. It is worked out once and holds for the whole block.
  double q16 = std::fmod(std::floor((t - t0) / st), 16.0);
  if (!std::isfinite(q16)) q16 = 0;
  // Before t0 the remainder is negative; -1 becomes 15, the last step.
  if (q16 < 0) q16 += 16;
  int si = std::clamp(int(q16), 0, 15);
  // A step value of 1 moves the cutoff by two octaves.
  double T = 2 * P.Steps[si];
  double aS = 1 - std::exp(-1 / (0.012 * sr)), aA = 1 - std::exp(-1 / (0.004 * sr));
  double aR = 1 - std::exp(-1 / (0.16 * sr));
  double d = 2 - 1.96 * P.Res, vq = 1 / (5 + 25 * P.Res);
  double K = 4.2 * P.Res, Cin = 1 + K / 2;
  const wa::Port* ip = in.size() > 0 ? &in[0] : nullptr;
  const wa::Port* kp = in.size() > 1 ? &in[1] : nullptr;
  double level = 0;
  // Maps -48 to 0 dB onto 0 to 1, so -24 dB reads about 0.5.
  auto levelOf = [](double e) { return clampD((20 * std::log10(e + 1e-6) + 48) / 48, 0, 1); };
  for (int n = 0; n < wa::Quantum; n++) {
    double L = 0, R = 0;
    if (ip && ip->n > 0) {
      L = (*ip)[0][n];
      R = ip->n > 1 ? (*ip)[1][n] : L;
    }
    double xd = std::max(std::abs(L), std::abs(R));
    // With the sidechain on, the key alone drives the envelope; if nothing arrives there, it falls
    // to zero.
    if (sc) {
      xd = 0;
      if (kp)
        for (int c = 0; c < kp->n; c++) xd = std::max(xd, double(std::abs((*kp)[c][n])));
    }
    e += (xd - e) * (xd > e ? aA : aR);
    so += aS * (T - so);
    if ((k & 7) == 0) {
      // the level is read only here, so its logarithm is taken once per update, not per frame
      level = levelOf(e);
      oct = xv4LiveOct(level, so, P);
      double f = std::min(std::pow(2.0, oct), 0.45 * sr), g = std::tan(M_PI * f / sr);
      cg = g, cG = g / (1 + g), cb = 1 / (1 + g);
      if (mode == 5) {
        auto F = xv4VowAt(oct);
        for (int m = 0; m < 3; m++) cf[m] = gOf(F[m], sr);
      }
    }
    // Wrapped at 2^32: only k mod 8 matters, and a counter that runs for days must not overflow.
    k = (k + 1) & 0xffffffffll;
    for (int c = 0; c < o.n && c < 2; c++) {
      double s = c == 0 ? L : R;
      // A xorshift generator, which needs a state other than zero because zero would repeat for
      // ever. Its top 53 bits make a fraction in [0, 1), and the resulting noise of at most
      // 0.000005 gives a strongly resonant filter something to start ringing from.
      rng ^= rng << 13, rng ^= rng >> 7, rng ^= rng << 17;
      double u = double(rng >> 11) * 0x1.0p-53;
      double x = s + (u - 0.5) * 0.00001;
      double y;
      if (mode == 0) {
        double* st4 = ld[c];
        double G = cG, B = cb;
        // S is the part of the ladder's output that its stored states already fix. Knowing it, the
        // next line solves the feedback loop for this same sample without a one-sample delay, then
        // saturates the result.
        double S = B * (G * G * G * st4[0] + G * G * st4[1] + G * st4[2] + st4[3]);
        double v = tanhF((x * D * Cin - K * S) / (1 + K * G * G * G * G));
        for (int m = 0; m < 4; m++) {
          // One trapezoidal one-pole stage; its output ym becomes the input of the next.
          double vv = G * (v - st4[m]);
          double ym = st4[m] + vv;
          st4[m] = ym + vv;
          v = ym;
        }
        y = v / DS;
      } else if (mode <= 4) {
        double xp = tanhF(x * D) / DS;
        double g = cg, A = 1 / (1 + g * (g + d));
        double& ic1 = sv[c][0];
        double& ic2 = sv[c][1];
        double v3 = 1.2 * xp - ic2;
        double v1 = A * ic1 + g * A * v3;
        double v2 = ic2 + g * A * ic1 + g * g * A * v3;
        // Saturating the band-pass state keeps the ringing bounded when the damping is very low.
        ic1 = tanhF(2 * v1 - ic1);
        ic2 = 2 * v2 - ic2;
        // v2 is the low-pass and d * v1 the band-pass; the high-pass is what remains of the input,
        // and the notch is high plus low.
        y = mode == 1 ? v2 : mode == 2 ? d * v1 : mode == 3 ? 1.2 * xp - d * v1 - v2 : (1.2 * xp - d * v1 - v2) + v2;
      } else {
        double xp = tanhF(x * D) / DS;
        y = 0;
        for (int m = 0; m < 3; m++) {
          double g = cf[m], A = 1 / (1 + g * (g + vq));
          double& ic1 = fm[c][2 * m];
          double& ic2 = fm[c][2 * m + 1];
          double v3 = 1.2 * xp - ic2;
          double v1 = A * ic1 + g * A * v3;
          double v2 = ic2 + g * A * ic1 + g * g * A * v3;
          ic1 = 2 * v1 - ic1;
          ic2 = 2 * v2 - ic2;
          // Multiplying by vq brings each resonance peak to 1, so fGain alone sets the balance
          // between the three, whatever the resonance.
          y += 1.6 * fGain[m] * vq * v1;
        }
      }
      // In bypass the dry input goes out, but the filters keep running, so their state is current
      // when the effect returns.
      o[c][n] = float(on ? tanhF(0.9 * y) : s);
    }
  }
  lOct.set(oct);
  lEn.set(levelOf(e));
  lK.set(si);
}

}  // namespace dyn

// ---- the device ----

#include "devices/dynamics/fx.h"
#include "devices/dynamics/kinds.h"
#include "ui/timers.h"

namespace dyn {

namespace {

struct xv4Dev : shellCore<xv4P, 4> {
  stepClock clk;
  wa::GainP in, out, scG;
  wa::ProcessorP node;
  std::shared_ptr<xv4Proc> proc;
  scTie sc;

  void push() {
    rec.Cut = ps[0].V, rec.Res = ps[1].V, rec.Drive = ps[2].V, rec.Env = ps[3].V;
    xv4Fix(rec);
    sendKeyed(*ac, proc, rec, !bypass, sc.active(), clk.now());
  }
  base::ObjP params(bool defs) const {
    auto o = base::newObj();
    putTiles(*o, defs);
    o->Set("state", xv4StateJSON(defs ? rec0 : rec));
    o->Set("bypass", defs ? false : bypass);
    // The key source belongs to this instance and is left out of the defaults.
    if (!defs) sc.save(*o);
    return o;
  }
  void set(const base::Obj& s) {
    if (s.kv.empty()) return;
    if (auto [t, ok] = s.Str("state"); ok) xv4StateFrom(t, rec);
    tiles(s);
    if (auto [b, ok] = s.Bool("bypass"); ok) bypass = b;
    // Has to come before push, which reads sc.active().
    sc.load(s);
    push();
  }
  void randomize() {
    snap();
    double u = rnd();
    rec.Mode = u < 0.35 ? 0 : u < 0.5 ? 1 : u < 0.65 ? 2 : u < 0.75 ? 3 : u < 0.8 ? 4 : 5;
    int m = rec.Mode;
    // The cutoff range depends on the mode drawn above: the high-pass stays lower so that more of
    // the sound survives, while the band-pass and vowel stay near the middle.
    ps[0].V = (m == 2 || m == 5) ? 0.35 + 0.3 * rnd() : m == 3 ? 0.2 + 0.25 * rnd() : 0.3 + 0.3 * rnd();
    ps[1].V = m == 0 ? 0.3 + 0.67 * rnd() : m == 5 ? 0.3 + 0.5 * rnd() : 0.2 + 0.65 * rnd();
    ps[2].V = 0.1 + 0.6 * rnd();
    double a = 0.12 + 0.33 * rnd();
    // Keeps the envelope at least 0.12 away from 0.5, where it would do nothing; three times in
    // four it opens the filter.
    ps[3].V = 0.5 + (rnd() < 0.75 ? 1 : -1) * a;
    rec.Steps = xv4StepPattern();
    push();
  }
};

}  // namespace

devices::InstP xv4Create(devices::Host& h) {
  auto d = std::make_shared<xv4Dev>();
  d->ac = h.ac;
  d->clk.from(h);
  d->ps = {mkParam("cut", 0.5), mkParam("res", 0.55), mkParam("drive", 0.3), mkParam("env", 0.72)};
  loadParams(h, d->ps);
  d->rec.Steps = {0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0, 1, 0, 0.5, 0, -0.5, 0};
  d->rec.Cut = d->ps[0].V, d->rec.Res = d->ps[1].V, d->rec.Drive = d->ps[2].V, d->rec.Env = d->ps[3].V;
  // Taken before the preset is applied at the end, so the default state keeps these steps and
  // mode.
  d->rec0 = d->rec;
  auto& ac = *h.ac;
  d->in = ac.CreateGain();
  d->out = ac.CreateGain();
  d->scG = ac.CreateGain();
  d->proc = std::make_shared<xv4Proc>();
  d->proc->sr = ac.SampleRate;
  d->node = ac.CreateProcessor(d->proc, 2, {2});
  // Port 0 carries the sound and port 1 the key signal, the order in which Process reads them.
  d->in->Connect(d->node, 0, 0);
  d->scG->Connect(d->node, 0, 1);
  d->node->Connect(d->out);
  std::weak_ptr<xv4Dev> wd = d;
  d->sc.sc = h.sidechain;
  d->sc.dst = d->scG;
  d->sc.changed = [wd] {
    if (auto s = wd.lock()) s->push();
  };
  d->push();
  watchKeyed(h, d, &xv4Dev::push);

  auto in = std::make_shared<devices::Inst>();
  in->input = d->in;
  in->output = d->out;
  bindShell(in, d, &xv4Dev::push);
  if (h.preset && !h.preset->kv.empty()) d->set(*h.preset);
  return in;
}

}  // namespace dyn
