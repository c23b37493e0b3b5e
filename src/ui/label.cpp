// The text label and the spacer.
#include "ui/keep.h"
#include "ui/kit.h"
#include "ui/widgets.h"

namespace ui {

// Labels paint through a kept part, so whatever the paint lambda passes to domText must also enter
// textKey, or a stale picture is sent again.
Txt::Txt() {
  Class = "span";
  Paint = [this](Ctx& c, El&) {
    const std::string col = Col ? Col() : cWhite(), s = text();
    const double w = R.W - 2 * PadX, h = R.H;
    keepPart(c, partOf(this), textKey(0x5458u, s, F, col, Align, PadX, w, h),
             [&] { c.domText(s, F, col, Align, PadX, 0, w, h); });
  };
}

// A non-zero H or positive W overrides the measured size; otherwise size 11 gives a height of
// 15.4.
natSize Txt::nat() {
  double h = H != 0 ? H : 1.4 * F.Size;
  double w = W > 0 ? W : textW(text(), F) + 2 * PadX;
  return {w, h, 0};
}

// A null parent is allowed and leaves the label unattached.
TxtP span(const ElP& parent, const std::string& text, const ui::Font& f, ColorFn col) {
  auto t = std::make_shared<Txt>();
  t->S = text;
  t->F = f;
  t->Col = std::move(col);
  if (parent) parent->Add(t);
  return t;
}

Sp::Sp() {
  Class = "sp";
  None = true;
}

SpP spacer(const ElP& parent) {
  auto s = std::make_shared<Sp>();
  parent->Add(s);
  return s;
}

}  // namespace ui
