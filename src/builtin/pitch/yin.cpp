// The monophonic pitch detector shared by the tuner and the retune: cumulative mean normalised
// difference on a frame decimated to about 24 kHz, refined on the full-rate frame.
#include <cmath>
#include <limits>

#include "builtin/pitch/pitch.h"

namespace pitch {

const std::array<int, 5> edoList = {12, 19, 24, 31, 53};

yinDet newYin(double sr, double fmin, double fmax, double wf) {
  yinDet y;
  y.sr = sr;
  y.dec = std::max(1, int(std::round(sr / 24000)));
  const double sd = sr / y.dec;
  y.t = int(std::ceil(sd / fmin)) + 2;
  y.w = int(std::ceil(y.t * wf));
  y.tmin = std::max(2, int(std::floor(sd / fmax)));
  y.thr = 0.15;
  y.h.assign(size_t(y.t + y.w + 2), 0.0);
  y.fr.assign(size_t(y.dec) * size_t(y.t + y.w + 2) + 8, 0.0f);
  y.d.assign(size_t(y.t + 2), 0.0);
  // Sized from the decimation itself: stored songs reach 192 kHz, where it is 8.
  y.refined.assign(size_t(2 * y.dec + 3), 0.0);
  return y;
}

namespace {

// The sum of squared differences of a and b over n, in eight running sums so that the loop is
// a few vector operations a step rather than one long chain of additions. Built twice where the
// compiler can: for processors with 256-bit vectors and for any x86-64, chosen at load time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
double sqDiff(const double* a, const double* b, int n) {
  double acc[8] = {};
  int q = 0;
  for (; q + 8 <= n; q += 8)
    for (int r = 0; r < 8; r++) {
      const double e = a[q + r] - b[q + r];
      acc[r] += e * e;
    }
  double c = ((acc[0] + acc[4]) + (acc[2] + acc[6])) + ((acc[1] + acc[5]) + (acc[3] + acc[7]));
  for (; q < n; q++) {
    const double e = a[q] - b[q];
    c += e * e;
  }
  return c;
}

}  // namespace

yinRes yinDet::run() {
  const int N = dec * w;
  const size_t F = fr.size();
  if (F < size_t(N) || w <= 0 || t <= tmin) return {};
  double sq = 0;
  for (size_t i = F - size_t(N); i < F; i++) sq += double(fr[i]) * double(fr[i]);
  const double rms = std::sqrt(sq / N);
  if (!(rms >= 0.001)) return {0, 0, std::isfinite(rms) ? rms : 0};

  const double k = 1.0 / dec;
  for (int j = 0; j < w + t; j++) {
    double s = 0;
    const float* p = &fr[size_t(dec) * size_t(j)];
    for (int q = 0; q < dec; q++) s += p[q];
    h[size_t(j)] = k * s;
  }
  d[0] = 1;
  double s = 0;
  for (int tau = 1; tau <= t; tau++) {
    const double c = sqDiff(h.data(), h.data() + tau, w);
    s += c;
    d[size_t(tau)] = s > 0 ? c * tau / s : 1;
  }

  int tau = -1;
  for (int i = tmin; i < t; i++)
    if (d[size_t(i)] < thr) {
      tau = i;
      break;
    }
  if (tau >= 0) {
    while (tau + 1 < t && d[size_t(tau + 1)] < d[size_t(tau)]) tau++;
  } else {
    double best = 1e9;
    for (int i = tmin; i < t; i++)
      if (d[size_t(i)] < best) best = d[size_t(i)], tau = i;
    if (tau < 0 || best > 0.4) return {0, std::max(0.0, 1 - best), rms};
  }

  const double inf = std::numeric_limits<double>::infinity();
  const int R = dec + 1;
  double bestV = inf;
  int bestO = 0;
  for (int o = -R; o <= R; o++) {
    const int L = dec * tau + o;
    double v = inf;
    if (L >= 2 && size_t(L) + size_t(N) <= F) {
      v = 0;
      const float* a = fr.data();
      const float* b = fr.data() + L;
      for (int m = 0; m < N; m++) {
        float e = a[m] - b[m];
        v += double(e) * double(e);
      }
    }
    refined[size_t(o + R)] = v;
    if (v < bestV) bestV = v, bestO = o;
  }
  double lag = dec * tau + bestO;
  if (bestO > -R && bestO < R) {
    const double ym = refined[size_t(bestO - 1 + R)], y0 = refined[size_t(bestO + R)],
                 yp = refined[size_t(bestO + 1 + R)];
    const double den = ym - 2 * y0 + yp;
    if (den > 0 && std::isfinite(ym) && std::isfinite(yp)) lag += 0.5 * (ym - yp) / den;
  }
  if (lag < 2) return {0, 0, rms};
  return {sr / lag, 1 - d[size_t(tau)], rms};
}

}  // namespace pitch
