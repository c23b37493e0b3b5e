// The flanger's processor: per channel a short delay line swept around a centre, fed back through
// a soft saturator and mixed with the dry sound; the sweep comes from an LFO (free or locked to
// the playback position), the input level or the pitch of held notes or of the input.
#include <algorithm>
#include <cmath>

#include "builtin/motion/motion.h"
#include "wa/elementary.h"

namespace motion {

namespace {

__attribute__((always_inline)) inline double shapeAt(int shape, double x) {
  x -= ffloor(x);
  switch (shape) {
    case 1: return 1 - 4 * std::fabs(x - 0.5);
    case 2: return 2 * x - 1;
    case 3: return 1 - 2 * x;
    default: {
      double s, c;
      wa::elem::sinCos2pi(x, s, c);
      return s;
    }
  }
}

}  // namespace

double xfShape(int shape, double x) { return shapeAt(shape, x); }

xfProc::xfProc(double sampleRate) : sr(sampleRate) {
  size_t N = size_t(std::max(8.0, std::floor(0.25 * sr)));
  for (auto& b : buf) b.assign(N, 0.f);
  held.reserve(kHeld);
  q.reserve(kMsgs);
  run.reserve(kMsgs);
}

void xfProc::fresh() {
  for (auto& b : buf) std::fill(b.begin(), b.end(), 0.f);
  w = 0;
  ph = env = 0;
  init = false;
  held.clear();
  // The comb the notes tuned is the last song's: from the first note or the tracker on.
  tune = 0;
  std::erase_if(q, [](const xfMsg& m) { return m.t == xfMsg::note || m.t == xfMsg::panic; });
  run.clear();
  tauNow = 0;
  n = 0;
  plp1 = plp2 = pf0 = pT = pLast = pEnv = 0;
  pPos = false;
  // The clock this processor last saw is no clock for what comes after: the graph rests it under
  // the tail rule while it hears nothing, and the clock may have moved since. Until its next
  // quantum every message waits for its time.
  now = -HUGE_VAL;
}

void xfProc::arrive(const xfMsg& m) {
  if (m.at > now) {
    if (q.size() < kMsgs) q.push_back(m);
    else if (m.t == xfMsg::panic) handle(m);
    return;
  }
  handle(m);
}

void xfProc::handle(const xfMsg& m) {
  switch (m.t) {
    case xfMsg::note:
      if (m.on) {
        if (std::isfinite(m.n) && held.size() < kHeld) held.push_back(m.n);
        if (restart == 2) ph = 0;
      } else {
        auto it = std::find_if(held.begin(), held.end(), [&](double p) { return std::fabs(p - m.n) < 0.000001; });
        if (it != held.end()) held.erase(it);
      }
      break;
    case xfMsg::panic: held.clear(); break;
    case xfMsg::anchor:
      ab = m.anchorV[0], at = m.anchorV[1], abpm = m.anchorV[2];
      playing = m.play;
      break;
    default: break;
  }
}

namespace {

// The value x samples behind the write index w of a ring of N, by four-point cubic interpolation.
__attribute__((always_inline)) inline double ringRead(const float* r, int N, int w, double x) {
  double p = double(w) - x;
  // Every tap lies less than one ring behind the write index; anything else wraps the long way.
  if (p < 0) p += N;
  if (!(p >= 0 && p < N)) {
    p = std::fmod(double(w) - x, double(N));
    if (p < 0) p += N;
    if (!(p >= 0 && p < N)) p = 0;  // not finite, or rounded up onto N
  }
  int k = int(p);  // p >= 0: truncation is the floor
  double f = p - k;
  int km = k == 0 ? N - 1 : k - 1, k1 = k + 1 >= N ? k + 1 - N : k + 1, k2 = k + 2 >= N ? k + 2 - N : k + 2;
  double ym = r[km], y0 = r[k], y1 = r[k1], y2 = r[k2];
  double c1 = 0.5 * (y1 - ym), c2 = ym - 2.5 * y0 + 2 * y1 - 0.5 * y2, c3 = 0.5 * (y2 - ym) + 1.5 * (y0 - y1);
  return y0 + f * (c1 + f * (c2 + f * c3));
}

}  // namespace

double xfProc::read(int j, double x) const { return ringRead(buf[size_t(j)].data(), int(buf[size_t(j)].size()), w, x); }

namespace {

// One quantum's frames, built twice (QV_WIDE): the glides and the cubic reads use fused
// multiply-adds where the processor has them.
QV_WIDE void flangeRun(xfProc& P, const wa::Port* ip, const wa::Port* op, double t0) {
  const int F = wa::Quantum;
  const double sr = P.sr, ctr = P.ctr, swing = P.swing, fb = P.fb, dry = P.dry, wet = P.wet, rate = P.rate;
  const double width = P.width, tune = P.tune, cycle = P.cycle, ab = P.ab, at = P.at, abpm = P.abpm;
  const int mode = P.mode, shape = P.shape;
  const bool tz = P.tz, freeze = P.freeze, sync = P.sync, playing = P.playing;
  auto &cS = P.cS, &sS = P.sS, &fS = P.fS, &dS = P.dS, &wS = P.wS, &env = P.env, &ph = P.ph, &tauNow = P.tauNow;
  int& w = P.w;
  auto& buf = P.buf;
  const double s = 1 - std::exp(-1 / (0.02 * sr)), u = 1 - std::exp(-1 / (0.004 * sr)),
               r = 1 - std::exp(-1 / (0.25 * sr));
  const int N = int(buf[0].size());
  const double c = mode == 2 && tune > 0 ? tune : ctr;
  const double d = mode == 2 ? 0.08 * swing : swing;
  const bool locked = sync && playing && abpm > 0 && cycle > 0;
  for (int i = 0; i < F; i++) {
    cS += s * (c - cS);
    sS += s * (d - sS);
    fS += s * (fb - fS);
    dS += s * (dry - dS);
    wS += s * (wet - wS);
    double L = 0, R = 0;
    if (ip) {
      L = ip->ch[0][i];
      R = ip->n >= 2 ? ip->ch[1][i] : L;
    }
    double m = std::max(std::fabs(L), std::fabs(R));
    env += (m > env ? u : r) * (m - env);
    if (!freeze) {
      if (locked) ph = (ab + (i / sr + t0 - at) * abpm / 60) / cycle;
      else ph += rate / sr;
      if (ph >= 1000000) ph -= std::floor(ph);
    }
    const double wetK = std::sqrt(std::max(0.05, 1 - fS * fS));
    for (int j = 0; j < 2; j++) {
      double x = j == 0 ? L : R;
      double v = mode == 1 ? 1 - 2 * std::min(1.0, 3 * env) : shapeAt(shape, ph + 0.5 * width * j);
      double D, tau;
      if (!tz) {
        D = x;
        tau = cS + sS * v;
      } else {
        D = ringRead(buf[size_t(j)].data(), N, w, (sS + cS) * sr);
        tau = cS + sS + sS * v;
      }
      double Wv = ringRead(buf[size_t(j)].data(), N, w, std::clamp(sr * tau, 1.5, double(N - 4)));
      if (j == 0) tauNow = tau;
      double y = Wv * fS;
      double g = y < -3 ? -1 : y > 3 ? 1 : y * (27 + y * y) / (27 + 9 * y * y);
      float keep = float(x + g);
      // A ring that rings out would otherwise fill with subnormal numbers.
      buf[size_t(j)][size_t(w)] = std::fabs(keep) < 1e-30f ? 0.f : keep;
      if (op && j < op->n) op->ch[j][i] = float(dS * D + wS * Wv * wetK);
    }
    w = w + 1 == N ? 0 : w + 1;
  }
}

}  // namespace

void xfProc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double t0) {
  const int F = wa::Quantum;
  now = t0 + F / sr;
  const double T = now;
  // Due messages move to `run`, in order; the rest keep their order in `q`.
  size_t keep = 0;
  for (size_t i = 0; i < q.size(); i++) {
    if (T < q[i].at) q[keep++] = q[i];
    else run.push_back(q[i]);
  }
  q.resize(keep);
  for (const xfMsg& m : run) handle(m);
  run.clear();

  if (!init) {
    cS = ctr, sS = swing, fS = fb, dS = dry, wS = wet;
    init = true;
  }
  const wa::Port* ip = in.empty() || in[0].n == 0 ? nullptr : &in[0];
  const wa::Port* op = out.empty() || out[0].n == 0 ? nullptr : &out[0];

  if (mode == 2 && held.empty() && ip) {
    const double a = 1 - std::exp(-2 * M_PI * 900 / sr), b = 1 - std::exp(-1 / (0.05 * sr));
    for (int i = 0; i < F; i++) {
      double x = ip->ch[0][i];
      plp1 += a * (x - plp1);
      plp2 += a * (plp1 - plp2);
      pEnv += b * (std::fabs(plp2) - pEnv);
      pT += 1;
      double h = 0.3 * pEnv;
      if (!pPos && plp2 > h) {
        pPos = true;
        double P = pT - pLast;
        if (pLast > 0 && sr / 1200 < P && P < sr / 50) pf0 += 0.15 * (sr / P - pf0);
        pLast = pT;
      } else if (pPos && plp2 < -h) {
        pPos = false;
      }
    }
    if (std::fabs(plp1) < 1e-30) plp1 = 0;
    if (std::fabs(plp2) < 1e-30) plp2 = 0;
    if (pEnv < 1e-30) pEnv = 0;
  }
  if (mode == 2) {
    double f = 0;
    if (!held.empty()) f = 440 * std::exp2((*std::min_element(held.begin(), held.end()) - 69) / 12);
    else if (pf0 > 50 && pEnv > 0.001) f = pf0;
    if (f > 0 && std::isfinite(f)) {
      // The bounds allow for rounding: a tracked 100 Hz settles a few ulps below 100 and would
      // otherwise fold a period of exactly 10 ms down to 5 ms.
      double tau = 1 / f;
      while (tau > 0.01 * (1 + 1e-9)) tau /= 2;
      while (tau < 0.0006 * (1 - 1e-9)) tau *= 2;
      tune = tau;
    }
  }

  flangeRun(*this, ip, op, t0);
  const double c = mode == 2 && tune > 0 ? tune : ctr;
  const double d = mode == 2 ? 0.08 * swing : swing;
  if (env < 1e-30) env = 0;
  // Glides that have arrived stop here instead of creeping on in subnormal steps.
  for (auto [v, t] : {std::pair{&cS, c}, {&sS, d}, {&fS, fb}, {&dS, dry}, {&wS, wet}})
    if (std::fabs(t - *v) < 1e-30) *v = t;
  n += F;
  if (n >= 1024) {
    n = 0;
    mail.Put(tauNow);
  }
}

}  // namespace motion
