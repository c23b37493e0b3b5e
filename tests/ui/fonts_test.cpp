// Fonts and text: the built-in faces, widths, faces by size, metrics, shaping without ligatures,
// alignment, culling, the text signature and batching with shapes.
#include <cmath>

#include "draw.h"

using ui::Font;

namespace {
// Checks measuring, shaping and drawing of text against numbers worked out from the face's
// proportions, mostly at 11 pixels. Drawing tests go through DrawTest::added, which returns the
// vertices one call appended and fails if the batch was flushed meanwhile; quads then turns them
// into glyph rectangles that can be compared by position. The Text fixture has to load the fonts
// before any of this works.
const Font regular{false, 11, 0, false};
const Font mono{true, 11, 0, false};
const Font medium{false, 11, 0, true};

// The glyph quads a text added: every 4 vertices one glyph.
struct Quad {
  float x0, y0, x1, y1;
};
std::vector<Quad> quads(const Added& a) {
  std::vector<Quad> q;
  // Vertices 0 and 2 of each group are taken as opposite corners. This holds only when the
  // recorded call drew nothing but text, since a shape's vertices would shift the grouping.
  for (size_t i = 0; i + 3 < a.v.size(); i += 4) q.push_back({a.v[i].x, a.v[i].y, a.v[i + 2].x, a.v[i + 2].y});
  return q;
}
// Compares without a tolerance, so two texts match only when they have as many glyphs and each
// corner is the same float.
bool sameQuads(const std::vector<Quad>& a, const std::vector<Quad>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (a[i].x0 != b[i].x0 || a[i].y0 != b[i].y0 || a[i].x1 != b[i].x1 || a[i].y1 != b[i].y1) return false;
  return true;
}
}  // namespace

struct Text : DrawTest {
  void SetUp() override {
    DrawTest::SetUp();
    // loadFonts returns an empty string on success. A fatal failure here keeps the test body from
    // running without faces.
    ASSERT_EQ(ui::loadFonts(), "");
  }
  // x is the anchor that align refers to and y is the baseline, not the top of the text.
  Added text(const std::string& s, const Font& f, const std::string& align, double x, double y) {
    return added([&] { c->drawText(s, f, "#ffffff", align, x, y); });
  }
};

TEST_F(Text, WidthsFollowTheAdvancesOfTheFace) {
  // JetBrains Mono advances every character by 600 of its 1000 units.
  struct Case {
    std::string s;
    Font f;
    double want;
  };
  // At 11 pixels a character advances 0.6 * 11 = 6.6. The accented string has six bytes but three
  // characters, and its spacing is a fraction of the size: 0.02 * 11 = 0.22, added after the last
  // character too.
  const std::vector<Case> cases = {
      {"", regular, 0},
      {"a", regular, 6.6},
      {"quorvane", regular, 8 * 6.6},
      {"quorvane", mono, 8 * 6.6},
      {"quorvane", medium, 8 * 6.6},
      {"a\xc3\xa9\xe2\x82\xac", {false, 11, 0.02, false}, 3 * 6.6 + 3 * 0.22},  // one count per character
      {"->", regular, 2 * 6.6},
      {"abc", {false, 20, 0, false}, 3 * 12},
      {"abc", {false, 0, 0, false}, 0},
  };
  for (const Case& k : cases) EXPECT_NEAR(ui::textW(k.s, k.f), k.want, 1e-4) << k.s;
}

TEST_F(Text, WidthsStayRightAcrossCacheGenerations) {
  double first = ui::textW("first", regular);
  // Thousands of different strings push the width cache past what it would hold for a normal page;
  // a width measured again afterwards must equal the first one exactly.
  for (int i = 0; i < 9000; i++) {
    std::string s = "t";
    s += std::to_string(i);
    ui::textW(s, regular);
  }
  EXPECT_DOUBLE_EQ(ui::textW("first", regular), first);
  EXPECT_NEAR(ui::textW("t8999", regular), 5 * 6.6, 1e-4);
}

TEST_F(Text, FacesAreQuantisedToAnEighthOfAPixelAndKeptByWeight) {
  // Sizes round to the nearest eighth: 11.06 * 8 = 88.48 gives 88, which is 11, while 11.07 * 8 =
  // 88.56 gives 89, which is 11.125.
  ui::FaceP a = ui::faceF(regular, 11.03), b = ui::faceF(regular, 11.06), d = ui::faceF(regular, 11.07);
  ASSERT_TRUE(a && d);
  EXPECT_EQ(a, b);
  EXPECT_DOUBLE_EQ(ui::faceSize(*a), 11);
  EXPECT_DOUBLE_EQ(ui::faceSize(*d), 11.125);
  // Mono and plain text both use Regular, but are kept apart; Mono wins over Med.
  EXPECT_NE(ui::faceF(mono, 11), ui::faceF(regular, 11));
  EXPECT_NE(ui::faceF(medium, 11), ui::faceF(regular, 11));
  EXPECT_EQ(ui::faceF({true, 11, 0, true}, 11), ui::faceF(mono, 11));
  // 0.05 * 8 = 0.4 rounds to zero eighths, so there is no face and the pointer is empty, as for a
  // negative size.
  EXPECT_FALSE(ui::faceF(regular, 0.05));
  EXPECT_FALSE(ui::faceF(regular, -3));
}

TEST_F(Text, MetricsOfTheBuiltInFaces) {
  auto [asc, desc] = ui::fontMetrics(regular);
  // The ascent is 1.02 and the descent 0.3 of the size, so the line box is 1.32 times the size:
  // 14.52 at 11 pixels.
  EXPECT_NEAR(asc, 11.22, 1e-4);
  EXPECT_NEAR(desc, 3.3, 1e-4);
  auto [a2, d2] = ui::fontMetrics({false, 20, 0, true});
  EXPECT_NEAR(a2, 20.4, 1e-4);
  EXPECT_NEAR(d2, 6, 1e-4);
}

TEST_F(Text, NoLigaturesOrContextualAlternates) {
  ui::FaceP f = ui::faceF(regular, 11);
  const auto& arrow = ui::runOf(f, "->", false, 0);
  ASSERT_EQ(arrow.size(), 2u);
  // Glyph ids of the single characters are the reference: a ligature or a contextual alternate
  // would put another id into the pair.
  uint32_t minus = ui::runOf(f, "-", false, 0)[0].gid, greater = ui::runOf(f, ">", false, 0)[0].gid;
  EXPECT_EQ(arrow[0].gid, minus);
  EXPECT_EQ(arrow[1].gid, greater);
  EXPECT_NEAR(arrow[1].x - arrow[0].x, 6.6, 1e-4);
  const auto& neq = ui::runOf(f, "!=", false, 0);
  ASSERT_EQ(neq.size(), 2u);
  EXPECT_EQ(neq[0].gid, ui::runOf(f, "!", false, 0)[0].gid);
}

TEST_F(Text, SpacedRunsLayOutCharacterByCharacter) {
  ui::FaceP f = ui::faceF(regular, 22);
  // The extra here is in pixels, not a fraction of the size: each step is 0.6 * 22 + 0.44 = 13.64.
  const auto& r = ui::runOf(f, "a b", true, 0.44);
  ASSERT_EQ(r.size(), 3u);  // the space keeps a place without an image
  EXPECT_FALSE(r[1].ink);
  for (auto& g : r) EXPECT_NEAR(g.step, 13.2 + 0.44, 1e-4);
  const auto& plain = ui::runOf(f, "a b", false, 0);
  ASSERT_EQ(plain.size(), 2u);  // only glyphs with ink
  // The space is dropped from the run but still advances the pen, so "b" starts after two
  // advances, at 26.4.
  EXPECT_NEAR(plain[1].x, 2 * 13.2, 1e-4);
  EXPECT_NEAR(plain[0].y, 22 * 1.02, 1e-4);  // the baseline, from the top of the line box
}

TEST_F(Text, AlignmentPlacesTheTextByItsMeasuredWidth) {
  double w = ui::textW("level", regular);
  // The left-aligned text starting at 100 - w is the reference; the other alignments get anchors
  // that should lead to the same start.
  auto left = quads(text("level", regular, "left", 100 - w, 50));
  ASSERT_EQ(left.size(), 5u);
  EXPECT_TRUE(sameQuads(quads(text("level", regular, "right", 100, 50)), left));
  EXPECT_TRUE(sameQuads(quads(text("level", regular, "center", 100 - w / 2, 50)), left));
  EXPECT_TRUE(sameQuads(quads(text("level", regular, "middle", 100 - w, 50)), left));  // unknown: left
  // The glyphs sit on the baseline: no ink of "level" goes below it.
  for (auto& q : left) EXPECT_LE(q.y1, 50);
  // The outer glyphs must reach to within one advance of both ends of the measured width.
  EXPECT_LE(left[0].x0, 100 - w + 6.6);
  EXPECT_GE(left[4].x1, 100 - 6.6);
}

TEST_F(Text, DomTextCentresTheLineBoxVertically) {
  // Box of height 20 with an 11-pixel font: the baseline at y + (20 - 14.52) / 2 + 11.22.
  double base = 30 + (20 - 14.52) / 2 + 11.22;
  auto want = quads(text("Hx", regular, "left", 10, base));
  auto got = quads(added([&] { c->domText("Hx", regular, "#ffffff", "left", 10, 30, 200, 20); }));
  EXPECT_TRUE(sameQuads(got, want));
  // The baseline works out as 43.96, and the glyph's bottom edge lands on the whole pixel, 44.
  EXPECT_EQ(want[0].y1, std::round(base));  // "H" stands on the baseline
  double w = ui::textW("Hx", regular);
  // In the 200 pixel box, right alignment starts at x + 200 - w and centring at x + 100 - w / 2.
  // The x values passed cancel these offsets, so both texts start at 10 like the reference.
  EXPECT_TRUE(sameQuads(quads(added([&] { c->domText("Hx", regular, "#ffffff", "right", 10 - 200 + w, 30, 200, 20); })), want));
  EXPECT_TRUE(sameQuads(quads(added([&] { c->domText("Hx", regular, "#ffffff", "center", 10 - 100 + w / 2, 30, 200, 20); })), want));
}

TEST_F(Text, SpacingAddsItsExtraToEveryAdvance) {
  Font spaced{false, 10, 0.5, false};  // 6 + 5 pixels a character
  auto q = quads(text("ii", spaced, "left", 20, 50));
  auto p = quads(text("ii", regular, "left", 20, 50));
  ASSERT_EQ(q.size(), 2u);
  EXPECT_NEAR(q[1].x0 - q[0].x0, 11, 0.5);
  // The width counts the extra after the last character as well: 2 * (6 + 5) = 22.
  EXPECT_NEAR(ui::textW("ii", spaced), 22, 1e-4);
  EXPECT_NEAR(p[1].x0 - p[0].x0, 6.6, 0.5);
}

TEST_F(Text, CulledTextAddsNothingAndLeavesTheSignature) {
  c->setClip(0, 50, 200, 100);
  c->sigOn = true;
  struct Case {
    const char* name;
    double x, y;
  };
  // Each case lies half a pixel past a culling limit. The top is the baseline less the ascent of
  // 11.22: the first gives 100.5, under the clip's bottom edge at 100; the second gives 27.5, and
  // 27.5 + 22 = 49.5 is still above its top edge at 50.
  const Case cases[] = {
      {"top below the clip", 10, 100 + 11.22 + 0.5},
      {"top plus twice the size above it", 10, 50 + 11.22 - 22 - 0.5},
      {"starting right of the clip", 200.5, 70},
  };
  for (const Case& k : cases) {
    uint64_t s = c->sig;
    EXPECT_EQ(text("cut", regular, "left", k.x, k.y), counts(0, 0)) << k.name;
    EXPECT_EQ(c->sig, s) << k.name;
  }
  // Starting left of the clip is drawn; the clip cuts it.
  EXPECT_GT(text("long enough to reach in", regular, "left", -100, 70).verts, 0u);
  EXPECT_EQ(text("", regular, "left", 10, 70), counts(0, 0));
}

TEST_F(Text, SignatureSeesTextAndNotHowTheBatchWasMerged) {
  // Each call draws the same scene in a context of its own, so only the arguments can make
  // signatures differ. The last flush comes before sig is read, so that the final rectangle is
  // counted.
  auto sign = [](const std::string& s, double x, const std::string& col, bool flushFirst) {
    auto c = ui::newCtx();
    c->beginSize(300, 100);
    c->sigOn = true;
    c->FillStyle = "#202020";
    c->FillRect(0.5, 0.5, 100, 20);
    if (flushFirst) c->flush();
    c->drawText(s, regular, col, "left", x, 40);
    c->FillRect(10.5, 60.5, 100, 20);
    c->flush();
    return c->sig;
  };
  uint64_t base = sign("gain", 10, "#ffffff", false);
  EXPECT_EQ(base, sign("gain", 10, "#ffffff", false));
  EXPECT_EQ(base, sign("gain", 10, "#ffffff", true)) << "a flush before text is what drawing text does";
  EXPECT_NE(base, sign("gaiN", 10, "#ffffff", false));
  // A move of a sixteenth of a pixel, one step of blue or a change of alpha alone must each change
  // the signature.
  EXPECT_NE(base, sign("gain", 10 + 1.0 / 16, "#ffffff", false));
  EXPECT_NE(base, sign("gain", 10, "#fffffe", false));
  EXPECT_NE(base, sign("gain", 10, "rgba(255,255,255,.5)", false));
}

TEST_F(Text, TextJoinsTheShapesInOneDraw) {
  c->FillStyle = "#404040";
  c->FillRect(0, 0, 100, 20);
  c->drawText("pan", regular, "#ffffff", "left", 4, 14);
  c->FillRect(0, 30, 100, 20);
  c->drawText("width", medium, "#ffffff", "left", 4, 44);
  // Shapes and two weights alternate, yet nothing may have forced a flush; the explicit one below
  // is then the only draw.
  EXPECT_EQ(flushes, 0);
  c->flush();
  EXPECT_EQ(flushes, 1);
}

TEST_F(Text, GlyphsTakeTheTextColourStraight) {
  Added a = added([&] { c->drawText("o", regular, "rgba(255,128,0,.5)", "left", 10, 40); });
  ASSERT_EQ(a.verts, 4u);
  // The colour is not multiplied by alpha: red stays 1 at alpha 0.5, where a premultiplied vertex
  // would hold 0.5.
  EXPECT_FLOAT_EQ(a.v[0].r, 1);
  EXPECT_FLOAT_EQ(a.v[0].g, 128 / 255.f);
  EXPECT_FLOAT_EQ(a.v[0].a, 0.5f);
}
