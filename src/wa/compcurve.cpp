// The compressor's static curve: the exponential knee and its constant found by bisection.
#include <cmath>

#include "wa/compressor.h"

namespace wa {

double lin2db(double x) { return x > 0 ? 20 * std::log10(x) : -1000; }
double db2lin(double d) { return std::pow(10.0, 0.05 * d); }

// The knee's slope is exp(-kk * (x - linThr)), which is 1 at the threshold, so it joins the linear
// part without a corner.
double CompCurve::kneeCurve(double x, double kk) const {
  if (x < linThr) return x;
  return linThr + (1 - std::exp(-kk * (x - linThr))) / kk;
}

// Needs the kk that curve() returned: yKneeThrDb was computed with it, and another would make the
// curve jump at kneeThr.
double CompCurve::saturate(double x, double kk) const {
  if (x < kneeThr) return kneeCurve(x, kk);
  return db2lin(yKneeThrDb + slope * (lin2db(x) - kneeThrDb));
}

double CompCurve::slopeAt(double x, double kk) const {
  if (x < linThr) return 1;
  const double x2 = x * 1.001;
  return (lin2db(kneeCurve(x2, kk)) - lin2db(kneeCurve(x, kk))) / (lin2db(x2) - lin2db(x));
}

double CompCurve::kAtSlope(double s) const {
  const double x = db2lin(dbThr + dbKnee);
  double lo = 0.1, hi = 10000, kk = 5;
  // A larger kk flattens the knee, so too small a slope lowers hi. The geometric mean halves the
  // range in logarithms: from 5, raising lo gives sqrt(5 * 10000), about 224.
  for (int i = 0; i < 15; i++) {
    if (slopeAt(x, kk) < s)
      hi = kk;
    else
      lo = kk;
    kk = std::sqrt(lo * hi);
  }
  return kk;
}

double CompCurve::curve(double T, double K, double R) {
  if (ok && T == dbThr && K == dbKnee && R == ratio) return k;
  dbThr = T;
  linThr = db2lin(T);
  dbKnee = K;
  ratio = R;
  slope = 1 / R;
  // kAtSlope reads dbThr, dbKnee and linThr, so they are set first.
  k = kAtSlope(1 / R);
  kneeThrDb = T + K;
  kneeThr = db2lin(T + K);
  yKneeThrDb = lin2db(kneeCurve(kneeThr, k));
  ok = true;
  return k;
}

}  // namespace wa
