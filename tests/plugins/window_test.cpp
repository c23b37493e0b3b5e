// A live, a crashed and a missing plug-in device in a real window under a display (Xvfb in the
// test run), painted as the program paints on a pinned clock; each screen read back from the
// window is compared with the same scene painted by the headless renderer. Without a display the
// test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "base/home.h"
#include "devices/contract.h"
#include "plugins/device.h"
#include "plugins/plugins.h"
#include "shot.h"
#include "testback.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"
#include "wa/context.h"

namespace {

using namespace plugins;
using qvtest::Shot;
using qvtest::drawnBlocks;

// Builds the three screens for both passes of the test, the real window and the headless renderer,
// from the same fixed data, so the two pictures can differ only by how they are painted. It owns
// at most one device at a time, in `in`.
struct Scene {
  qvtest::testFactory fac;
  wa::ContextP ac = std::make_shared<wa::Context>(48000);
  devices::Host h;
  devices::InstP in;

  Scene() {
    hst.pumpTask = false;
    fac.install();
    h.ac = ac;
    h.out = ac->Destination();
    h.name = "Keys One";
    h.scale = [] { return 1.0; };
    h.bpm = [] { return 120.0; };
    h.playing = [] { return false; };
    h.beat = [] { return 0.0; };
    h.edited = [] {};
  }
  ~Scene() {
    drop();
    // The installed factory captures a pointer to `fac`, which dies with this scene, so the global
    // must not keep it.
    hst.factory = nullptr;
  }
  void drop() {
    // Makes a second call harmless: the test drops the device itself and the destructor calls this
    // again.
    if (!in) return;
    ui::ui.body->Remove(in->el.get());
    if (in->dispose) in->dispose();
    in.reset();
  }
  devices::InstP live(const std::string& code, const std::string& kind, int n) {
    plugInfo p;
    p.code = code;
    p.format = "clap";
    // "clap.e:tiles" gives "tiles"; a code without a colon is kept whole, since npos + 1 wraps to
    // 0.
    p.id = code.substr(code.find(':') + 1);
    p.name = "Test " + p.id;
    p.vendor = "Acme";
    p.kind = kind;
    plugAdopt({p});
    auto b = std::make_unique<qvtest::fnBack>();
    b->params = qvtest::someParams(n);
    // Spread but repeatable values: 0, 0.37, 0.74, 0.11, 0.48 for the first five.
    for (int i = 0; i < n; i++) b->params[size_t(i)].v = double((i * 37) % 100) / 100;
    if (n > 3) b->params[3].flags = 2;  // read-only
    // Queued before the create call, because the factory takes the front of `next` and fails when
    // it is empty and `mk` is unset.
    fac.next.push_back(std::move(b));
    ac->Begin(&h);
    auto d = plugCreate(h, code);
    ac->End();
    return d;
  }
  // Screen 0: a live effect with eleven tiles; 1: a crashed instrument; 2: a missing plug-in.
  void show(size_t i) {
    drop();
    if (i == 0) {
      in = live("clap.e:tiles", "effect", 11);
    } else if (i == 1) {
      in = live("clap.i:crashy", "instrument", 5);
      panelView* pv = panelOf(in.get());
      ASSERT_TRUE(pv);
      // The cast holds because the factory hands out nothing but fnBack. The reason is set first,
      // so that `why` already answers 1 when the crash is handled.
      static_cast<qvtest::fnBack*>(pv->host->b.get())->why_ = 1;
      pv->host->crashed();
    } else {
      plugInfo p;
      p.code = "vst3.i:gone";
      p.format = "vst3";
      p.id = "GONE";
      p.name = "Gone";
      p.kind = "instrument";
      p.missing = true;
      in = plugMissing(h, p, "this plugin is not installed or was not found by the last scan");
      auto kept = base::newObj();
      kept->Set("plugin", base::Value(std::string("vst3.i:gone")));
      kept->Set("name", base::Value(std::string("My Old Synth")));
      in->setParams(*kept);
    }
    ASSERT_TRUE(in);
    in->el->R = {0, 0, 900, 600};
    ui::ui.body->Add(in->el);
    in->layout();
  }
};

TEST(Window, LiveCrashedAndMissingDevicesShowWhatTheHeadlessRendererPaints) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no DISPLAY";
  ASSERT_EQ(qvtest::shotWindow("plugin test"), "");
  Scene sc;
  qvtest::Screens g;
  ASSERT_EQ(qvtest::shootScreens(3, [&sc](size_t i) { sc.show(i); }, [] {}, g), "");
  ASSERT_EQ(g.shots.size(), 3u);
  // Skipping returns from the test here, before the headless renderer is started, so there is
  // nothing to stop.
  if (!g.shapesOK)
    GTEST_SKIP() << "this display's renderer drew no filled shapes (text only): pictures not compared";
  plat::headless::start(900, 600);
  ASSERT_EQ(ui::loadFonts(), "");
  auto c = ui::newCtx();
  const char* names[3] = {"window-plug-live", "window-plug-crashed", "window-plug-missing"};
  // Two blank pictures would match each other, so each screen must also draw more than this many
  // blocks.
  const int least[3] = {400, 80, 80};
  for (size_t i = 0; i < 3; i++) {
    qvtest::freshTree();
    sc.show(i);
    Shot want;
    // Each pass overwrites `want`, so the second paint of the tree is the one compared.
    for (int k = 0; k < 2; k++) {
      plat::Image img(900, 600);
      c->begin(img);
      qvtest::paintAll(*c);
      want = qvtest::grab(img);
    }
    EXPECT_GT(drawnBlocks(want), least[i]) << names[i] << ": the device is drawn";
    EXPECT_EQ(qvtest::matchBlocks(g.shots[i], want, names[i]), "");
  }
  // Takes the device out of the tree while the headless renderer still runs; the scene's
  // destructor comes only after the stop.
  sc.drop();
  plat::headless::stop();
  ui::fixedNow = -1;
}

}  // namespace
