// Vector glyphs: the stroke helpers, where each glyph draws, the ink of a few glyphs against their
// drawing as a path text, and the state a glyph leaves.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>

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

namespace {

// A glyph's drawing as a path text: "L x,y x,y ..." a line, "O x,y ..." an outline, "A cx,cy r
// from to" an arc in degrees, "R x,y w,h" a filled rectangle; ";" between them. Units of the
// 16 x 16 box.
struct GlyphPath {
  struct Seg {
    ui::pt a, b;
  };
  struct Mark {
    ui::pt at, across;  // a point on a stroke's centre line and the unit normal there
  };
  struct Corner {
    ui::pt at;
    double reach;  // how far a square cap or a mitre reaches from it (the line is one unit wide)
  };
  std::vector<Seg> segs;  // arcs in one-degree steps
  std::vector<Corner> corners;  // where strokes end or turn
  std::vector<std::array<double, 4>> rects;
  std::vector<Mark> marks;
};

GlyphPath readPath(const std::string& text) {
  GlyphPath g;
  std::stringstream all(text);
  std::string part;
  auto point = [](const std::string& s) {
    ui::pt p{};
    std::sscanf(s.c_str(), "%lf,%lf", &p.x, &p.y);
    return p;
  };
  auto line = [&g](const std::vector<ui::pt>& l, int markEvery) {
    for (size_t i = 0; i + 1 < l.size(); i++) {
      ui::pt a = l[i], b = l[i + 1], n = ui::norm(a.y - b.y, b.x - a.x);
      g.segs.push_back({a, b});
      if (i % size_t(markEvery) == 0)
        for (double t : {0.0, 0.5, 1.0})
          g.marks.push_back({{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)}, n});
    }
  };
  while (std::getline(all, part, ';')) {
    std::stringstream in(part);
    std::string op, w;
    if (!(in >> op)) continue;
    std::vector<std::string> args;
    while (in >> w) args.push_back(w);
    if (op == "L" || op == "O") {
      std::vector<ui::pt> l;
      for (auto& a : args) l.push_back(point(a));
      bool closed = op == "O";
      size_t n = l.size();
      for (size_t i = 0; i < n; i++) {
        // An open end has a square cap; a turn has a mitre of half the width over the sine of
        // half its angle.
        double reach = std::sqrt(0.5);
        if (closed || (i > 0 && i + 1 < n)) {
          ui::pt a = l[(i + n - 1) % n], b = l[i], c = l[(i + 1) % n];
          ui::pt u = ui::norm(a.x - b.x, a.y - b.y), v = ui::norm(c.x - b.x, c.y - b.y);
          double half = std::acos(std::clamp(u.x * v.x + u.y * v.y, -1.0, 1.0)) / 2;
          reach = 0.5 / std::max(std::sin(half), 0.25);
        }
        g.corners.push_back({l[i], reach});
      }
      if (closed) l.push_back(l.front());
      line(l, 1);
    } else if (op == "A") {
      ui::pt c = point(args.at(0));
      double r = std::stod(args.at(1)), a0 = std::stod(args.at(2)), a1 = std::stod(args.at(3));
      std::vector<ui::pt> l;
      int n = int(std::ceil(std::fabs(a1 - a0)));
      for (int j = 0; j <= n; j++) {
        double a = (a0 + (a1 - a0) * j / n) * M_PI / 180;
        l.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
      }
      line(l, 15);
      g.corners.push_back({l.front(), std::sqrt(0.5)});
      g.corners.push_back({l.back(), std::sqrt(0.5)});
    } else if (op == "R") {
      ui::pt o = point(args.at(0)), s = point(args.at(1));
      g.rects.push_back({o.x, o.y, s.x, s.y});
    }
  }
  return g;
}

double segDist(ui::pt p, ui::pt a, ui::pt b) {
  double dx = b.x - a.x, dy = b.y - a.y, l = dx * dx + dy * dy;
  double t = l > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / l, 0.0, 1.0) : 0;
  return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

// Whether ink at the point belongs to the path: within half the line width of a stroke, within a
// square cap's or a mitre's reach of where a stroke ends or turns, or inside a fill; each with a
// quarter unit more for the soft edge and pixels.
bool onPath(const GlyphPath& g, ui::pt p) {
  for (auto& s : g.segs)
    if (segDist(p, s.a, s.b) <= 0.75) return true;
  for (auto& c : g.corners)
    if (std::hypot(p.x - c.at.x, p.y - c.at.y) <= c.reach + 0.25) return true;
  for (auto& r : g.rects)
    if (p.x >= r[0] - 0.25 && p.x <= r[0] + r[2] + 0.25 && p.y >= r[1] - 0.25 &&
        p.y <= r[1] + r[3] + 0.25)
      return true;
  return false;
}

// The snowflake as its description reads: three lines through the centre, two branches at each
// point 3.6 from the centre.
std::string snowText() {
  std::string t;
  char buf[160];
  for (double a : {90.0, 30.0, 150.0}) {
    double r = a * M_PI / 180;
    std::snprintf(buf, sizeof buf, "L %.9f,%.9f %.9f,%.9f;", 8 - 6 * std::cos(r), 8 - 6 * std::sin(r),
                  8 + 6 * std::cos(r), 8 + 6 * std::sin(r));
    t += buf;
    for (double out : {a + 180, a}) {
      double o = out * M_PI / 180, bx = 8 + 3.6 * std::cos(o), by = 8 + 3.6 * std::sin(o);
      for (double turn : {45.0, -45.0}) {
        double b = o + turn * M_PI / 180;
        std::snprintf(buf, sizeof buf, "L %.9f,%.9f %.9f,%.9f;", bx, by, bx + 2 * std::cos(b),
                      by + 2 * std::sin(b));
        t += buf;
      }
    }
  }
  return t;
}

}  // namespace

TEST_F(Glyphs, InkFollowsThePathText) {
  struct Case {
    const char* name;
    void (*fn)(ui::Ctx&, const std::string&);
    std::string path;
  };
  const Case cases[] = {
      {"table", ui::gTable,
       "O 1.5,2.5 14.5,2.5 14.5,13.5 1.5,13.5; L 1.5,5.5 14.5,5.5; L 1.5,8.5 14.5,8.5;"
       "L 1.5,11.0 14.5,11.0; L 5.5,2.5 5.5,13.5; L 10.0,2.5 10.0,13.5"},
      {"steps", ui::gSteps,
       "R 1,3 3,4; O 1.5,3.5 3.5,3.5 3.5,6.5 1.5,6.5; O 5.5,3.5 7.5,3.5 7.5,6.5 5.5,6.5;"
       "R 9,3 3,4; O 9.5,3.5 11.5,3.5 11.5,6.5 9.5,6.5; O 13.5,3.5 15,3.5 15,6.5 13.5,6.5;"
       "O 1.5,9.5 3.5,9.5 3.5,12.5 1.5,12.5; R 5,9 3,4; O 5.5,9.5 7.5,9.5 7.5,12.5 5.5,12.5;"
       "O 9.5,9.5 11.5,9.5 11.5,12.5 9.5,12.5; R 13,9 2.5,4; O 13.5,9.5 15,9.5 15,12.5 13.5,12.5"},
      {"power", ui::gPower, "A 8,8.5 5 -55 235; L 8,2.5 8,8"},
      {"undo", ui::gUndo,
       "L 4.5,6.5 9.5,6.5; A 9.5,9.5 3 -90 90; L 9.5,12.5 6,12.5; L 7,4 4.5,6.5 7,9"},
      {"metro", ui::gMetro, "O 6.5,2.5 9.5,2.5 12.5,13.5 3.5,13.5; L 8,11 12.5,4.5"},
      {"snow", ui::gSnow, snowText()},
      {"reverse", ui::gReverse, "O 11,3.5 4,8 11,12.5"},
  };
  // Eight device pixels a unit: a stroke is eight pixels wide, solid for three and a half on
  // either side of its centre line.
  const double k = 8, o = 16;
  const int side = 160;
  for (const Case& cs : cases) {
    GlyphPath g = readPath(cs.path);
    Pixels p = paint(side, side, [&](ui::Ctx& c) {
      c.setTransform(k, o, o);
      frame(c, 0, 0);
      cs.fn(c, "#ffffff");
    });
    auto alpha = [&](double x, double y) {
      return p.at(int(std::floor(k * x + o)), int(std::floor(k * y + o)))[3];
    };
    for (const auto& m : g.marks)
      for (double d : {-2 / k, 2 / k})
        EXPECT_GE(alpha(m.at.x + d * m.across.x, m.at.y + d * m.across.y), 250)
            << cs.name << ": the stroke through (" << m.at.x << ", " << m.at.y << ") is not there";
    for (auto& r : g.rects)
      for (double fx : {0.25, 0.5, 0.75})
        for (double fy : {0.25, 0.5, 0.75})
          EXPECT_GE(alpha(r[0] + fx * r[2], r[1] + fy * r[3]), 250)
              << cs.name << ": the fill at (" << r[0] << ", " << r[1] << ") is not there";
    int stray = 0;
    ui::pt first{};
    for (int y = 0; y < side; y++)
      for (int x = 0; x < side; x++) {
        ui::pt q{(x + 0.5 - o) / k, (y + 0.5 - o) / k};
        if (p.at(x, y)[3] > 0 && !onPath(g, q) && !stray++) first = q;
      }
    EXPECT_EQ(stray, 0) << cs.name << ": ink off the path, the first at (" << first.x << ", "
                        << first.y << ")";
  }
}
