// The FM synth's processor: eight three-operator voices (a carrier phase-modulated by two
// modulators, one with self-feedback), each in two detuned stereo halves through resonant
// lowpasses, an envelope, a decaying bite and a wobble; a cross-coupled stereo echo and a soft
// clip. Process and the message methods run on the audio thread and allocate nothing.
#include <cmath>
#include <numbers>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "builtin/fm/fm.h"

namespace fm {

namespace {
constexpr double twoPi = 2 * std::numbers::pi;
// A note stamped for the first frame of a quantum starts (or ends) in that quantum wherever the
// clock stands: the quantum's time and the stamp are sums of large clock times that may part by
// a hair either way.
constexpr double dueSlack = 1e-9;
constexpr double inv4pi = 1 / (4 * std::numbers::pi), inv2pi = 1 / (2 * std::numbers::pi);

#if defined(__x86_64__) && defined(__GNUC__)
#define QV_XH_AVX2 1
// devices::tableSin in four lanes: the same steps in the same order (a phase within the 32-bit
// range truncates as it does to 64 bits, and the low 12 bits of both agree).
__attribute__((target("avx2"))) inline __m256d sin4(const float* T, __m256d p) {
  const __m256d x = _mm256_mul_pd(_mm256_set1_pd(4096.0), p);
  const __m128i i = _mm256_cvttpd_epi32(x);
  alignas(16) int32_t j[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(j), _mm_and_si128(i, _mm_set1_epi32(4095)));
  const __m128 f = _mm256_cvtpd_ps(_mm256_sub_pd(x, _mm256_cvtepi32_pd(i)));
  const __m128 a = _mm_set_ps(T[j[3]], T[j[2]], T[j[1]], T[j[0]]);
  const __m128 b = _mm_set_ps(T[j[3] + 1], T[j[2] + 1], T[j[1] + 1], T[j[0] + 1]);
  return _mm256_cvtps_pd(_mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), f)));
}

__attribute__((target("avx2"))) inline __m256d frac4(__m256d x) { return _mm256_sub_pd(x, _mm256_floor_pd(x)); }

__attribute__((target("avx2"))) inline __m256d two(double x, double y) { return _mm256_set_pd(y, y, x, x); }
__attribute__((target("avx2"))) inline __m256d lanes(const double* x, const double* y) {
  return _mm256_set_pd(y[1], y[0], x[1], x[0]);
}
__attribute__((target("avx2"))) inline void put(__m256d v, double* x, double* y) {
  alignas(32) double t[4];
  _mm256_store_pd(t, v);
  x[0] = t[0], x[1] = t[1], y[0] = t[2], y[1] = t[3];
}

// Both halves of two voices side by side (lanes: a's two halves, then b's), each lane the plain
// loop's operations in their order. Writes each frame's four outputs to o (4 per frame).
__attribute__((target("avx2"))) void pairAvx2(const float* T, xhVoice& a, xhVoice& b, int k0, int k1,
                                              const double* B, double sr, double* o) {
  __m256d pa = lanes(a.pa, b.pa), pb = lanes(a.pb, b.pb), pc = lanes(a.pc, b.pc);
  __m256d y1 = lanes(a.y1, b.y1), y2 = lanes(a.y2, b.y2), s1 = lanes(a.s1, b.s1), s2 = lanes(a.s2, b.s2);
  const __m256d beta = two(a.q.beta, b.q.beta), ib = two(a.ib, b.ib), rA = two(a.q.rA, b.q.rA), rB = two(a.q.rB, b.q.rB);
  const __m256d vf = _mm256_mul_pd(_mm256_mul_pd(two(a.vib, b.vib), two(a.f, b.f)), lanes(a.det, b.det));
  const __m256d A1 = two(a.a1, b.a1), A2 = two(a.a2, b.a2), A3 = two(a.a3, b.a3);
  const __m256d SR = _mm256_set1_pd(sr), I4 = _mm256_set1_pd(inv4pi), I2 = _mm256_set1_pd(inv2pi);
  const __m256d TWO = _mm256_set1_pd(2), P2 = _mm256_set1_pd(0.2);
  for (int k = k0; k < k1; k++) {
    a.ampS += 0.05 * (a.amp - a.ampS);
    a.iaS += 0.05 * (a.ia - a.iaS);
    b.ampS += 0.05 * (b.amp - b.ampS);
    b.iaS += 0.05 * (b.ia - b.iaS);
    const __m256d iaS = two(a.iaS, b.iaS), ampS = two(a.ampS, b.ampS);
    const __m256d sa = sin4(T, _mm256_add_pd(pa, _mm256_mul_pd(_mm256_mul_pd(beta, _mm256_add_pd(y1, y2)), I4)));
    y2 = y1;
    y1 = sa;
    const __m256d sb = sin4(T, pb);
    const __m256d sc =
        sin4(T, _mm256_add_pd(pc, _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(ib, sb), _mm256_mul_pd(iaS, sa)), I2)));
    const __m256d d = _mm256_div_pd(_mm256_mul_pd(vf, _mm256_set1_pd(B[k])), SR);
    pc = frac4(_mm256_add_pd(pc, d));
    pa = frac4(_mm256_add_pd(pa, _mm256_mul_pd(d, rA)));
    pb = frac4(_mm256_add_pd(pb, _mm256_mul_pd(d, rB)));
    const __m256d v3 = _mm256_sub_pd(sc, s2);
    const __m256d v1 = _mm256_add_pd(_mm256_mul_pd(A1, s1), _mm256_mul_pd(A2, v3));
    const __m256d v2 = _mm256_add_pd(_mm256_add_pd(s2, _mm256_mul_pd(A2, s1)), _mm256_mul_pd(A3, v3));
    s1 = _mm256_sub_pd(_mm256_mul_pd(TWO, v1), s1);
    s2 = _mm256_sub_pd(_mm256_mul_pd(TWO, v2), s2);
    _mm256_storeu_pd(o + 4 * k, _mm256_mul_pd(_mm256_mul_pd(v2, ampS), P2));
  }
  put(pa, a.pa, b.pa), put(pb, a.pb, b.pb), put(pc, a.pc, b.pc), put(y1, a.y1, b.y1), put(y2, a.y2, b.y2);
  put(s1, a.s1, b.s1), put(s2, a.s2, b.s2);
  _mm256_zeroupper();
}

const bool pairOk = [] {
  __builtin_cpu_init();
  return bool(__builtin_cpu_supports("avx2"));
}();
#endif
}  // namespace

xhProc::xhProc(double rate) : sr(rate) {
  voices.reserve(kVoices + 1);
  pending.reserve(kPendingCap);
  size_t N = size_t(std::max(1.0, std::floor(rate)));
  dl.assign(N, 0.0f);
  dr.assign(N, 0.0f);
}

void xhProc::on(double pitch, double vel, double offAt, const xhQ& q) {
  for (auto& v : voices)
    if (v.n == pitch) v.rel = true;
  if (voices.size() >= kVoices) voices.erase(voices.begin());
  xhVoice v;
  v.n = pitch;
  v.vel = vel;
  v.f = 440 * std::exp2((pitch - 69) / 12);
  v.offAt = offAt;
  v.q = q;
  v.det[0] = std::exp2(-q.cents / 2400);
  v.det[1] = std::exp2(q.cents / 2400);
  v.ks = pitch > 60 ? std::exp2((60 - pitch) / 24) : 1;
  v.vib = 1;
  voices.push_back(v);
}

void xhProc::schedule(const xhPending& p) {
  if (pending.size() >= pending.capacity()) {
    dropped++;
    return;
  }
  pending.push_back(p);
}

void xhProc::release(double pitch) {
  for (auto& v : voices)
    if (v.n == pitch && std::isinf(v.offAt)) v.rel = true;
}

void xhProc::panic() {
  pending.clear();
  for (auto& v : voices) v.rel = true;
}

void xhProc::fresh() {
  pending.clear();
  voices.clear();
  n = 0;
  S = {};
  B = {};
  std::fill(dl.begin(), dl.end(), 0.0f);
  std::fill(dr.begin(), dr.end(), 0.0f);
  w = 0;
  bend = bendS = 0, bendR = 1;
  level = 0;
}

bool xhProc::control(xhVoice& v, double dt, double now) {
  const xhQ& q = v.q;
  v.t += dt;
  if (now + dueSlack >= v.offAt) v.rel = true;
  if (v.rel) v.st = 2;
  if (v.st == 0) {
    v.e += dt / q.ta;
    if (v.e >= 1) {
      v.e = 1;
      v.st = 1;
    }
  } else if (v.st == 1) {
    v.e += (q.sl - v.e) * (1 - std::exp(-3 * dt / q.td));
  } else {
    v.e += (0 - v.e) * (1 - std::exp(-3 * dt / q.tr));
  }
  v.lfo += q.lfoRate * dt;
  double m = q.lfoDepth * std::sin(twoPi * v.lfo);
  double k = q.bite * std::exp(-v.t / q.tb) + (1 - q.bite);
  v.amp = (0.4 + 0.6 * v.vel) * v.e;
  double vk = 0.5 + 0.5 * v.vel;
  v.ia = v.ks * (1 + 0.4 * m) * q.dA * k * vk;
  v.ib = q.dB * k * v.ks * vk;
  v.vib = 1 + 0.004 * m;
  double fc = std::min(0.45 * sr, std::max(30.0, std::exp2(q.cut + 0.5 * m) * bendR * v.f));
  double g = std::tan(std::numbers::pi * fc / sr);
  v.a1 = 1 / (1 + g * (1 / q.Q + g));
  v.a2 = g * v.a1;
  v.a3 = g * v.a2;
  if (v.e >= 0.0002) return true;
  if (v.st == 2) return false;
  if (v.st == 1) return q.sl >= 0.001;
  return true;
}

void xhProc::render(float* L, float* R, int F, double time) {
  F = std::clamp(F, 0, 128);
  // Pending notes start at the quantum that holds their frame, in arrival order.
  if (!pending.empty()) {
    double edge = time + F / sr;
    size_t keep = 0;
    for (size_t i = 0; i < pending.size(); i++) {
      const xhPending& p = pending[i];
      if (p.at < edge - dueSlack)
        on(p.n, p.v, p.at + p.dur, p.q);
      else
        pending[keep++] = p;
    }
    pending.resize(keep);
  }
  S.fill(0);
  if (bend != bendS) {
    double c = 1 - std::exp(-1 / (0.005 * sr));
    for (int k = 0; k < F; k++) {
      if (bend != bendS) {
        bendS += (bend - bendS) * c;
        if (std::fabs(bend - bendS) < 1e-6) bendS = bend;
        bendR = std::exp2(bendS / 12);
      }
      B[size_t(k)] = bendR;
    }
  } else {
    B.fill(bendR);
  }
  const float* T = devices::sineTable();
  const double dt = 8 / sr;
  level = 0;
  // Newest first; a voice whose last control step ends it goes after the quantum.
  size_t nv = voices.size();
  size_t dead = 0;
#if defined(QV_XH_AVX2)
  // Two voices side by side, eight frames (one control step each) at a time; each voice's
  // frames still add to the output in the voices' order.
  if (pairOk && !plain)
    for (; nv >= 2; nv -= 2) {
      xhVoice* w[2] = {&voices[nv - 1], &voices[nv - 2]};
      bool alive[2] = {true, true};
      alignas(32) double o[4 * 128];
      for (int k0 = 0; k0 < F; k0 += 8) {
        for (int h = 0; h < 2; h++) alive[h] = control(*w[h], dt, time);
        pairAvx2(T, *w[0], *w[1], k0, std::min(F, k0 + 8), B.data(), sr, o);
      }
      for (int h = 0; h < 2; h++) {
        xhVoice& v = *w[h];
        const double wl = (1 + v.q.width) / 2, wr = (1 - v.q.width) / 2;
        for (int k = 0; k < F; k++) {
          const double o0 = o[4 * k + 2 * h], o1 = o[4 * k + 2 * h + 1];
          double l = o0 * wl + o1 * wr;
          double r = o0 * wr + o1 * wl;
          L[k] = float(L[k] + l);
          R[k] = float(R[k] + r);
          S[size_t(k)] += (l + r) * v.q.send;
        }
        if (F > 0) v.o[0] = o[4 * (F - 1) + 2 * h], v.o[1] = o[4 * (F - 1) + 2 * h + 1];
        level += v.ampS;
        if (!alive[h]) {
          v.n = std::numeric_limits<double>::quiet_NaN();  // marked; swept below
          dead++;
        }
      }
    }
#endif
  for (size_t vi = nv; vi-- > 0;) {
    xhVoice& v = voices[vi];
    const xhQ& q = v.q;
    bool alive = true;
    const double wl = (1 + q.width) / 2, wr = (1 - q.width) / 2;
    for (int k = 0; k < F; k++) {
      if ((k & 7) == 0) alive = control(v, dt, time);
      v.ampS += 0.05 * (v.amp - v.ampS);
      v.iaS += 0.05 * (v.ia - v.iaS);
      for (int h = 0; h < 2; h++) {
        double a = devices::tableSin(T, v.pa[h] + q.beta * (v.y1[h] + v.y2[h]) * inv4pi);
        v.y2[h] = v.y1[h];
        v.y1[h] = a;
        double b = devices::tableSin(T, v.pb[h]);
        double c = devices::tableSin(T, v.pc[h] + (v.ib * b + v.iaS * a) * inv2pi);
        double d = v.vib * v.f * v.det[h] * B[size_t(k)] / sr;
        double x = v.pc[h] + d;
        v.pc[h] = x - std::floor(x);
        x = v.pa[h] + d * q.rA;
        v.pa[h] = x - std::floor(x);
        x = v.pb[h] + d * q.rB;
        v.pb[h] = x - std::floor(x);
        double v3 = c - v.s2[h];
        double v1 = v.a1 * v.s1[h] + v.a2 * v3;
        double v2 = v.s2[h] + v.a2 * v.s1[h] + v.a3 * v3;
        v.s1[h] = 2 * v1 - v.s1[h];
        v.s2[h] = 2 * v2 - v.s2[h];
        v.o[h] = v2 * v.ampS * 0.2;
      }
      double l = v.o[0] * wl + v.o[1] * wr;
      double r = v.o[0] * wr + v.o[1] * wl;
      L[k] = float(L[k] + l);
      R[k] = float(R[k] + r);
      S[size_t(k)] += (l + r) * q.send;
    }
    level += v.ampS;
    if (!alive) {
      v.n = std::numeric_limits<double>::quiet_NaN();  // marked; swept below
      dead++;
    }
  }
  if (dead) {
    size_t keep = 0;
    for (size_t i = 0; i < voices.size(); i++)
      if (!std::isnan(voices[i].n)) voices[keep++] = voices[i];
    voices.resize(keep);
  }
  const int64_t N = int64_t(dl.size());
  const int64_t c0 = std::min(N, int64_t(std::floor(0.27 * sr + 0.5)));
  const int64_t c1 = std::min(N, int64_t(std::floor(0.36 * sr + 0.5)));
  for (int k = 0; k < F; k++) {
    float eL = dl[size_t((w + N - c0) % N)];
    float eR = dr[size_t((w + N - c1) % N)];
    dl[size_t(w)] = float(S[size_t(k)] + 0.45 * double(eR));
    dr[size_t(w)] = float(0.45 * double(eL));
    w = (w + 1) % N;
    L[k] = float(std::tanh(double(L[k]) + double(eL)));
    R[k] = float(std::tanh(double(R[k]) + double(eR)));
  }
  n += F;
  if (n > 1023) {
    n = 0;
    mail.Put(level);
  }
}

void xhProc::Process(std::span<const wa::Port>, std::span<const wa::Port> outputs, double time) {
  if (outputs.empty() || outputs[0].n < 2) return;
  render(outputs[0][0], outputs[0][1], 128, time);
}

}  // namespace fm
