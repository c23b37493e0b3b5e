// The wavetable synth in a real window under a display (Xvfb in the test run), painted as the
// program paints, read back and compared with a golden image (QV_UPDATE_GOLDEN=1 writes it).
// Without a display the test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/home.h"
#include "shot.h"
#include "devices/synths/rig.h"
#include "plat/plat.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"

using qvtest::Shot;

TEST(Window, PanelMatchesItsGoldenImage) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no DISPLAY";
  ASSERT_EQ(qvtest::shotWindow("xz-2 test"), "");

  std::unique_ptr<qvtest::XzRig> rig;
  qvtest::ShotGame g;
  g.step = [&rig](int frame) {
    if (frame == 0) {
      qvtest::freshTree();
      rig = std::make_unique<qvtest::XzRig>(.1);
      rig->d->cur.Mods.push_back({"e2", "b.det", -.4});  // a chip with a negative amount
      rig->d->mark();
      rig->in->el->R = {0, 0, 900, 600};
      ui::ui.body->Add(rig->in->el);
      rig->in->layout();
    }
    if (rig) rig->in->draw();
    return frame < 2;
  };
  g.keep = [](int f) { return f == 1; };
  std::string err = plat::run(g);
  rig.reset();
  ASSERT_EQ(err, "");
  ASSERT_EQ(g.shots.size(), 1u);
  std::string why = qvtest::matchGolden(g.shots[0], QV_SYNTH_GOLDEN, "xz2-panel.ppm");
  EXPECT_TRUE(why.empty()) << why;
  ui::fixedNow = -1;
}
