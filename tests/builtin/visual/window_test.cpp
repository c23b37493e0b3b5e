// The lumen's and the pet room's panels in a real window under a display (Xvfb in the test run),
// painted as the program paints on a pinned clock: the lumen's first picture steps above the room
// of a channel whose own adult the world has just seeded. The screen read back from the window is
// compared with the same scene painted by the headless renderer. Without a display the test is
// skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "base/random.h"
#include "builtin/effect_rig.h"
#include "builtin/visual/lumen.h"
#include "builtin/visual/pet.h"
#include "builtin/visual/visual.h"
#include "shot.h"
#include "song/song.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "wa/wa.h"

using namespace visual;

namespace {

using qvtest::Shot;

struct Scene {
  std::unique_ptr<qvtest::EffectRig> lumen;
  wa::ContextP ac;
  devices::Host h;
  devices::InstP pet;
  song::TrackP t;

  void show() {
    drop();
    base::rndSeed(17);
    xm3Reset();
    song::tracks.clear();
    lumen = std::make_unique<qvtest::EffectRig>(registerVisual, "xm-2", nullptr, 4800, 48000);
    ASSERT_TRUE(lumen->in);
    lumen->in->el->R = {0, 0, 900, 300};
    ui::ui.body->Add(lumen->in->el);
    lumen->in->layout();
    // The room lives on a channel of the song, as on a page: the world finds it and seeds it.
    ac = wa::NewContext(48000);
    h = {};
    h.ac = ac;
    h.scale = [] { return 1.0; };
    pet = devices::findDef("xm-3")->create(h);
    ASSERT_TRUE(pet);
    t = std::make_shared<song::Track>();
    t->dev = "du-2";
    t->name = "bass";
    auto dev = std::make_shared<devices::Device>();
    dev->code = "xm-3";
    dev->inst = pet;
    t->fx.push_back(dev);
    song::tracks.push_back(t);
    pet->el->R = {0, 300, 900, 300};
    ui::ui.body->Add(pet->el);
    pet->layout();
    ui::ui.layoutDone();
  }
  // What the page does before each paint: it asks the shown lumen for a picture step.
  void frame() {
    if (lumen && lumen->in && lumen->in->draw) lumen->in->draw();
    if (pet && pet->draw) pet->draw();
  }
  void drop() {
    for (devices::InstP* in : {lumen ? &lumen->in : nullptr, &pet})
      if (in && *in) {
        if ((*in)->el && (*in)->el->Parent) (*in)->el->Parent->Remove((*in)->el.get());
        if ((*in)->dispose) (*in)->dispose();
      }
    for (auto id : h.timers) ui::clearInterval(id);
    song::tracks.clear();
    xm3Reset();
    t.reset();
    pet.reset();
    lumen.reset();
    ac.reset();
  }
};

TEST(Window, TheLumenAndPetPanelsShowWhatTheHeadlessRendererPaints) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no DISPLAY";
  ASSERT_EQ(qvtest::shotWindow("visual test"), "");
  Scene sc;
  qvtest::Screens g;
  ASSERT_EQ(qvtest::shootScreens(1, [&sc](size_t) { sc.show(); }, [&sc] { sc.frame(); }, g), "");
  ASSERT_EQ(g.shots.size(), 1u);
  ASSERT_TRUE(sc.pet);
  auto room = xm3Of(*sc.pet);
  ASSERT_TRUE(room);
  EXPECT_EQ(room->statusText(), "wamo") << "the channel's adult lives in the room";
  auto L = xm2Of(*sc.lumen->in);
  ASSERT_TRUE(L);
  EXPECT_EQ(L->frames, 2) << "one picture step a paint";
  if (!g.shapesOK)
    GTEST_SKIP() << "this display's renderer drew no filled shapes (text only): pictures not compared";
  sc.drop();
  std::string fonts;
  Shot want = qvtest::headlessScreen(900, 600, [&sc] { sc.show(); }, [&sc](int) { sc.frame(); }, fonts);
  ASSERT_EQ(fonts, "");
  EXPECT_EQ(xm2Of(*sc.lumen->in)->frames, 2);
  EXPECT_EQ(qvtest::matchBlocks(g.shots[0], want, "window-visual"), "");
  sc.drop();
  plat::headless::stop();
  ui::fixedNow = -1;
}

}  // namespace
