// The shared sine table of the FM instruments: 4096 steps of one cycle and a guard entry, read
// with linear interpolation. Any thread; the table is filled before main runs.
#pragma once
#include <cstdint>

namespace devices {

// Entry k is sin(2πk/4096) for k = 0..4096, as 32-bit floats.
const float* sineTable();

// The table read at a phase in cycles: the step is truncated toward zero and wrapped by its low
// 12 bits (two's complement, so a negative phase wraps too), the rest interpolated. Safe on the
// audio thread.
inline float tableSin(const float* T, double p) {
  double x = 4096.0 * p;
  int64_t i = int64_t(x);
  int64_t j = i & 4095;
  float f = float(x - double(i));
  return T[j] + (T[j + 1] - T[j]) * f;
}

}  // namespace devices
