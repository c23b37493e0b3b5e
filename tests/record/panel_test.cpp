// The frozen panel as painted headless: its texts, progress bar and button in their palette
// slots, and the input it takes from the devices under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "record/freeze.h"
#include "ui/paint.h"

namespace {

struct Panel : PaintFixture {
  song::TrackP t;
  ui::ElP el;
  void SetUp() override {
    PaintFixture::SetUp();
    record::freezeReset();
    t = std::make_shared<song::Track>();
    t->name = "pad";
    t->dev = "xn-2";
    el = record::frozenPanel(*t);
    el->R = {0, 0, 400, 200};
    el->Hidden = false;
    ui::ui.body->Add(el);
  }
  void TearDown() override {
    el.reset();
    t.reset();
    record::freezeReset();
    PaintFixture::TearDown();
  }
};

// Whether a pixel shows the colour at some coverage of at least `least` over the black
// background: every channel the colour's own times one factor.
bool tinted(const Pixels& px, int x, int y, const std::string& colour, double least = 0.35) {
  ui::rgba c = ui::parseColor(colour);
  auto p = px.at(x, y);
  const double k = std::max({p[0] / 255.0 / std::max(double(c.r), 1e-3), p[1] / 255.0 / std::max(double(c.g), 1e-3),
                             p[2] / 255.0 / std::max(double(c.b), 1e-3)});
  if (k < least || k > 1.05) return false;
  return std::abs(p[0] - c.r * 255 * k) <= 6 && std::abs(p[1] - c.g * 255 * k) <= 6 && std::abs(p[2] - c.b * 255 * k) <= 6;
}

// The brightest pixel of a region is the colour: a text painted in it, whose strokes cover some
// pixels fully, and in no brighter slot.
bool textIn(const Pixels& px, int x0, int y0, int x1, int y1, const std::string& colour, int tol = 15) {
  std::array<int, 4> best{0, 0, 0, 0};
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) {
      auto p = px.at(x, y);
      if (p[0] + p[1] + p[2] > best[0] + best[1] + best[2]) best = p;
    }
  ui::rgba c = ui::parseColor(colour);
  return std::abs(best[0] - c.r * 255) <= tol && std::abs(best[1] - c.g * 255) <= tol && std::abs(best[2] - c.b * 255) <= tol;
}

// Pixels of a row from x0 on that show the colour at full coverage.
int run(const Pixels& px, int y, int x0, int x1, const std::string& colour) {
  int n = 0;
  for (int x = x0; x < x1; x++) n += tinted(px, x, y, colour, 0.95);
  return n;
}

TEST_F(Panel, FreezingShowsItsProgressAndACancelButton) {
  t->freezing = true;
  t->frzDone = 3;
  t->frzTotal = 8;
  auto px = paint(400, 200);
  // The background, and the outline along the left edge.
  EXPECT_TRUE(px.is(20, 190, ui::pal[7]));
  for (int y : {20, 100, 180}) EXPECT_TRUE(tinted(px, 0, y, ui::pal[0])) << y;
  // The progress bar 20 px under the middle, 180 x 2: 3/8 of it filled, the rest its track.
  for (int y : {110, 111}) {
    EXPECT_NEAR(run(px, y, 100, 300, ui::pal[0]), 180 * 3 / 8.0, 1.5) << y;
    EXPECT_NEAR(run(px, y, 100, 300, ui::pal[4]), 180 * 5 / 8.0, 1.5) << y;
  }
  EXPECT_EQ(run(px, 109, 100, 300, ui::pal[0]) + run(px, 112, 100, 300, ui::pal[4]), 0) << "two pixels high";
  EXPECT_TRUE(tinted(px, 111, 110, ui::pal[0], 0.95)) << "the filled part starts the bar";
  // The button's outline, 120 x 28 from 60 left of the middle and 20 under it.
  for (int y : {124, 134, 144}) EXPECT_TRUE(tinted(px, 140, y, ui::pal[6])) << y;
  for (int y : {124, 134, 144}) EXPECT_TRUE(tinted(px, 259, y, ui::pal[6])) << y;
  for (int x : {150, 200, 250}) EXPECT_TRUE(tinted(px, x, 120, ui::pal[6])) << x;
  EXPECT_FALSE(tinted(px, 200, 134, ui::pal[6])) << "an outline, not a filled box";
  // The label above, the chain line, the message and the button's text, each in its slot.
  EXPECT_TRUE(textIn(px, 120, 48, 280, 66, ui::pal[0])) << "freezing 3/8";
  EXPECT_TRUE(textIn(px, 150, 74, 250, 90, ui::pal[5])) << "the chain";
  EXPECT_TRUE(textIn(px, 100, 94, 300, 106, ui::pal[5])) << "the message";
  EXPECT_TRUE(textIn(px, 170, 126, 230, 142, ui::pal[6])) << "cancel";
}

TEST_F(Panel, FrozenHasNoProgressBar) {
  t->frozen = true;
  t->frzDone = 8;
  t->frzTotal = 8;
  auto px = paint(400, 200);
  EXPECT_EQ(run(px, 110, 100, 300, ui::pal[0]) + run(px, 110, 100, 300, ui::pal[4]), 0);
  EXPECT_TRUE(textIn(px, 120, 48, 280, 66, ui::pal[0])) << "frozen";
  EXPECT_TRUE(textIn(px, 165, 126, 235, 142, ui::pal[6])) << "unfreeze";
}

// Every pointer event on the panel stops there; a press on the button (bounds included) cancels
// the freeze, a press beside it does nothing.
TEST_F(Panel, TakesTheInputOfTheDevicesUnderIt) {
  t->freezing = true;
  t->frzTotal = 4;
  int seen = 0;
  for (const char* n : {"pointerdown", "pointermove", "pointerup"})
    ui::ui.body->Listen(n, [&seen](ui::Ev&) { seen++; });
  paint(400, 200);
  struct Press {
    double x, y;
    bool cancels;
  };
  for (auto p : {Press{139, 134, false}, Press{200, 150, false}, Press{140, 120, true}}) {
    t->freezing = true;
    move(p.x, p.y);
    down();
    up();
    EXPECT_EQ(!t->freezing, p.cancels) << p.x << "," << p.y;
  }
  EXPECT_EQ(seen, 0) << "nothing reached the page under the panel";
}

}  // namespace
