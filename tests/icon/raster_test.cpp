// Rasterising: coverage by sub-samples, fill rules, caps, composition and the logo at 16 pixels.
#include <gtest/gtest.h>

#include "icon/icon.h"

namespace {

// A drawing in a 16-unit view box, rendered at 16 pixels: one unit is one pixel.
icon::Image at16(const std::string& inner) {
  std::string t = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\">" + inner +
                  "</svg>";
  return icon::Parse(t).Render(16);
}

int alpha(const icon::Image& im, int x, int y) { return im.at(x, y)[3]; }

}  // namespace

TEST(IconRender, EmptySizesGiveEmptyImages) {
  icon::Drawing d = icon::Parse(icon::logo);
  for (int n : {0, -4}) {
    auto im = d.Render(n);
    EXPECT_EQ(im.w, 0);
    EXPECT_TRUE(im.px.empty());
  }
  icon::Drawing none;
  auto blank = none.Render(4);
  for (uint8_t b : blank.px) EXPECT_EQ(b, 0);
}

TEST(IconRender, TheLogoAtSixteenPixels) {
  auto im = icon::Parse(icon::logo).Render(16);
  ASSERT_EQ(im.w, 16);
  ASSERT_EQ(im.h, 16);
  for (int i = 0; i < 16; i++) {
    for (auto [x, y] : {std::pair{i, 0}, {i, 15}, {0, i}, {15, i}})
      EXPECT_EQ(im.at(x, y), (std::array<uint8_t, 4>{0, 0, 0, 0})) << x << "," << y;
  }
  EXPECT_EQ(im.at(1, 8), (std::array<uint8_t, 4>{0, 0, 0, 255}));
  // The rounded corner: (1, 1) lies wholly outside the curve, (2, 1) and (1, 2) partly.
  EXPECT_EQ(alpha(im, 1, 1), 0);
  for (auto [x, y] : {std::pair{2, 1}, {1, 2}, {13, 1}, {14, 13}}) {
    EXPECT_GT(alpha(im, x, y), 0) << x << "," << y;
    EXPECT_LT(alpha(im, x, y), 255) << x << "," << y;
  }
  // The orange disc's centre (274, 512) falls in pixel (4, 8); the light block covers (12, 8).
  EXPECT_EQ(im.at(4, 8), (std::array<uint8_t, 4>{255, 0x5a, 0, 255}));
  EXPECT_EQ(im.at(12, 8), (std::array<uint8_t, 4>{0xf2, 0xf2, 0xf0, 255}));
  // Every other size of the window icon renders too.
  for (int n : {32, 48, 64, 128}) {
    auto big = icon::Parse(icon::logo).Render(n);
    EXPECT_EQ(big.at(0, 0)[3], 0);
    EXPECT_EQ(big.at(n / 16, n / 2), (std::array<uint8_t, 4>{0, 0, 0, 255})) << n;
  }
}

TEST(IconRender, CoverageCountsSubSamples) {
  // Half a pixel: 32 of 64 samples; 127.5 rounds to 128.
  auto half = at16("<rect x=\"2\" y=\"2\" width=\"0.5\" height=\"1\"/>");
  EXPECT_EQ(alpha(half, 2, 2), 128);
  EXPECT_EQ(alpha(half, 3, 2), 0);
  // An eighth of a pixel wide is one sample column at 8 x 8, but no sample centre at 4 x 4.
  std::string thin = "<svg viewBox=\"0 0 200 200\"><rect x=\"0\" y=\"0\" width=\"0.125\" "
                     "height=\"4\"/></svg>";
  auto d = icon::Parse(thin);
  d.size = 128;  // one unit a pixel at 128, where 8 x 8 samples are taken
  EXPECT_EQ(d.Render(128).at(0, 1)[3], 32);
  d.size = 200;  // and at 200, which takes 4 x 4
  EXPECT_EQ(d.Render(200).at(0, 1)[3], 0);
  auto quarter = icon::Parse(thin);
  quarter.shapes[0].polys[0] = {{0, 0}, {0.25, 0}, {0.25, 4}, {0, 4}};
  EXPECT_EQ(quarter.Render(200).at(0, 1)[3], 64);
}

TEST(IconRender, FillRules) {
  // Two nested squares running the same way; evenodd leaves the inner one empty.
  std::string sq = "M2 2 L14 2 L14 14 L2 14 Z M6 6 L10 6 L10 10 L6 10 Z";
  std::string rev = "M2 2 L14 2 L14 14 L2 14 Z M6 6 L6 10 L10 10 L10 6 Z";
  auto nz = at16("<path d=\"" + sq + "\"/>");
  auto eo = at16("<path d=\"" + sq + "\" fill-rule=\"evenodd\"/>");
  auto hole = at16("<path d=\"" + rev + "\"/>");
  EXPECT_EQ(alpha(nz, 8, 8), 255);
  EXPECT_EQ(alpha(eo, 8, 8), 0);
  EXPECT_EQ(alpha(hole, 8, 8), 0);
  for (auto* im : {&nz, &eo, &hole}) {
    EXPECT_EQ(alpha(*im, 3, 3), 255);
    EXPECT_EQ(alpha(*im, 1, 1), 0);
  }
}

TEST(IconRender, StrokesHaveRoundCapsAndStayOpen) {
  // A two-point path: no fill, a capsule stroke from x 2 to 14 and y 6 to 10.
  auto cap = at16("<path d=\"M4 8 L12 8\" stroke=\"#ffffff\" stroke-width=\"4\"/>");
  EXPECT_EQ(alpha(cap, 8, 7), 255);
  EXPECT_EQ(alpha(cap, 8, 5), 0);
  EXPECT_EQ(alpha(cap, 1, 8), 0);
  EXPECT_EQ(alpha(cap, 3, 8), 255);
  EXPECT_GT(alpha(cap, 2, 6), 0);  // a square cap would cover it fully
  EXPECT_LT(alpha(cap, 2, 6), 200);
  // Without Z the triangle's fill closes but its stroke does not.
  std::string tri = "M2 2 L14 2 L14 14";
  auto open = at16("<path d=\"" + tri + "\" fill=\"none\" stroke=\"#fff\"/>");
  auto closed = at16("<path d=\"" + tri + "Z\" fill=\"none\" stroke=\"#fff\"/>");
  auto filled = at16("<path d=\"" + tri + "\"/>");
  EXPECT_EQ(alpha(open, 7, 7), 0);
  EXPECT_GT(alpha(closed, 7, 7), 100);
  EXPECT_EQ(alpha(filled, 12, 4), 255);
  EXPECT_EQ(alpha(filled, 4, 12), 0);
}

TEST(IconRender, RoundShapesAndDegenerateOnes) {
  // rx beyond half the height: both ends are half discs.
  auto pill = at16("<rect x=\"2\" y=\"4\" width=\"12\" height=\"8\" rx=\"20\"/>");
  EXPECT_LT(alpha(pill, 2, 4), 60);
  EXPECT_EQ(alpha(pill, 3, 8), 255);
  EXPECT_EQ(alpha(pill, 8, 4), 255);
  auto dot = at16("<circle cx=\"8\" cy=\"8\" r=\"0\"/>");
  for (uint8_t b : dot.px) EXPECT_EQ(b, 0);
  auto ring = at16("<circle cx=\"8\" cy=\"8\" r=\"6\"/>");
  EXPECT_EQ(alpha(ring, 8, 8), 255);
  EXPECT_EQ(alpha(ring, 2, 2), 0);
  EXPECT_GT(alpha(ring, 3, 3), 0);
}

TEST(IconRender, LaterShapesPaintOverEarlierOnes) {
  // Red over blue, the red covering the left half of column 8.
  auto im = at16("<rect width=\"16\" height=\"16\" fill=\"#0000ff\"/>"
                 "<rect width=\"8.5\" height=\"16\" fill=\"#ff0000\"/>");
  EXPECT_EQ(im.at(4, 4), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(im.at(12, 4), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(im.at(8, 4), (std::array<uint8_t, 4>{128, 0, 128, 255}));
  // A half-covered pixel alone keeps its colour at half alpha (straight alpha out).
  auto lone = at16("<rect width=\"8.5\" height=\"16\" fill=\"#ff8000\"/>");
  EXPECT_EQ(lone.at(8, 4), (std::array<uint8_t, 4>{255, 128, 0, 128}));
}
