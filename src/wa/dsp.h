// Small block helpers of the render path, written so that they vectorise.
#pragma once
#include <cstdint>

#include "wa/context.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wa {

// A frame count from a computed double: floor, NaN as 0, and clamped to what int64_t holds with
// room to add a quantum, so that no conversion of a strange value is undefined.
inline int64_t Frames(double x) {
  if (!(x == x)) return 0;
  constexpr double lim = 4.0e18;
  if (x >= lim) return int64_t(lim);
  if (x <= -lim) return -int64_t(lim);
  return int64_t(__builtin_floor(x));
}

// Whether some sample of one quantum reaches `lim` in magnitude (NaN never does): what a test of
// PeakAbs against a level asks, answered at the first loud frames instead of after the whole
// quantum. For "above a level" pass the next float above it.
inline bool Reaches(const float* s, float lim) {
#if defined(__SSE2__)
  const __m128 mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 l = _mm_set1_ps(lim);
  for (int j = 0; j < Quantum; j += 8) {
    const __m128 a = _mm_cmpge_ps(_mm_and_ps(_mm_loadu_ps(s + j), mask), l);
    const __m128 b = _mm_cmpge_ps(_mm_and_ps(_mm_loadu_ps(s + j + 4), mask), l);
    if (_mm_movemask_ps(_mm_or_ps(a, b))) return true;
  }
  return false;
#else
  for (int j = 0; j < Quantum; j++)
    if ((s[j] < 0 ? -s[j] : s[j]) >= lim) return true;
  return false;
#endif
}

// Largest absolute sample of one quantum; NaN samples are passed over.
inline float PeakAbs(const float* s) {
#if defined(__SSE2__)
  const __m128 mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 a = _mm_setzero_ps(), b = _mm_setzero_ps();
  for (int j = 0; j < Quantum; j += 8) {
    a = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(s + j), mask), a);
    b = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(s + j + 4), mask), b);
  }
  a = _mm_max_ps(a, b);
  a = _mm_max_ps(a, _mm_movehl_ps(a, a));
  a = _mm_max_ss(a, _mm_shuffle_ps(a, a, 1));
  return _mm_cvtss_f32(a);
#else
  float m = 0;
  for (int j = 0; j < Quantum; j++) {
    const float v = s[j] < 0 ? -s[j] : s[j];
    if (v > m) m = v;
  }
  return m;
#endif
}

}  // namespace wa
