// Any text as the saved settings of each modulation effect: parsed, loaded through setParams,
// and the settings written back hold every value inside its range and load again to the same text.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "builtin/motion/motion.h"
#include "devices/devices.h"
#include "wa/wa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    motion::registerMotion();
    return true;
  }();
  (void)once;
  auto [v, ok] = base::parseJSON(std::string(reinterpret_cast<const char*>(data), size));
  if (!ok || !v.objP()) return 0;
  for (const char* code : {"xc-3", "xr-1", "xf-1", "xf-6"}) {
    auto ac = wa::NewOffline(2, 256, 48000);
    devices::Host h;
    h.ac = ac;
    h.scale = [] { return 1.0; };
    h.preset = v.objP();
    auto in = devices::findDef(code)->create(h);
    in->setParams(*v.objP());
    auto out = in->getParams();
    // Every number is a unit value but the flanger's three choices, whole numbers in their ranges.
    for (auto& e : out->kv) {
      auto [n, isNum] = out->Num(e.K);
      if (!isNum) continue;
      const double top = e.K == "shape" ? 3 : e.K == "mode" || e.K == "restart" ? 2 : 1;
      if (!(n >= 0 && n <= top)) std::abort();
      if (top > 1 && n != std::floor(n)) std::abort();
    }
    std::string text = base::toJSON(base::Value(out));
    in->setParams(*out);
    if (base::toJSON(base::Value(in->getParams())) != text) std::abort();
    ac->StartRendering();
  }
  // The same text as the phaser's saved state: read or refused, and a read record is in range.
  motion::xf6P p;
  if (motion::xf6ReadState(std::string(reinterpret_cast<const char*>(data), size), p)) {
    if (p.Src < 0 || p.Src > 2 || p.nTab != 32) std::abort();
    for (double t : p.Tab)
      if (!(t >= 0 && t <= 1)) std::abort();
  }
  return 0;
}
