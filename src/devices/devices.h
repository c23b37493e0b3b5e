// The device framework as one header: the registry and the device contract (contract.h), patches
// and their history (patches.h), and the effect and patch pickers (pickers.h).
#pragma once
#include "devices/contract.h"  // IWYU pragma: export
#include "devices/patches.h"   // IWYU pragma: export
#include "devices/pickers.h"   // IWYU pragma: export
