// The modular synth's per-voice signal path: the five generator types into their lanes, the five
// lane effects, and the mix of the three lanes into the voice's stereo sum. Audio thread.
#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "builtin/synths/tables.h"
#include "builtin/synths/modular_engine.h"
#include "builtin/synths/svf.h"
#include "builtin/synths/wavetable.h"

namespace synths {

const double xyFmRatios[8] = {.5, 1, 1.5, 2, 3, 4, 5, 7};

namespace {

constexpr double pi = std::numbers::pi;
constexpr double twoPi = 2 * pi;

// One step of a phase. An increment of 1 or more (a bend far past the sample rate) still leaves
// the phase inside 0..1.
inline double wrap(double ph) {
  if (ph >= 1) {
    ph -= 1;
    if (ph >= 1) ph -= std::floor(ph);
  }
  return ph;
}
// U phase walks side by side, each phase before its step into at: one walk alone waits on its
// additions, U of them fill each other's waits, and each takes the steps it would alone.
template <int U>
void walks(double* ph, const double* w, double (*at)[wa::Quantum], int n) {
  double p[U];
  for (int k = 0; k < U; k++) p[k] = ph[k];
  for (int i = 0; i < n; i++)
    for (int k = 0; k < U; k++) {
      at[k][i] = p[k];
      p[k] = wrap(p[k] + w[k]);
    }
  for (int k = 0; k < U; k++) ph[k] = p[k];
}
inline double tri(double x) {
  double y = x + .25;
  y -= std::floor(y);
  return 1 - 4 * std::fabs(y - .5);
}
// A whole index from a value a file or a bend may have made anything, held to lo..hi.
inline int idx(double x, int lo, int hi) {
  if (!(x >= lo)) return lo;  // also NaN
  return x > hi ? hi : int(x);
}

// The state-variable filter over both channels at once, each channel in its own lane of a pair:
// the same operations in the same order as one channel alone, so the same bits, but the two
// recurrences run side by side instead of one after the other. z holds ic1, ic2 of the left
// channel, then of the right.
template <int Mode>
void svfPairOf(double* L, double* R, int n, double* z, double a1, double a2, double a3, double k) {
#if defined(__SSE2__)
  const svfLanes c = svfLanesOf(a1, a2, a3, k);
  __m128d ic1 = _mm_set_pd(z[2], z[0]), ic2 = _mm_set_pd(z[3], z[1]);
  for (int i = 0; i < n; i++) {
    const __m128d in = _mm_loadh_pd(_mm_load_sd(L + i), R + i);
    const __m128d y = svfPairStep<Mode>(c, in, ic1, ic2);
    _mm_storel_pd(L + i, y);
    _mm_storeh_pd(R + i, y);
  }
  _mm_storel_pd(z, ic1), _mm_storeh_pd(z + 2, ic1);
  _mm_storel_pd(z + 1, ic2), _mm_storeh_pd(z + 3, ic2);
#else
  double* xs[2] = {L, R};
  for (int c = 0; c < 2; c++) {
    double ic1 = z[2 * c], ic2 = z[2 * c + 1];
    double* x = xs[c];
    for (int i = 0; i < n; i++) {
      double in = x[i];
      double v3 = in - ic2, v1 = a1 * ic1 + a2 * v3, v2 = ic2 + a2 * ic1 + a3 * v3;
      ic1 = 2 * v1 - ic1;
      ic2 = 2 * v2 - ic2;
      x[i] = Mode == 0 ? v2 : Mode == 1 ? v1 : in - k * v1 - v2;
    }
    z[2 * c] = ic1, z[2 * c + 1] = ic2;
  }
#endif
}

// Mode 0 low-pass, 1 band-pass, anything else the high-pass.
void svfPair(double* L, double* R, int n, double* z, double a1, double a2, double a3, double k, int mode) {
  if (mode == 0) svfPairOf<0>(L, R, n, z, a1, a2, a3, k);
  else if (mode == 1) svfPairOf<1>(L, R, n, z, a1, a2, a3, k);
  else svfPairOf<2>(L, R, n, z, a1, a2, a3, k);
}

// The filter's coefficients from its two amounts (cutoff, resonance).
struct svfK {
  double a1, a2, a3, k;
};
// The cutoff's prewarped gain is kept in `cut` while a stays the same.
svfK svfKOf(double a, double b, double sr, memo& cut) {
  double g = cut.of(a, [a, sr] {
    double fc = std::min(20 * std::pow(1000.0, a), .45 * sr);
    return std::tan(pi * fc / sr);
  });
  double k = 2 - 1.96 * b;
  double a1 = 1 / (1 + g * (g + k)), a2 = g * a1, a3 = g * a2;
  return {a1, a2, a3, k};
}

#if defined(__x86_64__) && defined(__GNUC__)
// Two stereo filters at once in four lanes (the left and right of the first, then of the second),
// each lane the operations of svfPairStep in their order, so each channel gets the bits it gets
// alone; the modes may differ, the output of each pair chosen by its own.
__attribute__((target("avx2"))) void svfQuadAvx2(double* L0, double* R0, double* L1, double* R1, int n, double* z0,
                                                 double* z1, const svfK& c0, const svfK& c1, int m0, int m1) {
  const __m256d A1 = _mm256_set_pd(c1.a1, c1.a1, c0.a1, c0.a1), A2 = _mm256_set_pd(c1.a2, c1.a2, c0.a2, c0.a2);
  const __m256d A3 = _mm256_set_pd(c1.a3, c1.a3, c0.a3, c0.a3), K = _mm256_set_pd(c1.k, c1.k, c0.k, c0.k);
  const __m256d two = _mm256_set1_pd(2);
  const int64_t b0 = -int64_t(m0 == 1), b1 = -int64_t(m1 == 1);
  const int64_t h0 = -int64_t(m0 != 0 && m0 != 1), h1 = -int64_t(m1 != 0 && m1 != 1);
  const __m256d band = _mm256_castsi256_pd(_mm256_set_epi64x(b1, b1, b0, b0));
  const __m256d high = _mm256_castsi256_pd(_mm256_set_epi64x(h1, h1, h0, h0));
  __m256d ic1 = _mm256_set_pd(z1[2], z1[0], z0[2], z0[0]), ic2 = _mm256_set_pd(z1[3], z1[1], z0[3], z0[1]);
  for (int i = 0; i < n; i++) {
    const __m256d in = _mm256_set_pd(R1[i], L1[i], R0[i], L0[i]);
    const __m256d v3 = _mm256_sub_pd(in, ic2);
    const __m256d v1 = _mm256_add_pd(_mm256_mul_pd(A1, ic1), _mm256_mul_pd(A2, v3));
    const __m256d v2 = _mm256_add_pd(_mm256_add_pd(ic2, _mm256_mul_pd(A2, ic1)), _mm256_mul_pd(A3, v3));
    ic1 = _mm256_sub_pd(_mm256_mul_pd(two, v1), ic1);
    ic2 = _mm256_sub_pd(_mm256_mul_pd(two, v2), ic2);
    const __m256d hp = _mm256_sub_pd(_mm256_sub_pd(in, _mm256_mul_pd(K, v1)), v2);
    const __m256d y = _mm256_blendv_pd(_mm256_blendv_pd(v2, v1, band), hp, high);
    const __m128d lo = _mm256_castpd256_pd128(y), hi = _mm256_extractf128_pd(y, 1);
    _mm_storel_pd(L0 + i, lo), _mm_storeh_pd(R0 + i, lo);
    _mm_storel_pd(L1 + i, hi), _mm_storeh_pd(R1 + i, hi);
  }
  alignas(32) double a[4], b[4];
  _mm256_store_pd(a, ic1), _mm256_store_pd(b, ic2);
  z0[0] = a[0], z0[2] = a[1], z1[0] = a[2], z1[2] = a[3];
  z0[1] = b[0], z0[3] = b[1], z1[1] = b[2], z1[3] = b[3];
  _mm256_zeroupper();
}
#endif

// Whether two filters can run side by side (else each runs alone, in svfPair).
const bool svfQuadOk = [] {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  return bool(__builtin_cpu_supports("avx2"));
#else
  return false;
#endif
}();

void svfQuad(double* L0, double* R0, double* L1, double* R1, int n, double* z0, double* z1, const svfK& c0,
             const svfK& c1, int m0, int m1) {
#if defined(__x86_64__) && defined(__GNUC__)
  svfQuadAvx2(L0, R0, L1, R1, n, z0, z1, c0, c1, m0, m1);
#else
  svfPair(L0, R0, n, z0, c0.a1, c0.a2, c0.a3, c0.k, m0);
  svfPair(L1, R1, n, z1, c1.a1, c1.a2, c1.a3, c1.k, m1);
#endif
}

// ---- the sine of a phase ----
//
// sin(2 pi ph) from the phase's quarter: ph = q / 4 + f exactly (|f| <= 1/8), then the series of
// sin or cos at x = 2 pi f (|x| <= pi / 4) to the 15th and 16th powers, whose first left-out
// terms are below 5e-17, and the quarter's sign. The terms and their order are written once for
// both forms; no fused multiply-adds (AVX2 alone does not enable them), so each lane gives the
// plain form's bits.
constexpr double S3 = -1.0 / 6, S5 = 1.0 / 120, S7 = -1.0 / 5040, S9 = 1.0 / 362880, S11 = -1.0 / 39916800,
                 S13 = 1.0 / 6227020800, S15 = -1.0 / 1307674368000;
constexpr double C2 = -1.0 / 2, C4 = 1.0 / 24, C6 = -1.0 / 720, C8 = 1.0 / 40320, C10 = -1.0 / 3628800,
                 C12 = 1.0 / 479001600, C14 = -1.0 / 87178291200, C16 = 1.0 / 20922789888000;

double sinePlain(double ph) {
  const double q = std::nearbyint(4 * ph);
  const double x = (ph - q * .25) * twoPi, z = x * x;
  const double sn = x + x * (z * (S3 + z * (S5 + z * (S7 + z * (S9 + z * (S11 + z * (S13 + z * S15)))))));
  const double cs = 1 + z * (C2 + z * (C4 + z * (C6 + z * (C8 + z * (C10 + z * (C12 + z * (C14 + z * C16)))))));
  // The quarter as the vector conversion gives it: a value past the 32-bit range (or NaN) counts as 0.
  const int qi = q >= -2147483648.0 && q <= 2147483647.0 ? int(int64_t(q) & 3) : 0;
  const double y = qi & 1 ? cs : sn;
  return qi & 2 ? -y : y;
}

void sinesPlain(const double* ph, double* y, int n) {
  for (int i = 0; i < n; i++) y[i] = sinePlain(ph[i]);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QV_SINE_AVX2 1
__attribute__((target("avx2"))) inline __m256d c(double v) { return _mm256_set1_pd(v); }

__attribute__((target("avx2"))) void sinesAvx2(const double* ph, double* y, int n) {
  const __m256d sign = _mm256_castsi256_pd(_mm256_set1_epi64x(int64_t(0x8000000000000000ULL)));
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d p = _mm256_loadu_pd(ph + i);
    const __m256d q = _mm256_round_pd(_mm256_mul_pd(c(4), p), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256d x = _mm256_mul_pd(_mm256_sub_pd(p, _mm256_mul_pd(q, c(.25))), c(twoPi));
    const __m256d z = _mm256_mul_pd(x, x);
    __m256d s = _mm256_mul_pd(z, c(S15));
    s = _mm256_mul_pd(z, _mm256_add_pd(c(S13), s));
    s = _mm256_mul_pd(z, _mm256_add_pd(c(S11), s));
    s = _mm256_mul_pd(z, _mm256_add_pd(c(S9), s));
    s = _mm256_mul_pd(z, _mm256_add_pd(c(S7), s));
    s = _mm256_mul_pd(z, _mm256_add_pd(c(S5), s));
    s = _mm256_mul_pd(z, _mm256_add_pd(c(S3), s));
    s = _mm256_add_pd(x, _mm256_mul_pd(x, s));
    __m256d k = _mm256_mul_pd(z, c(C16));
    k = _mm256_mul_pd(z, _mm256_add_pd(c(C14), k));
    k = _mm256_mul_pd(z, _mm256_add_pd(c(C12), k));
    k = _mm256_mul_pd(z, _mm256_add_pd(c(C10), k));
    k = _mm256_mul_pd(z, _mm256_add_pd(c(C8), k));
    k = _mm256_mul_pd(z, _mm256_add_pd(c(C6), k));
    k = _mm256_mul_pd(z, _mm256_add_pd(c(C4), k));
    k = _mm256_mul_pd(z, _mm256_add_pd(c(C2), k));
    k = _mm256_add_pd(c(1), k);
    const __m256i qi = _mm256_cvtepi32_epi64(_mm_and_si128(_mm256_cvtpd_epi32(q), _mm_set1_epi32(3)));
    const __m256d odd = _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(qi, _mm256_set1_epi64x(1)),
                                                               _mm256_set1_epi64x(1)));
    const __m256d neg = _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(qi, _mm256_set1_epi64x(2)),
                                                               _mm256_set1_epi64x(2)));
    const __m256d r = _mm256_blendv_pd(s, k, odd);
    _mm256_storeu_pd(y + i, _mm256_xor_pd(r, _mm256_and_pd(neg, sign)));
  }
  // Clean upper halves before the plain code, which would otherwise pay for every instruction.
  _mm256_zeroupper();
  sinesPlain(ph + i, y + i, n - i);
}
#endif

using SinesFn = void (*)(const double*, double*, int);
const SinesFn sinesBest = [] {
#if defined(QV_SINE_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return SinesFn(sinesAvx2);
#endif
  return SinesFn(sinesPlain);
}();

}  // namespace

void xySines(const double* ph, double* y, int n, bool plain) { (plain ? sinesPlain : sinesBest)(ph, y, n); }

namespace {

void trisPlain(const double* ph, double* y, int n) {
  for (int i = 0; i < n; i++) y[i] = tri(ph[i]);
}

#if defined(QV_SINE_AVX2)
// tri in four lanes: the same operations in their order, the floor exact in both.
__attribute__((target("avx2"))) void trisAvx2(const double* ph, double* y, int n) {
  const __m256d absM = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m256d t = _mm256_add_pd(_mm256_loadu_pd(ph + i), c(.25));
    t = _mm256_sub_pd(t, _mm256_floor_pd(t));
    _mm256_storeu_pd(y + i, _mm256_sub_pd(c(1), _mm256_mul_pd(c(4), _mm256_and_pd(_mm256_sub_pd(t, c(.5)), absM))));
  }
  _mm256_zeroupper();
  trisPlain(ph + i, y + i, n - i);
}
#endif

using TrisFn = void (*)(const double*, double*, int);
const TrisFn trisBest = [] {
#if defined(QV_SINE_AVX2)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return TrisFn(trisAvx2);
#endif
  return TrisFn(trisPlain);
}();

// x[i] = 2048 * at[i] for n phases; false when one of them falls outside 0 <= x < 2048 (NaN too).
bool framePhases(const double* at, double* x, int n) {
#if defined(__SSE2__)
  const __m128d len = _mm_set1_pd(2048), zero = _mm_setzero_pd();
  __m128d ok = _mm_castsi128_pd(_mm_set1_epi64x(-1));
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    const __m128d v = _mm_mul_pd(len, _mm_loadu_pd(at + i));
    _mm_storeu_pd(x + i, v);
    ok = _mm_and_pd(ok, _mm_and_pd(_mm_cmpge_pd(v, zero), _mm_cmplt_pd(v, len)));
  }
  bool inside = _mm_movemask_pd(ok) == 3;
#else
  bool inside = true;
  int i = 0;
#endif
  for (; i < n; i++) {
    x[i] = 2048 * at[i];
    inside &= x[i] >= 0 && x[i] < 2048;
  }
  return inside;
}

}  // namespace

void xyTris(const double* ph, double* y, int n, bool plain) { (plain ? trisPlain : trisBest)(ph, y, n); }

void xyProc::gens(xyVoice& v, const std::vector<double>& eff, double e, int n) {
  const xyP& P = *p;
  for (const auto& G : P.gens) {
    bool restart = false;
    auto* sl = v.gs.find(G.key, v.g, cnt, restart);
    if (!sl) {
      starved++;
      continue;
    }
    xyGS& s = sl->s;
    if (restart) {
      s = xyGS{};
      if (G.uni > 1)
        for (double& ph : s.ph) ph = rnd();
    }
    double lvl = eff[size_t(G.t0)], shape = eff[size_t(G.t0) + 1], pitch = eff[size_t(G.t0) + 2],
           det = eff[size_t(G.t0) + 3];
    if (lvl < .001) continue;
    const double pe = 48 * (pitch - .5) / 12;
    double F = s.pitch.of(pe, [pe] { return std::exp2(pe); }) * e;
    double w = F / sr;
    int lane = std::clamp(G.lane, 0, 2);
    double* L = buf[size_t(2 * lane)].data();
    double* R = buf[size_t(2 * lane + 1)].data();
    switch (G.typ) {
      case 2: {  // fm
        double index = 8 * shape, ratio = xyFmRatios[idx(std::round(7 * det), 0, 7)];
        double ph = s.ph[0], pm = s.pm, wm = w * ratio;
        // The carrier's phase moved by the modulator's sine (in cycles), both sines by the quantum.
        double at[wa::Quantum], mod[wa::Quantum];
        for (int i = 0; i < n; i++) {
          at[i] = ph, mod[i] = pm;
          ph = wrap(ph + w);
          pm = wrap(pm + wm);
        }
        xySines(mod, mod, n);
        for (int i = 0; i < n; i++) at[i] += index * mod[i] / twoPi;
        xySines(at, at, n);
        for (int i = 0; i < n; i++) {
          double y = lvl * at[i];
          L[i] += y, R[i] += y;
        }
        s.ph[0] = ph, s.pm = pm;
        break;
      }
      case 3: {  // noise
        double gain = (1.5 - shape) * lvl, c = .02 + .98 * shape * shape;
        double nl = s.nl, nr = s.nr;
        for (int i = 0; i < n; i++) {
          double a = 2 * rnd() - 1;
          double b = 2 * rnd() - 1;
          nl += c * (a - nl);
          nr += c * ((1 - det) * a + det * b - nr);
          L[i] += gain * nl, R[i] += gain * nr;
        }
        s.nl = nl, s.nr = nr;
        break;
      }
      case 0:
      case 1: {  // wave, table
        if (G.typ == 1 && !G.tab) break;
        int N = std::clamp(G.uni, 1, 4);
        double spread = s.spread.of(det, [det] { return 60 * std::pow(det, 1.5); }), amp = lvl / std::sqrt(double(N));
        int seg = 3 * shape < 1 ? 0 : 3 * shape < 2 ? 1 : 2;
        double mix = 3 * shape - seg;
        const float *f0 = nullptr, *f1 = nullptr;
        double fm = 0;
        int r0 = 0;
        if (G.typ == 1) {
          r0 = idx(63 * shape, 0, 63);
          fm = 63 * shape - r0;
        }
        // The table and the sine-to-triangle blend read nothing but their phases, so all the
        // unison walks run first, side by side (each step of a walk needs the one before).
        double wks[4], Fks[4], at[4][wa::Quantum];
        for (int k = 0; k < N; k++) {
          double a = N < 2 ? 0 : 2.0 * k / (N - 1) - 1;
          const double x = a * spread / 1200;
          Fks[k] = F * s.ratio[k].of(x, [x] { return std::exp2(x); });
          wks[k] = Fks[k] / sr;
        }
        const bool walked = G.typ == 1 || seg == 0;
        if (walked) {
          switch (N) {
            case 1: walks<1>(s.ph, wks, at, n); break;
            case 2: walks<2>(s.ph, wks, at, n); break;
            case 3: walks<3>(s.ph, wks, at, n); break;
            default: walks<4>(s.ph, wks, at, n); break;
          }
        }
        for (int k = 0; k < N; k++) {
          double Fk = Fks[k], wk = wks[k];
          double gl = amp, gr = amp;
          if (N > 1) {
            gl = uniPans().c[N][k] * amp * std::numbers::sqrt2;
            gr = uniPans().s[N][k] * amp * std::numbers::sqrt2;
          }
          double ph = s.ph[k];
          if (G.typ == 1) {
            const int lev = int(s.lev[k].of(Fk, [this, Fk] { return idx(std::ceil(std::log2(1024 / (.5 * sr / Fk))), 0, 10); }));
            f0 = G.tab + (size_t(lev) * xzFrames + size_t(r0)) * xzLen;
            f1 = G.tab + (size_t(lev) * xzFrames + size_t(std::min(r0 + 1, 63))) * xzLen;
            // The reads go through the wavetable synth's oscillator, whose sums are these very
            // ones, in lanes where it can. A position outside the frame (only a bend far past the
            // sample rate gets near) takes the one-sample form, which holds the index to the frame.
            double xs[wa::Quantum];
            if (framePhases(at[k], xs, n)) {
              xzOscMix(f0, f1, fm, gl, gr, xs, L, R, n);
            } else {
              for (int i = 0; i < n; i++) {
                const double x = xs[i];
                int j = idx(x, 0, 2047), j2 = (j + 1) & (xzLen - 1);
                double fr = x - j;
                double u = f0[j] + fr * (f0[j2] - f0[j]);
                double vv = f1[j] + fr * (f1[j2] - f1[j]);
                double y = u + fm * (vv - u);
                L[i] += gl * y, R[i] += gr * y;
              }
            }
          } else if (seg == 0) {
            // The sines of the whole quantum at once, from its phases.
            double sn[wa::Quantum], tr[wa::Quantum];
            xySines(at[k], sn, n);
            xyTris(at[k], tr, n);
            for (int i = 0; i < n; i++) {
              double y = sn[i] + mix * (tr[i] - sn[i]);
              L[i] += gl * y, R[i] += gr * y;
            }
          } else {
            for (int i = 0; i < n; i++) {
              double B = ph + .5;
              if (B >= 1) B -= 1;
              double y;
              if (seg == 1) {
                double tr = tri(ph), saw = 2 * B - 1 - xyBlep(B, wk);
                y = tr + mix * (saw - tr);
              } else {
                double saw = 2 * B - 1 - xyBlep(B, wk);
                double sq = (ph < .5 ? 1.0 : -1.0) + xyBlep(ph, wk) - xyBlep(B, wk);
                y = saw + mix * (sq - saw);
              }
              L[i] += gl * y, R[i] += gr * y;
              ph = wrap(ph + wk);
            }
          }
          s.ph[k] = ph;
        }
        break;
      }
      default: {  // sub, and any position past the list
        double k = 1 + 4 * det, norm = 1 / xzTanh(k), ph = s.ph[0];
        double x[64], at[64], tr[64];
        for (int i0 = 0; i0 < n; i0 += 64) {
          const int m = std::min(64, n - i0);
          for (int i = 0; i < m; i++) {
            at[i] = ph;
            ph = wrap(ph + w);
          }
          xySines(at, x, m);
          xyTris(at, tr, m);
          for (int i = 0; i < m; i++) x[i] = k * ((1 - shape) * x[i] + shape * tr[i]);
          xzTanhs(x, m);
          for (int i = 0; i < m; i++) {
            double y = lvl * x[i] * norm;
            L[i0 + i] += y, R[i0 + i] += y;
          }
        }
        s.ph[0] = ph;
        break;
      }
    }
  }
}

// One effect of a lane over its quantum, in place.
void xyProc::effect(const xyFxP& fx, xyFS& s, const std::vector<double>& eff, double e, double* L, double* R, int n) {
  double a = eff[size_t(fx.t0)], b = eff[size_t(fx.t0) + 1];
  switch (fx.typ) {
    case 0: {  // filter
      const svfK c = svfKOf(a, b, sr, s.cut);
      svfPair(L, R, n, s.z, c.a1, c.a2, c.a3, c.k, fx.mode);
      break;
    }
    case 1: {  // drive
      double pre = 1 + 24 * a, post = 1 / (1 + 3 * a), c = .05 + .95 * b;
      double tl = s.tl, tr = s.tr;
      // The shaping does not depend on the smoother's state: the whole block goes through it first.
      for (int i = 0; i < n; i++) L[i] *= pre, R[i] *= pre;
      xzTanhs(L, n);
      xzTanhs(R, n);
      for (int i = 0; i < n; i++) {
        tl += c * (L[i] * post - tl);
        tr += c * (R[i] * post - tr);
        L[i] = tl, R[i] = tr;
      }
      s.tl = tl, s.tr = tr;
      break;
    }
    case 2: {  // fold
      // sin((x k + b) pi / 2), as the sine of a quarter of a cycle per unit
      double k = 1 + 7 * a;
      for (int i = 0; i < n; i++) {
        L[i] = (L[i] * k + b) * .25;
        R[i] = (R[i] * k + b) * .25;
      }
      xySines(L, L, n);
      xySines(R, R, n);
      break;
    }
    case 3: {  // crush
      double q = std::max(2.0, std::round(std::exp2((16 - 14 * a) / 2.2)));
      int h = idx(31 * b, 0, 31) + 1;
      for (int i = 0; i < n; i++) {
        if (s.hc < 1) {
          s.hl = std::round(L[i] * q) / q;
          s.hr = std::round(R[i] * q) / q;
          s.hc = h;
        }
        s.hc--;
        L[i] = s.hl, R[i] = s.hr;
      }
      break;
    }
    case 4: {  // comb
      if (s.cl.empty()) s.cl.assign(4096, 0.f), s.cr.assign(4096, 0.f);
      double D = std::max(2.0, std::min(4000.0, sr / (std::exp2(4 * (a - .5)) * e)));
      if (!(D >= 2)) D = 2;
      int d = int(D);
      double r = D - d;
      double fb = .95 * (2 * b - 1), out = std::sqrt(1 - std::fabs(fb));
      float* cl = s.cl.data();
      float* cr = s.cr.data();
      int ci = s.ci;
      for (int i = 0; i < n; i++) {
        int at = (ci - d + 4096) & 4095, at2 = (at + 4095) & 4095;
        double dl = cl[at] + r * (cl[at2] - cl[at]);
        double dr = cr[at] + r * (cr[at2] - cr[at]);
        double yl = L[i] + fb * dl, yr = R[i] + fb * dr;
        cl[ci] = float(yl), cr[ci] = float(yr);
        L[i] = yl * out, R[i] = yr * out;
        ci = (ci + 1) & 4095;
      }
      s.ci = ci;
      break;
    }
    default: break;
  }
}

void xyProc::lanes(xyVoice& v, const std::vector<double>& eff, double e, int n) {
  const xyP& P = *p;
  double* sumL = buf[6].data();
  double* sumR = buf[7].data();
  // The effects' states, found in lane order (which decides who goes without when the slots run
  // short) and restarted as they are found.
  constexpr size_t Most = 8;
  xyFS* st[3][Most] = {};
  size_t len[3] = {}, rounds = 0;
  bool side = true;
  for (size_t j = 0; j < 3; j++) {
    const xyLaneP& ln = P.lanes[j];
    if (!ln.used) continue;
    len[j] = ln.fx.size();
    rounds = std::max(rounds, len[j]);
    if (len[j] > Most) side = false;
  }
  if (side) {
    for (size_t j = 0; j < 3; j++)
      for (size_t r = 0; r < len[j]; r++) st[j][r] = fxState(v, P.lanes[j].fx[r]);
    // Two effects of one id share a state, and so must keep their order.
    for (size_t a = 0; a < 3 * Most && side; a++)
      for (size_t b = a + 1; b < 3 * Most && side; b++)
        side = !st[a / Most][a % Most] || st[a / Most][a % Most] != st[b / Most][b % Most];
    if (!side)
      for (size_t j = 0; j < 3; j++)
        for (size_t r = 0; r < len[j]; r++)
          if (st[j][r]) effect(P.lanes[j].fx[r], *st[j][r], eff, e, buf[2 * j].data(), buf[2 * j + 1].data(), n);
  } else {
    // A hand-made patch with more effects in a lane than the table holds: one lane after another.
    for (size_t j = 0; j < 3; j++) {
      if (!P.lanes[j].used) continue;
      for (const auto& f : P.lanes[j].fx)
        if (xyFS* s = fxState(v, f)) effect(f, *s, eff, e, buf[2 * j].data(), buf[2 * j + 1].data(), n);
    }
  }
  if (side) {
    // The lanes do not touch each other until they are mixed, so the effects go in rounds: the
    // first of every lane, then the second, ... Filters of two lanes in one round run side by
    // side, each its own recurrence in its own pair of vector lanes, with the bits of one alone.
    for (size_t r = 0; r < rounds; r++) {
      size_t fl[3], nf = 0;
      for (size_t j = 0; j < 3; j++) {
        if (r >= len[j] || !st[j][r]) continue;
        const xyFxP& f = P.lanes[j].fx[r];
        if (f.typ == 0 && svfQuadOk) fl[nf++] = j;
        else effect(f, *st[j][r], eff, e, buf[2 * j].data(), buf[2 * j + 1].data(), n);
      }
      size_t i = 0;
      for (; i + 2 <= nf; i += 2) {
        const size_t j0 = fl[i], j1 = fl[i + 1];
        const xyFxP &f0 = P.lanes[j0].fx[r], &f1 = P.lanes[j1].fx[r];
        const svfK c0 = svfKOf(eff[size_t(f0.t0)], eff[size_t(f0.t0) + 1], sr, st[j0][r]->cut);
        const svfK c1 = svfKOf(eff[size_t(f1.t0)], eff[size_t(f1.t0) + 1], sr, st[j1][r]->cut);
        svfQuad(buf[2 * j0].data(), buf[2 * j0 + 1].data(), buf[2 * j1].data(), buf[2 * j1 + 1].data(), n,
                st[j0][r]->z, st[j1][r]->z, c0, c1, f0.mode, f1.mode);
      }
      for (; i < nf; i++) {
        const size_t j = fl[i];
        effect(P.lanes[j].fx[r], *st[j][r], eff, e, buf[2 * j].data(), buf[2 * j + 1].data(), n);
      }
    }
  }
  for (size_t j = 0; j < 3; j++) {
    const xyLaneP& ln = P.lanes[j];
    if (!ln.used) continue;
    const double* L = buf[2 * j].data();
    const double* R = buf[2 * j + 1].data();
    double lv = eff[size_t(ln.t0)], pan = eff[size_t(ln.t0) + 1], th = pi * pan / 2;
    const double c = panCos[j].of(th, [th] { return std::cos(th); }), sn = panSin[j].of(th, [th] { return std::sin(th); });
    double gl = c * lv * std::numbers::sqrt2, gr = sn * lv * std::numbers::sqrt2;
    for (int i = 0; i < n; i++) {
      sumL[i] += L[i] * gl;
      sumR[i] += R[i] * gr;
    }
  }
}

// The state of a lane effect, restarted when it is new to the voice's note; null (counted) when
// the slots ran out.
xyFS* xyProc::fxState(xyVoice& v, const xyFxP& fx) {
  bool restart = false;
  auto* sl = v.fs.find(fx.key, v.g, cnt, restart);
  if (!sl) {
    starved++;
    return nullptr;
  }
  xyFS& s = sl->s;
  if (restart) {
    std::fill(std::begin(s.z), std::end(s.z), 0.0);
    s.ci = s.hc = 0;
    s.hl = s.hr = s.tl = s.tr = 0;
    std::fill(s.cl.begin(), s.cl.end(), 0.f);
    std::fill(s.cr.begin(), s.cr.end(), 0.f);
  }
  return &s;
}

}  // namespace synths
