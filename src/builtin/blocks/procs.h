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
// Wraps a phase by its whole part.
inline double wrap(double ph) { return ph >= 1 || ph < 0 ? ph - std::floor(ph) : ph; }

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
