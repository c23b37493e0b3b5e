// The highlight over a device frame or a song value that a focused automation lane flashes: a
// soft inner edge and a thin outline that fade out over 1.1 s.
#include <algorithm>
#include <cmath>

#include "record/auto.h"
#include "ui/gfx.h"
#include "ui/timers.h"

namespace record {

void drawFlash(ui::Ctx& c, const std::string& colour, double w, double h, double r, double at) {
  if (colour.empty()) return;
  const double age = (ui::now() - at) / 1100;
  if (!(age >= 0 && age < 1)) return;
  const double f = (1 - age) * (1 - age);
  const ui::rgba col = ui::parseColor(colour);
  // Four quadrilaterals between the frame's edge and the edge inset by 22 pixels: the colour at
  // half the strength outside, nothing inside.
  const double in = std::min({22.0, w / 2, h / 2});
  if (in > 0) {
    if (c.vs.size() > 60000) c.flush();
    auto X = [&](double x) { return c.k * x + c.tx; };
    auto Y = [&](double y) { return c.k * y + c.ty; };
    const float a = float(f / 2) * col.a;
    const uint32_t o0 = c.vert(X(0), Y(0), col.r, col.g, col.b, a, 1);
    const uint32_t o1 = c.vert(X(w), Y(0), col.r, col.g, col.b, a, 1);
    const uint32_t o2 = c.vert(X(w), Y(h), col.r, col.g, col.b, a, 1);
    const uint32_t o3 = c.vert(X(0), Y(h), col.r, col.g, col.b, a, 1);
    const uint32_t i0 = c.vert(X(in), Y(in), col.r, col.g, col.b, 0, 1);
    const uint32_t i1 = c.vert(X(w - in), Y(in), col.r, col.g, col.b, 0, 1);
    const uint32_t i2 = c.vert(X(w - in), Y(h - in), col.r, col.g, col.b, 0, 1);
    const uint32_t i3 = c.vert(X(in), Y(h - in), col.r, col.g, col.b, 0, 1);
    const uint32_t quads[4][4] = {{o0, o1, i1, i0}, {o1, o2, i2, i1}, {o2, o3, i3, i2}, {o3, o0, i0, i3}};
    for (auto& q : quads)
      for (uint32_t v : {q[0], q[1], q[2], q[0], q[2], q[3]}) c.is.push_back(v);
    c.flush();
  }
  const std::string keep = c.StrokeStyle;
  const double lw = c.LineWidth;
  char buf[80];
  std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%.3f)", int(std::lround(col.r * 255)), int(std::lround(col.g * 255)),
                int(std::lround(col.b * 255)), f * col.a);
  c.StrokeStyle = buf;
  c.LineWidth = 1;
  c.BeginPath();
  c.RoundRect(0.5, 0.5, w - 1, h - 1, std::max(0.0, r - 0.5));
  c.Stroke();
  c.StrokeStyle = keep;
  c.LineWidth = lw;
}

}  // namespace record
