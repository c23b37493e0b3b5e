// A real window under a display (Xvfb in the test run): a frozen channel's rack panel beside the
// lane under the notes showing a clip's automation of a rack parameter, and a ruler with the
// punch range's strip, painted as the program paints on a pinned clock; the screen read back from
// the window is compared with the same scene painted by the headless renderer. Without a display
// the test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>

#include "edit/edit.h"
#include "record/freeze.h"
#include "record/recording.h"
#include "shot.h"
#include "song/fixture.h"
#include "ui/gfx.h"
#include "ui/kit.h"

namespace {

using qvtest::Shot;

struct Scene {
  song::TrackP t;
  devices::DeviceP d;
  ui::ElP panel, lane, ruler;

  // The song: one frozen channel whose selected clip automates a key of its first device, and a
  // punch range over bars 2 to 4.
  void song() {
    qvtest::resetSong();
    t = qvtest::addTrack("pad", "");
    d = std::make_shared<devices::Device>();
    d->code = "xn-2";
    t->dev = "xn-2";
    t->instDev = d;
    t->frozen = true;
    auto c = std::make_shared<song::Clip>();
    c->q = 8;
    c->autos.push_back({0, "cutoff", {{1, 0.2, false}, {3, 0.9, false}, {6, 0.5, false}}, -1});
    t->slots = {c};
    song::selTrack = 0;
    song::selSlot = 0;
    edit::ce = {};
    edit::ce.clip = c;
    edit::ce.lane = {"auto", d, "cutoff"};
    song::punchOn = true;
    song::punchA = 1;
    song::punchB = 3;
  }
  // The tree: the panel on the left, the lane and the ruler on the right.
  void show() {
    panel = record::frozenPanel(*t);
    panel->R = {10, 10, 430, 300};
    panel->Hidden = false;
    lane = ui::newEl("lane");
    lane->R = {460, 10, 430, 96};
    lane->Paint = [](ui::Ctx& c, ui::El&) { edit::drawLane(c); };
    ruler = ui::newEl("ruler");
    ruler->R = {460, 130, 60, 180};
    ruler->Paint = [](ui::Ctx& c, ui::El&) {
      for (int i = 0; i < 6; i++) record::punchDraw(c, i, 4 + 28.0 * i);
    };
    ui::ui.body->Add(panel, lane, ruler);
    edit::hooks.laneCanvas = [this] { return lane.get(); };
  }
  ~Scene() {
    edit::hooks.laneCanvas = nullptr;
    edit::ce = {};
    song::punchOn = false;
    song::punchB = -1;
    qvtest::resetSong();
  }
};

TEST(RecordWindow, AFrozenRackBesideALaneShowsWhatTheHeadlessRendererPaints) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no DISPLAY";
  ASSERT_EQ(qvtest::shotWindow("recording test"), "");
  Scene sc;
  sc.song();
  qvtest::Screens g;
  ASSERT_EQ(qvtest::shootScreens(1, [&sc](size_t) { sc.show(); }, [] {}, g), "");
  ASSERT_EQ(g.shots.size(), 1u);
  EXPECT_EQ(edit::ce.lane.kind, "auto") << "the lane kept the channel's device and drew its automation";
  if (!g.shapesOK)
    GTEST_SKIP() << "this display's renderer drew no filled shapes (text only): pictures not compared";
  // The window drew the scene: the panel's face, the lane's curve and the strip are there.
  EXPECT_GT(qvtest::drawnBlocks(g.shots[0]), 400);
  // The same screen through the headless renderer, on the same clock: painted twice, as in the
  // window, and the second read.
  std::string fonts;
  Shot want = qvtest::headlessScreen(900, 600, [&sc] { sc.show(); }, {}, fonts);
  ASSERT_EQ(fonts, "");
  EXPECT_EQ(qvtest::matchBlocks(g.shots[0], want, "window-frozen-lane"), "");
  // The punch strip in slot 3 where the range's bars are, 2 wide at x 24 of the ruler.
  auto px = [&](const Shot& s, int x, int y) {
    const uint8_t* p = s.px.data() + (size_t(y) * size_t(s.w) + size_t(x)) * 4;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  ui::rgba slot3 = ui::parseColor(ui::pal[3]);
  const std::array<int, 3> strip{int(slot3.r * 255 + 0.5), int(slot3.g * 255 + 0.5), int(slot3.b * 255 + 0.5)};
  for (int bar : {1, 2, 3}) {
    const int y = 130 + 4 + 28 * bar + 10;
    auto got = px(g.shots[0], 460 + 24, y);
    for (int j = 0; j < 3; j++) EXPECT_NEAR(got[size_t(j)], strip[size_t(j)], 24) << "bar " << bar;
  }
  auto off = px(g.shots[0], 460 + 24, 130 + 4 + 10);
  EXPECT_FALSE(std::abs(off[0] - strip[0]) <= 24 && std::abs(off[1] - strip[1]) <= 24 && std::abs(off[2] - strip[2]) <= 24)
      << "bar 1 lies before the range";
  sc.panel.reset();
  sc.lane.reset();
  sc.ruler.reset();
  plat::headless::stop();
  ui::fixedNow = -1;
}

}  // namespace
