// The last result of a pure function, kept while its arguments stay the same to the bit: what a
// voice works out each quantum from settings that rarely move (a detune's curve, the band level of
// a pitch) without calling the library again. The result is the function's own, so the bits are
// those of calling it every time. Where the processor runs; plain data, no allocation.
#pragma once
#include <bit>
#include <cstdint>

namespace synths {

struct memo {
  uint64_t a = 0, b = 0;
  bool has = false;
  double v = 0;
  template <class F>
  double of(double x, double y, F f) {
    const uint64_t ka = std::bit_cast<uint64_t>(x), kb = std::bit_cast<uint64_t>(y);
    if (!has || ka != a || kb != b) has = true, a = ka, b = kb, v = f();
    return v;
  }
  template <class F>
  double of(double x, F f) {
    return of(x, 0.0, f);
  }
};

// The constant-power pan of unison voice k of u (1 < u <= 5), spread from left to right:
// cos and sin of pi / 4 (1 + .8 b), b running -1 .. 1. Worked out once, as each quantum did.
struct uniPan {
  double c[6][5] = {}, s[6][5] = {};
};
const uniPan& uniPans();

}  // namespace synths
