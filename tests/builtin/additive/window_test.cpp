// The additive panels in a real window under a display (Xvfb in the test run): the bass's stage with
// a held note over a kick, then the curtain synth's curtains, each compared with the same scene
// painted by the headless renderer. Without a display the test is skipped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "builtin/additive/rig.h"
#include "shot.h"
#include "ui/gfx.h"
#include "ui/timers.h"

namespace {

using namespace additive;
using qvtest::Shot;

constexpr int W = 900, H = 600;

struct Scene {
  std::unique_ptr<qvtest::BassRig> bass;
  std::unique_ptr<qvtest::CurtainRig> curtains;
  devices::Inst* in = nullptr;

  void show(size_t i) {
    drop();
    ui::fixedNow = 20000;
    if (i == 0) {
      bass = std::make_unique<qvtest::BassRig>(0.2);
      in = bass->in.get();
      // One held a1 under a 60 Hz kick: its partials, its label and the clash badge.
      xrVisMsg m;
      m.n = 1;
      xrVis& v = m.v[0];
      v.pitch = 33;
      v.f = 55;
      v.amp = 1;
      v.fc = 2000;
      v.gate = true;
      for (int j = 0; j < 64; j++) {
        v.cur[size_t(j)] = float(0.5 / (j + 1));
        v.fk[size_t(j)] = float(55.0 * (j + 1));
      }
      m.khz = 60;
      m.t = 20;
      bass->d->takeVis(m);
    } else {
      curtains = std::make_unique<qvtest::CurtainRig>(0.2);
      in = curtains->in.get();
    }
    in->el->R = {0, 0, double(W), double(H)};
    ui::ui.body->Add(in->el);
    in->layout();
    frame();
    ui::ui.layoutDone();
  }
  // What the page does before each paint.
  void frame() {
    if (in && in->draw) in->draw();
  }
  void drop() {
    if (in && in->el && in->el->Parent) in->el->Parent->Remove(in->el.get());
    in = nullptr;
    bass.reset();
    curtains.reset();
  }
};

TEST(Window, TheAdditivePanelsShowWhatTheHeadlessRendererPaints) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no DISPLAY";
  ASSERT_EQ(qvtest::shotWindow("additive test", W, H), "");
  Scene sc;
  qvtest::Screens g;
  ASSERT_EQ(qvtest::shootScreens(2, [&sc](size_t i) { sc.show(i); }, [&sc] { sc.frame(); }, g), "");
  ASSERT_EQ(g.shots.size(), 2u);
  if (!g.shapesOK)
    GTEST_SKIP() << "this display's renderer drew no filled shapes (text only): pictures not compared";
  sc.drop();
  plat::headless::start(W, H);
  ASSERT_EQ(ui::loadFonts(), "");
  auto c = ui::newCtx();
  const char* names[2] = {"window-bass", "window-curtains"};
  for (size_t i = 0; i < 2; i++) {
    SCOPED_TRACE(names[i]);
    qvtest::freshTree();
    sc.show(i);
    Shot want;
    for (int k = 0; k < 2; k++) {
      sc.frame();
      plat::Image img(W, H);
      c->begin(img);
      qvtest::paintAll(*c);
      want = qvtest::grab(img);
    }
    EXPECT_GT(qvtest::drawnBlocks(want), 1000) << "the panel is drawn";
    EXPECT_EQ(qvtest::matchBlocks(g.shots[i], want, names[i]), "");
  }
  sc.drop();
  plat::headless::stop();
  ui::fixedNow = -1;
}

}  // namespace
