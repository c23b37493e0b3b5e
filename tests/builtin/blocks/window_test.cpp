// The block synth's panel in a real window under a display (Xvfb in the test run), painted as the
// program paints on a pinned clock: "string and saw" sounding a chord, with a wire being dragged
// out of its lfo. The screen read back from the window is compared with the same scene painted
// by the headless renderer. Without a display the test is skipped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "base/random.h"
#include "builtin/blocks/blocks.h"
#include "shot.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "wa/wa.h"

using namespace blocks;

namespace {

using qvtest::Shot;

struct Scene {
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  xwDevP d;

  void show() {
    if (in) ui::ui.body->Remove(in->el.get());
    base::rndSeed(17);
    ac = wa::NewOffline(2, 4800, 48000);
    h = {};
    h.ac = ac;
    h.out = ac->Destination();
    h.name = "modulo";
    h.scale = [] { return 1.0; };
    h.bpm = [] { return 120.0; };
    ac->Begin(&h);
    in = xw24Create(h);
    ac->End();
    d = xwOf(*in);
    d->eng->rng.s = 99;
    for (double n : {48.0, 55.0, 60.0}) in->noteOn(n, 0.8);
    ac->StartRendering();
    d->rack.onVis(d->eng->vis);  // the engine's last report: levels, held notes, voices
    in->el->R = {0, 0, 900, 600};
    ui::ui.body->Add(in->el);
    in->layout();
    ui::ui.layoutDone();
  }
  // A wire drawn out of the lfo's card, held over the stage.
  void dragWire() {
    for (auto& x : d->view.hits)
      if (x.kind == "card" && modByID(d->rack.st, x.id) && modByID(d->rack.st, x.id)->T == "lfo") {
        d->press(x.x0 + 48, x.y0 + 6, 0);
        d->move(x.x0 + 200, x.y0 + 120, false);
        d->move(x.x0 + 260, x.y0 + 150, false);
        return;
      }
  }
  void drop() {
    if (in && in->dispose) in->dispose();
    for (auto id : h.timers) ui::clearInterval(id);
    d.reset();
    in.reset();
    ac.reset();
  }
};

TEST(Window, TheStageShowsWhatTheHeadlessRendererPaints) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no DISPLAY";
  ASSERT_EQ(qvtest::shotWindow("blocks test"), "");
  Scene sc;
  int frames = 0;
  qvtest::Screens g;
  ASSERT_EQ(qvtest::shootScreens(1, [&sc](size_t) { sc.show(); },
                                 [&] {
                                   // The first paint registers the cards; the wire is taken up after it.
                                   if (frames++ == 1) sc.dragWire();
                                 },
                                 g),
            "");
  ASSERT_EQ(g.shots.size(), 1u);
  ASSERT_TRUE(sc.d && sc.d->drag && sc.d->drag->kind == "plug") << "a wire is being dragged";
  if (!g.shapesOK)
    GTEST_SKIP() << "this display's renderer drew no filled shapes (text only): pictures not compared";
  sc.drop();
  std::string fonts;
  Shot want = qvtest::headlessScreen(900, 600, [&sc] { sc.show(); }, [&sc](int k) { if (k == 1) sc.dragWire(); }, fonts);
  ASSERT_EQ(fonts, "");
  EXPECT_EQ(qvtest::matchBlocks(g.shots[0], want, "window-vo-24"), "");
  sc.drop();
  plat::headless::stop();
  ui::fixedNow = -1;
}

}  // namespace
