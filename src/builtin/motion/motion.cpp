// Registration of the modulation effects.
#include "builtin/motion/motion.h"

#include "devices/devices.h"

namespace motion {

// Each entry ties a kind's code to the function creating its instances; only the chorus sets the
// last field, the others leave its default.
void registerMotion() {
  devices::registerKind({"xc-3", "effect", "chorus", 900, 300, false, xc3Create, true});
  devices::registerKind({"xr-1", "effect", "ring", 900, 300, false, xr1Create});
  devices::registerKind({"xf-1", "effect", "flanger", 900, 300, false, xf1Create});
  devices::registerKind({"xf-6", "effect", "phaser", 900, 300, false, xf6Create});
}

}  // namespace motion
