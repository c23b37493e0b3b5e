// Numbers, transforms, colours, arcs, path data, rectangles and strokes of the SVG subset.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "icon/icon.h"

using icon::pt;

namespace {

double shoelace(const std::vector<pt>& p) {
  double s = 0;
  for (size_t i = 0; i < p.size(); i++) {
    const pt& a = p[i];
    const pt& b = p[(i + 1) % p.size()];
    s += a.x * b.y - a.y * b.x;
  }
  return s;
}

}  // namespace

TEST(IconNums, ReadsListsTheWayPathDataWritesThem) {
  struct Case {
    std::string in;
    std::vector<double> want;
  };
  const std::vector<Case> cases = {
      {"10-5", {10, -5}},
      {"0.5.5", {0.5, 0.5}},
      {" 3,4\t5\r\n6 ", {3, 4, 5, 6}},
      {"1e3 2E-2 -1.5e+1", {1000, 0.02, -15}},
      {"-", {0}},                // a lone sign
      {".", {0}},                // a lone point
      {"+5", {5}},
      {"+-5", {0, -5}},          // the second sign starts the next number
      {"10px 5", {10, 5}},       // other characters are skipped
      {"1e", {1}},               // an exponent without digits is no part of the number
      {"1e400 7", {0, 7}},       // too large for a double
      {"abc", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(icon::nums(c.in), c.want) << "'" << c.in << "'";
}

TEST(IconTransform, ComposesFunctionsOutermostFirst) {
  struct Case {
    std::string in;
    pt p, want;
  };
  const std::vector<Case> cases = {
      {"translate(10,20) scale(2)", {1, 1}, {12, 22}},
      {"scale(2) translate(10,20)", {1, 1}, {22, 42}},
      {"translate(5)", {0, 0}, {5, 0}},
      {"scale(3)", {1, 2}, {3, 6}},
      {"scale(2, 4)", {1, 1}, {2, 4}},
      {"rotate(90)", {1, 0}, {0, 1}},
      {"rotate(90 10 10)", {11, 10}, {10, 11}},
      {"matrix(1 2 3 4 5 6)", {1, 1}, {9, 12}},
      {"translate(1,1),scale(2)", {1, 1}, {2, 2}},   // ",scale" is no name: skipped
      {"skewX(30) translate(1)", {0, 0}, {1, 0}},   // unknown names are skipped
      {"scale() matrix(1 0 0 1 5)", {1, 1}, {1, 1}},  // too few numbers
      {"Translate(4 4)", {0, 0}, {0, 0}},           // names are case-sensitive
      {"translate(10 10", {0, 0}, {0, 0}},          // no closing parenthesis
  };
  for (const auto& c : cases) {
    pt got = icon::parseTransform(c.in).apply(c.p);
    EXPECT_NEAR(got.x, c.want.x, 1e-9) << c.in;
    EXPECT_NEAR(got.y, c.want.y, 1e-9) << c.in;
  }
  EXPECT_DOUBLE_EQ(icon::parseTransform("scale(2 8)").scale(), 4);
}

TEST(IconColor, KnowsHexFormsAndNoneElseBlack) {
  struct Case {
    std::string in;
    bool has;
    icon::colour want;
  };
  const std::vector<Case> cases = {
      {"#abc", true, {0xaa / 255.0, 0xbb / 255.0, 0xcc / 255.0, 1}},
      {"  #FF5A00 ", true, {1, 0x5a / 255.0, 0, 1}},
      {"#f2f2f0", true, {0xf2 / 255.0, 0xf2 / 255.0, 0xf0 / 255.0, 1}},
      {"red", true, {0, 0, 0, 1}},
      {"rgb(255,0,0)", true, {0, 0, 0, 1}},
      {"#12345", true, {0, 0, 0, 1}},
      {"#gg0000", true, {0, 0, 0, 1}},
      {"none", false, {}},
      {"", false, {}},
      {"   ", false, {}},
  };
  for (const auto& c : cases) {
    auto [col, has] = icon::parseColor(c.in);
    EXPECT_EQ(has, c.has) << c.in;
    if (!has) continue;
    EXPECT_NEAR(col.r, c.want.r, 1e-12) << c.in;
    EXPECT_NEAR(col.g, c.want.g, 1e-12) << c.in;
    EXPECT_NEAR(col.b, c.want.b, 1e-12) << c.in;
    EXPECT_EQ(col.a, 1) << c.in;
  }
}

TEST(IconArc, FlattensWithinTheChordErrorAndEndsExactly) {
  // Half circles: 75 segments at radius 91, 18 at radius 5, never fewer than 4.
  struct Case {
    double r;
    size_t segs;
  };
  for (auto c : std::vector<Case>{{91, 75}, {5, 18}, {0.01, 4}}) {
    std::vector<pt> out;
    icon::arcTo(out, false, true, c.r, 0, c.r, c.r, 0, -c.r, 0);
    ASSERT_EQ(out.size(), c.segs) << c.r;
    EXPECT_EQ(out.back().x, -c.r);
    EXPECT_EQ(out.back().y, 0);
    for (auto& p : out) EXPECT_NEAR(std::hypot(p.x, p.y), c.r, 1e-9);
    // Sweep 1 turns clockwise on screen: from the right through the bottom (y > 0).
    EXPECT_GT(out[out.size() / 2].y, 0);
  }
  // A zero radius or a zero length is a straight line to the end.
  std::vector<pt> line;
  icon::arcTo(line, false, true, 0, 0, 0, 5, 0, 10, 0);
  icon::arcTo(line, false, true, 3, 3, 5, 5, 0, 3, 3);
  ASSERT_EQ(line.size(), 2u);
  EXPECT_EQ(line[0].x, 10);
  EXPECT_EQ(line[1].x, 3);
  // Radii too small for the two ends grow until they fit: a half ellipse through the midpoint.
  std::vector<pt> grown;
  icon::arcTo(grown, false, false, 0, 0, 1, 1, 0, 10, 0);
  double far = 0;
  for (auto& p : grown) far = std::max(far, std::fabs(p.y));
  EXPECT_NEAR(far, 5, 0.02);
  // The large-arc flag picks the longer way round.
  std::vector<pt> small, large;
  icon::arcTo(small, false, true, 0, 0, 10, 10, 0, 10, 10);
  icon::arcTo(large, true, true, 0, 0, 10, 10, 0, 10, 10);
  EXPECT_GT(large.size(), 2 * small.size());
}

TEST(IconArc, HugeOrBrokenRadiiStayBounded) {
  std::vector<pt> out;
  icon::arcTo(out, true, true, 0, 0, 1e300, 1e300, 0, 1, 0);
  EXPECT_LE(out.size(), 16384u);
  out.clear();
  icon::arcTo(out, true, true, 0, 0, std::nan(""), 5, 0, 1, 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].x, 1);
}

TEST(IconPath, ReadsTheCommandsOfTheSubset) {
  using icon::sub;
  struct Case {
    std::string d;
    std::vector<std::vector<pt>> pts;
    std::vector<bool> closed;
  };
  const std::vector<Case> cases = {
      {"M0 0 L10 0 L10 10Z", {{{0, 0}, {10, 0}, {10, 10}}}, {true}},
      {"m1 1 l2 0 0 2 z", {{{1, 1}, {3, 1}, {3, 3}}}, {true}},
      {"M0 0 10 0 10 10", {{{0, 0}, {10, 0}, {10, 10}}}, {false}},  // extra pairs are lines
      {"M5 5 H10 V12 h-2 v-3", {{{5, 5}, {10, 5}, {10, 12}, {8, 12}, {8, 9}}}, {false}},
      {"M0 0 L1 1 M5 5", {{{0, 0}, {1, 1}}}, {false}},  // a lone point is dropped
      {"M0 0 L1 1 L2 2 L3", {{{0, 0}, {1, 1}, {2, 2}}}, {false}},  // trailing number
      {"M0 0 S 5 5 9 9 L 4 0", {{{0, 0}, {4, 0}}}, {false}},  // S is not in the subset
      {"M0 0 L4 0 Z L 4 4", {{{0, 0}, {4, 0}}, {{0, 0}, {4, 4}}}, {true, false}},
      {"M1e1-5L0 0", {{{10, -5}, {0, 0}}}, {false}},  // the e belongs to the number
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<sub> got = icon::parsePath(c.d);
    ASSERT_EQ(got.size(), c.pts.size()) << c.d;
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].closed, c.closed[i]) << c.d;
      ASSERT_EQ(got[i].p.size(), c.pts[i].size()) << c.d;
      for (size_t j = 0; j < got[i].p.size(); j++) {
        EXPECT_DOUBLE_EQ(got[i].p[j].x, c.pts[i][j].x) << c.d << " point " << j;
        EXPECT_DOUBLE_EQ(got[i].p[j].y, c.pts[i][j].y) << c.d << " point " << j;
      }
    }
  }
}

TEST(IconPath, FlattensCurvesAndArcsRelativeToTheSegmentStart) {
  auto c = icon::parsePath("M10 10 c0 10 10 10 10 0");
  ASSERT_EQ(c.size(), 1u);
  ASSERT_EQ(c[0].p.size(), 49u);  // the start and 48 steps
  EXPECT_DOUBLE_EQ(c[0].p.back().x, 20);
  EXPECT_DOUBLE_EQ(c[0].p.back().y, 10);
  EXPECT_NEAR(c[0].p[24].y, 17.5, 1e-9);  // the curve's middle
  auto q = icon::parsePath("M0 0 Q5 10 10 0");
  ASSERT_EQ(q[0].p.size(), 33u);
  EXPECT_NEAR(q[0].p[16].y, 5, 1e-9);
  // Flags are separate numbers; "01" reads as the one number 1, so the group is incomplete.
  auto a = icon::parsePath("M0 0 A5 5 0 0 1 10 0");
  EXPECT_GT(a[0].p.size(), 5u);
  auto packed = icon::parsePath("M0 0 A5 5 0 01 10 0");
  EXPECT_EQ(packed.size(), 0u);
}

TEST(IconRect, RoundsCornersUpToHalfTheShorterSide) {
  auto plain = icon::rectPath(1, 2, 10, 4, 0);
  EXPECT_TRUE(plain.closed);
  std::vector<pt> corners = {{1, 2}, {11, 2}, {11, 6}, {1, 6}};
  ASSERT_EQ(plain.p.size(), 4u);
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(plain.p[i].x, corners[i].x);
    EXPECT_EQ(plain.p[i].y, corners[i].y);
  }
  // rx beyond half the height makes fully round ends: the left end reaches x 0 only at y 2.
  auto pill = icon::rectPath(0, 0, 20, 4, 50);
  double minX = 1e9, yAtMin = 0;
  for (auto& p : pill.p)
    if (p.x < minX) {
      minX = p.x;
      yAtMin = p.y;
    }
  EXPECT_NEAR(minX, 0, 1e-9);
  EXPECT_NEAR(yAtMin, 2, 1e-9);
  for (auto& p : pill.p) {
    EXPECT_GE(p.y, -1e-9);
    EXPECT_LE(p.y, 4 + 1e-9);
  }
}

TEST(IconStroke, PiecesWindAlikeWithRoundCapsAndJoins) {
  // A lone segment: one quad and two round caps.
  auto capsule = icon::strokePolys({{0, 0}, {10, 0}}, false, 2);
  ASSERT_EQ(capsule.size(), 3u);
  EXPECT_EQ(capsule[0].size(), 4u);
  EXPECT_EQ(capsule[1].size(), 28u);
  EXPECT_EQ(capsule[2].size(), 28u);
  // A closed triangle whose last point repeats the first: three quads, three round joins.
  auto tri = icon::strokePolys({{0, 0}, {10, 0}, {5, 8}, {0, 0}}, true, 1);
  ASSERT_EQ(tri.size(), 6u);
  for (size_t i = 3; i < 6; i++) EXPECT_EQ(tri[i].size(), 28u);
  // A turn below about 17 degrees is filled by two small wedges instead of a disc.
  auto gentle = icon::strokePolys({{0, 0}, {10, 0}, {20, 2}}, false, 1);
  ASSERT_EQ(gentle.size(), 2u + 2u + 2u);  // quads, wedges, caps
  EXPECT_EQ(gentle[2].size(), 3u);
  EXPECT_EQ(gentle[3].size(), 3u);
  // Every piece has the same winding sign, so the non-zero rule unites them.
  for (auto* set : {&capsule, &tri, &gentle})
    for (auto& p : *set) EXPECT_GE(shoelace(p), 0);
  // Nothing for a single point or no width.
  EXPECT_TRUE(icon::strokePolys({{1, 1}}, false, 2).empty());
  EXPECT_TRUE(icon::strokePolys({{0, 0}, {5, 5}}, false, 0).empty());
}

TEST(IconStroke, ReversesClockwiseOnlyWhenNeeded) {
  std::vector<pt> p = {{0, 0}, {0, 10}, {10, 10}};
  ASSERT_LT(shoelace(p), 0);
  icon::ccw(p);
  EXPECT_GT(shoelace(p), 0);
  EXPECT_EQ(p[0].x, 10);
  std::vector<pt> q = p;
  icon::ccw(q);
  EXPECT_EQ(q[0].x, p[0].x);
  auto d = icon::disc(3, 4, 2);
  ASSERT_EQ(d.size(), 28u);
  EXPECT_DOUBLE_EQ(d[0].x, 5);
  EXPECT_DOUBLE_EQ(d[0].y, 4);
}
