// Arbitrary bytes as a Standard MIDI File: the reader, the clip it makes of each part, and the
// writer on what was read, whose file must read back with as many notes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "midi/smf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = midi::parseSMF(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<midi::smfOut> out;
  size_t notes = 0;
  for (const auto& p : parts) {
    if (p.notes.empty()) std::abort();
    midi::smfOut o;
    o.name = p.name;
    // Written as a melodic track, so that every key read is a key written.
    for (const auto& n : p.notes) {
      if (!(n.d >= 1.0 / 64) || !(n.t >= 0) || n.n < 0 || n.n > 127 || !(n.v >= 0 && n.v <= 1)) std::abort();
      // Notes a four-byte delta can still reach from the previous event are written.
      if (n.t + n.d < 100000) {
        o.notes.push_back(n);
        notes++;
      }
    }
    for (int l = 0; l < 4; l++)
      for (const auto& x : p.ex[size_t(l)])
        if (x.t < 100000) o.ex.push_back({x.t, x.v, l});
    midi::smfClip("fuzz", std::nullopt, p);
    midi::smfClip("fuzz", midi::smfPads{0, 7}, p);
    out.push_back(std::move(o));
  }
  std::string f = midi::smfFile(out, {});
  size_t back = 0;
  for (const auto& p : midi::parseSMF(f)) back += p.notes.size();
  if (back != notes) std::abort();
  return 0;
}
