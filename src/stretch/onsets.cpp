// Onset detection: a spectral-free flux of the first-difference energy per hop, peak picking
// against the local mean, and the beat period from the flux's weighted autocorrelation.
#include <algorithm>
#include <cmath>

#include "stretch/stretch.h"

namespace stretch {

onsetList onsets(const std::vector<std::vector<float>>& ch, double R) {
  onsetList out;
  if (ch.empty() || !(R > 0)) return out;
  const int64_t N = int64_t(ch[0].size());
  const int64_t H = N / 256;
  if (H < 8) return out;
  // Envelope: the energy of the first difference over 512 frames from each hop.
  std::vector<double> e(size_t(H), 0.0);
  for (int64_t i = 0; i < H; i++) {
    double sum = 0;
    const int64_t j0 = 256 * i, j1 = std::min(N, j0 + 512);
    for (const auto& c : ch) {
      const int64_t n = std::min<int64_t>(j1, int64_t(c.size()));
      for (int64_t j = j0; j < n; j++) {
        double x = c[size_t(j)], p = j > 0 ? c[size_t(j - 1)] : 0.0;
        double d = std::isfinite(x) && std::isfinite(p) ? x - p : 0.0;
        sum += d * d;
      }
    }
    e[size_t(i)] = std::sqrt(sum / 512);
  }
  std::vector<double> f(size_t(H), 0.0);
  double A = 0, E = 0;
  for (int64_t i = 1; i < H; i++) {
    f[size_t(i)] = std::max(0.0, e[size_t(i)] - e[size_t(i - 1)]);
    A = std::max(A, f[size_t(i)]);
  }
  if (!(A > 0)) return out;
  // The flux is measured against a quarter of the loudest envelope at least: a steady tone's
  // envelope ripples by a few per cent as its periods slide through the window, and scaled to
  // its own largest rise that ripple would read as a hit every few hops (a 0.5 sine at 440 Hz:
  // 29 false onsets in 2 s, each a warp marker or a phase reset on nothing). A real hit rises by
  // about the whole envelope, so music keeps its strengths.
  for (double v : e) E = std::max(E, v);
  A = std::max(A, 0.25 * E);
  for (auto& v : f) v /= A;
  // Peak picking against the mean of ±16 hops, with 40 ms between onsets. A running sum keeps the
  // mean from costing 33 additions a hop.
  std::vector<double> pre(size_t(H) + 1, 0.0);
  for (int64_t i = 0; i < H; i++) pre[size_t(i) + 1] = pre[size_t(i)] + f[size_t(i)];
  const int64_t gap = int64_t(0.04 * R / 256);
  int64_t last = -1;
  for (int64_t i = 3; i <= H - 4; i++) {
    const double v = f[size_t(i)];
    bool peak = true;
    for (int64_t k = i - 3; k <= i + 3 && peak; k++) peak = k == i || v >= f[size_t(k)];
    if (!peak) continue;
    const int64_t a = std::max<int64_t>(0, i - 16), b = std::min<int64_t>(H - 1, i + 16);
    const double mean = (pre[size_t(b) + 1] - pre[size_t(a)]) / double(b - a + 1);
    if (v < 1.5 * mean + 0.06) continue;
    if (last >= 0 && i - last < gap) continue;
    out.t.push_back(256.0 * double(i) / R);
    out.s.push_back(v);
    last = i;
  }
  // Beat period: the autocorrelation at lags for 200 down to 60 bpm, weighted around 120 bpm.
  const double c = R / 256;
  auto ac = [&](int64_t L) {
    double s = 0;
    for (int64_t m = 0; m + L < H; m++) s += f[size_t(m)] * f[size_t(m + L)];
    return s;
  };
  int64_t best = 0;
  double bestR = -INFINITY;
  for (int64_t L = int64_t(60 * c / 200); L <= int64_t(c); L++) {
    if (!(L > 0 && L < H)) continue;
    const double w = std::log2(60 * c / double(L) / 120) / 0.9;
    const double r = ac(L) / double(H - L) * std::exp(-0.5 * w * w);
    if (r > bestR) bestR = r, best = L;
  }
  if (best == 0) return out;
  double lag = double(best);
  if (1 < best && best + 1 < H) {
    const double u = ac(best - 1) / double(H - best + 1), w = ac(best), v = ac(best + 1) / double(H - best - 1);
    const double k = u - 2 * w / double(H - best) + v;
    if (k < 0) lag = double(best) + 0.5 * (u - v) / k;
  }
  out.period = lag / c;
  return out;
}

}  // namespace stretch
