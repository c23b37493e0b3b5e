// The drag ghost and the tooltip: wrapping, placement at the window's edges, and what is painted.
#include "paint.h"
#include "ui/input.h"

namespace {

// The corners start inverted, far right for the minimum and -1 for the maximum, so the first
// painted pixel replaces both. A picture without such a pixel keeps x1 at -1, which the tests
// below read as "nothing painted".
struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};

// The extent of everything painted with at least half coverage.
Box extent(const Pixels& p) {
  Box b;
  for (int y = 0; y < p.h; y++)
    for (int x = 0; x < p.w; x++)
      if (p.at(x, y)[3] >= 128) {
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        // The right and bottom edges are exclusive, so x1 - x0 is a width in pixels: one painted
        // pixel at x = 5 gives 5 and 6.
        b.x1 = std::max(b.x1, x + 1);
        b.y1 = std::max(b.y1, y + 1);
      }
  return b;
}

std::string word(size_t n, char c) { return std::string(n, c); }

}  // namespace

TEST(TipLines, GreedyWrappingAtThreeHundredTwentyPixels) {
  ASSERT_EQ(ui::loadFonts(), "");
  // 6.82 pixels a character in the tooltip's face: 46 characters fit a line.
  double per = ui::textW("a", ui::uiFont);
  // 46 characters take 313.7 pixels and 47 take 320.5, which is past the limit of 320.
  ASSERT_NEAR(per, 6.82, 1e-3);
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  // c5 holds four letters, so that 20 + 1 + 20 + 1 + 4 makes exactly the 46 that fit.
  std::string a = word(20, 'a'), b = word(20, 'b'), c6 = word(6, 'c'), c5 = word(4, 'c');
  const std::vector<Case> cases = {
      {"tempo", {"tempo"}},
      {a + " " + b + " " + c6, {a + " " + b, c6}},  // 48 characters: the third word wraps
      {a + " " + b + " " + c5, {a + " " + b + " " + c5}},  // 46 fit
      {"  drive:\n\nhow  hard\tthe input is driven ",
       {"drive: how hard the input is driven"}},
      {word(60, 'x') + " end", {word(60, 'x'), "end"}},  // a long word stays whole
      {"   \n\t ", {}},
      {"", {}},
  };
  for (auto& k : cases) EXPECT_EQ(ui::tipLines(k.text), k.want) << k.text;
}

struct Tip : PaintFixture {
  ui::ElP target;
  void SetUp() override {
    PaintFixture::SetUp();
    target = box(ui::ui.body, 0, 0, 800, 600, "page");
    ui::ui.layoutDone();
    // The ghost's state is global and would otherwise carry over from an earlier test.
    ui::ghostOn = false;
    ui::ghostText.clear();
  }
  void TearDown() override {
    ui::uiKit.zoom = 1;
    ui::ghostOn = false;
    PaintFixture::TearDown();
  }
  // Rests the pointer at (x, y) long enough for the tooltip, then paints only the overlays.
  Pixels tipAt(double x, double y, const std::string& title, double zoom = 1) {
    target->Title = title;
    ui::uiKit.zoom = zoom;
    move(x, y);
    ui::fixedNow += 700;
    ui::ElP saved = target;
    ui::ui.body->SetKids({});  // the page itself paints nothing; hover and title stay
    Pixels p = paint(800, 600, [&](ui::Ctx& c) {
      // paint() hands over a context with scale 1, so the zoom has to be set here as well as in
      // uiKit.
      c.setTransform(zoom, 0, 0);
      ui::paintGhost(c);
      ui::paintTip(c);
    });
    // The page goes back into the tree so that a further tipAt() in the same test finds it under
    // the pointer.
    ui::ui.body->Add(saved);
    return p;
  }
};

TEST_F(Tip, OneShortWordGivesTheSmallestBox) {
  Pixels p = tipAt(100, 100, "tempo");
  Box b = extent(p);
  double w = ui::textW("tempo", ui::uiFont) + 18;
  // The box hangs 12 right of the pointer and 20 below it.
  EXPECT_NEAR(b.x0, 112, 1);
  EXPECT_NEAR(b.y0, 120, 1);
  EXPECT_NEAR(b.x1 - b.x0, w, 1.5);
  EXPECT_NEAR(b.y1 - b.y0, 25.4, 1.5);
  EXPECT_GT(p.count(b.x0, b.y0, b.x1, b.y1, ui::pal[7]), 100);  // filled in slot 7
}

TEST_F(Tip, EdgesPushTheBoxInsideTheWindow) {
  std::string three = word(20, 'a') + " " + word(20, 'b') + " " + word(6, 'c');
  double d2 = ui::textW(word(20, 'a') + " " + word(20, 'b'), ui::uiFont);
  struct Case {
    std::string name;
    double px, py;
    std::string text;
    double x, y, w, h;
  };
  // Each line adds 15.4 to a height of 10, so no lines leave 18 by 10. At y = 570 the box would
  // end at 615.4, past the window, so it goes 8 above the pointer instead. A w of 0 means the
  // width is not compared.
  const std::vector<Case> cases = {
      {"two lines", 100, 100, three, 112, 120, d2 + 18, 40.8},
      {"near the bottom", 100, 570, "tempo", 112, 570 - 25.4 - 8, 0, 25.4},
      {"near the right", 790, 100, "tempo", 800 - 8 - (ui::textW("tempo", ui::uiFont) + 18), 120, 0,
       25.4},
      {"near the left", 2, 100, "tempo", 14, 120, 0, 25.4},
      {"only white space", 100, 100, "   ", 112, 120, 18, 10},
  };
  for (auto& c : cases) {
    Box b = extent(tipAt(c.px, c.py, c.text));
    EXPECT_NEAR(b.x0, c.x, 1) << c.name;
    EXPECT_NEAR(b.y0, c.y, 1) << c.name;
    if (c.w > 0) {
      EXPECT_NEAR(b.x1 - b.x0, c.w, 1.5) << c.name;
    }
    EXPECT_NEAR(b.y1 - b.y0, c.h, 1.5) << c.name;
  }
}

TEST_F(Tip, ZoomScalesTheBoxAndItsPlace) {
  Box b = extent(tipAt(100, 100, "tempo", 2));
  // At zoom 2 the pointer's 100 is 50 in layout units. The offset of 12 is added there and the sum
  // is doubled: 124.
  EXPECT_NEAR(b.x0, 2 * (12 + 50), 2);
  EXPECT_NEAR(b.y0, 2 * (20 + 50), 2);
  EXPECT_NEAR(b.y1 - b.y0, 2 * 25.4, 2);
}

TEST_F(Tip, NoTooltipBeforeThePointerHasRested) {
  target->Title = "tempo";
  move(100, 100);
  // One millisecond short of the 700 that tipAt() waits.
  ui::fixedNow += 699;
  Pixels early = paint(800, 600, [](ui::Ctx& c) { ui::paintTip(c); });
  EXPECT_EQ(extent(early).x1, -1);
}

TEST_F(Tip, TheGhostHangsWhereTheDragPutIt) {
  ui::ghostText = "clip 4 bars";
  Pixels off = tipAt(400, 300, "");
  // A ghost text alone paints nothing while ghostOn is false, and the empty title gives no tooltip
  // either.
  EXPECT_EQ(extent(off).x1, -1);
  ui::ghostOn = true;
  ui::ghostX = 50;
  ui::ghostY = 60;
  Pixels on = tipAt(400, 300, "");
  Box b = extent(on);
  // The ghost stands at ghostX and ghostY without an offset, whatever the pointer's place, here
  // (400, 300).
  EXPECT_NEAR(b.x0, 50, 1);
  EXPECT_NEAR(b.y0, 60, 1);
  EXPECT_NEAR(b.x1 - b.x0, ui::textW("clip 4 bars", ui::monoFont) + 18, 1.5);
  EXPECT_NEAR(b.y1 - b.y0, 25.4, 1.5);
  // Its text in slot 6, over the fill in slot 7.
  int bright = 0;
  for (int y = b.y0 + 3; y < b.y1 - 3; y++)
    for (int x = b.x0 + 3; x < b.x1 - 3; x++) bright += on.at(x, y)[0] > 150;
  EXPECT_GT(bright, 5);
}
