// Whether a stage painted with its kept stretches shows what painting it afresh shows: the pixels
// of both paints of one moment, counted where a channel differs by more than rounding does.
#pragma once
#include <cstdlib>

#include "ui/keep.h"
#include "ui/paint.h"

namespace qvtest {

inline int pixelsOff(const Pixels& a, const Pixels& b) {
  if (a.px.size() != b.px.size()) return -1;
  int off = 0;
  for (size_t i = 0; i < a.px.size(); i++) off += std::abs(int(a.px[i]) - int(b.px[i])) > 2;
  return off;
}

// Paints the moment with the stretches kept from the frame before (`kept`), then afresh
// (`fresh`, the same moment with keeping off), then once more with keeping on, so that the next
// frame finds them kept; the pixels of the first two that differ.
template <class Kept, class Fresh>
int keptAgainstFresh(Kept&& kept, Fresh&& fresh) {
  const Pixels a = kept();
  ui::keepOn = false;
  const Pixels b = fresh();
  ui::keepOn = true;
  fresh();
  return pixelsOff(a, b);
}

}  // namespace qvtest
