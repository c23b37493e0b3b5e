// Any text as the wavetable synth's saved "state": read or refused as a whole; a read sound,
// repaired as loading repairs it, indexes nothing out of range, compiles and writes back to a
// text that reads again to the same sound.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "builtin/synths/wavetable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace synths;
  xzS s = xzInit();
  if (!xzRead(std::string(reinterpret_cast<const char*>(data), size), s)) return 0;
  xzRepair(s);
  const auto& names = xzTableNames();
  for (const xzOsc* o : {&s.A, &s.B}) {
    if (std::find(names.begin(), names.end(), o->Tab) == names.end() || o->Uni < 1 || o->Uni > 5) std::abort();
  }
  if (s.Poly < 1 || s.Poly > 8 || s.F.Mode < 0 || s.F.Mode > 2) std::abort();
  for (const xzLfo* l : {&s.L1, &s.L2}) {
    if (l->Shape < 0 || l->Shape > 5) std::abort();
    (void)xzShapeNames[l->Shape];
    (void)xzSync[xzSyncRow(l->Rate)];
  }
  auto p = xzCompile(s, 120);
  for (const auto& m : p->mods)
    if (m.s < 0 || m.s > 2 || m.d < 0 || m.d > 8) std::abort();
  xzS back = xzInit();
  std::string text = xzWrite(s);
  if (!xzRead(text, back) || xzWrite(back) != text) std::abort();
  return 0;
}
