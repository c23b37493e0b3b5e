// Any text as the saved settings of the drive, the crush and the fattener: parsed, loaded through
// setParams, rendered a few quanta (the fattener with notes, some of no pitch or far out) without
// a number that is not finite coming out, and the settings written back keep their ranges and
// load again to the same text.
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
  for (const char* code : {"xd-1", "xb-12", "xg-1"}) {
    auto ac = wa::NewOffline(2, 512, 48000);
    devices::Host h;
    h.ac = ac;
    h.scale = [] { return 1.0; };
    h.preset = v.objP();
    auto in = devices::findDef(code)->create(h);
    in->setParams(*v.objP());
    auto out = in->getParams();
    for (auto& e : out->kv) {
      auto [n, isNum] = out->Num(e.K);
      if (!isNum || e.K == "scid" || e.K == "dither") continue;
      const double hi = e.K == "ms" ? 2 : 1;
      if (!(n >= 0 && n <= hi)) std::abort();
      if (e.K == "ms" && n != std::trunc(n)) std::abort();
    }
    std::string text = base::toJSON(base::Value(out));
    in->setParams(*out);
    if (base::toJSON(base::Value(in->getParams())) != text) std::abort();
    auto b = wa::CreateBuffer(2, 512, 48000);
    for (size_t i = 0; i < 512; i++) b->Ch[0][i] = float(std::sin(0.1 * double(i))), b->Ch[1][i] = float(i % 7) - 3;
    auto src = ac->CreateBufferSource();
    src->SetBuffer(b);
    src->Connect(in->input);
    in->output->Connect(ac->Destination());
    src->Start(0);
    if (in->listen) {
      in->listen(28, 1, -1, true);
      in->listen(1e9, 1, -1, true);
      in->listen(std::nan(""), 1, 0.004, true);
      in->listen(28, 1, 0.006, false);
    }
    auto r = ac->StartRendering();
    if (r)
      for (auto& c : r->Ch)
        for (float x : c)
          if (!std::isfinite(x)) std::abort();
  }
  return 0;
}
