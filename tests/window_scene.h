// A family's panels in a real window under Xvfb against the headless renderer's picture of the
// same scene, for the families' window tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shot.h"

namespace qvtest {

// The scene shows its panels (`show`), does what the page does before each paint (`frame`) and
// takes them down (`drop`). Skips without a display, or where the display's renderer draws no
// filled shapes; `minBlocks` is how many drawn blocks the picture has at least (`what` says why).
template <class Scene>
void expectWindowMatchesHeadless(Scene& sc, const std::string& title, int W, int H, int minBlocks,
                                 const char* what, const std::string& name) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no DISPLAY";
  ASSERT_EQ(shotWindow(title, W, H), "");
  Screens g;
  ASSERT_EQ(shootScreens(1, [&sc](size_t) { sc.show(); }, [&sc] { sc.frame(); }, g), "");
  ASSERT_EQ(g.shots.size(), 1u);
  if (!g.shapesOK)
    GTEST_SKIP() << "this display's renderer drew no filled shapes (text only): pictures not compared";
  sc.drop();
  std::string fonts;
  Shot want = headlessScreen(W, H, [&sc] { sc.show(); }, [&sc](int) { sc.frame(); }, fonts);
  ASSERT_EQ(fonts, "");
  EXPECT_GT(drawnBlocks(want), minBlocks) << what;
  EXPECT_EQ(matchBlocks(g.shots[0], want, name), "");
  sc.drop();
  plat::headless::stop();
  ui::fixedNow = -1;
}

}  // namespace qvtest
