// The punch range's toggle and its strip beside the bar numbers; the range itself belongs to the
// song (song::punchOn, punchA, punchB, read by the transport's bar recorder too).
#include "record/recording.h"
#include "base/jobs.h"
#include "ui/gfx.h"
#include "ui/kit.h"

namespace record {

void punchToggle() {
  song::punchOn = !song::punchOn;
  if (song::punchOn && song::punchB < song::punchA) {
    song::punchA = song::loopA;
    song::punchB = song::loopB;
  }
  base::changeMark = true;
}

void punchDraw(ui::Ctx& c, int bar, double top) {
  if (!song::punchSet() || !song::punchHas(bar)) return;
  const double d = bar > song::punchA ? 4 : 0;
  c.FillStyle = ui::pal[3];
  c.FillRect(24, top - d, 2, 24 + d);
}

}  // namespace record
