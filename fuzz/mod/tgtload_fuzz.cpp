// Target list texts as project files and undo snapshots may hold them, into an LFO and a macro.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mod/mod.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  mod::modSrc lfo, mac;
  lfo.kind = "lfo";
  lfo.max = 8;
  mac.kind = "macro";
  mod::modTgtLoad(lfo, text);
  mod::modTgtLoad(mac, text);
  if (lfo.tg.size() > 8) __builtin_trap();
  // What was read writes back as a list that reads to the same text.
  std::string once = mod::modTgtJSON(mac);
  mod::modSrc again;
  again.kind = "macro";
  mod::modTgtLoad(again, once);
  if (mod::modTgtJSON(again) != once) __builtin_trap();
  return 0;
}
