// The array logarithm, exponential, sine and cosine: libmvec's AVX2 forms where the processor has
// them.
#include "wa/vmath.h"

#include <immintrin.h>

#include <cmath>

// glibc's vector variants (x86_64 vector ABI, 'd' = AVX2, four doubles); libm.so pulls in
// libmvec as needed. Each function that touches the four-lane type is marked for AVX2 itself
// (both compilers read the attribute; only one reads a target pragma).
#define QV_AVX2 __attribute__((target("avx2")))
extern "C" {
QV_AVX2 __m256d _ZGVdN4v_log(__m256d);
QV_AVX2 __m256d _ZGVdN4v_exp(__m256d);
QV_AVX2 __m256d _ZGVdN4v_sin(__m256d);
QV_AVX2 __m256d _ZGVdN4v_cos(__m256d);
QV_AVX2 __m256 _ZGVdN8v_sinf(__m256);
QV_AVX2 __m256 _ZGVdN8v_logf(__m256);
}

namespace {

// The tail of an array shorter than four goes through the same vector call on a padded copy, so
// every element of one array comes from the same routine.
template <__m256d (*F)(__m256d)>
QV_AVX2 void run4(const double* x, double* y, int n, double pad) {
  int i = 0;
  for (; i + 4 <= n; i += 4) _mm256_storeu_pd(y + i, F(_mm256_loadu_pd(x + i)));
  if (i < n) {
    alignas(32) double t[4] = {pad, pad, pad, pad};
    for (int k = i; k < n; k++) t[k - i] = x[k];
    _mm256_store_pd(t, F(_mm256_load_pd(t)));
    for (int k = i; k < n; k++) y[k] = t[k - i];
  }
}

template <__m256 (*F)(__m256)>
QV_AVX2 void run8(const float* x, float* y, int n, float pad) {
  int i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, F(_mm256_loadu_ps(x + i)));
  if (i < n) {
    alignas(32) float t[8] = {pad, pad, pad, pad, pad, pad, pad, pad};
    for (int k = i; k < n; k++) t[k - i] = x[k];
    _mm256_store_ps(t, F(_mm256_load_ps(t)));
    for (int k = i; k < n; k++) y[k] = t[k - i];
  }
}

QV_AVX2 void sinfAvx2(const float* x, float* y, int n) { run8<_ZGVdN8v_sinf>(x, y, n, 0); }
QV_AVX2 void logfAvx2(const float* x, float* y, int n) { run8<_ZGVdN8v_logf>(x, y, n, 1); }

QV_AVX2 void logAvx2(const double* x, double* y, int n) { run4<_ZGVdN4v_log>(x, y, n, 1); }
QV_AVX2 void expAvx2(const double* x, double* y, int n) { run4<_ZGVdN4v_exp>(x, y, n, 0); }
QV_AVX2 void sinAvx2(const double* x, double* y, int n) { run4<_ZGVdN4v_sin>(x, y, n, 0); }
QV_AVX2 void cosAvx2(const double* x, double* y, int n) { run4<_ZGVdN4v_cos>(x, y, n, 0); }

}  // namespace

namespace {

template <double (*F)(double)>
void runScalar(const double* x, double* y, int n) {
  for (int i = 0; i < n; i++) y[i] = F(x[i]);
}
double logD(double x) { return std::log(x); }
double expD(double x) { return std::exp(x); }
double sinD(double x) { return std::sin(x); }
double cosD(double x) { return std::cos(x); }
void sinfScalar(const float* x, float* y, int n) {
  for (int i = 0; i < n; i++) y[i] = std::sin(x[i]);
}
void logfScalar(const float* x, float* y, int n) {
  for (int i = 0; i < n; i++) y[i] = std::log(x[i]);
}

}  // namespace

namespace wa {

// The cpu model is read first: its own constructor may not have run yet.
extern const bool cpuAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

void logs(const double* x, double* y, int n) { (cpuAvx2 ? logAvx2 : runScalar<logD>)(x, y, n); }
void exps(const double* x, double* y, int n) { (cpuAvx2 ? expAvx2 : runScalar<expD>)(x, y, n); }
void sins(const double* x, double* y, int n) { (cpuAvx2 ? sinAvx2 : runScalar<sinD>)(x, y, n); }
void coss(const double* x, double* y, int n) { (cpuAvx2 ? cosAvx2 : runScalar<cosD>)(x, y, n); }
void sinsF(const float* x, float* y, int n) { (cpuAvx2 ? sinfAvx2 : sinfScalar)(x, y, n); }
void logsF(const float* x, float* y, int n) { (cpuAvx2 ? logfAvx2 : logfScalar)(x, y, n); }

}  // namespace wa
