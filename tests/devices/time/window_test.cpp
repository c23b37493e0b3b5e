// The five time-based effects on their frames in a real window under a display (Xvfb in the test
// run), two to a screen, painted as the program paints; each screen is read back and compared with
// a golden image (QV_UPDATE_GOLDEN=1 writes them). Without a display the test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "base/random.h"
#include "devices/time/rig.h"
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

  struct G : plat::Game {
    Scene* sc;
    std::unique_ptr<ui::Ctx> c;
    int frame = 0;
    bool shapesOK = false;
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
      }
      // Two frames per screen, so the window has settled before the second is read.
      const size_t screen = size_t(frame / 2);
      if (frame % 2 == 0 && screen < screens.size()) sc->show(screen);
      return screen < screens.size();
    }
    void draw(plat::Image& s) override {
      c->begin(s);
      if (frame == 0) shapesOK = qvtest::probeFills(*c, s);
      sc->draw();
      qvtest::paintAll(*c);
      if (frame % 2 == 1) shots.push_back(qvtest::grab(s));
      frame++;
    }
    void layout(double w, double h, double& sw, double& sh) override {
      sw = w;
      sh = h;
    }
  } g;
  g.sc = &sc;
  std::string err = plat::run(g);
  ASSERT_EQ(err, "");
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
