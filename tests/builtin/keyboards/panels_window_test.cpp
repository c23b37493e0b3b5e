// The string machine, the piano and the organ, one to a screen, in a real window under a display (Xvfb in
// the test run), painted as the program paints on a pinned clock, each after a chord so that
// strings, bow, voices and levels show; each screen read back from the window is compared with the
// same scene painted by the headless renderer. Without a display the test is skipped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/random.h"
#include "rig.h"
#include "shot.h"
#include "ui/gfx.h"
#include "ui/kit.h"

using namespace keyboards;

namespace {

using qvtest::Shot;

struct Scene {
  std::unique_ptr<qvtest::KeysRig<xe4Dev>> xe;
  std::unique_ptr<qvtest::KeysRig<xk88Dev>> xk;
  std::unique_ptr<qvtest::KeysRig<xt9Dev>> xt;
  devices::InstP shown;

  void show(size_t i) {
    if (shown) ui::ui.body->Remove(shown->el.get());
    base::rndSeed(17);
    if (i == 0) {
      xe = std::make_unique<qvtest::KeysRig<xe4Dev>>(xe4Create, xe4Of, 0.5);
      for (double n : {48.0, 55.0, 64.0}) xe->in->noteOn(n, 0.8);
      xe->render(0.4);
      shown = xe->in;
    } else if (i == 2) {
      xt = std::make_unique<qvtest::KeysRig<xt9Dev>>(xt9Create, xt9Of, 0.5);
      for (double n : {48.0, 60.0, 64.0, 67.0}) xt->in->noteOn(n, 0.8);
      xt->render(0.3);
      shown = xt->in;
    } else {
      xk = std::make_unique<qvtest::KeysRig<xk88Dev>>(xk88Create, xk88Of, 0.5);
      for (double n : {36.0, 60.0, 64.0, 67.0}) xk->in->noteOn(n, 0.8);
      xk->render(0.3);
      shown = xk->in;
    }
    shown->el->R = {0, 0, 900, 600};
    ui::ui.body->Add(shown->el);
    shown->layout();
  }
};

TEST(Window, EachPanelShowsWhatTheHeadlessRendererPaints) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no DISPLAY";
  ASSERT_EQ(qvtest::shotWindow("keyboards test"), "");
  Scene sc;
  qvtest::Screens g;
  ASSERT_EQ(qvtest::shootScreens(3, [&sc](size_t i) { sc.show(i); },
                                 [&sc] {
                                   if (sc.shown) sc.shown->draw();
                                 },
                                 g),
            "");
  ASSERT_EQ(g.shots.size(), 3u);
  if (!g.shapesOK)
    GTEST_SKIP() << "this display's renderer drew no filled shapes (text only): pictures not compared";
  plat::headless::start(900, 600);
  ASSERT_EQ(ui::loadFonts(), "");
  auto c = ui::newCtx();
  const char* names[3] = {"window-xe-4", "window-xk-88", "window-xt-9"};
  for (size_t i = 0; i < 3; i++) {
    qvtest::freshTree();
    sc.show(i);
    Shot want;
    for (int k = 0; k < 2; k++) {
      sc.shown->draw();
      plat::Image img(900, 600);
      c->begin(img);
      qvtest::paintAll(*c);
      want = qvtest::grab(img);
    }
    EXPECT_EQ(qvtest::matchBlocks(g.shots[i], want, names[i]), "");
  }
  sc.shown.reset();
  sc.xe.reset();
  sc.xk.reset();
  sc.xt.reset();
  plat::headless::stop();
  ui::fixedNow = -1;
}

}  // namespace
