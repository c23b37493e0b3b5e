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

  struct G : plat::Game {
    std::unique_ptr<qvtest::XzRig> rig;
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
        rig = std::make_unique<qvtest::XzRig>(.1);
        rig->d->cur.Mods.push_back({"e2", "b.det", -.4});  // a chip with a negative amount
        rig->d->mark();
        rig->in->el->R = {0, 0, 900, 600};
        ui::ui.body->Add(rig->in->el);
        rig->in->layout();
      }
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
      if (frame == 1) {
        shots.push_back(qvtest::grab(s));
      }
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
  std::string why = qvtest::matchGolden(g.shots[0], QV_SYNTH_GOLDEN, "xz2-panel.ppm");
  EXPECT_TRUE(why.empty()) << why;
  ui::fixedNow = -1;
}
