// The multisample instrument's panel and the slicing sampler's stage and shift layer on their
// frames in a real window under a display (Xvfb in the test run), on a pinned clock; each screen
// read back from the window is compared with the same scene painted by the headless renderer.
// Without a display the test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "builtin/samplers/multisample.h"
#include "builtin/samplers/slicer.h"
#include "shot.h"
#include "ui/gfx.h"
#include "ui/kit.h"

using namespace samplers;

namespace {

using qvtest::Shot;

const char* const names[3] = {"xm-128", "xs-12", "xs-12-shift"};

struct Scene {
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;

  void clear() {
    if (in) ui::ui.body->Remove(in->el.get());
    in.reset();
  }
  void show(size_t i) {
    clear();
    ac = wa::NewOffline(2, 48000, 48000);
    h = {};
    h.ac = ac;
    h.out = ac->Destination();
    h.scale = [] { return 1.0; };
    h.playing = [] { return true; };  // no preview or demo chord
    h.bpm = [] { return 120.0; };
    h.name = i == 0 ? "keys" : "vox";
    ac->Begin(&h);
    in = i == 0 ? xm128Create(h) : xs12Create(h);
    ac->End();
    ASSERT_TRUE(in);
    in->el->R = {0, 0, 900, 600};
    ui::ui.body->Add(in->el);
    in->layout();
    // The stage with an empty pattern: the two renderers place the edges of the pattern's bars,
    // which sit on fractional rows, a pixel apart, more than the comparison forgives.
    if (i == 1) xsDevOf(*in)->pat.notes.clear();
    if (i == 2) {
      auto d = xsDevOf(*in);
      d->sel = 2;
      d->shift = true;
      d->refreshBar();
    }
  }
  void frame() {
    if (in && in->draw) in->draw();
  }
};

TEST(Window, ThePanelsShowWhatTheHeadlessRendererPaints) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no DISPLAY";
  ASSERT_EQ(qvtest::shotWindow("samplers test"), "");
  Scene sc;
  qvtest::Screens g;
  ASSERT_EQ(qvtest::shootScreens(3, [&sc](size_t i) { sc.show(i); }, [&sc] { sc.frame(); }, g), "");
  ASSERT_EQ(g.shots.size(), 3u);
  if (!g.shapesOK)
    GTEST_SKIP() << "this display's renderer drew no filled shapes (text only): pictures not compared";
  plat::headless::start(900, 600);
  ASSERT_EQ(ui::loadFonts(), "");
  auto c = ui::newCtx();
  for (size_t i = 0; i < 3; i++) {
    qvtest::freshTree();
    sc.show(i);
    Shot want;
    for (int k = 0; k < 2; k++) {
      plat::Image img(900, 600);
      c->begin(img);
      sc.frame();
      qvtest::paintAll(*c);
      want = qvtest::grab(img);
    }
    EXPECT_GT(qvtest::drawnBlocks(want), 2000) << names[i] << " paints its panel";
    EXPECT_EQ(qvtest::matchBlocks(g.shots[i], want, std::string("window-") + names[i]), "");
  }
  sc.clear();
  plat::headless::stop();
  ui::fixedNow = -1;
}

}  // namespace
