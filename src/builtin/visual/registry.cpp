// Registration of the visual effects.
#include "builtin/visual/pet.h"
#include "builtin/visual/visual.h"

#include "devices/devices.h"

namespace visual {

void registerVisual() {
  devices::registerKind({"xm-2", "effect", "lumen", 900, 300, false, xm2Create, true});
  devices::registerKind({"xm-3", "effect", "pet", 900, 300, false, xm3Create, true});
}

}  // namespace visual
