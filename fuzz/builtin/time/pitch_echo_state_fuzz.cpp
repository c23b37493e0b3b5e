// Any text as the stairs' saved "state": read or refused, and a read record normalises into range.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "builtin/time/time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  timefx::xp24P p;
  if (!timefx::xp24ReadState(std::string(reinterpret_cast<const char*>(data), size), p)) return 0;
  timefx::xp24Norm(p);
  if (!(p.Ct >= -50 && p.Ct <= 50) || !(p.Delay >= 1 && p.Delay <= 1000) || p.Q < 0 || p.Q > 2) std::abort();
  timefx::xp24P back;
  if (!timefx::xp24ReadState(timefx::xp24State(p), back)) std::abort();
  return 0;
}
