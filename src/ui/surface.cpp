// Canvases and boxes, and the small drawing helpers of custom painters.
#include <array>
#include <cstdio>

#include "ui/kit.h"
#include "ui/widgets.h"

namespace ui {

// Prepares elements and the drawing context for custom painters. `begin` stores the element's
// current size, enters its coordinates and resets line, alignment and font settings, so nothing of
// these carries over from an earlier painter; fill and stroke colours are left to the painter.
// `kitLine` by contrast leaves its line settings behind in the context.
Ctx& Surface::begin(Ctx& c) {
  w = el->R.W;
  h = el->R.H;
  ui.enter(c, *el);
  c.LineWidth = 1;
  c.LineCap = "butt";
  c.LineJoin = "miter";
  c.TextAlign = "left";
  c.Font = ui::Font{false, 11, 0, false};
  return c;
}

ElP mkBox(const ElP& parent, const std::string& cls) {
  auto e = newEl(cls);
  e->Paint = [](Ctx& c, El& me) { c.down("", 0, 0, me.R.W, me.R.H, 2); };
  parent->Add(e);
  return e;
}

ElP mkCanvas(const ElP& parent) {
  auto e = newEl("canvas");
  parent->Add(e);
  return e;
}

void kitText(Ctx& c, const std::string& s, const std::string& color, double x, double y,
             const std::string& align) {
  c.drawText(s, ui::Font{false, uiKit.fontSize, 0, false}, color, align, x, y);
}

void kitLine(Ctx& c, const std::vector<pt>& p, const std::string& color, double width) {
  c.LineWidth = width;
  c.LineCap = "square";
  c.LineJoin = "miter";
  c.StrokeStyle = color;
  c.strokePoly(p, false, color);
}

double fineK(const Ev& e) { return e.Shift ? 0.1 : 1; }

// The strings for 0 to 99 are made once, on first use. Others are formatted each time: 100 gives
// "100" and -5 gives "-5", since two is only the least width.
std::string pad2(int64_t v) {
  static const std::array<std::string, 100> made = [] {
    std::array<std::string, 100> a;
    char b[4];
    for (int i = 0; i < 100; i++) {
      std::snprintf(b, sizeof b, "%02d", i);
      a[size_t(i)] = b;
    }
    return a;
  }();
  if (v >= 0 && v < 100) return made[size_t(v)];
  char b[24];
  std::snprintf(b, sizeof b, "%02lld", static_cast<long long>(v));
  return b;
}

}  // namespace ui
