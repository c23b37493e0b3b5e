// The play plan of an audio clip and the rate of a playing clip that follows the tempo.
#include <cmath>

#include "aclip/aclip.h"
#include "song/bars.h"

namespace aclip {

bool aPlanOf(Clip& c, song::aPlanT& p) {
  // The stretch and warp renders are not made yet: every clip plays its own audio, a warped one
  // unstretched at its transposed rate from the trim start.
  return song::aPlanRaw(c, p);
}

bool warpReady(Clip& c) { return !warped(c); }

void warpWarm(Clip&) {}

void fitFollow(song::Track& t, double time) {
  auto& cur = t.cur;
  if (!cur || !cur->src || !(cur->spb > 0)) return;
  const double want = cur->spb / (60 / song::safeBpm());
  if (std::fabs(want - cur->rate) > 1e-9) {
    cur->src->PlaybackRate.SetValueAtTime(float(want), time);
    cur->rate = want;
  }
  if (cur->clip && song::hooks.stretchWarm) song::hooks.stretchWarm(*cur->clip);
}

}  // namespace aclip
