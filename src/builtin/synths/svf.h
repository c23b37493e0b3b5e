// One step of the synthesisers' state-variable filter on a stereo pair, the left channel in the
// low lane and the right in the high one: the same operations in the same order as one channel
// alone, so the same bits, with the two recurrences side by side. Mode 1 band pass, 2 high pass,
// anything else low pass.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

namespace synths {

struct svfLanes {
  __m128d a1, a2, a3, k;
};

inline svfLanes svfLanesOf(double a1, double a2, double a3, double k) {
  return {_mm_set1_pd(a1), _mm_set1_pd(a2), _mm_set1_pd(a3), _mm_set1_pd(k)};
}

template <int Mode>
inline __m128d svfPairStep(const svfLanes& c, __m128d in, __m128d& ic1, __m128d& ic2) {
  const __m128d two = _mm_set1_pd(2);
  const __m128d v3 = _mm_sub_pd(in, ic2);
  const __m128d v1 = _mm_add_pd(_mm_mul_pd(c.a1, ic1), _mm_mul_pd(c.a2, v3));
  const __m128d v2 = _mm_add_pd(_mm_add_pd(ic2, _mm_mul_pd(c.a2, ic1)), _mm_mul_pd(c.a3, v3));
  ic1 = _mm_sub_pd(_mm_mul_pd(two, v1), ic1);
  ic2 = _mm_sub_pd(_mm_mul_pd(two, v2), ic2);
  if constexpr (Mode == 1) return v1;
  else if constexpr (Mode == 2) return _mm_sub_pd(_mm_sub_pd(in, _mm_mul_pd(c.k, v1)), v2);
  else return v2;
}

}  // namespace synths

#endif
