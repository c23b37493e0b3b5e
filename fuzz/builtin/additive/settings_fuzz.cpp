// Any text as the saved settings of du-2 and of xo-3: what parses as a record is taken as far as
// it is valid; every saved number stays finite and in its range, the settings write back to a
// text that loads to the same text, and a short phrase renders finite samples.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "builtin/additive/additive_bass.h"
#include "builtin/additive/curtain_synth.h"
#include "wa/wa.h"

namespace {

// Every number of a saved record, nested lists included, is finite.
void finite(const base::Value& v) {
  if (auto* n = v.num(); n && !std::isfinite(*n)) std::abort();
  if (auto* l = v.list())
    for (auto& e : *l) finite(e);
  if (auto* o = v.obj())
    for (auto& kv : o->kv) finite(kv.V);
}

template <class Make>
void check(Make create, const base::Obj& s) {
  auto ac = wa::NewOffline(2, 2048, 44100);
  devices::Host h;
  h.ac = ac;
  h.out = ac->Destination();
  ac->Begin(&h);
  auto in = create(h);
  ac->End();
  in->setParams(s);
  auto saved = in->getParams();
  finite(base::Value(saved));
  std::string text = base::toJSON(base::Value(saved));
  auto [again, ok] = base::parseJSON(text);
  if (!ok || !again.obj()) std::abort();
  in->setParams(*again.obj());
  if (base::toJSON(base::Value(in->getParams())) != text) std::abort();
  in->trigger(40, 1, 0, 0.02);
  in->trigger(70, 1, 0.01, 0.02);
  auto b = ac->StartRendering();
  for (auto& c : b->Ch)
    for (float x : c)
      if (!std::isfinite(x) || std::fabs(x) > 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [v, ok] = base::parseJSON(std::string(reinterpret_cast<const char*>(data), size));
  if (!ok || !v.obj()) return 0;
  const base::Obj& s = *v.obj();
  check(additive::xr2Create, s);
  check(additive::xo3Create, s);
  return 0;
}
