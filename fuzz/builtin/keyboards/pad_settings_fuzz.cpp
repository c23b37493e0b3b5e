// Any text as the saved settings of the supersaw pad: what parses as a record is taken as far as
// it is valid; the four values stay inside 0..1, the settings write back to a text that loads to
// the same text, and notes (bad ones too) with a bend render finite samples with at most twelve
// voices.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "builtin/keyboards/keyboards.h"
#include "wa/wa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [v, ok] = base::parseJSON(std::string(reinterpret_cast<const char*>(data), size));
  if (!ok || !v.obj()) return 0;
  const base::Obj& s = *v.obj();
  auto ac = wa::NewOffline(2, 4096, 44100);
  devices::Host h;
  h.ac = ac;
  h.out = ac->Destination();
  h.scale = [] { return 1.0; };
  h.playing = [] { return true; };
  char owner = 0;
  ac->Begin(&owner);
  auto in = keyboards::xp6Create(h);
  ac->End();
  auto d = keyboards::xp6Of(*in);
  if (!d) std::abort();
  in->setParams(s);
  for (auto& p : d->ps)
    if (!(p.V >= 0 && p.V <= 1)) std::abort();
  std::string text = base::toJSON(base::Value(in->getParams()));
  auto [again, ok2] = base::parseJSON(text);
  if (!ok2 || !again.obj()) std::abort();
  in->setParams(*again.obj());
  if (base::toJSON(base::Value(in->getParams())) != text) std::abort();
  if (const base::Value* b = s.find("bend"); b && b->num()) in->bend(*b->num());
  if (const base::Value* n = s.find("note"); n && n->num()) {
    in->noteOn(*n->num(), 1);
    in->trigger(*n->num(), 1, 0, 0.03);
  }
  // A burst of notes: the voice list never passes twelve.
  for (int i = 0; i < 40; i++) in->trigger(40 + i % 30, 1, 0.0005 * i, 0.02);
  if (d->voices.size() > keyboards::padVoiceMax) std::abort();
  in->trigger(70.5, 1, 0.01, 0.02);
  auto b = ac->StartRendering();
  for (auto& c : b->Ch)
    for (float x : c)
      if (!std::isfinite(x)) std::abort();
  in->dispose();
  return 0;
}
