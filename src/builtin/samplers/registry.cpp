// The registry rows of the sampler family.
#include "builtin/samplers/multisample.h"
#include "builtin/samplers/samplers.h"
#include "builtin/samplers/slicer.h"
#include "base/jobs.h"
#include "devices/devices.h"
#include "song/project.h"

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
  devices::DevDef x;
  x.code = "xs-12";
  x.kind = "instrument";
  x.label = "instrument";
  x.w = 900;
  x.h = 600;
  x.create = xs12Create;
  devices::registerKind(std::move(x));
  // The multisample recordings no instrument names any more go with a cleared project; the
  // instruments are scrapped after the clearing chain, so the look waits for the next main tick
  // (quietly: the person did nothing).
  song::projHooks.clearOthers.add("samples", [] { base::postMainQuiet(xmForgetUnused); });
}

}  // namespace samplers
