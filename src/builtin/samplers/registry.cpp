// The registry rows of the sampler family.
#include "builtin/samplers/multisample.h"
#include "builtin/samplers/samplers.h"
#include "builtin/samplers/slicer.h"
#include "base/jobs.h"
#include "devices/devices.h"
#include "song/project.h"

namespace samplers {

void registerSamplers() {
  devices::registerInstrument("xm-128", xm128Create);
  devices::registerInstrument("xs-12", xs12Create);
  // The multisample recordings no instrument names any more go with a cleared project; the
  // instruments are scrapped after the clearing chain, so the look waits for the next main tick
  // (quietly: the person did nothing).
  song::projHooks.clearOthers.add("samples", [] { base::postMainQuiet(xmForgetUnused); });
}

}  // namespace samplers
