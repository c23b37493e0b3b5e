// The per-type processing functions the engine dispatches to, one file per group of blocks.
// Audio thread; none allocates.
#pragma once
#include <array>
#include <cmath>
#include <cstring>

#include "builtin/blocks/blocks.h"

namespace blocks {

// Reading a ring at a fractional distance: x = w - D, linear between the two neighbours.
inline double ringRead(const float* line, int64_t len, int64_t w, double D) {
  double x = double(w) - D;
  double fi = std::floor(x);
  int64_t i = int64_t(fi);
  double f = x - fi;
  // Every line is a power of two long: the mask wraps negative positions too.
  int64_t m = len - 1, a = i & m, b = (a + 1) & m;
  return double(line[a]) + f * (double(line[b]) - double(line[a]));
}
// The value of f() for the key, kept in slot i of the state while the key stays.
template <class F>
inline double memo(xwSt& s, int i, double key, F f) {
  if (s.mk[i] == key) return s.mv[i];
  s.mk[i] = key;
  return s.mv[i] = f();
}
// 2^(j/64) for j = 0..63, rounded once (made when the library loads).
extern const std::array<double, 64> xwExp2Tab;

// e^x for |x| <= 700, within two units in the last place: x = (64 m + j) ln 2 / 64 + r with
// |r| <= ln 2 / 128, e^r by its series to the fifth power (the next term is under 4e-17 of it),
// times 2^(j/64) from the table and 2^m put into the exponent. The series goes in two halves
// (Estrin), so a filter whose state runs through it each frame waits half as long as on the
// library's call.
inline double expE(double x) {
  if (!(std::fabs(x) <= 700)) return std::exp(x);
  constexpr double kN = 92.33248261689366;  // 64 / ln 2
  constexpr double kHi = 0.010830424695086549, kLo = 1.162596423439437e-12;  // ln 2 / 64 in two parts
  constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to a whole number
  double t = x * kN + kShift;
  double k = t - kShift;
  int64_t ki = int64_t(k);
  double r = (x - k * kHi) - k * kLo;
  double r2 = r * r;
  double p = (1 + r) + r2 * ((0.5 + r * (1.0 / 6)) + r2 * ((1.0 / 24) + r * (1.0 / 120)));
  int64_t bits = ((ki >> 6) + 1023) << 52;
  double s;
  std::memcpy(&s, &bits, sizeof s);
  return p * xwExp2Tab[size_t(ki & 63)] * s;
}
// tan x for 0 <= x <= 0.45 pi (a filter's 0.45 of the rate), within 3e-15 of it: the ninth
// convergent of Lambert's continued fraction as one ratio of integer polynomials in x^2.
inline double tanE(double x) {
  if (!(x >= 0 && x <= 1.4138)) return std::tan(x);
  double z = x * x;
  double p = 654729075.0 + z * (-91891800.0 + z * (2837835.0 + z * (-25740.0 + z * 55.0)));
  double q = 654729075.0 + z * (-310134825.0 + z * (18918900.0 + z * (-315315.0 + z * (1485.0 - z))));
  return x * p / q;
}
// tan x as tanE's ratio num / den, for a caller that divides by something else.
inline void tanParts(double x, double& num, double& den) {
  if (!(x >= 0 && x <= 1.4138)) {
    num = std::tan(x);
    den = 1;
    return;
  }
  double z = x * x;
  num = x * (654729075.0 + z * (-91891800.0 + z * (2837835.0 + z * (-25740.0 + z * 55.0))));
  den = 654729075.0 + z * (-310134825.0 + z * (18918900.0 + z * (-315315.0 + z * (1485.0 - z))));
}
// 2^(j/64) - 1 for j = 0..63, rounded once.
extern const std::array<double, 64> xwExpm1Tab;
// e^x - 1 for 0 <= x <= 40, within a few units in the last place: the reduction of expE, the
// series of e^r - 1 to the sixth power, and 2^(k/64) - 1 as (2^(j/64) - 1) 2^m + (2^m - 1), each
// part exact but for the table's rounding, so small results lose nothing to cancellation.
inline double expm1E(double x) {
  constexpr double kN = 92.33248261689366;  // 64 / ln 2
  constexpr double kHi = 0.010830424695086549, kLo = 1.162596423439437e-12;  // ln 2 / 64 in two parts
  constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52: adding it rounds to a whole number
  double t = x * kN + kShift;
  double k = t - kShift;
  int64_t ki = int64_t(k);
  double r = (x - k * kHi) - k * kLo;
  double r2 = r * r;
  double p = r + r2 * (0.5 + r * (1.0 / 6)) + (r2 * r2) * ((1.0 / 24) + r * (1.0 / 120) + r2 * (1.0 / 720));
  int64_t bits = ((ki >> 6) + 1023) << 52;
  double s;
  std::memcpy(&s, &bits, sizeof s);
  size_t j = size_t(ki & 63);
  double T = xwExp2Tab[j] * s;
  return (xwExpm1Tab[j] * s + (s - 1)) + T * p;
}
// tanh from one exponential, within a few units in the last place of the library's at a third of
// its cost: (e^2a - 1) / (e^2a + 1) with e^2a - 1 taken whole, so small arguments lose nothing to
// cancellation and take no branch of their own.
inline double tanhE(double x) {
  double a = std::fabs(x);
  if (!(a < 20)) return a >= 20 ? std::copysign(1.0, x) : x;
  double m = expm1E(2 * a);
  return std::copysign(m / (m + 2), x);
}
// Wraps a phase by its whole part.
inline double wrap(double ph) { return ph >= 1 || ph < 0 ? ph - std::floor(ph) : ph; }

// A parameter with its moving wire, clamped to 0..1.
inline double xwEng::P(const xwN& n, const double* I, int i) const {
  double x = n.p[size_t(i)];
  int j = n.mi[size_t(i)];
  if (j >= 0 && n.has[size_t(j)]) x += I[j];
  return std::clamp(x, 0.0, 1.0);
}

inline double xwEng::pf(const xwN& n, const xwV& v, const double* I, xwSt& s) const {
  double st = n.tune >= 0 ? xwNear(48 * n.p[size_t(n.tune)] - 24) : 0;
  if (n.pi >= 0 && n.has[size_t(n.pi)]) st += 24 * I[n.pi];
  if (s.mk[0] != st) {
    s.mk[0] = st;
    s.mv[0] = std::pow(2.0, st / 12);
  }
  return v.f * s.mv[0];
}

// The automatic gain of the distorting blocks.
inline double xwEng::ag(xwSt& s, double x, double y) const {
  s.pi += agk * (x * x - s.pi);
  s.po += agk * (y * y - s.po);
  double c = std::clamp(std::sqrt((0.00000001 + s.pi) / (0.00000001 + s.po)), 0.05, 4.0);
  s.g += 0.0005 * (c - s.g);
  return y * s.g;
}

double pWave(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I);
double pPartials(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I);
double pNoise(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I);
double pSample(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I);
double pString(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I);
double pTube(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I);
double pPlate(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I);
double pComb(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I);
double pFilter(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I);
double pFold(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I);
double pDrive(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I);
double pRing(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I);
double pAmp(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I);
double pKeys(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I);
double pEnv(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I);
double pLfo(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I);
double pRandom(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I);
double pSteps(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I);
// A stereo block in a voice: its left output.
double pStereo(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I);

// A block's signal that is not finite is taken as silence, so a runaway loop cannot poison the
// output.
inline double safe(double x) { return std::fabs(x) < 1e30 ? x : 0; }

// A node's four inputs on one frame from its wires `w` (laid out as `f` says): each input the
// sum of its wires in wire order, times its scale where audio wires meet. `x(w)` is what a wire's
// source gives on the frame. The sums stay in registers; a run passes its own copy of the node's
// layout, which no store of the processing can reach, so it is read once.
template <class W, class X>
inline void xwGather(const xwFeed& f, const W* w, X x, double* I) {
  const W* q = w;
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  for (const W* e = w + f.at[1]; q != e; q++) s0 += x(*q) * q->mul;
  for (const W* e = w + f.at[2]; q != e; q++) s1 += x(*q) * q->mul;
  for (const W* e = w + f.at[3]; q != e; q++) s2 += x(*q) * q->mul;
  for (const W* e = w + f.at[4]; q != e; q++) s3 += x(*q) * q->mul;
  if (f.scaled) {
    s0 *= f.sc[0];
    s1 *= f.sc[1];
    s2 *= f.sc[2];
    s3 *= f.sc[3];
  }
  I[0] = s0;
  I[1] = s1;
  I[2] = s2;
  I[3] = s3;
}

// One voice node over frames a..b-1: its wires' frames, the voice's pitch each frame, the strike
// on the first; its frames go to `out`.
struct xwRunIO {
  const xwProg::Wire* w0;
  const xwProg::Wire* w1;
  int a, b;
  bool trig;
  const double* vf;
  double* out;
};
using xwRunFn = void (*)(xwEng& e, xwN& n, xwSt& s, xwV& v, const xwRunIO& io);

// The run of a type's processing F, made in the file that defines F so the processing is inlined
// into the loop over the frames. The arithmetic is the one of a frame at a time.
template <double (*F)(xwEng&, xwN&, xwSt&, xwV&, const double*)>
[[gnu::flatten]] void xwRunOf(xwEng& e, xwN& n, xwSt& s, xwV& v, const xwRunIO& io) {
  double* __restrict out = io.out;
  const xwFeed feed = n.feed;
  for (int i = io.a; i < io.b; i++) {
    double I[4];
    xwGather(feed, io.w0, [i](const xwProg::Wire& w) { return w.s[i]; }, I);
    v.f = io.vf[i];
    v.trig = io.trig && i == io.a;
    out[i] = safe(F(e, n, s, v, I));
  }
}
// M voices' runs of F in one loop: their frames are independent, so the processor overlaps one
// voice's wait for its state with the others' work. Each voice's arithmetic is that of its own run.
template <double (*F)(xwEng&, xwN&, xwSt&, xwV&, const double*), int M>
[[gnu::flatten]] void xwRunOfN(xwEng& e, xwN& n, xwSt* const* s, xwV* const* v, const xwRunIO* io) {
  const int a = io[0].a, b = io[0].b;
  const xwFeed feed = n.feed;
  for (int i = a; i < b; i++) {
    double I[M][4];
    for (int m = 0; m < M; m++) {
      xwGather(feed, io[m].w0, [i](const xwProg::Wire& w) { return w.s[i]; }, I[m]);
      v[m]->f = io[m].vf[i];
      v[m]->trig = io[m].trig && i == a;
    }
    for (int m = 0; m < M; m++) io[m].out[i] = safe(F(e, n, *s[m], *v[m], I[m]));
  }
}
using xwRunFnN = void (*)(xwEng& e, xwN& n, xwSt* const* s, xwV* const* v, const xwRunIO* io);

// The run for a node (stereo blocks give their left output), alone and for M = 2 or 4 voices.
xwRunFn xwRunner(const xwN& n);
xwRunFnN xwRunnerN(const xwN& n, int M);

#define XW_RUNS(F)                                                                 \
  extern template void xwRunOf<F>(xwEng&, xwN&, xwSt&, xwV&, const xwRunIO&); \
  extern template void xwRunOfN<F, 2>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*); \
  extern template void xwRunOfN<F, 4>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
XW_RUNS(pWave)
XW_RUNS(pPartials)
XW_RUNS(pNoise)
XW_RUNS(pSample)
XW_RUNS(pString)
XW_RUNS(pTube)
XW_RUNS(pPlate)
XW_RUNS(pComb)
XW_RUNS(pFilter)
XW_RUNS(pFold)
XW_RUNS(pDrive)
XW_RUNS(pRing)
XW_RUNS(pAmp)
XW_RUNS(pKeys)
XW_RUNS(pEnv)
XW_RUNS(pLfo)
XW_RUNS(pRandom)
XW_RUNS(pSteps)
XW_RUNS(pStereo)
#undef XW_RUNS

}  // namespace blocks
