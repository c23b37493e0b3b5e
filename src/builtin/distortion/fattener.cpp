// The fattener's processor: a clean low band under a crossover, grit in place of part of the high
// band, a level lift for quiet passages, harmonics of the bass note, ducking under a linked kick,
// level matching and the phone-speaker measurement.
#include <algorithm>
#include <cmath>

#include "builtin/distortion/distortion.h"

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

void xgProc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double t) {
  if (out.empty() || out[0].n < 1) return;
  const wa::Port& o = out[0];
  const int len = wa::Quantum;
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
  const int nOut = std::min(o.n, 2);
  const float* X[2] = {ip->ch[0], ip->n > 1 ? ip->ch[1] : ip->ch[0]};

  for (int i = 0; i < len; i++) {
    double e = 0;
    for (int k = 0; k < ip->n && k < 2; k++) e = std::max(e, double(std::fabs(ip->ch[k][i])));
    env += (e - env) * (env < e ? attack : release);

    const double a = std::clamp((20 * std::log10(1e-9 + env) + 60) / 20, 0.0, 1.0);
    const double G = 1 + a * (std::min(4.0, std::pow(std::max(env, 0.02), -0.6 * fat)) - 1);

    double h = 1;
    if (sc) {
      const double kk = std::fabs(double(sc[i]));
      ke += (kk - ke) * (ke < kk ? attack : kr);
      kpk = std::max(ke, kpk * pkFall);
      if (link) h = 1 - duck * std::min(1.0, 1.2 * ke / std::max(0.02, kpk));
    }

    double m = 0;
    if (harm) {
      ph += inc;
      if (ph >= 1) ph -= std::floor(ph);
      const double w = 2 * M_PI * ph;
      m = (std::sin(2 * w) + 0.7 * std::sin(3 * w) + 0.5 * std::sin(4 * w)) / 2.2 * lowEnv * notes * 2.5;
    }

    double lo0 = 0, pi = 0, po = 0;
    double y[2] = {0, 0};
    for (int k = 0; k < nOut; k++) {
      const double x = X[k][i];
      if (!on) {
        y[k] = x;
        continue;
      }
      xgCh& c = s[size_t(k)];
      const double low = c.lowX.run(x), hi = x - low;
      const double u = std::tanh((std::tanh(bias + G * x * drive) - tb) * spread);
      const double uh = u - c.lowY.run(u);
      c.l1 += (uh - c.l1) * kg;
      c.l2 += (c.l1 - c.l2) * kg;
      c.y1 = 0.999 * c.y1 + (c.l2 - c.x1);
      c.x1 = c.l2;
      y[k] = x + h * (m + fat * (0.9 * c.y1 - hi));
      if (k == 0) {
        const double pa = c.hpI.run(x), pb = c.hpO.run(y[k]);
        pall += x * x, pin += pa * pa, pout += pb * pb;
        lo0 = low;
      }
      pi += x * x, po += y[k] * y[k];
    }

    const double lo = on ? lo0 : 0, al = 1.6 * std::fabs(lo);
    lowEnv += (al - lowEnv) * (lowEnv < al ? attack : release);

    zcT++;
    if (lo > 0 && !zcPos) {
      const int64_t d = zcT - zcLast;
      if (zcLast > 0 && double(d) > sr / 220 && double(d) < sr / 25) f0 += (sr / double(d) - f0) * 0.2;
      zcLast = zcT;
    }
    zcPos = lo > 0;

    if (on) {
      rin += (pi - rin) * level;
      rout += (po - rout) * level;
      const double target = rin > 1e-9 && rout > 1e-9 ? std::clamp(std::sqrt(rin / rout), 0.25, 2.0) : 1.0;
      g += (target - g) * 0.0002;
      for (int k = 0; k < nOut; k++) y[k] = ceil08(g * y[k]);
    }
    for (int k = 0; k < nOut; k++) o.ch[k][i] = float(y[k]);
  }

  n += len;
  if (n >= 2048) {
    sent = {10 * std::log10((1e-12 + pin) / (1e-12 + pall)), 10 * std::log10((g * g * pout + 1e-12) / (pin + 1e-12))};
    sends++;
    mail.Put(sent);
    n = 0, pin = pout = pall = 0;
  }
}

}  // namespace distortion
