// The granular synth's panel in a real window under a display (Xvfb in the test run): the flock
// over the built-in source and over another, the overview, the birds and the texts, against the
// headless renderer's paint.
#include "builtin/granular/granular.h"
#include "builtin/synth_window.h"

namespace {

TEST(Window, TheFlockShowsWhatTheHeadlessRendererPaints) {
  qvtest::SynthWindow w{"flock", granular::xb24Create, [](devices::Inst& in, size_t k) {
                          if (k == 1) in.setParams(*base::parseJSON(R"({"p":[0.8,0.2,0.6,0.4],"kind":2})").first.objP());
                        }};
  w.compare(2);
}

}  // namespace
