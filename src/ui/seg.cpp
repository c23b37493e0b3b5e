// The segmented group: items side by side, centred on the tallest.
#include <algorithm>

#include "ui/widgets.h"

namespace ui {

natSize Seg::nat() {
  double gh = 0;
  for (auto& it : Items)
    if (!it->el().Hidden) gh = std::max(gh, it->nat().h);
  double x = 0;
  bool first = true;
  for (auto& it : Items) {
    El& e = it->el();
    if (e.Hidden) continue;
    natSize n = it->nat();
    if (!first) x += Gap;
    first = false;
    e.R = {x, (gh - n.h) / 2, n.w, n.h};
    x += n.w;
  }
  return {x, gh, 0};
}

SegP seg(const ElP& parent, double gap) {
  auto s = std::make_shared<Seg>();
  s->Gap = gap;
  parent->Add(s);
  return s;
}

}  // namespace ui
