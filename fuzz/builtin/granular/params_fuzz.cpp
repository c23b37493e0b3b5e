// Any text as the granular synth's saved settings: the four values stay finite in 0..1, the
// source stays a whole built-in one of kind 0..3, and the "b" message the settings send carries
// finite bird values.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "builtin/granular/granular.h"
#include "wa/wa.h"

namespace {

granular::xbDev& device() {
  static wa::ContextP ac = wa::NewOffline(2, 128, 48000);
  static devices::InstP in = [] {
    devices::Host h;
    h.ac = ac;
    h.out = ac->Destination();
    h.preset = base::newObj();
    h.scale = [] { return 1.0; };
    return granular::xb24Create(h);
  }();
  auto& d = *granular::xbOf(*in);
  d.tap = [](const granular::xbMsg& m) {
    if (m.t != granular::xbKind::b) return;
    for (float x : m.b)
      if (!std::isfinite(x) || x < -1 || x > 1) std::abort();
    if (!(m.grain >= 0.02 && m.grain <= 0.4 + 1e-12) || !(m.drive >= 0 && m.drive <= 1)) std::abort();
  };
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string t(reinterpret_cast<const char*>(data), size);
  granular::xbDev& d = device();
  auto [v, ok] = base::parseJSON(t);
  if (ok && v.obj()) d.setParams(*v.obj());
  for (double x : d.p)
    if (!(x >= 0 && x <= 1)) std::abort();
  if (!d.src || !d.src->gen || d.src->kind < 0 || d.src->kind > 3 || d.src->data.size() != 192000) std::abort();
  return 0;
}
