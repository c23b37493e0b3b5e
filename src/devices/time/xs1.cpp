// The shimmer reverb "xs-1": eight feedback delay lines whose shared tail climbs through a pitch
// shifter on every pass.
#include <cmath>

#include "devices/time/time.h"

namespace timefx {

const std::array<double, 8> xs1Base = {29.7, 37.1, 41.1, 43.7, 53.0, 59.9, 67.1, 73.3};
const std::array<int, 6> xs1Steps = {-12, 5, 7, 12, 19, 24};

int xs1Semi(double step) {
  if (!(step >= 0)) step = 0;
  if (step > 1) step = 1;
  return xs1Steps[size_t(std::floor(5 * step + 0.5))];
}

xs1Proc::xs1Proc(double sampleRate) : sr(sampleRate) {
  B = int(std::ceil(0.17 * sr));
  PB = int(std::ceil(0.25 * sr));
  for (auto& b : buf) b.assign(size_t(B), 0.f);
  ps.assign(size_t(PB), 0.f);
}

namespace {
// A decaying state below this is gone for good; keeping it would run the filters on subnormal
// numbers, many times slower, for as long as the tail is silent.
inline double flushTiny(double v) { return std::fabs(v) < 1e-30 ? 0.0 : v; }
}  // namespace

void xs1Proc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double) {
  if (out.empty() || out[0].n == 0) return;
  const wa::Port& o = out[0];
  const wa::Port* ip = in.empty() ? nullptr : &in[0];
  double scale = 0.7 + 0.8 * decay;
  double t60 = 1 + 19 * decay * decay;
  int L[8];
  double g[8];
  for (int i = 0; i < 8; i++) {
    L[i] = int(sr * (scale * xs1Base[size_t(i)]) / 1000);
    g[i] = std::pow(10.0, -3.0 * L[i] / sr / t60);
  }
  double ratio = std::pow(2.0, semi / 12);
  double u = std::floor(0.07 * sr);
  double d = (1 - ratio) / u;
  double k = std::exp(-1256.6370614359173 / sr);
  double h = 0.95 * shim;
  double m = on ? mix : 0;
  for (int n = 0; n < wa::Quantum; n++) {
    double a = 0, b = 0;
    if (ip && ip->n > 0) {
      a = ip->ch[0][n];
      b = ip->n >= 2 ? ip->ch[1][n] : a;
    }
    for (int j = 0; j < 8; j++) y[size_t(j)] = buf[size_t(j)][size_t((w + B - L[j]) % B)];
    double even = 0.4 * (y[0] + y[2] + y[4] + y[6]);
    double odd = 0.4 * (y[1] + y[3] + y[5] + y[7]);
    ps[size_t(pw)] = float(0.5 * (even + odd));
    ph += d;
    if (ph < 0) ph += 1;
    if (ph >= 1) ph -= 1;
    double s = 0;
    for (int j = 0; j < 2; j++) {
      double p = std::fmod(ph + 0.5 * j, 1.0);
      double wt = std::sin(M_PI * p);
      double pos = pw - (u * p + 2);
      double fl = std::floor(pos);
      int64_t A = int64_t(fl) % PB;
      if (A < 0) A += PB;
      double f = pos - fl;
      float va = ps[size_t(A)];
      float diff = ps[size_t((A + 1) % PB)] - va;
      s += wt * (va + diff * f);
    }
    pw = (pw + 1) % PB;
    hy = flushTiny(hy * k + (s - hz));
    hz = s;
    double t = std::tanh(1.3 * (h * hy));
    double S01 = y[0] + y[1], D01 = y[0] - y[1], S23 = y[2] + y[3], D23 = y[2] - y[3];
    double S45 = y[4] + y[5], D45 = y[4] - y[5], S67 = y[6] + y[7], D67 = y[6] - y[7];
    y[0] = (S23 + S01) + (S67 + S45);
    y[1] = (D67 + D45) + (D23 + D01);
    y[2] = (S45 - S67) + (S01 - S23);
    y[3] = (D01 - D23) + (D45 - D67);
    y[4] = (S23 + S01) - (S67 + S45);
    y[5] = (D23 + D01) - (D67 + D45);
    y[6] = (S01 - S23) - (S45 - S67);
    y[7] = (D01 - D23) - (D45 - D67);
    for (int q = 0; q < 8; q++) {
      double& l = lp[size_t(q)];
      l = flushTiny(l + 0.72 * (g[q] * 0.35355339 * y[size_t(q)] - l));
      double x = (q & 1) ? b : a;
      double c = (q & 2) ? -0.3 : 0.3;
      double e = (q & 4) ? -0.35 : 0.35;
      buf[size_t(q)][size_t(w)] = float(l + c * x + 0.8 * t * e);
    }
    w = (w + 1) % B;
    o.ch[0][n] = float(a * (1 - m) + 1.6 * m * even);
    if (o.n >= 2) o.ch[1][n] = float(b * (1 - m) + 1.6 * m * odd);
  }
}

}  // namespace timefx
