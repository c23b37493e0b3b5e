// exp, log, tanh and the sine and cosine of a phase as straight-line series: no branch, no call,
// only multiplies, adds, one division and bit moves on 64-bit integers, so that a loop over a
// block of them compiles to vector code (two or four lanes). Each is within a few units in the
// last place of the C library's (the tests compare them over their ranges).
//
// They serve the per-sample chains of the effect processors, where the C library's calls cost more than
// all the filters around them. Inputs outside a function's range are clamped, never undefined:
// expE of anything above 709 is expE(709); logE takes positive finite numbers; NaN goes through
// as NaN or a clamp's end, never as a trap.
#pragma once
#include <bit>
#include <cstdint>

// A function whose loops run these series over a block, built twice where the compiler can: for
// processors with 256-bit vectors (four lanes, fused multiply-adds) and for any x86-64 (two), the
// choice made once at load time. The two differ in the last place at most: a fused multiply-add
// rounds once where the other rounds twice.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QV_WIDE __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define QV_WIDE
#endif

namespace wa::elem {

// ln 2 split so that k * hi is exact for |k| < 2^21.
inline constexpr double ln2Hi = 6.93147180369123816490e-01, ln2Lo = 1.90821492927058770002e-10;

// e^x: x = k ln 2 + r with |r| <= ln 2 / 2, e^r by its Taylor series to r^13 (the first left out
// is under 5e-18 of the result), times 2^k built in the exponent bits.
inline double expE(double x) {
  x = x < -708.0 ? -708.0 : x;
  x = x > 709.0 ? 709.0 : x;
  constexpr double shift = 0x1.8p52;  // adding it rounds to an integer held in the low bits
  const double t = x * 1.4426950408889634074 + shift;
  const double k = t - shift;
  const double r = (x - k * ln2Hi) - k * ln2Lo;
  double p = 1.0 / 6227020800.0;
  p = p * r + 1.0 / 479001600.0;
  p = p * r + 1.0 / 39916800.0;
  p = p * r + 1.0 / 3628800.0;
  p = p * r + 1.0 / 362880.0;
  p = p * r + 1.0 / 40320.0;
  p = p * r + 1.0 / 5040.0;
  p = p * r + 1.0 / 720.0;
  p = p * r + 1.0 / 120.0;
  p = p * r + 1.0 / 24.0;
  p = p * r + 1.0 / 6.0;
  p = p * r + 0.5;
  p = p * r + 1.0;
  p = p * r + 1.0;
  const uint64_t ki = std::bit_cast<uint64_t>(t) - std::bit_cast<uint64_t>(shift);  // k mod 2^64
  return p * std::bit_cast<double>((ki + 1023) << 52);
}

// ln x for positive finite x (smaller ones are taken as the smallest normal number, larger as
// 1e300): x = 2^k z with z in [0.705, 1.41), ln z = 2 atanh(s) with s = (z - 1) / (z + 1), |s| <
// 0.173, by its series to s^23.
inline double logE(double x) {
  x = x < 0x1p-1022 ? 0x1p-1022 : x;
  x = x > 1e300 ? 1e300 : x;
  const uint64_t ix = std::bit_cast<uint64_t>(x);
  const uint64_t tmp = ix - 0x3fe6955500000000ull;
  const uint64_t kb = (tmp + (1024ull << 52)) >> 52;  // k + 1024, never negative
  const double z = std::bit_cast<double>(ix - (tmp & 0xfff0000000000000ull));
  const double k = (std::bit_cast<double>(kb | 0x4330000000000000ull) - 0x1p52) - 1024.0;
  const double s = (z - 1.0) / (z + 1.0), s2 = s * s;
  double p = 1.0 / 23.0;
  p = p * s2 + 1.0 / 21.0;
  p = p * s2 + 1.0 / 19.0;
  p = p * s2 + 1.0 / 17.0;
  p = p * s2 + 1.0 / 15.0;
  p = p * s2 + 1.0 / 13.0;
  p = p * s2 + 1.0 / 11.0;
  p = p * s2 + 1.0 / 9.0;
  p = p * s2 + 1.0 / 7.0;
  p = p * s2 + 1.0 / 5.0;
  p = p * s2 + 1.0 / 3.0;
  const double lz = 2.0 * s + 2.0 * s * s2 * p;
  return k * ln2Hi + (lz + k * ln2Lo);
}

// tanh v = 1 - 2 / (e^(2v) + 1); past |v| = 20 it is ±1 to the last place. Absolute error a few
// 1e-16 (the relative error grows for tiny v, where the value itself is tiny).
inline double tanhE(double v) {
  v = v < -20.0 ? -20.0 : v;
  v = v > 20.0 ? 20.0 : v;
  return 1.0 - 2.0 / (expE(2.0 * v) + 1.0);
}

// The soft output ceiling (`ceil08`) without a branch: unchanged below 0.8, then a tanh knee to 1.
inline double ceilE(double x) {
  const double a = x < 0 ? -x : x;
  const double k = 0.8 + 0.2 * tanhE((a - 0.8) / 0.2);
  const double y = a < 0.8 ? a : k;
  return x < 0 ? -y : y;
}

// sin and cos of 2 pi ph for ph in 0..1: the nearest quarter turn q taken out, the rest (within
// an eighth of a turn) by the Taylor series to the 17th and 16th powers, then turned by q.
inline void sinCos2pi(double ph, double& s, double& c) {
  constexpr double shift = 0x1.8p52;
  const double qd = (ph * 4.0 + shift) - shift;
  const double r = (ph - 0.25 * qd) * 6.283185307179586477;
  const double r2 = r * r;
  double ps = -1.0 / 355687428096000.0;
  ps = ps * r2 + 1.0 / 1307674368000.0;
  ps = ps * r2 - 1.0 / 6227020800.0;
  ps = ps * r2 + 1.0 / 39916800.0;
  ps = ps * r2 - 1.0 / 362880.0;
  ps = ps * r2 + 1.0 / 5040.0;
  ps = ps * r2 - 1.0 / 120.0;
  ps = ps * r2 + 1.0 / 6.0;
  const double sr = r - r * r2 * ps;
  double pc = 1.0 / 20922789888000.0;
  pc = pc * r2 - 1.0 / 87178291200.0;
  pc = pc * r2 + 1.0 / 479001600.0;
  pc = pc * r2 - 1.0 / 3628800.0;
  pc = pc * r2 + 1.0 / 40320.0;
  pc = pc * r2 - 1.0 / 720.0;
  pc = pc * r2 + 1.0 / 24.0;
  pc = pc * r2 - 0.5;
  const double cr = 1.0 + r2 * pc;
  // Quarter turns 0..3 (4 is a whole turn), each (s, c) -> (c, -s): an odd one swaps the two and
  // turns the sign of the new cosine, the two above 1 turn both signs; done on the bits.
  const uint64_t q = std::bit_cast<uint64_t>(qd + shift) - std::bit_cast<uint64_t>(shift);
  const uint64_t odd = 0 - (q & 1), neg = (q & 2) << 62, sign = 1ull << 63;
  const uint64_t bs = std::bit_cast<uint64_t>(sr), bc = std::bit_cast<uint64_t>(cr);
  s = std::bit_cast<double>(((bs & ~odd) | (bc & odd)) ^ neg);
  c = std::bit_cast<double>(((bc & ~odd) | ((bs ^ sign) & odd)) ^ neg);
}

}  // namespace wa::elem
