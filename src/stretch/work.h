// Helpers the renderers share: inputs made whole and finite, the ratio made safe.
#pragma once
#include "stretch/stretch.h"

namespace stretch {

// A copy of the channels, each as long as the first (L), non-finite samples as 0.
chans clean(const chans& x, int64_t& L);
// The ratio within 0.25..4; NaN as 1.
double clampRatio(double r);
// int(L × r) frames.
int64_t outLen(int64_t L, double r);

}  // namespace stretch
