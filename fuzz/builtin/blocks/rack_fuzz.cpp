// Block rack texts: read, repair, derive the graph, compile it and render a quantum. Nothing may
// crash, index out of range or put a non-finite sample out.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "builtin/blocks/blocks.h"

using namespace blocks;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto st = xwReadRack(text);
  if (!st) return 0;
  static xwEng eng(48000);
  static std::vector<xwShape> shape;
  static const auto sample = std::make_shared<const std::vector<float>>(xwTine(48000));
  xwRack r;
  r.rate = 48000;
  r.sample = sample;
  r.out = [](xwMsg&& m) {
    if (xwPrepare(m, shape, 48000)) eng.send(m, 0);
  };
  r.st = std::move(*st);
  r.repairRack();
  if (r.allBlocks().size() > 3 + 32 + 4) std::abort();
  std::string once = r.stateText();
  r.sendGraph();
  eng.noteOn(60, 0.8);
  eng.noteOn(72, 1);
  float L[128], R[128];
  eng.render(L, R, 0);
  for (int i = 0; i < 128; i++)
    if (!std::isfinite(L[i]) || !std::isfinite(R[i])) std::abort();
  // A repaired rack read back and repaired again is the same text.
  auto again = xwReadRack(once);
  if (!again) std::abort();
  xwRack r2;
  r2.st = std::move(*again);
  r2.repairRack();
  if (r2.stateText() != once) std::abort();
  eng.panic();
  return 0;
}
