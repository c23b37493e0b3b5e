// "xw-1" (limiter): a push gain into a ceiling, with a look-ahead gain ring so the gain ramps
// down before each peak instead of clipping it.
#include <algorithm>
#include <numeric>

#include "devices/dynamics/dynamics.h"

namespace dyn {

xwProc::xwProc(double rate) : LA(xwLA(rate)), sr(rate) {
  dl[0].assign(LA, 0.f);
  dl[1].assign(LA, 0.f);
  gb.assign(LA, 1.f);
  sum = LA;
}

void xwProc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double) {
  // A silent input still moves the delay line: a peak that entered it must come out on time,
  // not when the next sound arrives.
  static const float zeros[wa::Quantum] = {};
  const wa::Port* ip = in.empty() ? nullptr : &in[0];
  const wa::Port& o = out[0];
  const float* L = ip && ip->n > 0 ? (*ip)[0] : zeros;
  const float* R = ip && ip->n > 1 ? (*ip)[1] : L;
  double r = 1 - std::exp(-1 / (0.08 * sr));
  double pg = on ? push : 1;
  for (int i = 0; i < wa::Quantum; i++) {
    double a = pg * L[i], b = pg * R[i];
    double m = std::max(std::abs(a), std::abs(b));
    double d = (on && m > ceil) ? ceil / m : 1;
    if (d <= g) {
      g = d;
      hold = LA;
    } else if (hold > 0) {
      hold--;
    } else {
      g += r * (d - g);
    }
    sum += g - gb[w];
    gb[w] = float(g);
    double k = std::min(1.0, sum / LA);
    double dlL = dl[0][w], dlR = dl[1][w];
    dl[0][w] = float(a);
    dl[1][w] = float(b);
    w = (w + 1) % LA;
    double lo = dlL * k, ro = dlR * k;
    if (on) {
      lo = std::clamp(lo, -ceil, ceil);
      ro = std::clamp(ro, -ceil, ceil);
    }
    if (o.n > 0) o[0][i] = float(lo);
    if (o.n > 1) o[1][i] = float(ro);
    pin = std::max(pin, m);
    pout = std::max(pout, std::max(std::abs(lo), std::abs(ro)));
    gr = std::min(gr, k);
  }
  n += wa::Quantum;
  if (n >= 1024) {
    n = 0;
    mail.Put({pin, pout, gr});
    pin = pout = 0;
    gr = 1;
    sum = std::accumulate(gb.begin(), gb.end(), 0.0);
  }
}

}  // namespace dyn
