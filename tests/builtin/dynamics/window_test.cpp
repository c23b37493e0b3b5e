// The eight dynamics effects on their frames in a real window under a display (Xvfb in the test
// run), two to a screen, painted as the program paints; each screen is read back and compared
// with a golden image (QV_UPDATE_GOLDEN=1 writes them). Without a display the test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>

#include "rig.h"
#include "shot.h"
#include "ui/gfx.h"
#include "ui/kit.h"

namespace {

using qvtest::Shot;

const char* const pairs[4][2] = {{"xs-6", "xv-4"}, {"xw-2", "xg-2"}, {"xb-3", "xc-1"}, {"xq-1", "xw-1"}};

struct Scene {
  std::unique_ptr<dyntest::Rig> r;
  std::vector<devices::InstP> shown;

  // Screen i: its two devices, one above the other, on the page.
  void show(int i) {
    for (auto& in : shown) ui::ui.body->Remove(in->el.get());
    shown.clear();
    r = std::make_unique<dyntest::Rig>();
    for (int j = 0; j < 2; j++) {
      auto in = r->make(pairs[i][j]);
      in->el->R.X = 0, in->el->R.Y = 300.0 * j;
      ui::ui.body->Add(in->el);
      in->layout();
      shown.push_back(in);
    }
  }
};

TEST(Window, TheEightPanelsMatchTheirGoldenImages) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no DISPLAY";
  ASSERT_EQ(qvtest::shotWindow("dynamics test"), "");
  Scene sc;
  qvtest::Screens g;
  ASSERT_EQ(qvtest::shootScreens(4, [&sc](size_t i) { sc.show(int(i)); }, {}, g), "");
  ASSERT_EQ(g.shots.size(), 4u);
  if (!g.shapesOK)
    GTEST_SKIP() << "this display's renderer drew no filled shapes (text only): pictures not compared";
  for (size_t i = 0; i < 4; i++)
    EXPECT_EQ(qvtest::matchGolden(g.shots[i], QV_DYN_GOLDEN,
                                  std::string("window-") + pairs[i][0] + "-" + pairs[i][1] + ".ppm"),
              "");
  ui::fixedNow = -1;
}

}  // namespace
