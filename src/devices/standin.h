// The stand-in device for a kind this build cannot make (not built yet, or its create failed).
#pragma once
#include <string>

#include "devices/contract.h"

namespace devices {

// The device instance that keeps a saved device as it was: the panel says it is not available and
// why, an effect passes its input through, an instrument is silent, and `getParams` gives back the
// saved settings unchanged (null when none were saved). Main thread.
InstP standIn(const Host& h, const std::string& code, bool instrument, const base::ObjP& saved,
              const std::string& reason);

}  // namespace devices
