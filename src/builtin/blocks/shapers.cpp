// The shapers "filter", "fold", "drive", "ring", "amp" and the automatic gain that keeps the
// distorting ones at their input's loudness. Audio thread; nothing allocates.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "builtin/blocks/procs.h"

namespace blocks {

// Computes the shapers one sample at a time: a function takes its input from I[0], keeps its
// memory in s and returns the output sample. Fold, drive and ring end in e.ag, which gets the dry
// input beside the shaped signal, while filter and amp return their result directly. The two
// tables are filled once, during static initialisation.
const std::array<double, 64> xwExp2Tab = [] {
  std::array<double, 64> t{};
  for (size_t j = 0; j < 64; j++) t[j] = std::exp2(double(j) / 64);
  return t;
}();
// The 1 is subtracted in long double and the result rounded afterwards, so the small entries near
// j = 0 keep low bits where that type is wider; entry 1 is about 0.010889.
const std::array<double, 64> xwExpm1Tab = [] {
  std::array<double, 64> t{};
  for (size_t j = 0; j < 64; j++) t[j] = double(std::exp2l((long double)(j) / 64) - 1.0L);
  return t;
}();

double pFilter(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I) {
  double x = I[0], r = e.sr;
  double c = e.P(n, I, 0);
  double track = (v.note - 60) * n.p[3];
  double base = memo(s, 1, c, [&] { return 20 * expE(c * 6.907755278982137); });  // 20 * 1000^c
  double kt = memo(s, 2, track, [&] { return std::pow(2.0, track / 12); });
  // The cap keeps pi * fc / r below pi / 2, where the tangent blows up; at a rate of 48000 it is
  // 21600 Hz.
  double fc = std::min(0.45 * r, base * kt);
  double q = e.P(n, I, 1);
  int mode = xwIdx(4, n.p[2]);
  if (mode > 0) {
    double g = memo(s, 3, fc, [&] { return tanE(std::numbers::pi * fc / r); });
    double k = 2 - 1.96 * q;
    double a1 = 1 / (1 + g * (g + k)), a2 = g * a1, a3 = g * a2;
    double v3 = x - s.b;
    double v1 = a1 * s.a + a2 * v3;
    double v2 = s.b + a2 * s.a + a3 * v3;
    // The integrator states step by the trapezoidal rule, so they may change only after v1 and v2
    // are solved from the old ones.
    s.a = 2 * v1 - s.a;
    s.b = 2 * v2 - s.b;
    if (mode == 1) return v2;
    if (mode == 2) return k * v1;
    return x - k * v1 - v2;
  }
  double k = 3.9 * q;
  // The feedback is the last stage's output from the sample before; tanh bounds the sum, so strong
  // resonance saturates instead of growing.
  double vv = tanhE(x - k * s.y4);
  // The one-pole gain g / (1 + g) with g = tan(pi fc / r) as num / den: one division.
  double G = memo(s, 4, fc, [&] {
    double num, den;
    tanParts(std::numbers::pi * fc * e.isr, num, den);
    return num / (den + num);
  });
  for (double& st : s.s) {
    double d = vv - st;
    vv = st + G * d;
    st = vv + G * d;
  }
  s.y4 = vv;
  return vv * (1 + 0.4 * k);
}

double pFold(xwEng& e, xwN& n, xwSt& s, xwV&, const double* I) {
  double x = I[0];
  double G = 1 + 11 * e.P(n, I, 0);
  // With G = 1 and p[1] = 0.5 an input of -1..1 covers just the rising half of the sine; with G =
  // 12 it runs through six whole cycles, which is the folding.
  double y = std::sin((std::numbers::pi / 2) * (G * x + 2 * n.p[1] - 1));
  // Blocks the constant offset that the bias p[1] adds; dcx must still hold the previous y here.
  s.dcy = 0.995 * s.dcy + y - s.dcx;
  s.dcx = y;
  return e.ag(s, x, s.dcy);
}

double pDrive(xwEng& e, xwN& n, xwSt& s, xwV&, const double* I) {
  double x = I[0];
  double d = e.P(n, I, 0);
  double y = tanhE((1 + 29 * d * d) * x);
  double ee = memo(s, 1, n.p[1], [&] { return std::exp(-2 * std::numbers::pi * 1000 * std::pow(20.0, n.p[1]) / e.sr); });
  s.lp += (1 - ee) * (y - s.lp);
  return e.ag(s, x, s.lp);
}

double pRing(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I) {
  double x = I[0], m;
  if (n.has[1]) {
    m = I[1];
  } else {
    // The ratio snaps to quarters of the note's frequency: p[0] = 0.33 gives 2.975, which becomes
    // 3.
    double rho = 0.25 * xwNear(4 * (0.5 + 7.5 * n.p[0]));
    s.ph[0] = wrap(s.ph[0] + v.f * rho / e.sr);
    m = std::sin(2 * std::numbers::pi * s.ph[0]);
  }
  return e.ag(s, x, x + n.p[1] * (1.4 * m * x - x));
}

double pAmp(xwEng&, xwN& n, xwSt&, xwV& v, const double* I) {
  // A negative control gives silence rather than an inverted signal, and an unwired one counts as
  // fully open.
  double a = n.has[1] ? std::max(0.0, I[1]) : 1;
  return a * 1.25 * n.p[0] * I[0] * (1 - n.p[1] + n.p[1] * v.vel);
}

// The runs over frames, with the processing above inlined.
template void xwRunOf<pFilter>(xwEng&, xwN&, xwSt&, xwV&, const xwRunIO&);
template void xwRunOfN<pFilter, 2>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOfN<pFilter, 4>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOf<pFold>(xwEng&, xwN&, xwSt&, xwV&, const xwRunIO&);
template void xwRunOfN<pFold, 2>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOfN<pFold, 4>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOf<pDrive>(xwEng&, xwN&, xwSt&, xwV&, const xwRunIO&);
template void xwRunOfN<pDrive, 2>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOfN<pDrive, 4>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOf<pRing>(xwEng&, xwN&, xwSt&, xwV&, const xwRunIO&);
template void xwRunOfN<pRing, 2>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOfN<pRing, 4>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOf<pAmp>(xwEng&, xwN&, xwSt&, xwV&, const xwRunIO&);
template void xwRunOfN<pAmp, 2>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOfN<pAmp, 4>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);

}  // namespace blocks
