// The panels painted headless: zones, hit tests and the pointer editing of each stage.
#include <gtest/gtest.h>

#include "rig.h"
#include "ui/kit.h"
#include "ui/paint.h"

using namespace dyntest;

namespace {

struct Panels : PaintFixture {
  Rig r;
  devices::InstP place(const std::string& code) {
    auto in = r.make(code);
    in->el->R.X = 0, in->el->R.Y = 0;
    ui::ui.body->Add(in->el);
    in->layout();
    return in;
  }
};

// The limiter's ceiling plate: painted at the ceiling line, grabbed within 11 px of it, dragged
// to set the ceiling; anywhere else a drag sets the push, 200 px for the whole range.
TEST_F(Panels, LimiterPlateAndPushDrag) {
  auto in = place("xw-1");
  Pixels px = paint(900, 300);
  // canvas origin: frame body (1, 41) + box (16, 16) + canvas (1, 1)
  const double ox = 18, oy = 58, H = 300 - 42 - 32 - 2;
  double c = std::pow(10.0, (12 * 0.95 - 12) / 20);
  double cy = H - 14 - (H - 74) * c - 26;
  EXPECT_GT(px.count(int(ox + 100), int(oy + cy - 5), int(ox + 700), int(oy + cy - 1), ui::pal[1]), 1000)
      << "the plate in accent 2 just above the ceiling line";
  EXPECT_EQ(px.count(int(ox + 100), int(oy + cy + 20), int(ox + 700), int(oy + cy + 30), ui::pal[1]), 0);

  // a press 11 px below the line still grabs the plate; dragging up raises the ceiling
  double before = in->getParams()->Num("ceiling").first;
  drag(ox + 400, oy + cy - 3 + 11, ox + 400, oy + cy - 3 + 11 - 40);
  double after = in->getParams()->Num("ceiling").first;
  EXPECT_GT(after, before);
  EXPECT_EQ(in->getParams()->Num("push").first, 0.25);

  // a press far from the plate drags the push: 100 px up is half the range
  drag(ox + 400, oy + H - 20, ox + 400, oy + H - 120);
  EXPECT_NEAR(in->getParams()->Num("push").first, 0.75, 1e-9);
  EXPECT_EQ(in->getParams()->Num("ceiling").first, after);

  // the two mapping zones: the whole box for push, a 24 px strip at the plate for the ceiling
  ASSERT_EQ(r.h.zones.size(), 2u);
  EXPECT_EQ(r.h.zones[0].k, "push");
  EXPECT_EQ(r.h.zones[1].k, "ceiling");
  EXPECT_EQ(r.h.zones[1].fn().H, 24);
}

TEST_F(Panels, LimiterBypassButtonLightsAndHandsOver) {
  auto in = place("xw-1");
  in->setParams(*parse(R"({"bypass":true})"));
  EXPECT_TRUE(in->getParams()->Bool("bypass").first);
  Pixels px = paint(900, 300);
  const double ox = 18, oy = 58, H = 300 - 42 - 32 - 2;
  double c = std::pow(10.0, (12 * 0.95 - 12) / 20);
  double cy = H - 14 - (H - 74) * c - 26;
  EXPECT_GT(px.count(int(ox + 100), int(oy + cy - 5), int(ox + 700), int(oy + cy - 1), ui::pal[9]), 1000)
      << "a bypassed plate in the muted colour";
}

}  // namespace

namespace {

// The compressor's curve: 3 px per dB right raises the threshold, 50 px up doubles the ratio,
// a double click returns both to their creation values; the curve and the tiles are painted.
TEST_F(Panels, CompressorCurveDragAndTiles) {
  auto in = place("xc-1");
  Pixels px = paint(900, 300);
  // the curve box's canvas: body (1, 41) + box (16, 16) + (1, 1); the title in accent 3
  EXPECT_GT(px.count(18, 58, 18 + 226, 58 + 224, ui::pal[2]), 200) << "the static curve";
  EXPECT_GT(px.count(642 + 1, 57, 642 + 1 + 112, 57 + 100, ui::pal[0]), 20) << "the attack tile";
  drag(100, 150, 130, 100, false, 5);
  auto p = in->getParams();
  EXPECT_NEAR(p->Num("threshold").first, -14, 1e-9);
  EXPECT_NEAR(p->Num("ratio").first, 8, 1e-9);
  drag(100, 150, 100 - 600, 150 - 1000);
  p = in->getParams();
  EXPECT_EQ(p->Num("threshold").first, -60);
  EXPECT_EQ(p->Num("ratio").first, 20);
  move(100, 150);
  down();
  up();
  down();
  up();
  p = in->getParams();
  EXPECT_EQ(p->Num("threshold").first, -24);
  EXPECT_EQ(p->Num("ratio").first, 4);
}

}  // namespace
