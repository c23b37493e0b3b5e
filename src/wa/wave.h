// Band-limited wave tables of periodic waves: building from Fourier coefficients, table choice.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace wa {

// Samples per table for a sample rate: 2048 up to 24 kHz, 4096 up to 88.2 kHz, else 8192.
int waveSize(double sampleRate);

// A series of tables of one wave, each with fewer harmonics than the one before (400 cents
// apart), so that an oscillator can pick two whose harmonics all lie below half the rate. Built
// once, then shared read-only (by every oscillator of one type in a context).
struct PeriodicWave {
  int size = 0;
  int ranges = 0;
  double cents = 400;
  double lowest = 0;                 // frequency whose highest table-0 harmonic lies at rate/2
  int bandKi = 0;                    // 1 - 3·log2(lowest): its floor and the rest (see bands())
  float bandKf = 0;
  // ranges tables of size samples and one more that repeats the first, table 0 the fullest
  std::vector<const float*> tabs;
  std::vector<std::vector<float>> store;  // the distinct tables; tabs points into them
  // pairs[t]: tables t and t + 1 (the last: itself twice) interleaved, sample by sample, with the
  // extra sample: one read finds a sample and the next of both tables a frequency crossfades.
  // All of them lie in pairStore, pair t at t * pairStride, so that frames reading different
  // tables index one array.
  std::vector<const float*> pairs;
  std::vector<float> pairStore;
  int pairStride = 0;

  PeriodicWave() = default;
  PeriodicWave(const PeriodicWave&) = delete;
  PeriodicWave& operator=(const PeriodicWave&) = delete;

  struct Pick {
    const float* more;  // table with more harmonics
    const float* fewer; // table with fewer harmonics
    float frac;         // crossfade from `more` towards `fewer`
    const float* pair;  // more and fewer interleaved (PeriodicWave::pairs)
  };
  // The tables for a frequency in Hz (negative runs the same tables). Audio side, no allocation.
  Pick tables(double f) const;
  // The same choice for n frequencies at once, without a logarithm call: band[i] is the index of
  // the `more` table and frac[i] the crossfade, as tables(f[i]) gives them (the crossfade within
  // 1e-6). Audio side, no allocation.
  void bands(const double* f, int n, int32_t* band, float* frac) const;
};

// Builds the tables of a wave from real (cosine) and imaginary (sine) coefficients, index 0 unused,
// at the wave size of the rate; normalised to a peak of 1 over table 0 when `normalise`. Main or
// background thread (allocates).
std::shared_ptr<PeriodicWave> buildWave(std::span<const float> real, std::span<const float> imag, double sampleRate,
                                        bool normalise);

// The basic shapes: "square", "sawtooth", "triangle"; "sine" and every other name give a sine.
std::shared_ptr<PeriodicWave> makeBasic(std::string_view type, double sampleRate);

}  // namespace wa
