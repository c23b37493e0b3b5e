// The software renderer's linear-filtered stretch and its source-over blend, done on pixels in
// memory to the same bytes, so a caller that holds the pixels (the blurred backdrop) skips the
// renderer's slow general path. Main thread only: the row buffers are reused between calls.
//
// The arithmetic is the renderer's: each destination pixel centre is mapped into the source in
// 16.16 fixed point; the two rows it falls between are mixed with 7-bit weights into a 16-bit row
// (at most 255 x 128), then the two columns with 7-bit weights, and the sum is cut by 14 bits.
// Pixels beyond the first or last centre take the edge pixel. The four channels are filtered alike
// (straight alpha). The blend divides by 255 rounding down at each step, as the renderer does.
//
// Rows are independent: the tables are made on the main thread before any row is filtered and only
// read after, and each thread has its own row buffers, so the crew can filter rows side by side.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// The kernels that touch every pixel have twice as wide versions for processors with AVX2,
// picked at run time; each gives the same bytes as the plain one.
#define QV_AVX2 1
#define QV_WIDE __attribute__((target("avx2")))
#endif

#include "plat/internal.h"

namespace plat {

namespace {

// One axis: for each destination pixel the first source pixel it mixes and the weight of the
// next one, in 128ths. At the ends the weight is 0 and the next pixel is not read for its value.
struct Axis {
  std::vector<int> at, w;
};

void axis(int sn, int dn, Axis& a) {
  a.at.resize(size_t(dn));
  a.w.resize(size_t(dn));
  int step = int((int64_t(sn) << 16) / dn);
  // The first centre, half a destination pixel in, rounded as the renderer rounds it.
  int f = int((int64_t(step) * 32768 + 0x8000) >> 16) - 32768;
  for (int i = 0; i < dn; i++, f += step) {
    if (f < 0) {
      a.at[size_t(i)] = 0;
      a.w[size_t(i)] = 0;
    } else if ((f >> 16) > sn - 2) {
      a.at[size_t(i)] = sn - 1;
      a.w[size_t(i)] = 0;
    } else {
      a.at[size_t(i)] = f >> 16;
      a.w[size_t(i)] = (f >> 9) & 127;
    }
  }
}

Axis ax, ay;
std::vector<int32_t> colW;  // per destination column: weight of the first | weight of the next << 16
thread_local std::vector<uint16_t> mixed;  // one source row mixed from two, plus a pixel of slack
thread_local std::vector<uint8_t> line;    // one destination row before the blend or the kept part
int tabSW = 0, tabSH = 0, tabDW = 0, tabDH = 0;  // the sizes the tables are for

#if defined(QV_AVX2)
bool wideOff = false;

// Asked once, on first use: static initialisers may run before the processor check is set up.
bool wideOk() {
  static const bool on = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return on && !wideOff;
}

QV_WIDE int mixRowsWide(const uint8_t* r0, const uint8_t* r1, int w0, int n, uint16_t* t) {
  const __m256i a1 = _mm256_set1_epi16(short(128 - w0)), a0 = _mm256_set1_epi16(short(w0));
  int k = 0;
  for (; k + 16 <= n; k += 16) {
    __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + k)));
    __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + k)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + k),
                        _mm256_add_epi16(_mm256_mullo_epi16(a, a1), _mm256_mullo_epi16(b, a0)));
  }
  return k;
}

// Source windows (k, k + 1) for k = k0 .. k1 - 1 into pixels 2k + 1 and 2k + 2; returns where it
// stopped. Within each 128-bit lane the unpacks pair one window's channels, and the packs keep
// the pixels in order.
QV_WIDE int doubleColsWide(const uint16_t* t, int k, int k1, uint8_t* out) {
  const __m256i wa = _mm256_set1_epi32(96 | (32 << 16)), wb = _mm256_set1_epi32(32 | (96 << 16));
  for (; k + 4 <= k1; k += 4) {
    // Pixels k .. k + 3 and k + 1 .. k + 4.
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + size_t(k) * 4));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + size_t(k) * 4 + 4));
    __m256i lo = _mm256_unpacklo_epi16(a, b), hi = _mm256_unpackhi_epi16(a, b);
    __m256i x = _mm256_packs_epi32(_mm256_srli_epi32(_mm256_madd_epi16(lo, wa), 14),
                                   _mm256_srli_epi32(_mm256_madd_epi16(lo, wb), 14));
    __m256i y = _mm256_packs_epi32(_mm256_srli_epi32(_mm256_madd_epi16(hi, wa), 14),
                                   _mm256_srli_epi32(_mm256_madd_epi16(hi, wb), 14));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + size_t(2 * k + 1) * 4), _mm256_packus_epi16(x, y));
  }
  return k;
}

// Four pixels of two rows widened and added.
QV_WIDE inline __m256i sum(const uint8_t* p, const uint8_t* q) {
  return _mm256_add_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))));
}

QV_WIDE int halveRowWide(const uint8_t* r0, const uint8_t* r1, int dw, uint8_t* out) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int j = 0;
  for (; j + 8 <= dw; j += 8) {
    const uint8_t* p = r0 + size_t(j) * 8;
    const uint8_t* q = r1 + size_t(j) * 8;
    // Column sums of source pixels 0-3, 4-7, 8-11, 12-15 of this run.
    __m256i s0 = sum(p, q), s1 = sum(p + 16, q + 16), s2 = sum(p + 32, q + 32), s3 = sum(p + 48, q + 48);
    // Lane by lane: pixels (0 + 1, 4 + 5 | 2 + 3, 6 + 7) and the same for 8-15.
    __m256i x = _mm256_srli_epi16(_mm256_add_epi16(_mm256_unpacklo_epi64(s0, s1), _mm256_unpackhi_epi64(s0, s1)), 2);
    __m256i y = _mm256_srli_epi16(_mm256_add_epi16(_mm256_unpacklo_epi64(s2, s3), _mm256_unpackhi_epi64(s2, s3)), 2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + size_t(j) * 4),
                        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(x, y), order));
  }
  return j;
}

// Four pixels widened to 16 bits.
QV_WIDE inline __m256i load4(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Source pixels k .. k + 3 of the two rows mixed by (wa, 4 - wa) with the next ones into pixels
// 2k + 1 .. 2k + 8; returns where it stopped (it reads up to pixel k + 4 < sw).
QV_WIDE int doubleRowWide(const uint8_t* r0, const uint8_t* r1, int wa, int sw, uint8_t* out) {
  const __m256i ma = _mm256_set1_epi16(short(wa)), mb = _mm256_set1_epi16(short(4 - wa));
  int k = 0;
  for (; k + 4 <= sw - 1; k += 4) {
    const uint8_t* p = r0 + size_t(k) * 4;
    const uint8_t* q = r1 + size_t(k) * 4;
    __m256i v0 = _mm256_add_epi16(_mm256_mullo_epi16(load4(p), ma), _mm256_mullo_epi16(load4(q), mb));
    __m256i v1 = _mm256_add_epi16(_mm256_mullo_epi16(load4(p + 4), ma), _mm256_mullo_epi16(load4(q + 4), mb));
    __m256i x = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(v0, 1), v0), v1), 4);
    __m256i y = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(v1, 1), v1), v0), 4);
    // Within each lane: (2k + 1, 2k + 2) from the low halves, (2k + 3, 2k + 4) from the high ones.
    __m256i px = _mm256_packus_epi16(_mm256_unpacklo_epi64(x, y), _mm256_unpackhi_epi64(x, y));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + size_t(2 * k + 1) * 4), px);
  }
  return k;
}
#endif

// The two source rows r0 and r1 mixed with weights (128 - w0) and w0 into `mixed`.
void mixRows(const uint8_t* r0, const uint8_t* r1, int w0, int n, uint16_t* t) {
  int w1 = 128 - w0;
  int k = 0;
#if defined(QV_AVX2)
  if (wideOk()) k = mixRowsWide(r0, r1, w0, n, t);
#endif
#if defined(__SSE2__)
  const __m128i z = _mm_setzero_si128(), a1 = _mm_set1_epi16(short(w1)), a0 = _mm_set1_epi16(short(w0));
  for (; k + 16 <= n; k += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + k));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + k));
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, z), a1),
                               _mm_mullo_epi16(_mm_unpacklo_epi8(b, z), a0));
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, z), a1),
                               _mm_mullo_epi16(_mm_unpackhi_epi8(b, z), a0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t + k), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t + k + 8), hi);
  }
#endif
  for (; k < n; k++) t[k] = uint16_t(r0[k] * w1 + r1[k] * w0);
}

void mixColsScalar(const uint16_t* t, int j0, int j1, uint8_t* out) {
  for (int j = j0; j < j1; j++) {
    const uint16_t* p = t + size_t(ax.at[size_t(j)]) * 4;
    int w0 = ax.w[size_t(j)], w1 = 128 - w0;
    for (int c = 0; c < 4; c++) out[size_t(j) * 4 + c] = uint8_t((p[c] * w1 + p[c + 4] * w0) >> 14);
  }
}

// The mixed row's columns into destination pixels [0, dw). Exact halvings and doublings (the
// blur's every step on an even screen) read their columns in order without the tables.
void mixCols(const uint16_t* t, int sw, int dw, uint8_t* out) {
  int j = 0;
#if defined(__SSE2__)
  if (sw == 2 * dw) {
    // Every pixel is the plain mean of a pair: (a + b) * 64 >> 14, and a + b fits 16 bits.
    for (; j + 4 <= dw; j += 4) {
      const __m128i* q = reinterpret_cast<const __m128i*>(t + size_t(j) * 8);
      __m128i x0 = _mm_loadu_si128(q), x1 = _mm_loadu_si128(q + 1), x2 = _mm_loadu_si128(q + 2),
              x3 = _mm_loadu_si128(q + 3);
      __m128i s0 = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(x0, x1), _mm_unpackhi_epi64(x0, x1)), 8);
      __m128i s1 = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(x2, x3), _mm_unpackhi_epi64(x2, x3)), 8);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(j) * 4), _mm_packus_epi16(s0, s1));
    }
  } else if (dw == 2 * sw && sw >= 2) {
    // Pixel 0 and the last take the edge pixels; between them each source pair (k, k + 1) gives
    // pixels 2k + 1 and 2k + 2 at weights 96:32 and 32:96.
    mixColsScalar(t, 0, 1, out);
    const __m128i wa = _mm_set1_epi32(96 | (32 << 16)), wb = _mm_set1_epi32(32 | (96 << 16));
    int k = 0;
#if defined(QV_AVX2)
    if (wideOk()) k = doubleColsWide(t, 0, sw - 1, out);
#endif
    for (; k + 2 <= sw - 1; k += 2) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + size_t(k) * 4));
      __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + size_t(k) * 4 + 4));
      __m128i px = _mm_unpacklo_epi16(x, _mm_srli_si128(x, 8));
      __m128i py = _mm_unpacklo_epi16(y, _mm_srli_si128(y, 8));
      __m128i a = _mm_packs_epi32(_mm_srli_epi32(_mm_madd_epi16(px, wa), 14),
                                  _mm_srli_epi32(_mm_madd_epi16(px, wb), 14));
      __m128i b = _mm_packs_epi32(_mm_srli_epi32(_mm_madd_epi16(py, wa), 14),
                                  _mm_srli_epi32(_mm_madd_epi16(py, wb), 14));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(2 * k + 1) * 4), _mm_packus_epi16(a, b));
    }
    mixColsScalar(t, 2 * k + 1, dw, out);
    return;
  } else {
    for (; j + 2 <= dw; j += 2) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + size_t(ax.at[size_t(j)]) * 4));
      __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + size_t(ax.at[size_t(j + 1)]) * 4));
      __m128i px = _mm_unpacklo_epi16(x, _mm_srli_si128(x, 8));
      __m128i py = _mm_unpacklo_epi16(y, _mm_srli_si128(y, 8));
      __m128i a = _mm_srli_epi32(_mm_madd_epi16(px, _mm_set1_epi32(colW[size_t(j)])), 14);
      __m128i b = _mm_srli_epi32(_mm_madd_epi16(py, _mm_set1_epi32(colW[size_t(j + 1)])), 14);
      __m128i s = _mm_packs_epi32(a, b);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + size_t(j) * 4), _mm_packus_epi16(s, s));
    }
  }
#endif
  mixColsScalar(t, j, dw, out);
}

// x / 255 rounded down, exact for 0 <= x <= 65280.
inline unsigned div255(unsigned x) { return (x + 1 + (x >> 8)) >> 8; }

// Straight-alpha source-over of n pixels of s onto d with the opacity scaled by mod / 255: the
// opacity a' = a mod / 255, colour c' = c a' / 255, then d = c' + (255 - a') d / 255 and alpha
// a' + (255 - a') da / 255.
#if defined(QV_AVX2)
// x / 255 rounded down as (x * 0x8081) >> 23, exact for every 16-bit x.
QV_WIDE inline __m256i div255Wide(__m256i x) {
  return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(short(0x8081))), 7);
}

// Four pixels widened to 16 bits: the blend below, the alpha lane of the source counted as 255.
// `a` is the scaled opacity of each pixel in all its lanes.
QV_WIDE inline __m256i blendFour(__m256i sv, __m256i dv, __m256i a) {
  const __m256i alpha = _mm256_set1_epi64x(int64_t(255) << 48);
  __m256i c = div255Wide(_mm256_mullo_epi16(_mm256_or_si256(sv, alpha), a));
  return _mm256_add_epi16(c, div255Wide(_mm256_mullo_epi16(_mm256_sub_epi16(_mm256_set1_epi16(255), a), dv)));
}

QV_WIDE int blendRowWide(const uint8_t* s, uint8_t* d, int n, unsigned mod) {
  const __m256i z = _mm256_setzero_si256(), m = _mm256_set1_epi16(short(mod));
  int i = 0;
  const __m256i colour = _mm256_set1_epi32(0x00ffffff), ones = _mm256_set1_epi32(-1);
  auto opacity = [&](__m256i w) QV_WIDE {
    return div255Wide(_mm256_mullo_epi16(_mm256_shufflehi_epi16(_mm256_shufflelo_epi16(w, 0xff), 0xff), m));
  };
  for (; i + 8 <= n; i += 8) {
    __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + size_t(i) * 4));
    __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + size_t(i) * 4));
    // Unpacking within each lane keeps the pixels in order through the pack.
    __m256i sl = _mm256_unpacklo_epi8(sv, z), sh = _mm256_unpackhi_epi8(sv, z);
    // An opaque source (a blurred opaque page) has the opacity mod itself everywhere.
    bool opaque = _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_or_si256(sv, colour), ones)) == -1;
    __m256i al = opaque ? m : opacity(sl), ah = opaque ? m : opacity(sh);
    __m256i lo = blendFour(sl, _mm256_unpacklo_epi8(dv, z), al);
    __m256i hi = blendFour(sh, _mm256_unpackhi_epi8(dv, z), ah);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + size_t(i) * 4), _mm256_packus_epi16(lo, hi));
  }
  return i;
}
#endif

void blendRow(const uint8_t* s, uint8_t* d, int n, unsigned mod) {
  int i = 0;
#if defined(QV_AVX2)
  if (wideOk()) i = blendRowWide(s, d, n, mod);
#endif
#if defined(__SSE2__)
  const __m128i z = _mm_setzero_si128(), m = _mm_set1_epi16(short(mod)), k = _mm_set1_epi16(short(0x8081)),
                full = _mm_set1_epi16(255), alpha = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
  // x / 255 rounded down as (x * 0x8081) >> 23, exact for every 16-bit x.
  auto div = [&](__m128i x) { return _mm_srli_epi16(_mm_mulhi_epu16(x, k), 7); };
  auto two = [&](__m128i sv, __m128i dv) {
    __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(sv, 0xff), 0xff);
    a = div(_mm_mullo_epi16(a, m));
    // The alpha lane of the source counts as 255, so its c' is a' itself.
    __m128i c = div(_mm_mullo_epi16(_mm_or_si128(sv, alpha), a));
    return _mm_add_epi16(c, div(_mm_mullo_epi16(_mm_sub_epi16(full, a), dv)));
  };
  for (; i + 4 <= n; i += 4) {
    __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + size_t(i) * 4));
    __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + size_t(i) * 4));
    __m128i lo = two(_mm_unpacklo_epi8(sv, z), _mm_unpacklo_epi8(dv, z));
    __m128i hi = two(_mm_unpackhi_epi8(sv, z), _mm_unpackhi_epi8(dv, z));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + size_t(i) * 4), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; i < n; i++) {
    const uint8_t* p = s + size_t(i) * 4;
    uint8_t* q = d + size_t(i) * 4;
    unsigned a = div255(p[3] * mod), inv = 255 - a;
    for (int c = 0; c < 3; c++) q[c] = uint8_t(div255(p[c] * a) + div255(inv * q[c]));
    q[3] = uint8_t(a + div255(inv * q[3]));
  }
}

// The pixels [x0, x1) of a finished row into the destination row.
void put(const uint8_t* from, uint8_t* to, int x0, int x1, unsigned mod) {
  if (x1 <= x0) return;
  if (mod >= 256)
    std::memcpy(to + size_t(x0) * 4, from + size_t(x0) * 4, size_t(x1 - x0) * 4);
  else
    blendRow(from + size_t(x0) * 4, to + size_t(x0) * 4, x1 - x0, mod);
}

// A halving on both axes: every pixel is the mean of a 2 x 2 block rounded down, which is the
// mixing above with all weights 64, in one pass over the two rows.
void halveRow(const uint8_t* r0, const uint8_t* r1, int dw, uint8_t* out) {
  int j = 0;
#if defined(QV_AVX2)
  if (wideOk()) j = halveRowWide(r0, r1, dw, out);
#endif
#if defined(__SSE2__)
  const __m128i z = _mm_setzero_si128();
  for (; j + 4 <= dw; j += 4) {
    const __m128i* p = reinterpret_cast<const __m128i*>(r0 + size_t(j) * 8);
    const __m128i* q = reinterpret_cast<const __m128i*>(r1 + size_t(j) * 8);
    __m128i a0 = _mm_loadu_si128(p), a1 = _mm_loadu_si128(p + 1);
    __m128i b0 = _mm_loadu_si128(q), b1 = _mm_loadu_si128(q + 1);
    __m128i s0 = _mm_add_epi16(_mm_unpacklo_epi8(a0, z), _mm_unpacklo_epi8(b0, z));
    __m128i s1 = _mm_add_epi16(_mm_unpackhi_epi8(a0, z), _mm_unpackhi_epi8(b0, z));
    __m128i s2 = _mm_add_epi16(_mm_unpacklo_epi8(a1, z), _mm_unpacklo_epi8(b1, z));
    __m128i s3 = _mm_add_epi16(_mm_unpackhi_epi8(a1, z), _mm_unpackhi_epi8(b1, z));
    __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(s0, s1), _mm_unpackhi_epi64(s0, s1)), 2);
    __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(s2, s3), _mm_unpackhi_epi64(s2, s3)), 2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(j) * 4), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; j < dw; j++)
    for (int c = 0; c < 4; c++) {
      size_t k = size_t(j) * 8 + size_t(c);
      out[size_t(j) * 4 + size_t(c)] = uint8_t((r0[k] + r0[k + 4] + r1[k] + r1[k + 4]) >> 2);
    }
}

// A doubling on both axes. The weights are quarters on each axis (3:1, 1:3, and 4:0 at the
// edges), so the renderer's sum, (128 - wx) (128 - wy) a + ... cut by 14 bits, is the same integer
// as (9a + 3b + 3c + d) cut by 4 bits with the rows mixed first: wa quarters of r0, 4 - wa of r1.
void doubleRow(const uint8_t* r0, const uint8_t* r1, int wa, int sw, uint8_t* out) {
  int wb = 4 - wa;
  auto v = [&](int j, int c) { return r0[size_t(j) * 4 + size_t(c)] * wa + r1[size_t(j) * 4 + size_t(c)] * wb; };
  for (int c = 0; c < 4; c++) out[c] = uint8_t(v(0, c) >> 2);
  int k = 0;
#if defined(QV_AVX2)
  if (wideOk()) k = doubleRowWide(r0, r1, wa, sw, out);
#endif
#if defined(__SSE2__)
  const __m128i z = _mm_setzero_si128(), ma = _mm_set1_epi16(short(wa)), mb = _mm_set1_epi16(short(wb));
  auto load = [&](const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), z);
  };
  for (; k + 2 <= sw - 1; k += 2) {
    const uint8_t* p = r0 + size_t(k) * 4;
    const uint8_t* q = r1 + size_t(k) * 4;
    __m128i v0 = _mm_add_epi16(_mm_mullo_epi16(load(p), ma), _mm_mullo_epi16(load(q), mb));
    __m128i v1 = _mm_add_epi16(_mm_mullo_epi16(load(p + 4), ma), _mm_mullo_epi16(load(q + 4), mb));
    __m128i x = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(v0, 1), v0), v1), 4);
    __m128i y = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(v1, 1), v1), v0), 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(2 * k + 1) * 4),
                     _mm_packus_epi16(_mm_unpacklo_epi64(x, y), _mm_unpackhi_epi64(x, y)));
  }
#endif
  for (; k < sw - 1; k++)
    for (int c = 0; c < 4; c++) {
      int a = v(k, c), b = v(k + 1, c);
      out[size_t(2 * k + 1) * 4 + size_t(c)] = uint8_t((3 * a + b) >> 4);
      out[size_t(2 * k + 2) * 4 + size_t(c)] = uint8_t((a + 3 * b) >> 4);
    }
  for (int c = 0; c < 4; c++) out[size_t(2 * sw - 1) * 4 + size_t(c)] = uint8_t(v(sw - 1, c) >> 2);
}

}  // namespace

namespace detail {

void wideKernels(bool on) {
#if defined(QV_AVX2)
  wideOff = !on;
#else
  (void)on;
#endif
}

unsigned opacityByte(float alpha) {
  if (!(alpha > 0)) return 0;
  return alpha >= 1 ? 256 : unsigned(alpha * 255 + 0.5f);
}

void stretchSetUp(int sw, int sh, int dw, int dh) {
  if (sw == tabSW && sh == tabSH && dw == tabDW && dh == tabDH) return;
  axis(sw, dw, ax);
  axis(sh, dh, ay);
  colW.resize(size_t(dw));
  for (int j = 0; j < dw; j++) colW[size_t(j)] = (128 - ax.w[size_t(j)]) | (ax.w[size_t(j)] << 16);
  tabSW = sw;
  tabSH = sh;
  tabDW = dw;
  tabDH = dh;
}

int stretchRow0(int y) { return ay.at[size_t(y)]; }
int stretchRow1(int y) { return std::min(ay.at[size_t(y)] + 1, tabSH - 1); }

void stretchRow(int y, const uint8_t* r0, const uint8_t* r1, uint8_t* to, unsigned mod, int kx0,
                int kx1) {
  int sw = tabSW, dw = tabDW;
  bool hole = kx1 > kx0;
  if (line.size() < size_t(dw) * 4) line.resize(size_t(dw) * 4);
  if (mixed.size() < size_t(sw + 1) * 4) mixed.resize(size_t(sw + 1) * 4);
  uint8_t* out = mod >= 256 && !hole ? to : line.data();
  if (sw == 2 * dw && tabSH == 2 * tabDH)
    halveRow(r0, r1, dw, out);
  else if (dw == 2 * sw && tabDH == 2 * tabSH)
    doubleRow(r0, r1, (128 - ay.w[size_t(y)]) >> 5, sw, out);
  else {
    mixRows(r0, r1, ay.w[size_t(y)], sw * 4, mixed.data());
    mixCols(mixed.data(), sw, dw, out);
  }
  if (out == to) return;
  put(line.data(), to, 0, hole ? kx0 : dw, mod);
  if (hole) put(line.data(), to, kx1, dw, mod);
}

}  // namespace detail

void stretchPixels(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh, float alpha,
                   ClipRect keep) {
  if (!src || !dst || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  unsigned mod = detail::opacityByte(alpha);
  if (mod == 0) return;
  int kx0 = 0, kx1 = 0, ky0 = 0, ky1 = 0;
  if (keep.w > 0 && keep.h > 0) {
    kx0 = std::clamp(keep.x, 0, dw);
    kx1 = std::clamp(keep.x + std::min(keep.w, dw), 0, dw);
    ky0 = std::clamp(keep.y, 0, dh);
    ky1 = std::clamp(keep.y + std::min(keep.h, dh), 0, dh);
  }
  detail::stretchRows(src, sw, sh, size_t(sw) * 4, dst, dw, dh, size_t(dw) * 4, mod, kx0, kx1, ky0, ky1);
}

namespace detail {

void stretchRows(const uint8_t* src, int sw, int sh, size_t spitch, uint8_t* dst, int dw, int dh, size_t dpitch,
                 unsigned mod, int kx0, int kx1, int ky0, int ky1) {
  bool kept = kx1 > kx0 && ky1 > ky0;
  stretchSetUp(sw, sh, dw, dh);
  crewRows(dh, std::max(1, (16 << 10) / std::max(1, dw)), [&](int y0, int y1) {
    for (int y = y0; y < y1; y++) {
      bool hole = kept && y >= ky0 && y < ky1;
      stretchRow(y, src + size_t(stretchRow0(y)) * spitch, src + size_t(stretchRow1(y)) * spitch,
                 dst + size_t(y) * dpitch, mod, hole ? kx0 : 0, hole ? kx1 : 0);
    }
  });
}

}  // namespace detail

}  // namespace plat
