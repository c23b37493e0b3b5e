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

// Whole registers (four doubles or eight floats) at a time; the tail of an array goes through
// the same vector call on a padded copy, so every element of one array comes from the same
// routine.
QV_AVX2 inline __m256d load(const double* p) { return _mm256_loadu_pd(p); }
QV_AVX2 inline __m256 load(const float* p) { return _mm256_loadu_ps(p); }
QV_AVX2 inline void store(double* p, __m256d v) { _mm256_storeu_pd(p, v); }
QV_AVX2 inline void store(float* p, __m256 v) { _mm256_storeu_ps(p, v); }

template <class T, class V, V (*F)(V)>
QV_AVX2 void runLanes(const T* x, T* y, int n, T pad) {
  constexpr int L = int(sizeof(V) / sizeof(T));
  int i = 0;
  for (; i + L <= n; i += L) store(y + i, F(load(x + i)));
  if (i < n) {
    alignas(32) T t[L];
    for (int k = 0; k < L; k++) t[k] = i + k < n ? x[i + k] : pad;
    store(t, F(load(t)));
    for (int k = i; k < n; k++) y[k] = t[k - i];
  }
}

QV_AVX2 void sinfAvx2(const float* x, float* y, int n) { runLanes<float, __m256, _ZGVdN8v_sinf>(x, y, n, 0); }
QV_AVX2 void logfAvx2(const float* x, float* y, int n) { runLanes<float, __m256, _ZGVdN8v_logf>(x, y, n, 1); }

QV_AVX2 void logAvx2(const double* x, double* y, int n) { runLanes<double, __m256d, _ZGVdN4v_log>(x, y, n, 1); }
QV_AVX2 void expAvx2(const double* x, double* y, int n) { runLanes<double, __m256d, _ZGVdN4v_exp>(x, y, n, 0); }
QV_AVX2 void sinAvx2(const double* x, double* y, int n) { runLanes<double, __m256d, _ZGVdN4v_sin>(x, y, n, 0); }
QV_AVX2 void cosAvx2(const double* x, double* y, int n) { runLanes<double, __m256d, _ZGVdN4v_cos>(x, y, n, 0); }

}  // namespace

namespace {

template <class T, T (*F)(T)>
void runScalar(const T* x, T* y, int n) {
  for (int i = 0; i < n; i++) y[i] = F(x[i]);
}
double logD(double x) { return std::log(x); }
double expD(double x) { return std::exp(x); }
double sinD(double x) { return std::sin(x); }
double cosD(double x) { return std::cos(x); }
float sinF(float x) { return std::sin(x); }
float logF(float x) { return std::log(x); }

}  // namespace

namespace wa {

// The cpu model is read first: its own constructor may not have run yet.
extern const bool cpuAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

void logs(const double* x, double* y, int n) { (cpuAvx2 ? logAvx2 : runScalar<double, logD>)(x, y, n); }
void exps(const double* x, double* y, int n) { (cpuAvx2 ? expAvx2 : runScalar<double, expD>)(x, y, n); }
void sins(const double* x, double* y, int n) { (cpuAvx2 ? sinAvx2 : runScalar<double, sinD>)(x, y, n); }
void coss(const double* x, double* y, int n) { (cpuAvx2 ? cosAvx2 : runScalar<double, cosD>)(x, y, n); }
void sinsF(const float* x, float* y, int n) { (cpuAvx2 ? sinfAvx2 : runScalar<float, sinF>)(x, y, n); }
void logsF(const float* x, float* y, int n) { (cpuAvx2 ? logfAvx2 : runScalar<float, logF>)(x, y, n); }

}  // namespace wa
