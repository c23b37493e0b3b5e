// The sources: "wave", "partials", "noise" and "sample". Audio thread; nothing allocates.
#include <algorithm>
#include <cmath>

#include "builtin/blocks/procs.h"

namespace blocks {

// Produces one sample of a source per call. Wave and partials turn the pitch from e.pf into a
// phase step and wrap the phase in s; sample moves a fractional read position by the pitch
// instead, and noise ignores pitch. Of these, only sample restarts on v.trig, so the oscillators'
// phases run on across notes.
double pWave(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I) {
  double c = 3 * e.P(n, I, 0);
  double F = e.pf(n, v, I, s);
  // Steps per frame as multiples of 1 / rate, and the detune's ratio with its inverse kept.
  double dt = F * e.isr;
  // Below this threshold one oscillator runs; phases 1 and 2 stand still and resume from there
  // when the detune returns.
  if (n.p[2] < 0.02) {
    s.ph[0] = wrap(s.ph[0] + dt);
    return 0.5 * xwWv(s.ph[0], dt, c);
  }
  // The power is taken again only when the knob moves. At p[2] = 1 the ratio is 2^(40 / 1200),
  // about 1.0234, so the outer oscillators sit 40 cents either side.
  if (s.mk[1] != n.p[2]) {
    s.mk[1] = n.p[2];
    s.mv[1] = std::pow(2.0, 40 * n.p[2] / 1200);
    s.mv[2] = 1 / s.mv[1];
  }
  double f[3] = {dt * s.mv[2], dt, dt * s.mv[1]}, sum = 0;
  for (int k = 0; k < 3; k++) {
    s.ph[k] = wrap(s.ph[k] + f[k]);
    sum += xwWv(s.ph[k], f[k], c);
  }
  return 0.3 * sum;
}

double pPartials(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I) {
  if (!n.tabs) return 0;
  double F = e.pf(n, v, I, s);
  s.ph[0] = wrap(s.ph[0] + F / e.sr);
  // Picks one table per octave above 20 Hz: 440 / 20 = 22 has a log2 of about 4.46, so table 4. A
  // pitch of 0 gives minus infinity, which the next line turns into table 0.
  double lw = memo(s, 1, F, [&] { return std::floor(std::log2(F / 20)); });
  int w = int(std::clamp(std::isfinite(lw) ? lw : 0.0, 0.0, 9.0));
  double x = 1024 * s.ph[0];
  int k = std::min(1023, int(std::floor(x)));
  double f = x - k;
  const float* T = n.tabs + 1024 * w;
  return double(T[k]) + f * (double(T[(k + 1) % 1024]) - double(T[k]));
}

double pNoise(xwEng& e, xwN& n, xwSt& s, xwV&, const double* I) {
  // The generator is shared by the whole engine, so the order in which voices draw decides their
  // noise; voicesAcross keeps that order.
  double x = 2 * e.rng.u() - 1;
  s.b0 = 0.99765 * s.b0 + 0.099046 * x;
  s.b1 = 0.963 * s.b1 + 0.2965 * x;
  s.b2 = 0.57 * s.b2 + 1.0526 * x;
  s.br = 0.997 * s.br + 0.03 * x;
  double pink = s.b0 + s.b1 + s.b2 + 0.1848 * x;
  double p0 = n.p[0], y;
  // Both branches meet at 0.25 * pink when p0 is 0.5, so the colour knob has no jump in the
  // middle.
  if (p0 < 0.5) y = x + 2 * p0 * (0.25 * pink - x);
  else y = 0.25 * pink + 2 * (p0 - 0.5) * (1.5 * s.br - 0.25 * pink);
  return e.P(n, I, 1) * 0.5 * y;
}

double pSample(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I) {
  if (!n.buf || n.bn < 2) return 0;
  double N = double(n.bn);
  double S = 0.95 * e.P(n, I, 0) * N;
  double L = std::max(256.0, (N - S) * n.p[1]);
  if (v.trig) s.pos = S;
  if (s.pos < 0) return 0;
  double fi = std::floor(s.pos);
  if (fi + 1 >= N) {
    s.pos = -1;
    return 0;
  }
  int64_t i = int64_t(fi);
  double x = double(n.buf[i]) + (s.pos - fi) * (double(n.buf[i + 1]) - double(n.buf[i]));
  double A = s.pos - S;
  // Fades the last 256 frames to avoid a click: with 64 left the factor is 0.25. L is at least
  // 256, so the fade fits.
  if (L - A < 256) x *= std::max(0.0, L - A) / 256;
  bool loop = n.p[2] > 0.5;
  // Only a loop fades in, because it jumps back to S; a single pass keeps its attack.
  if (loop && A < 256) x *= A / 256;
  double F = e.pf(n, v, I, s);
  // At 261.63 Hz the buffer plays at its own speed; an octave higher doubles the step.
  s.pos += n.bsr * (F / 261.63) / e.sr;
  if (s.pos - S >= L) s.pos = loop ? S : -1;
  if (!std::isfinite(s.pos)) s.pos = -1;
  return 0.8 * x;
}

// The runs over frames, with the processing above inlined.
template void xwRunOf<pWave>(xwEng&, xwN&, xwSt&, xwV&, const xwRunIO&);
template void xwRunOfN<pWave, 2>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOfN<pWave, 4>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOf<pPartials>(xwEng&, xwN&, xwSt&, xwV&, const xwRunIO&);
template void xwRunOfN<pPartials, 2>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOfN<pPartials, 4>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOf<pNoise>(xwEng&, xwN&, xwSt&, xwV&, const xwRunIO&);
template void xwRunOfN<pNoise, 2>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOfN<pNoise, 4>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOf<pSample>(xwEng&, xwN&, xwSt&, xwV&, const xwRunIO&);
template void xwRunOfN<pSample, 2>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOfN<pSample, 4>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);

}  // namespace blocks
