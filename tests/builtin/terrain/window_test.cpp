// The wave-terrain synth's panel in a real window under a display (Xvfb in the test run): the
// land view with its hills and orbit, and the shift layer's cells, against the headless
// renderer's paint.
#include "builtin/synth_window.h"
#include "builtin/terrain/terrain.h"

namespace {

TEST(Window, TheLandViewAndTheShiftLayerShowWhatTheHeadlessRendererPaints) {
  qvtest::SynthWindow w{"orbit", terrain::xl3Create, [](devices::Inst& in, size_t k) {
                          if (k == 1) terrain::xl3Of(in)->shiftOn = true;
                        }};
  w.compare(2);
}

}  // namespace
