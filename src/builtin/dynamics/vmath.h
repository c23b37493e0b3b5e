// The array logarithm and exponential of the dynamics processors live with the audio graph, whose
// compressor and panner use them too.
#pragma once

#include "wa/vmath.h"

namespace dyn {
using wa::cpuAvx2;
using wa::exp2Lanes;
using wa::exps;
using wa::logs;
}  // namespace dyn
