// "xw-2" (wide): side gain, a made side from the delayed mid, the haas delay, and a mono
// crossover that keeps the bass centred.
#include <algorithm>

#include "devices/dynamics/dynamics.h"

namespace dyn {

std::array<double, 5> xw2BQ(bool high, double fOverSr, double Q) {
  double w = 2 * M_PI * fOverSr, cw = std::cos(w), al = std::sin(w) / (2 * Q), a0 = 1 + al;
  double b0, b1;
  if (high)
    b0 = (1 + cw) / 2 / a0, b1 = -(1 + cw) / a0;
  else
    b0 = (1 - cw) / 2 / a0, b1 = (1 - cw) / a0;
  return {b0, b1, b0, -2 * cw / a0, (1 - al) / a0};
}

xw2Core::xw2Core(double rate) : sr(rate), td(0.0015 * rate) { calc(); }

void xw2Core::calc() {
  sg = 2 * p.Width;
  k = p.Space;
  tau = std::min(8188.0, 0.0003 * sr * std::pow(2.0, 6 * p.Time));
  if (!(tau >= 0)) tau = 0;
  if (p.Mono < 0.02 || !std::isfinite(p.Mono)) {
    fx = 0;
    return;
  }
  fx = 30 * std::pow(2.0, 4.2 * p.Mono);
  auto l = xw2BQ(false, std::min(fx, 0.45 * sr) / sr, 0.7071);
  auto h = xw2BQ(true, std::min(fx, 0.45 * sr) / sr, 0.7071);
  std::copy(l.begin(), l.end(), lp);
  std::copy(h.begin(), h.end(), hp);
}

// One transposed direct form II section; z holds its two states.
static inline double tdf2(const double* c, double* z, double x) {
  double y = c[0] * x + z[0];
  z[0] = c[1] * x - c[3] * y + z[1];
  z[1] = c[2] * x - c[4] * y;
  return y;
}

std::array<double, 2> xw2Core::step(double l, double r) {
  double low = 0;
  if (fx > 0) {
    double ll = tdf2(lp, xs + 2, tdf2(lp, xs + 0, l));
    double lr = tdf2(lp, xs + 10, tdf2(lp, xs + 8, r));
    low = 0.5 * (ll + lr);
    l = tdf2(hp, xs + 6, tdf2(hp, xs + 4, l));
    r = tdf2(hp, xs + 14, tdf2(hp, xs + 12, r));
  }
  td += (tau - td) * 0.002;
  double m = (l + r) / 2, s = (l - r) / 2, s2 = sg * s;
  bool haas = p.Haas > 0;
  buf[bw] = float(haas ? m - s2 : m);
  double pos = bw - td;
  double fi = std::floor(pos);
  double fr = pos - fi;
  int i = int(fi);
  double b0 = buf[i & 8191], b1 = buf[(i + 1) & 8191];
  double d = b0 + fr * (b1 - b0);
  bw = (bw + 1) & 8191;
  double L, R;
  if (!haas) {
    L = low + m + s2 + k * d;
    R = low + m - s2 - k * d;
  } else {
    L = low + m + s2;
    R = low + k * d + (1 - k) * (m - s2);
  }
  if (p.Sum > 0) L = R = (L + R) / 2;
  rl[w] = float(L);
  rr[w] = float(R);
  w = (w + 1) & 2047;
  return {L, R};
}

void xw2Proc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double) {
  const wa::Port& o = out[0];
  const wa::Port* ip = in.size() > 0 ? &in[0] : nullptr;
  double a = 0;
  for (int i = 0; i < wa::Quantum; i++) {
    double l = 0, r = 0;
    if (ip && ip->n > 0) {
      l = (*ip)[0][i];
      r = ip->n > 1 ? (*ip)[1][i] : l;
    }
    a = std::max(a, std::abs(l) + std::abs(r));
    auto y = core->step(l, r);
    if (o.n > 0) o[0][i] = float(on ? y[0] : l);
    if (o.n > 1) o[1][i] = float(on ? y[1] : r);
  }
  if (want.load()) {
    std::unique_lock<std::mutex> g(mu, std::try_to_lock);
    if (g.owns_lock()) {
      for (int i = 0; i < 2048; i++) {
        snL[i] = core->rl[(core->w + i) & 2047];
        snR[i] = core->rr[(core->w + i) & 2047];
      }
      want.store(false);
    }
  }
  lvl.set(std::max(a, 0.9 * lvl.get()));
}

}  // namespace dyn
