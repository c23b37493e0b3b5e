// FFT plans by size, the butterfly stages (fused in pairs, vectorised per CPU) and the real FFT.
#include "wa/fft.h"

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace wa {

namespace {

// ---- inner loops, compiled once for the baseline CPU and once for AVX2 ----
// Both builds do the same operations in the same order without fused multiply-adds, so a
// transform gives the same bits on every machine; only the lane count differs.

struct Kernels {
  void (*passes)(const FftPlan&, float*, float*, bool, int, int);
  void (*packForward)(const FftPlan&, const float*, const float*, float*, float*, int);
  void (*split)(const FftPlan&, const float*, const float*, float*, float*);
  void (*joinInverse)(const FftPlan&, const float*, const float*, float*, float*, float*, float*, int);
  void (*unpack)(const float*, const float*, float*, int);
  void (*unpackHighLast)(const FftPlan&, const float*, const float*, float*);
};

// One lane: the fallback of every loop.
struct V1 {
  using T = float;
  static constexpr int W = 1;
  static T load(const float* p) { return *p; }
  static void store(float* p, T v) { *p = v; }
  static T add(T a, T b) { return a + b; }
  static T sub(T a, T b) { return a - b; }
  static T mul(T a, T b) { return a * b; }
  static T set1(float v) { return v; }
  static T rev(T v) { return v; }
  static void storePairs(float* p, T a, T b) {
    p[0] = a;
    p[1] = b;
  }
};

#if defined(__SSE2__)
#define QV_SSE_LANES                                                            \
  struct V4 {                                                                   \
    using T = __m128;                                                           \
    static constexpr int W = 4;                                                 \
    static T load(const float* p) { return _mm_loadu_ps(p); }                   \
    static void store(float* p, T v) { _mm_storeu_ps(p, v); }                   \
    static T add(T a, T b) { return _mm_add_ps(a, b); }                         \
    static T sub(T a, T b) { return _mm_sub_ps(a, b); }                         \
    static T mul(T a, T b) { return _mm_mul_ps(a, b); }                         \
    static T set1(float v) { return _mm_set1_ps(v); }                           \
    static T rev(T v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); } \
    static void storePairs(float* p, T a, T b) {                                \
      _mm_storeu_ps(p, _mm_unpacklo_ps(a, b));                                  \
      _mm_storeu_ps(p + 4, _mm_unpackhi_ps(a, b));                              \
    }                                                                           \
  };
#else
#define QV_SSE_LANES using V4 = V1;
#endif

namespace base {
QV_SSE_LANES
using V = V4;
#include "wa/fft_kernels.inc"
}  // namespace base

#if defined(__x86_64__) && defined(__GNUC__)
#define QV_HAVE_AVX2 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace avx2 {
QV_SSE_LANES
struct V {
  using T = __m256;
  static constexpr int W = 8;
  static T load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, T v) { _mm256_storeu_ps(p, v); }
  static T add(T a, T b) { return _mm256_add_ps(a, b); }
  static T sub(T a, T b) { return _mm256_sub_ps(a, b); }
  static T mul(T a, T b) { return _mm256_mul_ps(a, b); }
  static T set1(float v) { return _mm256_set1_ps(v); }
  static T rev(T v) {
    const T t = _mm256_permute_ps(v, _MM_SHUFFLE(0, 1, 2, 3));
    return _mm256_permute2f128_ps(t, t, 1);
  }
  // Four lanes from each of two places.
  static T loadHalves(const float* lo, const float* hi) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi), 1);
  }
  // a0 b0 a1 b1 ... a7 b7 at p.
  static void storePairs(float* p, T a, T b) {
    const T lo = _mm256_unpacklo_ps(a, b), hi = _mm256_unpackhi_ps(a, b);
    _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
  static void storeHalves(float* lo, float* hi, T v) {
    _mm_storeu_ps(lo, _mm256_castps256_ps128(v));
    _mm_storeu_ps(hi, _mm256_extractf128_ps(v, 1));
  }
};
#include "wa/fft_kernels.inc"
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

const Kernels baseKernels{base::passes, base::packForward, base::split, base::joinInverse, base::unpack,
                          base::unpackHighLast};

const Kernels& cpuKernels() {
  static const Kernels k = [] {
#if defined(QV_HAVE_AVX2)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
      return Kernels{avx2::passes,      avx2::packForward, avx2::split, avx2::joinInverse, avx2::unpack,
                     avx2::unpackHighLast};
#endif
    return baseKernels;
  }();
  return k;
}

// Relaxed: the switch is set before the transforms it is meant for, on the thread that runs them
// (or one that started it); either set of loops gives the same result, so a stale read is harmless.
std::atomic<bool> baselineOnly{false};

const Kernels& kernels() { return baselineOnly.load(std::memory_order_relaxed) ? baseKernels : cpuKernels(); }

std::unique_ptr<FftPlan> buildPlan(int n) {
  auto p = std::make_unique<FftPlan>();
  p->n = n;
  while ((1 << p->bits) < n) p->bits++;
  p->rev.resize(size_t(n));
  for (int j = 0; j < n; j++) {
    uint32_t r = 0;
    for (int b = 0; b < p->bits; b++)
      if (j & (1 << b)) r |= 1u << (p->bits - 1 - b);
    p->rev[size_t(j)] = r;
  }
  p->cos.resize(size_t(n / 2));
  p->sin.resize(size_t(n / 2));
  for (int j = 0; j < n / 2; j++) {
    const double a = 2 * M_PI * j / n;
    p->cos[size_t(j)] = float(std::cos(a));
    p->sin[size_t(j)] = float(std::sin(a));
  }
  p->hcos.resize(size_t(n) + 1);
  p->hsin.resize(size_t(n) + 1);
  for (int j = 0; j <= n; j++) {
    const double a = M_PI * j / n;
    p->hcos[size_t(j)] = float(std::cos(a));
    p->hsin[size_t(j)] = float(std::sin(a));
  }
  const size_t tw = size_t(std::max(n, 2));
  p->tc.assign(tw, 0.0f);
  p->ts.assign(tw, 0.0f);
  p->fsin.assign(tw, 0.0f);
  for (int s = 0; s < p->bits; s++) {
    const int q = 1 << s, e = n / (2 * q);
    for (int k = 0; k < q; k++) {
      p->tc[size_t(q + k)] = p->cos[size_t(k * e)];
      p->ts[size_t(q + k)] = p->sin[size_t(k * e)];
      p->fsin[size_t(q + k)] = -p->sin[size_t(k * e)];
    }
  }
  p->r4f.assign(size_t(std::max(3 * n, 6)), 0.0f);
  p->r4i.assign(p->r4f.size(), 0.0f);
  for (int q = 1; 4 * q <= n; q *= 2) {
    const int B = std::min(q, 8);
    for (int k = 0; k < q; k++) {
      const size_t at = size_t(6 * q + (k / B) * 6 * B + k % B);
      for (int j = 0; j < 3; j++) {
        const int mult = j == 0 ? 2 : j == 1 ? 1 : 3;
        const double a = 2 * M_PI * double(mult * k) / double(4 * q);
        const float c = float(std::cos(a)), sn = float(std::sin(a));
        p->r4f[at + size_t(2 * j * B)] = c;
        p->r4f[at + size_t((2 * j + 1) * B)] = -sn;
        p->r4i[at + size_t(2 * j * B)] = c;
        p->r4i[at + size_t((2 * j + 1) * B)] = sn;
      }
    }
  }
  return p;
}

}  // namespace

// ---- plans ----

void FftPlan::fft(float* re, float* im, bool inverse) const {
  for (int i = 0; i < n; i++) {
    const uint32_t r = rev[size_t(i)];
    if (uint32_t(i) < r) {
      std::swap(re[i], re[r]);
      std::swap(im[i], im[r]);
    }
  }
  passes(re, im, inverse, 0, bits);
}

void FftPlan::passes(float* re, float* im, bool inverse, int first, int end) const {
  first = std::max(first, 0);
  end = std::min(end, bits);
  if (first >= end) return;
  kernels().passes(*this, re, im, inverse, first, end);
}

const FftPlan* planFor(int n) {
  if (n < 1 || n > (1 << 24) || (n & (n - 1)) != 0) return nullptr;
  // Plans live for the whole program; the lock is held for the build too, so a size is never
  // built twice. Neither is ever destroyed: background workers may still transform at exit.
  static auto* mu = new std::mutex;
  static auto* cache = new std::map<int, std::unique_ptr<FftPlan>>;
  std::lock_guard<std::mutex> g(*mu);
  auto& p = (*cache)[n];
  if (!p) p = buildPlan(n);
  return p.get();
}

void fftBaseline(bool on) { baselineOnly.store(on, std::memory_order_relaxed); }
bool fftBaselineOn() { return baselineOnly.load(std::memory_order_relaxed); }

// ---- real transform ----

namespace {

// Where the halves A and B divide the stages: about halfway, at an even stage, so that the
// stages after the permutation's first two pair up into radix-4 sweeps from span 4 (which runs
// eight lanes) and an odd one out comes last, at the widest span.
int splitAt(const FftPlan& h) { return (h.bits / 2 + 1) & ~1; }

}  // namespace

Rfft::Rfft(int size) {
  if (size < 2 || size > (1 << 25) || (size & (size - 1)) != 0) return;
  n = size;
  half = planFor(n / 2);
  const size_t m = size_t(n / 2), skew = 16;
  stride = m + skew;
  buf.assign(4 * stride, 0.0f);
}

void Rfft::forward(const float* x, float* outRe, float* outIm) {
  forwardA(x);
  forwardB(outRe, outIm);
}

void Rfft::forward(const float* lo, const float* hi, float* outRe, float* outIm) {
  if (!half) return;
  kernels().packForward(*half, lo, hi, zr(), zi(), splitAt(*half));
  forwardB(outRe, outIm);
}

void Rfft::forwardA(const float* x) {
  if (!half) return;
  kernels().packForward(*half, x, x + n / 2, zr(), zi(), splitAt(*half));
}

void Rfft::forwardB(float* outRe, float* outIm) {
  if (!half) return;
  half->passes(zr(), zi(), false, splitAt(*half), half->bits);
  kernels().split(*half, zr(), zi(), outRe, outIm);
}

void Rfft::inverse(const float* inRe, const float* inIm, float* x) {
  inverseA(inRe, inIm);
  inverseB(x);
}

void Rfft::inverseA(const float* inRe, const float* inIm) {
  if (!half) return;
  kernels().joinInverse(*half, inRe, inIm, tr(), ti(), zr(), zi(), splitAt(*half));
}

void Rfft::inverseB(float* x) {
  if (!half) return;
  half->passes(zr(), zi(), true, splitAt(*half), half->bits);
  kernels().unpack(zr(), zi(), x, n / 2);
}

void Rfft::inverseHigh(const float* inRe, const float* inIm, float* x) {
  inverseA(inRe, inIm);
  inverseHighB(x);
}

void Rfft::inverseHighB(float* x) {
  if (!half) return;
  const int first = splitAt(*half), bits = half->bits, m = n / 2;
  if (bits >= 1 && ((bits - first) & 1)) {
    // The last stage is a lone radix-2 one: only its difference outputs hold the second half.
    half->passes(zr(), zi(), true, first, bits - 1);
    kernels().unpackHighLast(*half, zr(), zi(), x);
    return;
  }
  half->passes(zr(), zi(), true, first, bits);
  const float s = 1.0f / float(m);
  const float* r = zr();
  const float* i = zi();
  for (int j = 0; j < m; j++) {
    const int at = m + j;
    x[j] = ((at & 1) ? i[at / 2] : r[at / 2]) * s;
  }
}

void RFFT::Forward(const float* x, float* re, float* im) {
  if (!r.ok()) return;
  r.forward(x, re, im);
}

void RFFT::Inverse(const float* re, const float* im, float* x) {
  if (!r.ok()) return;
  r.inverse(re, im, x);
}

}  // namespace wa
