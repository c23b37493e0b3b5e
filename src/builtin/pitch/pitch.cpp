// Registration of the pitch effects.
#include "builtin/pitch/pitch.h"

#include "devices/devices.h"

namespace pitch {

// The last field of each row passes a create function without calling it; keep it matched to that
// row's code.
void registerPitch() {
  devices::registerKind({"xt-53", "effect", "tuner", 900, 300, false, xt53Create});
  devices::registerKind({"xk-7", "effect", "retune", 900, 300, false, xk7Create});
  devices::registerKind({"xv-40", "effect", "vocoder", 900, 300, false, xv40Create});
}

}  // namespace pitch
