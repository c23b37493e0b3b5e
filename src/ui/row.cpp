// Row layout: widgets by their natural size, the spare width shared among those that grow.
#include <algorithm>
#include <array>

#include "ui/widgets.h"

namespace ui {

namespace {

struct measured {
  bool spacer;
  double w, h, grow;
};

// Measures the visible widgets; spacers stand for one gap between widgets and for nothing at
// either end, and no gap is counted next to a spacer.
template <class Put>
rowSize measure(const std::vector<WdP>& ws, double gap, Put put) {
  size_t n = 0;
  for (auto& w : ws)
    if (!w->el().Hidden) n++;
  rowSize r;
  size_t k = 0;
  bool prevSpacer = false;
  for (size_t i = 0; i < ws.size(); i++) {
    if (ws[i]->el().Hidden) continue;
    natSize s = ws[i]->nat();
    bool spacer = s.grow > 0 && s.w == 0;
    double w = spacer ? (k > 0 && k + 1 < n ? gap : 0) : s.w;
    if (k > 0 && !spacer && !prevSpacer) r.w += gap;
    r.w += w;
    r.grow += s.grow;
    put(i, measured{spacer, w, s.h, s.grow});
    prevSpacer = spacer;
    k++;
  }
  return r;
}

}  // namespace

rowSize rowMeasure(const std::vector<WdP>& ws, const rowFn& each, double gap) {
  return measure(ws, gap, [&](size_t i, const measured& m) {
    if (each) each(i, m.spacer, m.w, m.h, m.grow);
  });
}

void flexRow(const std::vector<WdP>& ws, double x, double y, double w, double h, double gap) {
  // Bars are laid out on every pass: short rows keep their measures without allocating.
  std::array<measured, 24> fixed;
  std::vector<measured> more;
  auto slot = [&](size_t i) -> measured& {
    if (i < fixed.size()) return fixed[i];
    if (more.size() < ws.size() - fixed.size()) more.resize(ws.size() - fixed.size());
    return more[i - fixed.size()];
  };
  rowSize r = measure(ws, gap, [&](size_t i, const measured& m) { slot(i) = m; });
  double spare = std::max(0.0, w - r.w);
  double rx = x;
  bool any = false, prevSpacer = false;
  for (size_t i = 0; i < ws.size(); i++) {
    El& e = ws[i]->el();
    if (e.Hidden) continue;
    const measured& m = slot(i);
    if (any && !m.spacer && !prevSpacer) rx += gap;
    double ww = m.w;
    if (m.grow > 0 && r.grow > 0) ww += spare * m.grow / r.grow;
    e.R = {rx, y + (h - m.h) / 2, ww, m.h};
    rx += ww;
    any = true;
    prevSpacer = m.spacer;
  }
}

}  // namespace ui
