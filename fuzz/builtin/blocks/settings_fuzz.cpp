// The block synth device's saved settings: any JSON record handed to setParams. Nothing may
// crash, and a second round trip leaves the settings text as the first.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "builtin/blocks/blocks.h"
#include "wa/wa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [v, ok] = base::parseJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!ok || !v.obj()) return 0;
  static wa::ContextP ac = wa::NewOffline(2, 128, 48000);
  static devices::Host h = [] {
    devices::Host x;
    x.ac = ac;
    x.out = ac->Destination();
    x.scale = [] { return 1.0; };
    return x;
  }();
  static devices::InstP in = blocks::xw24Create(h);
  in->setParams(*v.obj());
  std::string a = base::toJSON(base::Value(in->getParams()));
  auto [w, ok2] = base::parseJSON(a);
  if (!ok2 || !w.obj()) std::abort();
  in->setParams(*w.obj());
  std::string b = base::toJSON(base::Value(in->getParams()));
  if (a != b) std::abort();
  return 0;
}
