// The modular synth in a real window under a display (Xvfb in the test run): the device made by
// xy3Create with its patch view, painted as the program paints, read back and compared with a
// golden image (QV_UPDATE_GOLDEN=1 writes it). Without a display the test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/home.h"
#include "base/random.h"
#include "devices/synths/xy3rig.h"
#include "plat/plat.h"
#include "shot.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"

using qvtest::Shot;

TEST(Window, PatchViewMatchesItsGoldenImage) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no DISPLAY";
  ASSERT_EQ(qvtest::shotWindow("xy-3 test"), "");

  struct G : plat::Game {
    std::unique_ptr<qvtest::XyRig> rig;
    std::unique_ptr<ui::Ctx> c;
    int frame = 0;
    std::vector<Shot> shots;
    bool update() override {
      if (frame == 0) {
        c = ui::newCtx();
        ui::ui = ui::UI{};
        ui::ui.init();
        ui::ui.body->Paint = [](ui::Ctx& k, ui::El& e) {
          k.FillStyle = ui::pal[7];
          k.FillRect(0, 0, e.R.W, e.R.H);
        };
        rig = std::make_unique<qvtest::XyRig>(.1);
        synths::xy3Dev& d = *rig->d;
        // "razor" with a negative route to a lane, a voice sounding (live marks on the routed
        // cells) and the noise preview's random numbers from a fixed seed
        d.cur.Routes.push_back({"m107", "L1.pan", -.35});
        d.mark();
        d.vis.n = 1, d.vis.nm = 2;
        d.vis.src = {.8, .4, 0, 0, 0, 0};
        rig->in->el->R = {0, 0, 900, 600};
        ui::ui.body->Add(rig->in->el);
        rig->in->layout();
      }
      base::rndSeed(29);
      if (rig) rig->in->draw();
      return frame < 2;
    }
    void draw(plat::Image& s) override {
      c->begin(s);
      ui::ui.layoutDone();
      ui::ui.paint(*c, *ui::ui.body);
      ui::ui.paint(*c, *ui::ui.top);
      ui::ui.paintOvers(*c);
      c->flush();
      if (frame == 1) shots.push_back(qvtest::grab(s));
      frame++;
    }
    void layout(double w, double h, double& sw, double& sh) override {
      sw = w;
      sh = h;
    }
  } g;
  std::string err = plat::run(g);
  g.rig.reset();
  ASSERT_EQ(err, "");
  ASSERT_EQ(g.shots.size(), 1u);
  std::string why = qvtest::matchGolden(g.shots[0], QV_SYNTH_GOLDEN, "xy3-view.ppm");
  EXPECT_TRUE(why.empty()) << why;
  ui::fixedNow = -1;
}
