// The registry rows of the dynamics effects.
#include "devices/devices.h"
#include "builtin/dynamics/dynamics.h"
#include "builtin/dynamics/kinds.h"

namespace dyn {

// Hands the device registry one record for each dynamics effect, pairing a code and a label with
// the function that creates the device; the kind and the panel size are the same in every row.
void registerDynamics() {
  auto row = [](const char* code, const char* label, std::function<devices::InstP(devices::Host&)> fn,
                bool moves = false) {
    devices::DevDef d;
    d.code = code;
    d.kind = "effect";
    d.label = label;
    d.w = 900;
    d.h = 300;
    d.create = std::move(fn);
    d.moves = moves;
    devices::registerKind(std::move(d));
  };
  row("xc-1", "compressor", xc1Create);
  row("xq-1", "eq", xq1Create);
  row("xw-1", "limiter", xw1Create);
  row("xv-4", "filter", xv4Create);
  row("xg-2", "gate", xg2Create);
  row("xb-3", "press", xb3Create);
  row("xs-6", "hush", xs6Create);
  // This row alone passes true for moves; the others keep the default of false.
  row("xw-2", "wide", xw2Create, true);
}

}  // namespace dyn
