// The dynamics compressor: peak detector, programme-dependent release, gain warp and pre-delay.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "wa/compressor.h"
#include "wa/dsp.h"
#include "wa/vmath.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wa {

namespace {
constexpr int kStopAfter = 400;  // silent quanta after which the node stops working
constexpr double kFloor = 0.0001;  // peaks at or under this leave the detector's A at 1
constexpr double kLnToDb = 20 / M_LN10;
constexpr double kDbToLn = M_LN10 / 20;

// Whether two values have the same bits (a NaN is never at rest, a -0 is not a 0).
template <class T>
bool same(T a, T b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

#if defined(__SSE2__)
// m ? a : b lane by lane (m all ones or all zeros per lane).
inline __m128d pick(__m128d m, __m128d a, __m128d b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
#endif

// The logarithms of the quantum's peaks (1 for none), or zeros when no peak reaches the knee.
void peakLogs(const double* p, double top, double kneeThr, double* lnA) {
  if (top < kneeThr) {
    std::fill(lnA, lnA + Quantum, 0.0);
  } else {
    for (int j = 0; j < Quantum; j++) lnA[j] = p[j] > 0 ? p[j] : 1;
    logs(lnA, lnA, Quantum);
  }
}

// A[j] = curve(p[j]) / p[j] (1 at or under the floor) and ln A[j] in lnA, for a quantum of peaks:
// the frame-by-frame forms of saturate and lin2db to within a few ulp. The curve's two bends (the
// knee's exponential, the straight line's power of ten) each need one exponential, so one array
// exponential serves both; the line's dB of p comes from one array logarithm. Every branch's value
// is worked out and one picked by a mask, two frames at a time: the compiler keeps such selects
// as branches (it will not compute a division a branch may skip), and those mispredict on
// programme material. The lanes do the scalar operations in the scalar order, so the values are
// the same to the bit. top: the largest peak; with none on the straight line (the usual case with
// a wide knee) the line's logarithm is not needed, as no frame picks its value.
void attenuation(const CompCurve& cv, const double* p, double top, double kk, double* A, double* lnA) {
  const double linThr = cv.linThr, kneeThr = cv.kneeThr, yKneeThrDb = cv.yKneeThrDb, slope = cv.slope,
               kneeThrDb = cv.kneeThrDb;
  alignas(16) double e[Quantum];
  peakLogs(p, top, kneeThr, lnA);
#if defined(__SSE2__)
  const __m128d vLin = _mm_set1_pd(linThr), vKnee = _mm_set1_pd(kneeThr), vK = _mm_set1_pd(kk);
  const __m128d vY = _mm_set1_pd(yKneeThrDb), vS = _mm_set1_pd(slope), vKd = _mm_set1_pd(kneeThrDb);
  const __m128d vL2D = _mm_set1_pd(kLnToDb), vD2L = _mm_set1_pd(kDbToLn), one = _mm_set1_pd(1);
  const __m128d vFloor = _mm_set1_pd(kFloor), negK = _mm_set1_pd(-kk);
  for (int j = 0; j < Quantum; j += 2) {
    const __m128d x = _mm_loadu_pd(p + j);
    const __m128d knee = _mm_mul_pd(negK, _mm_sub_pd(x, vLin));
    const __m128d db = _mm_sub_pd(_mm_mul_pd(vL2D, _mm_loadu_pd(lnA + j)), vKd);
    const __m128d line = _mm_mul_pd(vD2L, _mm_add_pd(vY, _mm_mul_pd(vS, db)));
    const __m128d below = _mm_cmplt_pd(x, vLin), inKnee = _mm_cmplt_pd(x, vKnee);
    _mm_storeu_pd(e + j, _mm_andnot_pd(below, pick(inKnee, knee, line)));
  }
  exps(e, e, Quantum);
  for (int j = 0; j < Quantum; j += 2) {
    const __m128d x = _mm_loadu_pd(p + j), ej = _mm_loadu_pd(e + j);
    const __m128d knee = _mm_add_pd(vLin, _mm_div_pd(_mm_sub_pd(one, ej), vK));
    const __m128d y = pick(_mm_cmplt_pd(x, vLin), x, pick(_mm_cmplt_pd(x, vKnee), knee, ej));
    const __m128d loud = _mm_cmpgt_pd(x, vFloor);
    const __m128d a = pick(loud, _mm_div_pd(y, pick(loud, x, one)), one);
    _mm_storeu_pd(A + j, a);
    _mm_storeu_pd(lnA + j, a);
  }
#else
  for (int j = 0; j < Quantum; j++) {
    const double x = p[j];
    const double knee = -kk * (x - linThr);
    const double line = kDbToLn * (yKneeThrDb + slope * (kLnToDb * lnA[j] - kneeThrDb));
    e[j] = x < linThr ? 0 : x < kneeThr ? knee : line;
  }
  exps(e, e, Quantum);
  for (int j = 0; j < Quantum; j++) {
    const double x = p[j];
    const double knee = linThr + (1 - e[j]) / kk;
    const double y = x < linThr ? x : x < kneeThr ? knee : e[j];
    const double over = y / (x > kFloor ? x : 1);
    A[j] = x > kFloor ? over : 1;
    lnA[j] = A[j];
  }
#endif
  logs(lnA, lnA, Quantum);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QV_COMP_AVX2 1
// attenuation four frames at a time: the same operations on the same values (no FMA, and a
// blend picks what the masks pick), so the same bits.
__attribute__((target("avx2"))) void attenuationAvx2(const CompCurve& cv, const double* p, double top, double kk,
                                                     double* A, double* lnA) {
  const double linThr = cv.linThr, kneeThr = cv.kneeThr;
  alignas(32) double e[Quantum];
  peakLogs(p, top, kneeThr, lnA);
  const __m256d vLin = _mm256_set1_pd(linThr), vKnee = _mm256_set1_pd(kneeThr), vK = _mm256_set1_pd(kk);
  const __m256d vY = _mm256_set1_pd(cv.yKneeThrDb), vS = _mm256_set1_pd(cv.slope), vKd = _mm256_set1_pd(cv.kneeThrDb);
  const __m256d vL2D = _mm256_set1_pd(kLnToDb), vD2L = _mm256_set1_pd(kDbToLn), one = _mm256_set1_pd(1);
  const __m256d vFloor = _mm256_set1_pd(kFloor), negK = _mm256_set1_pd(-kk), zero = _mm256_setzero_pd();
  for (int j = 0; j < Quantum; j += 4) {
    const __m256d x = _mm256_loadu_pd(p + j);
    const __m256d knee = _mm256_mul_pd(negK, _mm256_sub_pd(x, vLin));
    const __m256d db = _mm256_sub_pd(_mm256_mul_pd(vL2D, _mm256_loadu_pd(lnA + j)), vKd);
    const __m256d line = _mm256_mul_pd(vD2L, _mm256_add_pd(vY, _mm256_mul_pd(vS, db)));
    const __m256d below = _mm256_cmp_pd(x, vLin, _CMP_LT_OS), inKnee = _mm256_cmp_pd(x, vKnee, _CMP_LT_OS);
    _mm256_store_pd(e + j, _mm256_blendv_pd(_mm256_blendv_pd(line, knee, inKnee), zero, below));
  }
  exps(e, e, Quantum);
  for (int j = 0; j < Quantum; j += 4) {
    const __m256d x = _mm256_loadu_pd(p + j), ej = _mm256_load_pd(e + j);
    const __m256d knee = _mm256_add_pd(vLin, _mm256_div_pd(_mm256_sub_pd(one, ej), vK));
    const __m256d y = _mm256_blendv_pd(_mm256_blendv_pd(ej, knee, _mm256_cmp_pd(x, vKnee, _CMP_LT_OS)), x,
                                       _mm256_cmp_pd(x, vLin, _CMP_LT_OS));
    const __m256d loud = _mm256_cmp_pd(x, vFloor, _CMP_GT_OS);
    const __m256d a = _mm256_blendv_pd(one, _mm256_div_pd(y, _mm256_blendv_pd(one, x, loud)), loud);
    _mm256_storeu_pd(A + j, a);
    _mm256_storeu_pd(lnA + j, a);
  }
  logs(lnA, lnA, Quantum);
}

// The detector's rates from ln A as the plain form below works them out, four at a time.
__attribute__((target("avx2"))) void ratesAvx2(double* rate, double detScale) {
  const __m256d two = _mm256_set1_pd(2), toDb = _mm256_set1_pd(-kLnToDb), toLn = _mm256_set1_pd(kDbToLn),
                scale = _mm256_set1_pd(detScale);
  for (int j = 0; j < Quantum; j += 4) {
    // maxpd(v, 2) is v > 2 ? v : 2, as std::max(2.0, v) (a NaN gives 2 both ways).
    const __m256d d = _mm256_max_pd(_mm256_mul_pd(toDb, _mm256_loadu_pd(rate + j)), two);
    _mm256_storeu_pd(rate + j, _mm256_mul_pd(_mm256_mul_pd(toLn, d), scale));
  }
  exps(rate, rate, Quantum);
  for (int j = 0; j < Quantum; j++) rate[j] -= 1;
}

#endif

}  // namespace

#if defined(QV_COMP_AVX2)
bool CompressorNode::wide = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#else
bool CompressorNode::wide = false;
#endif
bool CompressorNode::resting = true;

CompressorNode::CompressorNode(Context& c)
    : AudioNode(c, Kind::Compressor, 1, 1),
      Threshold(*this, c, -24, -100, 0, true),
      Knee(*this, c, 30, 0, 40, true),
      Ratio(*this, c, 12, 1, 20, true),
      Attack(*this, c, 0.003, 0, 1, true),
      Release(*this, c, 0.25, 0, 1, true),
      sr(c.SampleRate),
      meterRate(1 - std::exp(-1 / (0.325 * sr))),
      detScale(1 / (0.0025 * sr)),
      quietRate(db2lin(std::max(2.0, -lin2db(1)) * detScale) - 1) {
  addParam(Threshold);
  addParam(Knee);
  addParam(Ratio);
  addParam(Attack);
  addParam(Release);
  tailQ = 0;
}

CompressorP Context::CreateDynamicsCompressor() {
  EditLock g(*this);
  auto n = std::shared_ptr<CompressorNode>(new CompressorNode(*this));
  adopt(n, false);
  return n;
}

double CompressorNode::Reduction() {
  if (!ctx) return meterGain;
  return reduction.load(std::memory_order_relaxed);
}

void CompressorNode::process() {
  const Buf& m = mix(0);
  Buf& o = out[0];
  static const float zeros[Quantum] = {};
  int n = m.N;
  const float* in[2] = {m.C[0], m.C[1]};
  if (n > 0) {
    quiet = 0;
  } else if (++quiet > kStopAfter) {
    quiet = kStopAfter + 1;
    o.N = 0;
    return;
  } else {
    n = 1;
    in[0] = zeros;
  }
  o.N = n;

  // What follows from the parameters alone (the curve's makeup gain, the attack's frames, the
  // release zones' quartic) is worked out again only when one of them moved; the values are
  // compared, not the parameters' steadiness, so automation that settles costs nothing more.
  const float T = Threshold.values()[0], K = Knee.values()[0], R = Ratio.values()[0];
  const float att = Attack.values()[0], rel = Release.values()[0];
  if (!(T == held.T && K == held.K && R == held.R)) {
    held.k = cv.curve(T, K, R);
    held.M = std::pow(1 / cv.saturate(1, held.k), 0.6);
    held.T = T, held.K = K, held.R = R;
    rest.ok = false;
  }
  if (!(att == held.att)) {
    held.attackFrames = std::max(0.001, double(att)) * sr;
    held.att = att;
    rest.ok = false;
  }
  if (!(rel == held.rel)) {
    // The release time over the four zones: the quartic through (0, y1), (1, y2), (2, y3), (3, y4).
    const double F = sr * double(rel);
    const double y1 = 0.09 * F, y2 = 0.16 * F, y3 = 0.42 * F, y4 = 0.98 * F;
    held.pa = 0.9999999999999998 * y1 + 1.8432219684323923e-16 * y2 - 1.9373394351676423e-16 * y3 +
              8.824516011816245e-18 * y4;
    held.pb = -1.5788320352845888 * y1 + 2.3305837032074286 * y2 - 0.9141194204840429 * y3 +
              0.1623677525612032 * y4;
    held.pc = 0.5334142869106424 * y1 - 1.272736789213631 * y2 + 0.9258856042207512 * y3 -
              0.18656310191776226 * y4;
    held.pd = 0.08783463138207234 * y1 - 0.1694162967925622 * y2 + 0.08588057951595272 * y3 -
              0.00429891410546283 * y4;
    held.pe = -0.042416883008123074 * y1 + 0.1115693827987602 * y2 - 0.09764676325265872 * y3 +
              0.028494263462021576 * y4;
    held.rel = rel;
    rest.ok = false;
  }
  const double k = held.k, M = held.M, attackFrames = held.attackFrames;
  const double pa = held.pa, pb = held.pb, pc = held.pc, pd = held.pd, pe = held.pe;
  const int P = Latency();
  if (P != lastDelay) {
    lastDelay = P;
    std::memset(pre, 0, sizeof pre);
    rd = 0;
    wr = P;
  }

  // The detector's input per frame: the curve's attenuation A of the frame's peak, and the
  // detector's attack rate for that A. Neither depends on the node's state, so they are worked
  // out for the whole quantum at once, the logarithms and exponentials through the array forms.
  alignas(16) double A[Quantum], rate[Quantum], t[Quantum];
  double top = 0;
#if defined(__SSE2__)
  {
    // The peak of the channels in floats (the same maximum: a float converts to a double
    // exactly, keeping its order); a NaN sample counts as 0, as in std::max from 0.
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 hi = _mm_setzero_ps();
    for (int j = 0; j < Quantum; j += 4) {
      __m128 pk = _mm_setzero_ps();
      for (int c = 0; c < n; c++) pk = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(in[c] + j), absMask), pk);
      hi = _mm_max_ps(pk, hi);
      _mm_storeu_pd(t + j, _mm_cvtps_pd(pk));
      _mm_storeu_pd(t + j + 2, _mm_cvtps_pd(_mm_movehl_ps(pk, pk)));
    }
    hi = _mm_max_ps(hi, _mm_movehl_ps(hi, hi));
    hi = _mm_max_ss(hi, _mm_shuffle_ps(hi, hi, 1));
    top = double(_mm_cvtss_f32(hi));
  }
#else
  for (int j = 0; j < Quantum; j++) {
    double p = 0;
    for (int c = 0; c < n; c++) p = std::max(p, double(std::fabs(in[c][j])));
    t[j] = p;
    top = std::max(top, p);
  }
#endif
  const bool soft = top <= kFloor || top < cv.linThr;
  if (soft && resting && rest.ok && same(detAvg, rest.d) && same(gain, rest.g) && same(maxAttackDb, rest.top)) {
    // At rest (see Rest): the quantum's followers end where they began and W and its level are
    // the stored constants; only the meter, which may still be settling, moves.
#if defined(__SSE2__)
    const __m128d stay = _mm_set_sd(1 - meterRate), g = _mm_set_sd(rest.lw), gr = _mm_set_sd(rest.lw * meterRate);
    __m128d mg = _mm_set_sd(meterGain);
    for (int f = 0; f < Quantum; f++) {
      const __m128d next = pick(_mm_cmpgt_sd(mg, g), g, _mm_add_sd(_mm_mul_sd(mg, stay), gr));
      // A step that leaves the meter's bits as they were leaves them so for the rest.
      if (same(_mm_cvtsd_f64(next), _mm_cvtsd_f64(mg))) break;
      mg = next;
    }
    meterGain = _mm_cvtsd_f64(mg);
#else
    const double gr = rest.lw * meterRate;
    for (int f = 0; f < Quantum; f++) {
      const double next = meterGain > rest.lw ? rest.lw : meterGain * (1 - meterRate) + gr;
      if (same(next, meterGain)) break;
      meterGain = next;
    }
#endif
    float fac[Quantum];
    std::fill(fac, fac + Quantum, float(double(rest.W) * M));
    delayed(in, n, fac, P, o);
    return;
  }
  const double d0 = detAvg, g0 = gain, top0 = maxAttackDb;
  if (soft) {
    // Every frame under the threshold passes the curve unchanged and every frame at or under the
    // detector's floor counts as unchanged: A = 1 and one rate, the scalar values, so a quiet or
    // soft stretch renders as frame by frame.
    std::fill(A, A + Quantum, 1.0);
    std::fill(rate, rate + Quantum, quietRate);
  }
#if defined(QV_COMP_AVX2)
  else if (wide) {
    attenuationAvx2(cv, t, top, k, A, rate);
    ratesAvx2(rate, detScale);
  }
#endif
  else {
    attenuation(cv, t, top, k, A, rate);
#if defined(__SSE2__)
    const __m128d two = _mm_set1_pd(2), toDb = _mm_set1_pd(-kLnToDb), toLn = _mm_set1_pd(kDbToLn),
                  scale = _mm_set1_pd(detScale);
    for (int j = 0; j < Quantum; j += 2) {
      // std::max(2.0, v) is v > 2 ? v : 2, as maxpd(v, 2) (a NaN gives 2 both ways).
      const __m128d d = _mm_max_pd(_mm_mul_pd(toDb, _mm_loadu_pd(rate + j)), two);
      _mm_storeu_pd(rate + j, _mm_mul_pd(_mm_mul_pd(toLn, d), scale));
    }
#else
    for (int j = 0; j < Quantum; j++) rate[j] = kDbToLn * std::max(2.0, -kLnToDb * rate[j]) * detScale;
#endif
    exps(rate, rate, Quantum);
    for (int j = 0; j < Quantum; j++) rate[j] -= 1;
  }

  // Three followers run frame by frame, each step needing the one before: the detector, the gain
  // envelope (whose targets the detector sets once per 32 frames) and the meter of the warped
  // gain W = sin(pi/2 gain). They run side by side, 32 frames at a time, the meter a stretch
  // behind (it needs the stretch's sines), so that the processor overlaps their steps.
  // The detector falls to A at once and rises toward it by its rate: d(1 - r) + A r, both
  // products ready before the step, so that a step waits for one multiply, one add and a pick.
  // The meter likewise: m(1 - rate) + g rate, or g when it falls. (The drop to A exactly rather
  // than d + (A - d), and these rises' own rounding, differ from the plain forms in the last bits
  // of a double only.) A rate over 1 could carry the detector past 1: a quantum with one takes
  // the plain form, clamped every frame. pi/2 gain lands in t, W in W, its level in dB (for the
  // meter) in lw.
  bool plain = false;
  for (int j = 0; j < Quantum; j++) plain |= !(rate[j] <= 1);
  alignas(16) double keep[Quantum], ar[Quantum], lw[Quantum], gr[Quantum];
  for (int j = 0; j < Quantum; j++) {
    keep[j] = 1 - rate[j];
    ar[j] = A[j] * rate[j];
  }
  alignas(32) float W[Quantum];
#if defined(__SSE2__)
  const __m128d one = _mm_set_sd(1), stay = _mm_set_sd(1 - meterRate);
  __m128d mg = _mm_set_sd(meterGain);
  auto meterStep = [&](int f) {
    const __m128d g = _mm_load_sd(lw + f);
    mg = pick(_mm_cmpgt_sd(mg, g), g, _mm_add_sd(_mm_mul_sd(mg, stay), _mm_load_sd(gr + f)));
  };
#else
  double mg = meterGain;
  auto meterStep = [&](int f) { mg = mg > lw[f] ? lw[f] : mg * (1 - meterRate) + gr[f]; };
#endif
  for (int div = 0, j = 0; div < 4; div++, j += 32) {
    // The fast rise may land an ulp above 1 (A itself can, by the curve's rounding): held at 1
    // here, where the arcsine reads it.
    if (!std::isfinite(detAvg) || detAvg > 1) detAvg = 1;
    const double G = std::asin(detAvg) / (M_PI / 2);
    double D = G > 0 ? lin2db(gain / G) : NAN;
    double E;
    if (gain < G) {
      maxAttackDb = -1;
      if (!std::isfinite(D)) D = -1;
      const double x = 0.25 * (12 + std::clamp(D, -12.0, 0.0));
      const double Fr = pa + x * (pb + x * (pc + x * (pd + x * pe)));
      E = db2lin(5 / Fr);
    } else {
      if (!std::isfinite(D)) D = 1;
      if (maxAttackDb == -1 || D > maxAttackDb) maxAttackDb = D;
      E = 1 - std::pow(0.25 / std::max(0.5, maxAttackDb), 1 / attackFrames);
    }
    const bool toward = E < 1;  // else a NaN E gives 1, as the frame-by-frame form
#if defined(__SSE2__)
    __m128d d = _mm_set_sd(detAvg), gn = _mm_set_sd(gain);
    const __m128d vG = _mm_set_sd(G), vE = _mm_set_sd(E);
    for (int f = j; f < j + 32; f++) {
      gn = toward ? _mm_add_sd(gn, _mm_mul_sd(_mm_sub_sd(vG, gn), vE)) : _mm_min_sd(_mm_mul_sd(gn, vE), one);
      _mm_store_sd(t + f, _mm_mul_sd(_mm_set_sd(M_PI / 2), gn));
      const __m128d a = _mm_load_sd(A + f);
      if (plain) {
        const __m128d r = pick(_mm_cmpgt_sd(a, d), _mm_load_sd(rate + f), one);
        const __m128d avg = _mm_min_sd(_mm_add_sd(d, _mm_mul_sd(_mm_sub_sd(a, d), r)), one);
        d = std::isfinite(_mm_cvtsd_f64(avg)) ? avg : one;
      } else {
        d = pick(_mm_cmpgt_sd(a, d), _mm_add_sd(_mm_mul_sd(d, _mm_load_sd(keep + f)), _mm_load_sd(ar + f)), a);
      }
      if (div > 0) meterStep(f - 32);
    }
    detAvg = _mm_cvtsd_f64(d);
    gain = _mm_cvtsd_f64(gn);
#else
    for (int f = j; f < j + 32; f++) {
      gain = toward ? gain + (G - gain) * E : std::min(1.0, gain * E);
      t[f] = M_PI / 2 * gain;
      const double a = A[f];
      if (plain) {
        const double avg = std::min(1.0, detAvg + (a - detAvg) * (a > detAvg ? rate[f] : 1));
        detAvg = std::isfinite(avg) ? avg : 1;
      } else {
        detAvg = a > detAvg ? detAvg * keep[f] + ar[f] : a;
      }
      if (div > 0) meterStep(f - 32);
    }
#endif
    // This stretch's W and its level; W reaches 0 only if the envelope closes completely, and the
    // meter then holds its floor. W scales float samples and its level is for display, so both
    // are worked out in floats, eight at a time: W within a few ulp of a float (the output within
    // some -135 dB of the same in doubles), the reading to a float's resolution.
    alignas(32) float lf[32];
    for (int f = j; f < j + 32; f++) W[f] = float(t[f]);
    sinsF(W + j, W + j, 32);
    for (int f = j; f < j + 32; f++) lf[f - j] = W[f] > 0 ? W[f] : 1;
    logsF(lf, lf, 32);
    for (int f = j; f < j + 32; f++) {
      lw[f] = W[f] > 0 ? kLnToDb * double(lf[f - j]) : -1000;
      gr[f] = lw[f] * meterRate;
    }
  }
  for (int f = Quantum - 32; f < Quantum; f++) meterStep(f);
#if defined(__SSE2__)
  meterGain = _mm_cvtsd_f64(mg);
#else
  meterGain = mg;
#endif
  float fac[Quantum];
  for (int j = 0; j < Quantum; j++) fac[j] = float(double(W[j]) * M);
  // A soft quantum whose followers end where they began, W and its level the same in every
  // frame, is what every following soft quantum from that state renders (the same inputs to the
  // same steps) until a parameter moves: it is kept as the state at rest.
  rest.ok = soft && same(detAvg, d0) && same(gain, g0) && same(maxAttackDb, top0);
  for (int j = 1; rest.ok && j < Quantum; j++) rest.ok = same(W[j], W[0]) && same(lw[j], lw[0]);
  if (rest.ok) rest.d = d0, rest.g = g0, rest.top = top0, rest.W = W[0], rest.lw = lw[0];

  delayed(in, n, fac, P, o);
}

void CompressorNode::delayed(const float* const* in, int n, const float* fac, int P, Buf& o) {
  // The pre-delay line. A delay of a quantum or more reads only frames written before this
  // quantum, so it reads before writing; a shorter one reads frames of this quantum, written
  // first (it is at most 1023 - Quantum frames, so those writes overwrite nothing still unread).
  // Each side is at most two runs without a wrap of the ring, so the loops are plain copies.
  const int r0 = rd, w0 = wr;
  const int rn = std::min(Quantum, 1024 - r0), wn = std::min(Quantum, 1024 - w0);
  auto readOut = [&] {
    for (int c = 0; c < n; c++) {
      const float* a = pre[c] + r0;
      for (int j = 0; j < rn; j++) o.C[c][j] = a[j] * fac[j];
      for (int j = rn; j < Quantum; j++) o.C[c][j] = pre[c][j - rn] * fac[j];
    }
  };
  auto writeIn = [&] {
    for (int c = 0; c < n; c++) {
      std::memcpy(pre[c] + w0, in[c], sizeof(float) * size_t(wn));
      std::memcpy(pre[c], in[c] + wn, sizeof(float) * size_t(Quantum - wn));
    }
  };
  if (P >= Quantum) {
    readOut();
    writeIn();
  } else {
    writeIn();
    readOut();
  }
  rd = (rd + Quantum) & 1023;
  wr = (wr + Quantum) & 1023;
  reduction.store(meterGain, std::memory_order_relaxed);
}

}  // namespace wa

namespace wa {

void CompressorNode::fresh() {
  // As after a long silence: the detector has risen to 1, so nothing is reduced until the first
  // loud frame. (A new node's detector starts at 0 and rises over the release time, which would
  // make the start of a fresh render quieter than the same music in the middle of a song.)
  detAvg = 1;
  gain = 1;
  maxAttackDb = -1;
  meterGain = 0;
  reduction.store(0, std::memory_order_relaxed);
  lastDelay = -1;  // the look-ahead line is cleared as the next quantum sets it up
  quiet = 0;
  rest.ok = false;
}

int CompressorNode::Latency() const { return int(Frames(std::clamp(0.006 * sr, 0.0, 1023.0))); }

}  // namespace wa
