// Any text as the multisample instrument's saved "state": refused, or read and repaired into
// ranges the engine takes (keys, points, tunes, voice count), written back to a text that reads
// again to the same bytes, and turned into runtime zones whose rates are finite.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "builtin/samplers/multisample.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace samplers;
  std::string t(reinterpret_cast<const char*>(data), size);
  xmSave s;
  if (!xmReadState(t, s)) return 0;
  if (s.Z.size() > xmMaxZones) std::abort();
  const xmGlob& g = s.G;
  if (!(g.Voices >= 1 && g.Voices <= 32) || !(g.Drift >= 0 && g.Drift <= 1) || !(g.Cut >= 30 && g.Cut <= 20000))
    std::abort();
  for (const xmZone& z : s.Z) {
    for (int k : {z.Lo, z.Hi, z.VLo, z.VHi, z.Root})
      if (k < 0 || k > 127) std::abort();
    if (!(std::fabs(z.Tune) <= 9600) || !std::isfinite(z.Gain) || !(z.Start >= 0 && z.Start <= 1)) std::abort();
    xmRZ r = xmRuntime(z, nullptr);
    if (!std::isfinite(r.gain)) std::abort();
  }
  xmPatch p = eff(g, false);
  if (p.Voices < 1 || !std::isfinite(p.Cut) || !std::isfinite(p.FOct)) std::abort();
  std::string once = xmWriteState(s);
  xmSave again;
  if (!xmReadState(once, again) || xmWriteState(again) != once) std::abort();
  return 0;
}
