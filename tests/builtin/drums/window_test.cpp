// The drum synth's panel in a real window under a display (Xvfb in the test run): the step strip
// of a clip with a beat on it over the voice editor of the snare, compared with the same scene
// painted by the headless renderer. Without a display the test is skipped.
#include <gtest/gtest.h>

#include <memory>

#include "builtin/drums/drum_panel.h"
#include "rig.h"
#include "window_scene.h"
#include "ui/gfx.h"
#include "ui/timers.h"

namespace {


constexpr int W = 900, H = 600;

struct Scene {
  std::unique_ptr<drumtest::Rig> rig;

  void show() {
    drop();
    ui::fixedNow = 50000;
    rig = std::make_unique<drumtest::Rig>(0.5);
    rig->clip = std::make_shared<song::Clip>();
    rig->clip->q = 4;
    // A kick on the beats, the snare on two and four, hats on the off-beats.
    for (auto [row, step] : std::vector<std::pair<int, int>>{
             {0, 0}, {0, 4}, {0, 8}, {0, 12}, {1, 4}, {1, 12}, {3, 2}, {3, 6}, {3, 10}, {3, 14}}) {
      song::Note n;
      n.t = step / 4.0, n.d = 0.25, n.n = row, n.v = 1;
      rig->clip->notes.push_back(n);
    }
    rig->d->selectVoice(1);
    rig->in->el->R = {0, 0, double(W), double(H)};
    ui::ui.body->Add(rig->in->el);
    rig->in->layout();
    frame();
    ui::ui.layoutDone();
  }
  // What the page does before each paint.
  void frame() {
    if (rig && rig->in->draw) rig->in->draw();
  }
  void drop() {
    if (rig && rig->in && rig->in->el && rig->in->el->Parent) rig->in->el->Parent->Remove(rig->in->el.get());
    rig.reset();
  }
};

TEST(Window, TheDrumPanelShowsWhatTheHeadlessRendererPaints) {
  Scene sc;
  qvtest::expectWindowMatchesHeadless(sc, "drums test", W, H, 1000, "the strip and the editor are drawn", "window-drums");
}

}  // namespace
