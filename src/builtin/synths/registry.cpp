// The registry rows of the synthesisers.
#include "devices/devices.h"
#include "builtin/synths/synths.h"
#include "builtin/synths/modular_device.h"
#include "builtin/synths/wavetable.h"

namespace synths {

void registerSynths() {
  devices::DevDef d;
  d.code = "xz-2";
  d.kind = "instrument";
  d.label = "instrument";
  d.w = 900;
  d.h = 600;
  d.create = xz2Create;
  devices::registerKind(d);
  d.code = "xy-3";
  d.create = xy3Create;
  devices::registerKind(std::move(d));
}

}  // namespace synths
