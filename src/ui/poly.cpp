// Polygon filling and stroking into the batch: fans with a fringe, ear clipping, mitred strokes,
// bands, circles and boxes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include <emmintrin.h>
#include <immintrin.h>

#include "ui/batch.h"
#include "ui/gfx.h"

namespace ui {

namespace {

constexpr double pi = 3.14159265358979323846;

bool near4(const pt& a, const pt& b) {
  return std::fabs(a.x - b.x) <= 1e-4 && std::fabs(a.y - b.y) <= 1e-4;
}

struct bbox {
  double x0, y0, x1, y1;
};

bbox boundsOf(const std::vector<pt>& d) {
  __m128d lo = loadPt(d[0]), hi = lo;
  for (const pt& p : d) {
    const __m128d q = loadPt(p);
    lo = _mm_min_pd(q, lo);  // q < lo ? q : lo, as std::min(lo, q)
    hi = _mm_max_pd(q, hi);  // q > hi ? q : hi, as std::max(hi, q)
  }
  bbox b;
  _mm_storeu_pd(&b.x0, lo);
  _mm_storeu_pd(&b.x1, hi);
  return b;
}

// The bounds of the points relative to (X0, Y0); 1e300 and -1e300 when there are none.
bbox boundsFrom(const std::vector<pt>& d, double X0, double Y0) {
  const __m128d at = _mm_setr_pd(X0, Y0);
  __m128d lo = _mm_set1_pd(1e300), hi = _mm_set1_pd(-1e300);
  for (const pt& p : d) {
    const __m128d q = _mm_sub_pd(loadPt(p), at);
    lo = _mm_min_pd(q, lo);  // q < lo ? q : lo, as std::min(lo, q)
    hi = _mm_max_pd(q, hi);  // q > hi ? q : hi, as std::max(hi, q)
  }
  bbox b;
  _mm_storeu_pd(&b.x0, lo);
  _mm_storeu_pd(&b.x1, hi);
  return b;
}

bool outside(const bbox& b, const devBox& c, double m) {
  return b.x1 < double(c.x0) - m || b.x0 > double(c.x1) + m || b.y1 < double(c.y0) - m ||
         b.y0 > double(c.y1) + m;
}

// Whether the loops below take their AVX2 forms, which give the same bits lane by lane (no fused
// multiply-adds): where the processor has AVX2 and `wideVectors` lets them.
bool wideLoops() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has && wideVectors;
}

// The edges of `edgeDirs` four at a time, as far as no edge wraps round; returns how many.
__attribute__((target("avx2"))) size_t edgeDirsWide(const double* p, double* o, size_t n, size_t m) {
  const __m256d tiny = _mm256_set1_pd(1e-9), one = _mm256_set1_pd(1);
  size_t i = 0;
  for (; i + 4 <= m && i + 4 < n; i += 4) {
    const __m256d d0 = _mm256_sub_pd(_mm256_loadu_pd(p + 2 * i + 2), _mm256_loadu_pd(p + 2 * i));
    const __m256d d1 = _mm256_sub_pd(_mm256_loadu_pd(p + 2 * i + 6), _mm256_loadu_pd(p + 2 * i + 4));
    // Squared lengths of edges i, i + 2, i + 1, i + 3, each x * x + y * y as `norm` adds them.
    const __m256d l = _mm256_sqrt_pd(_mm256_hadd_pd(_mm256_mul_pd(d0, d0), _mm256_mul_pd(d1, d1)));
    const __m256d keep = _mm256_cmp_pd(l, tiny, _CMP_NLT_UQ);
    const __m256d inv = _mm256_div_pd(one, l);
    _mm256_storeu_pd(o + 2 * i, _mm256_and_pd(_mm256_mul_pd(d0, _mm256_unpacklo_pd(inv, inv)),
                                              _mm256_unpacklo_pd(keep, keep)));
    _mm256_storeu_pd(o + 2 * i + 4, _mm256_and_pd(_mm256_mul_pd(d1, _mm256_unpackhi_pd(inv, inv)),
                                                  _mm256_unpackhi_pd(keep, keep)));
  }
  return i;
}

// Unit directions of the edges p_i -> p_(i+1), the last one closing back to the first when
// closed; each edge is normalised once for both of its ends. Two edges share one square root and
// one division: the packed operations round exactly as `norm` does, lane by lane.
void edgeDirs(const std::vector<pt>& d, bool closed, std::vector<pt>& e) {
  size_t n = d.size(), m = closed ? n : n - 1;
  e.resize(m);
  static_assert(sizeof(pt) == 2 * sizeof(double));
  const double* p = &d.data()->x;
  double* o = &e.data()->x;
  const __m128d tiny = _mm_set1_pd(1e-9), one = _mm_set1_pd(1);
  size_t i = wideLoops() ? edgeDirsWide(p, o, n, m) : 0;
  for (; i + 2 <= m; i += 2) {
    const __m128d a = _mm_loadu_pd(p + 2 * i), b = _mm_loadu_pd(p + 2 * i + 2);
    const __m128d c = _mm_loadu_pd(p + 2 * (i + 2 < n ? i + 2 : 0));
    const __m128d d0 = _mm_sub_pd(b, a), d1 = _mm_sub_pd(c, b);
    const __m128d s0 = _mm_mul_pd(d0, d0), s1 = _mm_mul_pd(d1, d1);
    const __m128d l = _mm_sqrt_pd(_mm_add_pd(_mm_unpacklo_pd(s0, s1), _mm_unpackhi_pd(s0, s1)));
    // Not below the bound (a NaN length goes on, as in `norm`); a short edge is +0, +0.
    const __m128d keep = _mm_cmpnlt_pd(l, tiny);
    const __m128d inv = _mm_div_pd(one, l);
    _mm_storeu_pd(o + 2 * i, _mm_and_pd(_mm_mul_pd(d0, _mm_unpacklo_pd(inv, inv)),
                                        _mm_unpacklo_pd(keep, keep)));
    _mm_storeu_pd(o + 2 * i + 2, _mm_and_pd(_mm_mul_pd(d1, _mm_unpackhi_pd(inv, inv)),
                                            _mm_unpackhi_pd(keep, keep)));
  }
  for (; i < m; i++) {
    const pt& a = d[i];
    const pt& b = d[i + 1 < n ? i + 1 : 0];
    e[i] = norm(b.x - a.x, b.y - a.y);
  }
}

// (x, y) / c, both in one division.
inline pt divBoth(double x, double y, double c) {
  pt r;
  _mm_storeu_pd(&r.x, _mm_div_pd(_mm_set_pd(y, x), _mm_set1_pd(c)));
  return r;
}

// The mitre offset at point i of a closed polygon of orientation o, for a unit distance: the
// normalised sum m of the two edge normals times 1/B, B being the cosine between m and the
// leaving edge's normal, limited to 3.3 when B <= 0.3. With c the cosine between the normals,
// B = sqrt((1 + c) / 2) and m / B = (n1 + n2) / (1 + c), so no root is needed unless limited.
inline __m128d fillMitre(const pt* e, size_t n, size_t i, double o) {
  const __m128d d1 = loadPt(e[i ? i - 1 : n - 1]), d2 = loadPt(e[i]);
  const __m128d sum = _mm_add_pd(d1, d2);
  const __m128d nn = _mm_mul_pd(_mm_shuffle_pd(sum, sum, 1), _mm_setr_pd(o, -o));  // n1 + n2
  const __m128d p = _mm_mul_pd(d1, d2);
  const double c1 = (1 + _mm_cvtsd_f64(p)) + _mm_cvtsd_f64(_mm_unpackhi_pd(p, p));  // 1 + c
  if (c1 > 2 * 0.09) return _mm_div_pd(nn, _mm_set1_pd(c1));
  pt m = norm(_mm_cvtsd_f64(nn), _mm_cvtsd_f64(_mm_unpackhi_pd(nn, nn)));
  return _mm_setr_pd(3.3 * m.x, 3.3 * m.y);
}

inline __m128i load4(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store4(uint32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void store2(uint32_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Index patterns of four ring quads and of four stroke segments, relative to their first vertex.
struct trisPatterns {
  alignas(32) uint32_t ring[24];
  alignas(32) uint32_t stroke[72];
  constexpr trisPatterns() : ring(), stroke() {
    const uint32_t q[6] = {0, 2, 3, 0, 3, 1};
    const uint32_t g[18] = {0, 4, 5, 0, 5, 1, 1, 5, 6, 1, 6, 2, 2, 6, 7, 2, 7, 3};
    for (uint32_t j = 0; j < 4; j++) {
      for (uint32_t k = 0; k < 6; k++) ring[6 * j + k] = q[k] + 2 * j;
      for (uint32_t k = 0; k < 18; k++) stroke[18 * j + k] = g[k] + 4 * j;
    }
  }
};
constexpr trisPatterns trisPat;

// Writes `reps` copies of a pattern of `len` indices (a multiple of 8), the r-th copy counted
// from first + r * step.
template <size_t len>
__attribute__((target("avx2"))) void trisWide(uint32_t* w, const uint32_t* pat, size_t reps, uint32_t first,
                                              uint32_t step) {
  __m256i u = _mm256_set1_epi32(int(first));
  const __m256i d = _mm256_set1_epi32(int(step));
  for (size_t r = 0; r < reps; r++, u = _mm256_add_epi32(u, d))
    for (size_t k = 0; k < len; k += 8, w += 8)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(w),
                          _mm256_add_epi32(u, _mm256_load_si256(reinterpret_cast<const __m256i*>(pat + k))));
}

void ringTris(batchList<uint32_t>& is, uint32_t t, size_t n) {
  if (n == 0) return;
  uint32_t* w = is.grow(6 * n);
  // Quad i is u, v, v + 1, u, v + 1, u + 1 with u = t + 2i and v = u + 2; the last closes on t.
  size_t i = 0;
  if (wideLoops()) {
    const size_t reps = (n - 1) / 4;
    trisWide<24>(w, trisPat.ring, reps, t, 8);
    i = 4 * reps;
    w += 24 * reps;
  }
  const __m128i lo = _mm_setr_epi32(0, 2, 3, 0), hi = _mm_setr_epi32(3, 1, 0, 0), two = _mm_set1_epi32(2);
  __m128i u = _mm_set1_epi32(int(t + uint32_t(2 * i)));
  for (; i + 1 < n; i++, w += 6) {
    store4(w, _mm_add_epi32(u, lo));
    store2(w + 4, _mm_add_epi32(u, hi));
    u = _mm_add_epi32(u, two);
  }
  const uint32_t U = t + uint32_t(2 * (n - 1)), V = t;
  w[0] = U;
  w[1] = V;
  w[2] = V + 1;
  w[3] = U;
  w[4] = V + 1;
  w[5] = U + 1;
}

// The fan of a convex polygon's inner vertices t, t + 2, ..., t + 2(n - 1): (t, t + 2i, t + 2i + 2)
// for i = 1 .. n - 2, four triangles a step.
void fanTris(batchList<uint32_t>& is, uint32_t t, size_t n) {
  if (n < 3) return;
  const size_t tris = n - 2;
  uint32_t* w = is.grow(3 * tris);
  const __m128i T = _mm_set1_epi32(int(t));
  __m128i r0 = _mm_setr_epi32(0, 2, 4, 0), r1 = _mm_setr_epi32(4, 6, 0, 6), r2 = _mm_setr_epi32(8, 0, 8, 10);
  const __m128i i0 = _mm_setr_epi32(0, 8, 8, 0), i1 = _mm_setr_epi32(8, 8, 0, 8), i2 = _mm_setr_epi32(8, 0, 8, 8);
  size_t i = 1;
  for (; i + 4 <= tris + 1; i += 4, w += 12) {
    store4(w, _mm_add_epi32(T, r0));
    store4(w + 4, _mm_add_epi32(T, r1));
    store4(w + 8, _mm_add_epi32(T, r2));
    r0 = _mm_add_epi32(r0, i0);
    r1 = _mm_add_epi32(r1, i1);
    r2 = _mm_add_epi32(r2, i2);
  }
  for (; i <= tris; i++, w += 3) {
    w[0] = t;
    w[1] = t + uint32_t(2 * i);
    w[2] = t + uint32_t(2 * i + 2);
  }
}

// A flat vertex from the float position pair in the low half of `xy`, in colour `col`.
__attribute__((target("avx2"))) inline void putWide(plat::Vertex& v, __m128 xy, __m128 col) {
  const __m128 uv = _mm_setr_ps(whiteU, whiteV, whiteU, whiteV);
  _mm256_storeu_ps(&v.x, _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_movelh_ps(xy, uv)), col, 1));
}

// The flat ring's points from 1 on, two at a time, with the same arithmetic as `fillMitre` and
// `putFlat` lane by lane; returns the first point not written.
__attribute__((target("avx2"))) size_t ringWide(plat::Vertex* v, const pt* d, const pt* e, size_t n, double o,
                                                double inset, double outset, __m128 in, __m128 out) {
  const __m256d I = _mm256_set1_pd(inset), O = _mm256_set1_pd(outset), sign = _mm256_setr_pd(o, -o, o, -o);
  const __m256d one = _mm256_set1_pd(1), bound = _mm256_set1_pd(2 * 0.09);
  size_t i = 1;
  for (; i + 2 <= n; i += 2) {
    const __m256d d1 = _mm256_loadu_pd(&e[i - 1].x), d2 = _mm256_loadu_pd(&e[i].x);
    const __m256d sum = _mm256_add_pd(d1, d2);
    const __m256d nn = _mm256_mul_pd(_mm256_permute_pd(sum, 5), sign);
    const __m256d p = _mm256_mul_pd(d1, d2);
    // (1 + x) + y in the x lane of each point, then spread over both of its lanes.
    const __m256d c1 = _mm256_movedup_pd(_mm256_add_pd(_mm256_add_pd(one, p), _mm256_permute_pd(p, 5)));
    __m256d m;
    if (_mm256_movemask_pd(_mm256_cmp_pd(c1, bound, _CMP_GT_OQ)) == 15)
      m = _mm256_div_pd(nn, c1);
    else
      m = _mm256_set_m128d(fillMitre(e, n, i + 1, o), fillMitre(e, n, i, o));
    const __m256d q = _mm256_loadu_pd(&d[i].x);
    const __m128 fi = _mm256_cvtpd_ps(_mm256_sub_pd(q, _mm256_mul_pd(I, m)));
    const __m128 fo = _mm256_cvtpd_ps(_mm256_add_pd(q, _mm256_mul_pd(O, m)));
    putWide(v[2 * i], fi, in);
    putWide(v[2 * i + 1], fo, out);
    putWide(v[2 * i + 2], _mm_movehl_ps(fi, fi), in);
    putWide(v[2 * i + 3], _mm_movehl_ps(fo, fo), out);
  }
  return i;
}

// The ring's vertices: for every point one inside (alpha factor 1) and one outside (0).
void ringVerts(Ctx& c, const std::vector<pt>& d, rgba col, double o, double inset, double outset) {
  size_t n = d.size();
  edgeDirs(d, true, c.dirs);
  plat::Vertex* v = c.grow(2 * n);
  const __m128 in = flatColor(col, 1), out = flatColor(col, 0);
  const __m128d I = _mm_set1_pd(inset), O = _mm_set1_pd(outset);
  const pt* e = c.dirs.data();
  const bool grad = c.gradOn;
  auto point = [&](size_t i) {
    const __m128d m = fillMitre(e, n, i, o), p = loadPt(d[i]);
    putPair(c, grad, v[2 * i], _mm_sub_pd(p, _mm_mul_pd(I, m)), col, 1, in);
    putPair(c, grad, v[2 * i + 1], _mm_add_pd(p, _mm_mul_pd(O, m)), col, 0, out);
  };
  size_t i = 0;
  if (!grad && n > 2 && wideLoops()) {
    point(0);
    i = ringWide(v, d.data(), e, n, o, inset, outset, in, out);
  }
  for (; i < n; i++) point(i);
}

// The triangles of a stroke of n points whose vertices, four a point, start at `base`.
void strokeTris(uint32_t* w, uint32_t base, size_t n, bool closed) {
  const size_t segs = closed ? n : n - 1;
  // Segment i joins the four vertices at A = base + 4i to those at N = A + 4 (the last of a
  // closed line back to base) in six triangles.
  const __m128i p0 = _mm_setr_epi32(0, 4, 5, 0), p1 = _mm_setr_epi32(5, 1, 1, 5),
                p2 = _mm_setr_epi32(6, 1, 6, 2), p3 = _mm_setr_epi32(2, 6, 7, 2), p4 = _mm_setr_epi32(7, 3, 0, 0),
                four = _mm_set1_epi32(4);
  size_t i = 0;
  if (wideLoops()) {
    const size_t reps = (n - 1) / 4;  // segments that do not close on the first point
    trisWide<72>(w, trisPat.stroke, reps, base, 16);
    i = 4 * reps;
    w += 72 * reps;
  }
  __m128i A = _mm_set1_epi32(int(base + uint32_t(4 * i)));
  for (; i < segs; i++, w += 18) {
    if (i + 1 == n) {
      const uint32_t a0 = base + uint32_t(4 * i), N = base;
      const uint32_t tri[18] = {a0, N, N + 1, a0, N + 1, a0 + 1, a0 + 1, N + 1, N + 2,
                                a0 + 1, N + 2, a0 + 2, a0 + 2, N + 2, N + 3, a0 + 2, N + 3, a0 + 3};
      std::memcpy(w, tri, sizeof tri);
      break;
    }
    store4(w, _mm_add_epi32(A, p0));
    store4(w + 4, _mm_add_epi32(A, p1));
    store4(w + 8, _mm_add_epi32(A, p2));
    store4(w + 12, _mm_add_epi32(A, p3));
    store2(w + 16, _mm_add_epi32(A, p4));
    A = _mm_add_epi32(A, four);
  }
}

void fillDev(Ctx& c, std::vector<pt>& d, const rgba& col, bool plain = false);
void strokeDev(Ctx& c, std::vector<pt>& d, bool closed, const rgba& col);

// Box outlines: painters draw rows of equal boxes (cells, blocks, buttons), and the stroke of a
// rounded box moved by whole device pixels is the same stroke moved. So each outline's triangles
// are kept relative to the whole pixel left of and above its device origin, keyed by the size,
// radius, scale and the origin's fraction, and later boxes copy them instead of stroking again:
// the same vertices, indices and culling as the stroke's own. A slot takes an outline only when
// it meets it a second time in a row, so a page of boxes that all differ (clips of many lengths)
// strokes them without copying each into the table. A copy can differ from the box's own stroke
// in the last bit of a vertex (it was stroked where another box stood), so two outlines drawn
// every frame that share a slot take turns in it and come out a bit apart frame after frame,
// and the screen redraws their tiles each time; the table is large enough that a page's outlines
// rarely share one.
struct outlineKey {
  double w = -1, h = 0, r = 0, k = 0, fx = 0, fy = 0;
  bool operator==(const outlineKey&) const = default;
};

struct outlineT {
  outlineKey key;   // the outline kept
  outlineKey seen;  // the last outline that met this slot without being kept
  batchList<pt> v;  // positions relative to the whole pixel, four for each point of the path
  float a = 1;        // the alpha factor of each point's two inner vertices (the outer have 0)
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0, m = 0;  // bounds of the path, relative, and the ramp
};

outlineT& outlineSlot(const outlineKey& key) {
  static std::array<outlineT, 1024> table;
  uint64_t hsh = 0;
  for (double d : {key.w, key.h, key.r, key.k, key.fx, key.fy}) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    hsh = (hsh ^ b) * 0x9E3779B97F4A7C15ull;
  }
  return table[size_t(hsh >> 54)];
}

void outlineOf(Ctx& c, const std::string& stroke, double x, double y, double w, double h, double r) {
  const double dx = c.k * x + c.tx, dy = c.k * y + c.ty;
  const double X0 = floorD(dx), Y0 = floorD(dy);
  const double fx = dx - X0, fy = dy - Y0;
  const outlineKey key{w, h, r, c.k, fx, fy};
  outlineT& t = outlineSlot(key);
  const rgba col = parseColor(stroke);
  const __m128d at = _mm_setr_pd(X0, Y0);
  if (!(t.key == key) && !(t.seen == key)) {
    // First met: stroked where it stands, as any path; only a second meeting keeps it.
    t.seen = key;
    strokeDev(c, roundRectDev(c, x + 0.5, y + 0.5, w - 1, h - 1, std::max(0.0, r - 0.5)), true, col);
    return;
  }
  if (!(t.key == key)) {
    // Stroke it once where it stands, unclipped, and keep where its vertices went; the stroke's
    // own triangles stay in the batch as the copy would have written them.
    const devBox keep = c.clip;
    c.room();
    const int64_t far = int64_t(1) << 50;
    c.clip = {-far, -far, far, far};
    const size_t v0 = c.vs.size(), i0 = c.is.size();
    std::vector<pt>& d = roundRectDev(c, x + 0.5, y + 0.5, w - 1, h - 1, std::max(0.0, r - 0.5));
    t.key = key;
    t.seen = {};
    const bbox b = boundsFrom(d, X0, Y0);
    t.x0 = b.x0;
    t.y0 = b.y0;
    t.x1 = b.x1;
    t.y1 = b.y1;
    const double W = c.LineWidth * c.k;
    t.m = W >= 1 ? W / 2 + 0.5 : std::max(0.5, W / 2 + 0.5);
    t.a = W >= 1 ? 1.f : float(std::min(1.0, W));
    strokeDev(c, d, true, col);
    c.clip = keep;
    const size_t nv = c.vs.size() - v0;
    t.v.resize(nv);
    const plat::Vertex* from = c.vs.data() + v0;
    pt* to = t.v.data();
    for (size_t i = 0; i < nv; i++) {
      // The stroke wrote float positions: the relative ones are exact in double, and adding
      // the whole pixel back gives the same floats.
      const __m128 q = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&from[i].x)));
      storePt(to[i], _mm_sub_pd(_mm_cvtps_pd(q), at));
    }
    const devBox& cl = c.clip;
    if (nv == 0 || X0 + t.x1 < double(cl.x0) - t.m || X0 + t.x0 > double(cl.x1) + t.m ||
        Y0 + t.y1 < double(cl.y0) - t.m || Y0 + t.y0 > double(cl.y1) + t.m) {
      c.vs.resize(v0);
      c.is.resize(i0);
    }
    return;
  }
  if (t.v.empty()) return;
  const devBox& cl = c.clip;
  if (X0 + t.x1 < double(cl.x0) - t.m || X0 + t.x0 > double(cl.x1) + t.m ||
      Y0 + t.y1 < double(cl.y0) - t.m || Y0 + t.y0 > double(cl.y1) + t.m)
    return;
  c.room();
  const uint32_t b = uint32_t(c.vs.size());
  const size_t n = t.v.size() / 4;
  plat::Vertex* v = c.grow(4 * n);
  const __m128 edge = flatColor(col, 0), core = flatColor(col, t.a);
  const pt* rel = t.v.data();
  for (size_t i = 0; i < n; i++, v += 4, rel += 4) {
    putFlat(v[0], _mm_add_pd(at, loadPt(rel[0])), edge);
    putFlat(v[1], _mm_add_pd(at, loadPt(rel[1])), core);
    putFlat(v[2], _mm_add_pd(at, loadPt(rel[2])), core);
    putFlat(v[3], _mm_add_pd(at, loadPt(rel[3])), edge);
  }
  strokeTris(c.is.grow(18 * n), b, n, true);
}

}  // namespace

void Ctx::fringe(const std::vector<pt>& d, rgba c, double o, double inset, double outset) {
  if (d.size() < 3) return;
  uint32_t t = uint32_t(vs.size());
  ringVerts(*this, d, c, o, inset, outset);
  ringTris(is, t, d.size());
}

void Ctx::earClip(const std::vector<pt>& d, rgba c, double o) {
  size_t n = d.size();
  if (n < 3) return;
  uint32_t t = uint32_t(vs.size());
  plat::Vertex* v = grow(n);
  for (size_t i = 0; i < n; i++) putV(*this, v[i], d[i].x, d[i].y, c, 1);
  work.resize(n);
  for (size_t i = 0; i < n; i++) work[i] = uint32_t(i);
  auto cross = [&](uint32_t a, uint32_t b, uint32_t p) {
    return o * ((d[b].x - d[a].x) * (d[p].y - d[a].y) - (d[b].y - d[a].y) * (d[p].x - d[a].x));
  };
  auto tri = [&](uint32_t a, uint32_t b, uint32_t cc) {
    is.push_back(t + a);
    is.push_back(t + b);
    is.push_back(t + cc);
  };
  for (int pass = 0; work.size() > 3 && pass < 10000; pass++) {
    size_t m = work.size();
    bool found = false;
    for (size_t i = 0; i < m; i++) {
      uint32_t a = work[(i + m - 1) % m], b = work[i], cc = work[(i + 1) % m];
      if (!(cross(a, b, cc) > 0)) continue;
      bool blocked = false;
      for (uint32_t p : work) {
        if (p == a || p == b || p == cc) continue;
        if (cross(a, b, p) > 0 && cross(b, cc, p) > 0 && cross(cc, a, p) > 0) {
          blocked = true;
          break;
        }
      }
      if (blocked) continue;
      tri(a, b, cc);
      work.erase(work.begin() + long(i));
      found = true;
      break;
    }
    // Collinear, repeated or crossing points form no ear; dropping one unblocks the rest.
    if (!found) work.erase(work.begin());
  }
  if (work.size() == 3) tri(work[0], work[1], work[2]);
}

namespace {

// Fills a polygon given in device pixels (from `dev`); `plain` when it is known to be convex and
// positively oriented (`roundRectDev`), so the turns need no test.
void fillDev(Ctx& c, std::vector<pt>& d, const rgba& col, bool plain) {
  if (d.size() > 2 && near4(d.back(), d.front())) d.pop_back();
  size_t n = d.size();
  if (n < 3) return;
  bbox bb = boundsOf(d);
  if (outside(bb, c.clip, 1)) return;
  if (n == 4 && d[0].y == d[1].y && d[1].x == d[2].x && d[2].y == d[3].y && d[3].x == d[0].x) {
    c.devRect(d[0].x, d[0].y, d[2].x, d[2].y, col);
    return;
  }
  c.room();
  if (plain) {
    const double in = (bb.x1 - bb.x0 < 2 || bb.y1 - bb.y0 < 2) ? 0 : 0.5;
    const uint32_t t = uint32_t(c.vs.size());
    ringVerts(c, d, col, 1, in, 1 - in);
    fanTris(c.is, t, n);
    ringTris(c.is, t, n);
    return;
  }
  // The orientation from the signed area, summed point after point; concave when the turns
  // (cross products beyond 1e-9) go both ways, a NaN turn counting as one to the right.
  double area = 0;
  bool left = false, right = false;
  auto turn = [&](__m128d p0, __m128d p1, __m128d p2) {
    const __m128d e1 = _mm_sub_pd(p1, p0), e2 = _mm_sub_pd(p2, p1);
    const __m128d a = _mm_mul_pd(p0, _mm_shuffle_pd(p1, p1, 1));  // p0.x p1.y, p0.y p1.x
    const __m128d x = _mm_mul_pd(e1, _mm_shuffle_pd(e2, e2, 1));  // e1.x e2.y, e1.y e2.x
    const __m128d r = _mm_sub_pd(_mm_unpacklo_pd(a, x), _mm_unpackhi_pd(a, x));
    area += _mm_cvtsd_f64(r);
    const double cr = _mm_cvtsd_f64(_mm_unpackhi_pd(r, r));
    left |= cr > 1e-9;
    right |= !(cr >= -1e-9);
  };
  {
    const pt* q = d.data();
    __m128d p0 = loadPt(q[0]), p1 = loadPt(q[1]);
    for (size_t i = 2; i < n; i++) {
      const __m128d p2 = loadPt(q[i]);
      turn(p0, p1, p2);
      p0 = p1;
      p1 = p2;
    }
    turn(p0, p1, loadPt(q[0]));
    turn(p1, loadPt(q[0]), loadPt(q[1]));
  }
  const bool concave = left && right;
  double o = area >= 0 ? 1 : -1;
  if (concave) {
    c.earClip(d, col, o);
    c.fringe(d, col, o, 0, 1);
    return;
  }
  double in = (bb.x1 - bb.x0 < 2 || bb.y1 - bb.y0 < 2) ? 0 : 0.5;
  uint32_t t = uint32_t(c.vs.size());
  ringVerts(c, d, col, o, in, 1 - in);
  fanTris(c.is, t, n);
  ringTris(c.is, t, n);
}

// The mitre of a stroke's point past the limit, as `strokeDev` takes it: the unit sum of the
// normals `nn` at 4 half-widths, or at one across a full reversal of the edge `dout`.
inline pt limitedMitre(double nx, double ny, double dx, double dy, double& s) {
  pt u = norm(nx, ny);
  s = 4;
  if (u.x == 0 && u.y == 0) {
    u = {-dy, dx};
    s = 1;
  }
  return u;
}

// The flat stroke's points i, i + 1, ... up to `last`, two at a time, joining e[i - 1] to e[i],
// with the same arithmetic as `strokeDev` lane by lane; returns the first point not written.
__attribute__((target("avx2"))) size_t strokeWide(plat::Vertex* v, const pt* d, const pt* e, size_t i,
                                                  size_t last, double ho, double hi, __m128 edge, __m128 core) {
  const __m256d HO = _mm256_set1_pd(ho), HI = _mm256_set1_pd(hi), flipX = _mm256_setr_pd(-0.0, 0.0, -0.0, 0.0);
  const __m256d one = _mm256_set1_pd(1), bound = _mm256_set1_pd(2 * 0.0625);
  for (; i + 1 <= last; i += 2) {
    const __m256d din = _mm256_loadu_pd(&e[i - 1].x), dout = _mm256_loadu_pd(&e[i].x);
    const __m256d sum = _mm256_add_pd(din, dout);
    const __m256d p = _mm256_mul_pd(din, dout);
    const __m256d c1 = _mm256_movedup_pd(_mm256_add_pd(_mm256_add_pd(one, p), _mm256_permute_pd(p, 5)));
    const __m256d nn = _mm256_xor_pd(_mm256_permute_pd(sum, 5), flipX);
    __m256d m, out, inner;
    const int below = _mm256_movemask_pd(_mm256_cmp_pd(c1, bound, _CMP_GT_OQ));
    if (below == 15) {
      m = _mm256_div_pd(nn, c1);
      out = _mm256_mul_pd(HO, m);
      inner = _mm256_mul_pd(HI, m);
    } else {
      // A sharp turn at one point or both: each point takes its own mitre and scale.
      alignas(32) double N[4], D[4], C[4];
      _mm256_store_pd(N, nn);
      _mm256_store_pd(D, dout);
      _mm256_store_pd(C, c1);
      alignas(32) pt u[2];
      double sc[2];
      for (int k = 0; k < 2; k++) {
        sc[k] = 1;
        if (C[2 * k] > 2 * 0.0625)
          _mm_store_pd(&u[k].x, _mm_div_pd(_mm_setr_pd(N[2 * k], N[2 * k + 1]), _mm_set1_pd(C[2 * k])));
        else
          u[k] = limitedMitre(N[2 * k], N[2 * k + 1], D[2 * k], D[2 * k + 1], sc[k]);
      }
      m = _mm256_load_pd(&u[0].x);
      const double o0 = sc[0] * ho, o1 = sc[1] * ho, i0 = sc[0] * hi, i1 = sc[1] * hi;
      out = _mm256_mul_pd(_mm256_setr_pd(o0, o0, o1, o1), m);
      inner = _mm256_mul_pd(_mm256_setr_pd(i0, i0, i1, i1), m);
    }
    const __m256d q = _mm256_loadu_pd(&d[i].x);
    const __m128 a = _mm256_cvtpd_ps(_mm256_add_pd(q, out)), b = _mm256_cvtpd_ps(_mm256_add_pd(q, inner));
    const __m128 c = _mm256_cvtpd_ps(_mm256_sub_pd(q, inner)), f = _mm256_cvtpd_ps(_mm256_sub_pd(q, out));
    putWide(v[4 * i], a, edge);
    putWide(v[4 * i + 1], b, core);
    putWide(v[4 * i + 2], c, core);
    putWide(v[4 * i + 3], f, edge);
    putWide(v[4 * i + 4], _mm_movehl_ps(a, a), edge);
    putWide(v[4 * i + 5], _mm_movehl_ps(b, b), core);
    putWide(v[4 * i + 6], _mm_movehl_ps(c, c), core);
    putWide(v[4 * i + 7], _mm_movehl_ps(f, f), edge);
  }
  return i;
}

// Strokes a polyline given in device pixels (from `dev`) with the context's width and cap.
void strokeDev(Ctx& c, std::vector<pt>& dv, bool closed, const rgba& col) {
  std::vector<pt>* dp = &dv;
  if (closed && dp->size() > 2 && near4(dp->back(), dp->front())) dp->pop_back();
  size_t n = dp->size();
  if (n < 2) return;
  double W = c.LineWidth * c.k, hi, ho;
  float a;
  if (W >= 1) {
    hi = W / 2 - 0.5;
    ho = W / 2 + 0.5;
    a = 1;
  } else {
    hi = 0;
    ho = std::max(0.5, W / 2 + 0.5);
    a = float(std::min(1.0, W));
  }
  if (outside(boundsOf(*dp), c.clip, ho)) return;
  bool roundCap = c.LineCap == "round", squareCap = c.LineCap == "square";
  if (n == 2 && !closed && !roundCap && nearWhole(W)) {
    const pt &p0 = (*dp)[0], &p1 = (*dp)[1];
    double e = squareCap ? W / 2 : 0;
    if (p0.x == p1.x && nearWhole(p0.x - W / 2)) {
      c.devRect(p0.x - W / 2, std::min(p0.y, p1.y) - e, p0.x + W / 2, std::max(p0.y, p1.y) + e, col);
      return;
    }
    if (p0.y == p1.y && nearWhole(p0.y - W / 2)) {
      c.devRect(std::min(p0.x, p1.x) - e, p0.y - W / 2, std::max(p0.x, p1.x) + e, p0.y + W / 2, col);
      return;
    }
  }
  c.room();
  if (!closed && (roundCap || squareCap)) {
    c.tmp2.assign(dp->begin(), dp->end());
    dp = &c.tmp2;
    std::vector<pt>& q = c.tmp2;
    pt u = norm(q[0].x - q[1].x, q[0].y - q[1].y);
    q[0].x += u.x * W / 2;
    q[0].y += u.y * W / 2;
    pt w = norm(q[n - 1].x - q[n - 2].x, q[n - 1].y - q[n - 2].y);
    q[n - 1].x += w.x * W / 2;
    q[n - 1].y += w.y * W / 2;
  }
  const std::vector<pt>& d = *dp;
  uint32_t base = uint32_t(c.vs.size());
  plat::Vertex* v = c.grow(4 * n);
  edgeDirs(d, closed, c.dirs);
  const pt* e = c.dirs.data();
  const __m128 edge = flatColor(col, 0), core = flatColor(col, a);
  const __m128d flipX = _mm_setr_pd(-0.0, 0.0);
  const bool grad = c.gradOn;
  auto point = [&](size_t i) {
    // The incoming and outgoing edge directions; an open line's ends repeat their one edge.
    const __m128d din = loadPt(i ? e[i - 1] : closed ? e[n - 1] : e[0]);
    const __m128d dout = loadPt(i + 1 < n ? e[i] : closed ? e[n - 1] : e[n - 2]);
    // As for fills: m / B = (n_in + n_out) / (1 + c), limited to 4 when B <= 0.25.
    const __m128d sum = _mm_add_pd(din, dout);
    const __m128d nn = _mm_xor_pd(_mm_shuffle_pd(sum, sum, 1), flipX);  // -(y sum), x sum
    const __m128d p = _mm_mul_pd(din, dout);
    const double c1 = (1 + _mm_cvtsd_f64(p)) + _mm_cvtsd_f64(_mm_unpackhi_pd(p, p));
    __m128d m;
    double s = 1;
    if (c1 > 2 * 0.0625) {
      m = _mm_div_pd(nn, _mm_set1_pd(c1));
    } else {
      m = loadPt(limitedMitre(_mm_cvtsd_f64(nn), _mm_cvtsd_f64(_mm_unpackhi_pd(nn, nn)), _mm_cvtsd_f64(dout),
                              _mm_cvtsd_f64(_mm_unpackhi_pd(dout, dout)), s));
    }
    const __m128d q = loadPt(d[i]), out = _mm_mul_pd(_mm_set1_pd(s * ho), m),
                  inner = _mm_mul_pd(_mm_set1_pd(s * hi), m);
    putPair(c, grad, v[4 * i], _mm_add_pd(q, out), col, 0, edge);
    putPair(c, grad, v[4 * i + 1], _mm_add_pd(q, inner), col, a, core);
    putPair(c, grad, v[4 * i + 2], _mm_sub_pd(q, inner), col, a, core);
    putPair(c, grad, v[4 * i + 3], _mm_sub_pd(q, out), col, 0, edge);
  };
  size_t i = 0;
  if (!grad && wideLoops()) {
    // Between the ends every point joins e[i - 1] to e[i], a closed line's last point too.
    const size_t last = closed ? n - 1 : n - 2;
    point(0);
    i = strokeWide(v, d.data(), e, 1, last, ho, hi, edge, core);
  }
  for (; i < n; i++) point(i);
  strokeTris(c.is.grow(18 * (closed ? n : n - 1)), base, n, closed);
}

}  // namespace

void Ctx::fillPoly(const std::vector<pt>& p, float r, float g, float b, float a) {
  fillDev(*this, dev(p), rgba{r, g, b, a});
}

void Ctx::strokePoly(const std::vector<pt>& p, bool closed, const std::string& color) {
  rgba c = parseColor(color);
  strokeDev(*this, dev(p), closed, c);
}

void Ctx::fillBand(const std::vector<pt>& p, bool vertical, const std::string& color, double bx,
                   double by) {
  rgba c = parseColor(color);
  room();
  if (p.size() < 2) return;
  size_t segs = p.size() - 1;
  uint32_t base = uint32_t(vs.size());
  plat::Vertex* v = grow(4 * segs);
  auto X = [&](double x) { return k * x + tx; };
  auto Y = [&](double y) { return k * y + ty; };
  for (size_t i = 0; i < segs; i++) {
    const pt &a = p[i], &b = p[i + 1];
    plat::Vertex* q = v + 4 * i;
    if (vertical) {
      putV(*this, q[0], X(bx), Y(a.y), c, 1);
      putV(*this, q[1], X(a.x), Y(a.y), c, 1);
      putV(*this, q[2], X(b.x), Y(b.y), c, 1);
      putV(*this, q[3], X(bx), Y(b.y), c, 1);
    } else {
      putV(*this, q[0], X(a.x), Y(by), c, 1);
      putV(*this, q[1], X(a.x), Y(a.y), c, 1);
      putV(*this, q[2], X(b.x), Y(b.y), c, 1);
      putV(*this, q[3], X(b.x), Y(by), c, 1);
    }
  }
  uint32_t* w = is.grow(6 * segs);
  for (size_t i = 0; i < segs; i++) quadIdx(w + 6 * i, base + uint32_t(4 * i));
}

void Ctx::circleFill(const std::string& color, double cx, double cy, double r) {
  FillStyle = color;
  BeginPath();
  Arc(cx, cy, r, 0, 2 * pi);
  Fill();
}

void Ctx::circleStroke(const std::string& color, double cx, double cy, double r, double width) {
  StrokeStyle = color;
  LineWidth = width;
  BeginPath();
  Arc(cx, cy, r, 0, 2 * pi);
  Stroke();
}

void Ctx::box(const std::string& fill, const std::string& stroke, double x, double y, double w,
              double h, double r) {
  if (!fill.empty()) {
    FillStyle = fill;
    bool plain;
    std::vector<pt>& d = roundRectDev(*this, x, y, w, h, r, &plain);
    fillDev(*this, d, parseColor(FillStyle), plain);
  }
  if (!stroke.empty()) {
    StrokeStyle = stroke;
    LineWidth = 1;
    if (gradOn) {
      BeginPath();
      RoundRect(x + 0.5, y + 0.5, w - 1, h - 1, std::max(0.0, r - 0.5));
      Stroke();
      return;
    }
    outlineOf(*this, stroke, x, y, w, h, r);
  }
}

}  // namespace ui
