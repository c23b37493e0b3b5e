// The five time-based effects on their frames in a real window under a display (Xvfb in the test
// run), two to a screen, painted as the program paints; each screen is read back and compared with
// a golden image (QV_UPDATE_GOLDEN=1 writes them). Without a display the test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "base/random.h"
#include "builtin/time/rig.h"
#include "devices/frames.h"
#include "shot.h"
#include "ui/gfx.h"
#include "ui/kit.h"

namespace {

using qvtest::Shot;

// The last screen holds one device above an empty half.
const std::vector<std::vector<const char*>> screens = {{"xe-1", "xt-4"}, {"xv-1", "xs-1"}, {"xp-24"}};

struct Scene {
  std::vector<std::unique_ptr<qvtest::TimeRig>> rigs;

  void show(size_t i) {
    for (auto& r : rigs) ui::ui.body->Remove(r->in->el.get());
    rigs.clear();
    // The built-in room draws its noise from the process's source: the same room every run.
    base::rndSeed(7);
    for (size_t j = 0; j < screens[i].size(); j++) {
      auto r = std::make_unique<qvtest::TimeRig>(screens[i][j]);
      ASSERT_TRUE(r->in) << screens[i][j];
      r->in->el->R.X = 0, r->in->el->R.Y = 300.0 * double(j);
      ui::ui.body->Add(r->in->el);
      r->in->layout();
      rigs.push_back(std::move(r));
    }
  }
  void draw() {
    for (auto& r : rigs)
      if (r->in->draw) r->in->draw();
  }
};

TEST(Window, TheFivePanelsMatchTheirGoldenImages) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no DISPLAY";
  ASSERT_EQ(qvtest::shotWindow("time test"), "");
  Scene sc;
  qvtest::Screens g;
  ASSERT_EQ(qvtest::shootScreens(screens.size(), [&sc](size_t i) { sc.show(i); }, [&sc] { sc.draw(); }, g), "");
  ASSERT_EQ(g.shots.size(), screens.size());
  if (!g.shapesOK)
    GTEST_SKIP() << "this display's renderer drew no filled shapes (text only): pictures not compared";
  for (size_t i = 0; i < screens.size(); i++) {
    std::string name = "window";
    for (const char* code : screens[i]) name += std::string("-") + code;
    EXPECT_EQ(qvtest::matchGolden(g.shots[i], QV_TIME_GOLDEN, name + ".ppm"), "");
  }
  sc.rigs.clear();
  ui::fixedNow = -1;
}

}  // namespace
