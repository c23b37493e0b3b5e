// The registry rows of the sampler family.
#include "builtin/samplers/multisample.h"
#include "builtin/samplers/samplers.h"
#include "devices/devices.h"

namespace samplers {

void registerSamplers() {
  devices::DevDef d;
  d.code = "xm-128";
  d.kind = "instrument";
  d.label = "instrument";
  d.w = 900;
  d.h = 600;
  d.create = xm128Create;
  devices::registerKind(std::move(d));
}

}  // namespace samplers
