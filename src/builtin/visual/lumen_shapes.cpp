// The lumen's shape layer: the triangle batch with its primitives, the additive rasteriser that
// lays the triangles into the feedback frame, and the twenty shape kinds.
#include <algorithm>
#include <cmath>

#include "builtin/visual/visual.h"
#include "plat/crew.h"

namespace visual {

namespace {

// The negated tests settle NaN too: it fails v > 0 and becomes 0, so it never reaches the cast.
// Values are rounded, so 0.5 gives 127.5 + 0.5 = 128.
inline uint8_t to8(float v) {
  if (!(v > 0)) return 0;
  if (!(v < 1)) return 255;
  return uint8_t(int(v * 255 + 0.5f));
}

inline bool finite2(const xm2Vert& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// One triangle's rows in [rlo, rhi): pixel centres strictly inside, or on a top or left edge,
// take its colour. A pixel's test does not depend on the rows asked for, so a triangle drawn in
// bands of rows covers exactly the pixels it covers drawn whole.
void tri(uint8_t* dst, int w, int h, const xm2Vert& A, const xm2Vert& B0, const xm2Vert& C0, int rlo, int rhi) {
  // Rows whose centres the triangle cannot reach are skipped before any other work (NaN passes
  // on to the checks below).
  const float fy0 = std::min({A.y, B0.y, C0.y}), fy1 = std::max({A.y, B0.y, C0.y});
  if (fy1 < float(rlo) || fy0 > float(rhi)) return;
  if (!finite2(A) || !finite2(B0) || !finite2(C0)) return;
  double ax = A.x, ay = A.y, bx = B0.x, by = B0.y, cx = C0.x, cy = C0.y;
  double area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
  if (!(area != 0) || !std::isfinite(area)) return;
  // Swapping B and C makes the area positive, so a point inside gives at() >= 0 for all three
  // edges and one sign test serves both windings. The colour comes from A alone, so the swap
  // cannot change it.
  if (area < 0) std::swap(bx, cx), std::swap(by, cy);
  const double minX = std::min({ax, bx, cx}), maxX = std::max({ax, bx, cx});
  const double minY = std::min({ay, by, cy}), maxY = std::max({ay, by, cy});
  // Pixel x is covered when its centre x + 0.5 lies in the box.
  const double x0d = std::max(0.0, std::ceil(minX - 0.5)), x1d = std::min(double(w - 1), std::floor(maxX - 0.5));
  // For example, minY 2.3 and maxY 5.5 give rows ceil(1.8) = 2 to floor(5.0) = 5, whose centres
  // are 2.5 to 5.5.
  const double y0d = std::max(double(std::max(rlo, 0)), std::ceil(minY - 0.5)),
               y1d = std::min(double(std::min(rhi, h) - 1), std::floor(maxY - 0.5));
  // The bounds stay in double until they are clamped to the image and compared, so a vertex far
  // outside never reaches an int conversion that could overflow.
  if (!(x0d <= x1d) || !(y0d <= y1d)) return;
  const int x0 = int(x0d), x1 = int(x1d), y0 = int(y0d), y1 = int(y1d);
  struct Edge {
    double x0, y0, dx, dy;
    bool tl;
    // The cross product of the edge with the point's offset from its start: positive on the inner
    // side, zero on the line.
    double at(double px, double py) const { return dx * (py - y0) - dy * (px - x0); }
  };
  auto mk = [](double x0, double y0, double x1, double y1) {
    double dx = x1 - x0, dy = y1 - y0;
    // With y down and this winding, a top edge runs rightward and a left edge upward.
    return Edge{x0, y0, dx, dy, (dy == 0 && dx > 0) || dy < 0};
  };
  const Edge e[3] = {mk(ax, ay, bx, by), mk(bx, by, cx, cy), mk(cx, cy, ax, ay)};
  const uint8_t r = to8(A.r), g = to8(A.g), b = to8(A.b);
  if (!(r | g | b)) return;
  for (int y = y0; y <= y1; y++) {
    const double py = y + 0.5;
    uint8_t* row = dst + size_t(y) * size_t(w) * 4;
    // The row's span from the edges' crossings, a pixel wider each way; the exact test below
    // decides every pixel in it, so long thin strokes cost their length, not their box.
    double lo = x0, hi = x1;
    // A narrow box (specks, short strokes) is tested whole: its span could save little.
    for (const auto& E : e) {
      if (x1 - x0 < 4) break;
      // A horizontal edge has no single crossing and would divide by zero; the row range and the
      // exact test already account for it.
      if (E.dy == 0) continue;
      const double cx = E.x0 + E.dx * (py - E.y0) / E.dy - 0.5;  // where the edge crosses the row
      // With the winding fixed above, an upward edge bounds the triangle on the left and a
      // downward one on the right.
      if (E.dy < 0)
        lo = std::max(lo, std::floor(cx) - 1);
      else
        hi = std::min(hi, std::ceil(cx) + 1);
    }
    if (!(lo <= hi)) continue;
    const int xa = int(std::max(double(x0), lo)), xb = int(std::min(double(x1), hi));
    for (int x = xa; x <= xb; x++) {
      const double px = x + 0.5;
      bool in = true;
      for (const auto& E : e) {
        double v = E.at(px, py);
        // Neighbouring triangles run their shared edge in opposite directions, so it is a top or
        // left edge for just one of them. A centre exactly on it is added once; counted twice, it
        // would show as a bright seam, since colours add up.
        if (v < 0 || (v == 0 && !E.tl)) {
          in = false;
          break;
        }
      }
      if (!in) continue;
      uint8_t* q = row + 4 * x;
      // The sum is formed as int and capped before it is narrowed, so 200 + 100 stays at 255
      // instead of wrapping to 44. The fourth byte of the pixel is left as it was.
      q[0] = uint8_t(std::min(255, q[0] + r));
      q[1] = uint8_t(std::min(255, q[1] + g));
      q[2] = uint8_t(std::min(255, q[2] + b));
    }
  }
}

constexpr double kPi = 3.14159265358979323846;

}  // namespace

// Draws only rows y0 up to but not including y1. A triangle with an index past nv is skipped
// whole, and one or two leftover indices at the end are ignored.
void xm2RasterRows(uint8_t* dst, int w, int h, const xm2Vert* v, size_t nv, const uint32_t* idx, size_t ni, int y0,
                   int y1) {
  if (!dst || w <= 0 || h <= 0) return;
  for (size_t i = 0; i + 2 < ni; i += 3) {
    uint32_t a = idx[i], b = idx[i + 1], c = idx[i + 2];
    if (a >= nv || b >= nv || c >= nv) continue;
    tri(dst, w, h, v[a], v[b], v[c], y0, y1);
  }
}

void xm2Raster(uint8_t* dst, int w, int h, const xm2Vert* v, size_t nv, const uint32_t* idx, size_t ni) {
  if (!dst || w <= 0 || h <= 0) return;
  // Bands of rows over the crew; every band walks the whole list in order, so each pixel takes
  // its triangles in the same order as drawn whole. Each band looks at every triangle, so the
  // crew pays only when the triangles span many rows (long strokes, large discs); specks such as
  // the chaos game's are drawn at once.
  double rows = 0;
  for (size_t i = 0; i + 2 < ni; i += 3) {
    const uint32_t a = idx[i], b = idx[i + 1], c = idx[i + 2];
    if (a >= nv || b >= nv || c >= nv) continue;
    const float lo = std::max(0.f, std::min({v[a].y, v[b].y, v[c].y}));
    const float hi = std::min(float(h), std::max({v[a].y, v[b].y, v[c].y}));
    if (hi >= lo) rows += double(hi - lo) + 1;  // NaN adds nothing
  }
  const double tris = double(ni / 3);
  // Both limits must hold. 2000 triangles of 10 rows make 20000 rows, above 16384 and above 8 *
  // 2000, so the crew is used; 4000 triangles of 5 rows make the same 20000 but fall short of
  // 32000 and are drawn here.
  if (!(rows >= 16384 && rows >= 8 * tris)) return xm2RasterRows(dst, w, h, v, nv, idx, ni, 0, h);
  plat::crewRows(h, 8, [&](int lo, int hi) { xm2RasterRows(dst, w, h, v, nv, idx, ni, lo, hi); });
}

// ---- the batch ----

xm2Batch::xm2Batch() {
  vs.reserve(kMax + 4);
  // A quad takes four vertices and six indices, hence kMax / 4 * 6.
  is.reserve(kMax / 4 * 6 + 64);
}

// Vertices are turned into pixels when they are put, so any still waiting keep the old size's
// positions but would be drawn into the new buffer. Flush before changing the target.
void xm2Batch::target(uint8_t* d, int w, int h) {
  dst = d, dw = w, dh = h;
  iw = float(w), ih = float(h);
}

// Call this before taking vs.size() as a base index: a flush empties the list, and a base read
// earlier would point past the new vertices. A request larger than kMax still goes through, as the
// vector grows.
void xm2Batch::room(size_t n) {
  if (vs.size() + n > kMax) flush();
}

// The origin is the centre of the frame with y upward, and both axes are scaled by the height so
// shapes keep their proportions. In a 400 by 200 frame, (0.5, 0.5) lands on pixel position (300,
// 0).
void xm2Batch::put(double x, double y, const rgb& c) {
  vs.push_back({float(iw / 2 + x * ih), float(ih / 2 - y * ih), c[0], c[1], c[2]});
}

void xm2Batch::flush() {
  if (!is.empty()) {
    // The hook runs before rasterising and clearing, so it sees the whole pending batch.
    if (onFlush) onFlush(*this);
    xm2Raster(dst, dw, dh, vs.data(), vs.size(), is.data(), is.size());
  }
  vs.clear();
  is.clear();
}

// w is half the stroke's width, laid off at right angles on both sides. From (0, 0) to (0.3, 0.4)
// with w 0.01, L is 0.5 and the offset is (-0.008, 0.006). A zero-length segment gets a zero
// offset, so its corners coincide and nothing is drawn.
void xm2Batch::seg(double x1, double y1, double x2, double y2, double w, const rgb& c) {
  room(4);
  double L = std::hypot(x2 - x1, y2 - y1);
  if (L == 0) L = 1;
  const double h = (y1 - y2) * w / L, g = (x2 - x1) * w / L;
  const uint32_t b = uint32_t(vs.size());
  put(x1 + h, y1 + g, c);
  put(x1 - h, y1 - g, c);
  put(x2 + h, y2 + g, c);
  put(x2 - h, y2 - g, c);
  for (uint32_t k : {0u, 1u, 2u, 2u, 1u, 3u}) is.push_back(b + k);
}

void xm2Batch::blob(double x, double y, double r, const rgb& c) {
  room(4);
  const uint32_t b = uint32_t(vs.size());
  put(x - r, y, c);
  put(x, y - r, c);
  put(x + r, y, c);
  put(x, y + r, c);
  for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) is.push_back(b + k);
}

// A fan around a centre vertex, so it needs n + 1 vertices; the modulo joins the last rim point
// back to the first. The rim is stretched by 1.2 sideways.
void xm2Batch::disc(int n, double x, double y, double r, const rgb& c) {
  if (n <= 0) return;
  room(size_t(n) + 1);
  const uint32_t b = uint32_t(vs.size());
  put(x, y, c);
  for (int i = 0; i < n; i++) {
    double a = 2 * kPi * i / n;
    put(x + 1.2 * r * std::cos(a), y + r * std::sin(a), c);
  }
  for (int i = 0; i < n; i++) {
    is.push_back(b);
    is.push_back(b + 1 + uint32_t(i));
    is.push_back(b + 1 + uint32_t((i + 1) % n));
  }
}

// pts holds x, y pairs. Each segment is its own quad without joins, so where two overlap at a bend
// the colour is added twice. The full width is thick / 226 of the frame's height, which is thick
// pixels at a height of 226.
void xm2Batch::strip(const std::vector<double>& pts, int64_t thick, const rgb& c) {
  const size_t n = pts.size() / 2;
  const double w = double(thick) * 0.5 / 226;
  for (size_t i = 0; i + 1 < n; i++) seg(pts[2 * i], pts[2 * i + 1], pts[2 * i + 2], pts[2 * i + 3], w, c);
}

// Appends the first point to the caller's own list to close the outline, so clear the list before
// building another.
void xm2Batch::loop(std::vector<double>& pts, int64_t thick, const rgb& c) {
  if (pts.size() >= 2) {
    pts.push_back(pts[0]);
    pts.push_back(pts[1]);
  }
  strip(pts, thick, c);
}

// ---- the shapes ----

xm2Shapes::xm2Shapes() {
  sparks.reserve(1500 + 64);
  balls.reserve(6);
  drops.reserve(600 + 64);
  pts.reserve(4096);
}

// Draws one kind per call and flushes at the end. Sparks, balls, drops and the point (ix, iy)
// carry over between calls; everything else is worked out afresh from the arguments.
void xm2Shapes::draw(xm2Batch& b, int64_t kind, double hue, double time, double dt, double d,
                     const xm2Look& L, const xm2Audio& a, double react, const xm2Draw& r) {
  const double sat = L.sat;
  const rgb c1 = xm2HSV(hue, sat, 0.7), c2 = xm2HSV(hue + 0.5, sat, 0.7);
  const double amp = 0.08 + 0.5 * a.lvl;
  const int64_t T = L.thick;
  const double J = 0.2 * time;
  const auto& W = a.wave;
  // The bands are read up to index 31 without a range check, so there must be at least 32; the
  // wave lambda below returns 0 past its end instead.
  const auto& B = a.bands;
  auto wv = [&](size_t i) { return i < W.size() ? double(W[i]) : 0.0; };
  auto P = [&](double x, double y) {
    pts.push_back(x);
    pts.push_back(y);
  };
  // pts is a scratch list shared by all kinds. Those that draw several outlines must clear it
  // again before each one.
  pts.clear();
  switch (kind) {
    case 0:
      for (int i = 0; i < 256; i++) P(d * (i / 255.0 - 0.5) * 0.96, 1.4 * amp * wv(size_t(8 * i)));
      b.strip(pts, T, c1);
      break;
    case 1:
      for (int i = 0; i < 200; i++) {
        double an = 2 * kPi * i / 200 + 0.3 * time;
        double rr = 0.16 + 0.08 * a.bass + 0.6 * amp * wv(size_t(8 * i));
        P(1.3 * rr * std::cos(an), rr * std::sin(an));
      }
      b.loop(pts, T, c1);
      break;
    case 2: {
      const double ca = std::cos(0.4 * time), sa = std::sin(0.4 * time);
      for (int i = 0; i < 600; i++) {
        // Plots each sample against the one 61 later, so a steady tone traces a loop while a
        // constant level collapses to a single point.
        double X = 2.2 * amp * wv(size_t(i)), Y = 2.2 * amp * wv(size_t(i + 61));
        P(1.4 * (X * ca - Y * sa), Y * ca + X * sa);
      }
      b.strip(pts, T, c1);
      break;
    }
    case 3:
      for (int i = 0; i < 24; i++) {
        // Stepping by three scatters neighbouring blobs across the spectrum, and no band repeats
        // within the 24 because 3 and 32 share no factor.
        double band = B[size_t((3 * i) % 32)];
        double s = i % 2 == 0 ? -0.4 : 0.6;
        double an = 2 * kPi * i / 24 + s * time, rr = 0.08 + 0.3 * band;
        b.blob(1.8 * rr * std::cos(an), rr * std::sin(an), (2 + 6 * a.bass) / 226, i % 2 == 0 ? c2 : c1);
      }
      break;
    case 4:
      for (int i = 0; i < 64; i++) {
        double band = B[size_t(i % 32)];
        double an = 2 * kPi * i / 64 + J, rr = 0.03 + 0.4 * band;
        b.seg(0.03 * std::cos(an), 0.03 * std::sin(an), 1.5 * rr * std::cos(an), rr * std::sin(an), 0.75 / 226,
              xm2HSV(hue + i / 64.0, sat, 0.4 + 0.5 * band));
      }
      break;
    case 5:
      for (int s = -1; s <= 1; s += 2) {
        pts.clear();
        for (int i = 0; i < 128; i++) P(s * (0.22 * d + amp * wv(size_t(16 * i))), i / 127.0 - 0.5);
        b.strip(pts, T, s < 0 ? c1 : c2);
      }
      break;
    case 6: {
      double Ls[3], ca[3], sl[3], sb[3], cm[3], s7[3], c9[3];
      rgb col[3];
      for (int m = 0; m < 3; m++) {
        double Lm = 2.1 * m + time * (0.11 + 0.04 * m);
        Ls[m] = Lm;
        ca[m] = std::cos(Lm), sl[m] = std::sin(Lm), sb[m] = std::sin(Lm + a.bass), cm[m] = std::cos(Lm - a.mid);
        s7[m] = std::sin(0.7 * Lm), c9[m] = std::cos(0.9 * Lm);
        col[m] = xm2HSV(hue + (m == 0 ? 0 : m == 1 ? 0.33 : 0.66), sat, 0.12);
      }
      (void)Ls;
      double x = ix, y = iy;
      for (int step = 0; step < 4000; step++) {
        // A random one of three maps moves the point at each step; the third also folds it through
        // a sine, which holds it within -1 to 1.
        const int m = int(r.below(3));
        double nx = 0.55 * ca[m] * x - 0.55 * sb[m] * y + 0.45 * s7[m] + 0.3 * (m - 1);
        double ny = 0.55 * sl[m] * x + 0.55 * cm[m] * y + 0.3 * c9[m];
        if (m == 2) nx = std::sin(1.6 * nx), ny = std::sin(1.6 * ny);
        x = nx, y = ny;
        // The first 21 steps are not drawn, giving the point time to settle onto the figure after
        // the maps have moved since the last call.
        if (step > 20) b.blob(0.55 * x, 0.4 * y, 0.8 / 226, col[m]);
      }
      // A point gone non-finite (a saved look's wild bass) would stay so for good.
      if (!std::isfinite(x) || !std::isfinite(y)) x = y = 0;
      ix = x, iy = y;
      break;
    }
    case 7: {
      const double E = 0.2 + 0.1 * a.bass, k = L.k;
      // The curve of a point on a circle of radius k * E rolling inside one of radius E. With E
      // 0.2 and k 0.25, R1 is 0.15 and q is 3. k must not be zero, as q divides by it.
      const double R1 = E * (1 - k), q = (1 - k) / k, D = (1.1 + a.mid) * k * E;
      const double cj = std::cos(J), sj = std::sin(J);
      for (int i = 0; i < 500; i++) {
        double M = 0.1 * time + 14 * kPi * i / 500;
        double X = R1 * std::cos(M) + D * std::cos(q * M), Y = R1 * std::sin(M) - D * std::sin(q * M);
        P(1.3 * (X * cj - Y * sj), Y * cj + X * sj);
      }
      b.strip(pts, T, c1);
      break;
    }
    case 8: {
      const int64_t Pn = std::max<int64_t>(L.n, 3);
      for (int g = 0; g < 3; g++) {
        pts.clear();
        double R = (1 + 0.55 * g) * (0.08 + 0.2 * a.bass);
        double ph = g == 1 ? g + 0.5 * time : g - 0.35 * time;
        for (int64_t j = 0; j < 2 * Pn; j++) {
          double an = 2 * kPi * double(j) / double(2 * Pn) + ph;
          // Even points are tips and odd ones notches. Treble 0 puts the notches at half the
          // radius; treble 1 brings them level with the tips.
          double rad = j % 2 == 0 ? R : R * (0.5 + 0.5 * a.treb);
          P(1.3 * rad * std::cos(an), rad * std::sin(an));
        }
        b.loop(pts, T, g == 1 ? c2 : c1);
      }
      break;
    }
    case 9:
      if (r.U() < 0.04 + 0.5 * a.beat * react) {
        const rgb c = xm2HSV(hue, 0.3, 0.9);
        double x = -0.48 * d, y = -0.3 + 0.6 * r.U();
        while (x < 0.48 * d) {
          x += 0.02 + 0.04 * r.U();
          y = std::clamp(y - 0.05 + 0.1 * r.U(), -0.48, 0.48);
          P(x, y);
        }
        b.strip(pts, 2, c);
      }
      break;
    case 10: {
      double cnt = 10 * react * a.lvl + 15 * a.beat;
      // Casting NaN or infinity to an integer is undefined, so such a count becomes 0. The
      // fraction is dropped, so a count of 0.9 emits nothing.
      int64_t n = std::isfinite(cnt) ? int64_t(std::clamp(cnt, 0.0, 1500.0)) : 0;
      for (int64_t i = 0; i < n; i++) {
        xm2Part p;
        p.x = -0.02 + 0.04 * r.U();
        p.y = -0.5;
        p.vx = r.U() - 0.5;
        p.vy = (0.5 + 0.6 * r.U()) * (a.bass + 0.6);
        p.l = 1;
        p.h = hue - 0.1 + 0.2 * r.U();
        // New sparks go to the back, so the front one is the oldest and makes way at the limit.
        if (sparks.size() >= 1500) sparks.erase(sparks.begin());
        sparks.push_back(p);
      }
      // Survivors are moved down over the dead ones in the same pass; k never overtakes the
      // element being read, and the resize cuts off the rest.
      size_t k = 0;
      for (auto& p : sparks) {
        p.l -= 0.5 * dt;
        if (p.l > 0) {
          p.vy -= 1.2 * dt;
          p.x += p.vx * dt;
          p.y += p.vy * dt;
          b.blob(p.x, p.y, 1.5 / 226, xm2HSV(p.h, sat, 0.6 * p.l));
          sparks[k++] = p;
        }
      }
      sparks.resize(k);
      break;
    }
    case 11: {
      const double w = 0.9 * d / 16;
      for (int c = 0; c < 16; c++) {
        const double x = (c + 0.5) * w - 0.45 * d, band = B[size_t(2 * c)];
        const rgb col = xm2HSV(hue + 0.3 * c / 16, sat, 0.5);
        for (int rr = 0; rr < 4; rr++) {
          // Lights rows from the bottom up: a band of 0.5 lights three of the four, and a band of
          // 0 still lights the lowest. NaN lights none.
          if (!(band >= 0.25 * rr)) continue;
          const double y = (rr + 0.5) * 0.225 - 0.45, s = (0.4 + 0.5 * band) * 0.5 * std::min(w, 0.225);
          pts.clear();
          P(x - s, y - s), P(x + s, y - s), P(x + s, y + s), P(x - s, y + s), P(x - s, y - s);
          b.strip(pts, 1, col);
        }
      }
      break;
    }
    case 12: b.disc(32, 0, 0, 0.04 + 0.14 * a.bass, xm2HSV(hue, sat, 0.25)); break;
    case 13: {
      for (int f = 0; f < 32; f++) {
        double rr = 0.12 + 0.28 * B[size_t(f)], an = 2 * kPi * f / 32 + 0.15 * time;
        P(1.5 * rr * std::cos(an), rr * std::sin(an));
      }
      // Each point l is joined to point m * l mod 32; with m 2, point 20 goes to 8. A multiplier
      // of 1 would join every point to itself and draw nothing, hence the minimum of 2.
      const int64_t m = std::max<int64_t>(L.n, 2);
      for (int64_t l = 0; l < 32; l++) {
        const size_t j = size_t((m * l) % 32);
        b.seg(pts[size_t(2 * l)], pts[size_t(2 * l + 1)], pts[2 * j], pts[2 * j + 1], 0.6 / 226,
              xm2HSV(hue + 0.5 * double(l) / 32, sat, 0.5));
      }
      break;
    }
    case 14: {
      const double q = double(L.n % 4 + 1);
      for (int m = 0; m < 400; m++) {
        // Dividing by 399 puts the last of the 400 points back on the first, and the whole-number
        // frequencies q and q + 1 close the curve there.
        double M = 2 * kPi * m / 399;
        P(0.48 * std::sin(time + q * M + 3 * a.mid), 0.3 * (a.bass + 0.6) * std::sin((1 + q) * M));
      }
      b.strip(pts, T, c1);
      break;
    }
    case 15: {
      if (balls.empty())
        for (int i = 0; i < 6; i++) {
          xm2Part p;
          p.x = 2 * r.U() - 1;
          p.y = -0.3 + 0.6 * r.U();
          p.vx = -0.4 + 0.8 * r.U();
          p.vy = -0.3 + 0.6 * r.U();
          balls.push_back(p);
        }
      for (size_t i = 0; i < balls.size(); i++) {
        auto& p = balls[i];
        if (a.beat > 0.95) p.vy += react * (0.3 + 0.5 * r.U());
        p.vy -= 0.9 * dt;
        p.x += p.vx * dt;
        p.y += p.vy * dt;
        // The ball is put back on the floor and its speed forced upward, losing a tenth. Merely
        // flipping the sign could send a ball that is already rising down again.
        if (p.y < -0.45) p.y = -0.45, p.vy = 0.9 * std::fabs(p.vy);
        if (p.y > 0.45) p.y = 0.45, p.vy = -std::fabs(p.vy);
        if (std::fabs(p.x) > 0.48 * d) p.x = std::copysign(0.48 * d, p.x), p.vx = -p.vx;
        b.disc(16, p.x, p.y, 0.02 + 0.03 * a.bass, xm2HSV(hue + double(i) / 6, sat, 0.3));
      }
      break;
    }
    case 16: {
      double cnt = 2 * r.U() + 1 + 8 * a.lvl;
      int64_t n = std::isfinite(cnt) ? int64_t(std::clamp(cnt, 0.0, 600.0)) : 0;
      for (int64_t i = 0; i < n; i++) {
        xm2Part p;
        p.x = -0.5 * d + d * r.U();
        p.y = 0.5;
        p.vy = (0.5 + 2 * a.lvl) * (0.5 + 0.5 * r.U());
        if (drops.size() >= 600) drops.erase(drops.begin());
        drops.push_back(p);
      }
      size_t k = 0;
      for (auto& p : drops) {
        // Here vy is a downward speed, unlike for sparks and balls, so it is subtracted, and the
        // streak is drawn upward behind the drop.
        p.y -= p.vy * dt;
        if (p.y > -0.5) {
          b.seg(p.x, p.y, p.x, p.y + 0.03 * p.vy, 0.6 / 226, xm2HSV(hue + 0.1 * p.x, sat, 0.45));
          drops[k++] = p;
        }
      }
      drops.resize(k);
      break;
    }
    case 17: {
      b.disc(20, 0, 0, 0.03 + 0.04 * a.bass, xm2HSV(hue, sat, 0.3));
      for (int k = 0; k < 4; k++) {
        const double band = B[size_t(6 * k + 4)], R = 0.09 + 0.085 * k, hk = hue + 0.2 * k;
        pts.clear();
        for (int j = 0; j < 48; j++) {
          double an = 2 * kPi * j / 48;
          P(1.9 * R * std::cos(an), R * std::sin(an));
        }
        b.loop(pts, 1, xm2HSV(hk, sat, 0.12));
        double an = time * (0.9 - 0.18 * k) + 1.7 * k;
        // The 1.9 stretch must match the ring's above, or the disc would leave its orbit.
        b.disc(12, 1.9 * R * std::cos(an), R * std::sin(an), 0.008 + 0.025 * band, xm2HSV(hk, sat, 0.6));
      }
      break;
    }
    case 18: {
      const double A = 0.15 + 0.2 * a.bass, cj = std::cos(J), sj = std::sin(J), n = double(L.n);
      for (int j = 0; j < 600; j++) {
        // Two full turns are needed because an odd n closes only after 4 pi. With an even n the
        // second turn retraces the first and brightens it.
        double t = 4 * kPi * j / 599, rr = A * std::cos(n * t / 2);
        double X = rr * std::cos(t), Y = rr * std::sin(t);
        P(1.4 * (X * cj - Y * sj), Y * cj + X * sj);
      }
      b.strip(pts, T, c1);
      break;
    }
    case 19:
      for (int i = 0; i < 64; i++) {
        // The second half reads the bands backwards, 31 down to 0, so the ring is symmetric, with
        // the lowest bands meeting where it starts and ends.
        double band = i < 32 ? B[size_t(i)] : B[size_t(63 - i)];
        double an = 2 * kPi * i / 64 - kPi / 2 + 0.1 * time, rr = 0.18 + 0.22 * band;
        b.seg(1.5 * 0.16 * std::cos(an), 0.16 * std::sin(an), 1.5 * rr * std::cos(an), rr * std::sin(an), 2.0 / 226,
              xm2HSV(hue + 0.3 * band, sat, 0.35 + 0.4 * band));
      }
      break;
    default: break;
  }
  // Sends what is still pending to the frame, so the batch is empty on return, even for an unknown
  // kind.
  b.flush();
}

}  // namespace visual
