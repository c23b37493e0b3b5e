// Any text as the drum synth's saved "kit" or one "samples" entry: read or refused as a whole; a
// read kit keeps every field within what the engine indexes, renders finite previews and writes
// back to a text that reads again to the same bytes; a read sample has a rate the engine accepts
// and at most two seconds of points.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "builtin/drums/drums.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace drums;
  std::string t(reinterpret_cast<const char*>(data), size);
  if (auto s = parseKit(t)) {
    if (s->Sel < 0 || s->Sel > 7 || !(s->M >= 0 && s->M <= 1)) std::abort();
    for (const xd8Kit* k : {&s->A, &s->B})
      for (const xd8V& v : *k) {
        if (v.Model < 0 || v.Model > 4 || v.Wave < 0 || v.Wave > 2 || v.Nmode < 0 || v.Nmode > 2) std::abort();
        if (v.Sq < 2 || v.Sq > 6 || !(v.Len >= 0.02 && v.Len <= 2) || !(v.Nq >= 0 && v.Nq <= 1)) std::abort();
        if (!(v.Lvl >= 0 && v.Lvl <= 2) || !(v.F >= 1) || !(v.Nf >= 1) || !std::isfinite(v.F)) std::abort();
        for (const xd8Curve* c : {&v.Pe, &v.Ae, &v.Ne})
          for (double p : *c)
            if (!(p >= 0 && p <= 1)) std::abort();
      }
    for (size_t k = 0; k < kVoices; k++) {
      xd8V live = xd8Blend(s->M, s->A[k], s->B[k]);
      for (float x : xd8Render(nullptr, 16000, live))
        if (!std::isfinite(x)) std::abort();
    }
    std::string text = kitJSON(*s);
    auto back = parseKit(text);
    if (!back || kitJSON(*back) != text) std::abort();
  }
  if (auto e = smpLoad(t)) {
    if (!(e->smp.sr >= 1000 && e->smp.sr <= 192000) || e->smp.x.size() < 2) std::abort();
    if (double(e->smp.x.size()) > 2 * e->smp.sr + 2) std::abort();
    for (float x : e->smp.x)
      if (!(x >= -1.0001f && x <= 1.0001f)) std::abort();
    std::string again = smpSave(e->id, e->name, e->smp);
    auto e2 = smpLoad(again);
    if (!e2 || smpSave(e2->id, e2->name, e2->smp) != again) std::abort();
  }
  return 0;
}
