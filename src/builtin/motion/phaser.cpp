// The phaser's processor: per channel a chain of 2 to 24 first-order allpass stages with feedback
// from the chain's end, mixed half and half with the dry sound; the stages sweep between two
// bounds, moved by a drawn LFO shape, the input level or a sample-and-hold.
#include <algorithm>
#include <cmath>

#include "base/json.h"
#include "builtin/motion/motion.h"
#include "wa/elementary.h"

namespace motion {

const std::array<double, 24> xf6Scatter = {0,    0.31,  -0.22, 0.47, -0.38, 0.12,  -0.5, 0.27,
                                           -0.08, 0.41, -0.29, 0.18, -0.44, 0.06,  0.35, -0.15,
                                           0.23, -0.33, 0.5,   -0.04, 0.14, -0.47, 0.39, -0.2};

xf6M xf6Map(const xf6P& p) {
  xf6M m;
  m.n = 2 * int(std::floor(11 * std::clamp(p.Stages, 0.0, 1.0) + 0.5)) + 2;
  m.fb = 0.95 * (2 * p.Fb - 1);
  m.oct = 0.5 + 8.5 * p.Range;
  m.fc = 20 * std::pow(1000.0, p.Ctr);
  m.lo = std::max(20.0, m.fc * std::exp2(-m.oct / 2));
  m.hi = std::max(std::min(18000.0, m.fc * std::exp2(m.oct / 2)), 1.05 * m.lo);
  m.rt = 0.02 * std::pow(500.0, p.Rate);
  return m;
}

double xf6StageF(const xf6M& m, int j, double limp, double pos) {
  return m.lo * std::pow(m.hi / m.lo, pos) * std::exp2(0.7 * limp * xf6Scatter[size_t(j)]);
}

double xf6Limp(double ph, double rt, double limp, double dt) {
  double sn, cs;
  wa::elem::sinCos2pi(ph, sn, cs);
  double x = ph + rt * dt * (1 + 0.6 * limp * sn);
  return x - ffloor(x);
}

double xf6At(const xf6P& p, double x) {
  if (p.nTab <= 0) return 0.5;
  const int L = p.nTab;
  double u = x - ffloor(x);
  int i = int(u * L);  // u * L >= 0: truncation is the floor
  double t = u * L - i;
  // i is at most L (u rounds up to 1 only from below 0): one subtraction wraps it.
  const int i0 = i >= L ? i - L : i, i1 = i + 1 >= L ? i + 1 - L : i + 1;
  double a = p.Tab[size_t(i0)], b = p.Tab[size_t(i1)];
  return a + t * (b - a);
}

std::array<double, 32> xf6Shape(const std::string& name0, const std::function<double()>& r) {
  static const char* names[] = {"limp", "limp", "sine", "tri", "ramp", "fall", "steps", "wander"};
  std::string name = name0;
  if (name.empty()) name = names[std::min(7, int(std::floor(8 * r())))];
  double pk = 0.25 + 0.5 * r();
  double k = 0.6 + 1.2 * r();
  int c = 2 + std::min(4, int(std::floor(5 * r())));
  double steps[6] = {};
  for (int i = 0; i < c; i++) steps[i] = r();
  double amp[3], phs[3];
  amp[0] = 2 * r() - 1, amp[1] = 1.2 * r() - 0.6, amp[2] = 0.8 * r() - 0.4;
  for (double& q : phs) q = 2 * M_PI * r();
  std::array<double, 32> v{};
  for (int i = 0; i < 32; i++) {
    double h = i / 32.0, y;
    if (name == "tri") y = h < 0.5 ? 2 * h : 2 - 2 * h;
    else if (name == "fall") y = std::pow(1 - h, k);
    else if (name == "ramp") y = std::pow(h, k);
    else if (name == "sine") y = 0.5 - 0.5 * std::cos(2 * M_PI * h);
    else if (name == "steps") y = steps[std::min(c - 1, int(std::floor(c * h)))];
    else if (name == "wander") {
      y = 0;
      for (int q = 0; q < 3; q++) y += amp[q] * std::sin(2 * M_PI * (q + 1) * h + phs[q]);
    } else y = h < pk ? std::pow(h / pk, 0.8) : std::pow((1 - h) / (1 - pk), 1.5);
    v[size_t(i)] = y;
  }
  double lo = *std::min_element(v.begin(), v.end()), hi = *std::max_element(v.begin(), v.end());
  for (double& y : v) y = hi - lo < 1e-6 ? 0.5 : (y - lo) / (hi - lo);
  return v;
}

std::string xf6State(const xf6P& p) {
  auto o = base::newObj();
  o->Set("Stages", 0.0);
  o->Set("Fb", 0.0);
  o->Set("Range", 0.0);
  o->Set("Rate", 0.0);
  o->Set("Src", double(p.Src));
  o->Set("Ctr", p.Ctr);
  o->Set("Spread", p.Spread);
  o->Set("Limp", p.Limp);
  auto t = std::make_shared<base::List>();
  for (int i = 0; i < p.nTab; i++) t->push_back(base::Value(p.Tab[size_t(i)]));
  o->Set("Tab", base::Value(t));
  return base::toJSON(base::Value(o));
}

bool xf6ReadState(std::string_view text, xf6P& out) {
  auto [v, ok] = base::parseJSON(std::string(text));
  const base::Obj* o = ok ? v.obj() : nullptr;
  if (!o) return false;
  xf6P r;
  r.Ctr = r.Spread = r.Limp = 0;
  // Numbers that are not finite count as missing; a wrong type refuses the whole record.
  for (auto [k, d] : {std::pair{"Stages", &r.Stages}, {"Fb", &r.Fb}, {"Range", &r.Range}, {"Rate", &r.Rate},
                      {"Ctr", &r.Ctr}, {"Spread", &r.Spread}, {"Limp", &r.Limp}}) {
    const base::Value* e = o->find(k);
    if (!e) continue;
    const double* n = e->num();
    if (!n) return false;
    if (std::isfinite(*n)) *d = std::clamp(*n, 0.0, 1.0);
  }
  if (const base::Value* e = o->find("Src")) {
    const double* n = e->num();
    if (!n) return false;
    // Range-checked before it becomes an integer; a source the stage has no tab for plays as
    // sample-and-hold, as the processor would.
    r.Src = *n >= 0 && *n <= 2 ? int64_t(std::floor(*n)) : 2;
  }
  const base::Value* t = o->find("Tab");
  const base::List* l = t ? t->list() : nullptr;
  if (!l || l->size() != 32) return false;
  for (size_t i = 0; i < 32; i++) {
    const double* n = (*l)[i].num();
    if (!n) return false;
    r.Tab[i] = std::isfinite(*n) ? std::clamp(*n, 0.0, 1.0) : 0.5;
  }
  r.nTab = 32;
  out = r;
  return true;
}

double xf6Proc::draw() {
  // splitmix64: small, fast and the same sequence on every platform for a seed.
  uint64_t z = (seed += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return double(z >> 11) * 0x1.0p-53;
}

namespace {

// The stage coefficients for the sweep positions, inlined into each build of the sample loop.
__attribute__((always_inline)) inline void coefOf(xf6Proc& P) {
  const xf6P& p = P.p;
  const xf6M& m = P.m;
  auto& scat = P.scat;
  auto& a = P.a;
  const double sr = P.sr;
  // The scatter factors change only with the limp amount; the sweep factor once per channel.
  if (p.Limp != P.scatLimp) {
    P.scatLimp = p.Limp;
    for (size_t j = 0; j < 24; j++) scat[j] = std::exp2(0.7 * p.Limp * xf6Scatter[j]);
  }
  // With t = tan(pi f / sr) = s / c for the sine and cosine of half a turn of f / sr, the
  // stage's (t - 1) / (t + 1) is (s - c) / (s + c).
  const double cap = 0.45 * sr, k = 0.5 / sr, span = wa::elem::logE(m.hi / m.lo);
  for (int i = 0; i < 2; i++) {
    const double base = m.lo * wa::elem::expE(span * P.pos[size_t(i)]);
    for (int j = 0; j < m.n && j < 24; j++) {
      double sn, cs;
      wa::elem::sinCos2pi(k * std::min(base * scat[size_t(j)], cap), sn, cs);
      a[size_t(i)][size_t(j)] = (sn - cs) / (sn + cs);
    }
  }
}

// One quantum. Each stage's multiply and add is the whole chain's critical path from one sample
// to the next (the feedback), so on processors with fused multiply-adds the loop is built again
// to use them.
QV_WIDE void phaserRun(xf6Proc& P, const wa::Port* ip, const wa::Port& o) {
  const xf6P q = P.p;
  const xf6M& m = P.m;
  const double sr = P.sr;
  auto &env = P.env, &ph = P.ph, &shc = P.shc;
  auto &pos = P.pos, &tg = P.tg, &fv = P.fv;
  auto &s = P.s, &a = P.a;
  const bool on = P.on;
  const int nOut = std::min(o.n, 2), n = std::min(m.n, 24);
  const double tauR = (1 - q.Rate) * 0.6 + 0.03;
  const double envUp = 1 - std::exp(-1 / (0.12 * tauR * sr)), envDown = 1 - std::exp(-1 / (tauR * sr));
  const double glide = 1 - std::exp(-10 * m.rt / sr);
  for (int i = 0; i < wa::Quantum; i++) {
    double l = 0, r = 0;
    if (ip) {
      l = ip->ch[0][i];
      r = ip->n >= 2 ? ip->ch[1][i] : l;
    }
    if (q.Src == 1) {
      double e = std::max(std::fabs(l), std::fabs(r));
      env += (e - env) * (e > env ? envUp : envDown);
      if (env < 1e-30) env = 0;
      double h = std::clamp((20 / M_LN10 * wa::elem::logE(1e-6 + env) + 48) / 42, 0.0, 1.0);
      pos[0] = h;
      pos[1] = h + q.Spread * (1 - 2 * h);
    } else if (q.Src != 0) {
      shc += m.rt / sr;
      if (shc >= 1) {
        shc -= 1;
        double r1 = P.draw(), r2 = P.draw();
        tg[0] = r1;
        tg[1] = r1 + std::min(1.0, 2 * q.Spread) * (r2 - r1);
      }
      for (int c = 0; c < 2; c++) pos[size_t(c)] += glide * (tg[size_t(c)] - pos[size_t(c)]);
    } else {
      ph = xf6Limp(ph, m.rt, q.Limp, 1 / sr);
      pos[0] = xf6At(q, ph);
      pos[1] = xf6At(q, ph + 0.5 * q.Spread);
    }
    if (P.k % 16 == 0) coefOf(P);
    P.k++;
    if (nOut == 2) {
      // The two chains side by side, so that each one's stage runs while the other's waits.
      double x0 = fv[0] * m.fb + l, x1 = fv[1] * m.fb + r;
      double *s0 = s[0].data(), *s1 = s[1].data();
      const double *a0 = a[0].data(), *a1 = a[1].data();
      for (int j = 0; j < n; j++) {
        double y0 = a0[j] * x0 + s0[j], y1 = a1[j] * x1 + s1[j];
        s0[j] = x0 - a0[j] * y0;
        s1[j] = x1 - a1[j] * y1;
        x0 = y0, x1 = y1;
      }
      fv[0] = wa::elem::tanhE(x0);
      fv[1] = wa::elem::tanhE(x1);
      o.ch[0][i] = float(on ? (x0 + l) * 0.5 : l);
      o.ch[1][i] = float(on ? (x1 + r) * 0.5 : r);
    } else {
      double x = fv[0] * m.fb + l;
      double* st = s[0].data();
      const double* ac = a[0].data();
      for (int j = 0; j < n; j++) {
        double y = ac[j] * x + st[j];
        st[j] = x - ac[j] * y;
        x = y;
      }
      fv[0] = wa::elem::tanhE(x);
      o.ch[0][i] = float(on ? (x + l) * 0.5 : l);
    }
  }
  // Silence lets the chain decay towards subnormal numbers, many times slower to compute.
  for (auto& ch : s)
    for (double& v : ch)
      if (std::fabs(v) < 1e-30) v = 0;
  for (double& v : fv)
    if (std::fabs(v) < 1e-30) v = 0;
}

}  // namespace

void xf6Proc::coef() { coefOf(*this); }

void xf6Proc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double) {
  if (out.empty() || out[0].n == 0) return;
  if (!ok) return;  // outputs arrive zeroed
  phaserRun(*this, in.empty() || in[0].n == 0 ? nullptr : &in[0], out[0]);
  lastPh.set(ph);
  lastL.set(pos[0]);
  lastR.set(pos[1]);
}

}  // namespace motion
