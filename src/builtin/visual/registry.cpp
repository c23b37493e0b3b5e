// Registration of the visual effects.
#include "builtin/visual/visual.h"

#include "devices/devices.h"

namespace visual {

void registerVisual() { devices::registerKind({"xm-2", "effect", "lumen", 900, 300, false, xm2Create}); }

}  // namespace visual
