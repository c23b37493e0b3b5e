// The vocoder's sound: the voice split into band pairs whose envelopes shape the same bands of a
// carrier (the sidechain or a 16-voice synth played by queued notes), the unvoiced hiss passed
// straight through, the result blended with the dry voice. Audio thread, allocating nothing.
#include <algorithm>
#include <cmath>

#include "builtin/pitch/pitch.h"

namespace pitch {

xv40Bq xv40BP(double sr, double f, double q) {
  const double w = 2 * M_PI * std::min(f, 0.45 * sr) / sr, g = std::sin(w) / (2 * q), a0 = 1 + g;
  return {g / a0, -g / a0, -2 * std::cos(w) / a0, (1 - g) / a0};
}

xv40Hp xv40HP(double sr, double f) {
  const double w = 2 * M_PI * std::min(f, 0.45 * sr) / sr, g = std::sin(w) / 1.414, a0 = 1 + g;
  const double c = std::cos(w);
  xv40Hp h;
  h.b0 = h.b2 = (1 + c) / 2 / a0;
  h.b1 = -(1 + c) / a0;
  h.a1 = -2 * c / a0;
  h.a2 = (1 - g) / a0;
  return h;
}

namespace {

// Transposed direct form II, b1 = 0.
inline double bp(const xv40Bq& b, xv40Z& z, double x) {
  const double y = b.b0 * x + z.z1;
  z.z1 = z.z2 - b.a1 * y;
  z.z2 = b.b2 * x - b.a2 * y;
  return y;
}
inline double hpRun(xv40Hp& h, double x) {
  const double y = h.b0 * x + h.z1;
  h.z1 = h.z2 + h.b1 * x - h.a1 * y;
  h.z2 = h.b2 * x - h.a2 * y;
  return y;
}
// The two-sample polynomial step correction at phase t with step dt.
inline double blep(double t, double dt) {
  if (t < dt) {
    t /= dt;
    return t + t - t * t - 1;
  }
  if (t > 1 - dt) {
    t = (t - 1) / dt;
    return t * t + t + t + 1;
  }
  return 0;
}
inline double saw(double t, double dt) { return 2 * t - 1 - blep(t, dt); }
inline double wrap(double t) { return t - std::floor(t); }
inline double follow(double e, double x, double up, double down) { return e + (x > e ? up : down) * (x - e); }

}  // namespace

xv40Proc::xv40Proc(double sampleRate) : sr(sampleRate) { hp = xv40HP(sr, 4500); }

void xv40Proc::fresh() {
  for (auto& b : mz) b = {};
  for (auto& b : cz) b = {};
  em = {}, ec = {}, lv = {};
  hp = xv40HP(sr, 4500);
  eHF = eAll = 0;
  vs = {};
  nev = 0;
  rng = 22222;
}

void xv40Proc::queue(const xv40Ev& e0) {
  xv40Ev e = e0;
  e.t = std::max(0.0, e.t);
  if (nev >= kQueue) {
    // A note-off that cannot wait is played now: a dropped one would hold its voices for good.
    if (!e.on) apply(false, e.n, 0);
    return;
  }
  int at = nev;
  while (at > 0 && evs[size_t(at - 1)].t > e.t) at--;
  for (int i = nev; i > at; i--) evs[size_t(i)] = evs[size_t(i - 1)];
  evs[size_t(at)] = e;
  nev++;
}

void xv40Proc::panic() {
  nev = 0;
  for (auto& v : vs) v.gate = false;
}

void xv40Proc::voiceOn(double note, double f, double vel) {
  int k = -1;
  for (int i = 0; i < kVoices && k < 0; i++)
    if (!vs[size_t(i)].on) k = i;
  if (k < 0) {
    double lo = INFINITY;
    for (int i = 0; i < kVoices; i++)
      if (!vs[size_t(i)].gate && vs[size_t(i)].env < lo) lo = vs[size_t(i)].env, k = i;
  }
  if (k < 0) k = int((rng >> 8) % kVoices);
  xv40V& v = vs[size_t(k)];
  v.root = note;
  v.f = f;
  v.vel = 0.3 + 0.7 * vel;
  v.ph1 = double(rng % 997) / 997;
  v.ph2 = double(rng % 631) / 631;
  v.gate = v.on = true;
}

void xv40Proc::apply(bool on, double note, double vel) {
  if (!on) {
    for (auto& v : vs)
      if (v.gate && std::fabs(v.root - note) < 0.000001) v.gate = false;
    return;
  }
  if (p.wave == 3) {
    for (double iv : {0.0, 7.0, 12.0, 19.0}) voiceOn(note, 440 * std::pow(2.0, (note + iv - 69) / 12), vel);
    return;
  }
  voiceOn(note, 440 * std::pow(2.0, (note - 69) / 12), vel);
}

void xv40Proc::Process(std::span<const wa::Port> in, std::span<const wa::Port> out, double time) {
  if (out.empty()) return;
  const wa::Port& o = out[0];
  const wa::Port* vp = !in.empty() && in[0].n > 0 ? &in[0] : nullptr;
  const int frames = o.n > 0 ? wa::Quantum : 0;
  if (!p.ok || !p.on) {
    if (vp)
      for (int c = 0; c < o.n; c++) std::copy_n(vp->ch[std::min(c, vp->n - 1)], wa::Quantum, o.ch[c]);
    const double end = time + double(wa::Quantum) / sr;
    int k = 0;
    while (k < nev && evs[size_t(k)].t <= end) {
      apply(evs[size_t(k)].on, evs[size_t(k)].n, evs[size_t(k)].vel);
      k++;
    }
    if (k > 0) {
      std::copy(evs.begin() + k, evs.begin() + nev, evs.begin());
      nev -= k;
    }
    return;
  }
  const wa::Port* sp = in.size() > 1 && in[1].n > 0 ? &in[1] : nullptr;
  auto kf = [this](double T) { return 1 - std::exp(-1 / (T * sr)); };
  const double kA = kf(0.003), kR = kf(0.08), kCu = kf(0.001), kCd = kf(0.04), kMu = kf(p.atk), kMd = kf(p.rel),
               kS = kf(0.03);
  const double det = std::pow(2.0, 7.0 / 1200);
  const int n = std::clamp(p.n, 1, xv40Live::kMax);
  double peak = 0, s = 0;
  int head = 0;
  for (int i = 0; i < frames; i++) {
    const double now = time + double(i) / sr;
    while (head < nev && evs[size_t(head)].t <= now) {
      apply(evs[size_t(head)].on, evs[size_t(head)].n, evs[size_t(head)].vel);
      head++;
    }
    const double l = vp ? vp->ch[0][i] : 0.0;
    const double r = vp ? (vp->n > 1 ? vp->ch[1][i] : vp->ch[0][i]) : 0.0;
    double c = 0;
    if (p.sc) {
      if (sp) c = sp->n > 1 ? (double(sp->ch[0][i]) + double(sp->ch[1][i])) * 0.5 : double(sp->ch[0][i]);
    } else {
      for (auto& v : vs) {
        if (!v.on) continue;
        if (v.gate) {
          v.env += kA * (v.vel - v.env);
        } else {
          v.env -= kR * v.env;
          if (v.env < 0.0001) {
            v.on = false;
            continue;
          }
        }
        double x = 0;
        switch (p.wave) {
          case 1: {
            const double dt = v.f / sr;
            x = saw(v.ph1, dt) - saw(wrap(v.ph1 + 0.7), dt);
            v.ph1 = wrap(v.ph1 + dt);
            break;
          }
          case 2:
            rng = rng * 1664525u + 1013904223u;
            x = double(int32_t(rng)) / 2147483648.0 * 1.6;
            break;
          default: {
            const double d1 = v.f * det / sr, d2 = v.f / det / sr;
            x = 0.5 * (saw(v.ph1, d1) + saw(v.ph2, d2));
            v.ph1 = wrap(v.ph1 + d1);
            v.ph2 = wrap(v.ph2 + d2);
            break;
          }
        }
        c += 0.3 * x * v.env;
      }
    }
    const double m = (l + r) * 0.5;
    const double h = hpRun(hp, m);
    eHF = follow(eHF, std::fabs(h), kA, kS);
    eAll = follow(eAll, std::fabs(m), kA, kS);
    double sl = 0, sr2 = 0;
    for (int j = 0; j < n; j++) {
      const size_t J = size_t(j);
      const double a = bp(p.ca[J], mz[J][1], bp(p.ca[J], mz[J][0], m));
      em[J] = follow(em[J], std::fabs(a), kMu, kMd);
      const double b = bp(p.cs[J], cz[J][1], bp(p.cs[J], cz[J][0], c));
      ec[J] = follow(ec[J], std::fabs(b), kCu, kCd);
      const double y = b * em[J] / (0.003 + ec[J]);
      lv[J] += kS * (std::fabs(y) - lv[J]);
      if (j % 2 == 0) sl += y, sr2 += 0.6 * y;
      else sr2 += y, sl += 0.6 * y;
    }
    s = std::clamp((eHF / (0.000001 + eAll) - 0.3) / 0.3, 0.0, 1.0);
    const double hiss = s * p.unv * h;
    o.ch[0][i] = float(l * (1 - p.mix) + std::tanh(1.2 * (sl + 1.5 * hiss)) * p.mix);
    if (o.n > 1) o.ch[1][i] = float(r * (1 - p.mix) + std::tanh(1.2 * (sr2 + 1.5 * hiss)) * p.mix);
    peak = std::max(peak, std::fabs(c));
  }
  if (head > 0) {
    std::copy(evs.begin() + head, evs.begin() + nev, evs.begin());
    nev -= head;
  }
  for (size_t j = 0; j < size_t(xv40Live::kMax); j++) {
    lLv[j].set(lv[j]);
    lEm[j].set(em[j]);
    lEc[j].set(ec[j]);
  }
  lSib.set(std::clamp((eHF / (0.000001 + eAll) - 0.3) / 0.3, 0.0, 1.0));
  lCar.set(peak);
}

}  // namespace pitch
