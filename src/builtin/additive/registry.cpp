// The registry rows of the additive family.
#include "builtin/additive/additive.h"
#include "builtin/additive/additive_bass.h"
#include "builtin/additive/curtain_synth.h"
#include "devices/devices.h"

namespace additive {

void registerAdditive() {
  devices::registerInstrument("du-2", xr2Create);
  devices::registerInstrument("xo-3", xo3Create, true);
}

}  // namespace additive
