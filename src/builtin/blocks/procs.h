// The per-type processing functions the engine dispatches to, one file per group of blocks.
// Audio thread; none allocates.
#pragma once
#include <cmath>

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
// tanh from one exponential: within a few units in the last place of the library's, at a third
// of its cost. Small arguments take the series, which the exponential would lose to cancellation.
inline double tanhE(double x) {
  double a = std::fabs(x);
  if (a < 0.0625) {
    double z = x * x;
    return x * (1 + z * (-1.0 / 3 + z * (2.0 / 15 + z * (-17.0 / 315 + z * (62.0 / 2835 + z * (-1382.0 / 155925))))));
  }
  if (!(a < 20)) return a >= 20 ? std::copysign(1.0, x) : x;
  double e = std::exp(2 * a);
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

}  // namespace blocks
