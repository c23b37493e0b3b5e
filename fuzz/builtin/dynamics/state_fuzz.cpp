// Fuzzes the "state" readers of the dynamics effects (the checks are in state_check.h).
#include <cstddef>
#include <cstdint>

#include "state_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dynfuzz::checkState(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
