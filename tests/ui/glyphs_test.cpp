// Vector glyphs: the stroke helpers, where each glyph draws, and the state a glyph leaves.
#include <cmath>

#include "draw.h"
#include "paint.h"
#include "ui/glyphs.h"

namespace {

struct Named {
  const char* name;
  void (*fn)(ui::Ctx&, const std::string&);
};
const std::vector<Named> all = {
    {"keys", ui::gKeys},       {"steps", ui::gSteps},     {"table", ui::gTable},
    {"shuffle", ui::gShuffle}, {"undo", ui::gUndo},       {"power", ui::gPower},
    {"stop", ui::gStop},       {"metro", ui::gMetro},     {"snow", ui::gSnow},
    {"folder", ui::gFolder},   {"reverse", ui::gReverse}, {"trash", ui::gTrash},
    {"plus", ui::gPlus},       {"minus", ui::gMinus},     {"repeat", ui::gRepeat},
    {"prev", ui::gPrev},       {"evolve", ui::gEvolve},   {"next", ui::gNext},
};

// The glyph box as a button sets it up, at (ox, oy).
void frame(ui::Ctx& c, double ox, double oy) {
  c.tx += ox;
  c.ty += oy;
  c.LineWidth = 1;
  c.LineCap = "square";
  c.LineJoin = "miter";
}

}  // namespace

using GlyphStrokes = DrawTest;

TEST_F(GlyphStrokes, PolylinesTakeCoordinatePairs) {
  Added four = added([&] { ui::gl(*c, "#ffffff", {0, 0, 10, 0, 10, 10}); });
  Added odd = added([&] { ui::gl(*c, "#ffffff", {0, 0, 10, 0, 10, 10, 5}); });
  EXPECT_EQ(odd, four);
  for (size_t i = 0; i < four.v.size(); i++) {
    EXPECT_EQ(odd.v[i].x, four.v[i].x);
    EXPECT_EQ(odd.v[i].y, four.v[i].y);
  }
  EXPECT_EQ(added([&] { ui::gl(*c, "#ffffff", {3}); }), counts(0, 0));
  EXPECT_EQ(added([&] { ui::gl(*c, "#ffffff", std::vector<double>{}); }), counts(0, 0));
  // Closed outlines stroke the joining segment too.
  Added open = added([&] { ui::gl(*c, "#ffffff", {2, 2, 12, 2, 12, 12}); });
  Added closed = added([&] { ui::gPoly(*c, "#ffffff", {2, 2, 12, 2, 12, 12}); });
  EXPECT_GT(closed.tris, open.tris);
}

TEST_F(GlyphStrokes, ArcsReplaceThePathAndGlyphsKeepTheirColour) {
  c->BeginPath();
  c->MoveTo(0, 0);
  c->LineTo(50, 50);
  ui::gArc(*c, "#ff0000", 8, 8, 5, 0, M_PI);
  ASSERT_EQ(c->pathLen, 1u);
  EXPECT_NEAR(c->path[0].p.front().x, 13, 1e-9);
  EXPECT_EQ(c->StrokeStyle, "#ff0000");
  for (auto& g : all) {
    c->StrokeStyle = c->FillStyle = "#000000";
    g.fn(*c, "#abcdef");
    EXPECT_EQ(c->StrokeStyle, "#abcdef") << g.name;
  }
  c->FillStyle = "#000000";
  ui::gKeys(*c, "#abcdef");
  EXPECT_EQ(c->FillStyle, "#abcdef");
}

using Glyphs = PaintFixture;

TEST_F(Glyphs, EveryGlyphDrawsInsideItsBox) {
  for (auto& g : all) {
    Pixels p = paint(32, 32, [&](ui::Ctx& c) {
      frame(c, 8, 8);
      g.fn(c, "#ffffff");
    });
    int inside = p.inked(8, 8, 24, 24), total = p.inked(0, 0, 32, 32);
    EXPECT_GT(inside, 10) << g.name;
    EXPECT_EQ(total, inside) << g.name;
  }
}

TEST_F(Glyphs, MirroredPairsAndTelltalePixels) {
  auto draw = [&](void (*fn)(ui::Ctx&, const std::string&)) {
    return paint(16, 16, [&](ui::Ctx& c) {
      frame(c, 0, 0);
      fn(c, "#ffffff");
    });
  };
  // Previous and next mirror each other about x = 8: the same ink, centred opposite. (The
  // headless renderer puts triangle corners on whole pixels, so compare sums, not pixels.)
  Pixels prev = draw(ui::gPrev), next = draw(ui::gNext);
  double cp = 0, cn = 0, sp = 0, sn = 0;
  for (int y = 0; y < 16; y++) {
    for (int x = 0; x < 16; x++) {
      double a = prev.at(x, y)[3], b = next.at(x, y)[3];
      sp += a;
      sn += b;
      cp += a * (x + 0.5);
      cn += b * (x + 0.5);
    }
  }
  ASSERT_GT(sp, 255 * 8);
  EXPECT_NEAR(sp, sn, 0.1 * sp);
  EXPECT_NEAR(cp / sp + cn / sn, 16, 1.5);
  EXPECT_LT(cp / sp, 8);
  // The power sign is open at the top and closed at the bottom.
  Pixels power = draw(ui::gPower);
  EXPECT_EQ(power.inked(6, 3, 7, 4), 0);
  EXPECT_EQ(power.inked(9, 3, 10, 4), 0);
  EXPECT_GT(power.inked(7, 12, 9, 15), 0);
  // The piano keys' black keys are filled; a cell of the step grid is lit, its neighbour is not.
  Pixels keys = draw(ui::gKeys);
  EXPECT_TRUE(keys.is(5, 5, "#ffffff"));
  EXPECT_EQ(keys.inked(3, 4, 4, 8), 0);
  Pixels steps = draw(ui::gSteps);
  EXPECT_TRUE(steps.is(2, 5, "#ffffff"));   // first cell of the top row, lit
  EXPECT_LT(steps.at(6, 5)[3], 200);       // second, only outlined
}
