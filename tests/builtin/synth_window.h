// A synth's panel in a real window under a display (Xvfb in the test run) against the same screens
// painted by the headless renderer: the scene is made afresh for each screen from one seed, on a
// standing clock, so both renderers see one state. Without a display the test is skipped.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/random.h"
#include "devices/contract.h"
#include "shot.h"
#include "ui/gfx.h"
#include "ui/timers.h"
#include "wa/wa.h"

namespace qvtest {

struct SynthWindow {
  static constexpr int W = 900, H = 600;
  std::string name;                                       // the channel's name, and the shots'
  std::function<devices::InstP(devices::Host&)> create;  // the family's maker
  std::function<void(devices::Inst&, size_t)> setUp;      // what screen k changes

  wa::ContextP ac;
  devices::Host h;
  devices::InstP in;

  void show(size_t k) {
    drop();
    ui::fixedNow = 50000;
    base::rndSeed(4);
    ac = wa::NewOffline(2, 4800, 48000);
    h = {};
    h.ac = ac;
    h.out = ac->Destination();
    h.name = name;
    h.preset = base::newObj();
    h.scale = [] { return 1.0; };
    ac->Begin(&h);
    in = create(h);
    ac->End();
    ASSERT_TRUE(in);
    in->el->R = {0, 0, W, H};
    ui::ui.body->Add(in->el);
    in->layout();
    if (setUp) setUp(*in, k);
    if (in->draw) in->draw();
    ui::ui.layoutDone();
  }
  // What the page does before each paint; the clock stands, so the panel stands too.
  void frame() {
    if (in && in->draw) in->draw();
  }
  void drop() {
    if (in && in->el && in->el->Parent) in->el->Parent->Remove(in->el.get());
    if (in && in->dispose) in->dispose();
    in.reset();
  }

  // Shows each of `screens` in the window and compares it with the headless paint.
  void compare(size_t screens) {
    const char* disp = std::getenv("DISPLAY");
    if (!disp || !*disp) GTEST_SKIP() << "no DISPLAY";
    ASSERT_EQ(shotWindow(name + " test", W, H), "");
    Screens g;
    ASSERT_EQ(shootScreens(screens, [this](size_t k) { show(k); }, [this] { frame(); }, g), "");
    ASSERT_EQ(g.shots.size(), screens);
    if (!g.shapesOK) GTEST_SKIP() << "this display's renderer drew no filled shapes (text only): pictures not compared";
    drop();
    plat::headless::start(W, H);
    ASSERT_EQ(ui::loadFonts(), "");
    auto c = ui::newCtx();
    for (size_t k = 0; k < screens; k++) {
      SCOPED_TRACE(k);
      freshTree();
      show(k);
      Shot want;
      for (int f = 0; f < 2; f++) {
        frame();
        plat::Image img(W, H);
        c->begin(img);
        paintAll(*c);
        want = grab(img);
      }
      EXPECT_GT(drawnBlocks(want), 1500) << "the panel is drawn";
      EXPECT_EQ(matchBlocks(g.shots[k], want, "window-" + name + "-" + std::to_string(k)), "");
      drop();
    }
    plat::headless::stop();
    ui::fixedNow = -1;
  }
};

}  // namespace qvtest
