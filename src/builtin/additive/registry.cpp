// The registry rows of the additive family.
#include "builtin/additive/additive.h"
#include "builtin/additive/additive_bass.h"
#include "builtin/additive/curtain_synth.h"
#include "devices/devices.h"

namespace additive {

void registerAdditive() {
  devices::DevDef d;
  d.code = "du-2";
  d.kind = "instrument";
  d.label = "instrument";
  d.w = 900;
  d.h = 600;
  d.create = xr2Create;
  devices::registerKind(d);
  d.code = "xo-3";
  d.create = xo3Create;
  devices::registerKind(std::move(d));
}

}  // namespace additive
