// Small drawing and number helpers of the splash and its animations.
#include <algorithm>
#include <cmath>
#include <memory>

#include "plat/plat.h"
#include "screens/splash.h"

namespace screens {


double spClamp(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }

double spNoise(double a, double b, double c) {
  return 0.25 * (std::sin(1.7 * a + c) + std::sin(2.3 * b - 0.8 * c) + std::sin(1.1 * (a + b) + 0.6 * c) +
                 std::sin(2.9 * (a - b) - 0.4 * c));
}

double spHash(double x) {
  double v = 43758.5453 * std::sin(127.1 * x + 311.7);
  double f = v - std::floor(v);
  // A product just below a whole number can round its fraction up to 1.
  return f < 1 ? f : std::nextafter(1.0, 0.0);
}

void spSeg(const std::string& colour, double x1, double y1, double x2, double y2) {
  auto& B = spBatch;
  // Runs of segments in one colour are the rule (a mirrored stroke, a field line): the colour of
  // the last call is tried first, and the search only runs when it differs.
  size_t i = B.last < B.n && B.order[B.last] == colour ? B.last : 0;
  if (i == 0)
    while (i < B.n && B.order[i] != colour) i++;
  B.last = i;
  if (i == B.n) {
    if (B.n == B.order.size()) {
      B.order.push_back(colour);
      B.segs.emplace_back();
    } else {
      B.order[i] = colour;
    }
    B.n++;
  }
  auto& v = B.segs[i];
  v.push_back(x1);
  v.push_back(y1);
  v.push_back(x2);
  v.push_back(y2);
}

void spFlush(ui::Ctx& c, double width) {
  if (spl.flushTap) spl.flushTap(spBatch);
  c.LineWidth = width;
  c.LineCap = "round";
  auto& B = spBatch;
  for (size_t i = 0; i < B.n; i++) {
    auto& v = B.segs[i];
    c.StrokeStyle = B.order[i];
    c.BeginPath();
    for (size_t k = 0; k + 3 < v.size(); k += 4) {
      c.MoveTo(v[k], v[k + 1]);
      c.LineTo(v[k + 2], v[k + 3]);
    }
    c.Stroke();
    v.clear();
  }
  B.n = 0;
}

void spRing(ui::Ctx& c, const std::string& colour, double x, double y, double r) {
  c.StrokeStyle = colour;
  c.LineWidth = 1;
  c.BeginPath();
  c.Arc(x, y, r, 0, 2 * M_PI);
  c.Stroke();
}

void spPoly(ui::Ctx& c, const double* p, size_t n) {
  if (n < 2) return;
  c.MoveTo(p[0], p[1]);
  for (size_t i = 2; i + 1 < n; i += 2) c.LineTo(p[i], p[i + 1]);
  c.ClosePath();
}

spMaskT spMask(const std::string& text, const ui::Font& f, const std::string& align, double x,
               double y, double scale) {
  spMaskT m;
  m.W = std::max(1, int(std::ceil(spW * scale)));
  m.H = std::max(1, int(std::ceil(spH * scale)));
  // Only the box around the text is drawn and read back: a font size of room on every side holds
  // any ink past the advance and above the capitals.
  double tw = ui::textW(text, f), s = f.Size;
  double left = align == "center" ? x - tw / 2 : align == "right" ? x - tw : x;
  double bx0 = std::floor((left - s) * scale), bx1 = std::ceil((left + tw + s) * scale);
  double by0 = std::floor((y - 2 * s) * scale), by1 = std::ceil((y + s) * scale);
  m.x0 = int(std::clamp(bx0, 0.0, double(m.W)));
  m.y0 = int(std::clamp(by0, 0.0, double(m.H)));
  m.w = int(std::clamp(bx1, 0.0, double(m.W))) - m.x0;
  m.h = int(std::clamp(by1, 0.0, double(m.H))) - m.y0;
  if (m.w <= 0 || m.h <= 0) {
    m.w = m.h = 0;
    return m;
  }
  plat::Image img(m.w, m.h);
  auto c = ui::newCtx();
  c->begin(img);
  // Whole device pixels of shift, so the glyphs land on the same pixel grid as on the surface.
  c->setTransform(scale, -m.x0, -m.y0);
  c->drawText(text, f, "#ffffff", align, x, y);
  c->flush();
  m.px.assign(size_t(m.w) * size_t(m.h) * 4, 0);
  img.readPixels(m.px.data());
  return m;
}

void spBlur(const spMaskT& m, int b, int cols, int rows, double power, std::vector<double>& shadow,
            double sigma) {
  if (b < 1 || cols <= 0 || rows <= 0 || shadow.size() < size_t(cols) * size_t(rows)) return;
  std::vector<double> cov(size_t(cols) * size_t(rows), 0.0);
  // Each cell's mean over its pixels on the surface; the box holds all that is not zero.
  const int W = m.W > 0 ? m.W : m.w, H = m.W > 0 ? m.H : m.h;
  for (int y = 0; y < m.h; y++) {
    int i = (m.y0 + y) / b;
    if (i >= rows) break;
    for (int x = 0; x < m.w; x++) {
      int j = (m.x0 + x) / b;
      if (j >= cols) break;
      cov[size_t(i) * size_t(cols) + size_t(j)] += m.px[(size_t(y) * size_t(m.w) + size_t(x)) * 4 + 3];
    }
  }
  for (int i = 0; i < rows; i++) {
    int ch = std::min(b, H - b * i);
    if (ch <= 0) break;
    for (int j = 0; j < cols; j++) {
      int cw = std::min(b, W - b * j);
      if (cw <= 0) break;
      double& v = cov[size_t(i) * size_t(cols) + size_t(j)];
      if (v != 0) v = v / (ch * cw) / 255;
    }
  }
  if (!(sigma > 0)) sigma = 1e-9;
  int f = int(std::ceil(3 * sigma));
  std::vector<double> k(size_t(2 * f + 1));
  double tot = 0;
  for (int t = 0; t <= 2 * f; t++) tot += k[size_t(t)] = std::exp(-double(t - f) * (t - f) / (2 * sigma * sigma));
  for (auto& w : k) w /= tot;
  // Only cells within f of some coverage can change: the blur runs over that box alone (a short
  // byline or version tag covers a small part of the surface).
  int r0 = rows, r1 = -1, c0 = cols, c1 = -1;
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < cols; j++)
      if (cov[size_t(i) * size_t(cols) + size_t(j)] > 0) {
        r0 = std::min(r0, i);
        r1 = std::max(r1, i);
        c0 = std::min(c0, j);
        c1 = std::max(c1, j);
      }
  if (r1 < 0) return;
  int hc0 = std::max(0, c0 - f), hc1 = std::min(cols - 1, c1 + f);
  int vr0 = std::max(0, r0 - f), vr1 = std::min(rows - 1, r1 + f);
  // Taps past the grid's edge are skipped and the rest not renormalised, so edges darken less.
  std::vector<double> hor(cov.size(), 0.0);
  for (int i = r0; i <= r1; i++)
    for (int j = hc0; j <= hc1; j++) {
      double s = 0;
      for (int t = std::max(-f, c0 - j); t <= f && j + t <= c1; t++)
        s += k[size_t(t + f)] * cov[size_t(i) * size_t(cols) + size_t(j + t)];
      hor[size_t(i) * size_t(cols) + size_t(j)] = s;
    }
  for (int i = vr0; i <= vr1; i++)
    for (int j = hc0; j <= hc1; j++) {
      double s = 0;
      for (int t = std::max(-f, r0 - i); t <= f && i + t <= r1; t++)
        s += k[size_t(t + f)] * hor[size_t(i + t) * size_t(cols) + size_t(j)];
      double d = spClamp(s, 0, 1);
      shadow[size_t(i) * size_t(cols) + size_t(j)] *= std::pow(1 - d, power);
    }
}

void spGlow(ui::Ctx& c, const std::string& text, const ui::Font& f, const std::string& colour,
            const std::string& align, int passes, double x, double y) {
  for (int i = 0; i < passes; i++) c.drawText(text, f, "#000000", align, x, y);
  c.drawText(text, f, colour, align, x, y);
}

}  // namespace screens
