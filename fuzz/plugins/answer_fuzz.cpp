// The scan child's standard output, from arbitrary bytes, as a clean and as a failed exit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plugins/plugins.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string out(reinterpret_cast<const char*>(data), size);
  for (bool ok : {true, false}) {
    auto [list, fail] = plugins::plugReadAnswer(out, ok, "clap", "/x.clap");
    if (!fail.empty() && !list.empty()) __builtin_trap();
    for (auto& p : list)
      if (!plugins::plugParse(p.code).ok) __builtin_trap();
  }
  return 0;
}
