// Any text as the saved settings of xl-3: what parses as a record is taken as far as it is valid;
// every saved number stays finite, the settings write back to a text that loads to the same text,
// and a short phrase renders finite samples within the ceiling.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "builtin/terrain/terrain.h"
#include "wa/wa.h"

namespace {

void finite(const base::Value& v) {
  if (auto* n = v.num(); n && !std::isfinite(*n)) std::abort();
  if (auto* l = v.list())
    for (auto& e : *l) finite(e);
  if (auto* o = v.obj())
    for (auto& kv : o->kv) finite(kv.V);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [v, ok] = base::parseJSON(std::string(reinterpret_cast<const char*>(data), size));
  if (!ok || !v.obj()) return 0;
  auto ac = wa::NewOffline(2, 2048, 44100);
  devices::Host h;
  h.ac = ac;
  h.out = ac->Destination();
  ac->Begin(&h);
  auto in = terrain::xl3Create(h);
  ac->End();
  in->setParams(*v.obj());
  auto saved = in->getParams();
  finite(base::Value(saved));
  std::string text = base::toJSON(base::Value(saved));
  auto [again, ok2] = base::parseJSON(text);
  if (!ok2 || !again.obj()) std::abort();
  in->setParams(*again.obj());
  if (base::toJSON(base::Value(in->getParams())) != text) std::abort();
  in->trigger(40, 1, 0, 0.02);
  in->trigger(70, 1, 0.01, 0.02);
  auto b = ac->StartRendering();
  for (auto& c : b->Ch)
    for (float x : c)
      if (!std::isfinite(x) || std::fabs(x) > 1) std::abort();
  return 0;
}
