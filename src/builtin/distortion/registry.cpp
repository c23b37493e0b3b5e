// The registry rows of the distortion and lo-fi effects.
#include "builtin/distortion/distortion.h"
#include "devices/devices.h"

namespace distortion {

// Registers six effects, tying each name to the function that creates its device. The xd-1 row
// omits the last field and so gets that field's default; the other rows set it to true.
void registerDistortion() {
  devices::registerKind({"xd-1", "effect", "drive", 900, 300, false, xd1Create});
  devices::registerKind({"xb-12", "effect", "crush", 900, 300, false, xb12Create, true});
  devices::registerKind({"xg-1", "effect", "fattener", 900, 300, false, xg1Create, true});
  devices::registerKind({"xc-60", "effect", "tape", 900, 300, false, xc60Create, true});
  devices::registerKind({"xn-1", "effect", "dust", 900, 300, false, xn1Create, true});
  devices::registerKind({"xj-2", "effect", "vapor tape", 900, 300, false, xj2Create, true});
}

}  // namespace distortion
