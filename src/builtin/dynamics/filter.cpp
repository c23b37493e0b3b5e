// "xv-4" (filter): a ladder low-pass with drive in its loop, four state-variable responses and a
// vowel filter, its cutoff moved by an envelope follower and a 16-step offset sequence.
#include <algorithm>
#include <complex>

#include "builtin/dynamics/dynamics.h"
#include "builtin/dynamics/vmath.h"

namespace dyn {

const char* const xv4Modes[6] = {"ladder 24", "lp 12", "bp", "hp", "notch", "vowel"};

namespace {
const double formants[5][3] = {
    {325, 700, 2530}, {450, 800, 2830}, {800, 1150, 2900}, {400, 1600, 2700}, {270, 2140, 2950}};
const double fGain[3] = {1.0, 0.55, 0.28};

using v2 = double __attribute__((vector_size(16)));

// tanh from one exponential: the saturators run up to four times a frame, and the library's tanh
// costs twice as much. Beyond ±20 the result is ±1 to the last bit; below 1e-4 the cubic term
// alone is exact enough and avoids the cancellation of e − 1. The exponentials go through the
// vector forms, which is where the time goes; their exponent is held at 40, so the lanes beyond
// ±20, whose result is fixed, stay finite. `e` is that exponential of two lanes of x.
inline v2 tanhLaw(v2 x, v2 e) {
  const v2 a = x < 0 ? -x : x;
  v2 t = (e - 1) / (e + 1);
  t = x < 0 ? -t : t;
  const v2 one = x > 0 ? v2{1, 1} : v2{-1, -1};
  return a < 1e-4 ? x - x * x * x / 3 : a > 20 ? one : t;
}
inline v2 expArg(v2 x) {
  const v2 a = x < 0 ? -x : x;
  return 2 * (a < 20 ? a : 20);
}
// For the two channels of one frame, inside a recursion.
inline v2 tanh2(v2 x) { return tanhLaw(x, v2(exp2Lanes(__m128d(expArg(x))))); }
// For a whole array of even length (in place is fine).
void tanhs(const double* x, double* y, int n) {
  double e[2 * wa::Quantum];
  for (int i0 = 0; i0 < n; i0 += 2 * wa::Quantum) {
    const int m = std::min(n - i0, 2 * wa::Quantum);
    for (int i = 0; i < m; i += 2) {
      const v2 a = expArg(v2{x[i0 + i], x[i0 + i + 1]});
      e[i] = a[0], e[i + 1] = a[1];
    }
    exps(e, e, m);
    for (int i = 0; i < m; i += 2) {
      const v2 t = tanhLaw(v2{x[i0 + i], x[i0 + i + 1]}, v2{e[i], e[i + 1]});
      y[i0 + i] = t[0], y[i0 + i + 1] = t[1];
    }
  }
}

// The part of the live cutoff that changes only with the settings, taken once a quantum.
struct octLaw {
  double base, span;
  explicit octLaw(const xv4P& p) : base(std::log2(20 * std::pow(1000.0, p.Cut))), span(4 * (2 * p.Env - 1)) {}
  double operator()(double level, double offset) const { return clampD(base + span * level + offset, 4.33, 14.2); }
};

}  // namespace

double xv4LiveOct(double level, double offset, const xv4P& p) { return octLaw(p)(level, offset); }

std::array<double, 3> xv4VowAt(double oct) {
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
  double w = std::tan(M_PI * std::min(f, 0.49 * sr) / sr);
  double fc = std::min(std::pow(2.0, oct), 0.45 * sr);
  double s = w / std::tan(M_PI * fc / sr);
  C H;
  int mode = std::clamp(p.Mode, 0, 5);
  if (mode == 0) {
    double K = 4.2 * p.Res, Cin = 1 + K / 2;
    C H1 = 1.0 / (1.0 + j * s), H4 = H1 * H1 * H1 * H1;
    H = Cin * H4 / (1.0 + K * H4);
  } else if (mode <= 4) {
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
  return 10 * std::log10(std::norm(H) + 1e-12);
}

std::array<double, 16> xv4StepPattern() {
  std::array<double, 16> s{};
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
      double e = double(i % L) / (L - 1);
      s[i] = up ? 1.2 * e - 0.6 : 1.2 * (1 - e) - 0.6;
    }
  } else if (sh == "rand") {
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
  p.Steps.fill(0);
  if (auto [l, has] = o->Arr("Steps"); has)
    for (size_t i = 0; i < 16 && i < l->size(); i++)
      if (const double* d = (*l)[i].num(); d && std::isfinite(*d)) p.Steps[i] = *d;
  xv4Fix(p);
  out = p;
  return true;
}

void xv4Proc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double t) {
  if (rebase) t0 = t, rebase = false;
  const wa::Port& o = out[0];
  if (!ok) {
    for (const wa::Port& q : out)
      for (int c = 0; c < q.n; c++) std::fill(q[c], q[c] + wa::Quantum, 0.f);
    return;
  }
  constexpr int N = wa::Quantum;
  const xv4P P = p;
  int mode = std::clamp(P.Mode, 0, 5);
  double D = std::pow(10.0, 30 * P.Drive / 20), DS = std::sqrt(D);
  double st = step > 0 && std::isfinite(step) ? step : 0.125;
  // The grid moves from the first quantum that starts at or after its scheduled change.
  if (ahead.n > 0) ahead.reach(t, t0);
  // A step's first quantum reads as that step wherever the clock stands: the difference of two
  // large clock times may come out a hair under the step's edge.
  double q16 = std::fmod(std::floor((t - t0) / st + 1e-7), 16.0);
  if (!std::isfinite(q16)) q16 = 0;
  if (q16 < 0) q16 += 16;
  int si = std::clamp(int(q16), 0, 15);
  double T = 2 * P.Steps[si];
  double aS = 1 - std::exp(-1 / (0.012 * sr)), aA = 1 - std::exp(-1 / (0.004 * sr));
  double aR = 1 - std::exp(-1 / (0.16 * sr));
  double d = 2 - 1.96 * P.Res, vq = 1 / (5 + 25 * P.Res);
  double K = 4.2 * P.Res, Cin = 1 + K / 2;
  const octLaw live(P);
  const wa::Port* ip = in.size() > 0 ? &in[0] : nullptr;
  const wa::Port* kp = in.size() > 1 ? &in[1] : nullptr;
  auto levelOf = [](double e) { return clampD((20 * std::log10(e + 1e-6) + 48) / 48, 0, 1); };
  // Channels past the output's are not run; their filters keep their states.
  const int nc = std::clamp(o.n, 0, 2);

  // The quantum in three passes: the detector, the sequence and the dithered inputs frame by
  // frame, with the cutoff's coefficients as they stand at each frame; the two channels' filters
  // side by side; the output saturator over the whole quantum at once.
  double s[2][N] = {}, x[2][N] = {}, y[2][N] = {};
  // The cutoff moves every eighth frame: where, and the follower and sequence there.
  int at[N / 8 + 1], nu = 0;
  double ce[N / 8 + 1], cs[N / 8 + 1];
  for (int n = 0; n < N; n++) {
    double L = 0, R = 0;
    if (ip && ip->n > 0) {
      L = (*ip)[0][n];
      R = ip->n > 1 ? (*ip)[1][n] : L;
    }
    double xd = std::max(std::abs(L), std::abs(R));
    if (sc) {
      xd = 0;
      if (kp)
        for (int c = 0; c < kp->n; c++) xd = std::max(xd, double(std::abs((*kp)[c][n])));
    }
    e += (xd - e) * (xd > e ? aA : aR);
    so += aS * (T - so);
    if ((k & 7) == 0) at[nu] = n, ce[nu] = e + 1e-6, cs[nu] = so, nu++;
    // Wrapped at 2^32: only k mod 8 matters, and a counter that runs for days must not overflow.
    k = (k + 1) & 0xffffffffll;
    s[0][n] = L, s[1][n] = R;
    for (int c = 0; c < nc; c++) {
      rng ^= rng << 13, rng ^= rng >> 7, rng ^= rng << 17;
      double u = double(rng >> 11) * 0x1.0p-53;
      x[c][n] = s[c][n] + (u - 0.5) * 0.00001;
    }
  }
  // The cutoff at each move, its logarithms and powers as arrays: the level (20·log10 from one
  // natural logarithm) and 2^oct (one exponential).
  logs(ce, ce, nu);
  for (int j = 0; j < nu; j++) {
    cs[j] = live(clampD((ce[j] * 8.685889638065035 + 48) / 48, 0, 1), cs[j]);
    ce[j] = cs[j] * M_LN2;
  }
  exps(ce, ce, nu);
  // Per frame, the coefficients as last set, from the quantum before until the first move:
  // g, g/(1+g), 1/(1+g); or the three formants' g.
  double cA[N], cB[N], cC[N];
  for (int n = 0, j = 0; n < N; n++) {
    if (j < nu && at[j] == n) {
      oct = cs[j];
      double f = std::min(ce[j], 0.45 * sr), g = std::tan(M_PI * f / sr);
      cg = g, cG = g / (1 + g), cb = 1 / (1 + g);
      if (mode == 5) {
        auto F = xv4VowAt(oct);
        for (int m = 0; m < 3; m++) cf[m] = gOf(F[m], sr);
      }
      j++;
    }
    if (mode == 5)
      cA[n] = cf[0], cB[n] = cf[1], cC[n] = cf[2];
    else
      cA[n] = cg, cB[n] = cG, cC[n] = cb;
  }

  // An unused channel runs on silence and then gets its states back.
  double keep[2][12];
  for (int c = nc; c < 2; c++) {
    std::copy(ld[c], ld[c] + 4, keep[c]);
    std::copy(sv[c], sv[c] + 2, keep[c] + 4);
    std::copy(fm[c], fm[c] + 6, keep[c] + 6);
  }
  if (mode == 0) {
    // The channels' ladders as the two lanes of each stage's state.
    v2 s4[4];
    for (int m = 0; m < 4; m++) s4[m] = v2{ld[0][m], ld[1][m]};
    // Written for the shortest chain from one frame's last stage to the next frame's: the
    // feedback's divisions by the quantum's constants taken as products, each stage's old state
    // weighed off the chain. This moves the last bits of a double, nothing that can be heard.
    const double rD = 1 / DS;
    for (int n = 0; n < N; n++) {
      const double G = cB[n], B = cC[n], r = 1 / (1 + K * G * G * G * G);
      const double kb = K * B * r, G2 = G * G;
      v2 part = G2 * G * s4[0] + G2 * s4[1] + G * s4[2];
      v2 v = tanh2(v2{x[0][n], x[1][n]} * (D * Cin * r) - kb * (part + s4[3]));
      for (int m = 0; m < 4; m++) {
        const v2 gs = G * s4[m], gv = G * v;
        v = (s4[m] - gs) + gv;
        s4[m] = v + (gv - gs);
      }
      v *= rD;
      y[0][n] = v[0], y[1][n] = v[1];
    }
    for (int m = 0; m < 4; m++) ld[0][m] = s4[m][0], ld[1][m] = s4[m][1];
  } else {
    // The input saturator does not depend on the filters' states: the whole quantum at once.
    double xp[2][N];
    for (int c = 0; c < 2; c++)
      for (int n = 0; n < N; n++) xp[c][n] = x[c][n] * D;
    tanhs(&xp[0][0], &xp[0][0], 2 * N);
    for (int c = 0; c < 2; c++)
      for (int n = 0; n < N; n++) xp[c][n] /= DS;
    if (mode <= 4) {
      for (int n = 0; n < N; n++) {
        double g = cA[n], A = 1 / (1 + g * (g + d));
        double b1[2], b2[2], sat[2];
        for (int c = 0; c < 2; c++) {
          double ic1 = sv[c][0], ic2 = sv[c][1];
          double v3 = 1.2 * xp[c][n] - ic2;
          b1[c] = A * ic1 + g * A * v3;
          b2[c] = ic2 + g * A * ic1 + g * g * A * v3;
          sat[c] = 2 * b1[c] - ic1;
          sv[c][1] = 2 * b2[c] - ic2;
        }
        const v2 sat2 = tanh2(v2{sat[0], sat[1]});
        for (int c = 0; c < 2; c++) {
          sv[c][0] = sat2[c];
          double hp = 1.2 * xp[c][n] - d * b1[c] - b2[c];
          y[c][n] = mode == 1 ? b2[c] : mode == 2 ? d * b1[c] : mode == 3 ? hp : hp + b2[c];
        }
      }
    } else {
      const double* gs[3] = {cA, cB, cC};
      for (int c = 0; c < 2; c++)
        for (int n = 0; n < N; n++) {
          double acc = 0;
          for (int m = 0; m < 3; m++) {
            double g = gs[m][n], A = 1 / (1 + g * (g + vq));
            double& ic1 = fm[c][2 * m];
            double& ic2 = fm[c][2 * m + 1];
            double v3 = 1.2 * xp[c][n] - ic2;
            double v1 = A * ic1 + g * A * v3;
            double v2 = ic2 + g * A * ic1 + g * g * A * v3;
            ic1 = 2 * v1 - ic1;
            ic2 = 2 * v2 - ic2;
            acc += 1.6 * fGain[m] * vq * v1;
          }
          y[c][n] = acc;
        }
    }
  }
  for (int c = nc; c < 2; c++) {
    std::copy(keep[c], keep[c] + 4, ld[c]);
    std::copy(keep[c] + 4, keep[c] + 6, sv[c]);
    std::copy(keep[c] + 6, keep[c] + 12, fm[c]);
  }

  if (on) {
    for (int c = 0; c < nc; c++)
      for (int n = 0; n < N; n++) y[c][n] *= 0.9;
    tanhs(&y[0][0], &y[0][0], nc * N);
  }
  for (int c = 0; c < nc; c++)
    for (int n = 0; n < N; n++) o[c][n] = float(on ? y[c][n] : s[c][n]);
  lOct.set(oct);
  lEn.set(levelOf(e));
  lK.set(si);
}

}  // namespace dyn

// ---- the device ----

#include <optional>

#include "builtin/dynamics/fx.h"
#include "builtin/dynamics/kinds.h"
#include "devices/keys.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "wa/analyser.h"

namespace dyn {

namespace {

struct xv4Dev : shellCore<xv4P, 4>, stageState {
  stepClock clk;
  wa::GainP in, out, scG;
  wa::ProcessorP node;
  wa::AnalyserP anIn, anOut;
  std::shared_ptr<xv4Proc> proc;
  devices::fxShellP fr;
  std::function<double()> scale;
  devices::scLinkP sc;  // made in create, before anything reads it
  std::vector<float> spec = std::vector<float>(1024, -140.0f), wave = std::vector<float>(2048, 0.0f);

  // ---- the panel ----
  struct dragT {
    std::string mode;
    double sx = 0, sy = 0;
    std::array<double, 4> v0{};
    int li = -1;
    double lv = 0;
  };
  std::optional<dragT> drag;

  void push() {
    rec.Cut = ps[0].V, rec.Res = ps[1].V, rec.Drive = ps[2].V, rec.Env = ps[3].V;
    xv4Fix(rec);
    sendKeyed(*ac, proc, rec, !bypass, sc->on(), clk.line());
    frameShow(fr, ps, bypass);
  }
  base::ObjP params(bool defs) const {
    auto o = savedState(defs, xv4StateJSON);
    if (!defs) sc->saveTo(*o);
    return o;
  }
  void set(const base::Obj& s) {
    if (!readState(s, xv4StateFrom)) return;
    sc->load(s);
    push();
  }
  void randomize() {
    snap();
    double u = rnd();
    rec.Mode = u < 0.35 ? 0 : u < 0.5 ? 1 : u < 0.65 ? 2 : u < 0.75 ? 3 : u < 0.8 ? 4 : 5;
    int m = rec.Mode;
    ps[0].V = (m == 2 || m == 5) ? 0.35 + 0.3 * rnd() : m == 3 ? 0.2 + 0.25 * rnd() : 0.3 + 0.3 * rnd();
    ps[1].V = m == 0 ? 0.3 + 0.67 * rnd() : m == 5 ? 0.3 + 0.5 * rnd() : 0.2 + 0.65 * rnd();
    ps[2].V = 0.1 + 0.6 * rnd();
    double a = 0.12 + 0.33 * rnd();
    ps[3].V = 0.5 + (rnd() < 0.75 ? 1 : -1) * a;
    rec.Steps = xv4StepPattern();
    push();
  }

  // Stage geometry: the response view, the step lane, the mode list with the envelope meter,
  // the drive box.
  ui::Rect V() const { return {8, 24, W - 240, 136}; }
  ui::Rect S() const { return {8, 172, W - 240, 44}; }
  double L8() const { return W - 216; }
  double L11() const { return W - 112; }
  double xOf(double f) const { return V().X + V().W * std::log(f / 20) / std::log(1000.0); }
  double fOf(double x) const { return 20 * std::pow(1000.0, std::clamp((x - V().X) / V().W, 0.0, 1.0)); }
  double yDb(double db) const { return V().Y + V().H * std::clamp((24 - db) / 72, 0.0, 1.0); }
  double nodeY() const { return (V().Y + V().H - 8) - ps[1].V * (V().H - 16); }
  double baseHz() const { return 20 * std::pow(1000.0, ps[0].V); }
  double envOct() const { return 4 * (2 * ps[3].V - 1); }
  void setP(int i, double v) {
    ps[size_t(i)].V = clampUnit(v);
    push();
  }

  void press(double x, double y) {
    if (x >= L8() && x < L11() - 4) {
      int row = int(std::floor((y - 28 + 4) / 16));
      if (row < 0 || row >= 6) return;
      snap();
      rec.Mode = row;
      return push();
    }
    snap();
    dragT g;
    g.sx = x, g.sy = y;
    for (size_t i = 0; i < 4; i++) g.v0[i] = ps[i].V;
    const double ax = xOf(std::pow(2.0, std::log2(baseHz()) + envOct()));
    if (x >= L11())
      g.mode = "drive";
    else if (y >= S().Y - 4)
      g.mode = "seq";
    else if (std::hypot(x - ax, y - nodeY()) <= 12)
      g.mode = "env";
    else
      g.mode = "node";
    drag = g;
    if (g.mode == "node" || g.mode == "seq") moveDrag(x, y);
  }

  void moveDrag(double x, double y) {
    dragT& g = *drag;
    const ui::Rect v = V(), s = S();
    if (g.mode == "node") {
      ps[0].V = std::clamp((x - v.X) / v.W, 0.0, 1.0);
      setP(1, (v.Y + v.H - 8 - y) / (v.H - 16));
    } else if (g.mode == "env") {
      setP(3, 0.5 * (1 + (std::log2(fOf(x)) - std::log2(baseHz())) / 4));
    } else if (g.mode == "drive") {
      double k = scale ? scale() : 1;
      if (!(k > 0)) k = 1;
      setP(2, g.v0[2] + (g.sy - y) / 120 / k);
    } else if (g.mode == "seq") {
      int c = std::clamp(int(std::floor(16 * (x - s.X) / s.W)), 0, 15);
      auto q = [](double t) { return 0.25 * std::floor(4 * t + 0.5); };
      double val = q(std::clamp((s.Y + s.H / 2 - y) / (s.H / 2), -1.0, 1.0));
      if (g.li >= 0 && c != g.li) {
        int n = std::abs(c - g.li), dir = c > g.li ? 1 : -1;
        for (int i = 1; i < n; i++) rec.Steps[size_t(g.li + dir * i)] = q(g.lv + i * (val - g.lv) / n);
      }
      rec.Steps[size_t(c)] = val;
      g.li = c, g.lv = val;
      push();
    }
  }

  std::string cursorAt(double x, double y) const {
    if (x >= L11()) return "ns-resize";
    if (x >= L8()) return "pointer";
    if (y >= S().Y - 4) return "crosshair";
    return "move";
  }
  void wheel(double, double, double step) {
    snap();
    setP(1, ps[1].V - 0.02 * step);
  }
  void dbl(double x, double y) {
    if (y < S().Y - 4 || x >= L8()) return;
    snap();
    rec.Steps.fill(0);
    push();
  }
  void paint(ui::Ctx& c0);
};

void xv4Dev::paint(ui::Ctx& c0) {
  ui::Ctx& c = fr->hero.begin(c0);
  if (fr->hero.w <= 0) return;
  W = fr->hero.w;
  devices::fxD k{c, fr->hero.w, fr->hero.h};
  const auto& pal = ui::pal;
  const double sr = ac->SampleRate;
  const ui::Rect v = V(), s = S();
  const double L8 = this->L8(), L11 = this->L11(), L13 = 96, L12 = 28;
  double lOct = proc->lOct.get();
  const double lEn = proc->lEn.get();
  const int lK = int(proc->lK.get());
  if (lOct == 0) lOct = xv4LiveOct(0, 0, rec);
  // The sound out.
  anOut->GetFloatFrequencyData(spec);
  std::vector<ui::pt> sp;
  for (double x = v.X; x <= v.X + v.W; x += 3) {
    const size_t bin = size_t(std::min(1023.0, std::floor(1024 * fOf(x) / (sr / 2) + 0.5)));
    const double db = std::isfinite(spec[bin]) ? double(spec[bin]) : -140.0;
    sp.push_back({x, v.Y + v.H - v.H * std::clamp((100 + db) / 80, 0.0, 1.0)});
  }
  k.pts(sp, pal[8], 1);
  for (double f : {100.0, 1000.0, 10000.0}) {
    k.line(xOf(f), v.Y, xOf(f), v.Y + v.H, pal[4], 1);
    ui::kitText(c, hzText(f), pal[9], xOf(f) + 4, v.Y + v.H - 4);
  }
  k.line(v.X, yDb(0), v.X + v.W, yDb(0), pal[4], 1);
  if (rec.Mode == 5) {
    static const char* const vow[5] = {"u", "o", "a", "e", "i"};
    for (int j = 0; j < 5; j++) {
      const double o = 7.23 + 1.325 * j;
      ui::kitText(c, vow[j], std::abs(o - lOct) <= 0.6625 ? pal[6] : pal[9], xOf(std::pow(2.0, o)), v.Y + 12,
                  "center");
    }
  }
  const double bx = xOf(baseHz()), ny = nodeY();
  k.line(bx, v.Y, bx, v.Y + v.H, pal[0], 1);
  std::vector<ui::pt> rc(201);
  for (int j = 0; j <= 200; j++) {
    const double x = v.X + v.W * j / 200;
    rc[size_t(j)] = {x, yDb(xv4Resp(lOct, fOf(x), sr, rec))};
  }
  k.pts(rc, pal[5], 2);
  k.circ(bx, ny, 6, pal[1], 2);
  const double tx = xOf(std::pow(2.0, std::clamp(std::log2(baseHz()) + envOct(), 4.33, 14.2)));
  if (std::abs(tx - bx) > 2) {
    const double d = tx > bx ? 1 : -1;
    k.line(bx, ny, tx, ny, pal[3], 1);
    k.pts({{tx - 6 * d, ny - 4}, {tx, ny}, {tx - 6 * d, ny + 4}}, pal[3], 1);
  } else {
    k.circ(tx, ny, 3, pal[3], 1);
  }
  const double lx = xOf(std::pow(2.0, lOct));
  k.line(lx, v.Y, lx, v.Y + 8, pal[3], 2);
  k.dot(lx, ny, 3, pal[3]);
  // The step lane.
  const double cy = s.Y + s.H / 2, cw = s.W / 16;
  k.line(s.X, cy, s.X + s.W, cy, pal[4], 1);
  for (int j = 0; j < 16; j++) {
    const double x0 = s.X + j * cw, st = rec.Steps[size_t(j)], y = cy - st * s.H / 2;
    if (j % 4 == 0) k.line(x0, s.Y, x0, s.Y + 4, pal[8], 1);
    const bool live = j == lK;
    const std::string& col = live ? pal[5] : pal[9];
    const double lw = live ? 2 : 1;
    if (std::abs(st) > 0.01) k.line(x0 + cw / 2, cy, x0 + cw / 2, y, col, lw);
    k.line(x0 + 4, y, x0 + cw - 4, y, col, lw);
  }
  ui::kitText(c, "+2", pal[9], s.X + s.W + 4, s.Y + 8);
  ui::kitText(c, "-2", pal[9], s.X + s.W + 4, s.Y + s.H);
  // The mode list, the drive box and the envelope meter.
  for (int r = 0; r < 6; r++) ui::kitText(c, xv4Modes[r], r == rec.Mode ? pal[6] : pal[9], L8, L12 + 8 + 16 * r);
  k.rr(L11 + 0.5, L12 + 0.5, L13 - 1, L13 - 1, 2, pal[4], "", 1);
  const double D = std::pow(10.0, 30 * ps[2].V / 20), dcx = L11 + L13 / 2, dcy = L12 + L13 / 2;
  auto onCurve = [&](double x) { return ui::pt{dcx + x * L13 / 2, dcy - (L13 / 2 - 4) * std::tanh(D * x)}; };
  std::vector<ui::pt> tc(49);
  for (int j = 0; j <= 48; j++) tc[size_t(j)] = onCurve(-1 + 2.0 * j / 48);
  k.pts(tc, pal[2], 1.5);
  anIn->GetFloatTimeDomainData(wave);
  for (size_t j = 0; j < 2048; j += 32) {
    const double x = std::isfinite(wave[j]) ? std::clamp(1.5 * wave[j], -1.0, 1.0) : 0.0;
    const ui::pt p = onCurve(x);
    k.dot(p.x, p.y, 1.5, pal[5]);
  }
  ui::kitText(c, "drive", pal[2], L11, L12 + L13 + 12);
  const double my = L12 + 128;
  k.line(L8, my, L8 + 200, my, pal[4], 1);
  k.line(L8, my, L8 + 200 * std::clamp(lEn, 0.0, 1.0), my, pal[3], 2);
  if (sc->on())
    ui::kitText(c, "env " + sc->label(), pal[3], L8, my + 16);
  else
    ui::kitText(c, "env in", pal[9], L8, my + 16);
  const std::string live = hzText(std::pow(2.0, lOct));
  ui::kitText(c, live + "hz", pal[3], L8 + 200, my + 16, "right");
  // The summary line.
  const double res = ps[1].V;
  const std::string rt = rec.Mode == 0   ? fmtS("k %.2f", 4.2 * res)
                         : rec.Mode == 5 ? fmtS("q %.0f", 5 + 25 * res)
                                         : fmtS("q %.1f", 1 / (2 - 1.96 * res));
  bool seq = false;
  for (double x : rec.Steps) seq = seq || x != 0;
  ui::kitText(c,
              std::string(xv4Modes[rec.Mode]) + "  " + hzText(baseHz()) + "hz  " + rt + "  env " + signed1(envOct()) +
                  "oct  live " + live + "hz" + (rec.Mode == 0 && 4.2 * res >= 4 ? "  self-osc" : "") +
                  (seq ? "  seq on" : "") + (bypass ? "  bypassed" : ""),
              pal[5], 8, 16);
  if (hover && !drag && hx < L8) {
    if (hy > 20 && hy < s.Y - 4) {
      k.tag(hx + 12, hy - 12, "cut " + hzText(fOf(hx)) + "hz", pal[0]);
    } else if (hy >= s.Y - 4) {
      const int col = std::clamp(int(std::floor(16 * (hx - s.X) / s.W)), 0, 15);
      k.tag(hx + 12, hy - 12,
            "step " + std::to_string(col + 1) + "  " + signed1(2 * rec.Steps[size_t(col)]) + "oct", pal[5]);
    }
  }
}

}  // namespace

devices::InstP xv4Create(devices::Host& h) {
  auto d = std::make_shared<xv4Dev>();
  d->ac = h.ac;
  d->clk.from(h);
  d->scale = h.scale;
  d->ps = {mkParam("cut", 0.5), mkParam("res", 0.55), mkParam("drive", 0.3), mkParam("env", 0.72)};
  loadParams(h, d->ps);
  d->rec.Steps = {0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0, 1, 0, 0.5, 0, -0.5, 0};
  d->rec.Cut = d->ps[0].V, d->rec.Res = d->ps[1].V, d->rec.Drive = d->ps[2].V, d->rec.Env = d->ps[3].V;
  d->rec0 = d->rec;
  auto& ac = *h.ac;
  d->in = ac.CreateGain();
  d->out = ac.CreateGain();
  d->scG = ac.CreateGain();
  d->proc = std::make_shared<xv4Proc>();
  d->proc->sr = ac.SampleRate;
  d->node = ac.CreateProcessor(d->proc, 2, {2});
  d->anIn = ac.CreateAnalyser();
  d->anIn->SetFftSize(2048);
  d->anOut = ac.CreateAnalyser();
  d->anOut->SetFftSize(2048);
  d->in->Connect(d->node, 0, 0);
  d->scG->Connect(d->node, 0, 1);
  d->in->Connect(d->anIn);
  d->node->Connect(d->out);
  d->node->Connect(d->anOut);
  d->sc = devices::newScLink(h, d->scG, nullptr);

  devices::fxShellCfg cf;
  cf.code = "xv-4";
  cf.label = "filter";
  cf.fmt = {[](double v) { return "cut " + hzText(20 * std::pow(1000.0, v)) + "hz"; },
            [](double v) { return fmtS("res %.0f", std::floor(100 * v + 0.5)); },
            [](double v) { return fmtS("drive +%.0fdb", std::floor(30 * v + 0.5)); },
            [](double v) { return "env " + signed1(4 * (2 * v - 1)) + "oct"; }};
  cf.widths = {88, 56, 88, 96};
  cf.tips = {"cutoff: where the filter bends. drag the curve left or right",
             "resonance: the peak. the ladder self-oscillates near the top. drag the curve up or down",
             "drive: how hard the sound hits the tanh inside the feedback loop. drag the white box up or down",
             "envelope: how far the loudness of the input pushes the cutoff. drag the orange arrow head"};
  cf.extra = {"sc none"};
  auto in = frameShell(h, d, cf, &xv4Dev::push, d->fr);
  scWire(*d->fr, *in, h, d,
         "sidechain: pick a channel whose loudness moves the cutoff instead of this channel's own. env sets how far",
         104, &xv4Dev::push);
  stageEvents(d);
  stageKeys(d, 1, 0, &xv4Dev::push);
  devices::zoneXY(h, d->fr->stage.get(), "cut", "res");
  d->push();
  watchKeyed(h, d, &xv4Dev::push);
  if (h.preset && !h.preset->kv.empty()) d->set(*h.preset);
  // A channel the saved settings name is heard from the first render, not from the first watch.
  d->sc->watch();
  // The grid is installed anew at the next look (see the gate's).
  in->fresh = [p = d->proc, wd = std::weak_ptr<xv4Dev>(d)](uint64_t seed) {
    p->fresh(seed);
    if (auto s = wd.lock()) s->clk.looked = false;
  };
  return in;
}

}  // namespace dyn
