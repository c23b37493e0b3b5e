// Natural logarithms and exponentials of whole arrays, for the per-frame level and gain curves of
// the dynamics processors.
//
// On a processor with AVX2 these run four at a time through glibc's vector math library
// (libmvec, reached through libm); elsewhere through the scalar library calls. The vector forms
// are within 4 ulp of the scalar ones, far inside what any level or gain here needs, so a render
// differs between the two paths only in the last bits of a double. The choice is made once, when
// the library loads.
#pragma once

namespace dyn {

// True where the processor runs AVX2, for callers with their own vector paths. Settled during
// static initialisation, before any render thread starts.
extern const bool cpuAvx2;

// y[i] = ln(x[i]) for i < n; x and y may be the same array. Any thread; safe on the audio thread
// (no allocation, no lock).
void logs(const double* x, double* y, int n);
// y[i] = e^x[i] for i < n; x and y may be the same array. Any thread; safe on the audio thread.
void exps(const double* x, double* y, int n);

}  // namespace dyn
