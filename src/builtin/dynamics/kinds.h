// The create functions of the dynamics effects (one per kind), for the registry rows.
#pragma once
#include "devices/devices.h"

namespace dyn {
devices::InstP xc1Create(devices::Host& h);
devices::InstP xq1Create(devices::Host& h);
devices::InstP xw1Create(devices::Host& h);
devices::InstP xv4Create(devices::Host& h);
devices::InstP xg2Create(devices::Host& h);
devices::InstP xb3Create(devices::Host& h);
devices::InstP xs6Create(devices::Host& h);
devices::InstP xw2Create(devices::Host& h);
}  // namespace dyn
