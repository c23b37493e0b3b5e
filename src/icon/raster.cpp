// Filling the shapes of a drawing into pixels: scan lines of sub-samples, then source-over.
#include <algorithm>
#include <cmath>

#include "icon/icon.h"

namespace icon {

namespace {

// Edges in sub-sample units, upper end first.
struct edge {
  // y0 is strictly less than y1, since level edges are never stored; the crossing formula divides
  // by the difference.
  double x0, y0, x1, y1;
  int dir;  // +1 where the polygon runs down along the edge, -1 where it runs up
};

struct cross {
  double x;
  int dir;
};

// Coordinates beyond this are garbage input; clamping keeps the arithmetic finite.
constexpr double far = 1e9;

}  // namespace

std::array<uint8_t, 4> Image::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= w || y >= h) return {0, 0, 0, 0};
  size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4;
  return {px[i], px[i + 1], px[i + 2], px[i + 3]};
}

Image Drawing::Render(int n) const {
  Image img;
  if (n <= 0) return img;
  img.w = img.h = n;
  size_t pixels = size_t(n) * size_t(n);
  img.px.assign(pixels * 4, 0);
  const int ss = n <= 128 ? 8 : 4;
  const int64_t S = int64_t(n) * ss;  // sub-sample rows and columns
  // Drawing units to sub-samples: with n 32 and size 1024, S is 256 and k is 0.25.
  const double k = double(S) / size;
  const double area = double(ss) * ss;

  // Colours stay multiplied by alpha while the layers add up, and are divided out once at the end.
  std::vector<double> acc(pixels * 4, 0.0);  // premultiplied red, green, blue, alpha
  std::vector<int> cnt(pixels, 0);
  std::vector<edge> edges;
  std::vector<size_t> active;
  std::vector<cross> xs;

  for (const shape& sh : shapes) {
    edges.clear();
    for (const auto& poly : sh.polys) {
      size_t m = poly.size();
      for (size_t i = 0; i < m; i++) {
        pt a = poly[i], b = poly[(i + 1) % m];
        double ax = a.x * k, ay = a.y * k, bx = b.x * k, by = b.y * k;
        // Clamping would let NaN through, so such edges go first; infinities are caught by the
        // clamp.
        if (std::isnan(ax) || std::isnan(ay) || std::isnan(bx) || std::isnan(by)) continue;
        ax = std::clamp(ax, -far, far);
        ay = std::clamp(ay, -far, far);
        bx = std::clamp(bx, -far, far);
        by = std::clamp(by, -far, far);
        if (ay == by) continue;
        if (ay < by)
          edges.push_back({ax, ay, bx, by, +1});
        else
          edges.push_back({bx, by, ax, ay, -1});
      }
    }
    if (edges.empty()) continue;
    // Sorted by upper end, the edges enter the active list through an index that only moves
    // forward.
    std::sort(edges.begin(), edges.end(),
              [](const edge& a, const edge& b) { return a.y0 < b.y0; });

    std::fill(cnt.begin(), cnt.end(), 0);
    active.clear();
    size_t next = 0;
    for (int64_t j = 0; j < S; j++) {
      // Rows are sampled at their centres, and an edge counts from y0 up to but not including y1,
      // so a vertex shared by two edges of a running outline is crossed once.
      double y = double(j) + 0.5;
      while (next < edges.size() && edges[next].y0 <= y) active.push_back(next++);
      active.erase(std::remove_if(active.begin(), active.end(),
                                  [&](size_t e) { return edges[e].y1 <= y; }),
                   active.end());
      if (active.size() < 2) {
        if (active.empty() && next == edges.size()) break;  // nothing below
        continue;
      }
      xs.clear();
      for (size_t e : active) {
        const edge& g = edges[e];
        xs.push_back({g.x0 + (y - g.y0) * (g.x1 - g.x0) / (g.y1 - g.y0), g.dir});
      }
      std::sort(xs.begin(), xs.end(), [](const cross& a, const cross& b) { return a.x < b.x; });
      int wind = 0;
      // Several sub-sample rows share one pixel row: with ss 8, row 17 counts towards pixel row 2.
      int* row = cnt.data() + size_t(j / ss) * size_t(n);
      for (size_t i = 0; i + 1 < xs.size(); i++) {
        wind += xs[i].dir;
        // Each crossing changes wind by one, so its parity is that of the crossings. The remainder
        // may be -1, hence the test against zero.
        bool in = sh.evenodd ? wind % 2 != 0 : wind != 0;
        if (!in) continue;
        // Sample centres m + 0.5 in [x_i, x_i+1).
        double m0 = std::max(0.0, std::ceil(xs[i].x - 0.5));
        // Crossings at 2.5 and 5.5 give samples 2 to 4, so neighbouring spans never count a sample
        // twice. An empty span ends before it starts.
        double m1 = std::min(double(S - 1), std::ceil(xs[i + 1].x - 0.5) - 1);
        for (int64_t m = int64_t(m0); m <= int64_t(m1); m++) row[m / ss]++;
      }
    }

    const double ca = sh.col[3];
    for (size_t p = 0; p < pixels; p++) {
      if (cnt[p] <= 0) continue;
      // The covered share of the samples scales the alpha: 16 of 64 with an opaque colour gives
      // 0.25.
      double A = ca * std::min(1.0, cnt[p] / area);
      double* q = acc.data() + p * 4;
      q[0] = A * sh.col[0] + (1 - A) * q[0];
      q[1] = A * sh.col[1] + (1 - A) * q[1];
      q[2] = A * sh.col[2] + (1 - A) * q[2];
      q[3] = A + (1 - A) * q[3];
    }
  }

  auto byte = [](double v) { return uint8_t(std::clamp(std::round(v * 255), 0.0, 255.0)); };
  for (size_t p = 0; p < pixels; p++) {
    const double* q = acc.data() + p * 4;
    double a = q[3];
    // Untouched pixels keep their zero bytes, and the division below never meets a zero alpha.
    if (!(a > 0)) continue;
    uint8_t* o = img.px.data() + p * 4;
    // White covering a quarter of a pixel holds 0.25 in every channel; divided by alpha it is 255
    // again, with an alpha byte of 64.
    o[0] = byte(q[0] / a);
    o[1] = byte(q[1] / a);
    o[2] = byte(q[2] / a);
    o[3] = byte(a);
  }
  return img;
}

}  // namespace icon
