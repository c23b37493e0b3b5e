// The tape's processor: asymmetric saturation with a head bump written onto a short tape ring,
// read back through wow, flutter and drift, dulled by the age low-pass, dipped by dropouts and
// dusted with hiss. Audio thread; allocates nothing.
#include <cmath>

#include "base/random.h"
#include "builtin/distortion/distortion.h"

namespace distortion {

uint64_t newSeed() {
  const double a = base::rnd(), b = base::rnd();
  return (uint64_t(a * 4294967296.0) << 32) ^ uint64_t(b * 4294967296.0);
}

double hashOf(double v) {
  const double p = 43758.5453 * std::sin(v);
  return p - std::floor(p);
}

namespace {
double onePole(double f, double sr) { return 1 - std::exp(-2 * M_PI * f / sr); }
}  // namespace

void xtProc::fresh(uint64_t seed) {
  w = 0;
  t = drift = dt = dc = 0;
  drop = dropT = 1;
  for (auto& c : s) c = xtCh{};
  g = rng(seed);
}

void xtProc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double) {
  if (out.empty() || out[0].n < 1 || in.empty() || in[0].n < 1) return;
  const wa::Port& o = out[0];
  const wa::Port& ip = in[0];
  const int F = wa::Quantum;

  const double k = 1 + 6 * warm, beta = 0.15 * warm, off = std::tanh(beta), m = 1 / std::pow(k, 0.6);
  const double c110 = onePole(110, sr), c45 = onePole(45, sr), cHiss = onePole(2000, sr);
  const double cAge = onePole(std::min(0.45 * sr, xtCorner(age)), sr);
  const double a2 = age * age, bump = 0.9 * warm;
  const double wowD = a2 * 0.0012 * sr, flutD = a2 * 0.00015 * sr, hissL = a2 * 0.012;
  const int chans = std::min(o.n, 2);
  // The wow and flutter sines turn as phasors from their exact values at the quantum's first
  // sample: two rotations a sample instead of three sines.
  const double t1 = t + 1 / sr, ww = 2 * M_PI * 0.55, wf = 2 * M_PI * 6.3;
  double wS = std::sin(ww * t1), wC = std::cos(ww * t1), fS = std::sin(wf * t1), fC = std::cos(wf * t1);
  const double dwS = std::sin(ww / sr), dwC = std::cos(ww / sr), dfS = std::sin(wf / sr), dfC = std::cos(wf / sr);
  const double c13 = std::cos(1.3), s13 = std::sin(1.3);

  for (int i = 0; i < F; i++) {
    t += 1 / sr;
    dc -= 1;
    if (dc <= 0) {
      dc = std::floor(sr * (0.2 + 0.4 * g.U()) + 0.5);
      dt = 2 * g.U() - 1;
      dropT = 1;
      if (age > 0.5 && g.U() < (age - 0.5) * 0.5) dropT = 1 - g.U() * (age - 0.4) * 0.5;
    }
    drift += 0.00004 * (dt - drift);
    drop += 0.002 * (dropT - drop);
    const double D = 0.0025 * sr + wowD * (0.7 * wS + 0.6 * drift);
    const double flut[2] = {fS, fS * c13 + fC * s13};
    const double nwS = wS * dwC + wC * dwS, nfS = fS * dfC + fC * dfS;
    wC = wC * dwC - wS * dwS, wS = nwS;
    fC = fC * dfC - fS * dfS, fS = nfS;
    for (int j = 0; j < chans; j++) {
      const double x = ip.ch[ip.n > 1 ? j : 0][i];
      xtCh& c = s[size_t(j)];
      if (!on) {
        o.ch[j][i] = float(x);
        c.buf[size_t(w)] = float(x);
        continue;
      }
      const double sat = m * (std::tanh(k * x + beta) - off);
      c.a += c110 * (sat - c.a);
      c.b += c45 * (sat - c.b);
      c.buf[size_t(w)] = float(sat + bump * (c.a - c.b));
      const double p = w - (D + flutD * flut[j]);
      const double fl = std::floor(p), f = p - fl;
      // The ring's 2048 slots: the low bits of the index, negative ones included.
      const size_t r0 = size_t(int64_t(fl) & 2047), r1 = (r0 + 1) & 2047;
      const double y = c.buf[r0] * (1 - f) + c.buf[r1] * f;
      c.h1 += cAge * (y - c.h1);
      c.h2 += cAge * (c.h1 - c.h2);
      const double r = 2 * g.U() - 1;
      c.n += cHiss * (r - c.n);
      o.ch[j][i] = float(c.h2 * drop + hissL * (r - c.n));
    }
    w = (w + 1) % 2048;
  }
}

}  // namespace distortion
