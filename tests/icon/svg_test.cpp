// Reading SVG texts into shapes: the logo, the view box, transforms, fills, strokes and bad input.
#include <gtest/gtest.h>

#include <random>

#include "icon/icon.h"

namespace {

// Wraps a fragment in an svg root without escaping or checking it, so a test can pass broken
// markup through. The default view box makes one drawing size of 100 units.
std::string svg(const std::string& inner, const std::string& vb = "0 0 100 100") {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" + vb + "\">" + inner + "</svg>";
}

// The at() calls throw when a parse gave no shape, polygon or point, so such a test fails instead
// of reading out of bounds. For a plain rect the tests rely on this point being its x, y corner.
icon::pt first(const icon::Drawing& d) { return d.shapes.at(0).polys.at(0).at(0); }

}  // namespace

TEST(IconParse, TheLogoHasItsFiveLayers) {
  // Pins the length of the embedded text: an edit to the logo that changes its length has to
  // update this number too.
  EXPECT_EQ(icon::logo.size(), 372u);
  icon::Drawing d = icon::Parse(icon::logo);
  EXPECT_EQ(d.size, 1024);
  // Square, disc, triangle fill, triangle stroke, block.
  ASSERT_EQ(d.shapes.size(), 5u);
  EXPECT_EQ(d.shapes[0].col, (std::array<double, 4>{0, 0, 0, 1}));
  // Colour channels are held as fractions of 255, so 0x5a (90) becomes about 0.353.
  EXPECT_NEAR(d.shapes[1].col[1], 0x5a / 255.0, 1e-12);
  EXPECT_EQ(d.shapes[2].polys.size(), 1u);
  EXPECT_EQ(d.shapes[3].polys.size(), 3u + 3u);  // three segments, three round joins
  EXPECT_EQ(d.shapes[3].col, d.shapes[2].col);
  for (auto& s : d.shapes) EXPECT_FALSE(s.evenodd);
}

TEST(IconParse, ViewBoxSetsTheSizeButNeverShifts) {
  struct Case {
    std::string vb;
    double size;
  };
  // The size comes from the third number. A width of zero or below, or a list of fewer than four
  // numbers, falls back to 1024; a valid height does not stand in for a bad width. Commas separate
  // as well as spaces.
  const std::vector<Case> cases = {
      {"0 0 512 512", 512}, {"10 10 100 100", 100}, {"0 0 0 10", 1024},
      {"0 0 -5 10", 1024},  {"0 0 50", 1024},       {"0,0,64,64", 64},
  };
  for (auto& c : cases) {
    auto d = icon::Parse(svg("<rect x=\"1\" y=\"2\" width=\"3\" height=\"4\"/>", c.vb));
    EXPECT_EQ(d.size, c.size) << c.vb;
    // With the box starting at 10 10 the corner stays at (1, 2); applying the origin would give
    // (-9, -8).
    EXPECT_EQ(first(d).x, 1) << c.vb;
    EXPECT_EQ(first(d).y, 2) << c.vb;
  }
}

TEST(IconParse, TransformsNestAndPopWithTheirElements) {
  auto d = icon::Parse(svg(
      "<g transform=\"translate(10 20)\"><g transform=\"scale(2)\">"
      "<rect x=\"1\" y=\"1\" width=\"1\" height=\"1\"/></g>"
      "<rect x=\"1\" y=\"1\" width=\"1\" height=\"1\"/></g>"
      "<rect x=\"1\" y=\"1\" width=\"1\" height=\"1\" transform=\"translate(5 5)\"/>"
      "<rect x=\"1\" y=\"1\" width=\"1\" height=\"1\"/>"));
  ASSERT_EQ(d.shapes.size(), 4u);
  // The corner (1, 1) is scaled first, then moved: 1 * 2 + 10 = 12 and 1 * 2 + 20 = 22. After the
  // inner group closes only the translation is left, giving (11, 21). The third rect uses its own
  // transform alone, 1 + 5 = 6, and the last shows that this one does not leak to the next
  // sibling.
  std::vector<icon::pt> want = {{12, 22}, {11, 21}, {6, 6}, {1, 1}};
  for (size_t i = 0; i < 4; i++) {
    EXPECT_DOUBLE_EQ(d.shapes[i].polys[0][0].x, want[i].x) << i;
    EXPECT_DOUBLE_EQ(d.shapes[i].polys[0][0].y, want[i].y) << i;
  }
  // Stroke widths follow the scale of the matrix.
  auto s = icon::Parse(svg(
      "<path transform=\"scale(3)\" d=\"M0 0 L10 0\" fill=\"none\" stroke=\"#fff\" "
      "stroke-width=\"2\"/>"));
  ASSERT_EQ(s.shapes.size(), 1u);
  double minY = 0;
  // The path lies on y = 0, so the lowest y of the first stroke polygon is minus the half width: 2
  // / 2 * 3 = 3.
  for (auto& p : s.shapes[0].polys[0]) minY = std::min(minY, p.y);
  EXPECT_DOUBLE_EQ(minY, -3);
}

TEST(IconParse, FillsAndStrokesByTheirAttributes) {
  struct Case {
    std::string el;
    size_t shapes;
    bool evenodd;
    size_t fillPolys;  // of the first shape
  };
  const std::vector<Case> cases = {
      // Without a fill attribute the fill is black; without a stroke there is none.
      {"<path d=\"M0 0 L10 0 L10 10Z\"/>", 1, false, 1},
      {"<path d=\"M0 0 L10 0 L10 10Z\" fill=\"none\"/>", 0, false, 0},
      {"<path d=\"M0 0 L10 0 L10 10Z\" fill=\"red\" stroke=\"#123\"/>", 2, false, 1},
      {"<path d=\"M0 0 L10 0 L10 10Z\" fill-rule=\"evenodd\"/>", 1, true, 1},
      {"<path d=\"M0 0 L10 0 L10 10Z\" fill-rule=\"nonzero\"/>", 1, false, 1},
      // Open subpaths of three or more points are filled too; two points are not.
      {"<path d=\"M0 0 L10 0 L10 10\"/>", 1, false, 1},
      {"<path d=\"M0 0 L10 0\"/>", 1, false, 0},
      {"<circle cx=\"5\" cy=\"5\" r=\"3\"/>", 1, false, 1},
      {"<rect width=\"5\" height=\"5\" rx=\"1\"/>", 1, false, 1},
      {"<ellipse cx=\"5\" cy=\"5\" rx=\"3\" ry=\"2\"/>", 0, false, 0},
      {"<text>hi</text>", 0, false, 0},
      {"<svg:rect xmlns:svg=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>", 1, false, 1},
  };
  for (auto& c : cases) {
    auto d = icon::Parse(svg(c.el));
    ASSERT_EQ(d.shapes.size(), c.shapes) << c.el;
    // With no shape expected, shapes[0] below would not exist.
    if (!c.shapes) continue;
    EXPECT_EQ(d.shapes[0].evenodd, c.evenodd) << c.el;
    EXPECT_EQ(d.shapes[0].polys.size(), c.fillPolys) << c.el;
  }
}

TEST(IconParse, StrokeWidthIsAPlainNumber) {
  struct Case {
    std::string w;
    double half;  // half width of the stroke polygons; 0 when none are made
  };
  // An empty string here means the attribute is left out, which gives the default width 1 and so a
  // half width of 0.5. Surrounding spaces are accepted; a unit, a word or a negative number yields
  // a stroke shape without polygons.
  const std::vector<Case> cases = {{"", 0.5}, {" 4 ", 2}, {"4px", 0}, {"abc", 0}, {"-3", 0}};
  for (auto& c : cases) {
    std::string attr = c.w.empty() ? "" : " stroke-width=\"" + c.w + "\"";
    auto d = icon::Parse(svg("<path d=\"M0 0 L10 0\" stroke=\"#fff\"" + attr + "/>"));
    ASSERT_EQ(d.shapes.size(), 2u) << c.w;  // the (empty) fill and the stroke
    const auto& polys = d.shapes[1].polys;
    if (c.half == 0) {
      EXPECT_TRUE(polys.empty()) << c.w;
      continue;
    }
    ASSERT_FALSE(polys.empty()) << c.w;
    double minY = 0;
    for (auto& p : polys[0]) minY = std::min(minY, p.y);
    EXPECT_DOUBLE_EQ(minY, -c.half) << c.w;
  }
}

TEST(IconParse, BrokenXmlKeepsTheShapesBeforeTheFault) {
  std::string two = "<rect width=\"5\" height=\"5\"/><rect width=\"6\" height=\"6\"/>";
  struct Case {
    std::string text;
    size_t shapes;
    bool whole;  // the text was read to its end
  };
  // Cutting 6 characters removes exactly the closing svg tag. A fault inside a tag loses that
  // element, and a wrong end tag loses what follows it. The text with a NUL needs its explicit
  // length of 19, since a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {svg(two), 2, true},
      {svg(two).substr(0, svg(two).size() - 6), 2, false},  // no end tag
      {"<svg viewBox=\"0 0 10 10\"><rect width=\"5\" height=\"5\"/><rect width=", 1, false},
      {"<svg><rect width=\"5\" height=\"5\"/></g><rect width=\"5\" height=\"5\"/></svg>", 1, false},
      {"<svg><rect width=\"5\" height=\"5\" width=\"6\"/></svg>", 0, false},  // duplicate attribute
      {"not xml at all", 0, false},
      {"", 0, false},
      {std::string("<svg>\0<rect/></svg>", 19), 0, false},
      {"<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY a \"b\">]><svg><rect width=\"&a;\"/></svg>", 1, true},
  };
  for (auto& c : cases) {
    // Starts as the opposite of the expected value, so a Parse that never wrote the flag would
    // fail the check.
    bool whole = !c.whole;
    auto d = icon::Parse(c.text, &whole);
    EXPECT_EQ(d.shapes.size(), c.shapes) << c.text;
    EXPECT_EQ(whole, c.whole) << c.text;
  }
}

TEST(IconParse, GarbageNeverCrashesAndAlwaysRenders) {
  const std::vector<std::string> texts = {
      svg("<path d=\"M 1e308 1e308 L -1e308 0 L 0 1e308 Z\" stroke=\"#fff\"/>"),
      svg("<path d=\"M0 0 A 1e300 1e300 0 1 1 5 5 Z\" stroke=\"#fff\" stroke-width=\"1e300\"/>"),
      svg("<g transform=\"scale(1e308) scale(1e308)\"><circle r=\"5\" stroke=\"#fff\"/></g>"),
      svg("<path d=\"M nan inf L - . e E ,,, Z Z Z z m\"/>"),
      svg("<rect width=\"1e308\" height=\"1e308\" rx=\"1e308\"/>", "0 0 1e-300 1"),
      svg("<path d=\"M0 0 C\" /><path d=\"Q1\"/><path d=\"A1 1 1 1 1\"/><path/>"),
      std::string(5000, '<'),
      svg(std::string(2000, 'x')),
  };
  for (auto& t : texts) {
    auto d = icon::Parse(t);
    auto img = d.Render(16);
    // Only the buffer size is checked, 16 * 16 pixels of 4 bytes: even a drawing with no shapes or
    // with overflowing coordinates has to give a full image.
    EXPECT_EQ(img.px.size(), 16u * 16u * 4u);
  }
  // Deeply nested groups and random bytes.
  std::string deep;
  // The groups are never closed, so the text is faulty at its end, but the rect comes before that
  // point and is kept. Each translate(1) moves x by one, hence 3000 in total.
  for (int i = 0; i < 3000; i++) deep += "<g transform=\"translate(1)\">";
  deep += "<rect width=\"1\" height=\"1\"/>";
  auto d = icon::Parse(svg(deep));
  ASSERT_EQ(d.shapes.size(), 1u);
  EXPECT_DOUBLE_EQ(first(d).x, 3000);
  // The fixed seed gives the same bytes on each run, so a crash can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 50; round++) {
    std::string junk = svg("<path d=\"M0 0 L5 5 L0 5Z\"/>");
    // Overwrites up to 20 bytes, as positions may repeat, and can hit the markup as well as the
    // path data. Nothing is compared afterwards: the round passes if parsing and rendering return.
    for (int i = 0; i < 20; i++) junk[rng() % junk.size()] = char(rng() % 256);
    icon::Parse(junk).Render(8);
  }
}
