// The biquad filter node: cached coefficients, direct form I per channel, ring-out and flush.
#include <cmath>
#include <mutex>

#include "wa/biquad.h"
#include "wa/dsp.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace wa {

namespace {
constexpr int kRingOut = 64;  // quanta a filter keeps ringing after its input stops
constexpr double kFlush = 1e-30;

// Eight outputs a step, each from the two outputs before the step: with v the feed-forward part,
// h the response of the recursion alone (h0 = 1, h1 = -a1, h2 = a1² - a2, ...) and P, Q the way
// the two outputs before carry on, y[j + m] = w_m + P_m y[j - 1] + Q_m y[j - 2] for m < 8, where
// w_m = Σ_{i≤m} h_i v[j + m - i] is what the step's own input makes of a silent start. The first
// four w come from the last four inputs; the last four from the last four inputs with the first
// half's w_2, w_3 carried on like outputs (the recursion is linear). None of w waits on the step
// before, so the chain of operations that does is two multiply-adds per eight outputs, and the
// rest runs four lanes wide. The same filter in other roundings: it differs from the one-step form
// by far less than the 32-bit output resolves (well under -120 dB). The lanes' coefficients are
// zero where a sum stops short, so every lane does the same operations.
BiquadStep stepOf(const BiquadCoef& k) {
  const double a1 = k.a1, a2 = k.a2;
  const double h1 = -a1, h2 = a1 * a1 - a2, h3 = -a1 * h2 - a2 * h1;
  BiquadStep s;
  s.b[0] = k.b0, s.b[1] = k.b1, s.b[2] = k.b2;
  const double H[3][4] = {{0, h1, h1, h1}, {0, 0, h2, h2}, {0, 0, 0, h3}};
  for (int i = 0; i < 3; i++)
    for (int m = 0; m < 4; m++) s.H[i][m] = H[i][m];
  // P_m, Q_m from P_-1 = 1, Q_-1 = 0, P_-2 = 0, Q_-2 = 1 by the recursion itself.
  double p2 = 0, p1 = 1, q2 = 1, q1 = 0;
  for (int m = 0; m < 8; m++) {
    const double p = -a1 * p1 - a2 * p2, q = -a1 * q1 - a2 * q2;
    s.P[m] = p, s.Q[m] = q;
    p2 = p1, p1 = p, q2 = q1, q1 = q;
  }
  return s;
}

// The feed-forward part over the quantum into V[0 ..), with the three entries before V[0] zero
// (the lanes read them only through zero coefficients).
[[gnu::always_inline]] inline void feedForward(const BiquadStep& s, const float* x, double X1, double X2, double* V) {
  const double b0 = s.b[0], b1 = s.b[1], b2 = s.b[2];
  V[-3] = V[-2] = V[-1] = 0;
  V[0] = b0 * double(x[0]) + b1 * X1 + b2 * X2;
  V[1] = b0 * double(x[1]) + b1 * double(x[0]) + b2 * X1;
  for (int j = 2; j < Quantum; j++) V[j] = b0 * double(x[j]) + b1 * double(x[j - 1]) + b2 * double(x[j - 2]);
}

// w_m of four inputs from V[j] on, from a silent start.
[[gnu::always_inline]] inline double fresh4(const BiquadStep& s, const double* V, int j, int m) {
  return ((V[j + m] + s.H[0][m] * V[j + m - 1]) + s.H[1][m] * V[j + m - 2]) + s.H[2][m] * V[j + m - 3];
}

void recurBase(const BiquadStep& s, const double* V, float* y, double& Y1, double& Y2) {
  for (int j = 0; j < Quantum; j += 8) {
    double w[8], e[8];
    for (int m = 0; m < 4; m++) w[m] = fresh4(s, V, j, m);
    for (int m = 0; m < 4; m++) w[4 + m] = (fresh4(s, V, j + 4, m) + s.Q[m] * w[2]) + s.P[m] * w[3];
    for (int m = 0; m < 8; m++) e[m] = (w[m] + s.Q[m] * Y2) + s.P[m] * Y1;
    for (int m = 0; m < 8; m++) y[j + m] = float(e[m]);
    Y2 = e[6];
    Y1 = e[7];
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QV_BIQUAD_AVX2 1
// recurBase four lanes at once, with fused multiply-adds (so in other roundings than recurBase's,
// as far apart as the -120 dB above allows by a wide margin). The two outputs the next step needs
// are worked out again as scalars from the lanes' inputs, so the chain does not wait for a lane
// to be taken out of its vector.
__attribute__((target("avx2,fma"))) void recurAvx2(const BiquadStep& s, const double* V, float* y, double& Y1,
                                                   double& Y2) {
  const __m256d H1 = _mm256_loadu_pd(s.H[0]), H2 = _mm256_loadu_pd(s.H[1]), H3 = _mm256_loadu_pd(s.H[2]);
  const __m256d Pl = _mm256_loadu_pd(s.P), Ql = _mm256_loadu_pd(s.Q);
  const __m256d Ph = _mm256_loadu_pd(s.P + 4), Qh = _mm256_loadu_pd(s.Q + 4);
  const double P6 = s.P[6], P7 = s.P[7], Q6 = s.Q[6], Q7 = s.Q[7];
  double y1 = Y1, y2 = Y2;
  for (int j = 0; j < Quantum; j += 8) {
    __m256d wl = _mm256_fmadd_pd(H1, _mm256_loadu_pd(V + j - 1), _mm256_loadu_pd(V + j));
    wl = _mm256_fmadd_pd(H2, _mm256_loadu_pd(V + j - 2), wl);
    wl = _mm256_fmadd_pd(H3, _mm256_loadu_pd(V + j - 3), wl);
    __m256d wh = _mm256_fmadd_pd(H1, _mm256_loadu_pd(V + j + 3), _mm256_loadu_pd(V + j + 4));
    wh = _mm256_fmadd_pd(H2, _mm256_loadu_pd(V + j + 2), wh);
    wh = _mm256_fmadd_pd(H3, _mm256_loadu_pd(V + j + 1), wh);
    wh = _mm256_fmadd_pd(Ql, _mm256_permute4x64_pd(wl, 0xaa), wh);
    wh = _mm256_fmadd_pd(Pl, _mm256_permute4x64_pd(wl, 0xff), wh);
    const __m256d Y2v = _mm256_set1_pd(y2), Y1v = _mm256_set1_pd(y1);
    const __m256d el = _mm256_fmadd_pd(Pl, Y1v, _mm256_fmadd_pd(Ql, Y2v, wl));
    const __m256d eh = _mm256_fmadd_pd(Ph, Y1v, _mm256_fmadd_pd(Qh, Y2v, wh));
    _mm256_storeu_ps(y + j, _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(el)), _mm256_cvtpd_ps(eh), 1));
    const __m128d hi = _mm256_extractf128_pd(wh, 1);
    const double w6 = _mm_cvtsd_f64(hi), w7 = _mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi));
    const double n2 = __builtin_fma(P6, y1, __builtin_fma(Q6, y2, w6)), n1 = __builtin_fma(P7, y1, __builtin_fma(Q7, y2, w7));
    y2 = n2;
    y1 = n1;
  }
  Y1 = y1;
  Y2 = y2;
}

// recurAvx2 for two channels of one filter, their steps side by side: each channel's chain of
// two multiply-adds per eight outputs waits on its own last step only, so the two overlap where
// one alone leaves the processor waiting. Each channel takes recurAvx2's operations in its order,
// so the bits of one channel alone.
// One step of eight outputs of recurAvx2 from the two outputs before (p1, p2), which it moves on.
struct PairK {
  __m256d H1, H2, H3, Pl, Ql, Ph, Qh;
  double P6, P7, Q6, Q7;
};
__attribute__((target("avx2,fma"), always_inline)) inline void pairStep(const PairK& K, const double* V, float* y,
                                                                        int j, double& p1, double& p2) {
  __m256d wl = _mm256_fmadd_pd(K.H1, _mm256_loadu_pd(V + j - 1), _mm256_loadu_pd(V + j));
  wl = _mm256_fmadd_pd(K.H2, _mm256_loadu_pd(V + j - 2), wl);
  wl = _mm256_fmadd_pd(K.H3, _mm256_loadu_pd(V + j - 3), wl);
  __m256d wh = _mm256_fmadd_pd(K.H1, _mm256_loadu_pd(V + j + 3), _mm256_loadu_pd(V + j + 4));
  wh = _mm256_fmadd_pd(K.H2, _mm256_loadu_pd(V + j + 2), wh);
  wh = _mm256_fmadd_pd(K.H3, _mm256_loadu_pd(V + j + 1), wh);
  wh = _mm256_fmadd_pd(K.Ql, _mm256_permute4x64_pd(wl, 0xaa), wh);
  wh = _mm256_fmadd_pd(K.Pl, _mm256_permute4x64_pd(wl, 0xff), wh);
  const __m256d Y2v = _mm256_set1_pd(p2), Y1v = _mm256_set1_pd(p1);
  const __m256d el = _mm256_fmadd_pd(K.Pl, Y1v, _mm256_fmadd_pd(K.Ql, Y2v, wl));
  const __m256d eh = _mm256_fmadd_pd(K.Ph, Y1v, _mm256_fmadd_pd(K.Qh, Y2v, wh));
  _mm256_storeu_ps(y + j, _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(el)), _mm256_cvtpd_ps(eh), 1));
  const __m128d hi = _mm256_extractf128_pd(wh, 1);
  const double w6 = _mm_cvtsd_f64(hi), w7 = _mm_cvtsd_f64(_mm_unpackhi_pd(hi, hi));
  const double n2 = __builtin_fma(K.P6, p1, __builtin_fma(K.Q6, p2, w6));
  const double n1 = __builtin_fma(K.P7, p1, __builtin_fma(K.Q7, p2, w7));
  p2 = n2;
  p1 = n1;
}

// recurAvx2 for two channels of one filter, their steps side by side: each channel's chain of
// two multiply-adds per eight outputs waits on its own last step only, so the two overlap where
// one alone leaves the processor waiting. Each channel takes recurAvx2's operations in its order,
// so the bits of one channel alone.
__attribute__((target("avx2,fma"))) void recurPairAvx2(const BiquadStep& s, const double* V0, const double* V1,
                                                       float* y0, float* y1, double* Y1, double* Y2) {
  const PairK K{_mm256_loadu_pd(s.H[0]), _mm256_loadu_pd(s.H[1]), _mm256_loadu_pd(s.H[2]), _mm256_loadu_pd(s.P),
                _mm256_loadu_pd(s.Q),    _mm256_loadu_pd(s.P + 4), _mm256_loadu_pd(s.Q + 4), s.P[6],
                s.P[7],                  s.Q[6],                   s.Q[7]};
  double a1 = Y1[0], a2 = Y2[0], b1 = Y1[1], b2 = Y2[1];
  for (int j = 0; j < Quantum; j += 8) {
    pairStep(K, V0, y0, j, a1, a2);
    pairStep(K, V1, y1, j, b1, b2);
  }
  Y1[0] = a1, Y2[0] = a2, Y1[1] = b1, Y2[1] = b2;
}

// The feed-forward part with fused multiply-adds, in the recursion's roundings (see recurAvx2).
__attribute__((target("avx2,fma"))) void feedAvx2(const BiquadStep& s, const float* x, double X1, double X2,
                                                  double* V) {
  const double b0 = s.b[0], b1 = s.b[1], b2 = s.b[2];
  V[-3] = V[-2] = V[-1] = 0;
  V[0] = __builtin_fma(b0, double(x[0]), __builtin_fma(b1, X1, b2 * X2));
  V[1] = __builtin_fma(b0, double(x[1]), __builtin_fma(b1, double(x[0]), b2 * X1));
  const __m256d B0 = _mm256_set1_pd(b0), B1 = _mm256_set1_pd(b1), B2 = _mm256_set1_pd(b2);
  for (int j = 2; j < Quantum - 2; j += 4) {
    const __m256d x0 = _mm256_cvtps_pd(_mm_loadu_ps(x + j)), x1 = _mm256_cvtps_pd(_mm_loadu_ps(x + j - 1));
    const __m256d x2 = _mm256_cvtps_pd(_mm_loadu_ps(x + j - 2));
    _mm256_storeu_pd(V + j, _mm256_fmadd_pd(B0, x0, _mm256_fmadd_pd(B1, x1, _mm256_mul_pd(B2, x2))));
  }
  for (int j = Quantum - 2; j < Quantum; j++)
    V[j] = __builtin_fma(b0, double(x[j]), __builtin_fma(b1, double(x[j - 1]), b2 * double(x[j - 2])));
}

const bool haveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
}();
#endif

// One channel's quantum: x to y, with the two inputs and outputs before it.
void filterRun(const BiquadStep& s, const float* x, float* y, double& X1, double& X2, double& Y1, double& Y2) {
  alignas(32) double buf[Quantum + 4];
  double* V = buf + 4;
#if defined(QV_BIQUAD_AVX2)
  if (haveAvx2) {
    feedAvx2(s, x, X1, X2, V);
    recurAvx2(s, V, y, Y1, Y2);
  } else
#endif
  {
    feedForward(s, x, X1, X2, V);
    recurBase(s, V, y, Y1, Y2);
  }
  X1 = x[Quantum - 1];
  X2 = x[Quantum - 2];
}

// Two channels' quanta through one filter, as filterRun gives each; X1 .. Y2 hold both
// channels' states.
void filterPair(const BiquadStep& s, const float* const* x, float* const* y, double* X1, double* X2, double* Y1,
                double* Y2) {
#if defined(QV_BIQUAD_AVX2)
  if (haveAvx2) {
    alignas(32) double buf[2][Quantum + 4];
    double* V0 = buf[0] + 4;
    double* V1 = buf[1] + 4;
    feedAvx2(s, x[0], X1[0], X2[0], V0);
    feedAvx2(s, x[1], X1[1], X2[1], V1);
    recurPairAvx2(s, V0, V1, y[0], y[1], Y1, Y2);
    for (int c = 0; c < 2; c++) {
      X1[c] = x[c][Quantum - 1];
      X2[c] = x[c][Quantum - 2];
    }
    return;
  }
#endif
  for (int c = 0; c < 2; c++) filterRun(s, x[c], y[c], X1[c], X2[c], Y1[c], Y2[c]);
}

}  // namespace

BiquadNode::BiquadNode(Context& c)
    : AudioNode(c, Kind::Biquad, 1, 1),
      Frequency(*this, c, 350, 0, c.SampleRate / 2, true),
      Detune(*this, c, 0, 0, 0, true),
      Q(*this, c, 1, 0, 0, true),
      Gain(*this, c, 0, 0, 0, true),
      sr(c.SampleRate) {
  addParam(Frequency);
  addParam(Detune);
  addParam(Q);
  addParam(Gain);
  canSleep = true;
  asleep = true;
  tailQ = Frames(c.SampleRate * 0.5 / Quantum);
}

BiquadP Context::CreateBiquadFilter() {
  EditLock g(*this);
  auto n = std::shared_ptr<BiquadNode>(new BiquadNode(*this));
  adopt(n, false);
  return n;
}

void BiquadNode::SetType(std::string_view name) {
  if (!ctx) return;
  std::string t(name);
  const FilterType f = filterType(name);
  auto g = edit();
  type.swap(t);
  ftShown = f;
  g.run([this, f] { ft = f; });
}

void BiquadNode::GetFrequencyResponse(std::span<const float> freqs, std::span<float> mags,
                                      std::span<float> phases) const {
  const double dt = Detune.Value();
  const double f = Frequency.Value() * (dt != 0 ? std::exp2(dt / 1200) : 1.0);
  const BiquadCoef c = biquadCoef(ftShown, f, Q.Value(), Gain.Value(), sr);
  for (size_t i = 0; i < freqs.size(); i++) {
    const Response h = biquadResponse(c, double(freqs[i]), sr);
    if (i < mags.size()) mags[i] = float(std::hypot(h.re, h.im));
    if (i < phases.size()) phases[i] = float(std::atan2(h.im, h.re));
  }
}

void BiquadNode::process() {
  const Buf& m = mix(0);
  Buf& o = out[0];
  int n = m.N;
  const float* src[2] = {m.C[0], m.C[1]};
  static const float zeros[Quantum] = {};
  if (n > 0) {
    quiet = 0;
  } else if (++quiet > kRingOut) {
    quiet = kRingOut + 1;  // stays put rather than counting up for ever
    o.N = 0;
    for (int c = 0; c < 2; c++) x1[c] = x2[c] = y1[c] = y2[c] = 0;
    return;
  } else {
    n = 1;
    src[0] = zeros;
  }

  // Parameters that have not been rendered since the last check hold the values it saw: their
  // lines of memory are left alone.
  if (ckRun != paramsRun || ckRun == 0 || ft != ckType) {
    const double dt = Detune.values()[0];
    const double f = double(Frequency.values()[0]) * (dt != 0 ? std::exp2(dt / 1200) : 1.0);
    const double q = Q.values()[0], gain = Gain.values()[0];
    if (f != ck[0] || q != ck[1] || gain != ck[2] || sr != ck[3] || ft != ckType) {
      ck[0] = f;
      ck[1] = q;
      ck[2] = gain;
      ck[3] = sr;
      ckType = ft;
      k = biquadCoef(ft, f, q, gain, sr);
      st = stepOf(k);
    }
    ckRun = paramsRun;
  }

  o.N = n;
  double X1s[2] = {x1[0], x1[1]}, X2s[2] = {x2[0], x2[1]}, Y1s[2] = {y1[0], y1[1]}, Y2s[2] = {y2[0], y2[1]};
  if (n == 2) {
    float* const dst[2] = {o.C[0], o.C[1]};
    filterPair(st, src, dst, X1s, X2s, Y1s, Y2s);
  } else {
    filterRun(st, src[0], o.C[0], X1s[0], X2s[0], Y1s[0], Y2s[0]);
  }
  for (int c = 0; c < n; c++) {
    float* y = o.C[c];
    double X1 = X1s[c], X2 = X2s[c], Y1 = Y1s[c], Y2 = Y2s[c];
    if (std::fabs(Y1) < kFlush) Y1 = 0;
    if (std::fabs(Y2) < kFlush) Y2 = 0;
    if (!std::isfinite(Y1) || !std::isfinite(Y2) || !std::isfinite(X1) || !std::isfinite(X2)) {
      // A non-number that reached the input (or a runaway) would stay in the memory for ever.
      X1 = X2 = Y1 = Y2 = 0;
      for (int j = 0; j < Quantum; j++) y[j] = 0;
    }
    x1[c] = X1;
    x2[c] = X2;
    y1[c] = Y1;
    y2[c] = Y2;
  }
  if (n == 1) {
    x1[1] = x1[0];
    x2[1] = x2[0];
    y1[1] = y1[0];
    y2[1] = y2[0];
  }
}

}  // namespace wa

namespace wa {

void BiquadNode::fresh() {
  for (int c = 0; c < 2; c++) x1[c] = x2[c] = y1[c] = y2[c] = 0;
  quiet = 0;
}

}  // namespace wa
