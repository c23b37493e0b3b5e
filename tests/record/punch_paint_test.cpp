// The punch range's strip beside the bar numbers as painted headless: 2 pixels wide at x 24 in
// palette slot 3, over the bar rows of the range and joined across them, nothing while off.
#include <gtest/gtest.h>

#include "record/recording.h"
#include "song/transport.h"
#include "ui/paint.h"

namespace {

struct PunchPaint : PaintFixture {
  void SetUp() override {
    PaintFixture::SetUp();
    auto e = ui::newEl("bars");
    e->R = {0, 0, 60, 140};
    // Bar rows of 28 pixels from y 4, as the arranger lays them out.
    e->Paint = [](ui::Ctx& c, ui::El&) {
      for (int bar = 0; bar < 4; bar++) record::punchDraw(c, bar, 4 + 28.0 * bar);
    };
    ui::ui.body->Add(e);
  }
  void TearDown() override {
    song::punchOn = false;
    song::punchA = 0;
    song::punchB = -1;
    PaintFixture::TearDown();
  }
};

TEST_F(PunchPaint, TheStripCoversTheRangesBars) {
  song::punchOn = true;
  song::punchA = 1;
  song::punchB = 2;
  auto px = paint(60, 140);
  struct Dot {
    int x, y;
    bool lit;
  };
  for (auto d : {Dot{24, 33, true}, Dot{25, 55, true}, Dot{24, 58, true}, Dot{25, 83, true},  // bars 1 and 2
                 Dot{24, 30, false}, Dot{24, 84, false},                                       // bars 0 and 3
                 Dot{23, 40, false}, Dot{26, 40, false}})                                      // 2 wide
    EXPECT_EQ(px.is(d.x, d.y, ui::pal[3]), d.lit) << d.x << "," << d.y;
  // Off, or a range that starts off (0 to -1): nothing.
  for (auto [on, a, b] : {std::tuple{false, 1, 2}, std::tuple{true, 0, -1}}) {
    song::punchOn = on;
    song::punchA = a;
    song::punchB = b;
    px = paint(60, 140);
    EXPECT_EQ(px.inked(0, 0, 60, 140), 0) << on << " " << a << ".." << b;
  }
}

}  // namespace
