// Fuzzes the JSON parser; whatever parses must write, read back and write again to the same bytes,
// and a parse under list caps must accept exactly what the plain parse accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto [v, ok] = base::parseJSON(in);
  // Caps that keep nothing of the lists they name still check every element they leave out.
  std::vector<base::listCap> caps(3);
  caps[0].path = {"a"};
  caps[0].keep = 0;
  caps[1].path = {"b", "*", "c"};
  caps[1].keep = 1;
  caps[1].recordsOnly = true;
  caps[2].path = {"b"};
  caps[2].all = 2;
  if (base::parseJSON(in, caps).second != ok) std::abort();
  if (!ok) return 0;
  std::string a = base::toJSON(v);
  auto [w, ok2] = base::parseJSON(a);
  if (!ok2) std::abort();  // the writer made a text its own reader refuses
  std::string b = base::toJSON(base::cloneJSON(w));
  if (a != b) std::abort();  // writing is not stable across a read
  return 0;
}
