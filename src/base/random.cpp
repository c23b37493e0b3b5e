// The process's random source.
#include "base/random.h"

#include <random>

namespace base {

namespace {
std::mt19937_64& gen() {
  static std::mt19937_64 g{std::random_device{}() ^ (uint64_t(std::random_device{}()) << 32)};
  return g;
}
}  // namespace

// The top 53 bits fit a double exactly, so the largest result is 1 - 2^-53, never 1.
double rnd() { return double(gen()() >> 11) * 0x1.0p-53; }

int64_t rndInt(int64_t n) {
  if (n <= 0) return 0;
  // The distribution includes both ends, hence the - 1: n = 6 draws 0 to 5.
  return int64_t(std::uniform_int_distribution<uint64_t>(0, uint64_t(n) - 1)(gen()));
}

void rndSeed(uint64_t seed) { gen().seed(seed); }

}  // namespace base
