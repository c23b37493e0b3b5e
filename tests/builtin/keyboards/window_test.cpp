// The mallets' island and the FM keys' stage on their frames in a real window under a display
// (Xvfb in the test run), painted as the program paints on a pinned clock; each screen read back
// from the window is compared with the same scene painted by the headless renderer. Without a
// display the test is skipped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/random.h"
#include "keys_rig.h"
#include "shot.h"
#include "ui/gfx.h"
#include "ui/kit.h"

using namespace keyboards;

namespace {

using qvtest::Shot;

devices::InstP (*const makers[2])(devices::Host&) = {xi6Create, xj8Create};
const char* const names[2] = {"xi-6", "xj-8"};

struct Scene {
  std::unique_ptr<qvtest::KeysRig> rig;

  void show(size_t i) {
    if (rig) ui::ui.body->Remove(rig->in->el.get());
    rig.reset();
    base::rndSeed(3);  // the chickens' start and the grain draw the same on both renderers
    rig = std::make_unique<qvtest::KeysRig>(makers[i], 0.01, 48000, nullptr, false);
    ASSERT_TRUE(rig->in);
    rig->in->el->R = {0, 0, 900, 600};
    ui::ui.body->Add(rig->in->el);
    rig->in->layout();
    // chickens, palms, clouds in the wind and foam on the sea
    if (auto d = xiOf(*rig->in)) {
      d->st.Chicks = 4, d->st.Trees = 3, d->st.Wind = 0.5, d->st.Mal = 0.7;
    }
    if (auto d = xjOf(*rig->in)) d->st.Haze = 0;  // no grain: it is drawn afresh every frame
  }
};

TEST(Window, BothStagesShowWhatTheHeadlessRendererPaints) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no DISPLAY";
  ASSERT_EQ(qvtest::shotWindow("keys test"), "");
  Scene sc;
  qvtest::Screens g;
  ASSERT_EQ(qvtest::shootScreens(2, [&sc](size_t i) { sc.show(i); }, [] {}, g), "");
  ASSERT_EQ(g.shots.size(), 2u);
  if (!g.shapesOK)
    GTEST_SKIP() << "this display's renderer drew no filled shapes (text only): pictures not compared";
  plat::headless::start(900, 600);
  ASSERT_EQ(ui::loadFonts(), "");
  auto c = ui::newCtx();
  for (size_t i = 0; i < 2; i++) {
    qvtest::freshTree();
    sc.show(i);
    Shot want;
    for (int k = 0; k < 2; k++) {
      plat::Image img(900, 600);
      c->begin(img);
      qvtest::paintAll(*c);
      want = qvtest::grab(img);
    }
    EXPECT_EQ(qvtest::matchBlocks(g.shots[i], want, std::string("window-") + names[i]), "");
  }
  if (sc.rig) ui::ui.body->Remove(sc.rig->in->el.get());
  sc.rig.reset();
  plat::headless::stop();
  ui::fixedNow = -1;
}

}  // namespace
