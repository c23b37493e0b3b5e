// Logarithms, exponentials and sines of whole arrays, for per-frame level, gain and pan curves.
//
// On a processor with AVX2 these run a register at a time through glibc's vector math library
// (libmvec, reached through libm); elsewhere through the scalar library calls. The vector forms
// are within 4 ulp of the scalar ones, far inside what any level or gain here needs, so a render
// differs between the two paths only in the last bits of a double. The choice is made once, when
// the library loads.
#pragma once

#include <emmintrin.h>

// glibc's two-lane exponential (x86_64 vector ABI 'b', SSE): part of the base instruction set,
// so it needs no choice here; glibc picks its own best form inside.
extern "C" __m128d _ZGVbN2v_exp(__m128d);

namespace wa {

// True where the processor runs AVX2, for callers with their own vector paths. Settled during
// static initialisation, before any render thread starts.
extern const bool cpuAvx2;

// y[i] = f(x[i]) for i < n; x and y may be the same array. Any thread; safe on the audio thread
// (no allocation, no lock).
void logs(const double* x, double* y, int n);  // natural logarithm
void exps(const double* x, double* y, int n);
void sins(const double* x, double* y, int n);
void coss(const double* x, double* y, int n);
// The same in floats, eight at a time with AVX2 (within 4 ulp of a float): for values that end
// as floats anyway, such as a gain applied to samples, and for display levels.
void sinsF(const float* x, float* y, int n);
void logsF(const float* x, float* y, int n);  // natural logarithm
// e^x of two lanes in registers, for a recursion that needs two exponentials a step (a stereo
// pair of filters): no array, no call through a choice.
inline __m128d exp2Lanes(__m128d x) { return _ZGVbN2v_exp(x); }

}  // namespace wa
