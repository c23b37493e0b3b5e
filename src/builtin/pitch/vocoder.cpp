// The vocoder's sound: the voice split into band pairs whose envelopes shape the same bands of a
// carrier (the sidechain or a 16-voice synth played by queued notes), the unvoiced hiss passed
// straight through, the result blended with the dry voice. Audio thread, allocating nothing.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "builtin/pitch/pitch.h"
// QV_WIDE: the band loop built twice where the compiler can, for processors with 256-bit vectors
// (four bands a step, fused multiply-adds) and for any x86-64 (two), chosen once at load time.
// The two differ in the last place at most.
#include "wa/elementary.h"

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
inline double follow(double e, double x, double up, double down) { return e + (x > e ? up : down) * (x - e); }

// The carrier synth's voices four at a time, one voice a lane: a voice's envelope, phases and
// steps sit in the same lane of each vector, and every choice (the two ends of a step correction,
// a phase wrapping round, a released voice fading out) is a select, so no lane waits on a branch.
// The helpers below are always inlined, so no vector crosses a call: the ABI note does not apply.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
using v4 = double __attribute__((vector_size(32)));
using m4 = int64_t __attribute__((vector_size(32)));
using i4 = int32_t __attribute__((vector_size(16)));
[[gnu::always_inline]] inline v4 sel(m4 m, v4 a, v4 b) { return m ? a : b; }
[[gnu::always_inline]] inline v4 splat(double x) { return v4{x, x, x, x}; }
// A phase back into 0..1. A phase is never negative, so its whole cycles are its truncation; when
// no step reaches a cycle (short only of notes above the rate), a phase is under 2 and one cycle off
// is the same number.
template <bool Short>
[[gnu::always_inline]] inline v4 wrap4(v4 t) {
  if constexpr (Short) {
    const v4 one = splat(1);
    return sel(t >= one, t - one, t);
  } else {
    return t - __builtin_convertvector(__builtin_convertvector(t, i4), v4);
  }
}
// The saw at phase t with step dt (inv its reciprocal) less the two-sample step correction.
[[gnu::always_inline]] inline v4 saw4(v4 t, v4 dt, v4 inv) {
  const v4 one = splat(1);
  const m4 lo = t < dt, hi = t > one - dt;
  const v4 u = sel(lo, t, t - one) * inv;
  const v4 c = sel(lo, u + u - u * u - one, u * u + u + u + one);
  return splat(2) * t - one - sel(lo | hi, c, splat(0));
}

// The voices' lanes of one group over frames i0..i1, added into acc. A voice's envelope and phases
// stay in registers across the frames; its other numbers are read where they lie.
template <bool Two, bool Short>
[[gnu::always_inline]] inline void sawGroup(v4* acc, int i0, int i1, const double* vel, const double* d1,
                                            const double* d2, const double* r1, const double* r2,
                                            const int64_t* gate, double* env, double* p1, double* p2,
                                            int64_t* on, double kA, double kR) {
  auto ld = [](const double* a) {
    v4 v;
    std::memcpy(&v, a, sizeof v);
    return v;
  };
  m4 live, gt;
  std::memcpy(&live, on, sizeof live);
  std::memcpy(&gt, gate, sizeof gt);
  v4 e = ld(env), a = ld(p1), b = ld(p2);
  const v4 vl = ld(vel), da = ld(d1), db = ld(d2), ra = ld(r1), rb = ld(r2);
  const v4 ka = splat(kA), kr = splat(kR), floor4 = splat(0.0001), w = splat(0.3), half = splat(0.5),
           turn = splat(0.7), zero = splat(0);
  for (int i = i0; i < i1; i++) {
    const v4 en = sel(gt, e + ka * (vl - e), e - kr * e);
    e = sel(live, en, e);
    live &= gt | (en >= floor4);
    v4 x;
    if constexpr (Two) {
      x = saw4(a, da, ra) - saw4(wrap4<true>(a + turn), da, ra);
    } else {
      x = half * (saw4(a, da, ra) + saw4(b, db, rb));
      b = sel(live, wrap4<Short>(b + db), b);
    }
    a = sel(live, wrap4<Short>(a + da), a);
    acc[i] += sel(live, w * x * en, zero);
  }
  std::memcpy(env, &e, sizeof e);
  std::memcpy(p1, &a, sizeof a);
  std::memcpy(p2, &b, sizeof b);
  std::memcpy(on, &live, sizeof live);
}

// The synth's voices over frames i0..i1 of C, added in: each frame's lanes summed in one fixed
// order whatever voices sound, so a run of frames gives the same sums however it is split.
QV_WIDE __attribute__((noinline)) void sawVoices(xv40Proc& P, double* C, int i0, int i1, bool two, double kA,
                                             double kR) {
  constexpr int NV = xv40Proc::kVoices, G = NV / 4;
  static_assert(NV % 4 == 0);
  auto& vs = P.vs;
  alignas(32) double env[NV], vel[NV], p1[NV], p2[NV], d1[NV], d2[NV], r1[NV], r2[NV];
  alignas(32) int64_t gate[NV], on[NV];
  bool any = false, shortSteps = true;
  for (int k = 0; k < NV; k++) {
    const xv40V& v = vs[size_t(k)];
    env[k] = v.env, vel[k] = v.vel, p1[k] = v.ph1, p2[k] = v.ph2;
    d1[k] = two ? v.dt : v.d1, d2[k] = two ? v.dt : v.d2;
    r1[k] = d1[k] > 0 ? 1 / d1[k] : 0, r2[k] = d2[k] > 0 ? 1 / d2[k] : 0;
    gate[k] = v.gate ? -1 : 0, on[k] = v.on ? -1 : 0;
    any |= v.on;
    if (v.on) shortSteps &= d1[k] < 1 && d2[k] < 1;
  }
  if (!any) return;
  alignas(32) v4 acc[wa::Quantum];
  for (int i = i0; i < i1; i++) acc[i] = splat(0);
  for (int g = 0; g < G; g++) {
    const int o = 4 * g;
    if (!(on[o] | on[o + 1] | on[o + 2] | on[o + 3])) continue;
    auto run = [&]<bool Two, bool Short>() {
      sawGroup<Two, Short>(acc, i0, i1, vel + o, d1 + o, d2 + o, r1 + o, r2 + o, gate + o, env + o, p1 + o, p2 + o,
                           on + o, kA, kR);
    };
    if (two)
      run.template operator()<true, true>();
    else if (shortSteps)
      run.template operator()<false, true>();
    else
      run.template operator()<false, false>();
  }
  for (int i = i0; i < i1; i++) C[i] += (acc[i][0] + acc[i][1]) + (acc[i][2] + acc[i][3]);
  for (int k = 0; k < NV; k++) {
    xv40V& v = vs[size_t(k)];
    v.env = env[k], v.ph1 = p1[k], v.ph2 = p2[k], v.on = on[k] != 0;
  }
}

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
  const double det = std::pow(2.0, 7.0 / 1200);
  v.dt = f / sr, v.d1 = f * det / sr, v.d2 = f / det / sr;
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

// The frames of one quantum with the effect on; returns how many queued events were played.
// The largest carrier value goes to peak.
QV_WIDE int vocode(xv40Proc& P, const wa::Port* vp, const wa::Port* sp, const wa::Port& o, int frames, double time,
                   double& peak) {
  const double sr = P.sr;
  const xv40Live& p = P.p;
  auto& vs = P.vs;
  auto& evs = P.evs;
  const int nev = P.nev;
  uint32_t rng = P.rng;
  auto kf = [sr](double T) { return 1 - std::exp(-1 / (T * sr)); };
  const double kA = kf(0.003), kR = kf(0.08), kCu = kf(0.001), kCd = kf(0.04), kMu = kf(p.atk), kMd = kf(p.rel),
               kS = kf(0.03);
  const int n = std::clamp(p.n, 1, xv40Live::kMax);
  // The bands run on flat copies of their coefficients and states, one array per field, so the
  // loop over bands is the same few operations on neighbouring numbers; they go back at the end.
  constexpr int K = xv40Live::kMax;
  alignas(32) double ab0[K], ab2[K], aa1[K], aa2[K], cb0[K], cb2[K], ca1[K], ca2[K];
  alignas(32) double m1[K], m2[K], m3[K], m4[K], c1[K], c2[K], c3[K], c4[K], EM[K], EC[K], LV[K], Y[K];
  static_assert(K % 4 == 0);
  const int n4 = (n + 3) / 4 * 4;
  for (int j = n; j < n4; j++) Y[j] = 0;
  constexpr double WL[4] = {1, 0.6, 1, 0.6}, WR[4] = {0.6, 1, 0.6, 1};
  for (int j = 0; j < n; j++) {
    const size_t J = size_t(j);
    ab0[j] = p.ca[J].b0, ab2[j] = p.ca[J].b2, aa1[j] = p.ca[J].a1, aa2[j] = p.ca[J].a2;
    cb0[j] = p.cs[J].b0, cb2[j] = p.cs[J].b2, ca1[j] = p.cs[J].a1, ca2[j] = p.cs[J].a2;
    m1[j] = P.mz[J][0].z1, m2[j] = P.mz[J][0].z2, m3[j] = P.mz[J][1].z1, m4[j] = P.mz[J][1].z2;
    c1[j] = P.cz[J][0].z1, c2[j] = P.cz[J][0].z2, c3[j] = P.cz[J][1].z1, c4[j] = P.cz[J][1].z2;
    EM[j] = P.em[J], EC[j] = P.ec[J], LV[j] = P.lv[J];
  }
  peak = 0;
  int head = 0;
  // The carrier first, over the frames between two queued events: the synth's voices one after
  // another across those frames (each voice's state stays in registers), adding into each frame's
  // sum in the same voice order as frame by frame, so the sums are the same to the bit. The noise
  // wave draws from one generator in frame order, so it runs frame by frame.
  alignas(32) double C[wa::Quantum];
  const int F = std::min(frames, int(wa::Quantum));
  for (int i0 = 0; i0 < F;) {
    const double now = time + double(i0) / sr;
    while (head < nev && evs[size_t(head)].t <= now) {
      P.rng = rng;
      P.apply(evs[size_t(head)].on, evs[size_t(head)].n, evs[size_t(head)].vel);
      head++;
    }
    int i1 = i0 + 1;
    if (head < nev)
      while (i1 < F && !(evs[size_t(head)].t <= time + double(i1) / sr)) i1++;
    else
      i1 = F;
    for (int i = i0; i < i1; i++) C[i] = 0;
    if (p.sc) {
      if (sp)
        for (int i = i0; i < i1; i++)
          C[i] = sp->n > 1 ? (double(sp->ch[0][i]) + double(sp->ch[1][i])) * 0.5 : double(sp->ch[0][i]);
    } else if (p.wave == 2) {
      for (int i = i0; i < i1; i++) {
        double c = 0;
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
          rng = rng * 1664525u + 1013904223u;
          const double x = double(int32_t(rng)) / 2147483648.0 * 1.6;
          c += 0.3 * x * v.env;
        }
        C[i] = c;
      }
    } else {
      sawVoices(P, C, i0, i1, p.wave == 1, kA, kR);
    }
    i0 = i1;
  }
  for (int i = 0; i < F; i++) {
    const double l = vp ? vp->ch[0][i] : 0.0;
    const double r = vp ? (vp->n > 1 ? vp->ch[1][i] : vp->ch[0][i]) : 0.0;
    const double c = C[i];
    const double m = (l + r) * 0.5;
    const double h = hpRun(P.hp, m);
    P.eHF = follow(P.eHF, std::fabs(h), kA, kS);
    P.eAll = follow(P.eAll, std::fabs(m), kA, kS);
    for (int j = 0; j < n; j++) {
      // Two sections in series on the voice, two on the carrier (transposed direct form II, b1 0).
      const double y1 = ab0[j] * m + m1[j];
      m1[j] = m2[j] - aa1[j] * y1;
      m2[j] = ab2[j] * m - aa2[j] * y1;
      const double a = ab0[j] * y1 + m3[j];
      m3[j] = m4[j] - aa1[j] * a;
      m4[j] = ab2[j] * y1 - aa2[j] * a;
      const double x1 = cb0[j] * c + c1[j];
      c1[j] = c2[j] - ca1[j] * x1;
      c2[j] = cb2[j] * c - ca2[j] * x1;
      const double b = cb0[j] * x1 + c3[j];
      c3[j] = c4[j] - ca1[j] * b;
      c4[j] = cb2[j] * x1 - ca2[j] * b;
      const double fa = std::fabs(a), fb = std::fabs(b);
      EM[j] += (fa > EM[j] ? kMu : kMd) * (fa - EM[j]);
      EC[j] += (fb > EC[j] ? kCu : kCd) * (fb - EC[j]);
      const double y = b * EM[j] / (0.003 + EC[j]);
      LV[j] += kS * (std::fabs(y) - LV[j]);
      Y[j] = y;
    }
    // Even bands lean left, odd ones right: four running sums a side, a vector's width, over the
    // bands in fours (the last four filled with silence), so no addition waits on the one before.
    double sl4[4] = {}, sr4[4] = {};
    for (int j = 0; j < n4; j += 4)
      for (int k = 0; k < 4; k++) sl4[k] += WL[k] * Y[j + k], sr4[k] += WR[k] * Y[j + k];
    const double sl = (sl4[0] + sl4[1]) + (sl4[2] + sl4[3]), sr2 = (sr4[0] + sr4[1]) + (sr4[2] + sr4[3]);
    const double s = std::clamp((P.eHF / (0.000001 + P.eAll) - 0.3) / 0.3, 0.0, 1.0);
    const double hiss = s * p.unv * h;
    // Both sides' ceilings side by side, one vector's two lanes.
    const double side[2] = {1.2 * (sl + 1.5 * hiss), 1.2 * (sr2 + 1.5 * hiss)};
    double top[2];
    for (int k = 0; k < 2; k++) top[k] = wa::elem::tanhE(side[k]);
    o.ch[0][i] = float(l * (1 - p.mix) + top[0] * p.mix);
    if (o.n > 1) o.ch[1][i] = float(r * (1 - p.mix) + top[1] * p.mix);
    peak = std::max(peak, std::fabs(c));
  }
  // What decays in silence is let go well before it turns subnormal, which would slow every
  // operation on it; 1e-30 is far below anything that can be heard or shown.
  auto keep = [](double v) { return std::fabs(v) < 1e-30 ? 0.0 : v; };
  for (int j = 0; j < n; j++) {
    const size_t J = size_t(j);
    P.mz[J][0] = {keep(m1[j]), keep(m2[j])}, P.mz[J][1] = {keep(m3[j]), keep(m4[j])};
    P.cz[J][0] = {keep(c1[j]), keep(c2[j])}, P.cz[J][1] = {keep(c3[j]), keep(c4[j])};
    P.em[J] = keep(EM[j]), P.ec[J] = keep(EC[j]), P.lv[J] = keep(LV[j]);
  }
  P.hp.z1 = keep(P.hp.z1), P.hp.z2 = keep(P.hp.z2);
  P.eHF = keep(P.eHF), P.eAll = keep(P.eAll);
  P.rng = rng;
  return head;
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
  double peak = 0;
  const int head = vocode(*this, vp, sp, o, frames, time, peak);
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
