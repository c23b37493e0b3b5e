// The string machine and bowed string's stage: the frame step (idle animation, the resting
// hand, the randomize glide, settle and the copy of the processor's record). Main thread only.
#include <algorithm>
#include <cmath>

#include "builtin/keyboards/keyboards.h"
#include "ui/timers.h"

namespace keyboards {

void xe4Dev::buildPanel() {}

int xe4Dev::regionAt(double x, double y) const {
  for (size_t i = regs.size(); i-- > 0;) {
    const xe4Reg& r = regs[i];
    if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return int(i);
  }
  return -1;
}

void xe4Dev::paint() {
  const double t = ui::now();
  const double g = lastFrame > 0 ? std::clamp((t - lastFrame) / 1000, 0.0, 0.05) : 0;
  lastFrame = t;
  loc.th = std::fmod(loc.th + (0.45 + 0.35 * P.Ens) * g, 1.0);
  loc.ph = std::fmod(loc.ph + (5.6 + 0.8 * P.Ens) * g, 1.0);
  loc.sp += 0.35 * g * (0.12 + 0.55 * P.Speed) * loc.dir;
  if (loc.sp >= 1) loc.sp = 1, loc.dir = -1;
  else if (loc.sp <= 0) loc.sp = 0, loc.dir = 1;
  if (handPos >= 0 && drag && drag->bow && t - moveT > 50) queueMsg(xe4K::hand, true, 0, last, 0, handPos);
  stepMorph(t);
  settle();
  if (proc) out = proc->copyOut();
  if (!(out.lvB > 0) && !(out.gate > 0) && out.nv == 0) {
    out.th = loc.th, out.ph = loc.ph, out.sp = loc.sp, out.dir = loc.dir;
  }
  if (handPos >= 0) out.sp = handPos;
}

}  // namespace keyboards
