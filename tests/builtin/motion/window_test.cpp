// The chorus's, the ring modulator's, the flanger's and the phaser's panels in a real window under
// a display (Xvfb in the test run), one above the other, each having heard a few quanta of noise:
// the screen read back from the window is compared with the same scene painted by the headless
// renderer. Without a display the test is skipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/random.h"
#include "builtin/motion/motion.h"
#include "builtin/motion/rig.h"
#include "window_scene.h"
#include "ui/gfx.h"
#include "ui/timers.h"

namespace {

using qvtest::MotionRig;

constexpr int W = 1000, H = 1200;

std::vector<float> noise(size_t frames) {
  std::vector<float> x(2 * frames);
  uint32_t s = 11;
  for (auto& v : x) v = float((s = s * 1664525u + 1013904223u) / 4294967296.0 - 0.5);
  return x;
}

struct Scene {
  std::vector<std::unique_ptr<MotionRig>> rigs;

  void show() {
    drop();
    ui::fixedNow = 1000;
    // New devices draw their first shapes and phases from the process's source.
    base::rndSeed(7);
    double y = 0;
    for (const char* code : {"xc-3", "xr-1", "xf-1", "xf-6"}) {
      auto r = std::make_unique<MotionRig>(code);
      ASSERT_TRUE(r->in) << code;
      r->in->el->R = {0, y, 900, 300};
      ui::ui.body->Add(r->in->el);
      r->in->layout();
      y += 300;
      // A few quanta of noise, so that the spectra, meters and moving parts stand on the screen.
      r->feed(noise(48000 / 2));
      for (int k = 0; k < 20; k++) {
        const int64_t at = int64_t(k) * 1024;
        auto buf = wa::CreateBuffer(2, 1024, 48000);
        r->ac->RenderRange(*buf, at, at + 1024);
        r->ac->Drain();
      }
      rigs.push_back(std::move(r));
    }
    // The panels take their pictures from the analysers, which smooth over every read: they read
    // a set number of times here and not again before each paint, so both renderers show the
    // same moment however many frames the window takes.
    for (int k = 0; k < 3; k++)
      for (auto& r : rigs)
        if (r->in->draw) r->in->draw();
    ui::ui.layoutDone();
  }
  void frame() {}
  void drop() {
    for (auto& r : rigs)
      if (r->in && r->in->el && r->in->el->Parent) r->in->el->Parent->Remove(r->in->el.get());
    rigs.clear();
  }
};

TEST(Window, TheMotionPanelsShowWhatTheHeadlessRendererPaints) {
  Scene sc;
  qvtest::expectWindowMatchesHeadless(sc, "motion test", W, H, 4000, "the four panels are drawn", "window-motion");
}

}  // namespace
