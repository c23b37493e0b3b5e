// The synthesisers in a real window under a display (Xvfb in the test run), one to a screen,
// painted as the program paints, read back and compared with golden images (QV_UPDATE_GOLDEN=1
// writes them). Without a display the test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/home.h"
#include "base/random.h"
#include "builtin/synths/rig.h"
#include "builtin/synths/modular_rig.h"
#include "plat/plat.h"
#include "shot.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"

using qvtest::Shot;

namespace {

const char* const goldens[2] = {"xz2-panel.ppm", "xy3-view.ppm"};

struct Scene {
  std::unique_ptr<qvtest::XzRig> xz;
  std::unique_ptr<qvtest::XyRig> xy;
  devices::InstP shown;

  void show(int i) {
    if (shown) ui::ui.body->Remove(shown->el.get());
    if (i == 0) {
      xz = std::make_unique<qvtest::XzRig>(.1);
      xz->d->cur.Mods.push_back({"e2", "b.det", -.4});  // a chip with a negative amount
      xz->d->mark();
      shown = xz->in;
    } else {
      // "razor" with a negative route to a lane and a voice sounding (live marks on the routed
      // cells)
      xy = std::make_unique<qvtest::XyRig>(.1);
      synths::xy3Dev& d = *xy->d;
      d.cur.Routes.push_back({"m107", "L1.pan", -.35});
      d.mark();
      d.vis.n = 1, d.vis.nm = 2;
      d.vis.src = {.8, .4, 0, 0, 0, 0};
      shown = xy->in;
    }
    shown->el->R = {0, 0, 900, 600};
    ui::ui.body->Add(shown->el);
    shown->layout();
  }
};

}  // namespace

TEST(Window, PanelsMatchTheirGoldenImages) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no DISPLAY";
  ASSERT_EQ(qvtest::shotWindow("synths test"), "");
  Scene sc;

  qvtest::ShotGame g;
  g.step = [&sc](int frame) {
    if (frame == 0) qvtest::freshTree();
    // Two frames per screen, so the window has settled before the second is read.
    const int screen = frame / 2;
    if (screen >= 2) return false;
    if (frame % 2 == 0) sc.show(screen);
    base::rndSeed(29);  // the noise previews' random numbers
    sc.shown->draw();
    return true;
  };
  std::string err = plat::run(g);
  sc.shown.reset();
  sc.xz.reset();
  sc.xy.reset();
  ASSERT_EQ(err, "");
  ASSERT_EQ(g.shots.size(), 2u);
  for (size_t i = 0; i < 2; i++) EXPECT_EQ(qvtest::matchGolden(g.shots[i], QV_SYNTH_GOLDEN, goldens[i]), "");
  ui::fixedNow = -1;
}
