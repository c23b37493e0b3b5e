// The scan cache as stored under "plugins", from arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plugins/plugins.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plugins::plugCacheRead(std::string(reinterpret_cast<const char*>(data), size));
  for (auto& [p, f] : plugins::scn.cache)
    for (auto& i : f.list)
      if (i.id.empty() || (i.kind != "instrument" && i.kind != "effect")) __builtin_trap();
  return 0;
}
