// Rectangle filling and stroking into a batch of triangles.
#include "ui/gfx.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ui {

rgba parseColor(const std::string& s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (s.size() == 7 && s[0] == '#') {
    int v[6];
    for (int i = 0; i < 6; i++)
      if ((v[i] = hex(s[size_t(i) + 1])) < 0) return {};
    return {(v[0] * 16 + v[1]) / 255.f, (v[2] * 16 + v[3]) / 255.f, (v[4] * 16 + v[5]) / 255.f, 1};
  }
  if (s.size() == 4 && s[0] == '#') {
    int v[3];
    for (int i = 0; i < 3; i++)
      if ((v[i] = hex(s[size_t(i) + 1])) < 0) return {};
    return {v[0] * 17 / 255.f, v[1] * 17 / 255.f, v[2] * 17 / 255.f, 1};
  }
  float r, g, b, a;
  if (std::sscanf(s.c_str(), "rgba(%f,%f,%f,%f)", &r, &g, &b, &a) == 4)
    return {r / 255.f, g / 255.f, b / 255.f, std::clamp(a, 0.f, 1.f)};
  return {};
}

void Ctx::begin(plat::Image& target) {
  flush();
  screen = &target;
  clipScreen();
  k = 1;
  tx = ty = 0;
  live = false;
}

void Ctx::setClip(double x0, double y0, double x1, double y1) {
  if (x0 != cx0 || y0 != cy0 || x1 != cx1 || y1 != cy1) flush();
  cx0 = x0;
  cy0 = y0;
  cx1 = x1;
  cy1 = y1;
}

void Ctx::clipScreen() {
  if (!screen) return;
  setClip(0, 0, screen->width(), screen->height());
}

void Ctx::setTransform(double scale, double x, double y) {
  k = scale;
  tx = x;
  ty = y;
}

void Ctx::quad(double x0, double y0, double x1, double y1, rgba c) {
  if (!screen || c.a <= 0) return;
  double X0 = tx + k * x0, Y0 = ty + k * y0, X1 = tx + k * x1, Y1 = ty + k * y1;
  uint32_t base = uint32_t(verts.size());
  auto v = [&](double x, double y) {
    verts.push_back({float(x), float(y), 0, 0, c.r, c.g, c.b, c.a});
  };
  v(X0, Y0);
  v(X1, Y0);
  v(X1, Y1);
  v(X0, Y1);
  for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) idx.push_back(base + i);
  batchClip = {int(cx0), int(cy0), int(cx1 - cx0), int(cy1 - cy0)};
  if (verts.size() > 60000) flush();
}

void Ctx::fillRect(double x, double y, double w, double h) {
  quad(x, y, x + w, y + h, parseColor(fillStyle));
}

void Ctx::strokeRect(double x, double y, double w, double h) {
  rgba c = parseColor(strokeStyle);
  double hw = lineWidth / 2;
  quad(x - hw, y - hw, x + w + hw, y + hw, c);
  quad(x - hw, y + h - hw, x + w + hw, y + h + hw, c);
  quad(x - hw, y + hw, x + hw, y + h - hw, c);
  quad(x + w - hw, y + hw, x + w + hw, y + h - hw, c);
}

std::string Ctx::paletteColor(int slot) const {
  static const char* base[] = {"#0b0b0b", "#111111", "#161616", "#1b1b1b", "#202020",
                               "#2a2a2a", "#d8d8d8", "#9a9a9a", "#5a5a5a"};
  if (slot < 0 || slot > 8) return "#808080";
  return base[slot];
}

void Ctx::flush() {
  if (!screen || idx.empty()) {
    verts.clear();
    idx.clear();
    return;
  }
  screen->drawTriangles(verts.data(), int(verts.size()), idx.data(), int(idx.size()), nullptr,
                        plat::Blend::SourceOver, batchClip);
  verts.clear();
  idx.clear();
}

std::unique_ptr<Ctx> newCtx() { return std::make_unique<Ctx>(); }

}  // namespace ui
