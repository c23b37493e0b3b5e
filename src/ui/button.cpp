// The text or glyph button and the icon button.
#include <cmath>

#include "ui/keep.h"
#include "ui/kit.h"
#include "ui/widgets.h"

namespace ui {

// Each constructor installs a Paint closure that reads the button's fields at paint time, so a
// changed state or label shows at the next paint. tb and ib build on these constructors: they wrap
// the click callback in a listener and add the button to the parent, which then shares ownership
// with the returned pointer.
Btn::Btn() {
  Class = "tb";
  Cursor = "pointer";
  Tab = true;
  Button = true;
  Paint = [this](Ctx& c, El&) {
    double w = R.W, h = R.H;
    // For the line the first state that holds wins, On before Go before hover, and Border
    // overrides them all. For the label the last one wins: Disabled beats Col, which beats Go.
    std::string line = pal[4], label = pal[6];
    if (On)
      line = pal[6];
    else if (Go)
      line = pal[3];
    else if (HoverLine && Hot)
      line = pal[5];
    if (Go) label = pal[3];
    if (Col) label = Col();
    if (Border) line = Border();
    if (Disabled) label = pal[4];
    if (!Glyph) {
      // A text button is its box and its label, nothing else: kept while they stay.
      const bool left = Align == "left";
      const std::string s = text();
      // The key has to cover every input of the drawing below, or a change in the one left out
      // would not redraw the part.
      uint64_t k = textKey(upKey(keyStr(0x4254u, line)), s, F, label, left ? "left" : "center", PadX, w, h);
      keepPart(c, partOf(this), k, [&] {
        c.up(line, 0, 0, w, h, 2);
        if (left)
          c.domText(s, F, label, "left", PadX + 1, 0, w - 2 * PadX - 2, h);
        else
          c.domText(s, F, label, "center", 0, 0, w, h);
      });
      return;
    }
    c.up(line, 0, 0, w, h, 2);
    {
      c.Save();
      // The floor keeps the 16-unit glyph box on whole local units: widths 28 and 29 both give an
      // offset of 6. The factor c.k is needed because tx and ty are in device units.
      c.tx += c.k * std::floor((w - 16) / 2);
      c.ty += c.k * std::floor((h - 16) / 2);
      c.LineWidth = 1;
      c.LineCap = "square";
      c.LineJoin = "miter";
      Glyph(c, label);
      c.Restore();
    }
  };
}

natSize Btn::nat() {
  double w = W;
  // The 2 extra units match the 1-unit inset on each side that Paint adds to PadX.
  if (!(w > 0)) w = Glyph ? 28 : std::max(MinW, textW(text(), F) + 2 * PadX + 2);
  return {w, H, 0};
}

BtnP tb(const ElP& parent, const std::string& text, const ui::Font& f,
        std::function<void(Btn&)> click) {
  auto b = std::make_shared<Btn>();
  b->S = text;
  b->F = f;
  // The listener holds a raw pointer because a shared one, stored in the button itself, would form
  // a cycle and keep it alive for good. Disabled is read at the click, so it may change at any
  // time.
  if (click)
    b->Listen("click", [me = b.get(), click = std::move(click)](Ev&) {
      if (!me->Disabled) click(*me);
    });
  if (parent) parent->Add(b);
  return b;
}

Ib::Ib() {
  Class = "ib";
  Cursor = "pointer";
  Tab = true;
  Button = true;
  Paint = [this](Ctx& c, El&) {
    if (!Icon) return;
    c.Save();
    c.tx += c.k * 8;
    c.ty += c.k * 8;
    c.LineWidth = 1;
    c.LineCap = "square";
    Icon(c, *this);
    c.Restore();
  };
}

IbP ib(const ElP& parent, std::function<void(Ctx&, Ib&)> icon, std::function<void(Ib&)> click) {
  auto b = std::make_shared<Ib>();
  b->Icon = std::move(icon);
  // A raw pointer again, for the same reason as in tb.
  if (click) b->Listen("click", [me = b.get(), click = std::move(click)](Ev&) { click(*me); });
  if (parent) parent->Add(b);
  return b;
}

}  // namespace ui
