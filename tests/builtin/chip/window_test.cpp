// The chip panel in a real window under a display (Xvfb in the test run), painted as the program
// paints on a pinned clock: a NES note sounding, then the Game Boy's wave kind. Each screen read
// back from the window is compared with the same scene painted by the headless renderer. Without a
// display the test is skipped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "builtin/chip/device.h"
#include "rig.h"
#include "shot.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "wa/context.h"

using namespace chiptest;

namespace {

using qvtest::Shot;
using qvtest::drawnBlocks;

// A device on an offline context of its own; a scene plays into it before it is shown.
struct Scene {
  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;
  xnDevP d;

  void show(size_t i) {
    if (in) ui::ui.body->Remove(in->el.get());
    in.reset();
    tables();
    ac = wa::NewOffline(2, 48000, 48000);
    h = devices::Host{};
    h.ac = ac;
    h.out = ac->Destination();
    h.scale = [] { return 1.0; };
    h.playing = [] { return true; };  // no auditions: the scene plays only what it is told
    ac->Begin(&h);
    in = xn2Create(h);
    ac->End();
    ASSERT_TRUE(in);
    d = xnDevOf(*in);
    if (i == 0) {
      // a held A on the first pulse, a fifth of a second into the note: scopes, channel rows,
      // tuning line and registers all live
      d->p.Kind = 0;
      d->markDirty();
      in->trigger(69, 1, 0, 0.8);
      auto buf = wa::CreateBuffer(2, 48000, 48000);
      ac->RenderRange(*buf, 0, 9600);
    } else {
      d->setChip("gb");
      d->p.Kind = 1;  // the wave kind: the wave box on its card
      for (size_t k = 0; k < 32; k++) d->p.Wave[k] = int64_t(k < 16 ? k : 31 - k);
      d->markDirty();
    }
    in->el->R = {0, 0, 900, 600};
    ui::ui.body->Add(in->el);
    in->layout();
  }
  ~Scene() {
    if (in && in->dispose) in->dispose();
    for (int64_t id : h.timers) ui::clearInterval(id);
  }
};

TEST(Window, ThePanelShowsWhatTheHeadlessRendererPaints) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no DISPLAY";
  ASSERT_EQ(qvtest::shotWindow("chip test"), "");
  Scene sc;
  qvtest::Screens g;
  ASSERT_EQ(qvtest::shootScreens(2, [&sc](size_t i) { sc.show(i); }, [] {}, g), "");
  ASSERT_EQ(g.shots.size(), 2u);
  if (!g.shapesOK)
    GTEST_SKIP() << "this display's renderer drew no filled shapes (text only): pictures not compared";
  plat::headless::start(900, 600);
  ASSERT_EQ(ui::loadFonts(), "");
  auto c = ui::newCtx();
  const char* names[2] = {"window-nes-note", "window-gb-wave"};
  for (size_t i = 0; i < 2; i++) {
    qvtest::freshTree();
    sc.show(i);
    Shot want;
    for (int k = 0; k < 2; k++) {
      plat::Image img(900, 600);
      c->begin(img);
      qvtest::paintAll(*c);
      want = qvtest::grab(img);
    }
    EXPECT_GT(drawnBlocks(want), 1500) << names[i] << ": the panel is drawn";
    EXPECT_EQ(qvtest::matchBlocks(g.shots[i], want, names[i]), "");
  }
  EXPECT_TRUE(sc.d->waveR) << "the wave box on the second screen";
  if (sc.in) ui::ui.body->Remove(sc.in->el.get());
  sc.in.reset();
  plat::headless::stop();
  ui::fixedNow = -1;
}

}  // namespace
