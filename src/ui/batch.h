// Shared helpers of the drawing files: vertex writing, the glyph atlas and numeric guards.
#pragma once
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <emmintrin.h>

#include "ui/gfx.h"

namespace ui {

// The drawing loops may take their AVX2 forms where the processor has them (on unless a test
// turns it off to compare both forms); both give the same bits.
extern bool wideVectors;

// Every triangle samples the atlas page its batch is bound to; shapes sample the white block
// that each page keeps in its top-left corner, at the centre of its centre pixel.
constexpr float whiteU = 1.5f, whiteV = 1.5f;

// Writes one shape vertex: position, white source, colour (or the vertical gradient while it is
// on) with the alpha factor applied.
inline void putV(const Ctx& c, plat::Vertex& v, double x, double y, const rgba& col, float f) {
  v.x = float(x);
  v.y = float(y);
  v.u = whiteU;
  v.v = whiteV;
  if (c.gradOn) {
    float t = 0;
    if (c.gy0 < c.gy1) {
      double q = (y - c.gy0) / (c.gy1 - c.gy0);
      t = float(q < 0 ? 0 : q > 1 ? 1 : q);
    }
    v.r = c.gc0.r + t * (c.gc1.r - c.gc0.r);
    v.g = c.gc0.g + t * (c.gc1.g - c.gc0.g);
    v.b = c.gc0.b + t * (c.gc1.b - c.gc0.b);
    v.a = (c.gc0.a + t * (c.gc1.a - c.gc0.a)) * f;
  } else {
    v.r = col.r;
    v.g = col.g;
    v.b = col.b;
    v.a = col.a * f;
  }
}

// The vertex colour of a shape drawn without a gradient: the colour with the alpha factor
// applied, as `putV` writes it.
inline __m128 flatColor(const rgba& col, float f) { return _mm_setr_ps(col.r, col.g, col.b, col.a * f); }

// Writes one shape vertex at a position pair (x in the low lane) in a colour from `flatColor`:
// the same floats as `putV` without a gradient.
inline void putFlat(plat::Vertex& v, __m128d xy, __m128 col) {
  static_assert(sizeof(plat::Vertex) == 8 * sizeof(float));
  const __m128 p = _mm_cvtpd_ps(xy);
  _mm_storeu_ps(&v.x, _mm_movelh_ps(p, _mm_setr_ps(whiteU, whiteV, 0, 0)));
  _mm_storeu_ps(&v.r, col);
}

// A shape vertex at a position pair in either way: through the gradient while `grad` (the
// context's `gradOn`, read once by loops: vertex stores may alias the context) is on.
inline void putPair(const Ctx& c, bool grad, plat::Vertex& v, __m128d xy, const rgba& col, float f,
                    __m128 flat) {
  if (grad)
    putV(c, v, _mm_cvtsd_f64(xy), _mm_cvtsd_f64(_mm_unpackhi_pd(xy, xy)), col, f);
  else
    putFlat(v, xy, flat);
}

inline __m128d loadPt(const pt& p) { return _mm_loadu_pd(&p.x); }
inline void storePt(pt& p, __m128d v) { _mm_storeu_pd(&p.x, v); }

// The two triangles of the quad whose four corners, in order round it, start at vertex q.
inline void quadIdx(uint32_t* w, uint32_t q) {
  w[0] = q;
  w[1] = q + 1;
  w[2] = q + 2;
  w[3] = q;
  w[4] = q + 2;
  w[5] = q + 3;
}

// One rectangle on whole device pixels: four vertices and two triangles, without a flush test.
inline void wholeQuad(Ctx& c, double l, double t, double r, double b, const rgba& col) {
  const uint32_t at = uint32_t(c.vs.size());
  plat::Vertex* v = c.vs.grow(4);
  const __m128 flat = flatColor(col, 1);
  const bool grad = c.gradOn;
  putPair(c, grad, v[0], _mm_setr_pd(l, t), col, 1, flat);
  putPair(c, grad, v[1], _mm_setr_pd(r, t), col, 1, flat);
  putPair(c, grad, v[2], _mm_setr_pd(r, b), col, 1, flat);
  putPair(c, grad, v[3], _mm_setr_pd(l, b), col, 1, flat);
  quadIdx(c.is.grow(6), at);
}

// Truncation toward zero that stays defined for every input: NaN gives 0, values beyond the
// 64-bit range saturate.
inline int64_t truncI(double v) {
  if (!(v == v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return int64_t(v);
}

// std::round, without the library call the baseline instruction set needs for it: rectangles
// test and round every edge. Exact for every double (halves round away from zero).
inline double roundD(double v) {
  if (!(std::fabs(v) < 4e15)) return std::round(v);  // NaN, infinities and values already whole
  double t = double(int64_t(v));                      // toward zero
  double d = v - t;                                   // exact
  if (d >= 0.5) return t + 1;
  if (d <= -0.5) return t - 1;
  return std::copysign(t, v);  // -0.3 rounds to -0
}

// std::floor likewise (the baseline instruction set has no rounding instruction), exact for every
// double, the sign of zero included.
inline double floorD(double v) {
  if (!(std::fabs(v) < 4e15)) return std::floor(v);
  double t = double(int64_t(v));  // toward zero
  if (t > v) t -= 1;
  return std::copysign(t, v);     // -0.3 floors to -1, -0 stays -0
}

inline bool nearWhole(double v) { return std::fabs(v - roundD(v)) <= 0.002; }

// The device points of the outline that `RoundRect(x, y, w, h, r)` adds, exactly as `dev` gives
// them for that path (near-duplicates dropped), without building the path. In `c.tmp`, valid
// until the next call (gfx.cpp). `plain`, when given, tells whether the outline is one known to be
// convex and positively oriented (as filling would find it).
std::vector<pt>& roundRectDev(Ctx& c, double x, double y, double w, double h, double r,
                              bool* plain = nullptr);

namespace atlas {

constexpr int pageSize = 1024;
constexpr int maxPages = 4;

struct slot {
  int page = -1;
  int x = 0, y = 0, w = 0, h = 0;
};

// The engine image of a page, made on first use, with pixels written since the last call
// uploaded. Page 0 always exists once asked for.
const plat::Image* page(int p);
// Reserves room for a w x h glyph. When the atlas is full it is emptied first (every context is
// flushed before, so no batch still refers to the old glyphs) and `gen` changes. False when the
// glyph can never fit.
bool alloc(int w, int h, slot& out);
// Copies 8-bit coverage into a reserved slot.
void put(const slot& s, const uint8_t* cov, int pitch);
// Changes whenever the atlas was emptied; glyph slots of an older generation are void.
uint32_t gen();
// Contexts alive, so that emptying the atlas can flush them.
void enroll(Ctx* c);
void leave(Ctx* c);

}  // namespace atlas

}  // namespace ui
