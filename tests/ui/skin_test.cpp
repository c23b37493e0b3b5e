// Skins and control shading: what each shading operation draws in each skin.
#include <cmath>

#include "draw.h"

namespace {

// Alpha is left out of the comparison, so a vertex that a shape's soft edge fades to transparent
// still counts as that shape's colour.
bool isColour(const plat::Vertex& v, const std::string& col) {
  ui::rgba c = ui::parseColor(col);
  return std::fabs(v.r - c.r) < 1e-6 && std::fabs(v.g - c.g) < 1e-6 && std::fabs(v.b - c.b) < 1e-6;
}

// Shapes are appended one after another: count the runs of vertices in a colour.
int runs(const Added& a, const std::string& col) {
  // Vertices in the order red, red, blue, red give 2 for red. Two shapes of one colour drawn back
  // to back merge into a single run, so such cases need a vertex count instead.
  int n = 0;
  bool in = false;
  for (auto& v : a.v) {
    bool c = isColour(v, col);
    if (c && !in) n++;
    in = c;
  }
  return n;
}

struct Extent {
  // The box starts inside out, so the first matching vertex sets all four sides. Without a match
  // it stays that way and n stays 0; check n before relying on the sides.
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  int n = 0;
};
Extent extentOf(const Added& a, const std::string& col) {
  Extent e;
  for (auto& v : a.v)
    if (isColour(v, col)) {
      e.x0 = std::min(e.x0, v.x);
      e.y0 = std::min(e.y0, v.y);
      e.x1 = std::max(e.x1, v.x);
      e.y1 = std::max(e.y1, v.y);
      e.n++;
    }
  return e;
}

}  // namespace

struct Skin : DrawTest {
  // The skin has to be assigned before theme() runs, because theme() works out the palette and
  // skin colours from the skin set at that moment.
  void use(const std::string& skin, const std::string& theme = "dark") {
    ui::uiKit.skin = skin;
    ui::uiKit.theme(theme, 1);
  }
  // uiKit is global, so a skin left behind would change what later tests draw.
  void TearDown() override { use("flat"); }
};

TEST_F(Skin, FlatShadesWithOutlinesAndFillsOnly) {
  use("flat");
  // counts takes vertices and triangles: a plain rectangle is 4 and 2.
  EXPECT_EQ(added([&] { c->shade(10, 10, 100, 50); }), counts(0, 0));
  auto el = ui::newEl("list");
  el->R = {0, 0, 100, 100};
  el->CH = 400;
  // Scrolled 50 into 400 with a height of 100, the list hides content both above and below, so
  // drawing nothing here is down to the skin and not to a lack of range.
  el->SY = 50;
  EXPECT_EQ(added([&] { c->scrollShade(*el); }), counts(0, 0));
  Added up = added([&] { c->up("", 10, 10, 40, 20, 0); });
  EXPECT_EQ(runs(up, ui::pal[4]), 1);
  EXPECT_EQ(up.verts, 16u);
  Added plate = added([&] { c->plate("dev", 0, 0, 300, 200, 8); });
  EXPECT_EQ(runs(plate, ui::pal[7]), 1);
  EXPECT_EQ(runs(plate, ui::pal[4]), 1);
  Added pop = added([&] { c->pop(0, 0, 100, 80, 4); });
  EXPECT_EQ(runs(pop, ui::pal[14]), 1);
  EXPECT_EQ(runs(pop, ui::pal[8]), 1);
  EXPECT_EQ(runs(added([&] { c->ghost(0, 0, 50, 20, 3); }), ui::pal[10]), 1);
  Added rule = added([&] { c->rule(0, 10, 50); });
  EXPECT_EQ(rule, counts(4, 2));
  EXPECT_TRUE(isColour(rule.v[0], ui::pal[4]));
  EXPECT_EQ(added([&] { c->rule(0, 10, 0); }), counts(0, 0));
  // A pad fills in slot 4, rounded only above a radius of 2.
  EXPECT_EQ(added([&] { c->pad("", 0, 0, 30, 30, 2); }), counts(4, 2));
  EXPECT_GT(added([&] { c->pad("", 0, 0, 30, 30, 3); }).verts, 4u);
}

TEST_F(Skin, RaisedBodiesLeaveRoomForTheirShadowEdge) {
  use("rack");
  struct Case {
    double h, h2;
  };
  // The body gives up 2 pixels of its height below 32 and 3 from there on: 31 leaves 29, 32 also
  // leaves 29, and 40 leaves 37.
  for (Case k : {Case{31, 29}, Case{32, 29}, Case{40, 37}}) {
    Added a = added([&] { c->up("", 0, 0, 60, k.h, 4); });
    Extent g = extentOf(a, ui::skinCol.upBot);  // the gradient's bottom colour
    ASSERT_GT(g.n, 0);
    EXPECT_FLOAT_EQ(g.y1, float(k.h2 + 0.5)) << k.h;  // the edge of its ramp
    EXPECT_EQ(runs(a, ui::skinCol.edge), 1);
  }
  // An outline of its own is drawn over the gradient part only.
  Added own = added([&] { c->up("#ff0000", 0, 0, 60, 40, 4); });
  // At a height of 40 the gradient part ends at 37, and half a pixel of soft edge makes 37.5. An
  // outline around the full height would reach beyond 40.
  EXPECT_FLOAT_EQ(extentOf(own, "#ff0000").y1, 37.5f);
  // The skin's own outline (slot 4) adds nothing.
  EXPECT_EQ(runs(added([&] { c->up(ui::pal[4], 0, 0, 60, 40, 4); }), ui::pal[4]), 0);
}

TEST_F(Skin, SunkenFieldsBySize) {
  use("rack");
  // The two outlines follow each other, each a ring of four corner arcs.
  int one = extentOf(added([&] { c->down("", 0, 0, 47, 40, 2); }), ui::skinCol.wellEdge).n;
  // The second outline appears at 48 by 32 but not at 47 by 40, which is too narrow although
  // taller. Both rings share one colour and would form a single run, so vertices are compared;
  // with equal radii the rings have equal counts, hence exactly double.
  int two = extentOf(added([&] { c->down("", 0, 0, 48, 32, 2); }), ui::skinCol.wellEdge).n;
  EXPECT_GT(one, 0);
  EXPECT_EQ(two, 2 * one);
  use("soft");
  EXPECT_EQ(runs(added([&] { c->down("", 0, 0, 60, 20, 2); }), ui::skinCol.wellHi), 1);
  Added own = added([&] { c->down("#00ff00", 0, 0, 60, 20, 2); });
  EXPECT_EQ(runs(own, ui::skinCol.wellHi), 0);  // an outline of its own: no highlight line
  EXPECT_EQ(runs(own, ui::skinCol.wellEdge), 0);
  EXPECT_EQ(runs(own, "#00ff00"), 1);
  use("bevel");
  Added b = added([&] { c->down("", 0, 0, 60, 20, 2); });
  EXPECT_EQ(b, counts(4 + 4 * 4, 2 + 4 * 2));  // a fill and four strips
}

TEST_F(Skin, PlatesGetScrewsOnlyWhenLargeEnough) {
  use("rack");
  c->beginSize(1000, 1000);
  struct Case {
    std::string kind;
    double w, h;
    int screws;
  };
  // Both limits are inclusive and must hold together: 240 by 120 has screws, while one pixel less
  // either way has none. The other kinds get none at any size tried here.
  const Case cases[] = {{"dev", 240, 120, 4}, {"dev", 239, 120, 0}, {"dev", 300, 119, 0}, {"bar", 900, 300, 0}, {"pane", 900, 300, 0}};
  for (const Case& k : cases) {
    Added a = added([&] { c->plate(k.kind, 0, 0, k.w, k.h, 8); });
    // Four screws only count as four runs because something in another colour is drawn between
    // them.
    EXPECT_EQ(runs(a, ui::skinCol.screw), k.screws) << k.kind << " " << k.w << "x" << k.h;
  }
  EXPECT_EQ(c->LineCap, "butt") << "the screw slot's square caps do not stay behind";
}

TEST_F(Skin, PopupsShadeAndHighlight) {
  use("soft");
  Added a = added([&] { c->pop(100, 100, 200, 150, 4); });
  Extent hi = extentOf(a, ui::skinCol.hi);
  // The highlight keeps clear of the rounded corners: radius 4 plus 2 more pixels at each end, so
  // it runs from 106 to 294, one pixel below the top edge.
  EXPECT_FLOAT_EQ(hi.x0, 100 + 4 + 2);
  EXPECT_FLOAT_EQ(hi.x1, 300 - 6);
  EXPECT_FLOAT_EQ(hi.y0, 101);
  // The shadow: black, inner corners at 0.55, fading to 0 over 28 pixels.
  ASSERT_GE(a.v.size(), 8u);
  // The shadow's inner rectangle is the popup inset by 8 and moved down by 10: its top is 100 + 8
  // + 10 = 118 and its bottom 250 - 8 + 10 = 252. The outer left edge is 108 - 28 = 80.
  EXPECT_FLOAT_EQ(a.v[0].x, 108);
  EXPECT_FLOAT_EQ(a.v[0].y, 118);
  EXPECT_FLOAT_EQ(a.v[0].a, 0.55f);
  EXPECT_FLOAT_EQ(a.v[2].y, 252);
  EXPECT_FLOAT_EQ(a.v[4].x, 80);
  EXPECT_FLOAT_EQ(a.v[4].a, 0);
  // Four inner and four outer corners make 8 vertices; the centre takes 2 triangles and each of
  // the four sides 2 more, 10 in all.
  EXPECT_EQ(added([&] { c->shade(0, 0, 50, 50); }), counts(8, 10));
  use("bevel");
  EXPECT_EQ(added([&] { c->shade(0, 0, 50, 50); }), counts(0, 0));
}

TEST_F(Skin, ScrollShadowsGrowWithTheScrolledDistance) {
  use("rack");
  auto el = ui::newEl("list");
  el->R = {0, 0, 100, 80};
  el->CH = 400;
  struct Case {
    double sy;
    size_t verts;
    float top, bottom;  // heights of the two shadows
  };
  // The range is 400 - 80 = 320. Each shadow is as high as the distance left to scroll on its
  // side, up to 20: at 315 there are 315 above, capped to 20, and 5 below. A side with nothing
  // hidden adds no quad, so both ends have 4 vertices instead of 8.
  const Case cases[] = {{0, 4, 0, 20}, {5, 8, 5, 20}, {20, 8, 20, 20}, {300, 8, 20, 20}, {315, 8, 20, 5}, {320, 4, 20, 0}};
  for (const Case& k : cases) {
    el->SY = k.sy;
    Added a = added([&] { c->scrollShade(*el); });
    ASSERT_EQ(a.verts, k.verts) << k.sy;
    // Without a top shadow, v[2] belongs to the bottom one, so its height must not be checked
    // here.
    if (k.top > 0) {
      EXPECT_FLOAT_EQ(a.v[2].y, k.top) << k.sy;
    }
    if (k.bottom > 0) {
      // The bottom shadow is appended last, so its first vertex is four from the end whether or
      // not a top shadow precedes it. At 315 that vertex lies at 80 - 5 = 75.
      EXPECT_FLOAT_EQ(a.v[a.verts - 4].y, 80 - k.bottom) << k.sy;
    }
  }
}

TEST_F(Skin, CapsUseTheirOwnColour) {
  use("bevel");
  Added a = added([&] { c->cap("#cc3300", 0, 0, 30, 20, 2); });
  // The body is filled first, so the very first vertex carries the cap's own colour and the edges
  // come on top of it.
  EXPECT_TRUE(isColour(a.v[0], "#cc3300"));
  EXPECT_EQ(runs(a, ui::capOf("#cc3300").light), 1);
  use("rack");
  Added r = added([&] { c->cap("#cc3300", 0, 0, 30, 20, 2); });
  EXPECT_EQ(runs(r, ui::capOf("#cc3300").dark), 1);
  EXPECT_EQ(runs(r, ui::skinCol.edge), 1);
  use("flat");
  Added f = added([&] { c->cap("#cc3300", 0, 0, 30, 20, 0); });
  // With radius 0 the flat cap is one plain rectangle, with no outline or shading added.
  EXPECT_EQ(f, counts(4, 2));
}
