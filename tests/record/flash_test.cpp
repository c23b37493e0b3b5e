// The highlight a focused lane flashes over its device: strongest at the edge, clear inside the
// 22-pixel band, with a thin outline, fading out over 1.1 s.
#include <gtest/gtest.h>

#include <cmath>

#include "record/auto.h"
#include "ui/paint.h"

namespace {

struct Flash : PaintFixture {
  double at = 10000;
  void SetUp() override {
    PaintFixture::SetUp();
    auto e = ui::newEl("frame");
    e->R = {0, 0, 200, 100};
    e->Paint = [this](ui::Ctx& c, ui::El& el) { record::drawFlash(c, "#ff8000", el.R.W, el.R.H, 8, at); };
    ui::ui.body->Add(e);
  }
  // The red channel of a pixel (the colour's strongest).
  int red(const Pixels& px, int x, int y) { return px.at(x, y)[0]; }
};

TEST_F(Flash, FadesFromTheEdgeAndOverTime) {
  struct Case {
    double ms;
    bool lit;
  };
  int last = 256;
  for (auto k : {Case{0, true}, Case{400, true}, Case{900, true}, Case{1100, false}, Case{-10, false}}) {
    ui::fixedNow = at + k.ms;
    auto px = paint(200, 100);
    const int edge = red(px, 4, 50), band = red(px, 15, 50), mid = red(px, 100, 50);
    EXPECT_EQ(mid, 0) << k.ms << ": nothing inside the band";
    if (!k.lit) {
      EXPECT_EQ(px.inked(0, 0, 200, 100), 0) << k.ms;
      continue;
    }
    EXPECT_GT(edge, band) << k.ms << ": strongest at the edge";
    EXPECT_GT(band, 0) << k.ms;
    EXPECT_EQ(red(px, 30, 50), 0) << k.ms << ": the band is 22 pixels";
    // The outline, on the frame's first pixel.
    EXPECT_GT(red(px, 0, 50), edge) << k.ms;
    EXPECT_LT(edge, last) << k.ms << ": fainter as it ages";
    last = edge;
  }
  // Half the colour's strength at the very edge when it starts: (1 - 0)^2 / 2.
  ui::fixedNow = at;
  auto px = paint(200, 100);
  EXPECT_NEAR(px.at(1, 50)[3], 255 / 2.0 * (1 - 1 / 22.0), 14);
}

TEST_F(Flash, NothingWithoutAColour) {
  auto e = ui::ui.body->Kids[0];
  e->Paint = [this](ui::Ctx& c, ui::El& el) { record::drawFlash(c, "", el.R.W, el.R.H, 8, at); };
  auto px = paint(200, 100);
  EXPECT_EQ(px.inked(0, 0, 200, 100), 0);
}

}  // namespace
