// The tape, the dust, the vapor tape, the drive, the crush and the fattener on their frames in a real window under a display (Xvfb in
// the test run), painted as the program paints on a pinned clock; each screen read back from the
// window is compared with the same scene painted by the headless renderer. Without a display the
// test is skipped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/random.h"
#include "builtin/distortion/rig.h"
#include "shot.h"
#include "ui/gfx.h"
#include "ui/kit.h"

namespace {

using qvtest::Shot;

const std::vector<std::vector<const char*>> screens = {{"xc-60", "xn-1"}, {"xj-2"}, {"xd-1", "xb-12"}, {"xg-1"}};

struct Scene {
  std::vector<std::unique_ptr<qvtest::DistRig>> rigs;

  void show(size_t i) {
    for (auto& r : rigs) ui::ui.body->Remove(r->in->el.get());
    rigs.clear();
    for (size_t j = 0; j < screens[i].size(); j++) {
      auto r = std::make_unique<qvtest::DistRig>(screens[i][j], nullptr, 128);
      ASSERT_TRUE(r->in) << screens[i][j];
      r->in->el->R = {0, 300.0 * double(j), 900, 300};
      ui::ui.body->Add(r->in->el);
      r->in->layout();
      rigs.push_back(std::move(r));
    }
  }
};

TEST(Window, TheViewsShowWhatTheHeadlessRendererPaints) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no DISPLAY";
  ASSERT_EQ(qvtest::shotWindow("distortion test"), "");
  Scene sc;
  qvtest::Screens g;
  ASSERT_EQ(qvtest::shootScreens(screens.size(), [&sc](size_t i) { sc.show(i); }, [] {}, g), "");
  ASSERT_EQ(g.shots.size(), screens.size());
  if (!g.shapesOK)
    GTEST_SKIP() << "this display's renderer drew no filled shapes (text only): pictures not compared";

  // The same screens through the headless renderer, on the same clock: each painted twice, as in
  // the window, and the second read.
  plat::headless::start(900, 600);
  ASSERT_EQ(ui::loadFonts(), "");
  auto c = ui::newCtx();
  for (size_t i = 0; i < screens.size(); i++) {
    qvtest::freshTree();
    sc.show(i);
    Shot want;
    for (int k = 0; k < 2; k++) {
      plat::Image img(900, 600);
      c->begin(img);
      qvtest::paintAll(*c);
      want = qvtest::grab(img);
    }
    std::string name = "window";
    for (const char* code : screens[i]) name += std::string("-") + code;
    EXPECT_EQ(qvtest::matchBlocks(g.shots[i], want, name), "");
  }
  sc.rigs.clear();
  plat::headless::stop();
  ui::fixedNow = -1;
}

}  // namespace
