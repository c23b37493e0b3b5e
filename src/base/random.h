// The process's random source: uniform numbers for everything that draws at random (the splash
// pick, device randomizers, generators). Seeded differently on every start; tests seed it.
// Main thread only.
#pragma once
#include <cstdint>

namespace base {

// A uniform number in [0, 1).
double rnd();
// A uniform whole number in [0, n); 0 when n <= 0.
int64_t rndInt(int64_t n);
// Restarts the sequence from a seed (tests).
void rndSeed(uint64_t seed);

}  // namespace base
