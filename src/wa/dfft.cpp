// The double-precision complex FFT shared by the devices, the stretch modes and analyses and the
// stem separator: radix 2, sizes up to 4096 from one table made once, larger sizes with their
// twiddles made by rotation.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>

#include "wa/fft.h"

namespace wa {

namespace {

constexpr std::array<uint8_t, 256> revBytes() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; i++) {
    int r = 0;
    for (int b = 0; b < 8; b++) r |= ((i >> b) & 1) << (7 - b);
    t[size_t(i)] = uint8_t(r);
  }
  return t;
}
constexpr std::array<uint8_t, 256> revByte = revBytes();

}  // namespace

namespace {

// The butterflies k0 .. k0 + m - 1 of every block of a stage of span h (blocks of 2h), with the
// twiddles w[0 .. m).
__attribute__((target_clones("avx2", "default"))) void butterflies(double* re, double* im, size_t n, size_t h,
                                                                   size_t k0, size_t m, const double* wr,
                                                                   const double* wi) {
  for (size_t b = 0; b < n; b += 2 * h) {
    double* __restrict ar = re + b + k0;
    double* __restrict ai = im + b + k0;
    double* __restrict br = ar + h;
    double* __restrict bi = ai + h;
    for (size_t j = 0; j < m; j++) {
      double tr = wr[j] * br[j] - wi[j] * bi[j];
      double ti = wr[j] * bi[j] + wi[j] * br[j];
      br[j] = ar[j] - tr;
      bi[j] = ai[j] - ti;
      ar[j] += tr;
      ai[j] += ti;
    }
  }
}

// Sizes past the table: twiddles made by repeated rotation, a stretch at a time on the stack.
__attribute__((target_clones("avx2", "default"))) void fftRotating(double* re, double* im, size_t n) {
  if (n < 2) return;
  // The bit-reversal permutation: the index with its low log2(n) bits in reverse order, read a
  // byte at a time from a table made at compile time (the branchy counter was a third of the time).
  int bits = 0;
  while ((size_t(1) << bits) < n) bits++;
  int bytes = (bits + 7) / 8, shift = 8 * bytes - bits;
  for (size_t i = 1; i < n; i++) {
    size_t r = 0;
    for (int q = 0; q < bytes; q++) r = (r << 8) | revByte[(i >> (8 * q)) & 0xff];
    size_t j = r >> shift;
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  // The stages of size 2 and 4 together, block by block of 4, with the same operations as the
  // general stage below: size 2 multiplies by 1 only, size 4 by 1 and by the one rotation.
  if (n == 2) {
    double tr = re[1], ti = im[1];
    re[1] = re[0] - tr;
    im[1] = im[0] - ti;
    re[0] += tr;
    im[0] += ti;
    return;
  }
  {
    const double wr = std::cos(-std::numbers::pi / 2), wi = std::sin(-std::numbers::pi / 2);
    for (size_t a = 0; a < n; a += 4) {
      double r0 = re[a], i0 = im[a], r1 = re[a + 1], i1 = im[a + 1];
      double r2 = re[a + 2], i2 = im[a + 2], r3 = re[a + 3], i3 = im[a + 3];
      double s0r = r0 + r1, s0i = i0 + i1, s1r = r0 - r1, s1i = i0 - i1;
      double s2r = r2 + r3, s2i = i2 + i3, s3r = r2 - r3, s3i = i2 - i3;
      re[a + 2] = s0r - s2r;
      im[a + 2] = s0i - s2i;
      re[a] = s0r + s2r;
      im[a] = s0i + s2i;
      double tr = wr * s3r - wi * s3i, ti = wr * s3i + wi * s3r;
      re[a + 3] = s1r - tr;
      im[a + 3] = s1i - ti;
      re[a + 1] = s1r + tr;
      im[a + 1] = s1i + ti;
    }
  }
  // The twiddles of a stage run from 1 by repeated rotation; each block of the stage would make
  // the same sequence, so it is made once per stage, a stretch at a time into a buffer on the
  // stack (nothing is allocated), and the butterflies then read it in order.
  constexpr size_t T = 256;
  double twr[T], twi[T];
  for (size_t s = 8; s <= n; s <<= 1) {
    double ang = -2 * std::numbers::pi / double(s);
    double wr = std::cos(ang), wi = std::sin(ang);
    size_t h = s / 2;
    double cr = 1, ci = 0;
    for (size_t k0 = 0; k0 < h; k0 += T) {
      size_t m = std::min(T, h - k0);
      if (m < 8) {
        for (size_t j = 0; j < m; j++) {
          twr[j] = cr;
          twi[j] = ci;
          double nr = cr * wr - ci * wi;
          ci = cr * wi + ci * wr;
          cr = nr;
        }
      } else {
        // Four rotations run side by side, each stepping by the fourth power of the step, so the
        // sequence is not one long chain of dependent multiplications.
        double r[4], i[4];
        r[0] = cr;
        i[0] = ci;
        for (int q = 1; q < 4; q++) {
          r[q] = r[q - 1] * wr - i[q - 1] * wi;
          i[q] = r[q - 1] * wi + i[q - 1] * wr;
        }
        double w2r = wr * wr - wi * wi, w2i = 2 * wr * wi;
        double w4r = w2r * w2r - w2i * w2i, w4i = 2 * w2r * w2i;
        for (size_t j = 0; j < m; j += 4)
          for (int q = 0; q < 4; q++) {
            twr[j + size_t(q)] = r[q];
            twi[j + size_t(q)] = i[q];
            double nr = r[q] * w4r - i[q] * w4i;
            i[q] = r[q] * w4i + i[q] * w4r;
            r[q] = nr;
          }
        cr = r[0];
        ci = i[0];
      }
      butterflies(re, im, n, h, k0, m, twr, twi);
    }
  }
}


// Sizes up to 4096 read their twiddles and bit reversals from one table made once: every stage of
// size 2h keeps e^(-2 pi i j / 2h), j < h, at [h, 2h), so a stage reads its twiddles in order.
constexpr int tabBits = 12;
constexpr size_t tabN = size_t(1) << tabBits;

// Every size's bit-reversal swaps, as index pairs (i < j) in ascending i: a straight run of
// swaps instead of a test a index that the branch predictor cannot learn. At most n / 2 pairs a
// size, so all sizes up to tabN fit in tabN pairs.
struct FftTab {
  double wr[tabN], wi[tabN];
  uint16_t swaps[tabN][2];
  uint16_t from[tabBits + 2];  // size 2^b's pairs are swaps[from[b]] .. swaps[from[b + 1]]
};

const FftTab& fftTab() {
  static const FftTab t = [] {
    FftTab k{};
    for (size_t h = 1; h < tabN; h <<= 1)
      for (size_t j = 0; j < h; j++) {
        double a = -std::numbers::pi * double(j) / double(h);
        k.wr[h + j] = std::cos(a);
        k.wi[h + j] = std::sin(a);
      }
    size_t at = 0;
    for (int bits = 0; bits <= tabBits; bits++) {
      k.from[bits] = uint16_t(at);
      const size_t n = size_t(1) << bits;
      for (size_t i = 1; i < n; i++) {
        size_t r = 0;
        for (int b = 0; b < bits; b++) r |= ((i >> b) & 1) << (bits - 1 - b);
        if (i < r) {
          k.swaps[at][0] = uint16_t(i);
          k.swaps[at][1] = uint16_t(r);
          at++;
        }
      }
    }
    k.from[tabBits + 1] = uint16_t(at);
    return k;
  }();
  return t;
}

// One stage of span h (blocks of 2h), twiddles from the table.
inline void fftStage2(double* re, double* im, size_t n, size_t h, const FftTab& t) {
  butterflies(re, im, n, h, 0, h, t.wr + h, t.wi + h);
}

// Two stages in one pass over the data, spans h and 2h (blocks of 4h): the same butterflies with
// the same twiddles as two single stages, so the same result, but each value is loaded and stored
// once for both. The second stage's twiddle for the upper half of a block is e^(-2 pi i (j + h)
// / 4h), read from the table at j + h.
__attribute__((target_clones("avx2", "default"))) void fftStage4(double* __restrict re, double* __restrict im, size_t n, size_t h, const FftTab& t) {
  const double* __restrict w1r = t.wr + h;
  const double* __restrict w1i = t.wi + h;
  const double* __restrict w2r = t.wr + 2 * h;
  const double* __restrict w2i = t.wi + 2 * h;
  const double* __restrict w3r = t.wr + 3 * h;
  const double* __restrict w3i = t.wi + 3 * h;
  for (size_t b = 0; b < n; b += 4 * h) {
    double* __restrict r = re + b;
    double* __restrict i = im + b;
    // The four quarters of a block never overlap, which the compiler cannot see from one base.
#pragma GCC ivdep
    for (size_t j = 0; j < h; j++) {
      const double x0r = r[j], x0i = i[j], x1r = r[j + h], x1i = i[j + h];
      const double x2r = r[j + 2 * h], x2i = i[j + 2 * h], x3r = r[j + 3 * h], x3i = i[j + 3 * h];
      const double ur = w1r[j], ui = w1i[j];
      double tr = ur * x1r - ui * x1i, ti = ur * x1i + ui * x1r;
      const double ar = x0r + tr, ai = x0i + ti, br = x0r - tr, bi = x0i - ti;
      tr = ur * x3r - ui * x3i;
      ti = ur * x3i + ui * x3r;
      const double cr = x2r + tr, ci = x2i + ti, dr = x2r - tr, di = x2i - ti;
      tr = w2r[j] * cr - w2i[j] * ci;
      ti = w2r[j] * ci + w2i[j] * cr;
      r[j] = ar + tr;
      i[j] = ai + ti;
      r[j + 2 * h] = ar - tr;
      i[j + 2 * h] = ai - ti;
      tr = w3r[j] * dr - w3i[j] * di;
      ti = w3r[j] * di + w3i[j] * dr;
      r[j + h] = br + tr;
      i[j + h] = bi + ti;
      r[j + 3 * h] = br - tr;
      i[j + 3 * h] = bi - ti;
    }
  }
}

}  // namespace

// Built for AVX2 as well as the baseline; the loader picks what the processor has.
__attribute__((target_clones("avx2", "default"))) void fftRadix2(double* re, double* im, size_t n) {
  if (n > tabN) return fftRotating(re, im, n);
  if (n < 4) return fftRotating(re, im, n);
  const FftTab& t = fftTab();
  int bits = 0;
  while ((size_t(1) << bits) < n) bits++;
  for (size_t p = t.from[bits]; p < t.from[bits + 1]; p++) {
    const size_t i = t.swaps[p][0], j = t.swaps[p][1];
    std::swap(re[i], re[j]);
    std::swap(im[i], im[j]);
  }
  // Spans 1 and 2 with the rotation by -i written out, as the general path does.
  for (size_t a = 0; a < n; a += 4) {
    double r0 = re[a], i0 = im[a], r1 = re[a + 1], i1 = im[a + 1];
    double r2 = re[a + 2], i2 = im[a + 2], r3 = re[a + 3], i3 = im[a + 3];
    double s0r = r0 + r1, s0i = i0 + i1, s1r = r0 - r1, s1i = i0 - i1;
    double s2r = r2 + r3, s2i = i2 + i3, s3r = r2 - r3, s3i = i2 - i3;
    re[a + 2] = s0r - s2r;
    im[a + 2] = s0i - s2i;
    re[a] = s0r + s2r;
    im[a] = s0i + s2i;
    re[a + 3] = s1r - s3i;
    im[a + 3] = s1i + s3r;
    re[a + 1] = s1r + s3i;
    im[a + 1] = s1i - s3r;
  }
  size_t h = 4;
  // An odd number of stages left: one alone first, then the rest in pairs.
  if ((bits - 2) % 2 == 1) {
    fftStage2(re, im, n, h, t);
    h <<= 1;
  }
  for (; h < n; h <<= 2) fftStage4(re, im, n, h, t);
}

}  // namespace wa
