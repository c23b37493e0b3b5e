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
// tanh from one exponential: within a few units in the last place of the library's, at a third
// of its cost. Small arguments take the series, which the exponential would lose to cancellation.
inline double tanhE(double x) {
  double a = std::fabs(x);
  if (a < 0.0625) {
    double z = x * x;
    return x * (1 + z * (-1.0 / 3 + z * (2.0 / 15 + z * (-17.0 / 315 + z * (62.0 / 2835 + z * (-1382.0 / 155925))))));
  }
  if (!(a < 20)) return a >= 20 ? std::copysign(1.0, x) : x;
  double e = expE(2 * a);
  return std::copysign(1 - 2 / (e + 1), x);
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
  const bool scaled = n.scaled;
  for (int i = io.a; i < io.b; i++) {
    double in[4] = {0, 0, 0, 0};
    for (const xwProg::Wire* w = io.w0; w != io.w1; w++) in[w->j] += w->s[i] * w->mul;
    double I[4];
    if (scaled) {
      I[0] = in[0] * n.sc[0];
      I[1] = in[1] * n.sc[1];
      I[2] = in[2] * n.sc[2];
      I[3] = in[3] * n.sc[3];
    } else {
      I[0] = in[0];
      I[1] = in[1];
      I[2] = in[2];
      I[3] = in[3];
    }
    v.f = io.vf[i];
    v.trig = io.trig && i == io.a;
    out[i] = safe(F(e, n, s, v, I));
  }
}
// M voices' runs of F in one loop: their frames are independent, so the processor overlaps one
// voice's wait for its state with the others' work. Each voice's arithmetic is that of its own run.
template <double (*F)(xwEng&, xwN&, xwSt&, xwV&, const double*), int M>
[[gnu::flatten]] void xwRunOfN(xwEng& e, xwN& n, xwSt* const* s, xwV* const* v, const xwRunIO* io) {
  const bool scaled = n.scaled;
  const int a = io[0].a, b = io[0].b;
  for (int i = a; i < b; i++) {
    double I[M][4];
    for (int m = 0; m < M; m++) {
      double in[4] = {0, 0, 0, 0};
      for (const xwProg::Wire* w = io[m].w0; w != io[m].w1; w++) in[w->j] += w->s[i] * w->mul;
      for (int j = 0; j < 4; j++) I[m][j] = scaled ? in[j] * n.sc[size_t(j)] : in[j];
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
