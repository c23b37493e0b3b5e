// The rate of a playing clip that follows the tempo.
#include <cmath>

#include "aclip/aclip.h"
#include "song/bars.h"

namespace aclip {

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
