// Any text as the saved settings of the string machine and of the piano: what parses as a record
// is taken as far as it is valid; every saved number stays finite, the settings write back to a
// text that loads to the same text, and a short phrase with a bend renders finite samples.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "builtin/keyboards/keyboards.h"
#include "wa/wa.h"

namespace {

void finite(const base::Value& v) {
  if (auto* n = v.num(); n && !std::isfinite(*n)) std::abort();
  if (auto* s = v.str(); s && !s->empty() && (*s)[0] == '{') {
    auto [inner, ok] = base::parseJSON(*s);
    if (ok) finite(inner);
  }
  if (auto* l = v.list())
    for (auto& e : *l) finite(e);
  if (auto* o = v.obj())
    for (auto& kv : o->kv) finite(kv.V);
}

void check(devices::InstP (*create)(devices::Host&), const base::Obj& s) {
  auto ac = wa::NewOffline(2, 4096, 44100);
  devices::Host h;
  h.ac = ac;
  h.out = ac->Destination();
  h.scale = [] { return 1.0; };
  h.playing = [] { return true; };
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
  if (const base::Value* b = s.find("bend"); b && b->num()) in->bend(*b->num());
  if (const base::Value* n = s.find("note"); n && n->num()) in->noteOn(*n->num(), 1);
  in->trigger(40, 1, 0, 0.02);
  in->trigger(70.5, 1, 0.01, 0.02);
  auto b = ac->StartRendering();
  for (auto& c : b->Ch)
    for (float x : c)
      if (!std::isfinite(x)) std::abort();
  in->dispose();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [v, ok] = base::parseJSON(std::string(reinterpret_cast<const char*>(data), size));
  if (!ok || !v.obj()) return 0;
  check(keyboards::xe4Create, *v.obj());
  check(keyboards::xk88Create, *v.obj());
  return 0;
}
