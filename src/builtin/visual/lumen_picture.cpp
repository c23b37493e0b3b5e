// The lumen's two picture passes on the processor: the feedback pass (flow fields, mirror,
// kaleidoscope, blurred bilinear taps, colour rotation, decay, injected light) and the display
// pass (eleven colour modes), each over RGBA8 rows, all arithmetic in 32-bit floats as a shader
// would do it; the hash is the exception, taken in double so that its sparkles and cells do not
// hang on the last bits of a float sine.
#include <algorithm>
#include <cmath>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

// The vector forms of the float functions the picture passes call (libmvec), so their per-row
// loops run four pixels at a time (eight with AVX2).
extern "C" {
__attribute__((simd("notinbranch"))) float sinf(float) noexcept;
__attribute__((simd("notinbranch"))) float cosf(float) noexcept;
__attribute__((simd("notinbranch"))) float atan2f(float, float) noexcept;
__attribute__((simd("notinbranch"))) float expf(float) noexcept;
}

#include "builtin/visual/visual.h"
#include "plat/crew.h"

namespace visual {

namespace {

struct v2 {
  float x = 0, y = 0;
};
struct v3 {
  float r = 0, g = 0, b = 0;
};

inline v2 operator+(v2 a, v2 b) { return {a.x + b.x, a.y + b.y}; }
inline v2 operator-(v2 a, v2 b) { return {a.x - b.x, a.y - b.y}; }
inline v2 operator*(v2 a, float k) { return {a.x * k, a.y * k}; }
inline v3 operator+(v3 a, v3 b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
inline v3 operator*(v3 a, float k) { return {a.r * k, a.g * k, a.b * k}; }
inline v3 operator*(v3 a, v3 b) { return {a.r * b.r, a.g * b.g, a.b * b.b}; }

// floor without a library call (baseline x86-64 has no rounding instruction): exact, the same
// value as std::floor for every float, NaN and infinities included (zero comes out as +0).
// Written in float sums and selects, so loops over it run in vector lanes in both builds (a
// conversion through int is taken for a floor and kept as branches in the AVX2 one).
inline float ffl(float x) {
  const float ax = std::fabs(x);
  const float r = std::copysign((ax + 8388608.f) - 8388608.f, x);  // x to the nearest whole number
  const float f = (r > x ? r - 1 : r) + 0.f;
  return ax < 8388608.f ? f : x;  // else already whole, or not a number
}
inline double dfl(double x) {
  if (!(std::fabs(x) < 4503599627370496.0)) return x;
  const double t = double(int64_t(x));
  return t > x ? t - 1 : t;
}
inline float fmodg(float x, float y) { return x - y * ffl(x / y); }
inline float fract(float x) { return x - ffl(x); }
inline float clamp01(float x) { return x < 0 ? 0 : (x > 1 ? 1 : x); }
inline float smoothstep(float e0, float e1, float x) {
  float s = clamp01((x - e0) / (e1 - e0));
  return s * s * (3 - 2 * s);
}
inline float len(v2 p) { return std::sqrt(p.x * p.x + p.y * p.y); }

inline double h21(double x, double y) {
  double v = std::sin(127.1 * x + 311.7 * y) * 43758.5453;
  return v - dfl(v);
}

inline v3 hsv(float h, float s, float v) {
  auto ch = [&](float o) {
    float kc = std::clamp(std::fabs(fmodg(6 * h + o, 6) - 3) - 1, 0.f, 1.f);
    return v * (1 + (kc - 1) * s);
  };
  return {ch(0), ch(4), ch(2)};
}

inline uint8_t to8(float v) {
  // NaN lands on 0: the comparisons below are false for it.
  const float c = v > 0 ? (v < 1 ? v : 1.f) : 0.f;
  return uint8_t(int(c * 255 + 0.5f));
}

struct Src {
  const uint8_t* p;
  int w, h;
  v3 at(int x, int y) const {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    const uint8_t* q = p + (size_t(y) * size_t(w) + size_t(x)) * 4;
    constexpr float k = 1.f / 255;
    return {q[0] * k, q[1] * k, q[2] * k};
  }
  // A position far outside any image (a flow field's bend gone wild) reads the nearest edge;
  // the float to int conversion below stays defined.
  static int idx(float v) {
    float c = v > -1e9f ? v : -1e9f;
    c = c < 1e9f ? c : 1e9f;
    return int(ffl(c));
  }
};

[[gnu::always_inline]] inline v2 field(int f, v2 p, float t, float fr) {
  const float r = len(p);
  const v2 tg{-p.y, p.x};
  switch (f) {
    case 0: return p * -0.03f;
    case 1: return tg * (0.035f / (r + 0.25f));
    case 2: return p * (1 / (r + 0.0001f)) * (0.008f * std::sin(18 * fr * r - 3 * t));
    case 3:
      return v2{std::sin(7 * fr * p.y + 0.9f * t) + 0.5f * std::sin(13 * fr * p.y - 0.6f * t),
                std::cos(5 * fr * p.x - 1.1f * t) + 0.5f * std::cos(11 * fr * p.x + 0.7f * t)} *
             0.005f;
    case 4: return {0.004f * std::sin(9 * fr * p.y + t), 0.007f + 0.003f * std::sin(6 * fr * p.x + 0.8f * t)};
    case 5: return tg * 0.03f - p * 0.02f;
    case 6: return p * (-0.06f * (0.35f - r));
    case 7: return tg * (0.03f * std::sin(25 * fr * r - t));
    case 8: return {-0.035f * (fract(3 * fr * p.x) - 0.5f), -0.035f * (fract(3 * fr * p.y) - 0.5f)};
    case 9: return {0.008f, 0.003f * std::sin(8 * fr * p.x + t)};
    case 10: return p * 0.025f;
    case 11: return {0.01f * std::sin(20 * fr * p.y + 2 * t), 0};
    case 12: {
      float a = std::atan2(p.y, p.x);
      return tg * (0.025f * std::sin(5 * a + t)) - p * 0.01f;
    }
    case 13: {
      v2 w = p * (4 * fr);
      return v2{std::sin(w.y + std::sin(1.7f * w.x + t)) + 0.5f * std::sin(2.3f * w.y - 0.8f * t),
                std::cos(w.x + std::cos(1.3f * w.y - t)) + 0.5f * std::cos(2.1f * w.x + 0.6f * t)} *
             0.009f;
    }
    case 14: return tg * (0.02f / (r + 0.08f)) - p * (0.012f / (r + 0.1f));
    case 15: return {};  // the pull to the nearest wandering point: `pullRun` below
    case 16: return p * (-0.25f * r * r);
    case 17: {
      float cx = ffl(4 * fr * p.x), cy = ffl(4 * fr * p.y);
      return tg * (0.02f * (2 * fmodg(cx + cy, 2) - 1));
    }
    case 18: return v2{std::sin(30 * fr * p.y + t), std::sin(30 * fr * p.x - t)} * 0.004f;
    default: return {0, 0.004f + 0.008f * (0.5f + 0.5f * std::sin(12 * fr * p.x + 0.5f * t))};
  }
}

// The kind of light a value picks: k for k - 0.5 < v < k + 0.5 (1..9), 10 above 9.5, else 0.
int pick(float v, int top) {
  if (v > top - 0.5f) return top;
  for (int k = 1; k < top; k++)
    if (v > k - 0.5f && v < k + 0.5f) return k;
  return 0;
}

v3 light(int kind, v2 p0, v2 uv, int px, int py, const xm2FbU& u) {
  const float t = u.time, Hi = u.hi, r0 = len(p0);
  switch (kind) {
    case 1: {
      float v = std::sin(9 * p0.x + t) + std::sin(13 * p0.y - 1.3f * t) + std::sin(20 * r0 - 2 * t);
      return hsv(Hi + 0.08f * v, 0.8f, 1) * ((0.5f + 0.5f * std::sin(2 * v)) * 0.02f * (0.2f + 2 * u.bass));
    }
    case 2: return hsv(Hi, 0.6f, 1) * (smoothstep(0.1f + 0.15f * u.beat, 0, r0) * u.beat * 0.5f);
    case 3: {
      float o = fract(13.1f * t) * 100;
      double h = h21(double(float(px) + o), double(float(py) + o));
      return h >= 1 - 0.012 * double(u.treb) ? v3{1, 1, 1} : v3{};
    }
    case 4: {
      float y0 = fract(0.15f * t) - 0.5f;
      return hsv(Hi + 0.3f, 0.7f, 1) * (smoothstep(0.008f, 0, std::fabs(p0.y - y0)) * 0.4f * (0.3f + u.lvl));
    }
    case 5: {
      float e = std::min(std::min(uv.x, 1 - uv.x) * u.asp, std::min(uv.y, 1 - uv.y));
      return hsv(Hi + 0.6f, 0.7f, 1) * (smoothstep(0.02f, 0, e) * 0.3f * (0.2f + 2 * u.lvl));
    }
    case 6: {
      v2 g = p0 * 6;
      float gx = ffl(g.x), gy = ffl(g.y);
      float d1 = 9, d2 = 9;
      for (int oy = -1; oy <= 1; oy++)
        for (int ox = -1; ox <= 1; ox++) {
          float cx = gx + float(ox), cy = gy + float(oy);
          float hx = float(h21(cx, cy)), hy = float(h21(double(cx + 7), double(cy + 7)));
          v2 c{cx + 0.5f + 0.4f * std::sin(0.5f * t + 6.28f * hx), cy + 0.5f + 0.4f * std::sin(0.5f * t + 6.28f * hy)};
          float d = len(g - c);
          if (d < d1) d2 = d1, d1 = d;
          else if (d < d2) d2 = d;
        }
      return hsv(Hi + 0.1f, 0.7f, 1) * (smoothstep(0.06f, 0, d2 - d1) * 0.05f * (0.2f + 2 * u.lvl));
    }
    case 7: {
      float rr = 0.06f + 0.06f * u.bass, m = 0;
      for (int i = 0; i < 3; i++) {
        v2 c{0.7f * std::sin(0.5f * t + 2.f * i), 0.3f * std::cos(0.6f * t + 1.3f * i)};
        v2 d = p0 - c;
        m += rr * rr / std::max(d.x * d.x + d.y * d.y, 0.0001f);
      }
      return hsv(Hi + 0.2f, 0.8f, 1) * (smoothstep(1, 1.3f, m) * 0.04f * (0.3f + 2 * u.bass));
    }
    case 8: {
      float a = std::atan2(p0.y, p0.x), k = ffl(30 * a);
      float v = fract(float(10 * h21(k, 1)) + 0.5f * t);
      float on = h21(k, 2) >= 0.9 ? 1.f : 0.f;
      return hsv(Hi + 0.4f, 0.5f, 1) * (on * smoothstep(0.015f, 0, std::fabs(r0 - 0.9f * v)) * 0.6f * (0.2f + u.lvl));
    }
    case 9: {
      float c = fmodg(ffl(8 * p0.x) + ffl(8 * p0.y), 2);
      return hsv(Hi, 0.5f, 1) * (c * u.beat * 0.06f);
    }
    case 10: {
      float v = std::sin(40 * r0 - 6 * t);
      return hsv(Hi + 0.5f, 0.7f, 1) * (smoothstep(0.97f, 1, v) * 0.15f * (0.2f + 2 * u.bass));
    }
    default: return {};
  }
}

// The mirrored repeat of an axis; inside 0..1 it is the position itself, exactly (the formula
// gives it up to the last bit). Both are computed and one is picked, so loops over it vectorise.
[[gnu::always_inline]] inline float mirrored(float v) {
  const float m = 1 - std::fabs(fmodg(v, 2) - 1);
  return v >= 0 && v <= 1 ? v : m;
}

// The pixels a run of the pass handles together: its scratch rows stay in the first-level cache.
constexpr int kRun = 64;

// Where one bilinear tap reads: the two columns and rows (clamped to the image, as `Src::at`
// does) and the fractions between them.
struct TapAt {
  int x0[kRun], x1[kRun], y0[kRun], y1[kRun];
  float fx[kRun], fy[kRun];
};

// The tap positions of n pixels at sample positions (sx, sy), over an image of w x h.
[[gnu::always_inline]] inline void tapPlaces(const float* sx, const float* sy, float ox, float oy, int n, int w,
                                             int h, TapAt& t) {
  const float fw = float(w), fh = float(h);
#pragma omp simd
  for (int i = 0; i < n; i++) {
    const float mx = mirrored(sx[i] + ox), my = mirrored(sy[i] + oy);
    const float px = mx * fw - 0.5f, py = my * fh - 0.5f;
    const float fx0 = ffl(px), fy0 = ffl(py);
    float fx = px - fx0, fy = py - fy0;
    if (!(fx >= 0 && fx <= 1)) fx = 0;
    if (!(fy >= 0 && fy <= 1)) fy = 0;
    const int ix = Src::idx(fx0), iy = Src::idx(fy0);
    t.x0[i] = std::clamp(ix, 0, w - 1);
    t.x1[i] = std::clamp(ix, -1, w - 2) + 1;
    t.y0[i] = std::clamp(iy, 0, h - 1);
    t.y1[i] = std::clamp(iy, -1, h - 2) + 1;
    t.fx[i] = fx;
    t.fy[i] = fy;
  }
}

// The same places when every one of the n pixels reads inside the image with its right and
// lower neighbours there too: no mirror and no clamp applies, so the places above come out the
// same, in less work. False when some pixel falls outside (t is then to be filled as above).
[[gnu::always_inline]] inline bool tapInside(const float* sx, const float* sy, float ox, float oy, int n, int w,
                                             int h, TapAt& t) {
  const float fw = float(w), fh = float(h), xm = float(w - 1), ym = float(h - 1);
  int out = 0;
#pragma omp simd reduction(| : out)
  for (int i = 0; i < n; i++) {
    const float vx = sx[i] + ox, vy = sy[i] + oy;
    const float px = vx * fw - 0.5f, py = vy * fh - 0.5f;
    const bool in = vx >= 0 && vx <= 1 && vy >= 0 && vy <= 1 && px >= 0 && px < xm && py >= 0 && py < ym;
    out |= in ? 0 : 1;
    // Whole parts of positions not below zero: the conversion is the floor. Outside the image
    // (the run is then done again above) a safe 0 is converted instead.
    const int ix = int(in ? px : 0.f), iy = int(in ? py : 0.f);
    t.x0[i] = ix;
    t.x1[i] = ix + 1;
    t.y0[i] = iy;
    t.y1[i] = iy + 1;
    t.fx[i] = px - float(ix);
    t.fy[i] = py - float(iy);
  }
  return out == 0;
}

// The corners of one tap: each pixel's four bytes as one little-endian word (red lowest).
struct Corners {
  uint32_t a[kRun], b[kRun], c[kRun], d[kRun];
};
static_assert(std::endian::native == std::endian::little);
inline uint32_t word(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t pair(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
// Channel ch of a word as light, as `Src::at` computes it.
[[gnu::always_inline]] inline float chan(uint32_t v, int ch) {
  return float(int((v >> (8 * ch)) & 255u)) * (1.f / 255);
}

// One tap's bilinear mixes of its corners, channel by channel, stored (the centre, four times)
// or added to (r, g, b).
template <bool First>
[[gnu::always_inline]] inline void mixTap(const TapAt& t, const Corners& q, int n, float* r, float* g, float* b) {
#pragma omp simd
  for (int i = 0; i < n; i++) {
    const float fx = t.fx[i], fy = t.fy[i];
    float m[3];
    for (int ch = 0; ch < 3; ch++) {
      const float top = chan(q.a[i], ch) * (1 - fx) + chan(q.b[i], ch) * fx;
      const float bot = chan(q.c[i], ch) * (1 - fx) + chan(q.d[i], ch) * fx;
      m[ch] = top * (1 - fy) + bot * fy;
    }
    if constexpr (First) {
      r[i] = m[0] * 4, g[i] = m[1] * 4, b[i] = m[2] * 4;
    } else {
      r[i] += m[0], g[i] += m[1], b[i] += m[2];
    }
  }
}

// The five taps' weighted sum into (r, g, b): the centre four times, then right, left, down and
// up, in that order, each the bilinear mix of its corners.
[[gnu::always_inline]] inline void fiveTaps(const Src& S, const float* sx, const float* sy, float dx, float dy,
                                            int n, float* r, float* g, float* b) {
  const float ox[5] = {0, dx, -dx, 0, 0}, oy[5] = {0, 0, 0, dy, -dy};
  TapAt t;
  Corners q;
  const size_t row = size_t(S.w) * 4;
  for (int k = 0; k < 5; k++) {
    if (tapInside(sx, sy, ox[k], oy[k], n, S.w, S.h, t)) {
      // Each pair of corners is side by side: one eight-byte read per row.
      for (int i = 0; i < n; i++) {
        const uint8_t* r0 = S.p + size_t(t.y0[i]) * row + 4 * size_t(t.x0[i]);
        const uint64_t top = pair(r0), bot = pair(r0 + row);
        q.a[i] = uint32_t(top), q.b[i] = uint32_t(top >> 32);
        q.c[i] = uint32_t(bot), q.d[i] = uint32_t(bot >> 32);
      }
    } else {
      tapPlaces(sx, sy, ox[k], oy[k], n, S.w, S.h, t);
      for (int i = 0; i < n; i++) {
        const uint8_t* r0 = S.p + size_t(t.y0[i]) * row;
        const uint8_t* r1 = S.p + size_t(t.y1[i]) * row;
        q.a[i] = word(r0 + 4 * t.x0[i]), q.b[i] = word(r0 + 4 * t.x1[i]);
        q.c[i] = word(r1 + 4 * t.x0[i]), q.d[i] = word(r1 + 4 * t.x1[i]);
      }
    }
    if (k == 0)
      mixTap<true>(t, q, n, r, g, b);
    else
      mixTap<false>(t, q, n, r, g, b);
  }
}

// One flow field over n positions, the field fixed at compile time so the loop runs in lanes
// (eight on processors with AVX2, see `xm2FeedbackRows`).
// Without the kaleidoscope a run lies on one row: with Row, py holds that row's one height, so
// the terms of the height alone leave the loop.
using FieldRun = void (*)(const float*, const float*, int, float, float, float*, float*);
// Clang before 16 makes no clones of a template: there the lanes are the default build's.
#if defined(__clang__) && __clang_major__ < 16
#define QV_TEMPLATE_CLONES
#else
#define QV_TEMPLATE_CLONES __attribute__((target_clones("avx2", "default")))
#endif
template <int F, bool Row>
QV_TEMPLATE_CLONES void fieldRun(const float* px, const float* py, int n, float t,
                                                                  float fr, float* ox, float* oy) {
  const float y0 = py[0];
#pragma omp simd
  for (int i = 0; i < n; i++) {
    const v2 f = field(F, {px[i], Row ? y0 : py[i]}, t, fr);
    ox[i] = f.x;
    oy[i] = f.y;
  }
}
// The pull towards the nearest of three wandering points: the points move with the clock only,
// so they are placed once per run, not at every pixel.
template <bool Row>
QV_TEMPLATE_CLONES void pullRun(const float* px, const float* py, int n, float t,
                                                                 float* ox, float* oy) {
  float mx[3], my[3];
  for (int i = 0; i < 3; i++) {
    mx[i] = 0.6f * std::sin(0.3f * t + 2.1f * float(i));
    my[i] = 0.3f * std::cos(0.4f * t + 1.7f * float(i));
  }
#pragma omp simd
  for (int i = 0; i < n; i++) {
    const v2 p{px[i], Row ? py[0] : py[i]};
    v2 b{9, 9};
    float bd = len(p - b);
    for (int k = 0; k < 3; k++) {
      const v2 m{mx[k], my[k]};
      const float d = len(p - m);
      if (d < bd) bd = d, b = m;
    }
    const v2 f = (p - b) * -0.05f;
    ox[i] = f.x;
    oy[i] = f.y;
  }
}
template <int F, bool Row>
void anyRun(const float* px, const float* py, int n, float t, float fr, float* ox, float* oy) {
  if constexpr (F == 15)
    pullRun<Row>(px, py, n, t, ox, oy);
  else
    fieldRun<F, Row>(px, py, n, t, fr, ox, oy);
}
template <bool Row, int... F>
constexpr std::array<FieldRun, sizeof...(F)> fieldRuns(std::integer_sequence<int, F...>) {
  return {anyRun<F, Row>...};
}
// By [one row][field].
constexpr std::array<std::array<FieldRun, 20>, 2> kFieldRuns = {
    fieldRuns<false>(std::make_integer_sequence<int, 20>{}), fieldRuns<true>(std::make_integer_sequence<int, 20>{})};

}  // namespace

bool xm2Shaders() { return true; }

int xm2Field(float f) {
  if (!(f >= 0.5f)) return 0;
  if (f >= 18.5f) return 19;
  return int(ffl(f + 0.5f));
}

// The kaleidoscope's fold of n positions into one wedge of angle ks, mirrored about its middle.
__attribute__((target_clones("avx2", "default"))) void foldRun(float* px, float* py, int n, float ks) {
#pragma omp simd
  for (int i = 0; i < n; i++) {
    float a = std::atan2(py[i], px[i]);
    const float r = std::sqrt(px[i] * px[i] + py[i] * py[i]);
    a = std::fabs(fmodg(a, ks) - ks / 2);
    px[i] = r * std::cos(a);
    py[i] = r * std::sin(a);
  }
}

// Built twice, like the flow fields: for processors with eight-lane vectors (AVX2, without fused
// multiply-adds, so every product and sum rounds as in the baseline build) and for the baseline;
// the loader picks one. Only the vector sines, cosines and arc tangents may differ in last bits.
__attribute__((target_clones("avx2", "default"))) void xm2FeedbackRows(const uint8_t* src, uint8_t* dst, int w, int h,
                                                                         const xm2FbU& u, int y0, int y1) {
  const Src S{src, w, h};
  const int inj = pick(u.inj, 10);
  const float c = std::cos(u.rot), s = std::sin(u.rot);
  const float dx = u.blur / u.resX, dy = u.blur / u.resY;
  const float ca = std::cos(u.hue), sa = std::sin(u.hue);
  constexpr float gk = 0.57735f;
  const bool kal = u.sym > 1.5f;
  const auto& runs = kFieldRuns[kal ? 0 : 1];
  const FieldRun runA = runs[size_t(xm2Field(u.fa))], runB = runs[size_t(xm2Field(u.fb))];
  const float ks = kal ? 6.28318f / u.sym : 1;
  const bool mx = (u.mir > 0.5f && u.mir < 1.5f) || u.mir > 2.5f;
  const bool my = (u.mir > 1.5f && u.mir < 2.5f) || u.mir > 2.5f;
  const float ma = 1 - u.mixab, mb = u.mixab;
  float px[kRun], py[kRun], ax[kRun], ay[kRun], bx[kRun], by[kRun], sx[kRun], sy[kRun];
  float cr[kRun], cg[kRun], cb[kRun];
  for (int y = y0; y < y1; y++) {
    uint8_t* out = dst + size_t(y) * size_t(w) * 4;
    const float uvy = (float(y) + 0.5f) / u.resY, p0y = 0.5f - uvy;
    for (int x0 = 0; x0 < w; x0 += kRun) {
      const int n = std::min(kRun, w - x0);
      // The position after the mirror and the kaleidoscope's fold.
#pragma omp simd
      for (int i = 0; i < n; i++) {
        const float uvx = (float(x0 + i) + 0.5f) / u.resX, p0x = (uvx - 0.5f) * u.asp;
        px[i] = mx ? std::fabs(p0x) : p0x;
        py[i] = my ? std::fabs(p0y) : p0y;
      }
      if (kal) foldRun(px, py, n, ks);
      runA(px, py, n, u.time, u.freq, ax, ay);
      runB(px, py, n, u.time, u.freq, bx, by);
      // Turned and zoomed, pushed by the mixed fields, back to sample positions.
#pragma omp simd
      for (int i = 0; i < n; i++) {
        const float qx = (c * px[i] + s * py[i]) / u.zoom + (ax[i] * ma + bx[i] * mb) * u.warp;
        const float qy = (c * py[i] - s * px[i]) / u.zoom + (ay[i] * ma + by[i] * mb) * u.warp;
        sx[i] = qx / u.asp + 0.5f;
        sy[i] = 0.5f - qy;
      }
      fiveTaps(S, sx, sy, dx, dy, n, cr, cg, cb);
      // Turn about the grey axis, then fade; the small subtraction lets dim light reach black.
#pragma omp simd
      for (int i = 0; i < n; i++) {
        const float r = cr[i] * (1.f / 8), g = cg[i] * (1.f / 8), b = cb[i] * (1.f / 8);
        const float gd = gk * (r + g + b);
        const float xr = gk * b - gk * g, xg = gk * r - gk * b, xb = gk * g - gk * r;
        const float rr = r * ca + xr * sa + gk * gd * (1 - ca), rg = g * ca + xg * sa + gk * gd * (1 - ca),
                    rb = b * ca + xb * sa + gk * gd * (1 - ca);
        cr[i] = std::max(rr * u.decay - 0.005f, 0.f);
        cg[i] = std::max(rg * u.decay - 0.005f, 0.f);
        cb[i] = std::max(rb * u.decay - 0.005f, 0.f);
      }
      if (inj)
        for (int i = 0; i < n; i++) {
          const int x = x0 + i;
          const v2 uv{(float(x) + 0.5f) / u.resX, uvy};
          const v3 l = light(inj, {(uv.x - 0.5f) * u.asp, p0y}, uv, x, y, u);
          cr[i] += l.r, cg[i] += l.g, cb[i] += l.b;
        }
      uint8_t* o = out + size_t(x0) * 4;
#pragma omp simd
      for (int i = 0; i < n; i++) {
        o[4 * i] = to8(cr[i]);
        o[4 * i + 1] = to8(cg[i]);
        o[4 * i + 2] = to8(cb[i]);
        o[4 * i + 3] = 255;
      }
    }
  }
}

namespace {

inline float lum(v3 c) { return 0.3f * c.r + 0.5f * c.g + 0.2f * c.b; }
inline v3 palOf(const xm2Pal& P, float x) {
  v3 o;
  float* q[3] = {&o.r, &o.g, &o.b};
  for (size_t i = 0; i < 3; i++) *q[i] = P.a[i] + P.b[i] * std::cos(6.28318f * (P.c[i] * x + P.d[i]));
  return o;
}
// The pixel a position that need not be whole falls in, its half added first.
inline int halfUp(float v) { return Src::idx(v + 0.5f); }

// The soft curve of a stored byte, for the two strengths the modes use: the same float
// arithmetic as `tone`, once per byte value instead of per pixel.
struct ToneTable {
  float k18[256], k2[256];
  ToneTable() {
    for (int i = 0; i < 256; i++) {
      const float c = float(i) * (1.f / 255);
      k18[i] = 1 - std::exp(-1.8f * c);
      k2[i] = 1 - std::exp(-2.f * c);
    }
  }
};
const ToneTable& tones() {
  static const ToneTable t;
  return t;
}
inline const uint8_t* rawAt(const Src& S, int x, int y) {
  x = std::clamp(x, 0, S.w - 1);
  y = std::clamp(y, 0, S.h - 1);
  return S.p + (size_t(y) * size_t(S.w) + size_t(x)) * 4;
}
inline v3 toneOf(const uint8_t* q, const float* T) { return {T[q[0]], T[q[1]], T[q[2]]}; }

}  // namespace

void xm2DisplayRows(const uint8_t* src, uint8_t* dst, int w, int h, const xm2DispU& u, int y0, int y1) {
  const Src S{src, w, h};
  const int mode = pick(u.mode, 10);
  const xm2Pal& P = u.pal;
  const float* T18 = tones().k18;
  const float* T2 = tones().k2;
  if (mode == 5) {
    // One colour for the whole frame, brighter with the light: the colour once, the light's
    // curve in vector lanes.
    const v3 pc = palOf(P, u.ph);
    for (int y = y0; y < y1; y++) {
      const uint8_t* in = src + size_t(y) * size_t(w) * 4;
      uint8_t* out = dst + size_t(y) * size_t(w) * 4;
#pragma omp simd
      for (int x = 0; x < w; x++) {
        constexpr float k = 1.f / 255;
        const float l = lum({in[4 * x] * k, in[4 * x + 1] * k, in[4 * x + 2] * k});
        const float f = (1 - std::exp(-2.2f * l)) * 1.3f;
        out[4 * x] = to8(pc.r * f);
        out[4 * x + 1] = to8(pc.g * f);
        out[4 * x + 2] = to8(pc.b * f);
        out[4 * x + 3] = 255;
      }
    }
    return;
  }
  for (int y = y0; y < y1; y++) {
    uint8_t* out = dst + size_t(y) * size_t(w) * 4;
    int cellX = -1;
    float cellR = 0;
    v3 cellC;
    for (int x = 0; x < w; x++) {
      const uint8_t* cq = rawAt(S, x, y);
      const v3 c = S.at(x, y);
      const float l = lum(c);
      v3 o;
      switch (mode) {
        case 1: o = palOf(P, 1.5f * l + u.ph) * smoothstep(0, 0.1f, l); break;
        case 2: {
          v3 t = toneOf(cq, T2);
          o = {std::fabs(std::sin(4.7f * t.r)), std::fabs(std::sin(4.7f * t.g)), std::fabs(std::sin(4.7f * t.b))};
          break;
        }
        case 3: {
          v3 t = toneOf(cq, T2);
          o = {ffl(4 * t.r) / 3, ffl(4 * t.g) / 3, ffl(4 * t.b) / 3};
          break;
        }
        case 4: {
          float gx = lum(S.at(x + 1, y)) - lum(S.at(x - 1, y));
          float gy = lum(S.at(x, y + 1)) - lum(S.at(x, y - 1));
          o = palOf(P, u.ph + l) * clamp01(6 * std::sqrt(gx * gx + gy * gy)) + toneOf(cq, T18) * 0.15f;
          break;
        }
        case 6: {
          float s = 2 + 10 * u.beat;
          o = {T18[rawAt(S, halfUp(float(x) + s), y)[0]], T18[cq[1]], T18[rawAt(S, halfUp(float(x) - s), y)[2]]};
          break;
        }
        case 7: {
          float v = 1 - std::exp(-2 * l);
          o = {clamp01(3 * v), clamp01(3 * v - 1), clamp01(3 * v - 2)};
          break;
        }
        case 8: {
          // The cell's dot size and colour, kept while x stays in the cell.
          const int mx = (x / 6) * 6 + 3, my = (y / 6) * 6 + 3;
          if (mx != cellX) {
            cellX = mx;
            const uint8_t* sq = rawAt(S, mx, my);
            const float ll = 1 - std::exp(-2 * lum(S.at(mx, my)));
            cellR = 1.1f * std::sqrt(ll);
            cellC = toneOf(sq, T2) * 1.3f;
          }
          float ddx = float(x - mx), ddy = float(y - my);
          float d = std::sqrt(ddx * ddx + ddy * ddy) / 3;
          o = d <= cellR ? cellC : v3{};
          break;
        }
        case 9: o = toneOf(cq, T18) * (y % 3 < 1 ? 0.45f : 1.15f); break;
        case 10: {
          float ux = (float(x) + 0.5f) / u.resX, uy = (float(y) + 0.5f) / u.resY;
          float a = std::atan2(uy - 0.5f, (ux - 0.5f) * u.resX / u.resY) / 6.28318f;
          o = hsv(a + u.ph + 0.5f * l, 0.85f, 1 - std::exp(-2.5f * l));
          break;
        }
        default: o = toneOf(cq, T18); break;
      }
      out[4 * x] = to8(o.r);
      out[4 * x + 1] = to8(o.g);
      out[4 * x + 2] = to8(o.b);
      out[4 * x + 3] = 255;
    }
  }
}

namespace {
// The fewest rows a pass hands to a worker: a piece of at least 64k pixels (about a millisecond of
// the feedback pass on one thread). Waking a worker, and the worker sleeping again, costs the
// system more than a small piece saves: a stage of the panel's standard size in a window of
// the usual scale is one piece, run at once, where eight-row pieces woke the whole crew for
// each pass of every frame.
int passRows(int w) { return std::max(8, (65536 + std::max(1, w) - 1) / std::max(1, w)); }
}  // namespace

void xm2Feedback(const uint8_t* src, uint8_t* dst, int w, int h, const xm2FbU& u) {
  plat::crewRows(h, passRows(w), [&](int lo, int hi) { xm2FeedbackRows(src, dst, w, h, u, lo, hi); });
}

void xm2Display(const uint8_t* src, uint8_t* dst, int w, int h, const xm2DispU& u) {
  plat::crewRows(h, passRows(w), [&](int lo, int hi) { xm2DisplayRows(src, dst, w, h, u, lo, hi); });
}

}  // namespace visual
