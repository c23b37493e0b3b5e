// Any bytes as a picture land and as a sound land: either none or a grid of finite heights within
// -1..1, never a crash, never a read outside the bytes.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "builtin/terrain/terrain.h"

namespace {

void check(const std::optional<terrain::grid>& g) {
  if (!g) return;
  for (float v : *g)
    if (!std::isfinite(v) || std::fabs(v) > 1.0001f) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check(terrain::xlLandFromImage(std::span<const uint8_t>(data, size)));
  // The first 4 bytes choose the rate, the rest are samples.
  if (size >= 4) {
    uint32_t r = 0;
    std::memcpy(&r, data, 4);
    std::vector<float> s((size - 4) / sizeof(float));
    if (!s.empty()) std::memcpy(s.data(), data + 4, s.size() * sizeof(float));
    check(terrain::xlLandFromSound(s, double(r % 200000)));
  }
  return 0;
}
