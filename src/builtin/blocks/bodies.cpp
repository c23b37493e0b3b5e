// The bodies: the plucked "string", the blown "tube", the struck "plate" and the tuned "comb".
// Audio thread; the string's pluck uses the engine's one pluck buffer, nothing allocates.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "builtin/blocks/procs.h"

namespace blocks {

namespace {
// Must stay a power of two, since at() wraps by masking. The delays below are clamped to 4000, so
// they fit inside the line.
constexpr int64_t kLine = 4096;

const double kModes[3][12] = {
    {1, 1.594, 2.136, 2.296, 2.653, 2.918, 3.156, 3.501, 3.6, 3.652, 4.06, 4.154},
    {1, 2.756, 5.404, 8.933, 13.34, 18.64, 24.81, 31.87, 39.81, 48.63, 58.33, 68.9},
    {0.5, 1, 1.183, 1.506, 2, 2.514, 2.662, 3.011, 4.166, 5.433, 6.796, 8.215},
};

// Also wraps negative positions: -1 becomes 4095, which the pluck relies on when it writes behind
// s.w.
inline int64_t at(int64_t i) { return i & (kLine - 1); }
}  // namespace

double pString(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I) {
  double r = e.sr, F = e.pf(n, v, I, s);
  double p1 = n.p[1], p2 = n.p[2];
  double t = 0.25 + 0.75 * p1;
  // The loop's lowpass adds about (1 - t) / t samples of delay, so that is taken off the period to
  // keep the pitch. With a period of 100 samples and p1 = 0, t is 0.25 and D is 100 - 3 = 97. A
  // NaN passes through clamp, hence the check after it.
  double D = std::clamp(memo(s, 3, F, [&] { return r / F; }) - memo(s, 4, t, [&] { return (1 - t) / t; }), 2.0, 4000.0);
  if (!std::isfinite(D)) D = 2;
  float* buf = s.buf.data();
  if (v.trig) {
    int64_t nn = int64_t(xwNear(D));
    // At least 1, because an offset of 0 would subtract the noise from itself and leave no pluck.
    int64_t m = std::max<int64_t>(1, int64_t(xwNear((0.05 + 0.45 * p2) * double(nn))));
    double c = 0.05 + 0.95 * p1 * p1;
    float* y = e.pluck.data();
    double yy = 0;
    int64_t cnt = std::min<int64_t>(nn + m, int64_t(e.pluck.size()));
    for (int64_t j = 0; j < cnt; j++) {
      yy += c * ((2 * e.rng.u() - 1) - yy);
      y[j] = float(yy);
    }
    double G = (1.6 - 0.8 * p1) * (0.35 + 0.65 * v.vel);
    for (int64_t j = 0; j < nn && m + j < cnt; j++) {
      // Adds to the last nn samples instead of replacing them, so a string still ringing carries
      // on under the new pluck.
      float& b = buf[at(s.w - nn + j)];
      b = float(double(b) + G * (double(y[m + j]) - double(y[j])));
    }
  }
  double p0 = e.P(n, I, 0);
  double g;
  if (s.mk[1] == F && s.mk[2] == p0) {
    g = s.mv[1];
  } else {
    s.mk[1] = F;
    s.mk[2] = p0;
    // Loses 60 dB over 0.08 * 100^p0 seconds, spread over F trips a second. At F = 100 and p0 = 0
    // that is 8 trips, so g is about 0.42.
    g = s.mv[1] = std::pow(10.0, -3 / (F * 0.08 * std::pow(100.0, p0)));
  }
  double a = ringRead(buf, kLine, s.w, D);
  s.lp += t * (a - s.lp);
  buf[at(s.w)] = float(s.lp * g + (n.has[1] ? 0.15 * I[1] : 0));
  s.w = at(s.w + 1);
  return 0.9 * a;
}

double pTube(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I) {
  double r = e.sr, F = e.pf(n, v, I, s);
  // Half a period, because the loop inverts the wave on each trip and needs two trips to repeat.
  double D = std::clamp(0.5 * r / F - 1, 2.0, 4000.0);
  if (!std::isfinite(D)) D = 2;
  double b;
  if (n.has[1]) {
    b = std::max(0.0, I[1]);
  } else {
    double target = v.gate ? 1 : 0, k = v.gate ? 0.0015 : 0.0004;
    s.env += k * (target - s.env);
    b = s.env;
  }
  b *= 0.55 + 0.3 * v.vel;
  double vv = b * (1 + 0.5 * n.p[1] * (2 * e.rng.u() - 1));
  if (n.has[2]) vv += 0.2 * I[2];
  float* buf = s.buf.data();
  double a = ringRead(buf, kLine, s.w, D);
  s.lp += (0.3 + 0.6 * n.p[2]) * (a - s.lp);
  double q = -0.95 * s.lp - vv;
  // The reflection varies with q, which bends the wave; the clamp keeps q * R no larger than q.
  double R = std::clamp(0.7 + q * (-0.15 - 0.35 * n.p[0]), -1.0, 1.0);
  buf[at(s.w)] = float(q * R + vv);
  s.w = at(s.w + 1);
  return a;
}

double pPlate(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I) {
  double r = e.sr, F = e.pf(n, v, I, s);
  double p0 = n.p[0], p2 = n.p[2];
  if (v.trig || s.k % 64 == 0) {
    // Capped at 1 so row + 1 stays in the table: p0 = 1 gives row 1 with f = 1, which is exactly
    // the last row.
    int row = std::min(1, int(std::floor(2 * p0)));
    double f = 2 * p0 - row;
    double T = 0.05 * std::pow(120.0, e.P(n, I, 1));
    for (int i = 0; i < 12; i++) {
      double ratio = kModes[row][i] + f * (kModes[row + 1][i] - kModes[row][i]);
      // Negated so that a NaN frequency mutes the mode too.
      if (!(F * ratio <= 0.45 * r)) {
        s.c1[i] = s.c2[i] = s.gn[i] = s.ge[i] = 0;
        continue;
      }
      double Ti = T / (1 + 0.25 * (ratio - 1) * (1.2 - p2));
      // exp(-6.91) is about 0.001, so the mode falls 60 dB in Ti seconds.
      double ee = std::exp(-6.91 / (Ti * r));
      double th = 2 * std::numbers::pi * F * ratio / r;
      s.c1[i] = 2 * ee * std::cos(th);
      s.c2[i] = -ee * ee;
      double a = std::pow(1.0 / (i + 1), 1.5 * (1 - p2));
      s.gn[i] = a * std::sin(th);
      // The 1 - ee factor offsets the build-up of a sustained input in modes that ring long.
      s.ge[i] = 3 * (1 - ee) * a;
    }
  }
  s.k++;
  double h = n.has[1] ? I[1] : 0;
  double g = v.trig ? 2 * (0.4 + 0.6 * v.vel) : 0;
  double sum = 0;
  for (int i = 0; i < 12; i++) {
    double y = s.c1[i] * s.y1[i] + s.c2[i] * s.y2[i] + s.gn[i] * g + s.ge[i] * h;
    s.y2[i] = s.y1[i];
    s.y1[i] = y;
    sum += y;
  }
  return 0.16 * sum;
}

double pComb(xwEng& e, xwN& n, xwSt& s, xwV& v, const double* I) {
  double F = e.pf(n, v, I, s);
  double D = std::clamp(e.sr / F, 2.0, 4000.0);
  if (!std::isfinite(D)) D = 2;
  float* buf = s.buf.data();
  double a = ringRead(buf, kLine, s.w, D);
  s.lp += (1 - 0.85 * n.p[1]) * (a - s.lp);
  // Maps 0..1 to -0.98..0.98: 0.5 gives no feedback, lower values invert it, and staying below 1
  // lets the loop decay.
  double g = 0.98 * (2 * e.P(n, I, 0) - 1);
  double x = g * s.lp + (n.has[0] ? I[0] : 0);
  buf[at(s.w)] = float(x);
  s.w = at(s.w + 1);
  return (1 - 0.6 * std::fabs(g)) * x;
}

// The runs over frames, with the processing above inlined.
template void xwRunOf<pString>(xwEng&, xwN&, xwSt&, xwV&, const xwRunIO&);
template void xwRunOfN<pString, 2>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOfN<pString, 4>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOf<pTube>(xwEng&, xwN&, xwSt&, xwV&, const xwRunIO&);
template void xwRunOfN<pTube, 2>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOfN<pTube, 4>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOf<pPlate>(xwEng&, xwN&, xwSt&, xwV&, const xwRunIO&);
template void xwRunOfN<pPlate, 2>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOfN<pPlate, 4>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOf<pComb>(xwEng&, xwN&, xwSt&, xwV&, const xwRunIO&);
template void xwRunOfN<pComb, 2>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);
template void xwRunOfN<pComb, 4>(xwEng&, xwN&, xwSt* const*, xwV* const*, const xwRunIO*);

}  // namespace blocks
