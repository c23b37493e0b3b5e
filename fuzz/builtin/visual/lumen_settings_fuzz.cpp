// Any text as the saved settings of lumen: parsed, given at creation and through setParams,
// followed by picture steps and a paint of the picture; the settings written back hold every
// parameter inside 0..1, only finite look numbers where they were finite, and read again to
// the same text.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "builtin/visual/lumen.h"
#include "devices/devices.h"
#include "wa/wa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    visual::registerVisual();
    return true;
  }();
  (void)once;
  auto [v, ok] = base::parseJSON(std::string(reinterpret_cast<const char*>(data), size));
  if (!ok || !v.objP()) return 0;
  auto ac = wa::NewOffline(2, 256, 48000);
  devices::Host h;
  h.ac = ac;
  h.scale = [] { return 1.0; };
  h.preset = v.objP();
  auto in = devices::findDef("xm-2")->create(h);
  in->setParams(*v.objP());
  auto d = visual::xm2Of(*in);
  if (!d) std::abort();
  // The analysis reads what the fuzzer's text left in the look; a few frames at two sizes.
  for (int f = 0; f < 3; f++)
    if (!d->frame(1 + 0.016 * f, f == 2 ? 23 : 37, 11)) std::abort();
  for (size_t i = 3; i < d->shown.size(); i += 4)
    if (d->shown[i] != 255) std::abort();
  auto out = in->getParams();
  for (const char* k : {"react", "motion", "trail", "warp"})
    if (auto [n, isNum] = out->Num(k); !isNum || !(n >= 0 && n <= 1)) std::abort();
  if (d->look.n < 0 || d->look.n > 64 || d->look.thick < 0 || d->look.thick > 16) std::abort();
  if (d->look.seeds.empty() || d->look.seeds.size() > 64) std::abort();
  for (auto s : d->look.seeds)
    if (s < 0 || s > 19) std::abort();
  std::string text = base::toJSON(base::Value(out));
  in->setParams(*out);
  if (base::toJSON(base::Value(in->getParams())) != text) std::abort();
  return 0;
}
