// "xc-1" (compressor): a feed-forward peak compressor with a fixed 6 dB knee, makeup and mix.
#include <algorithm>

#include "devices/dynamics/dynamics.h"

namespace dyn {

double xcReduction(double L, double T, double R, double W) {
  double over = L - T;
  if (2 * over < -W) return 0;
  if (2 * std::abs(over) <= W) return (1 - 1 / R) * (over + W / 2) * (over + W / 2) / (2 * W);
  return (1 - 1 / R) * over;
}

xcProc::xcProc() {
  threshold.to(-24, 0);
  ratio.to(4, 0);
  makeup.to(0, 0);
  mix.to(1, 0);
}

void xcProc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double) {
  const wa::Port& o = out[0];
  const wa::Port* mainP = in.size() > 0 ? &in[0] : nullptr;
  const wa::Port* det = mainP;
  if (sc && in.size() > 1 && in[1].n > 0) det = &in[1];
  const int N = wa::Quantum;
  double dt = N / sr;
  double T = threshold.step(dt), R = ratio.step(dt);
  double mk = std::pow(10.0, makeup.step(dt) / 20), M = mix.step(dt);
  double W = knee;
  double a = std::exp(-1 / (attack * sr)), r = std::exp(-1 / (release * sr));
  int dn = det ? det->n : 0;
  int mn = mainP ? mainP->n : 0;
  for (int i = 0; i < N; i++) {
    double d = 0;
    for (int c = 0; c < dn; c++) d = std::max(d, double(std::abs((*det)[c][i])));
    double L = 20 * std::log10(d + 1e-9);
    double g = xcReduction(L, T, R, W);
    if (g > env)
      env = env * a + (1 - a) * g;
    else
      env = env * r + (1 - r) * g;
    double gain = 1, wet = 0;
    if (on) gain = std::pow(10.0, -env / 20) * mk, wet = M;
    for (int k = 0; k < o.n && k < 2; k++) {
      double x = mn == 0 ? 0 : (*mainP)[k < mn ? k : 0][i];
      o[k][i] = float(x * (1 - wet) + wet * gain * x);
    }
    pk = std::max(pk, L);
  }
  n++;
  if (n % 6 == 0) {
    mail.Put({on ? env : 0.0, pk});
    pk = -120;
  }
}

}  // namespace dyn
