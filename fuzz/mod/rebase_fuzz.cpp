// Rebasing arbitrary target list texts between two device lists.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json.h"
#include "mod/mod.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto a = std::make_shared<devices::Device>(), b = std::make_shared<devices::Device>();
  // The second list swaps the two devices around a null entry, so a moves from index 0 to 2 and b
  // from 1 to 0. Whatever the text, the rebased result must still parse as a JSON list.
  static const std::vector<devices::DeviceP> from{a, b}, to{b, nullptr, a};
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string r = mod::modRebaseJS(text, from, to);
  auto [v, ok] = base::parseJSON(r);
  if (!ok || !v.list()) __builtin_trap();
  base::Obj s;
  s.kv.push_back({"macros", base::Value(text)});
  s.kv.push_back({"targets", base::Value(text)});
  mod::modRebase(s, from, to);
  return 0;
}
