// Radix-2/4 FFT plans shared by size, the in-place complex transform and the real transform, and
// the double-precision complex transform.
//
// A real transform of n points runs as a complex transform of n/2 points on the packed even and
// odd samples, then splits the spectrum; the butterfly stages go two at a time, as radix-4 sweeps.
// Each direction comes in two halves (A: packing, the permutation and the first half of the
// butterfly stages; B: the other stages and the split or join) so that a caller on the audio
// thread can spread one transform over two quanta.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace wa {

// One size's tables; built once, read-only afterwards, shared by every transform of that size.
struct FftPlan {
  int n = 0;
  int bits = 0;
  std::vector<uint32_t> rev;           // bit reversal of each index over `bits` bits
  std::vector<float> cos, sin;         // cos(2πj/n), sin(2πj/n), j < n/2
  std::vector<float> hcos, hsin;       // cos(πj/n), sin(πj/n), j ≤ n: twiddles of a real 2n transform
  // The same twiddles laid out per stage (stage s at [2^s, 2^(s+1))) so the butterflies read them
  // contiguously; fsin holds −sin for the forward direction.
  std::vector<float> tc, ts, fsin;
  // The radix-4 twiddles of stages s and s + 1 (q = 2^s, w^k = e^(∓2πik/4q)), forward and inverse,
  // at 6q: per block of min(q, 8) indices k, the cosines and signed sines of w^2k, w^k and w^3k.
  std::vector<float> r4f, r4i;

  // In place on re and im (n each); neither direction is scaled. Any thread, allocates nothing.
  void fft(float* re, float* im, bool inverse) const;
  // Butterfly stages first ≤ s < end, on data already in bit-reversed order.
  void passes(float* re, float* im, bool inverse, int first, int end) const;
};

// The plan for n (a power of two, 1 ≤ n ≤ 2^24), built on first use; null for any other n.
// Any thread but the audio thread (the first call for a size allocates under the cache lock).
const FftPlan* planFor(int n);

// The transforms' inner loops (the float ones and fftRadix2's): the widest this CPU runs (the
// default), or the baseline build's on every CPU when `on`. The two give the same bits (the same
// operations in the same order, only more lanes at a time); tests use this to check the fallback
// and compare the two. Any thread; set it before the transforms it is meant for.
void fftBaseline(bool on);
bool fftBaselineOn();

// A real transform of n points (n a power of two, 2 ≤ n ≤ 2^25) with its own scratch; one thread at
// a time. A spectrum is two arrays of n/2 + 1 values, bins 0..n/2. Every call allocates nothing.
class Rfft {
 public:
  explicit Rfft(int n);
  int size() const { return n; }
  bool ok() const { return half != nullptr; }

  // X = unscaled transform of x (n samples).
  void forward(const float* x, float* outRe, float* outIm);
  // The same for samples whose halves lie apart: x[0, n/2) at lo, x[n/2, n) at hi; the same bits
  // as forward gives the one run.
  void forward(const float* lo, const float* hi, float* outRe, float* outIm);
  void forwardA(const float* x);
  void forwardB(float* outRe, float* outIm);
  // x = inverse of X (bins 0..n/2 read; the imaginary parts of bins 0 and n/2 are ignored), so
  // that inverse(forward(x)) = x.
  void inverse(const float* inRe, const float* inIm, float* x);
  void inverseA(const float* inRe, const float* inIm);
  void inverseB(float* x);
  // Only the second half of the inverse's samples, x[0..n/2) = inverse[n/2..n), with the same
  // bits as inverse gives them (what overlap-save keeps); about half the last stage's work.
  void inverseHigh(const float* inRe, const float* inIm, float* x);
  void inverseHighB(float* x);

  // The calls from here on use p (scratchSize() floats, which only the calling thread uses) as
  // their scratch instead of the transform's own, or the own one again with null: many transforms
  // of one size called in turn on one thread then find their scratch in the nearest cache rather
  // than each fetch its own. A transform split into halves must keep one scratch for both.
  void scratchAt(float* p) { ext = p; }
  size_t scratchSize() const { return 4 * stride; }

 private:
  int n = 0;
  const FftPlan* half = nullptr;
  // The packed complex sequence (zr, zi) and the joined spectrum before its permutation (tr, ti,
  // inverse), all in one buffer, each array a few cache lines off the last's power-of-two
  // spacing so that the butterflies' streams do not fall into the same cache sets.
  // (Offsets rather than pointers, so that a copied or moved transform stays whole.)
  std::vector<float> buf;
  size_t stride = 0;
  float* ext = nullptr;  // scratch lent by the caller (see scratchAt), else null
  float* base() { return ext ? ext : buf.data(); }
  float* zr() { return base(); }
  float* zi() { return base() + stride; }
  float* tr() { return base() + 2 * stride; }
  float* ti() { return base() + 3 * stride; }
};

// The exported real transform for code outside the engine (spectra to wave tables and the like).
// A size that is not a power of two of at least 2 gives a transform of size 0 whose calls do nothing.
class RFFT {
 public:
  explicit RFFT(int n) : r(n) {}
  int Size() const { return r.ok() ? r.size() : 0; }
  // re and im receive n/2 + 1 bins.
  void Forward(const float* x, float* re, float* im);
  void Inverse(const float* re, const float* im, float* x);

 private:
  Rfft r;
};

inline std::unique_ptr<RFFT> NewRFFT(int n) { return std::make_unique<RFFT>(n); }

// The double-precision forward complex transform (kernel e^(-2 pi i k n / N), unscaled) of the
// first n entries, in place; n must be a power of two. Any thread; allocates nothing.
void fftRadix2(double* re, double* im, size_t n);
inline void fftRadix2(std::vector<double>& re, std::vector<double>& im) {
  fftRadix2(re.data(), im.data(), std::min(re.size(), im.size()));
}

}  // namespace wa
