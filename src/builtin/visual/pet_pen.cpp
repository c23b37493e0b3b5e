// The pets' drawing toolkit: HSL colour texts, the pen that places shapes given in a pet's own
// coordinates, the point lists of ellipses, arcs, curves and bodies, and three small glyphs.
#include <array>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "builtin/visual/pet.h"

namespace visual {

namespace {
constexpr double kPi = 3.14159265358979323846;
int chan8(double v) { return int(255 * v + 0.5); }

struct cs {
  double c, s;
};
// cos and sin of 2 pi i / n for i < n, kept per n up to 64: every pet draws the same few rings
// each frame. Main thread.
const cs* ring(int n) {
  static std::vector<cs> rings[65];
  if (n < 1 || n > 64) return nullptr;
  auto& r = rings[n];
  if (r.empty())
    for (int i = 0; i < n; i++) {
      double a = 2 * kPi * i / n;
      r.push_back({std::cos(a), std::sin(a)});
    }
  return r.data();
}

// A body's 48 points of the superellipse |x|^(Sq) + |y|^(Sq) = 1 before its widths: the signed
// powers of the ring's cosines and sines, kept per exponent (a room holds few genomes; the store
// starts over past 1024 of them).
const cs* bodyRing(double sq) {
  static std::unordered_map<double, std::array<cs, 48>> kept;
  if (auto it = kept.find(sq); it != kept.end()) return it->second.data();
  if (kept.size() >= 1024) kept.clear();
  auto sgn = [](double x) { return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0; };
  const cs* u = ring(48);
  std::array<cs, 48> b;
  for (int i = 0; i < 48; i++) {
    const double c = u[i].c, s = u[i].s;
    b[size_t(i)] = {sgn(c) * std::pow(std::fabs(c), 2 / sq), sgn(s) * std::pow(std::fabs(s), 2 / sq)};
  }
  return kept.emplace(sq, b).first->second.data();
}
}  // namespace

std::string xm3HSL(double h, double s, double l, double a) {
  if (!std::isfinite(h)) h = 0;
  h = std::fmod(std::fmod(h, 360.0) + 360, 360.0);
  int c[3];
  const int ns[3] = {0, 8, 4};
  for (int i = 0; i < 3; i++) {
    double k = std::fmod(ns[i] + h / 30, 12.0);
    double v = l - s * std::min(l, 1 - l) * std::max(-1.0, std::min({k - 3, 9 - k, 1.0}));
    c[i] = std::clamp(chan8(v), 0, 255);
  }
  if (a >= 1) {
    // "#rrggbb" by hand: every pet asks for several each frame.
    static const char hex[] = "0123456789abcdef";
    std::string t(7, '#');
    for (int i = 0; i < 3; i++) t[size_t(1 + 2 * i)] = hex[c[i] >> 4], t[size_t(2 + 2 * i)] = hex[c[i] & 15];
    return t;
  }
  char b[48];
  std::snprintf(b, sizeof b, "rgba(%d,%d,%d,%.2f)", c[0], c[1], c[2], std::isfinite(a) ? a : 0.0);
  return b;
}

std::string xm3Alpha(const std::string& colour, double a) {
  ui::rgba c = ui::parseColor(colour);
  char b[48];
  std::snprintf(b, sizeof b, "rgba(%d,%d,%d,%.2f)", chan8(c.r), chan8(c.g), chan8(c.b),
                std::isfinite(a) ? std::clamp(a, 0.0, 1.0) : 0.0);
  return b;
}

std::string xm3Col(const xm3Gene& g, double l) { return xm3HSL(g.Hue, g.Sat, l, 1); }

ui::pt xm3Pen::tp(ui::pt p) const {
  double X = p.x, Y = p.y;
  if (rot) {
    const double rx = ca * X - sa * Y + px, ry = sa * X + ca * Y + py;
    X = rx, Y = ry;
  }
  return {x + scale * X, y + scale * Y};
}

void xm3Pen::rotate(double angle, double pivotX, double pivotY) {
  rot = true;
  ca = std::cos(angle), sa = std::sin(angle);
  px = pivotX, py = pivotY;
}

void xm3Pen::path(const std::vector<ui::pt>& pts, bool close) const {
  ctx->BeginPath();
  for (size_t i = 0; i < pts.size(); i++) {
    ui::pt q = tp(pts[i]);
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) continue;
    if (i == 0)
      ctx->MoveTo(q.x, q.y);
    else
      ctx->LineTo(q.x, q.y);
  }
  if (close) ctx->ClosePath();
}

void xm3Pen::fill(const std::vector<ui::pt>& pts, const std::string& c) const {
  path(pts, true);
  ctx->FillStyle = c;
  ctx->Fill();
}

void xm3Pen::stroke(const std::vector<ui::pt>& pts, const std::string& c, bool close, double width) const {
  ctx->StrokeStyle = c;
  ctx->LineWidth = width * scale;
  ctx->LineCap = "round";
  ctx->LineJoin = "round";
  std::vector<ui::pt> sp;
  sp.reserve(pts.size());
  for (const auto& p : pts) {
    ui::pt q = tp(p);
    if (std::isfinite(q.x) && std::isfinite(q.y)) sp.push_back(q);
  }
  // The stroke is drawn from its own placed points; no path is built for it.
  if (sp.size() >= 2) ctx->strokePoly(sp, close, c);
}

std::vector<ui::pt> xm3Ell(int n, double cx, double cy, double rx, double ry) {
  std::vector<ui::pt> v;
  v.reserve(size_t(std::max(0, n)));
  if (const cs* u = ring(n)) {
    for (int i = 0; i < n; i++) v.push_back({cx + rx * u[i].c, cy + ry * u[i].s});
    return v;
  }
  for (int i = 0; i < n; i++) {
    double a = 2 * kPi * i / n;
    v.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
  }
  return v;
}

std::vector<ui::pt> xm3Arc(int n, double cx, double cy, double r, double a0, double a1) {
  std::vector<ui::pt> v;
  for (int i = 0; i <= n; i++) {
    double a = a0 + i * (a1 - a0) / n;
    v.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return v;
}

std::vector<ui::pt> xm3Quad(int n, double x0, double y0, double cx, double cy, double x1, double y1) {
  std::vector<ui::pt> v;
  for (int i = 0; i <= n; i++) {
    double t = double(i) / n, u = 1 - t;
    v.push_back({u * u * x0 + 2 * u * t * cx + t * t * x1, u * u * y0 + 2 * u * t * cy + t * t * y1});
  }
  return v;
}

std::vector<ui::pt> xm3Cubic(int n, double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                             double y3) {
  std::vector<ui::pt> v;
  for (int i = 0; i <= n; i++) {
    double t = double(i) / n, u = 1 - t;
    double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    v.push_back({a * x0 + b * x1 + c * x2 + d * x3, a * y0 + b * y1 + c * y2 + d * y3});
  }
  return v;
}

std::vector<ui::pt> xm3Body(const xm3Gene& g, double sx, double sy) {
  std::vector<ui::pt> v;
  v.reserve(48);
  // Multiplying by a sign is exact, so the kept signed powers give the same points.
  const cs* u = ring(48);
  const cs* b = bodyRing(g.Sq);
  for (int i = 0; i < 48; i++) {
    double x = sx * (1 + g.Taper * u[i].s) * 0.5 * g.BW * b[i].c;
    double y = sy * 0.5 * g.BH * b[i].s;
    v.push_back({x, y});
  }
  return v;
}

void xm3Heart(ui::Ctx& c, const std::string& col, double x, double y, double size) {
  c.FillStyle = col;
  c.BeginPath();
  for (int i = 0; i <= 40; i++) {
    double t = 2 * kPi * i / 40, s = std::sin(t);
    double px = x + size * s * s * s;
    double py = y - size * (13 * std::cos(t) - 5 * std::cos(2 * t) - 2 * std::cos(3 * t) - std::cos(4 * t)) / 16;
    if (i == 0)
      c.MoveTo(px, py);
    else
      c.LineTo(px, py);
  }
  c.Fill();
}

void xm3Star(ui::Ctx& c, const std::string& col, double x, double y, double r) {
  c.FillStyle = col;
  c.BeginPath();
  for (int i = 0; i < 10; i++) {
    double a = kPi * i / 5 - kPi / 2, rr = i % 2 == 0 ? r : 0.45 * r;
    double px = x + rr * std::cos(a), py = y + rr * std::sin(a);
    if (i == 0)
      c.MoveTo(px, py);
    else
      c.LineTo(px, py);
  }
  c.ClosePath();
  c.Fill();
}

void xm3Note(ui::Ctx& c, const std::string& col, double x, double y) {
  c.circleFill(col, x - 2, y + 3, 3.2);
  ui::kitLine(c, {{x + 1, y + 3}, {x + 1, y - 8}}, col, 1.5);
  ui::kitLine(c, {{x + 1, y - 8}, {x + 5, y - 5}}, col, 1.5);
}

}  // namespace visual
