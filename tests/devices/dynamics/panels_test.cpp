// The panels painted headless: zones, hit tests and the pointer editing of each stage.
#include <gtest/gtest.h>

#include "rig.h"
#include "ui/kit.h"
#include "ui/paint.h"

using namespace dyntest;

namespace {

struct Panels : PaintFixture {
  Rig r;
  devices::InstP place(const std::string& code, const std::string& preset = "{}") {
    auto in = r.make(code, parse(preset));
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

namespace {

// The equaliser's graph: handles hit within 11 px, a drag across the plot moves a bell by three
// decades, Ctrl-drag widens it (Alt-drag is the window manager's), a double click adds a bell.
TEST_F(Panels, EqualiserHandlesDragAndAdd) {
  auto in = place("xq-1", R"({"nodes":[{"f":200,"g":0,"q":1,"shape":"bell"}]})");
  Pixels px = paint(900, 300);
  // the graph box origin: body (1, 41) + box (16, 16); the canvas is 864 x (226 - 2)
  const double bx = 17, by = 57, W = 864, H = 300 - 42 - 32 - 2;
  const double x0 = 12, x1 = W - 12, y0 = 28, y1 = H - 26;
  double hx = x0 + (x1 - x0) * std::log(200.0 / 20) / std::log(1000.0), hy = y0 + (y1 - y0) / 2;
  // the second node is the selected one of a fresh device, so this lone node is a ring in accent 3
  int hxi = int(bx + 1 + hx), hyi = int(by + 1 + hy);
  EXPECT_GT(px.count(hxi - 9, hyi - 9, hxi + 9, hyi + 9, ui::pal[2]), 10) << "the handle's ring";
  // a press 11 px off still takes the handle; 180 px right is a quarter of three decades
  move(bx + hx + 11, by + hy);
  down();
  move(bx + hx + 11 + (x1 - x0) / 3, by + hy);
  up();
  auto n = in->getParams()->Arr("nodes").first;
  EXPECT_NEAR((*n)[0].obj()->Num("f").first, 2000, 0.1);
  // 12 px off misses: nothing moves
  double hx2 = x0 + (x1 - x0) * std::log(2000.0 / 20) / std::log(1000.0);
  drag(bx + hx2, by + hy + 12, bx + hx2 + 100, by + hy + 12);
  n = in->getParams()->Arr("nodes").first;
  EXPECT_NEAR((*n)[0].obj()->Num("f").first, 2000, 0.1);
  // Ctrl-drag up 40 px doubles q
  ui::ui.tmpl.Ctrl = true;
  move(bx + hx2, by + hy);
  down();
  move(bx + hx2, by + hy - 40);
  up();
  ui::ui.tmpl.Ctrl = false;
  n = in->getParams()->Arr("nodes").first;
  EXPECT_NEAR((*n)[0].obj()->Num("q").first, 2, 1e-9);
  EXPECT_NEAR((*n)[0].obj()->Num("f").first, 2000, 0.1);
  // a double click on empty space at the top adds a +12 dB bell
  move(bx + x0 + 30, by + y0);
  down();
  up();
  down();
  up();
  n = in->getParams()->Arr("nodes").first;
  ASSERT_EQ(n->size(), 2u);
  EXPECT_EQ((*n)[0].obj()->Num("g").first, 12);
}

}  // namespace
