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

// A message stamped for a frame is due at that frame wherever the clock stands: the frame's time
// and the stamp are sums of large clock times that may part by a hair either way.
constexpr double dueSlack = 1e-9;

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
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
using v4 = double __attribute__((vector_size(32)));
using m4 = int64_t __attribute__((vector_size(32)));
using i4 = int32_t __attribute__((vector_size(16)));
[[gnu::always_inline]] inline v4 sel(m4 m, v4 a, v4 b) { return m ? a : b; }
[[gnu::always_inline]] inline v4 splat(double x) { return v4{x, x, x, x}; }
// A phase back into 0..1. A phase is never negative, so its whole cycles are its truncation. When
// every step is under a cycle (always but for notes above the rate), a phase plus its step is under
// 2, and taking one cycle off gives the same number.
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
[[gnu::always_inline]] inline void sawVoices(xv40Proc& P, double* C, int i0, int i1, bool two, double kA,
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
  for (int i = i0; i < i1; i++) acc[i] = v4{};
  for (int g = 0; g < G; g++) {
    const int o = 4 * g;
    if (!(on[o] | on[o + 1] | on[o + 2] | on[o + 3])) continue;
    auto run = [&]<bool Two, bool Short>() {
      sawGroup<Two, Short>(acc, i0, i1, vel + o, d1 + o, d2 + o, r1 + o, r2 + o, gate + o, env + o, p1 + o, p2 + o,
                           on + o, kA, kR);
    };
    if (two && shortSteps)
      run.template operator()<true, true>();
    else if (two)
      run.template operator()<true, false>();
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

namespace {

// The bands' coefficients and states, one array per field, band j at index j.
struct bandLanes {
  static constexpr int K = xv40Live::kMax;
  alignas(32) double ab0[K], ab2[K], aa1[K], aa2[K], cb0[K], cb2[K], ca1[K], ca2[K];
  alignas(32) double m1[K], m2[K], m3[K], m4[K], c1[K], c2[K], c3[K], c4[K], em[K], ec[K], lv[K];
};
// The envelopes' rates: the voice's up and down, the carrier's, the shown level's.
struct bandRates {
  double mu, md, cu, cd, s;
};

// Bands g..g+3 over frames 0..F of the voice's mid M and the carrier C, their outputs added into
// each frame's lanes of the left and right sums (even bands lean left, odd ones right). The
// states stay in registers across the frames; each frame is two sections in series on the voice
// and two on the carrier (transposed direct form II, b1 0), both followers and the band's level.
[[gnu::always_inline]] inline void bandGroup(bandLanes& B, int g, const bandRates& k, const double* M,
                                             const double* C, v4* SL, v4* SR, int F) {
  auto ld = [g](const double* a) {
    v4 v;
    std::memcpy(&v, a + g, sizeof v);
    return v;
  };
  auto st = [g](double* a, v4 v) { std::memcpy(a + g, &v, sizeof v); };
  auto mag = [](v4 v) { return v4(m4(v) & m4{INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX}); };
  const v4 ab0 = ld(B.ab0), ab2 = ld(B.ab2), aa1 = ld(B.aa1), aa2 = ld(B.aa2);
  const v4 cb0 = ld(B.cb0), cb2 = ld(B.cb2), ca1 = ld(B.ca1), ca2 = ld(B.ca2);
  v4 m1 = ld(B.m1), m2 = ld(B.m2), m3 = ld(B.m3), m4_ = ld(B.m4), c1 = ld(B.c1), c2 = ld(B.c2), c3 = ld(B.c3),
     c4 = ld(B.c4), em = ld(B.em), ec = ld(B.ec), lv = ld(B.lv);
  const v4 mu = splat(k.mu), md = splat(k.md), cu = splat(k.cu), cd = splat(k.cd), ks = splat(k.s),
           off = splat(0.003), wl = {1, 0.6, 1, 0.6}, wr = {0.6, 1, 0.6, 1};
  for (int i = 0; i < F; i++) {
    const v4 m = splat(M[i]), c = splat(C[i]);
    const v4 y1 = ab0 * m + m1;
    m1 = m2 - aa1 * y1;
    m2 = ab2 * m - aa2 * y1;
    const v4 a = ab0 * y1 + m3;
    m3 = m4_ - aa1 * a;
    m4_ = ab2 * y1 - aa2 * a;
    const v4 x1 = cb0 * c + c1;
    c1 = c2 - ca1 * x1;
    c2 = cb2 * c - ca2 * x1;
    const v4 b = cb0 * x1 + c3;
    c3 = c4 - ca1 * b;
    c4 = cb2 * x1 - ca2 * b;
    const v4 fa = mag(a), fb = mag(b);
    em += sel(fa > em, mu, md) * (fa - em);
    ec += sel(fb > ec, cu, cd) * (fb - ec);
    const v4 y = b * em / (off + ec);
    lv += ks * (mag(y) - lv);
    SL[i] += wl * y;
    SR[i] += wr * y;
  }
  st(B.m1, m1), st(B.m2, m2), st(B.m3, m3), st(B.m4, m4_), st(B.c1, c1), st(B.c2, c2), st(B.c3, c3), st(B.c4, c4);
  st(B.em, em), st(B.ec, ec), st(B.lv, lv);
}

}  // namespace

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
  // The bands run on flat copies of their coefficients and states, one array per field, four
  // bands to a vector; the last four are filled out with silent bands (all zero, so all their
  // numbers stay zero). They go back at the end.
  constexpr int K = xv40Live::kMax;
  static_assert(K % 4 == 0);
  const int n4 = (n + 3) / 4 * 4;
  bandLanes B;
  for (int j = 0; j < n4; j++) {
    const size_t J = size_t(std::min(j, n - 1));
    const bool pad = j >= n;
    auto put = [&](double(&a)[K], double v) { a[j] = pad ? 0.0 : v; };
    put(B.ab0, p.ca[J].b0), put(B.ab2, p.ca[J].b2), put(B.aa1, p.ca[J].a1), put(B.aa2, p.ca[J].a2);
    put(B.cb0, p.cs[J].b0), put(B.cb2, p.cs[J].b2), put(B.ca1, p.cs[J].a1), put(B.ca2, p.cs[J].a2);
    put(B.m1, P.mz[J][0].z1), put(B.m2, P.mz[J][0].z2), put(B.m3, P.mz[J][1].z1), put(B.m4, P.mz[J][1].z2);
    put(B.c1, P.cz[J][0].z1), put(B.c2, P.cz[J][0].z2), put(B.c3, P.cz[J][1].z1), put(B.c4, P.cz[J][1].z2);
    put(B.em, P.em[J]), put(B.ec, P.ec[J]), put(B.lv, P.lv[J]);
  }
  peak = 0;
  int head = 0;
  // The carrier first, over the frames between two queued events: the synth's voices four at a
  // time across those frames (sawVoices). The noise wave draws from one generator in frame order,
  // so it runs frame by frame.
  alignas(32) double C[wa::Quantum];
  const int F = std::min(frames, int(wa::Quantum));
  for (int i0 = 0; i0 < F;) {
    const double now = time + double(i0) / sr;
    while (head < nev && evs[size_t(head)].t <= now + dueSlack) {
      P.rng = rng;
      P.apply(evs[size_t(head)].on, evs[size_t(head)].n, evs[size_t(head)].vel);
      head++;
    }
    int i1 = i0 + 1;
    if (head < nev)
      while (i1 < F && !(evs[size_t(head)].t <= time + double(i1) / sr + dueSlack)) i1++;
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
  // The voice's mid, its high part and the share of hiss, frame by frame.
  alignas(32) double M[wa::Quantum], H[wa::Quantum];
  for (int i = 0; i < F; i++) {
    const double l = vp ? vp->ch[0][i] : 0.0;
    const double r = vp ? (vp->n > 1 ? vp->ch[1][i] : vp->ch[0][i]) : 0.0;
    const double m = (l + r) * 0.5;
    const double h = hpRun(P.hp, m);
    P.eHF = follow(P.eHF, std::fabs(h), kA, kS);
    P.eAll = follow(P.eAll, std::fabs(m), kA, kS);
    const double s = std::clamp((P.eHF / (0.000001 + P.eAll) - 0.3) / 0.3, 0.0, 1.0);
    M[i] = m, H[i] = s * p.unv * h;
  }
  // The bands four at a time across the quantum, each frame's four lanes added into its two sides.
  alignas(32) v4 SL[wa::Quantum], SR[wa::Quantum];
  for (int i = 0; i < F; i++) SL[i] = SR[i] = v4{};
  const bandRates kr{kMu, kMd, kCu, kCd, kS};
  for (int g = 0; g < n4; g += 4) bandGroup(B, g, kr, M, C, SL, SR, F);
  // Both sides' ceilings, a run of frames at once.
  alignas(32) double TL[wa::Quantum], TR[wa::Quantum];
  for (int i = 0; i < F; i++) {
    const double sl = (SL[i][0] + SL[i][1]) + (SL[i][2] + SL[i][3]);
    const double sr2 = (SR[i][0] + SR[i][1]) + (SR[i][2] + SR[i][3]);
    TL[i] = 1.2 * (sl + 1.5 * H[i]), TR[i] = 1.2 * (sr2 + 1.5 * H[i]);
  }
  for (int i = 0; i < F; i++) TL[i] = wa::elem::tanhE(TL[i]), TR[i] = wa::elem::tanhE(TR[i]);
  for (int i = 0; i < F; i++) {
    const double l = vp ? vp->ch[0][i] : 0.0;
    const double r = vp ? (vp->n > 1 ? vp->ch[1][i] : vp->ch[0][i]) : 0.0;
    o.ch[0][i] = float(l * (1 - p.mix) + TL[i] * p.mix);
    if (o.n > 1) o.ch[1][i] = float(r * (1 - p.mix) + TR[i] * p.mix);
    peak = std::max(peak, std::fabs(C[i]));
  }
  // What decays in silence is let go well before it turns subnormal, which would slow every
  // operation on it; 1e-30 is far below anything that can be heard or shown.
  auto keep = [](double v) { return std::fabs(v) < 1e-30 ? 0.0 : v; };
  for (int j = 0; j < n; j++) {
    const size_t J = size_t(j);
    P.mz[J][0] = {keep(B.m1[j]), keep(B.m2[j])}, P.mz[J][1] = {keep(B.m3[j]), keep(B.m4[j])};
    P.cz[J][0] = {keep(B.c1[j]), keep(B.c2[j])}, P.cz[J][1] = {keep(B.c3[j]), keep(B.c4[j])};
    P.em[J] = keep(B.em[j]), P.ec[J] = keep(B.ec[j]), P.lv[J] = keep(B.lv[j]);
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
    while (k < nev && evs[size_t(k)].t <= end + dueSlack) {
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
