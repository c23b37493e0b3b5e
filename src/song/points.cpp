// Automation point lists: the value at a time and the one time order every writer keeps.
#include <algorithm>
#include <cmath>

#include "song/song.h"

namespace song {

namespace {

bool usable(const AutoPt& p) { return std::isfinite(p.t) && std::isfinite(p.v); }

// A strict weak order even with NaN times, which a plain `<` on times is not.
bool before(const AutoPt& a, const AutoPt& b) {
  bool fa = std::isfinite(a.t), fb = std::isfinite(b.t);
  if (fa != fb) return fa;
  return fa && a.t < b.t;
}

}  // namespace

void sortPts(std::vector<AutoPt>& pts) { std::stable_sort(pts.begin(), pts.end(), before); }

bool hasPts(const std::vector<AutoPt>& pts) { return std::any_of(pts.begin(), pts.end(), usable); }

void cleanPts(std::vector<AutoPt>& pts) {
  std::erase_if(pts, [](const AutoPt& p) { return !std::isfinite(p.t) || !std::isfinite(p.v); });
  for (auto& p : pts) p.v = std::clamp(p.v, 0.0, 1.0);
  sortPts(pts);
}

double valAt(const std::vector<AutoPt>& pts, double x) {
  // Sorted, so the points at or before x are a prefix; a search keeps a painter that asks once a
  // row linear in the rows.
  auto q = std::partition_point(pts.begin(), pts.end(), [x](const AutoPt& p) { return std::isfinite(p.t) && p.t <= x; });
  auto p = q;
  while (p != pts.begin() && !usable(*(p - 1))) --p;
  while (q != pts.end() && !usable(*q)) ++q;
  if (p == pts.begin()) return q != pts.end() ? q->v : 0;
  const AutoPt& a = *(p - 1);
  if (q == pts.end() || a.h) return a.v;
  double gap = q->t - a.t;
  if (gap == 0) gap = 1;
  return a.v + (q->v - a.v) * (x - a.t) / gap;
}

}  // namespace song
