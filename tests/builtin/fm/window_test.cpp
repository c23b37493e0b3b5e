// The FM synth's panel in a real window under a display (Xvfb in the test run), with a pasted
// code, and its helix turned to a later gene, against the headless renderer's paint.
#include "builtin/fm/fm.h"
#include "builtin/synth_window.h"

namespace {

TEST(Window, TheHelixShowsWhatTheHeadlessRendererPaints) {
  qvtest::SynthWindow w{"lead", fm::xh16Create, [](devices::Inst& in, size_t k) {
                          if (k == 1)
                            in.setParams(*base::parseJSON(R"({"code":"4072a0a130339c76aab299cc8e31aebf","per":0.35})").first.objP());
                        }};
  w.compare(2);
}

}  // namespace
