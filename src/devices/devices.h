// The device framework as one header: the registry and the device contract (contract.h), patches
// and their history (patches.h), the effect and patch pickers (pickers.h) and the rack wheel
// (rack.h, with `installHooks`, which the shell calls once at start) and the stand-in for a kind
// this build cannot make (standin.h).
#pragma once
#include "devices/contract.h"  // IWYU pragma: export
#include "devices/patches.h"   // IWYU pragma: export
#include "devices/pickers.h"   // IWYU pragma: export
#include "devices/rack.h"      // IWYU pragma: export
#include "devices/standin.h"   // IWYU pragma: export
