// Fuzzes the JSON parser; whatever parses must write, read back and write again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto [v, ok] = base::parseJSON(in);
  if (!ok) return 0;
  std::string a = base::toJSON(v);
  auto [w, ok2] = base::parseJSON(a);
  if (!ok2) std::abort();  // the writer made a text its own reader refuses
  std::string b = base::toJSON(base::cloneJSON(w));
  if (a != b) std::abort();  // writing is not stable across a read
  return 0;
}
