// Polygon filling and stroking: fans and fringes, ear clipping, sharp lines, caps, mitres,
// bands, circles and boxes.
#include <cmath>
#include <cstring>
#include <functional>

#include <limits>
#include <string>

#include "draw.h"
#include "ui/batch.h"

using ui::pt;
using Poly = DrawTest;

namespace {
double dist(const plat::Vertex& v, pt p) { return std::hypot(v.x - p.x, v.y - p.y); }

// The area covered by the triangles (each counted once, signs ignored).
double triArea(const Added& a) {
  double s = 0;
  for (size_t i = 0; i + 2 < a.idx.size(); i += 3) {
    const auto &p = a.v[a.idx[i]], &q = a.v[a.idx[i + 1]], &r = a.v[a.idx[i + 2]];
    s += std::fabs((q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x)) / 2;
  }
  return s;
}
}  // namespace

TEST_F(Poly, FillCountsByShape) {
  struct Case {
    const char* name;
    std::vector<pt> p;
    size_t verts, tris;
  };
  const std::vector<Case> cases = {
      {"triangle off the grid", {{10.3, 10.2}, {40.7, 12.1}, {20.4, 50.6}}, 6, 7},
      {"rectangle, first edge horizontal", {{0, 0}, {10, 0}, {10, 5}, {0, 5}}, 4, 2},
      {"rectangle, first edge vertical", {{0, 0}, {0, 5}, {10, 5}, {10, 0}}, 8, 10},
      {"first point repeated at the end", {{10.3, 10.2}, {40.7, 12.1}, {20.4, 50.6}, {10.3, 10.2}}, 6, 7},
      {"L-shaped hexagon", {{10, 10}, {50, 10}, {50, 20}, {20, 20}, {20, 50}, {10, 50}}, 18, 16},
      {"two points", {{0, 0}, {10, 10}}, 0, 0},
      {"three points, two the same", {{0, 0}, {10, 10}, {10.00001, 10}}, 0, 0},
      {"outside the clip", {{300, 300}, {320, 300}, {310, 320}}, 0, 0},
  };
  c->FillStyle = "#ffffff";
  for (const Case& k : cases) {
    Added a = added([&] { c->fillPoly(k.p, 1, 1, 1, 1); });
    EXPECT_EQ(a, counts(k.verts, k.tris)) << k.name;
  }
}

TEST_F(Poly, ARepeatedEndPointFillsExactlyLikeWithout) {
  std::vector<pt> tri = {{10.3, 10.2}, {40.7, 12.1}, {20.4, 50.6}};
  Added a = added([&] { c->fillPoly(tri, 1, 0, 0, 1); });
  tri.push_back(tri[0]);
  Added b = added([&] { c->fillPoly(tri, 1, 0, 0, 1); });
  ASSERT_EQ(a, b);
  for (size_t i = 0; i < a.v.size(); i++) {
    EXPECT_FLOAT_EQ(a.v[i].x, b.v[i].x);
    EXPECT_FLOAT_EQ(a.v[i].y, b.v[i].y);
  }
  EXPECT_EQ(a.idx, b.idx);
}

TEST_F(Poly, ConvexEdgesRampFromHalfInsideToHalfOutside) {
  // An axis-aligned square off the grid, listed so that it takes the general path.
  Added a = added([&] { c->fillPoly({{10.5, 10.5}, {10.5, 30.5}, {30.5, 30.5}, {30.5, 10.5}}, 1, 1, 1, 1); });
  ASSERT_EQ(a, counts(8, 10));
  // Corner vertices sit on the diagonal, inner at 0.5 and outer at 0.5 from each edge.
  EXPECT_NEAR(a.v[0].x, 11, 1e-5);
  EXPECT_NEAR(a.v[0].y, 11, 1e-5);
  EXPECT_FLOAT_EQ(a.v[0].a, 1);
  EXPECT_NEAR(a.v[1].x, 10, 1e-5);
  EXPECT_NEAR(a.v[1].y, 10, 1e-5);
  EXPECT_FLOAT_EQ(a.v[1].a, 0);
  // A shape under 2 pixels high keeps its full size at full alpha and ramps outward.
  Added thin = added([&] { c->fillPoly({{10, 10.2}, {40, 10.2}, {25, 11.4}}, 1, 1, 1, 1); });
  ASSERT_EQ(thin, counts(6, 7));
  EXPECT_FLOAT_EQ(thin.v[0].x, 10);
  EXPECT_FLOAT_EQ(thin.v[0].y, 10.2f);
  EXPECT_FLOAT_EQ(thin.v[0].a, 1);
}

TEST_F(Poly, ConcaveShapesAreEarClippedWithTheRampOutside) {
  const std::vector<pt> L = {{10, 10}, {50, 10}, {50, 20}, {20, 20}, {20, 50}, {10, 50}};
  Added a = added([&] { c->fillPoly(L, 1, 1, 1, 1); });
  ASSERT_EQ(a, counts(18, 16));
  // The ear clipper's triangles cover the shape exactly: 40 x 10 + 10 x 30.
  Added interior;
  interior.v.assign(a.v.begin(), a.v.begin() + 6);
  interior.idx.assign(a.idx.begin(), a.idx.begin() + 12);
  EXPECT_NEAR(triArea(interior), 700, 1e-6);
  // Fringe: inner vertices on the corners, outer vertices outside the shape.
  for (size_t i = 0; i < 6; i++) {
    EXPECT_NEAR(dist(a.v[6 + 2 * i], L[i]), 0, 1e-5) << i;
    const plat::Vertex& o = a.v[7 + 2 * i];
    bool inside = (o.x > 10 && o.x < 50 && o.y > 10 && o.y < 20) || (o.x > 10 && o.x < 20 && o.y > 10 && o.y < 50);
    EXPECT_FALSE(inside) << i;
    EXPECT_FLOAT_EQ(o.a, 0);
  }
  // The reflex corner (20, 20) pushes its outer vertex into the notch.
  EXPECT_GT(a.v[7 + 6].x, 20);
  EXPECT_GT(a.v[7 + 6].y, 20);
}

TEST_F(Poly, DegenerateAndTangledInputNeverFails) {
  struct Case {
    const char* name;
    std::vector<pt> p;
  };
  std::vector<pt> star;
  for (int i = 0; i < 200; i++) {
    double a = i * 2.399963, r = 20 + (i % 7) * 9;  // a tangle of crossing edges
    star.push_back({100 + r * std::cos(a), 100 + r * std::sin(a)});
  }
  const std::vector<Case> cases = {
      {"collinear", {{0, 0}, {10, 0}, {20, 0}, {30, 0}, {15, 0.0}}},
      {"bow tie", {{10, 10}, {50, 50}, {50, 10}, {10, 50}}},
      {"spike back", {{10, 10}, {50, 10}, {30, 10}, {30, 40}}},
      {"tangle", star},
  };
  for (const Case& k : cases) {
    Added a = added([&] { c->fillPoly(k.p, 1, 1, 1, 1); });
    for (uint32_t i : a.idx) ASSERT_LT(i, a.verts) << k.name;
  }
}

TEST_F(Poly, StraightLines) {
  struct Case {
    const char* name;
    double y, w;
    std::string cap;
    size_t verts, tris;
    float x0, x1, y0, y1;  // extent of the vertices
  };
  const std::vector<Case> cases = {
      {"on the grid, butt", 10.5, 1, "butt", 4, 2, 0, 10, 10, 11},
      {"off the grid", 10, 1, "butt", 8, 6, 0, 10, 9, 11},
      {"square caps", 10.5, 1, "square", 8, 10, -1, 11, 10, 11},  // covers -0.5..10.5
      {"round caps", 10.5, 1, "round", 8, 6, -0.5f, 10.5f, 9.5f, 11.5f},
      {"two pixels on the grid", 11, 2, "butt", 4, 2, 0, 10, 10, 12},
  };
  for (const Case& k : cases) {
    c->LineCap = k.cap;
    c->LineWidth = k.w;
    Added a = added([&] { c->strokePoly({{0, k.y}, {10, k.y}}, false, "#ffffff"); });
    ASSERT_EQ(a, counts(k.verts, k.tris)) << k.name;
    float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
    for (auto& v : a.v) {
      x0 = std::min(x0, v.x);
      x1 = std::max(x1, v.x);
      y0 = std::min(y0, v.y);
      y1 = std::max(y1, v.y);
    }
    EXPECT_FLOAT_EQ(x0, k.x0) << k.name;
    EXPECT_FLOAT_EQ(x1, k.x1) << k.name;
    EXPECT_FLOAT_EQ(y0, k.y0) << k.name;
    EXPECT_FLOAT_EQ(y1, k.y1) << k.name;
  }
}

TEST_F(Poly, HairlinesRampWithTheirWidthAsPeakAlpha) {
  c->LineWidth = 0.5;
  Added a = added([&] { c->strokePoly({{0, 10}, {10, 10}}, false, "#ffffff"); });
  ASSERT_EQ(a, counts(8, 6));
  EXPECT_FLOAT_EQ(a.v[1].y, 10);
  EXPECT_FLOAT_EQ(a.v[1].a, 0.5f);
  EXPECT_FLOAT_EQ(a.v[2].y, 10);
  EXPECT_FLOAT_EQ(std::fabs(a.v[0].y - 10), 0.75f);
  EXPECT_FLOAT_EQ(std::fabs(a.v[3].y - 10), 0.75f);
  EXPECT_FLOAT_EQ(a.v[0].a, 0);
}

TEST_F(Poly, MitresKeepBothEdgesAtTheHalfWidthUpToTheLimit) {
  c->LineWidth = 2;  // half-width 1, outer ramp edge 1.5
  Added sq = added([&] { c->strokePoly({{20, 20}, {60, 20}, {60, 60}, {20, 60}}, true, "#ffffff"); });
  ASSERT_EQ(sq, counts(16, 24));
  EXPECT_NEAR(dist(sq.v[0], {20, 20}), 1.5 * std::sqrt(2.0), 1e-4);
  EXPECT_NEAR(dist(sq.v[1], {20, 20}), 0.5 * std::sqrt(2.0), 1e-4);
  Added sharp = added([&] { c->strokePoly({{0, 0}, {100, 0}, {0, 10}}, false, "#ffffff"); });
  ASSERT_EQ(sharp, counts(12, 12));
  EXPECT_NEAR(dist(sharp.v[4], {100, 0}), 4 * 1.5, 1e-4);
  // There and back: a closed two-point line draws its segment twice.
  Added back = added([&] { c->strokePoly({{10, 100}, {50, 100}}, true, "#ffffff"); });
  EXPECT_EQ(back, counts(8, 12));
  for (auto& v : back.v) EXPECT_LE(std::fabs(v.y - 100), 1.5 + 1e-5);
}

TEST_F(Poly, StrokesOutsideTheClipWidenedByTheirRampAddNothing) {
  c->setClip(0, 0, 100, 100);
  c->LineWidth = 4;  // outer half-width 2.5
  EXPECT_EQ(added([&] { c->strokePoly({{103, 10}, {103, 50}}, false, "#ffffff"); }), counts(0, 0));
  EXPECT_EQ(added([&] { c->strokePoly({{102, 10}, {102, 50}}, false, "#ffffff"); }), counts(4, 2));
}

TEST_F(Poly, BandsFillDownToTheirBaseLine) {
  std::vector<pt> wave = {{0, 5}, {10, 8}, {20, 3}};
  Added h = added([&] { c->fillBand(wave, false, "#ffffff", 999, 20); });
  ASSERT_EQ(h, counts(8, 4));
  EXPECT_FLOAT_EQ(h.v[0].x, 0);
  EXPECT_FLOAT_EQ(h.v[0].y, 20);
  EXPECT_FLOAT_EQ(h.v[3].x, 10);
  EXPECT_FLOAT_EQ(h.v[3].y, 20);
  Added v = added([&] { c->fillBand(wave, true, "#ffffff", 30, 999); });
  ASSERT_EQ(v, counts(8, 4));
  EXPECT_FLOAT_EQ(v.v[0].x, 30);
  EXPECT_FLOAT_EQ(v.v[0].y, 5);
  EXPECT_EQ(added([&] { c->fillBand({{0, 1}}, false, "#ffffff", 0, 0); }), counts(0, 0));
}

TEST_F(Poly, BoxesAndCircles) {
  c->LineWidth = 3;
  c->FillStyle = "#123456";
  EXPECT_EQ(added([&] { c->box("", "", 10, 10, 50, 20, 4); }), counts(0, 0));
  EXPECT_EQ(c->LineWidth, 3);
  EXPECT_EQ(c->FillStyle, "#123456");
  Added outline = added([&] { c->box("", "#ffffff", 10, 10, 50, 20, 0); });
  EXPECT_EQ(outline, counts(16, 24));  // on the centres of the outermost pixels
  EXPECT_EQ(c->LineWidth, 1);
  EXPECT_FLOAT_EQ(outline.v[1].x, 10.5f);  // inner edge of the ramp on the top-left corner
  Added plain = added([&] { c->box("#ffffff", "", 10, 10, 50, 20, 0); });
  EXPECT_EQ(plain, counts(4, 2));
  // A circle of device radius 10: 16 segments, a fan with a fringe.
  Added dot = added([&] { c->circleFill("#ffffff", 50, 50, 10); });
  EXPECT_EQ(dot, counts(32, 14 + 32));
  EXPECT_EQ(c->FillStyle, "#ffffff");
  Added ring = added([&] { c->circleStroke("#ffffff", 50, 50, 10, 2); });
  EXPECT_EQ(ring, counts(64, 96));
  EXPECT_EQ(c->LineWidth, 2);
}

// A box draws from its corners' device points without building the path: it must add exactly
// the vertices and triangles that filling and stroking the path of RoundRect add, bit for bit.
TEST_F(Poly, ABoxAddsExactlyWhatItsPathAdds) {
  struct Case {
    const char* name;
    double k, tx, ty;
    double x, y, w, h, r;
  };
  const std::vector<Case> cases = {
      {"whole pixels", 1, 0, 0, 10, 10, 61, 23, 4},
      {"fractional origin, scaled by 1.5", 1.5, 0.25, 0.75, 7.3, 3.125, 41.7, 15.9, 2.5},
      {"radius above half the height", 1, 0, 0, 3.5, 3, 40.3, 6.2, 9},
      {"radius above half of both sides", 1, 0, 0, 20.2, 30.1, 9.7, 9.7, 20},
      {"tiny radius", 1, 0, 0, 50.5, 40, 20.1, 10.3, 1e-6},
      {"square corners", 1, 0, 0, 4.4, 30, 50.1, 20.3, 0},
      {"negative width", 1, 0, 0, 80, 30, -50.2, 20.3, 3},
      {"device radius 10.3, four segments a corner", 1, 0, 0, 30.5, 20.5, 40.2, 30.1, 10.3},
      {"device radius 11, five segments a corner", 1, 0, 0, 30.5, 20.5, 40.2, 30.1, 11},
      {"device radius 12 at scale 2", 2, 0.5, 0, 10.5, 20.5, 40.2, 30.1, 6},
      {"many segments a corner", 2, 0, 0, -1000, -1000, 3200.3, 3200.7, 1500},
      {"moved off the clip", 1, 0, 0, 400, 10, 30.1, 12.7, 3},
  };
  auto same = [](const Added& a, const Added& b, const std::string& what) {
    ASSERT_EQ(a, b) << what;
    EXPECT_EQ(a.idx, b.idx) << what;
    for (size_t i = 0; i < a.v.size(); i++)
      ASSERT_EQ(std::memcmp(&a.v[i], &b.v[i], sizeof a.v[i]), 0) << what << ", vertex " << i;
  };
  for (const Case& k : cases) {
    c->setTransform(k.k, k.tx, k.ty);
    Added box = added([&] { c->box("#c04020", "", k.x, k.y, k.w, k.h, k.r); });
    Added path = added([&] {
      c->FillStyle = "#c04020";
      c->BeginPath();
      c->RoundRect(k.x, k.y, k.w, k.h, k.r);
      c->Fill();
    });
    same(box, path, std::string(k.name) + ", fill");
    // Each case's size is new to the outline table, so the outline is stroked where it stands.
    Added outline = added([&] { c->box("", "#20c040", k.x, k.y, k.w, k.h, k.r); });
    Added stroke = added([&] {
      c->StrokeStyle = "#20c040";
      c->LineWidth = 1;
      c->BeginPath();
      c->RoundRect(k.x + 0.5, k.y + 0.5, k.w - 1, k.h - 1, std::max(0.0, k.r - 0.5));
      c->Stroke();
    });
    same(outline, stroke, std::string(k.name) + ", outline");
  }
  c->setTransform(1, 0, 0);
}

// Boxes take a shorter way to their fill where the outline is plainly convex: around every edge
// of that way (device radii near 0.01 and 10, straight sides near the 1e-4 within which points
// merge, device coordinates near 16384, scales below one, negative and large, with and without
// a gradient) the fill must still be what filling the path of RoundRect adds, bit for bit.
TEST_F(Poly, BoxFillsAroundTheirShortcutAreTheirPathsFills) {
  c->beginSize(20000, 20000);
  uint64_t seed = 12345;
  auto uni = [&](double a, double b) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return a + (b - a) * double(seed >> 11) / 9007199254740992.0;
  };
  const double scales[] = {1, 1.5, 2, 0.25, 3, -1};
  const double radii[] = {1e-4, 3e-4, 0.004, 0.0099, 0.0101, 0.02, 0.5, 2, 4, 9.99, 10.01, 6};
  const double sides[] = {0, 5e-5, 1e-4, 1.5e-4, 3e-4, 0.01, 1, 37.3};  // beyond twice the radius
  const double places[] = {3, 500.25, 16370, 16383.9, 16384.5};       // device, before the fraction
  int n = 0;
  for (double k : scales)
    for (double r : radii)
      for (double side : sides)
        for (double at : places) {
          const double R = r / std::fabs(k);  // the user radius of device radius r
          const double w = 2 * R + side / std::fabs(k), h = 2 * R + (n % 3 ? uni(0, 20) : side) / std::fabs(k);
          const double X = at + uni(0, 1), Y = at / 2 + uni(0, 1);  // device origin
          const double tx = k > 0 ? 0 : 2 * X + w * std::fabs(k);     // a mirror keeps the box in view
          c->setTransform(k, tx + uni(-0.5, 0.5), 0);
          const double x = (X - c->tx) / k, y = Y / k;
          c->gradOn = n % 4 == 0;
          c->gy0 = Y;
          c->gy1 = Y + h * std::fabs(k);
          c->gc0 = {1, 0, 0, 1};
          c->gc1 = {0, 0, 1, 0.5};
          Added box = added([&] { c->box("#c04020", "", x, y, w, h, R); });
          Added path = added([&] {
            c->FillStyle = "#c04020";
            c->BeginPath();
            c->RoundRect(x, y, w, h, R);
            c->Fill();
          });
          c->flush();
          n++;
          ASSERT_EQ(box, path) << "scale " << k << ", radius " << r << ", side " << side << " at " << at;
          ASSERT_EQ(box.idx, path.idx) << "scale " << k << ", radius " << r << ", side " << side;
          for (size_t i = 0; i < box.v.size(); i++)
            ASSERT_EQ(std::memcmp(&box.v[i], &path.v[i], sizeof box.v[i]), 0)
                << "scale " << k << ", radius " << r << ", side " << side << " at " << at << ", vertex " << i;
        }
  c->gradOn = false;
  c->setTransform(1, 0, 0);
}

// The fill and stroke loops have wide forms where the processor has AVX2: each shape must add
// the same bits through either form, sharp turns (the limited mitres), reversals, caps, widths
// below and above a pixel, even and odd point counts and gradients included.
TEST_F(Poly, WideLoopsAddWhatThePlainLoopsAdd) {
  uint64_t seed = 99;
  auto uni = [&](double a, double b) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return a + (b - a) * double(seed >> 11) / 9007199254740992.0;
  };
  auto jagged = [&](size_t n, double step, double jitter) {
    std::vector<pt> p;
    double x = uni(5, 40), y = uni(40, 160);
    for (size_t i = 0; i < n; i++) p.push_back({x + double(i) * step, y + uni(-jitter, jitter)});
    return p;
  };
  auto star = [&](size_t n, double cx, double cy) {
    std::vector<pt> p;
    for (size_t i = 0; i < n; i++) {
      const double a = 2 * 3.14159265358979 * double(i) / double(n), r = i % 2 ? 12 : uni(30, 60);
      p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return p;
  };
  struct Shape {
    const char* name;
    std::function<void()> draw;
  };
  std::vector<Shape> shapes;
  for (int i = 0; i < 6; i++) {
    const double k = i % 3 == 0 ? 1 : i % 3 == 1 ? 1.5 : 0.75, lw = i < 3 ? 1 : i == 3 ? 0.5 : 2.5;
    const std::vector<pt> line = jagged(size_t(2 + 7 * i), uni(2, 6), 8 * i), spike = star(size_t(5 + 2 * i), 100.3, 90.7);
    const std::string cap = i % 3 == 0 ? "butt" : i % 3 == 1 ? "round" : "square";
    const double cx = uni(60, 140), cy = uni(60, 140), r = uni(2, 60), bx = uni(0, 100), by = uni(0, 100);
    shapes.push_back({"open stroke", [=, this] {
                        c->setTransform(k, 0.3, 0.1);
                        c->LineWidth = lw;
                        c->LineCap = cap;
                        c->strokePoly(line, false, "#40c0e0");
                      }});
    shapes.push_back({"closed stroke", [=, this] {
                        c->setTransform(k, 0.3, 0.1);
                        c->LineWidth = lw;
                        c->strokePoly(spike, true, "#40c0e0");
                      }});
    shapes.push_back({"there and back", [=, this] {
                        c->LineWidth = lw;
                        c->strokePoly({{10, 10}, {60, 10.5}, {20, 10.25}, {70, 40}}, false, "#ffffff");
                        c->strokePoly({{10, 70}, {60, 70}, {20, 70}, {70, 100}, {30, 100.5}, {80, 101}}, false, "#ffffff");
                      }});
    shapes.push_back({"convex fill", [=, this] { c->circleFill("#e08020", cx, cy, r); }});
    shapes.push_back({"spiked fill", [=, this] { c->fillPoly(spike, 0.2f, 0.4f, 0.6f, 1); }});
    shapes.push_back({"box", [=, this] { c->box("#208040", "#c0c0c0", bx, by, uni(4, 90), uni(4, 60), uni(0, 12)); }});
    shapes.push_back({"box under a gradient", [=, this] {
                        c->gradOn = true;
                        c->gy0 = by;
                        c->gy1 = by + 30;
                        c->gc0 = {1, 0, 0, 1};
                        c->gc1 = {0, 1, 0, 0.5};
                        c->box("#208040", "", bx, by, 40, 30, 4);
                        c->circleStroke("#ffffff", cx, cy, r, lw);
                        c->gradOn = false;
                      }});
  }
  for (const Shape& sh : shapes) {
    ui::wideVectors = false;
    uint64_t keep = seed;
    Added plain = added(sh.draw);
    ui::wideVectors = true;
    seed = keep;
    Added wide = added(sh.draw);
    c->flush();
    c->setTransform(1, 0, 0);
    c->LineCap = "butt";
    ASSERT_EQ(wide, plain) << sh.name;
    ASSERT_EQ(wide.idx, plain.idx) << sh.name;
    for (size_t i = 0; i < wide.v.size(); i++)
      ASSERT_EQ(std::memcmp(&wide.v[i], &plain.v[i], sizeof wide.v[i]), 0) << sh.name << ", vertex " << i;
  }
}

// A box outline copies the stroke of an equal box drawn before: wherever it lands, at any scale,
// fraction and radius, it must add what stroking its own path adds, and be culled where that is.
TEST_F(Poly, AnOutlineCopiedFromAnEqualBoxIsItsOwnStroke) {
  struct Case {
    const char* name;
    double k, tx, ty;
    double x, y, w, h, r;
  };
  const std::vector<Case> cases = {
      {"whole pixels, radius 2.5", 1, 0, 0, 10, 10, 120, 24, 2.5},
      {"the same box a quarter pixel off", 1, 0.25, 0, 10, 10, 120, 24, 2.5},
      {"square corners", 1, 0, 0, 4, 30, 50, 20, 0},
      {"fractional origin", 1, 0.25, 0.75, 7.5, 3.125, 40, 16, 3},
      {"scaled by 1.5", 1.5, 0, 0, 11, 13, 30, 14, 4},
      {"scaled by 2 and moved", 2, -3, 5, 9, 2, 20, 12, 2},
      {"radius above half the height", 1, 0, 0, 3, 3, 40, 6, 9},
      {"thinner than the stroke", 1, 0, 0, 20, 20, 1, 1, 0},
  };
  auto own = [&](const Case& k, double x, double y) {
    return added([&] {
      c->StrokeStyle = "#3080c0";
      c->LineWidth = 1;
      c->BeginPath();
      c->RoundRect(x + 0.5, y + 0.5, k.w - 1, k.h - 1, std::max(0.0, k.r - 0.5));
      c->Stroke();
    });
  };
  for (const Case& k : cases) {
    c->setTransform(k.k, k.tx, k.ty);
    // A slot keeps an outline met twice in a row; the next ones, one or more whole device pixels
    // away, copy it.
    c->box("", "#3080c0", k.x, k.y, k.w, k.h, k.r);
    c->box("", "#3080c0", k.x, k.y, k.w, k.h, k.r);
    for (double d : {0.0, 1.0 / k.k, 37.0 / k.k}) {
      Added a = added([&] { c->box("", "#3080c0", k.x + d, k.y + 2 * d, k.w, k.h, k.r); });
      Added b = own(k, k.x + d, k.y + 2 * d);
      ASSERT_EQ(a, b) << k.name << " moved by " << d;
      EXPECT_EQ(a.idx, b.idx) << k.name;
      for (size_t i = 0; i < a.v.size(); i++) {
        EXPECT_NEAR(a.v[i].x, b.v[i].x, 1e-4) << k.name << " vertex " << i;
        EXPECT_NEAR(a.v[i].y, b.v[i].y, 1e-4) << k.name << " vertex " << i;
        EXPECT_EQ(a.v[i].a, b.v[i].a) << k.name << " vertex " << i;
        EXPECT_EQ(a.v[i].r, b.v[i].r) << k.name << " vertex " << i;
      }
    }
    // Off the clip both add nothing; on its edge both add the same.
    for (double ox : {400.0, 200.0 / k.k + 0.9, -k.w - 1.2}) {
      EXPECT_EQ(added([&] { c->box("", "#3080c0", ox, k.y, k.w, k.h, k.r); }), own(k, ox, k.y))
          << k.name << " at " << ox;
    }
  }
  c->setTransform(1, 0, 0);
}

TEST(Rounding, RectangleEdgesRoundAsTheLibraryDoes) {
  for (double v : {0.0, -0.0, 0.3, -0.3, 0.5, -0.5, 0.49999999999999994, -0.49999999999999994, 1.5, -1.5,
                   2.5, -2.5, 1e15 + 0.5, -1e15 - 0.5, 4e15, 1e300, -1e300, 123456.4999, 0.998, -0.998,
                   std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    const double a = ui::roundD(v), b = std::round(v);
    EXPECT_EQ(a, b) << v;
    EXPECT_EQ(std::signbit(a), std::signbit(b)) << v;
  }
  EXPECT_TRUE(std::isnan(ui::roundD(std::nan(""))));
}

TEST(Rounding, OriginsFloorAsTheLibraryDoes) {
  for (double v : {0.0, -0.0, 0.3, -0.3, 0.999, -0.999, 1.0, -1.0, 2.5, -2.5, -1e-300, 1e-300,
                   4503599627370495.5, -4503599627370495.5, 3.9e15 + 0.5, -3.9e15 - 0.5, 1e300, -1e300,
                   123456.0000001, -123456.0000001, std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    const double a = ui::floorD(v), b = std::floor(v);
    EXPECT_EQ(a, b) << v;
    EXPECT_EQ(std::signbit(a), std::signbit(b)) << v;
  }
  EXPECT_TRUE(std::isnan(ui::floorD(std::nan(""))));
}
