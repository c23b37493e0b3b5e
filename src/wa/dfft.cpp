// The double-precision complex FFT shared by the devices, the stretch modes and analyses and the
// stem separator: sizes up to 4096 from one table made once (the first two stages fused with the
// bit reversal, then radix-4 sweeps), larger sizes radix 2 with their twiddles made by rotation.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>

#include "wa/fft.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QV_DFFT_AVX2 1
#endif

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
  double w3r[tabN], w3i[tabN];  // a radix-4 sweep of span h (blocks of 4h) at [h, 2h): e^(-2 pi i 3j / 4h)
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
        const double a3 = -std::numbers::pi * double(3 * j) / double(2 * h);
        k.w3r[h + j] = std::cos(a3);
        k.w3i[h + j] = std::sin(a3);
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

// Two stages in one pass over the data, spans h and 2h (blocks of 4h), as one radix-4 sweep: the
// four sub-transforms of a block (of the samples 4m, 4m + 2, 4m + 1, 4m + 3) meet with the twiddles
// w^2j, w^j and w^3j (w = e^(-2 pi i / 4h)) and the rotations by -i written out, three complex
// products per four points where two radix-2 stages take four.
__attribute__((target_clones("avx2", "default"))) void fftStage4(double* __restrict re, double* __restrict im, size_t n, size_t h, const FftTab& t) {
  const double* __restrict w1r = t.wr + 2 * h;
  const double* __restrict w1i = t.wi + 2 * h;
  const double* __restrict w2r = t.wr + h;
  const double* __restrict w2i = t.wi + h;
  const double* __restrict w3r = t.w3r + h;
  const double* __restrict w3i = t.w3i + h;
  for (size_t b = 0; b < n; b += 4 * h) {
    double* __restrict r = re + b;
    double* __restrict i = im + b;
    // The four quarters of a block never overlap, which the compiler cannot see from one base.
#pragma GCC ivdep
    for (size_t j = 0; j < h; j++) {
      const double x0r = r[j], x0i = i[j], x1r = r[j + h], x1i = i[j + h];
      const double x2r = r[j + 2 * h], x2i = i[j + 2 * h], x3r = r[j + 3 * h], x3i = i[j + 3 * h];
      const double y1r = w2r[j] * x1r - w2i[j] * x1i, y1i = w2r[j] * x1i + w2i[j] * x1r;
      const double y2r = w1r[j] * x2r - w1i[j] * x2i, y2i = w1r[j] * x2i + w1i[j] * x2r;
      const double y3r = w3r[j] * x3r - w3i[j] * x3i, y3i = w3r[j] * x3i + w3i[j] * x3r;
      const double a0r = x0r + y1r, a0i = x0i + y1i, a1r = x0r - y1r, a1i = x0i - y1i;
      const double b0r = y2r + y3r, b0i = y2i + y3i, b1r = y2r - y3r, b1i = y2i - y3i;
      r[j] = a0r + b0r;
      i[j] = a0i + b0i;
      r[j + 2 * h] = a0r - b0r;
      i[j + 2 * h] = a0i - b0i;
      r[j + h] = a1r + b1i;
      i[j + h] = a1i - b1r;
      r[j + 3 * h] = a1r - b1i;
      i[j + 3 * h] = a1i + b1r;
    }
  }
}

// Spans 1 and 2, before the bit reversal: the four values a block of 4 will hold after it, x[r],
// x[r + n/2], x[r + n/4] and x[r + 3n/4] (r < n/4), meet where they stand, and each result goes to
// the place the reversal moves to its position in the block. The same operations as the two
// stages after the reversal, but on four contiguous runs, which vectorise.
__attribute__((target_clones("avx2", "default"))) void fftFirst4(double* __restrict re, double* __restrict im, size_t n) {
  const size_t q = n / 4;
  double* __restrict r0 = re;
  double* __restrict r1 = re + q;
  double* __restrict r2 = re + 2 * q;
  double* __restrict r3 = re + 3 * q;
  double* __restrict i0 = im;
  double* __restrict i1 = im + q;
  double* __restrict i2 = im + 2 * q;
  double* __restrict i3 = im + 3 * q;
  for (size_t k = 0; k < q; k++) {
    const double s0r = r0[k] + r2[k], s0i = i0[k] + i2[k], s1r = r0[k] - r2[k], s1i = i0[k] - i2[k];
    const double s2r = r1[k] + r3[k], s2i = i1[k] + i3[k], s3r = r1[k] - r3[k], s3i = i1[k] - i3[k];
    r0[k] = s0r + s2r;
    i0[k] = s0i + s2i;
    r1[k] = s0r - s2r;
    i1[k] = s0i - s2i;
    r2[k] = s1r + s3i;
    i2[k] = s1i - s3r;
    r3[k] = s1r - s3i;
    i3[k] = s1i + s3r;
  }
}


#if defined(QV_DFFT_AVX2)
// The AVX2 kernels below do the operations of the portable ones in the same order, four lanes at
// a time and without fused multiply-adds, so both give the same bits.
const bool haveAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

// Rows p0..p3 of a 4x4 tile to its columns.
__attribute__((target("avx2"), always_inline)) inline void transpose4(__m256d& p0, __m256d& p1, __m256d& p2,
                                                                   __m256d& p3) {
  const __m256d t0 = _mm256_unpacklo_pd(p0, p1), t1 = _mm256_unpackhi_pd(p0, p1);
  const __m256d t2 = _mm256_unpacklo_pd(p2, p3), t3 = _mm256_unpackhi_pd(p2, p3);
  p0 = _mm256_permute2f128_pd(t0, t2, 0x20);
  p1 = _mm256_permute2f128_pd(t1, t3, 0x20);
  p2 = _mm256_permute2f128_pd(t0, t2, 0x31);
  p3 = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// fftFirst4 and the bit reversal in one pass, n >= 16. An index splits into its top two bits a,
// its middle bits b and its low two bits c; the reversal takes (a, b, c) to (rev c, rev b, rev a),
// so the tile of a middle b (four rows a of four contiguous c) lands transposed on the tile of
// rev b. The rows of a tile are the four values fftFirst4 combines, a column at a time: each tile
// is loaded, combined down its columns, transposed and stored on its partner's place.
struct Tile {
  __m256d r[4], i[4];
};

__attribute__((target("avx2"), always_inline)) inline Tile firstTile(const double* re, const double* im, size_t q) {
  Tile x;
  __m256d r0 = _mm256_loadu_pd(re), r1 = _mm256_loadu_pd(re + q), r2 = _mm256_loadu_pd(re + 2 * q),
          r3 = _mm256_loadu_pd(re + 3 * q);
  __m256d i0 = _mm256_loadu_pd(im), i1 = _mm256_loadu_pd(im + q), i2 = _mm256_loadu_pd(im + 2 * q),
          i3 = _mm256_loadu_pd(im + 3 * q);
  const __m256d s0r = _mm256_add_pd(r0, r2), s0i = _mm256_add_pd(i0, i2);
  const __m256d s1r = _mm256_sub_pd(r0, r2), s1i = _mm256_sub_pd(i0, i2);
  const __m256d s2r = _mm256_add_pd(r1, r3), s2i = _mm256_add_pd(i1, i3);
  const __m256d s3r = _mm256_sub_pd(r1, r3), s3i = _mm256_sub_pd(i1, i3);
  // Row a of the combined tile goes to column rev a: rows 0, 2, 1, 3 into the transpose.
  x.r[0] = _mm256_add_pd(s0r, s2r);
  x.i[0] = _mm256_add_pd(s0i, s2i);
  x.r[2] = _mm256_sub_pd(s0r, s2r);
  x.i[2] = _mm256_sub_pd(s0i, s2i);
  x.r[1] = _mm256_add_pd(s1r, s3i);
  x.i[1] = _mm256_sub_pd(s1i, s3r);
  x.r[3] = _mm256_sub_pd(s1r, s3i);
  x.i[3] = _mm256_add_pd(s1i, s3r);
  transpose4(x.r[0], x.r[1], x.r[2], x.r[3]);
  transpose4(x.i[0], x.i[1], x.i[2], x.i[3]);
  return x;
}

// Column c of the transposed tile is row rev c of its new place: rows 0, 2, 1, 3.
__attribute__((target("avx2"), always_inline)) inline void putTile(const Tile& x, double* re, double* im, size_t q) {
  _mm256_storeu_pd(re, x.r[0]);
  _mm256_storeu_pd(re + q, x.r[2]);
  _mm256_storeu_pd(re + 2 * q, x.r[1]);
  _mm256_storeu_pd(re + 3 * q, x.r[3]);
  _mm256_storeu_pd(im, x.i[0]);
  _mm256_storeu_pd(im + q, x.i[2]);
  _mm256_storeu_pd(im + 2 * q, x.i[1]);
  _mm256_storeu_pd(im + 3 * q, x.i[3]);
}

__attribute__((target("avx2"))) void firstAvx2(double* re, double* im, size_t n, int bits) {
  const size_t q = n / 4, tiles = q / 4;
  const int m = bits - 4;  // middle bits, 0 .. 8
  for (size_t b = 0; b < tiles; b++) {
    const size_t rb = m == 0 ? 0 : size_t(revByte[b] >> (8 - m));
    if (rb < b) continue;
    const Tile x = firstTile(re + 4 * b, im + 4 * b, q);
    if (rb == b) {
      putTile(x, re + 4 * b, im + 4 * b, q);
      continue;
    }
    const Tile y = firstTile(re + 4 * rb, im + 4 * rb, q);
    putTile(x, re + 4 * rb, im + 4 * rb, q);
    putTile(y, re + 4 * b, im + 4 * b, q);
  }
}

// fftStage4 four butterflies at a time (h a multiple of 4).
__attribute__((target("avx2"))) void stage4Avx2(double* re, double* im, size_t n, size_t h, const FftTab& t) {
  const double* w1r = t.wr + 2 * h;
  const double* w1i = t.wi + 2 * h;
  const double* w2r = t.wr + h;
  const double* w2i = t.wi + h;
  const double* w3r = t.w3r + h;
  const double* w3i = t.w3i + h;
  for (size_t b = 0; b < n; b += 4 * h) {
    double* r = re + b;
    double* i = im + b;
    for (size_t j = 0; j < h; j += 4) {
      const __m256d x0r = _mm256_loadu_pd(r + j), x0i = _mm256_loadu_pd(i + j);
      const __m256d x1r = _mm256_loadu_pd(r + j + h), x1i = _mm256_loadu_pd(i + j + h);
      const __m256d x2r = _mm256_loadu_pd(r + j + 2 * h), x2i = _mm256_loadu_pd(i + j + 2 * h);
      const __m256d x3r = _mm256_loadu_pd(r + j + 3 * h), x3i = _mm256_loadu_pd(i + j + 3 * h);
      __m256d wr = _mm256_loadu_pd(w2r + j), wi = _mm256_loadu_pd(w2i + j);
      const __m256d y1r = _mm256_sub_pd(_mm256_mul_pd(wr, x1r), _mm256_mul_pd(wi, x1i));
      const __m256d y1i = _mm256_add_pd(_mm256_mul_pd(wr, x1i), _mm256_mul_pd(wi, x1r));
      wr = _mm256_loadu_pd(w1r + j);
      wi = _mm256_loadu_pd(w1i + j);
      const __m256d y2r = _mm256_sub_pd(_mm256_mul_pd(wr, x2r), _mm256_mul_pd(wi, x2i));
      const __m256d y2i = _mm256_add_pd(_mm256_mul_pd(wr, x2i), _mm256_mul_pd(wi, x2r));
      wr = _mm256_loadu_pd(w3r + j);
      wi = _mm256_loadu_pd(w3i + j);
      const __m256d y3r = _mm256_sub_pd(_mm256_mul_pd(wr, x3r), _mm256_mul_pd(wi, x3i));
      const __m256d y3i = _mm256_add_pd(_mm256_mul_pd(wr, x3i), _mm256_mul_pd(wi, x3r));
      const __m256d a0r = _mm256_add_pd(x0r, y1r), a0i = _mm256_add_pd(x0i, y1i);
      const __m256d a1r = _mm256_sub_pd(x0r, y1r), a1i = _mm256_sub_pd(x0i, y1i);
      const __m256d b0r = _mm256_add_pd(y2r, y3r), b0i = _mm256_add_pd(y2i, y3i);
      const __m256d b1r = _mm256_sub_pd(y2r, y3r), b1i = _mm256_sub_pd(y2i, y3i);
      _mm256_storeu_pd(r + j, _mm256_add_pd(a0r, b0r));
      _mm256_storeu_pd(i + j, _mm256_add_pd(a0i, b0i));
      _mm256_storeu_pd(r + j + 2 * h, _mm256_sub_pd(a0r, b0r));
      _mm256_storeu_pd(i + j + 2 * h, _mm256_sub_pd(a0i, b0i));
      _mm256_storeu_pd(r + j + h, _mm256_add_pd(a1r, b1i));
      _mm256_storeu_pd(i + j + h, _mm256_sub_pd(a1i, b1r));
      _mm256_storeu_pd(r + j + 3 * h, _mm256_sub_pd(a1r, b1i));
      _mm256_storeu_pd(i + j + 3 * h, _mm256_add_pd(a1i, b1r));
    }
  }
}
#endif

}  // namespace

// Spans 1 and 2 with the bit reversal, then the stages in a cache-sized run at a time while their
// blocks fit it (every stage of a run on one run before the next run; the same operations in
// another order, so the same result), then the wider stages over the whole array.
void fftRadix2(double* re, double* im, size_t n) {
  if (n > tabN) return fftRotating(re, im, n);
  if (n < 4) return fftRotating(re, im, n);
  const FftTab& t = fftTab();
  int bits = 0;
  while ((size_t(1) << bits) < n) bits++;
#if defined(QV_DFFT_AVX2)
  const bool avx = haveAvx2 && !fftBaselineOn();
#else
  const bool avx = false;
#endif
  if (avx && n >= 16) {
#if defined(QV_DFFT_AVX2)
    firstAvx2(re, im, n, bits);
#endif
  } else {
    fftFirst4(re, im, n);
    for (size_t p = t.from[bits]; p < t.from[bits + 1]; p++) {
      const size_t i = t.swaps[p][0], j = t.swaps[p][1];
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  auto stage4 = [&](double* r, double* i, size_t len, size_t h) {
#if defined(QV_DFFT_AVX2)
    if (avx) return stage4Avx2(r, i, len, h, t);
#endif
    fftStage4(r, i, len, h, t);
  };
  // 1024 points of both arrays take 16 KiB, within the nearest cache.
  constexpr size_t run = 1024;
  const size_t len = std::min(n, run);
  const bool odd = (bits - 2) % 2 == 1;
  size_t h = 4;
  for (size_t at = 0; at < n; at += len) {
    h = 4;
    // An odd number of stages left: one alone first, then the rest in pairs.
    if (odd) {
      fftStage2(re + at, im + at, len, h, t);
      h <<= 1;
    }
    for (; 4 * h <= len; h <<= 2) stage4(re + at, im + at, len, h);
  }
  for (; h < n; h <<= 2) stage4(re, im, n, h);
}

}  // namespace wa
