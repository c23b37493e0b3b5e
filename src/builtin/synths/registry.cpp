// The registry rows of the synthesisers.
#include "devices/devices.h"
#include "builtin/synths/synths.h"
#include "builtin/synths/modular_device.h"
#include "builtin/synths/wavetable.h"

namespace synths {

void registerSynths() {
  devices::registerInstrument("xz-2", xz2Create);
  devices::registerInstrument("xy-3", xy3Create, true);
}

}  // namespace synths
