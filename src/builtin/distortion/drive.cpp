// The drive's processor: a clean low band under a crossover, a tilt, the 8x oversampled shaper
// (three half-band stages up, the curve, three down), the bit and rate crush, the tone low-pass, a
// second tilt, the mix, mid/side routing, the level-following drive, the level match and the
// output ceiling.
#include <algorithm>
#include <cmath>

#include "builtin/distortion/distortion.h"
#include "wa/elementary.h"

namespace distortion {

double xdCurve(double x, double drive, double fold, double crush) {
  const double gain = std::pow(10.0, 36 * drive / 20);
  const double t = std::tanh(gain * x), s = std::sin(M_PI / 2 * gain * x);
  const double w = (1 - 0.45 * drive) * (t + fold * (s - t));
  const double q = xdSteps(crush);
  return std::round(q * w) / q;
}

void xdProc::fresh() {
  c = 0;
  h = {}, lp = {};
  for (auto& p : ch) {
    p.u = {}, p.d = {}, p.os = {};
    p.low.a.z1 = p.low.a.z2 = p.low.b.z1 = p.low.b.z2 = 0;
    p.tpre = p.tpost = 0;
  }
  env = 0, epk = 0.05, rin = rout = 0, g = 1;
}

namespace {
const double kLn10 = std::log(10.0);

// The shaper on the eight samples at the 8x rate: tanh blended towards the sine fold, times comp.
// Without the fold the eight run as vector series.
QV_WIDE void xdShape8(double* __restrict os, double gain, double comp, double fold) {
  if (fold == 0) {
    for (int k = 0; k < 8; k++) os[k] = elem::tanhE(gain * os[k]) * comp;
    return;
  }
  for (int k = 0; k < 8; k++) {
    const double t = elem::tanhE(gain * os[k]), s = std::sin(M_PI / 2 * gain * os[k]);
    os[k] = (t + fold * (s - t)) * comp;
  }
}
}  // namespace

void xdProc::Process(std::span<const wa::Port> ins, std::span<const wa::Port> outs, double) {
  if (outs.empty() || outs[0].n == 0) return;
  const wa::Port& o = outs[0];
  const wa::Port in = ins.empty() ? wa::Port{} : ins[0];
  constexpr int n = 128;
  if (!on) {
    for (int k = 0; k < o.n; k++) {
      if (in.n == 0) {
        std::fill(o.ch[k], o.ch[k] + n, 0.f);
        continue;
      }
      const float* src = in.ch[std::min(k, in.n - 1)];
      if (src != o.ch[k]) std::copy(src, src + n, o.ch[k]);
    }
    return;
  }
  if (split != lastSplit) {
    if (split > 0)
      for (auto& p : ch) p.low = newLr4(split, sr);
    lastSplit = split;
  }
  const double k1 = 1 - std::exp(-2 * M_PI * 1000 / sr);
  const double att = 1 - std::exp(-1 / (0.003 * sr)), rel = 1 - std::exp(-1 / (0.12 * sr));
  const double lvl = 1 - std::exp(-1 / (0.3 * sr)), pkFall = std::exp(-1 / (3 * sr));
  const double q = xdSteps(crush);
  const int64_t hold = xdHold(crush);
  const double toneA = std::exp(-2 * M_PI * std::min(0.45 * sr, tone) / sr);
  const double preLo = std::pow(10.0, -6 * tiltPre / 20), preHi = std::pow(10.0, 6 * tiltPre / 20);
  const double postLo = std::pow(10.0, -6 * tiltPost / 20), postHi = std::pow(10.0, 6 * tiltPost / 20);
  const float* sc = ins.size() > 1 && ins[1].n > 0 ? ins[1].ch[0] : nullptr;
  const float* inL = in.n > 0 ? in.ch[0] : nullptr;
  const float* inR = in.n > 1 ? in.ch[1] : inL;
  const bool split0 = split > 0;
  int64_t ph = c % hold;

  for (int i = 0; i < n; i++) {
    // A sample that is not a number would stay in every filter for good: it counts as silence.
    const double L = inL && std::isfinite(inL[i]) ? inL[i] : 0, R = inR && std::isfinite(inR[i]) ? inR[i] : 0;
    double J = std::max(std::fabs(L), std::fabs(R));
    if (scOn && sc) J = std::isfinite(sc[i]) ? std::fabs(double(sc[i])) : 0;
    env += (J - env) * (env < J ? att : rel);
    epk = std::max(env, epk * pkFall);
    const double dr = std::clamp(drive + (env / std::max(0.02, epk) - 0.5) * dyn * 0.6 + press * pAmt * 0.5, 0.0, 1.0);
    const double gain = elem::expE(kLn10 * 36 * dr / 20), comp = 1 - 0.45 * dr;
    double v[2];
    if (ms > 0) v[0] = (L + R) / 2, v[1] = (L - R) / 2;
    else v[0] = L, v[1] = R;
    for (int p = 0; p < 2; p++) {
      if ((ms == 1 && p == 1) || (ms == 2 && p == 0)) continue;
      xdCh& s = ch[size_t(p)];
      const double low = split0 ? s.low.run(v[p]) : 0, hi = v[p] - low;
      s.tpre += (hi - s.tpre) * k1;
      const double z = s.tpre * preLo + (hi - s.tpre) * preHi;
      auto& os = s.os;
      s.u[0].upsample(z, os[0], os[4]);
      s.u[1].upsample(os[0], os[0], os[2]);
      s.u[1].upsample(os[4], os[4], os[6]);
      for (size_t k = 0; k < 8; k += 2) s.u[2].upsample(os[k], os[k], os[k + 1]);
      xdShape8(os.data(), gain, comp, fold);
      for (size_t k = 0; k < 8; k += 2) os[k] = s.d[2].downsample(os[k], os[k + 1]);
      os[0] = s.d[1].downsample(os[0], os[2]);
      os[4] = s.d[1].downsample(os[4], os[6]);
      const double y = s.d[0].downsample(os[0], os[4]);
      if (ph == 0) h[size_t(p)] = std::round(y * q) / q;
      lp[size_t(p)] = h[size_t(p)] + toneA * (lp[size_t(p)] - h[size_t(p)]);
      s.tpost += (lp[size_t(p)] - s.tpost) * k1;
      const double wet = s.tpost * postLo + (lp[size_t(p)] - s.tpost) * postHi;
      v[p] = (1 - mix) * hi + mix * wet + low;
    }
    if (++ph == hold) ph = 0;
    if (ms > 0) {
      const double a = v[0] + v[1], b = v[0] - v[1];
      v[0] = a, v[1] = b;
    }
    if (autoOn) {
      rin += (L * L + R * R - rin) * lvl;
      rout += (v[0] * v[0] + v[1] * v[1] - rout) * lvl;
      const double target = rin > 1e-9 && rout > 1e-9 ? std::clamp(std::sqrt(rin / rout), 0.25, 4.0) : 1.0;
      g += (target - g) * 0.0002;
    } else {
      g += (1 - g) * 0.001;
    }
    for (int k = 0; k < o.n; k++) o.ch[k][i] = float(ceil08(g * v[k & 1]));
  }
  c += n;
}

}  // namespace distortion
