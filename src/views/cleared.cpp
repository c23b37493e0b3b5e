// What the views forget when the project is cleared: every gesture under way and the held keys
// of the typing keyboard.
#include "song/arrange.h"
#include "views/arr.h"
#include "views/grid.h"
#include "views/hooks.h"
#include "views/keys.h"

namespace views {

void projectCleared() {
  clipDrag.reset();
  hdrDrag.reset();
  // They point into the lanes of channels that are going.
  gridSt.laneSize.reset();
  gridSt.laneClose.reset();
  arrMv.reset();
  arrRs.reset();
  loopPaint.reset();
  punchPaint.reset();
  laneDrag.reset();
  hoverPt = {};
  song::arrPaint.reset();
  arrCtx = {};
  keysForget();
}

}  // namespace views
