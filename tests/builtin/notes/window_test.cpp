// The seven note devices on their frames in a real window under a display (Xvfb in the
// test run), two to a screen, after a few played notes on a fake clock, painted as the program
// paints; each screen is read back and compared with a golden image (QV_UPDATE_GOLDEN=1 writes
// them). Without a display the test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "base/random.h"
#include "builtin/notes/notes.h"
#include "song/transport.h"
#include "shot.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "wa/wa.h"

namespace {

using qvtest::Shot;

const std::vector<std::vector<const char*>> screens = {{"xa-1", "xc-4"}, {"xt-8", "xl-6"}, {"xa-4", "xk-1"}, {"xh-1"}};

struct Scene {
  double clock = 20;
  wa::ContextP ac;
  std::vector<std::unique_ptr<devices::Host>> hosts;
  std::vector<devices::InstP> shown;
  devices::InstP sink = std::make_shared<devices::Inst>();

  Scene() {
    sink->trigger = [](double, double, double, double) {};
    sink->noteOn = [](double, double) {};
    sink->noteOff = [](double) {};
  }
  void show(size_t i) {
    for (auto& in : shown) ui::ui.body->Remove(in->el.get());
    shown.clear();
    hosts.clear();
    base::rndSeed(11);
    ac = wa::NewOffline(2, 48000, 48000);
    for (size_t j = 0; j < screens[i].size(); j++) {
      auto h = std::make_unique<devices::Host>();
      h->ac = ac;
      h->scale = [] { return 1.0; };
      h->bpm = [] { return 120.0; };
      h->playing = [] { return false; };
      auto in = devices::findDef(screens[i][j])->create(*h);
      ASSERT_TRUE(in && in->el) << screens[i][j];
      if (in->setNext) in->setNext(sink);
      // A chord held while the clocks run a second.
      if (in->noteOn)
        for (double p : {60.0, 64.0, 67.0}) in->noteOn(p, 0.8);
      // The humanizer shows only timed notes: a bar of them, one a sixteenth.
      if (std::string(screens[i][j]) == "xh-1")
        for (int k = 0; k < 16; k++) {
          song::globalStep = k, song::stepInBar = k;
          in->trigger(60 + 4 * (k % 3), 0.5 + 0.03 * k, clock + 0.125 * k, 0.1);
        }
      in->el->R.X = 0, in->el->R.Y = 300.0 * double(j);
      ui::ui.body->Add(in->el);
      in->layout();
      shown.push_back(in);
      hosts.push_back(std::move(h));
    }
    for (int k = 0; k < 10; k++) {
      clock += 0.1;
      ui::fixedNow += 100;
      ui::runTimers();
    }
  }
  void draw() {
    for (auto& in : shown)
      if (in->draw) in->draw();
  }
};

TEST(Window, TheNotePanelsMatchTheirGoldenImages) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no DISPLAY";
  ASSERT_EQ(qvtest::shotWindow("notes test"), "");
  notes::registerNotes();
  Scene sc;
  notes::hooks.now = [&sc] { return sc.clock; };

  qvtest::Screens g;
  ASSERT_EQ(qvtest::shootScreens(screens.size(), [&sc](size_t i) { sc.show(i); }, [&sc] { sc.draw(); }, g), "");
  ASSERT_EQ(g.shots.size(), screens.size());
  sc.shown.clear();
  song::globalStep = 0, song::stepInBar = 0;
  notes::hooks = {};
  ui::fixedNow = -1;
  if (!g.shapesOK)
    GTEST_SKIP() << "this display's renderer drew no filled shapes (text only): pictures not compared";
  for (size_t i = 0; i < screens.size(); i++) {
    std::string name = "window";
    for (const char* code : screens[i]) name += std::string("-") + code;
    EXPECT_EQ(qvtest::matchGolden(g.shots[i], QV_NOTES_GOLDEN, name + ".ppm"), "");
  }
}

}  // namespace
