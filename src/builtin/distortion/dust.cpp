// The dust's processor: crackle, pops and hiss that open with the input's gate and close after
// it, so the noise never plays on its own; the click count goes to the panel every 2048 frames.
// Audio thread; allocates nothing.
#include <algorithm>
#include <cmath>

#include "builtin/distortion/distortion.h"

namespace distortion {

namespace {
// Adds clicks and hiss to the input, scaled by a gate that a peak follower opens and closes. Each
// sample updates the follower and gate first, then may start a click, then filters and mixes each
// channel. Bypassed, the input passes through while the follower and gate keep tracking.
double onePole(double f, double sr) { return 1 - std::exp(-2 * M_PI * f / sr); }
}  // namespace

void xnProc::fresh(uint64_t seed) {
  env = gate = 0;
  n = pops = 0;
  for (auto& c : s) c = xnCh{};
  g = rng(seed);
}

void xnProc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double) {
  if (out.empty() || out[0].n < 1 || in.empty() || in[0].n < 1) return;
  const wa::Port& o = out[0];
  const wa::Port& ip = in[0];
  const int F = wa::Quantum;
  const int chans = std::min(o.n, 2), ins = std::min(ip.n, 2);

  const double cTone = onePole(18000 - 6000 * dust, sr), c300 = onePole(300, sr), cHiss = onePole(2000, sr);
  const double rel = std::exp(-1 / (1.5 * sr)), dClick = std::exp(-1 / (0.0004 * sr)),
               dPop = std::exp(-1 / (0.004 * sr));
  // Chance of a click per sample: dust and grit at 0.4 give 0.16 * 66, about 10.6 a second.
  const double p = dust * dust * (30 + 90 * grit) / sr;
  const double L = dust * dust * 0.02 * (1 - 0.5 * grit);

  for (int i = 0; i < F; i++) {
    double mx = 0;
    for (int k = 0; k < ins; k++) mx = std::max(mx, double(std::fabs(ip.ch[k][i])));
    // Rises at once and falls with a 1.5 second time constant, so short rests keep the gate open.
    env = mx > env ? mx : env * rel;
    gate += 0.0005 * ((env > 0.002 ? 1.0 : 0.0) - gate);
    if (on && gate > 0.01 && g.U() < p) {
      const double u1 = g.U(), u2 = g.U(), u3 = g.U(), u4 = g.U();
      double a = dust * (0.5 * u3 * u3 * u3 * u3 * (1 + 2 * grit) + 0.05), d = dClick;
      if (u1 < 0.15 * grit) a *= 1.6, d = dPop;
      if (u4 < 0.5) a = -a;
      s[0].ck += a * (1 - 0.8 * u2);
      s[1].ck += a * (0.2 + 0.8 * u2);
      // Both channels share the decay, and a new click also replaces that of one still ringing.
      s[0].dk = s[1].dk = d;
      pops++;
    }
    for (int j = 0; j < chans; j++) {
      const double x = ip.ch[ip.n > 1 ? j : 0][i];
      if (!on) {
        o.ch[j][i] = float(x);
        continue;
      }
      xnCh& c = s[size_t(j)];
      c.t += cTone * (x - c.t);
      c.ck *= c.dk;
      c.lp += c300 * (c.ck - c.lp);
      const double r = 2 * g.U() - 1;
      c.h += cHiss * (r - c.h);
      // Subtracting the low-passed copies leaves the hiss above about 2 kHz and the clicks above
      // about 300 Hz.
      o.ch[j][i] = float(x + dust * (c.t - x) + gate * (L * (r - c.h) + (c.ck - c.lp)));
    }
  }
  n += F;
  if (n >= 2048) {
    n = 0;
    mail.Put(pops);
    sent = pops;
    reports++;
    pops = 0;
  }
}

}  // namespace distortion
