// The take lanes under an audio clip as painted headless on a geometry of their own: separators,
// labels, each column's peak bar, the comp's part of a take in the take's own colours and the
// rest muted, and the outline of a comp drag.
#include <gtest/gtest.h>

#include <cmath>

#include "record/recording.h"
#include "ui/paint.h"

namespace {

struct TakesPaint : PaintFixture {
  song::Clip clip;
  record::takeGeom g;
  const record::compDrag* drag = nullptr;
  void SetUp() override {
    PaintFixture::SetUp();
    // Two takes of 2 s at a steady half level; a 4-quarter clip at 120 bpm, 4 px a sixteenth.
    clip.q = 4;
    clip.tk = std::make_shared<song::takeSet>();
    for (int k = 0; k < 2; k++) {
      auto b = wa::CreateBuffer(1, 96000, 48000);
      std::fill(b->Ch[0].begin(), b->Ch[0].end(), 0.5f);
      clip.tk->list.push_back(record::newTake(b, 0, 2));
    }
    record::compSet(*clip.tk, 0, 0, 2);
    record::compSet(*clip.tk, 1, 1, 2);
    g.pps = 4;
    g.y = 10;
    g.srcAt = [](double q) -> std::optional<double> { return q * 0.5; };
    record::hooks.waveColor = [](const wa::BufferP&, const std::string&, double f) {
      return std::string(f < 0.75 ? "#ff0000" : "#00ff00");
    };
    auto e = ui::newEl("editor");
    e->R = {0, 0, 200, 140};
    e->Paint = [this](ui::Ctx& c, ui::El&) { record::audTakesDraw(c, clip, g, drag); };
    ui::ui.body->Add(e);
  }
  void TearDown() override {
    record::hooks.waveColor = nullptr;
    PaintFixture::TearDown();
  }
};

TEST_F(TakesPaint, LanesShowTheCompInTheTakesColours) {
  auto px = paint(200, 140);
  // Lane i starts at y 10 + 16 + 48 i; its centre 20 below; the peak bars 36 x 0.5 high.
  for (int i = 0; i < 2; i++) {
    const int y = 26 + 48 * i, m = y + 20;
    EXPECT_TRUE(px.is(100, y - 4, ui::pal[8])) << i << ": the separator";
    EXPECT_FALSE(px.is(100, y - 3, ui::pal[8])) << i;
    EXPECT_EQ(px.inked(64, m - 12, 128, m - 10), 0) << i << ": the bar is 18 high above the centre";
    EXPECT_GT(px.inked(64, m - 9, 128, m + 9), 64 * 17) << i;
  }
  struct Dot {
    int lane, x;
    const char* colour;
  };
  // Take 1 plays from 1 s (x 96) on; take 0 before it. The comp's part shows the hook's colour of
  // the take at that point (red before 1.5 s, green after), the rest slot 9.
  for (auto d : {Dot{0, 70, "#ff0000"}, Dot{0, 100, ui::pal[9].c_str()}, Dot{1, 70, ui::pal[9].c_str()},
                 Dot{1, 100, "#ff0000"}, Dot{1, 120, "#00ff00"}})
    EXPECT_TRUE(px.is(d.x, 46 + 48 * d.lane, d.colour)) << d.lane << " at " << d.x;
  // Both takes are in the comp: their labels in slot 6.
  EXPECT_GT(px.count(8, 40, 60, 50, ui::pal[6], 40), 5);
}

TEST_F(TakesPaint, ADragOnALaneIsOutlined) {
  record::compDrag d;
  d.k = 1;
  d.x0 = 80;
  d.x1 = 110;
  drag = &d;
  auto px = paint(200, 140);
  const int y = 26 + 48;
  EXPECT_TRUE(px.is(95, y - 2, ui::pal[6]));
  EXPECT_TRUE(px.is(95, y + 41, ui::pal[6]));
  EXPECT_TRUE(px.is(80, y + 10, ui::pal[6]));
  EXPECT_TRUE(px.is(109, y + 10, ui::pal[6]));
  // Under 3 pixels it is a click: no outline.
  d.x1 = 82;
  px = paint(200, 140);
  EXPECT_FALSE(px.is(81, y - 2, ui::pal[6]));
}

}  // namespace
