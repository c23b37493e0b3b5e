// The VST3 state reader on arbitrary bytes: a frame it accepts holds exactly the parts it gave,
// written back in front of whatever followed them; one it refuses leaves both parts as they were.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plugins/vst3_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  std::string comp = "untouched", ctrl = "untouched";
  if (plugins::vst3::vstUnpack(in, comp, ctrl)) {
    std::string back = plugins::vst3::vstPack(comp, ctrl);
    if (back.size() > in.size() || in.compare(0, back.size(), back) != 0) __builtin_trap();
  } else if (comp != "untouched" || ctrl != "untouched") {
    __builtin_trap();
  }
  return 0;
}
