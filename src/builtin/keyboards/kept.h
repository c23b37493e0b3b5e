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
// Paints `paint` as one kept part under `key` (ui::keepPart): what it appends to `list` (texts,
// hit regions) is kept in `listed` and appended again when the part is sent instead of painted.
// True when it was painted.
template <class T, class F>
bool keepListed(ui::Ctx& c, ui::keptPart& part, uint64_t key, std::vector<T>& list, std::vector<T>& listed, F&& paint) {
  bool ran = false;
  const size_t n0 = list.size();
  ui::keepPart(c, part, key, [&] {
    ran = true;
    paint();
  });
  if (ran)
    listed.assign(list.begin() + ptrdiff_t(n0), list.end());
  else
    list.insert(list.end(), listed.begin(), listed.end());
  return ran;
}
template <class F>
void keepStretch(ui::Ctx& c, keptStretch& k, uint64_t key, std::vector<std::string>& painted, F&& paint) {
  keepListed(c, k.part, key, painted, k.texts, paint);
}
// Folds the look a stage paints in (the palette and the interface font size) into a key.
inline uint64_t lookKey(uint64_t h) {
  for (const auto& col : ui::pal) h = ui::keyStr(h, col);
  return ui::keyNum(h, ui::uiKit.fontSize);
}

}  // namespace keyboards
