// Any text as the saved settings of each distortion effect: parsed, loaded through setParams,
// and the settings written back hold every value inside 0..1 and load again to the same text.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "builtin/distortion/distortion.h"
#include "devices/devices.h"
#include "wa/wa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    distortion::registerDistortion();
    return true;
  }();
  (void)once;
  auto [v, ok] = base::parseJSON(std::string(reinterpret_cast<const char*>(data), size));
  if (!ok || !v.objP()) return 0;
  for (const char* code : {"xg-1", "xc-60", "xn-1", "xj-2"}) {
    auto ac = wa::NewOffline(2, 256, 48000);
    devices::Host h;
    h.ac = ac;
    h.scale = [] { return 1.0; };
    h.preset = v.objP();
    auto in = devices::findDef(code)->create(h);
    in->setParams(*v.objP());
    auto out = in->getParams();
    for (auto& e : out->kv)
      if (auto [n, isNum] = out->Num(e.K); isNum && e.K != "scid" && !(n >= 0 && n <= 1)) std::abort();
    std::string text = base::toJSON(base::Value(out));
    in->setParams(*out);
    if (base::toJSON(base::Value(in->getParams())) != text) std::abort();
    ac->StartRendering();
  }
  return 0;
}
