// A real window under a display (Xvfb in the test run): a channel whose test LFO moves two tiles of
// a parameter device, and its channel strip with the modulation matrix open, painted as the program
// paints and compared with a golden image (QV_UPDATE_GOLDEN=1 writes it). Without a display the
// test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/home.h"
#include "mod/fixture.h"
#include "plat/plat.h"
#include "shot.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace {

using qvtest::Shot;

// The channel: the parameter device at the top, the LFO under it, the strip at the bottom.
void buildScene() {
  ui::ui = ui::UI{};
  ui::ui.init();
  modtest::clearWorld();
  double now = 1;
  mod::hooks.now = [now] { return now; };
  modtest::registerModKinds();
  mod::installHooks();
  auto t = qvtest::addTrack("bass");
  auto mk = [&](const char* code) { return song::mkDev(*t, code, base::newObj(), nullptr); };
  auto q = mk("tq-1");
  auto l = mk("tl-1");
  t->fx = {q, l};
  t->masterDev = mk("master");
  auto& lfo = *modtest::lfos()[0];
  lfo.v = 1;
  lfo.src->tg = {modtest::ModTest::tgt(q, "cut", 0.25), modtest::ModTest::tgt(q, "res", -0.5)};
  auto& panel = *modtest::strips()[0]->panel;
  panel.ps[0].V = 0.5;
  panel.src[0]->tg = {modtest::ModTest::range(q, "amt", 0.2, 0.6)};
  mod::modFrame();
  mod::modFrame();
  ui::ui.body->Paint = [](ui::Ctx& c, ui::El& e) {
    c.FillStyle = ui::pal[7];
    c.FillRect(0, 0, e.R.W, e.R.H);
  };
  q->fr->R = {0, 0, 900, 160};
  l->fr->R = {0, 170, 900, 100};
  t->masterDev->fr->R = {0, 280, 900, 300};
  for (auto& d : song::devsOf(*t)) ui::ui.body->Add(d->fr);
  panel.setView(2);
  panel.layout(16, 16, 866, 226);
  panel.tabs[0]->R = {700, 8, 80, 24};
  panel.tabs[1]->R = {790, 8, 80, 24};
}

TEST(ModWindow, MarksAndMatrixMatchTheGoldenImage) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no DISPLAY";
  ASSERT_EQ(qvtest::shotWindow("modulation test"), "");

  qvtest::ShotGame g;
  bool built = false;
  g.step = [&built](int frame) {
    if (frame == 0 && !built) {
      buildScene();
      built = true;
    }
    return frame < 2;
  };
  g.keep = [](int f) { return f == 1; };
  std::string err = plat::run(g);
  ASSERT_EQ(err, "");
  ASSERT_EQ(g.shots.size(), 1u);
  for (auto& x : song::tracks)
    for (auto& d : std::vector<devices::DeviceP>(song::devsOf(*x))) song::disposeDev(d);
  qvtest::resetSong();
  if (!g.shapesOK)
    GTEST_SKIP() << "this display's renderer drew no filled shapes (text only): pictures not compared";
  EXPECT_EQ(qvtest::matchGolden(g.shots[0], QV_MOD_GOLDEN, "window-matrix.ppm"), "");
  ui::fixedNow = -1;
}

}  // namespace
