// The crush's core and processor: a fourth-order low-pass, a sample clock that may wobble, the
// held value rounded to its levels (with triangular dither when asked), the same low-pass again,
// and rings of the last 2048 samples of each stage with the clock's last 2048 captures.
#include <algorithm>
#include <cmath>

#include "builtin/distortion/distortion.h"

namespace distortion {

// Turns audio into a re-clocked, stepped copy one sample at a time. set stores the settings and
// calc derives from them the values step uses; step filters, captures, rounds, filters again and
// logs every stage. Process runs step over 128 frames and, when want is set, copies the whole core
// to view under the lock, so snap can cut a window from that copy. Filter and clock state survive
// a set.
std::array<double, 5> xb12LP(double f, double Q) {
  const double w = 2 * M_PI * f, g = std::sin(w) / (2 * Q), k = 1 + g, cw = std::cos(w);
  const double b0 = (1 - cw) / 2 / k;
  return {b0, (1 - cw) / k, b0, -2 * cw / k, (1 - g) / k};
}

// Capture slots not yet written hold -1e9, so snap places them before its window and never lists
// them as ticks.
xb12Core newXb12Core(double sampleRate) {
  xb12Core c;
  c.sr = sampleRate > 0 && std::isfinite(sampleRate) ? sampleRate : 48000;
  c.tt.fill(-1e9);
  c.calc();
  return c;
}

void xb12Core::calc() {
  rate = 500 * std::pow(96.0, p.Rate);
  per = std::max(1.0, sr / rate);
  q = std::exp2(15 * p.Bits);
  // The corner is a multiple of the clock's Nyquist, capped below half the sample rate. Rate 0.677
  // gives about 10990 Hz; Filt 0 then asks for 8 x 5495 Hz, and at 48 kHz the cap of 21600 Hz
  // applies.
  fc = std::min(0.45 * sr, 0.5 * rate * std::exp2(3 - 3.25 * p.Filt));
  c1 = xb12LP(fc / sr, 0.5412);
  c2 = xb12LP(fc / sr, 1.3066);
  jit = 0.4 * p.Jit * p.Jit;
}

void xb12Core::set(double r, double b, double fl, double j, double d) {
  p = {r, b, fl, j, d};
  calc();
}

double xb12Core::f(std::array<double, 4>& s, double x) const {
  const double y1 = c1[0] * x + s[0];
  s[0] = s[1] + c1[1] * x - c1[3] * y1;
  s[1] = c1[2] * x - c1[4] * y1;
  const double y2 = c2[0] * y1 + s[2];
  s[2] = s[3] + c2[1] * y1 - c2[3] * y2;
  s[3] = c2[2] * y1 - c2[4] * y2;
  return y2;
}

std::pair<double, double> xb12Core::step(double l, double r) {
  const double dL = f(pre0, l), dR = f(pre1, r);
  ph += 1;
  if (ph >= next) {
    // The capture fell due u samples ago, so its value is interpolated there, and ph restarts at u
    // to carry the remainder. With per 4.37, captures come 5, 4, then 5 samples apart.
    const double u = std::min(0.999, ph - next);
    double gL = dL - u * (dL - pa0), gR = dR - u * (dR - pa1);
    if (p.Dith > 0) {
      const double r1 = draw(), r2 = draw(), r3 = draw(), r4 = draw();
      gL += (r1 - r2) / q;
      gR += (r3 - r4) / q;
    }
    h0 = std::clamp(std::round(gL * q) / q, -1.0, 1.0);
    h1 = std::clamp(std::round(gR * q) / q, -1.0, 1.0);
    ph = u;
    // Drawn even when jit is 0, so the jitter setting does not change how many draws a capture
    // takes. The sum averages 1.5, which centres the wobble on per.
    const double s1 = draw(), s2 = draw(), s3 = draw();
    next = std::max(1.0, (1 + 1.6 * jit * (s1 + s2 + s3 - 1.5)) * per);
    tt[size_t(ti)] = double(n) - u;
    tv[size_t(ti)] = float(h0);
    ti = (ti + 1) & 2047;
  }
  const double oL = f(po0, h0), oR = f(po1, h1);
  // The input and its filtered form are logged one sample late: in snap, index i then means time
  // base + i, the scale of the capture times.
  rx[size_t(w)] = float(px);
  ra[size_t(w)] = float(pa0);
  rh[size_t(w)] = float(h0);
  ry[size_t(w)] = float(oL);
  w = (w + 1) & 2047;
  px = l, pa0 = dL, pa1 = dR;
  n += 1;
  return {oL, oR};
}

void xb12Core::snap(xb12Snap& s) const {
  for (size_t i = 0; i < 1024; i++) {
    const size_t j = size_t(w - 1024 + int(i)) & 2047;
    s.x[i] = rx[j], s.a[i] = ra[j], s.h[i] = rh[j], s.y[i] = ry[j];
  }
  s.tk.clear();
  s.tv.clear();
  s.pv = s.h[0];
  const double base = double(n - 1025);
  for (size_t i = 0; i < 2048; i++) {
    const size_t j = size_t(ti + int(i)) & 2047;
    const double b = tt[j] - base;
    if (b < 0) s.pv = tv[j];
    else if (b < 1024 && s.tk.size() < s.tk.capacity()) s.tk.push_back(b), s.tv.push_back(tv[j]);
  }
  s.per = per, s.sr = sr, s.fc = fc, s.rate = rate, s.q = q;
}

void xb12Proc::Process(std::span<const wa::Port> ins, std::span<const wa::Port> outs, double) {
  if (outs.empty() || outs[0].n == 0) return;
  const wa::Port& o = outs[0];
  const wa::Port in = ins.empty() ? wa::Port{} : ins[0];
  const float* inL = in.n > 0 ? in.ch[0] : nullptr;
  const float* inR = in.n > 1 ? in.ch[1] : inL;
  double peak = 0;
  for (int i = 0; i < 128; i++) {
    // A sample that is not a number would stay in the filters for good: it counts as silence.
    const double l = inL && std::isfinite(inL[i]) ? inL[i] : 0, r = inR && std::isfinite(inR[i]) ? inR[i] : 0;
    peak = std::max(peak, std::fabs(l));
    const auto [oL, oR] = core.step(l, r);
    o.ch[0][i] = float(on ? oL : l);
    if (o.n > 1) o.ch[1][i] = float(on ? oR : r);
  }
  // A failed try leaves want set, so the next quantum tries again.
  if (want.load() && mu.try_lock()) {
    view = core;
    want.store(false);
    mu.unlock();
  }
  lvl.set(std::max(peak, lvl.get() * 0.9));
}

}  // namespace distortion
