// The registry rows of the synthesisers.
#include "devices/devices.h"
#include "devices/synths/synths.h"
#include "devices/synths/xy3dev.h"
#include "devices/synths/xz2.h"

namespace synths {

// One record serves both kinds: the second registration changes only code and create, so kind,
// label and the 900 by 600 size carry over.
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
