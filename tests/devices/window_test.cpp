// A real window under a display (Xvfb in the test run) holding a test effect on its frame, painted
// as the program paints, once plain, once with the effect picker open and once with the patch
// picker open; each screen is read back and compared with a golden image (QV_UPDATE_GOLDEN=1
// writes them). Without a display the test is skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "base/home.h"
#include "devices/frames.h"
#include "devices/pickers.h"
#include "plat/plat.h"
#include "shot.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"

using namespace devices;

namespace {

using qvtest::Shot;

// The scene: one effect frame with its patch header in the page, the pickers in the top layer.
struct Scene {
  fxShellP shell;
  Device dev;
  ui::ElP addBtn;
  std::shared_ptr<song::Track> chan{reinterpret_cast<song::Track*>(new char(0)),
                                    [](song::Track* p) { delete reinterpret_cast<char*>(p); }};
  double v = 0.4;

  void build() {
    ui::ui = ui::UI{};
    ui::ui.init();
    devDefs.clear();
    devByCode.clear();
    for (auto* c : {"xe-1", "xv-1", "xf-6", "xb-12", "xl-6", "xm-2"})
      registerKind(DevDef{c, "effect", c == std::string("xe-1") ? "echo" : c, 900, 300, false,
                          [](Host&) { return std::make_shared<Inst>(); }});
    registerKind(DevDef{"xa-1", "note", "arpeggiator", 900, 300, false, [](Host&) { return std::make_shared<Inst>(); }});
    fxShellCfg cf;
    cf.code = "xe-1";
    cf.label = "echo";
    cf.params.resize(2);
    cf.params[0].Name = "time";
    cf.params[1].Name = "mix";
    cf.tips = {"time", "mix"};
    cf.extra = {"sync"};
    Host h;
    shell = newFxShell(h, cf);
    shell->vals[0]->S = "0.40";
    shell->vals[1]->S = "50%";
    dev.code = "xe-1";
    dev.D = findDef("xe-1");
    dev.inst = shell->inst(nullptr, nullptr);
    dev.inst->getParams = [this] {
      auto o = base::newObj();
      o->Set("time", v);
      return o;
    };
    dev.inst->setParams = [this](const base::Obj& o) { v = o.Num("time").first; };
    topline(dev);
    dev.patch = "long tail";
    ui::ui.body->Paint = [](ui::Ctx& c, ui::El& e) {
      c.FillStyle = ui::pal[7];
      c.FillRect(0, 0, e.R.W, e.R.H);
    };
    ui::ui.body->Add(shell->d->el);
    shell->d->el->R.X = 0;
    shell->d->el->R.Y = 0;
    shell->layout();
    shell->hero.el->Paint = [this](ui::Ctx& c, ui::El&) {
      ui::Ctx& k = shell->hero.begin(c);
      fxD d{k, shell->hero.w, shell->hero.h};
      d.ell(200, 110, 120, 60, ui::pal[0], 2);
      d.tag(40, 30, "feedback", ui::pal[1]);
      d.rr(500, 60, 200, 100, 4, ui::pal[2], "", 1);
    };
    addBtn = ui::newEl("tb");
    addBtn->R = {820, 320, 60, 24};
    ui::ui.body->Add(addBtn);
    fxPick = fxPicker{};
    fxPick.init();
    patchPick = patchPicker{};
    patchPick.init();
    ui::ui.top->Add(fxPick.el, patchPick.el);
    userStore = base::newObj();
  }
};

TEST(Window, FrameAndPickersMatchTheirGoldenImages) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no DISPLAY";
  ASSERT_EQ(qvtest::shotWindow("devices test"), "");
  Scene sc;

  qvtest::ShotGame g;
  bool built = false;
  g.step = [&sc, &built](int frame) {
    // The scene is built once the window (and its renderer) exists.
    if (frame == 0 && !built) {
      sc.build();
      built = true;
    }
    // Two frames per scene, so the window has settled before the second is read.
    int scene = frame / 2;
    if (frame % 2 == 0) {
      fxPick.close();
      patchPick.close();
      if (scene == 1) fxPick.show(sc.chan, true, sc.addBtn, [](const std::string&, bool) {});
      if (scene == 2) patchPick.show(sc.dev, sc.dev.patchEl);
    }
    return scene < 3;
  };
  std::string err = plat::run(g);
  ASSERT_EQ(err, "");
  ASSERT_EQ(g.shots.size(), 3u);
  if (!g.shapesOK)
    GTEST_SKIP() << "this display's renderer drew no filled shapes (text only): pictures not compared";
  const char* names[] = {"frame", "fxpick", "patchpick"};
  for (size_t i = 0; i < 3; i++)
    EXPECT_EQ(qvtest::matchGolden(g.shots[i], QV_DEVICES_GOLDEN, std::string("window-") + names[i] + ".ppm"), "");
  ui::fixedNow = -1;
}

}  // namespace
