// The fattener's processor: a clean low band under a crossover, grit in place of part of the high
// band, a level lift for quiet passages, harmonics of the bass note, ducking under a linked kick,
// level matching and the phone-speaker measurement.
#include <algorithm>
#include <cmath>

#include "builtin/distortion/distortion.h"
#include "wa/elementary.h"
#include "wa/context.h"

namespace distortion {

void xgProc::fresh() {
  const auto rest = [](biq& f) { f.z1 = f.z2 = 0; };
  for (auto& c : s) {
    for (biq* f : {&c.lowX.a, &c.lowX.b, &c.lowY.a, &c.lowY.b, &c.hpI, &c.hpO}) rest(*f);
    c.l1 = c.l2 = c.x1 = c.y1 = 0;
  }
  env = lowEnv = 0;
  held.clear();
  std::erase_if(q, [](const xgMsg& m) { return m.t == xgMsg::note || m.t == xgMsg::panic; });
  run.clear();
  ph = f0 = 0;
  zcT = zcLast = 0;
  zcPos = false;
  ke = 0, kpk = 0.05, rin = rout = 0, g = 1, pin = pout = pall = 0;
  n = 0;
  // The clock this processor last saw is no clock for what comes after: the graph rests it under
  // the tail rule while it hears nothing, and the clock may have moved since. Until its next
  // quantum every message waits for its time.
  now = -HUGE_VAL;
}

xgProc::xgProc(double sampleRate) : sr(sampleRate > 0 && std::isfinite(sampleRate) ? sampleRate : 48000) {
  for (auto& c : s) {
    c.lowX = c.lowY = newLr4(60 * std::pow(4.0, 0.5), sr);
    c.hpI = c.hpO = audio::newBiq(1, 250, 0.7071, sr, 0);
  }
  lastSplit = split;
  held.reserve(kHeld);
  q.reserve(kMsgs);
  run.reserve(kMsgs);
}

void xgProc::arrive(const xgMsg& m) {
  if (m.at > now) {
    if (q.size() < kMsgs) q.push_back(m);
    else if (m.t == xgMsg::panic) handle(m);
    return;
  }
  handle(m);
}

void xgProc::handle(const xgMsg& m) {
  if (m.t == xgMsg::panic) {
    held.clear();
  } else if (m.t == xgMsg::note) {
    if (m.on) {
      // A pitch that is not a number can never be released; past the reserved room a note is
      // dropped rather than grown into on the audio thread.
      if (std::isfinite(m.n) && held.size() < kHeld) held.push_back(m.n);
    } else {
      auto it = std::find_if(held.begin(), held.end(), [&](double p) { return std::fabs(p - m.n) < 1e-6; });
      if (it != held.end()) held.erase(it);
    }
  }
}

double xgProc::bassHz() const {
  if (!held.empty()) {
    double p = *std::min_element(held.begin(), held.end());
    double f = 440 * std::exp2((p - 69) / 12);
    // Pitches far out give 0 or infinity: no note to follow.
    if (!(f > 0) || !std::isfinite(f)) return 0;
    while (f > 160) f *= 0.5;
    return f;
  }
  return f0 > 25 && f0 < 200 ? f0 : 0;
}

namespace {

constexpr int Q = wa::Quantum;

// What the second pass needs of a block.
struct xgShape {
  double pw, bias, tb, drive, spread;
  int nCh;
  bool on, harm;
};

// The second pass over a block: from the input level `lift` the level lift in place, from it the
// two saturations of each channel's input into u, and from the harmonics' phases hs their sum of
// sines in place.
QV_WIDE void xgShapeBlock(const xgShape& k, double* __restrict lift, const double (*__restrict xs)[Q],
                          double (*__restrict u)[Q], double* __restrict hs) {
  using elem::expE, elem::logE, elem::tanhE;
  // a = 0 at -60 dB and 1 from -40 dB; G = 1 + a (min(4, env^(-0.6 fat)) - 1) with env held at
  // 0.02 or more under the power. Under 0.015 the power's base is 0.02, above it a is 1: one
  // logarithm serves both.
  const double dB = 20 / M_LN10, l02 = logE(0.02);
  for (int i = 0; i < Q; i++) {
    const double ev = lift[i];
    const bool quiet = ev < 0.015;
    const double L = logE(quiet ? 1e-9 + ev : ev);
    const double a0 = (dB * L + 60) / 20, a1 = a0 < 0 ? 0.0 : a0 > 1 ? 1.0 : a0;
    const double a = quiet ? a1 : 1.0;
    const double p0 = expE(k.pw * (quiet || L < l02 ? l02 : L)), p = p0 < 4 ? p0 : 4.0;
    lift[i] = 1 + a * (p - 1);
  }
  // The saturated full band, its bias offset taken out.
  if (k.on)
    for (int c = 0; c < k.nCh; c++)
      for (int i = 0; i < Q; i++) u[c][i] = tanhE((tanhE(k.bias + lift[i] * xs[c][i] * k.drive) - k.tb) * k.spread);
  // The harmonics at 2, 3 and 4 times the bass, from the sine and cosine of its phase.
  if (k.harm)
    for (int i = 0; i < Q; i++) {
      double sn, cs;
      elem::sinCos2pi(hs[i], sn, cs);
      const double s2 = 2 * sn * cs, c2 = 1 - 2 * sn * sn, s3 = sn * (3 - 4 * sn * sn), s4 = 2 * s2 * c2;
      hs[i] = (s2 + 0.7 * s3 + 0.5 * s4) / 2.2;
    }
}

// The level match's gain target from the smoothed input and output powers, sample by sample.
QV_WIDE void xgTargets(const double* __restrict rin, const double* __restrict rout, double* __restrict tg) {
  for (int i = 0; i < Q; i++) {
    const double r = std::sqrt(rin[i] / rout[i]), c = r < 0.25 ? 0.25 : r > 2.0 ? 2.0 : r;
    tg[i] = rin[i] > 1e-9 && rout[i] > 1e-9 ? c : 1.0;
  }
}

// The level match's gain and the output ceiling over a block of both channels, into the output.
QV_WIDE void xgCeilBlock(const double (*__restrict y)[Q], const double* __restrict g, float* const* out, int nCh) {
  for (int c = 0; c < nCh; c++) {
    float* __restrict o = out[c];
    for (int i = 0; i < Q; i++) o[i] = float(elem::ceilE(g[i] * y[c][i]));
  }
}

// Two doubles side by side, one per lane of a vector register, and a biquad on such pairs:
// the same steps as `biq::run` in each lane.
using v2 = double __attribute__((vector_size(16)));
struct bq2 {
  v2 b0, b1, b2, a1, a2, z1, z2;
  v2 run(v2 x) {
    const v2 y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};
bq2 pair(const biq& p, const biq& q) {
  bq2 r;
  r.b0 = v2{p.b0, q.b0}, r.b1 = v2{p.b1, q.b1}, r.b2 = v2{p.b2, q.b2}, r.a1 = v2{p.a1, q.a1}, r.a2 = v2{p.a2, q.a2};
  r.z1 = v2{p.z1, q.z1}, r.z2 = v2{p.z2, q.z2};
  return r;
}
// Lane k's state back into its biquad (the coefficients are the biquad's own already).
void unpair(const bq2& b, size_t k, biq& into) { into.z1 = b.z1[k], into.z2 = b.z2[k]; }

}  // namespace

// The block runs in four passes. The first, serial and cheap, follows the input level, the kick
// and the harmonics' phase sample by sample; the second turns those into the level lift, the two
// saturations of each channel and the harmonics' sines, loops of straight-line series over the
// block that compile to vector code; the third runs the recursive filters, the followers and the
// level match sample by sample on what the second made; the fourth puts the ceiling on the block.
void xgProc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double t) {
  if (out.empty() || out[0].n < 1) return;
  const wa::Port& o = out[0];
  constexpr int len = wa::Quantum;
  const double end = t + len / sr;
  now = end;

  // Messages due by the end of this block, in arrival order; the rest keep theirs.
  run.clear();
  size_t keep = 0;
  for (size_t i = 0; i < q.size(); i++) {
    if (q[i].at <= end) run.push_back(q[i]);
    else q[keep++] = q[i];
  }
  q.resize(keep);
  for (const auto& m : run) handle(m);
  run.clear();

  const wa::Port* ip = in.empty() ? nullptr : &in[0];
  if (!ip || ip->n < 1) {
    for (int k = 0; k < o.n; k++) std::fill(o.ch[k], o.ch[k] + len, 0.f);
    return;
  }
  const float* sc = in.size() > 1 && in[1].n > 0 ? in[1].ch[0] : nullptr;

  if (split != lastSplit) {
    const double fc = 60 * std::pow(4.0, split);
    for (auto& c : s) c.lowX.set(fc, sr), c.lowY.set(fc, sr);
    lastSplit = split;
  }

  const double attack = 1 - std::exp(-1 / (0.002 * sr)), release = 1 - std::exp(-1 / (0.08 * sr));
  const double bias = fat * 0.4 * color, tb = std::tanh(bias), drive = 1 + 24 * fat * fat, spread = 2 * fat + 1;
  const double kg = 1 - std::exp(-2 * M_PI * std::min(0.45 * sr, 700 * std::pow(16.0, color)) / sr);
  const double kr = 1 - std::exp(-1 / (duckRel * sr)), level = 1 - std::exp(-1 / (0.3 * sr));
  const double pkFall = std::exp(-1 / (4 * sr));
  const double f = bassHz(), inc = f / sr;
  const bool harm = f > 0 && notes > 0.005;
  const int nOut = std::min(o.n, 2), nIn = std::min(ip->n, 2);
  const float* X[2] = {ip->ch[0], ip->n > 1 ? ip->ch[1] : ip->ch[0]};

  // Pass 1. A sample that is not a finite number counts as silence on the processed path (it
  // would stay in the filters for good); bypassed, the input passes as it came.
  alignas(32) double xs[2][len], lift[len], h[len], hs[len], u[2][len], y[2][len], ri[len], ro[len];
  for (int k = 0; k < nOut; k++)
    for (int i = 0; i < len; i++) {
      const double v = X[k][i];
      xs[k][i] = std::isfinite(v) ? v : 0.0;
    }
  for (int i = 0; i < len; i++) {
    double e = 0;
    for (int k = 0; k < nIn; k++) {
      const double v = std::fabs(double(ip->ch[k][i]));
      if (v > e && v <= 1e300) e = v;
    }
    env += (e - env) * (env < e ? attack : release);
    lift[i] = env;
  }
  for (int i = 0; i < len; i++) h[i] = 1;
  if (sc)
    for (int i = 0; i < len; i++) {
      const double v = std::fabs(double(sc[i])), kk = v <= 1e300 ? v : 0.0;
      ke += (kk - ke) * (ke < kk ? attack : kr);
      kpk = std::max(ke, kpk * pkFall);
      if (link) h[i] = 1 - duck * std::min(1.0, 1.2 * ke / std::max(0.02, kpk));
    }
  if (harm)
    for (int i = 0; i < len; i++) {
      ph += inc;
      if (ph >= 1) ph -= std::floor(ph);
      hs[i] = ph;
    }

  // Pass 2.
  xgShapeBlock({-0.6 * fat, bias, tb, drive, spread, nOut, on, harm}, lift, xs, u, hs);

  // Pass 3: both channels side by side in the two lanes of one vector, on local copies of the
  // running state; the phone measurement's two high-passes (on channel 0's input and output)
  // share one such pair.
  if (on) {
    if (nOut < 2)
      for (int i = 0; i < len; i++) xs[1][i] = u[1][i] = 0;
    bq2 lxa = pair(s[0].lowX.a, s[1].lowX.a), lxb = pair(s[0].lowX.b, s[1].lowX.b);
    bq2 lya = pair(s[0].lowY.a, s[1].lowY.a), lyb = pair(s[0].lowY.b, s[1].lowY.b);
    bq2 hp = pair(s[0].hpI, s[0].hpO);
    v2 l1 = {s[0].l1, s[1].l1}, l2 = {s[0].l2, s[1].l2}, x1 = {s[0].x1, s[1].x1}, y1 = {s[0].y1, s[1].y1};
    const v2 kg2 = {kg, kg};
    double lEnv = lowEnv, ri0 = rin, ro0 = rout, f0v = f0, pa0 = pall, pi0 = pin, po0 = pout;
    int64_t zt = zcT, zl = zcLast;
    bool zp = zcPos;
    for (int i = 0; i < len; i++) {
      const double m = harm ? hs[i] * lEnv * notes * 2.5 : 0.0;
      const v2 x = {xs[0][i], xs[1][i]}, uu = {u[0][i], u[1][i]};
      const v2 low = lxb.run(lxa.run(x)), hi = x - low;
      const v2 uh = uu - lyb.run(lya.run(uu));
      l1 += (uh - l1) * kg2;
      l2 += (l1 - l2) * kg2;
      y1 = 0.999 * y1 + (l2 - x1);
      x1 = l2;
      const v2 v = x + h[i] * (m + fat * (0.9 * y1 - hi));
      y[0][i] = v[0], y[1][i] = v[1];
      const v2 pq = hp.run(v2{x[0], v[0]});
      pa0 += x[0] * x[0], pi0 += pq[0] * pq[0], po0 += pq[1] * pq[1];
      double pi = x[0] * x[0], po = v[0] * v[0];
      if (nOut > 1) pi += x[1] * x[1], po += v[1] * v[1];

      const double lo = low[0], al = 1.6 * std::fabs(lo);
      lEnv += (al - lEnv) * (lEnv < al ? attack : release);
      zt++;
      if (lo > 0 && !zp) {
        const int64_t d = zt - zl;
        if (zl > 0 && double(d) > sr / 220 && double(d) < sr / 25) f0v += (sr / double(d) - f0v) * 0.2;
        zl = zt;
      }
      zp = lo > 0;

      ri0 += (pi - ri0) * level;
      ro0 += (po - ro0) * level;
      ri[i] = ri0, ro[i] = ro0;
    }
    for (size_t k = 0; k < size_t(nOut); k++) {
      unpair(lxa, k, s[k].lowX.a), unpair(lxb, k, s[k].lowX.b), unpair(lya, k, s[k].lowY.a), unpair(lyb, k, s[k].lowY.b);
      s[k].l1 = l1[k], s[k].l2 = l2[k], s[k].x1 = x1[k], s[k].y1 = y1[k];
    }
    unpair(hp, 0, s[0].hpI), unpair(hp, 1, s[0].hpO);
    lowEnv = lEnv, rin = ri0, rout = ro0, f0 = f0v, pall = pa0, pin = pi0, pout = po0;
    zcT = zt, zcLast = zl, zcPos = zp;
  } else {
    // Bypassed: the low band that feeds the follower and the tracker is 0.
    for (int k = 0; k < nOut; k++)
      for (int i = 0; i < len; i++) y[k][i] = X[k][i];
    for (int i = 0; i < len; i++) {
      lowEnv += (0 - lowEnv) * release;
      zcT++;
      zcPos = false;
    }
  }
  // Pass 4: the level match and the ceiling, or bypassed the input as it came.
  if (on) {
    xgTargets(ri, ro, lift);
    for (int i = 0; i < len; i++) ro[i] = g += (lift[i] - g) * 0.0002;
    xgCeilBlock(y, ro, o.ch, nOut);
  } else
    for (int k = 0; k < nOut; k++)
      for (int i = 0; i < len; i++) o.ch[k][i] = float(y[k][i]);

  n += len;
  if (n >= 2048) {
    sent = {10 * std::log10((1e-12 + pin) / (1e-12 + pall)), 10 * std::log10((g * g * pout + 1e-12) / (pin + 1e-12))};
    sends++;
    mail.Put(sent);
    n = 0, pin = pout = pall = 0;
  }
}

}  // namespace distortion
