// Stretches of a painted stage kept from paint to paint while what they show stands. Main thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ui/keep.h"
#include "ui/kit.h"

namespace keyboards {

// A stretch of a stage that stands while what it shows does, kept from paint to paint
// (ui::keepPart) with the texts it painted, which a sent stretch lists again in their order.
struct keptStretch {
  ui::keptPart part;
  std::vector<std::string> texts;
};
template <class F>
void keepStretch(ui::Ctx& c, keptStretch& k, uint64_t key, std::vector<std::string>& painted, F&& paint) {
  bool ran = false;
  const size_t n0 = painted.size();
  ui::keepPart(c, k.part, key, [&] {
    ran = true;
    paint();
  });
  if (ran)
    k.texts.assign(painted.begin() + ptrdiff_t(n0), painted.end());
  else
    painted.insert(painted.end(), k.texts.begin(), k.texts.end());
}
// Folds the look a stage paints in (the palette and the interface font size) into a key.
inline uint64_t lookKey(uint64_t h) {
  for (const auto& col : ui::pal) h = ui::keyStr(h, col);
  return ui::keyNum(h, ui::uiKit.fontSize);
}

}  // namespace keyboards
