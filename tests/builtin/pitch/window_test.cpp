// The tuner's, the retune's and the vocoder's panels in a real window under a display (Xvfb in the
// test run), one above the other, the tuner having heard a played a4: the screen read back from
// the window is compared with the same scene painted by the headless renderer. Without a display
// the test is skipped.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "builtin/pitch/pitch.h"
#include "builtin/pitch/rig.h"
#include "window_scene.h"
#include "ui/gfx.h"
#include "ui/timers.h"

namespace {

using qvtest::PitchRig;

constexpr int W = 1000, H = 900;

struct Scene {
  std::vector<std::unique_ptr<PitchRig>> rigs;

  void show() {
    drop();
    ui::fixedNow = 1000;
    // The retune's stage is laid out 866 wide: its frame is 902.
    const std::pair<const char*, double> panels[] = {{"xt-53", 900}, {"xk-7", 902}, {"xv-40", 900}};
    double y = 0;
    for (auto [code, w] : panels) {
      auto r = std::make_unique<PitchRig>(code);
      ASSERT_TRUE(r->in) << code;
      r->in->el->R = {0, y, w, 300};
      ui::ui.body->Add(r->in->el);
      r->in->layout();
      y += 300;
      rigs.push_back(std::move(r));
    }
    // The tuner hears a held a4 a little flat, so its reading and strobe stand on the screen.
    auto& tuner = *rigs[0];
    tuner.feed(qvtest::sine(438.39, 0.6, 48000, 0.4));
    for (int k = 0; k < 30; k++) {
      const int64_t at = int64_t(k) * 960;
      auto buf = wa::CreateBuffer(2, 960, 48000);
      tuner.ac->RenderRange(*buf, at, at + 960);
      ui::fixedNow += 20;
      if (tuner.in->draw) tuner.in->draw();
    }
    ui::ui.layoutDone();
  }
  // What the page does before each paint.
  void frame() {
    for (auto& r : rigs)
      if (r->in->draw) r->in->draw();
  }
  void drop() {
    for (auto& r : rigs)
      if (r->in && r->in->el && r->in->el->Parent) r->in->el->Parent->Remove(r->in->el.get());
    rigs.clear();
  }
};

TEST(Window, ThePitchPanelsShowWhatTheHeadlessRendererPaints) {
  Scene sc;
  qvtest::expectWindowMatchesHeadless(sc, "pitch test", W, H, 3000, "the three panels are drawn", "window-pitch");
}

}  // namespace
