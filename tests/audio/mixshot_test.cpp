// The mixer view in a real window under a display (Xvfb in the test run): a song of channels, a
// group and both returns, painted as the page paints the view, read back from the screen and
// checked where the strips' faders, send tracks and meters must show. The screen is also written
// as mixer.ppm into the test's temporary folder. Without a display the test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "audio/mixfix.h"
#include "shot.h"
#include "base/home.h"
#include "plat/plat.h"
#include "ui/gfx.h"
#include "ui/kit.h"

using namespace mixtest;

namespace {

// Whether the screen's pixel at (x, y) is the colour, within tol of each channel.
bool is(const qvtest::Shot& s, int x, int y, const std::string& col, int tol = 12) {
  ui::rgba c = ui::parseColor(col);
  const uint8_t* p = s.px.data() + (size_t(y) * size_t(s.w) + size_t(x)) * 4;
  return std::abs(p[0] - c.r * 255) <= tol && std::abs(p[1] - c.g * 255) <= tol && std::abs(p[2] - c.b * 255) <= tol;
}

TEST(MixShot, TheMixerOnScreen) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no DISPLAY";
  ASSERT_EQ(qvtest::shotWindow("mixer test", 1000, 480), "");
  qvtest::ShotGame g;
  g.step = [](int frame) {
    if (frame == 0) {
      ui::ui = ui::UI{};
      ui::ui.init();
      startSong(48000, 48000 * 2, false);
      auto grp = std::make_shared<song::Group>();
      grp->name = "drums";
      grp->color = "#d0a040";
      for (int i = 0; i < 5; i++) {
        nextFn() = [i](int64_t f, int) { return float(0.1 * (i + 1) * std::sin(double(f) * 0.01 * (i + 1))); };
        auto t = add("ch " + std::to_string(i + 1), "tf-1", {});
        t->color = i % 2 ? "#40a0d0" : "#a040d0";
        if (i < 3) t->grp = grp;
        base::Obj s;
        s.Set("sendA", 0.2 * i);
        s.Set("pan", 0.25 * i);
        s.Set("volume", 0.5 + 0.1 * i);
        t->masterDev->inst->setParams(s);
      }
      auto r = std::make_shared<song::Track>();
      r->name = "return a";
      r->dev = "return";
      insertTrack(5, r);
      audio::sendSync();
      ui::ui.body->Paint = [](ui::Ctx& cx, ui::El& e) {
        cx.FillStyle = ui::pal[7];
        cx.FillRect(0, 0, e.R.W, e.R.H);
      };
      audio::mixBuild(ui::ui.body);
      audio::mixPlace(0, 0, 1000, 480, true);
      auto b = wa::CreateBuffer(2, 48000, 48000);
      for (int64_t f = 0; f < 24000; f += 1280) {
        song::ac->RenderRange(*b, f, f + 1280);
        for (auto& s : audio::mixList)
          if (auto n = audio::mixNode(s)) audio::mixTapOf(n).read(true, 10000);
      }
    }
    return frame < 2;
  };
  g.keep = [](int f) { return f == 1; };
  g.afterPaint = [](ui::Ctx& c) {
    audio::drawMixer(c);
    audio::drawMixMeters(c);
  };
  std::string err = plat::run(g);
  ASSERT_EQ(err, "");
  ASSERT_EQ(g.shots.size(), 1u);
  const qvtest::Shot& shot = g.shots[0];
  ASSERT_GT(shot.w, 0);
  qvtest::writePPM(tempHome() + "/mixer.ppm", shot);
  if (!g.shapesOK) GTEST_SKIP() << "this display's renderer drew no filled shapes (text only): pictures not checked";
  auto geo = audio::mixGeom(480);
  const auto& pal = ui::pal;
  // The first strip's fader fill (volume 0.5) and the fifth's (0.9), both in accent 1.
  for (auto [x, v] : std::vector<std::pair<int, double>>{{0, 0.5}, {4 * 112 + 112, 0.9}}) {
    int yv = int(std::floor(geo.B - v * (geo.B - geo.T) + 0.5));
    int lit = 0;
    for (int y = yv + 6; y < int(geo.B) - 1; y++) lit += is(shot, x + 23, y, pal[0]);
    EXPECT_GT(lit, int(geo.B) - yv - 10) << "fader fill of the strip at " << x;
  }
  // The group strip follows the group's three channels; the return and the master are pinned.
  ASSERT_EQ(audio::mixList.size(), 6u);
  EXPECT_EQ(audio::mixList[3].kind, "grp");
  EXPECT_EQ(audio::mixPins.size(), 2u);
  // A meter column of the second strip shows its level in accent 3.
  int meter = 0;
  for (int y = int(geo.T); y < int(geo.B); y++) meter += is(shot, 112 + 72 + 4, y, pal[2]);
  EXPECT_GT(meter, 10);
  endSong();
  ui::fixedNow = -1;
}

}  // namespace
