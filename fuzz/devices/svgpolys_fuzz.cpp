// Fuzzes the glyph path flattener: every text ends (the fuzzer's timeout catches a loop that makes
// no progress), no polyline is shorter than two points, and the point count stays bounded by the
// text (each command adds at most a bounded number of points), so no value drives a loop or an
// integer conversion out of range (the float-cast check catches a non-finite conversion).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "devices/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  auto polys = devices::svgPolys(in);
  size_t pts = 0;
  for (auto& p : polys) {
    if (p.size() < 2) std::abort();
    pts += p.size();
  }
  // A command letter or a group of numbers per point group; an arc adds at most 4096 points.
  if (pts > (size + 1) * 4097) std::abort();
  return 0;
}
