// The wave-terrain synth's panel in a real window under a display (Xvfb in the test run): the
// land view with its hills and orbit, and the shift layer's cells; the screen read back from the
// window is compared with the same scene painted by the headless renderer. Without a display the
// test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "base/json.h"
#include "base/random.h"
#include "builtin/terrain/terrain.h"
#include "shot.h"
#include "ui/gfx.h"
#include "ui/timers.h"
#include "wa/wa.h"

namespace {

using qvtest::Shot;

constexpr int W = 900, H = 600;

struct Scene {
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;

  // Screen `k` of the panel, made afresh from the same seed so both renderers see one state.
  void show(size_t k) {
    drop();
    ui::fixedNow = 50000;
    base::rndSeed(4);
    ac = wa::NewOffline(2, 4800, 48000);
    h = {};
    h.ac = ac;
    h.out = ac->Destination();
    h.name = "orbit";
    h.preset = base::newObj();
    h.scale = [] { return 1.0; };
    ac->Begin(&h);
    in = terrain::xl3Create(h);
    ac->End();
    ASSERT_TRUE(in);
    in->el->R = {0, 0, W, H};
    ui::ui.body->Add(in->el);
    in->layout();
    setUp(k);
    if (in->draw) in->draw();
    ui::ui.layoutDone();
  }
  void setUp(size_t k);
  // What the page does before each paint; the clock stands, so the panel stands too.
  void frame() {
    if (in && in->draw) in->draw();
  }
  void drop() {
    if (in && in->el && in->el->Parent) in->el->Parent->Remove(in->el.get());
    if (in && in->dispose) in->dispose();
    in.reset();
  }
};

void Scene::setUp(size_t k) {
  if (k == 1) terrain::xl3Of(*in)->shiftOn = true;
}

TEST(Window, TheLandViewAndTheShiftLayerShowWhatTheHeadlessRendererPaints) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no DISPLAY";
  ASSERT_EQ(qvtest::shotWindow("orbit test", W, H), "");
  const size_t screens = 2;
  Scene sc;
  qvtest::Screens g;
  ASSERT_EQ(qvtest::shootScreens(screens, [&sc](size_t k) { sc.show(k); }, [&sc] { sc.frame(); }, g), "");
  ASSERT_EQ(g.shots.size(), screens);
  if (!g.shapesOK)
    GTEST_SKIP() << "this display's renderer drew no filled shapes (text only): pictures not compared";
  sc.drop();
  plat::headless::start(W, H);
  ASSERT_EQ(ui::loadFonts(), "");
  auto c = ui::newCtx();
  for (size_t k = 0; k < screens; k++) {
    SCOPED_TRACE(k);
    qvtest::freshTree();
    sc.show(k);
    Shot want;
    for (int f = 0; f < 2; f++) {
      sc.frame();
      plat::Image img(W, H);
      c->begin(img);
      qvtest::paintAll(*c);
      want = qvtest::grab(img);
    }
    EXPECT_GT(qvtest::drawnBlocks(want), 1500) << "the panel is drawn";
    EXPECT_EQ(qvtest::matchBlocks(g.shots[k], want, "window-orbit-" + std::to_string(k)), "");
    sc.drop();
  }
  plat::headless::stop();
  ui::fixedNow = -1;
}

}  // namespace
