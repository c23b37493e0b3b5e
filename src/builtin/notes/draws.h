// A note device's own random source, for the draws in its note path.
#pragma once
#include <algorithm>
#include <cstdint>
#include <random>

#include "base/random.h"

namespace notes {

// Uniform numbers in [0, 1), made as the process's source makes them, from a generator of the
// device's own: seeded from the process's source when the device is made (one draw of it) and
// again by a fresh start, so what a render started fresh draws does not depend on what the
// process drew before. Main thread.
struct ownDraws {
  std::mt19937_64 g{0};
  void seed(uint64_t s) { g.seed(s); }
  void seedFromProcess() { g.seed(uint64_t(base::rnd() * 0x1.0p53)); }
  double operator()() { return double(g() >> 11) * 0x1.0p-53; }
  // A uniform whole number in [0, n) from one draw.
  int pick(int n) { return n <= 0 ? 0 : std::min(n - 1, int((*this)() * n)); }
};

}  // namespace notes
