// The wavetable synth in a real window under a display (Xvfb in the test run), painted as the
// program paints, read back and compared with a golden image (QV_UPDATE_GOLDEN=1 writes it).
// Without a display the test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/home.h"
#include "devices/synths/rig.h"
#include "plat/plat.h"
#include "ui/gfx.h"
#include "ui/kit.h"
#include "ui/timers.h"

namespace {

struct Shot {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // RGBA
};

// Golden pictures are binary PPM (RGB).
bool load(const std::string& path, Shot& s) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int max = 0;
  if (!(f >> magic >> s.w >> s.h >> max) || magic != "P6" || max != 255) return false;
  f.get();
  std::vector<char> rgb(size_t(s.w) * size_t(s.h) * 3);
  if (!f.read(rgb.data(), std::streamsize(rgb.size()))) return false;
  s.px.assign(size_t(s.w) * size_t(s.h) * 4, 255);
  for (size_t i = 0; i * 3 < rgb.size(); i++)
    for (size_t j = 0; j < 3; j++) s.px[4 * i + j] = uint8_t(rgb[3 * i + j]);
  return true;
}
void save(const std::string& path, const Shot& s) {
  std::ofstream f(path, std::ios::binary);
  f << "P6\n" << s.w << " " << s.h << "\n255\n";
  for (size_t i = 0; i * 4 < s.px.size(); i++) f.write(reinterpret_cast<const char*>(&s.px[4 * i]), 3);
}

}  // namespace

TEST(Window, PanelMatchesItsGoldenImage) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no DISPLAY";
  tempHome();
  ASSERT_EQ(ui::loadFonts(), "");
  ui::uiKit.skin = "flat";
  ui::uiKit.theme("dark", 1);
  ui::hooks = ui::Hooks{};
  ui::hooks.winSize = [](double& w, double& h) {
    w = 900;
    h = 600;
  };
  ui::fixedNow = 10000;
  plat::setWindowDecorated(false);
  plat::setWindowSize(900, 600);
  plat::setWindowTitle("xz-2 test");

  struct G : plat::Game {
    std::unique_ptr<qvtest::XzRig> rig;
    std::unique_ptr<ui::Ctx> c;
    int frame = 0;
    std::vector<Shot> shots;
    bool update() override {
      if (frame == 0) {
        c = ui::newCtx();
        ui::ui = ui::UI{};
        ui::ui.init();
        ui::ui.body->Paint = [](ui::Ctx& k, ui::El& e) {
          k.FillStyle = ui::pal[7];
          k.FillRect(0, 0, e.R.W, e.R.H);
        };
        rig = std::make_unique<qvtest::XzRig>(.1);
        rig->d->cur.Mods.push_back({"e2", "b.det", -.4});  // a chip with a negative amount
        rig->d->mark();
        rig->in->el->R = {0, 0, 900, 600};
        ui::ui.body->Add(rig->in->el);
        rig->in->layout();
      }
      if (rig) rig->in->draw();
      return frame < 2;
    }
    void draw(plat::Image& s) override {
      c->begin(s);
      ui::ui.layoutDone();
      ui::ui.paint(*c, *ui::ui.body);
      ui::ui.paint(*c, *ui::ui.top);
      ui::ui.paintOvers(*c);
      c->flush();
      if (frame == 1) {
        Shot sh{s.width(), s.height(), std::vector<uint8_t>(size_t(s.width()) * size_t(s.height()) * 4)};
        s.readPixels(sh.px.data());
        shots.push_back(std::move(sh));
      }
      frame++;
    }
    void layout(double w, double h, double& sw, double& sh) override {
      sw = w;
      sh = h;
    }
  } g;
  std::string err = plat::run(g);
  g.rig.reset();
  ASSERT_EQ(err, "");
  ASSERT_EQ(g.shots.size(), 1u);
  const Shot& got = g.shots[0];
  std::string path = std::string(QV_SYNTH_GOLDEN) + "/xz2-panel.ppm";
  if (std::getenv("QV_UPDATE_GOLDEN")) {
    save(path, got);
    GTEST_SKIP() << "wrote " << path;
  }
  Shot want;
  ASSERT_TRUE(load(path, want)) << path << " (QV_UPDATE_GOLDEN=1 writes it)";
  ASSERT_EQ(want.w, got.w);
  ASSERT_EQ(want.h, got.h);
  int off = 0;
  double total = 0;
  for (size_t p = 0; p < got.px.size(); p += 4) {
    int worst = 0;
    for (size_t j = 0; j < 3; j++) {
      int d = std::abs(int(got.px[p + j]) - int(want.px[p + j]));
      total += d;
      worst = std::max(worst, d);
    }
    off += worst > 24;
  }
  double mean = total / double(got.px.size() / 4 * 3);
  bool ok = off <= got.w * got.h / 200 && mean < 1.0;
  if (!ok) save("xz2-panel.actual.ppm", got);
  EXPECT_TRUE(ok) << off << " pixels off, mean difference " << mean;
  ui::fixedNow = -1;
}
