// Any text as a pasted gene code and as the FM synth's saved settings: a code is read only from
// exactly 32 hex digits and writes back to the same genes; settings leave every gene in 0..255
// and the per-note amount a finite hundredth in 0..1, and a bad code leaves the genes alone.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "builtin/fm/fm.h"
#include "wa/wa.h"

namespace {

fm::xhDev& device() {
  static wa::ContextP ac = wa::NewOffline(2, 128, 48000);
  static devices::InstP in = [] {
    devices::Host h;
    h.ac = ac;
    h.out = ac->Destination();
    h.preset = base::newObj();
    h.scale = [] { return 1.0; };
    return fm::xh16Create(h);
  }();
  return *fm::xhOf(*in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string t(reinterpret_cast<const char*>(data), size);
  int digits = 0;
  for (char c : t) digits += std::isxdigit(static_cast<unsigned char>(c)) != 0;
  auto g = fm::xhParseCode(t);
  if (bool(g) != (digits == 32)) std::abort();
  if (g && fm::xhParseCode(fm::xhCodeText(*g)) != g) std::abort();
  fm::xhDev& d = device();
  fm::genes before = d.g;
  auto [v, ok] = base::parseJSON(t);
  if (ok && v.obj()) {
    d.setParams(*v.obj());
    auto [code, isText] = v.obj()->Str("code");
    if (!(isText && fm::xhParseCode(code)) && d.g != before) std::abort();
  }
  for (int x : d.g)
    if (x < 0 || x > 255) std::abort();
  if (!(d.per >= 0 && d.per <= 1) || std::fabs(d.per * 100 - std::round(d.per * 100)) > 1e-9) std::abort();
  return 0;
}
