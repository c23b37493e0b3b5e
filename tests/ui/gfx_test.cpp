// The drawing context: colour texts, rectangles, clipping, saved state, paths, arcs, the batch
// and the draw signature.
#include <cmath>
#include <new>

#include "draw.h"

namespace {
constexpr double pi = 3.14159265358979323846;
}

TEST(Colors, ParsedAsTheContextReadsThem) {
  struct Case {
    const char* text;
    ui::rgba want;
  };
  const float s = 1 / 255.f;
  const Case cases[] = {
      {"#555555", {85 * s, 85 * s, 85 * s, 1}},
      {"#2D6FD6", {0x2D * s, 0x6F * s, 0xD6 * s, 1}},
      {"#11223344", {0x11 * s, 0x22 * s, 0x33 * s, 1}},  // later digits are ignored
      {"#123", {0, 0, 0, 1}},
      {"#12345g", {0, 0, 0, 1}},  // not six digits: the number is 0
      {"rgba(0,0,0,.5)", {0, 0, 0, 0.5f}},
      {"rgba( 255 , 128 ,0 , 1 )", {1, 128 * s, 0, 1}},
      {"rgba(255,0,0,1", {1, 0, 0, 1}},  // a missing ")" is accepted
      {"rgba(1,2,3)", {0, 0, 0, 1}},
      {"rgba(1,2,3,4,5)", {0, 0, 0, 1}},
      {"rgba(x,10,20,.5)", {0, 10 * s, 20 * s, 0.5f}},  // an unreadable part counts 0
      {"rgba(510,0,0,2)", {2, 0, 0, 2}},                // never clamped
      {"rgb(1,2,3)", {0, 0, 0, 1}},
      {"red", {0, 0, 0, 1}},
      {"", {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    ui::rgba got = ui::parseColor(c.text);
    EXPECT_FLOAT_EQ(got.r, c.want.r) << c.text;
    EXPECT_FLOAT_EQ(got.g, c.want.g) << c.text;
    EXPECT_FLOAT_EQ(got.b, c.want.b) << c.text;
    EXPECT_FLOAT_EQ(got.a, c.want.a) << c.text;
  }
}

TEST(Colors, StayRightWhenTheCacheOverflows) {
  for (int i = 0; i < 5000; i++) {
    char t[8];
    std::snprintf(t, sizeof t, "#%06x", i * 3);
    ASSERT_FLOAT_EQ(ui::parseColor(t).b, float((i * 3) & 255) / 255.f) << t;
  }
  EXPECT_FLOAT_EQ(ui::parseColor("#0000ff").b, 1);
}

using Rects = DrawTest;

TEST_F(Rects, SharpOnTheGridSoftOffIt) {
  c->FillStyle = "#ff0000";
  EXPECT_EQ(added([&] { c->FillRect(10, 10, 10, 20); }), counts(4, 2));
  EXPECT_EQ(added([&] { c->FillRect(10.5, 10.5, 10, 20); }), counts(8, 10));
  // Only the axis that is off the grid gets a ramp.
  Added a = added([&] { c->FillRect(10, 10.5, 10, 20); });
  ASSERT_EQ(a, counts(8, 10));
  EXPECT_FLOAT_EQ(a.v[0].x, 10);  // inner left
  EXPECT_FLOAT_EQ(a.v[4].x, 10);  // outer left
  EXPECT_FLOAT_EQ(a.v[0].y, 11);  // inner top
  EXPECT_FLOAT_EQ(a.v[4].y, 10);  // outer top
}

TEST_F(Rects, ASliverBecomesALineOfReducedAlpha) {
  c->FillStyle = "#ffffff";
  Added a = added([&] { c->FillRect(10.25, 10, 0.25, 20); });
  ASSERT_EQ(a, counts(8, 10));
  EXPECT_FLOAT_EQ(a.v[0].x, 10.375f);
  EXPECT_FLOAT_EQ(a.v[1].x, 10.375f);
  EXPECT_FLOAT_EQ(a.v[0].a, 0.25f);
  EXPECT_FLOAT_EQ(a.v[4].a, 0);
  EXPECT_FLOAT_EQ(a.v[4].x, 9.75f);
  EXPECT_FLOAT_EQ(a.v[5].x, 11.0f);
}

TEST_F(Rects, OutsideTheClipAddsNothing) {
  c->setClip(50, 50, 100, 100);
  EXPECT_EQ(added([&] { c->FillRect(0, 0, 48.5, 48.5); }), counts(0, 0));
  EXPECT_EQ(added([&] { c->FillRect(101.5, 60, 10, 10); }), counts(0, 0));
  // Within a pixel of the clip it is still drawn: its fringe may reach in.
  EXPECT_EQ(added([&] { c->FillRect(0, 0, 49.5, 60); }), counts(8, 10));
}

TEST_F(Rects, StrokeRectIsAClosedOutline) {
  c->StrokeStyle = "#ffffff";
  c->LineWidth = 1;
  EXPECT_EQ(added([&] { c->StrokeRect(10.5, 10.5, 20, 10); }), counts(16, 24));
}

using Clip = DrawTest;

TEST_F(Clip, ClipRectRoundsOutwardButNotForHairs) {
  struct Case {
    double x, w;
    int64_t x0, x1;
  };
  const Case cases[] = {
      {10.0005, 20, 10, 30},  // within 0.001 of a pixel edge: no extra pixel
      {10.2, 20, 10, 31},
      {10, 19.9995, 10, 30},
      {30, -20, 10, 30},  // a negative width orders the edges
  };
  for (const Case& k : cases) {
    c->beginSize(200, 200);
    c->ClipRect(k.x, 0, k.w, 50);
    EXPECT_EQ(c->clip.x0, k.x0) << k.x;
    EXPECT_EQ(c->clip.x1, k.x1) << k.x;
  }
}

TEST_F(Clip, OnlyShrinksAndRestoreBringsTheOldOneBack) {
  c->ClipRect(20, 20, 50, 50);
  c->Save();
  c->ClipRect(0, 0, 200, 200);
  EXPECT_EQ(c->clip, (ui::devBox{20, 20, 70, 70}));
  c->ClipRect(30, 30, 10, 10);
  c->FillStyle = "#ffffff";
  c->FillRect(30, 30, 5, 5);
  int before = flushes;
  c->Restore();
  EXPECT_EQ(flushes, before + 1) << "a clip change draws the batch under the old clip";
  EXPECT_EQ(c->clip, (ui::devBox{20, 20, 70, 70}));
  c->setClip(20, 20, 70, 70);
  c->FillRect(30, 30, 5, 5);
  c->setClip(20, 20, 70, 70);  // the same clip: no flush
  EXPECT_EQ(flushes, before + 1);
  c->setClip(-10, -10, 500, 500);  // cut to the target
  EXPECT_EQ(c->clip, (ui::devBox{0, 0, 200, 200}));
}

TEST_F(Clip, AnEmptyClipGivesTheEngineAnEmptyRectangle) {
  c->setClip(50, 50, 40, 40);
  EXPECT_TRUE(c->clip.empty());
  plat::ClipRect r = c->clipRect();
  EXPECT_EQ(r.w, 0);  // not negative: that would mean no clip at all
  EXPECT_EQ(r.h, 0);
  c->setClip(300, 0, 400, 100);  // wholly beyond the target
  EXPECT_TRUE(c->clip.empty());
}

using State = DrawTest;

TEST_F(State, SaveAndRestoreStylesTransformAndFont) {
  c->FillStyle = "#111111";
  c->LineWidth = 3;
  c->LineCap = "round";
  c->k = 2;
  c->tx = 5;
  c->Save();
  c->FillStyle = "#222222";
  c->LineWidth = 1;
  c->LineCap = "square";
  c->LineJoin = "round";
  c->TextAlign = "right";
  c->Font.Size = 20;
  c->k = 3;
  c->tx = 7;
  c->Restore();
  EXPECT_EQ(c->FillStyle, "#111111");
  EXPECT_EQ(c->LineWidth, 3);
  EXPECT_EQ(c->LineCap, "round");
  EXPECT_EQ(c->LineJoin, "miter");
  EXPECT_EQ(c->TextAlign, "left");
  EXPECT_EQ(c->Font, ui::defaultFont);
  EXPECT_EQ(c->k, 2);
  EXPECT_EQ(c->tx, 5);
  c->Restore();  // an empty stack: nothing happens
  EXPECT_EQ(c->k, 2);
  c->reset();
  EXPECT_EQ(c->LineWidth, 1);
  EXPECT_EQ(c->LineCap, "butt");
  EXPECT_EQ(c->FillStyle, "#111111");  // reset leaves the styles
}

TEST_F(State, GradientReplacesVertexColours) {
  c->gradOn = true;
  c->gy0 = 10;
  c->gy1 = 20;
  c->gc0 = {1, 0, 0, 1};
  c->gc1 = {0, 0, 1, 0.5f};
  c->vert(0, 5, 0, 1, 0, 1, 1);
  c->vert(0, 15, 0, 1, 0, 1, 0.5f);
  c->vert(0, 25, 0, 1, 0, 1, 1);
  EXPECT_FLOAT_EQ(c->vs[0].r, 1);
  EXPECT_FLOAT_EQ(c->vs[1].r, 0.5f);
  EXPECT_FLOAT_EQ(c->vs[1].b, 0.5f);
  EXPECT_FLOAT_EQ(c->vs[1].a, 0.75f * 0.5f);  // the alpha factor still applies
  EXPECT_FLOAT_EQ(c->vs[2].b, 1);
  EXPECT_FLOAT_EQ(c->vs[2].g, 0);
}

using Paths = DrawTest;

TEST_F(Paths, SubpathsStartCloseAndReuseTheirStorage) {
  c->BeginPath();
  c->LineTo(1, 2);  // no subpath yet: starts one
  c->LineTo(3, 4);
  c->ClosePath();
  c->LineTo(5, 6);  // after a close: starts another
  ASSERT_EQ(c->pathLen, 2u);
  EXPECT_EQ(c->path[0].p.size(), 2u);
  EXPECT_TRUE(c->path[0].closed);
  EXPECT_EQ(c->path[1].p.size(), 1u);
  EXPECT_EQ(c->path[1].p[0].x, 5);
  const ui::pt* storage = c->path[0].p.data();
  c->BeginPath();
  c->MoveTo(9, 9);
  EXPECT_EQ(c->pathLen, 1u);
  EXPECT_EQ(c->path[0].p.data(), storage);
  EXPECT_FALSE(c->path[0].closed);
  c->Rect(0, 0, 10, 5);
  EXPECT_TRUE(c->path[1].closed);
  EXPECT_EQ(c->path[1].p.size(), 4u);
}

TEST_F(Paths, ArcSegmentsFollowTheDeviceRadius) {
  struct Case {
    double k, r, a0, a1;
    size_t points;
    bool closed;
  };
  const Case cases[] = {
      {1, 10, 0, 2 * pi, 16, true},  // 16 segments, the repeated end dropped
      {2, 5, 0, 2 * pi, 16, true},   // the device radius counts
      {1, 10, 0, 7, 16, true},       // beyond a full turn: one turn
      {1, 0.01, 0, pi, 5, false},    // at least 4 segments
      {1, 1e6, 0, 2 * pi, 400, true},
      {1, 10, 0, pi / 2, 5, false},
      {1, -3, 0, pi, 5, false},  // a negative radius counts as 0
  };
  for (const Case& k : cases) {
    c->k = k.k;
    c->BeginPath();
    c->Arc(0, 0, k.r, k.a0, k.a1);
    EXPECT_EQ(c->path[0].p.size(), k.points) << k.r << " " << k.a1;
    EXPECT_EQ(c->path[0].closed, k.closed) << k.r << " " << k.a1;
  }
  c->k = 1;
  c->BeginPath();
  c->MoveTo(-50, 0);
  c->Arc(0, 0, 10, pi, 0);  // a negative sweep: from the left through the bottom (+y)
  ASSERT_EQ(c->pathLen, 1u);
  EXPECT_EQ(c->path[0].p.size(), 1u + 9u);
  EXPECT_NEAR(c->path[0].p[5].y, 10, 1e-9);
}

TEST_F(Paths, CurvesAndRoundedRectangles) {
  c->BeginPath();
  c->QuadraticCurveTo(10, 0, 10, 10);  // no subpath: starts at the control point
  ASSERT_EQ(c->path[0].p.size(), 17u);
  EXPECT_EQ(c->path[0].p[0].x, 10);
  EXPECT_DOUBLE_EQ(c->path[0].p[16].y, 10);
  c->BeginPath();
  c->MoveTo(0, 0);
  c->QuadraticCurveTo(10, 0, 10, 10);
  EXPECT_NEAR(c->path[0].p[8].x, 7.5, 1e-12);
  EXPECT_NEAR(c->path[0].p[8].y, 2.5, 1e-12);

  c->BeginPath();
  c->RoundRect(0, 0, 100, 20, 50);  // the radius stops at half the height
  double maxY = 0, minX = 1e9;
  for (auto& p : c->path[0].p) {
    maxY = std::max(maxY, p.y);
    minX = std::min(minX, p.x);
  }
  EXPECT_NEAR(maxY, 20, 1e-9);
  EXPECT_NEAR(minX, 0, 1e-9);
  EXPECT_TRUE(c->path[0].closed);
  c->BeginPath();
  c->RoundRect(1, 2, 30, 40, 0);
  EXPECT_EQ(c->path[0].p.size(), 4u);
  EXPECT_EQ(c->path[0].p[2].x, 31);
}

TEST_F(Paths, FillPaintsEachSubpathOnItsOwn) {
  c->FillStyle = "#ffffff";
  c->BeginPath();
  c->Rect(10, 10, 50, 50);
  c->Rect(20, 20, 10, 10);  // an inner subpath paints over, it cuts no hole
  EXPECT_EQ(added([&] { c->Fill(); }), counts(8, 4));
}

using Batch = DrawTest;

TEST_F(Batch, ShapesShareOneDrawUntilTheClipChanges) {
  c->FillStyle = "#ffffff";
  c->FillRect(0, 0, 10, 10);
  c->circleFill("#ff0000", 50, 50, 10);
  c->FillRect(20.5, 0, 10, 10);
  EXPECT_EQ(flushes, 0);
  c->flush();
  EXPECT_EQ(flushes, 1);
  EXPECT_TRUE(c->vs.empty());
  c->flush();  // empty: not drawn
  EXPECT_EQ(flushes, 1);
}

TEST_F(Batch, FlushesOnceItHoldsMoreThan60000Vertices) {
  size_t biggest = 0;
  c->onFlush = [&](const ui::Ctx& x) {
    flushes++;
    biggest = std::max(biggest, x.vs.size());
  };
  c->FillStyle = "#ffffff";
  for (int i = 0; i < 15001; i++) c->FillRect(i % 100, 0, 1, 1);
  EXPECT_EQ(flushes, 0);
  EXPECT_EQ(c->vs.size(), 60004u);
  c->FillRect(0, 0, 1, 1);
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(biggest, 60004u);
  EXPECT_EQ(c->vs.size(), 4u);
}

// Memory running out while a frame's last batch goes out must not leave the frame's end as an
// exception: from a destructor it ends the program past every failure guard.
TEST_F(Batch, AFrameWhoseLastBatchFailsEndsQuietly) {
  c->onFlush = [](const ui::Ctx&) { throw std::bad_alloc(); };
  {
    ui::screenFrame f(*c);
    c->FillStyle = "#ffffff";
    c->FillRect(0, 0, 10, 10);
  }
  EXPECT_TRUE(c->vs.empty()) << "the batch that could not go out is dropped";
  c->onFlush = [this](const ui::Ctx&) { flushes++; };
  c->FillRect(0, 0, 10, 10);
  c->flush();
  EXPECT_EQ(flushes, 1);
}

TEST_F(Batch, TextAmongShapesCountsTowardTheBound) {
  ASSERT_EQ(ui::loadFonts(), "");
  size_t biggest = 0;
  c->onFlush = [&](const ui::Ctx& x) {
    flushes++;
    biggest = std::max(biggest, x.vs.size());
  };
  c->FillStyle = "#ffffff";
  const ui::Font f{false, 11, 0, false};
  // 160000 vertices of rectangles with a short text after every fiftieth.
  for (int i = 0; i < 40000; i++) {
    c->FillRect(i % 100, 0, 1, 1);
    if (i % 50 == 0) c->drawText("ab", f, "#ffffff", "left", 10, 40);
  }
  c->flush();
  EXPECT_GE(flushes, 3);
  // Past the bound only by the shape or the text that was being added.
  EXPECT_LE(biggest, ui::flushAt + 8);
  EXPECT_GT(biggest, ui::flushAt - 200);
}

TEST_F(Batch, TextAloneKeepsTheBound) {
  ASSERT_EQ(ui::loadFonts(), "");
  size_t biggest = 0;
  c->onFlush = [&](const ui::Ctx& x) {
    flushes++;
    biggest = std::max(biggest, x.vs.size());
  };
  const ui::Font f{false, 11, 0, false};
  // 10 glyphs a line inside the clip, 4 vertices a glyph: 200000 vertices of text alone.
  const std::string line(10, 'x');
  for (int i = 0; i < 5000; i++) c->drawText(line, f, "#ffffff", "left", 0, 20);
  c->flush();
  EXPECT_GE(flushes, 3);
  EXPECT_LE(biggest, ui::flushAt + 4);
  EXPECT_GT(biggest, ui::flushAt - 200);
}

using Signature = DrawTest;

namespace {
// A small scene of every kind of shape, at an offset and in a colour.
void scene(ui::Ctx& c, double dx, const std::string& col) {
  c.FillStyle = col;
  c.FillRect(10 + dx, 10, 30, 20);
  c.FillRect(10.5 + dx, 40.25, 30, 20);
  c.circleFill(col, 80 + dx, 30, 12);
  c.LineWidth = 2;
  c.StrokeStyle = col;
  c.BeginPath();
  c.MoveTo(5 + dx, 100);
  c.LineTo(60 + dx, 120);
  c.LineTo(90 + dx, 95);
  c.Stroke();
  c.box(col, "#000000", 100 + dx, 100, 40, 30, 6);
}

uint64_t signOf(const std::function<void(ui::Ctx&)>& draw) {
  auto c = ui::newCtx();
  c->beginSize(300, 300);
  c->sigOn = true;
  draw(*c);
  c->flush();
  return c->sig;
}
}  // namespace

TEST_F(Signature, EqualDrawingSignsEquallyAndAnyVisibleChangeShows) {
  uint64_t base = signOf([](ui::Ctx& c) { scene(c, 0, "#336699"); });
  EXPECT_NE(base, 0u);
  EXPECT_EQ(base, signOf([](ui::Ctx& c) { scene(c, 0, "#336699"); }));
  EXPECT_NE(base, signOf([](ui::Ctx& c) { scene(c, 1.0 / 16, "#336699"); }));
  EXPECT_NE(base, signOf([](ui::Ctx& c) { scene(c, 0, "#336698"); }));
  EXPECT_NE(base, signOf([](ui::Ctx& c) {
    c.setClip(0, 0, 299, 300);
    scene(c, 0, "#336699");
  }));
}

TEST_F(Signature, FoldsVerticesAndIndicesAsDefined) {
  c->sigOn = true;
  c->setClip(1, 2, 30, 40);
  c->FillStyle = "#ff8000";
  c->FillRect(2, 3, 4, 5);
  c->flush();
  const uint64_t K = 0x9E3779B97F4A7C15ull;
  uint64_t h = ui::sigMix(0, (1ull << 48) | (2ull << 32) | (30ull << 16) | 40ull);
  const float xs[4] = {2, 6, 6, 2}, ys[4] = {3, 3, 8, 8};
  for (int i = 0; i < 4; i++) {
    uint64_t p = uint64_t(int64_t(xs[i] * 16 + 0.5f)) | (uint64_t(int64_t(ys[i] * 16 + 0.5f)) << 32);
    uint64_t q = 255ull | (128ull << 8) | (0ull << 16) | (255ull << 24);
    uint64_t t = (h ^ p) * K;
    h = (t ^ (t >> 31) ^ q) * K;
  }
  h = ui::sigMix(h, 0 | (1ull << 32));
  h = ui::sigMix(h, 2 | (0ull << 32));
  h = ui::sigMix(h, 2 | (3ull << 32));
  EXPECT_EQ(c->sig, h);
  uint64_t s = c->sig;
  c->flush();
  EXPECT_EQ(c->sig, s) << "an empty flush folds nothing";
  c->sigOn = false;
  c->FillRect(2, 3, 4, 5);
  c->flush();
  EXPECT_EQ(c->sig, s) << "nothing is folded while signing is off";
}
