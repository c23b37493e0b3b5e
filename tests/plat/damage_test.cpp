// Damage-limited screen frames: which tiles a frame redraws, and that what it shows always equals
// the same frame painted whole.
#include <array>
#include <vector>

#include "plat/fixture.h"
#include "plat/internal.h"

using plat::Blend;
using plat::ClipRect;
using plat::Color;
using plat::FrameDamage;
using plat::Image;
using plat::Vertex;
namespace hl = plat::headless;

namespace {

const Color back{0.1f, 0.1f, 0.12f, 1}, red{1, 0, 0, 1}, green{0, 1, 0, 1}, seeThrough{0.2f, 0.4f, 1, 0.5f};

void quad(Image& dst, float x0, float y0, float x1, float y1, Color c, const Image* src = nullptr,
          Blend b = Blend::SourceOver, ClipRect clip = {}) {
  float u1 = src ? float(src->width()) : 0, v1 = src ? float(src->height()) : 0;
  Vertex v[4] = {{x0, y0, 0, 0, c.r, c.g, c.b, c.a},
                 {x1, y0, u1, 0, c.r, c.g, c.b, c.a},
                 {x1, y1, u1, v1, c.r, c.g, c.b, c.a},
                 {x0, y1, 0, v1, c.r, c.g, c.b, c.a}};
  uint32_t idx[6] = {0, 1, 2, 0, 2, 3};
  dst.drawTriangles(v, 4, idx, 6, src, b, clip);
}

std::vector<uint8_t> solid(int w, int h, std::array<uint8_t, 4> c) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) std::copy(c.begin(), c.end(), px.begin() + ptrdiff_t(i));
  return px;
}

std::array<int, 4> pixel(int x, int y) {
  Image* s = hl::screen();
  std::vector<uint8_t> p(size_t(s->width()) * s->height() * 4);
  s->readPixels(p.data());
  const uint8_t* q = &p[(size_t(y) * s->width() + x) * 4];
  return {q[0], q[1], q[2], q[3]};
}

}  // namespace

// A 320 x 192 screen: 5 x 3 tiles of 64 pixels.
struct DamageTest : HeadlessTest {
  void SetUp() override {
    plat::detail::setTileSide(64);
    plat::headless::start(320, 192);
    ASSERT_TRUE(step());
    plat::checkFrameDamage(true);
  }
  void TearDown() override {
    plat::detail::setTileSide(32);
    plat::checkFrameDamage(false);
    HeadlessTest::TearDown();
  }
  Image& screen() { return *hl::screen(); }
  // One frame: the opaque background, then the painter's draws.
  FrameDamage frame(const std::function<void(Image&)>& paint) {
    plat::screenFrameBegin();
    quad(screen(), 0, 0, 320, 192, back);
    paint(screen());
    plat::screenFrameEnd();
    return plat::frameDamage();
  }
};

TEST_F(DamageTest, TheFirstFrameIsWholeAndAnUnchangedOneRedrawsNothing) {
  auto page = [](Image& s) {
    quad(s, 10, 10, 100, 40, red);
    quad(s, 200, 100, 260, 180, seeThrough);
  };
  FrameDamage d = frame(page);
  EXPECT_TRUE(d.whole);
  EXPECT_EQ(d.tiles, 15);
  EXPECT_EQ(d.of, 15);
  EXPECT_EQ(d.mismatch, 0);
  uint64_t gen = screen().impl()->gen;
  for (int i = 0; i < 3; i++) {
    d = frame(page);
    EXPECT_EQ(d.tiles, 0) << i;
    EXPECT_EQ(d.ran, 0) << i;
    EXPECT_EQ(d.draws, 3) << i;
    EXPECT_EQ(d.mismatch, 0) << i;
  }
  EXPECT_EQ(screen().impl()->gen, gen) << "an unchanged frame leaves nothing to present";
  // A frame that draws nothing at all keeps the picture and the hashes it is compared with.
  plat::screenFrameBegin();
  plat::screenFrameEnd();
  EXPECT_EQ(plat::frameDamage().draws, 0);
  EXPECT_EQ(frame(page).tiles, 0);
}

TEST_F(DamageTest, AMovingPlayLineRedrawsOnlyTheTilesItLeavesAndEnters) {
  struct Case {
    float from, to;
    int tiles;  // columns touched by either line, times the 3 rows it spans
  };
  const Case cases[] = {
      {10, 20, 3},    // within the first column
      {10, 150, 6},   // from the first column to the third
      {62, 66, 6},    // across a tile edge
      {150, 150, 0},  // standing still
  };
  for (const Case& c : cases) {
    auto page = [](float x) {
      return [x](Image& s) {
        quad(s, 0, 0, 320, 20, red);  // a ruler over every column
        quad(s, 40, 60, 300, 120, seeThrough);
        quad(s, x, 0, x + 1, 192, green);
      };
    };
    plat::redrawWhole();
    frame(page(c.from));
    FrameDamage d = frame(page(c.to));
    EXPECT_EQ(d.tiles, c.tiles) << c.from << " to " << c.to;
    EXPECT_EQ(d.mismatch, 0) << c.from << " to " << c.to;
    EXPECT_LE(d.area, int64_t(d.tiles) * 64 * 64);
    EXPECT_EQ(pixel(int(c.to), 100), (std::array<int, 4>{0, 255, 0, 255}));
  }
}

// The tiles of the program's own side: a moving line redraws a narrower column of them, and a
// screen more than 256 tiles wide takes tiles large enough to be counted in a byte, with every
// frame still equal to a whole paint.
TEST_F(DamageTest, TheDefaultSideAndScreensTooWideForIt) {
  struct Case {
    int w;
    float from, to;
    int side, tiles;  // the side taken, and the columns the two lines touch times the rows
  } const cases[] = {
      {320, 10, 20, 32, 6},       // within the first column of 32, six rows
      {320, 10, 40, 32, 12},      // into the second
      {320, 150, 150, 32, 0},     // standing still
      {8192, 8100, 8101, 32, 6},  // 256 tiles across
      {8200, 8100, 8101, 64, 3},  // 257 would not count in a byte: 64 pixels, three rows
      {8200, 8191, 8193, 64, 6},  // across a tile edge of the larger side
  };
  for (const Case& c : cases) {
    plat::detail::setTileSide(32);
    plat::checkFrameDamage(false);
    plat::headless::stop();
    plat::headless::start(c.w, 192);
    ASSERT_TRUE(step());
    plat::checkFrameDamage(true);
    auto page = [&c](float x) {
      return [x, &c](Image& s) {
        quad(s, 0, 0, float(c.w), 192, back);
        quad(s, 0, 0, float(c.w), 20, red);
        quad(s, x, 0, x + 1, 192, green);
      };
    };
    auto at = [](const std::function<void(Image&)>& paint) {
      plat::screenFrameBegin();
      paint(*hl::screen());
      plat::screenFrameEnd();
      return plat::frameDamage();
    };
    at(page(c.from));
    at(page(c.from));
    FrameDamage d = at(page(c.to));
    EXPECT_EQ(plat::detail::tileSideNow(), c.side) << c.w;
    EXPECT_EQ(d.tiles, c.tiles) << c.w << ": " << c.from << " to " << c.to;
    EXPECT_EQ(d.mismatch, 0) << c.w << ": " << c.from << " to " << c.to;
    EXPECT_LE(d.area, int64_t(d.tiles) * c.side * c.side);
    EXPECT_EQ(pixel(int(c.to), 100), (std::array<int, 4>{0, 255, 0, 255})) << c.w;
  }
}

TEST_F(DamageTest, OneBatchOverThePageRedrawsOnlyWhereItsTrianglesChanged) {
  // The page's shapes in one draw, as the drawing context batches them: a ruler, boxes in every
  // tile and the play line.
  auto page = [](float line) {
    return [line](Image& s) {
      std::vector<Vertex> v;
      std::vector<uint32_t> idx;
      auto add = [&](float x0, float y0, float x1, float y1, Color c) {
        uint32_t at = uint32_t(v.size());
        v.push_back({x0, y0, 0, 0, c.r, c.g, c.b, c.a});
        v.push_back({x1, y0, 0, 0, c.r, c.g, c.b, c.a});
        v.push_back({x1, y1, 0, 0, c.r, c.g, c.b, c.a});
        v.push_back({x0, y1, 0, 0, c.r, c.g, c.b, c.a});
        for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) idx.push_back(at + k);
      };
      add(0, 0, 320, 12, red);
      for (int ty = 0; ty < 3; ty++)
        for (int tx = 0; tx < 5; tx++) add(float(tx * 64 + 20), float(ty * 64 + 20), float(tx * 64 + 44), float(ty * 64 + 44), seeThrough);
      add(line, 0, line + 1, 192, green);
      s.drawTriangles(v.data(), int(v.size()), idx.data(), int(idx.size()), nullptr);
    };
  };
  frame(page(100));
  FrameDamage d = frame(page(110));
  EXPECT_EQ(d.draws, 2);
  EXPECT_EQ(d.tiles, 3) << "the line's column";
  EXPECT_EQ(d.mismatch, 0);
  d = frame(page(200));
  EXPECT_EQ(d.tiles, 6) << "the column it left and the one it entered";
  EXPECT_EQ(d.mismatch, 0);
}

// Two triangles on a shared edge go into the tiles of both: whichever corner moves, the tiles it
// leaves and enters are redrawn, and triangles that only share a corner are not taken for a pair
// (the second one's own corner, in the row below, would be lost).
TEST_F(DamageTest, APairOfTrianglesRedrawsWhereEitherOfThemChanged) {
  struct Case {
    const char* what;
    std::vector<uint32_t> idx;
    float from, to;  // vertex 3's x
    int tiles;
  };
  const std::vector<Case> cases = {
      {"a pair on the edge 0-2, its fourth corner moves", {0, 1, 2, 0, 2, 3}, 150, 290, 5},
      {"a pair, its fourth corner stays in its tile", {0, 1, 2, 0, 2, 3}, 150, 160, 3},
      {"a corner shared, not an edge", {0, 1, 2, 0, 4, 3}, 150, 290, 10},
      {"a pair on the edge 0-3", {0, 2, 3, 0, 3, 1}, 290, 150, 5},
      {"a lone triangle after a pair", {0, 1, 2, 0, 2, 4, 0, 2, 3}, 150, 290, 5},
  };
  for (const Case& c : cases) {
    auto page = [&c](float x) {
      return [&c, x](Image& s) {
        // Corners 0-2 in the first tile, 3 out to the right on the first row of tiles, 4 below.
        std::vector<Vertex> v = {{10, 10, 0, 0, 1, 0, 0, 1},
                                 {40, 10, 0, 0, 1, 0, 0, 1},
                                 {40, 40, 0, 0, 1, 0, 0, 1},
                                 {x, 30, 0, 0, 1, 0, 0, 1},
                                 {20, 100, 0, 0, 1, 0, 0, 1}};
        s.drawTriangles(v.data(), int(v.size()), c.idx.data(), int(c.idx.size()), nullptr);
      };
    };
    plat::redrawWhole();
    frame(page(c.from));
    FrameDamage d = frame(page(c.to));
    EXPECT_EQ(d.mismatch, 0) << c.what;
    EXPECT_EQ(d.tiles, c.tiles) << c.what;
  }
}

TEST_F(DamageTest, AnImageChangedInPlaceRedrawsWhereItIsDrawn) {
  Image icon(16, 16), atlas(64, 64);
  icon.writePixels(solid(16, 16, {255, 0, 0, 255}).data());
  atlas.setAddOnly(true);
  atlas.writePixels(solid(64, 64, {0, 0, 255, 255}).data());
  auto page = [&](Image& s) {
    quad(s, 200, 140, 216, 156, {1, 1, 1, 1}, &icon);  // the tile at column 3, row 2
    auto top = atlas.sub(0, 0, 16, 16);
    quad(s, 10, 10, 26, 26, {1, 1, 1, 1}, top.get());  // column 0, row 0
  };
  frame(page);
  EXPECT_EQ(frame(page).tiles, 0);

  icon.writePixels(solid(16, 16, {0, 255, 0, 255}).data());
  FrameDamage d = frame(page);
  EXPECT_EQ(d.tiles, 1);
  EXPECT_EQ(d.mismatch, 0);
  EXPECT_EQ(pixel(205, 145), (std::array<int, 4>{0, 255, 0, 255}));

  // Written again with the pixels it holds, it changed nothing: nothing is redrawn or shown, even
  // where the frame drew from it before the write.
  const uint64_t shown = screen().impl()->gen;
  icon.writePixels(solid(16, 16, {0, 255, 0, 255}).data());
  d = frame(page);
  EXPECT_EQ(d.tiles, 0);
  d = frame([&](Image& s) {
    page(s);
    icon.writePixels(solid(16, 16, {0, 255, 0, 255}).data());
  });
  EXPECT_FALSE(d.early);
  EXPECT_EQ(d.tiles, 0);
  EXPECT_EQ(screen().impl()->gen, shown);
  // One pixel of it otherwise, and it is drawn again.
  auto one = solid(16, 16, {0, 255, 0, 255});
  one[(5 * 16 + 5) * 4] = 1;
  icon.writePixels(one.data());
  d = frame(page);
  EXPECT_EQ(d.tiles, 1);
  EXPECT_EQ(d.mismatch, 0);
  EXPECT_EQ(pixel(205, 145), (std::array<int, 4>{1, 255, 0, 255}));

  // An add-only image that fills a part not drawn from changes nothing drawn.
  auto unused = atlas.sub(32, 32, 16, 16);
  unused->writePixels(solid(16, 16, {255, 255, 0, 255}).data());
  d = frame(page);
  EXPECT_EQ(d.tiles, 0);
  EXPECT_EQ(d.mismatch, 0);

  // Renewed, its pixels may all have changed.
  atlas.writePixels(solid(64, 64, {255, 255, 255, 255}).data());
  atlas.renew();
  d = frame(page);
  EXPECT_EQ(d.tiles, 1);
  EXPECT_EQ(d.mismatch, 0);
  EXPECT_EQ(pixel(15, 15), (std::array<int, 4>{255, 255, 255, 255}));
}

TEST_F(DamageTest, AClipChangeRedrawsTheTilesOfBothClips) {
  struct Case {
    ClipRect a, b;
    int tiles;
  };
  const Case cases[] = {
      {{0, 0, 64, 64}, {0, 0, 64, 64}, 0},
      {{0, 0, 64, 64}, {64, 0, 64, 64}, 2},
      {{0, 0, 64, 64}, {0, 0, 128, 128}, 4},
      {{10, 10, 20, 20}, {12, 10, 20, 20}, 1},
  };
  for (const Case& c : cases) {
    auto page = [](ClipRect cl) { return [cl](Image& s) { quad(s, 0, 0, 320, 192, seeThrough, nullptr, Blend::SourceOver, cl); }; };
    plat::redrawWhole();
    frame(page(c.a));
    FrameDamage d = frame(page(c.b));
    EXPECT_EQ(d.tiles, c.tiles) << c.b.x << "," << c.b.y << " " << c.b.w << "x" << c.b.h;
    EXPECT_EQ(d.mismatch, 0);
  }
}

TEST_F(DamageTest, ScatteredDamageIsCoveredOnceEvenWhereRectanglesMerge) {
  // Blended marks in every other tile change each frame, over a blended wash: a pixel drawn twice
  // by overlapping rectangles would blend twice and differ from the whole paint.
  for (int f = 0; f < 6; f++) {
    FrameDamage d = frame([f](Image& s) {
      quad(s, 0, 0, 320, 192, seeThrough);
      for (int ty = 0; ty < 3; ty++)
        for (int tx = (ty + f) % 2; tx < 5; tx += 2)
          quad(s, float(tx * 64 + 5 + f), float(ty * 64 + 5), float(tx * 64 + 30), float(ty * 64 + 30), seeThrough);
    });
    EXPECT_EQ(d.mismatch, 0) << f;
    EXPECT_LE(d.rects, 12) << f;
    if (f > 0) EXPECT_GT(d.tiles, 0) << f;
  }
}

// Changes far apart stay rectangles of their own, up to a good many: merged, they would take in
// the tiles between them, redrawn and shown again for nothing. Fifteen marks alone in their tiles
// of 32 pixels redraw those tiles alone.
TEST_F(DamageTest, ChangesFarApartRedrawTheirOwnTilesAlone) {
  plat::detail::setTileSide(32);
  auto page = [](int f) {
    return [f](Image& s) {
      for (int ty = 0; ty < 6; ty += 2)
        for (int tx = 0; tx < 10; tx += 2)
          quad(s, float(tx * 32 + 4 + f), float(ty * 32 + 4), float(tx * 32 + 20), float(ty * 32 + 20), red);
    };
  };
  plat::redrawWhole();
  frame(page(0));
  FrameDamage d = frame(page(1));
  EXPECT_EQ(d.mismatch, 0);
  EXPECT_EQ(d.tiles, 15);
  EXPECT_EQ(d.rects, 15);
  EXPECT_EQ(d.area, 15 * 32 * 32);
}

TEST_F(DamageTest, AFrameThatReadsOrWritesTheScreenRunsAtOnceAndTheNextIsWhole) {
  auto page = [](Image& s) { quad(s, 10, 10, 100, 40, red); };
  frame(page);
  frame(page);
  struct Case {
    const char* what;
    std::function<void(Image&)> act;
  };
  const Case cases[] = {
      {"a read of the screen", [](Image& s) {
         std::vector<uint8_t> px(size_t(s.width()) * s.height() * 4);
         s.readPixels(px.data());
         EXPECT_EQ(px[(size_t(20) * s.width() + 20) * 4], 255) << "the draws so far are there";
       }},
      {"a write of the screen's pixels", [](Image& s) {
         auto part = s.sub(0, 100, 8, 8);
         part->writePixels(solid(8, 8, {0, 0, 0, 255}).data());
       }},
      {"a draw from the screen", [](Image& s) {
         Image copy(320, 192);
         copy.drawImage(s, 0, 0);
       }},
  };
  for (const Case& c : cases) {
    FrameDamage d = frame([&](Image& s) {
      page(s);
      c.act(s);
      quad(s, 200, 100, 260, 180, green);
    });
    EXPECT_TRUE(d.early) << c.what;
    EXPECT_TRUE(d.whole) << c.what;
    EXPECT_EQ(pixel(20, 20), (std::array<int, 4>{255, 0, 0, 255})) << c.what;
    EXPECT_EQ(pixel(230, 150), (std::array<int, 4>{0, 255, 0, 255})) << c.what;
    d = frame(page);
    EXPECT_FALSE(d.early) << c.what;
    EXPECT_TRUE(d.whole) << c.what;
    EXPECT_EQ(d.mismatch, 0) << c.what;
    EXPECT_EQ(frame(page).tiles, 0) << c.what;
  }
}

TEST_F(DamageTest, AnImageChangedAfterADrawFromItInTheSameFrameIsDrawnAsItWas) {
  Image scratch(16, 16);
  scratch.writePixels(solid(16, 16, {255, 0, 0, 255}).data());
  FrameDamage d = frame([&](Image& s) {
    quad(s, 10, 10, 26, 26, {1, 1, 1, 1}, &scratch);
    scratch.writePixels(solid(16, 16, {0, 0, 255, 255}).data());
    quad(s, 100, 10, 116, 26, {1, 1, 1, 1}, &scratch);
  });
  EXPECT_TRUE(d.early);
  EXPECT_EQ(pixel(15, 15), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(105, 15), (std::array<int, 4>{0, 0, 255, 255}));
  // The same for an image that goes away before the frame ends.
  auto gone = std::make_unique<Image>(16, 16);
  gone->writePixels(solid(16, 16, {0, 255, 0, 255}).data());
  d = frame([&](Image& s) {
    quad(s, 10, 10, 26, 26, {1, 1, 1, 1}, gone.get());
    gone.reset();
  });
  EXPECT_TRUE(d.early);
  EXPECT_EQ(pixel(15, 15), (std::array<int, 4>{0, 255, 0, 255}));
}

TEST_F(DamageTest, WhatMakesTheNextFrameWhole) {
  auto page = [](Image& s) { quad(s, 10, 10, 100, 40, red); };
  struct Case {
    const char* what;
    std::function<void()> between;
  };
  const Case cases[] = {
      {"nothing", [] {}},
      {"a draw into the screen outside a frame", [] { quad(*hl::screen(), 0, 0, 4, 4, green); }},
      {"a fill of the screen outside a frame", [] { hl::screen()->fill(green); }},
      {"asked for", [] { plat::redrawWhole(); }},
  };
  for (const Case& c : cases) {
    frame(page);
    frame(page);
    c.between();
    FrameDamage d = frame(page);
    EXPECT_EQ(d.whole, std::string(c.what) != "nothing") << c.what;
    EXPECT_EQ(d.mismatch, 0) << c.what;
  }
  // A new size.
  frame(page);
  game.scale = 2;
  ASSERT_TRUE(step());
  FrameDamage d = frame(page);
  EXPECT_TRUE(d.whole);
  EXPECT_EQ(d.of, 10 * 6);
  EXPECT_EQ(frame(page).tiles, 0);
}

TEST_F(DamageTest, FillsAndScaledCopiesAreRecordedLikeTriangles) {
  Image icon(8, 8);
  icon.writePixels(solid(8, 8, {255, 0, 255, 255}).data());
  icon.setSmooth(true);
  auto page = [&](float x, Color scale) {
    return [&, x, scale](Image& s) {
      auto part = s.sub(128, 64, 64, 64);
      part->fill({0, 0, 1, 1});
      s.drawScaled(icon, x, 10, 40, 40, scale, Blend::SourceOver);
    };
  };
  struct Case {
    float x;
    Color scale;
    int tiles;
  };
  const Case cases[] = {
      {10, {1, 1, 1, 1}, 0},
      {12, {1, 1, 1, 1}, 1},
      {10, {1, 1, 1, 0.5f}, 1},
      {70, {1, 1, 1, 1}, 2},
  };
  for (const Case& c : cases) {
    plat::redrawWhole();
    frame(page(10, {1, 1, 1, 1}));
    FrameDamage d = frame(page(c.x, c.scale));
    EXPECT_EQ(d.tiles, c.tiles) << c.x << " " << c.scale.a;
    EXPECT_EQ(d.mismatch, 0) << c.x << " " << c.scale.a;
  }
  EXPECT_EQ(pixel(150, 100), (std::array<int, 4>{0, 0, 255, 255}));
}

// A batch drawn again from the same input is copied from the last frame; any change of what it is
// made from (its vertices, indices, clip, blend, the image it samples, where that image sits in its
// root) draws it afresh. Either way the frame shows what a whole paint shows, and a copied batch
// equals the same batch converted afresh.
TEST_F(DamageTest, ABatchOfTheSameInputIsCopiedAndAnyChangeDrawsItAfresh) {
  Image icon(16, 16), atlas(64, 64);
  icon.writePixels(solid(16, 16, {255, 0, 0, 255}).data());
  atlas.setAddOnly(true);
  atlas.writePixels(solid(64, 64, {0, 0, 255, 255}).data());
  auto left = atlas.sub(0, 0, 16, 16), right = atlas.sub(16, 0, 16, 16);
  struct Batch {
    float x = 40, y = 30;
    Color c = seeThrough;
    const Image* src = nullptr;
    Blend blend = Blend::SourceOver;
    ClipRect clip{};
    bool turned = false;  // the same quad, its triangles in the other order
    uint64_t same = 0;    // the caller's hash of the vertices and indices, when it gives one
  };
  auto draw = [](Image& s, const Batch& b) {
    float u1 = b.src ? float(b.src->width()) : 0, v1 = b.src ? float(b.src->height()) : 0;
    Vertex v[4] = {{b.x, b.y, 0, 0, b.c.r, b.c.g, b.c.b, b.c.a},
                   {b.x + 90, b.y, u1, 0, b.c.r, b.c.g, b.c.b, b.c.a},
                   {b.x + 90, b.y + 50, u1, v1, b.c.r, b.c.g, b.c.b, b.c.a},
                   {b.x, b.y + 50, 0, v1, b.c.r, b.c.g, b.c.b, b.c.a}};
    uint32_t a[6] = {0, 1, 2, 0, 2, 3}, t[6] = {0, 2, 3, 0, 1, 2};
    s.drawTriangles(v, 4, b.turned ? t : a, 6, b.src, b.blend, b.clip, b.same);
  };
  struct Case {
    const char* what;
    Batch a, b;
    std::function<void()> between;
    bool kept;
  };
  const Batch plain{}, icons{.src = &icon}, atlased{.src = left.get()};
  const Case cases[] = {
      {"the same batch", plain, plain, nullptr, true},
      {"the same textured batch", icons, icons, nullptr, true},
      {"moved by a pixel", plain, {.x = 41}, nullptr, false},
      {"moved by a sixteenth of one", plain, {.x = 40.0625f}, nullptr, false},
      {"another colour", plain, {.c = red}, nullptr, false},
      {"its triangles turned", plain, {.turned = true}, nullptr, false},
      {"another blend", plain, {.blend = Blend::Premultiplied}, nullptr, false},
      {"another clip", plain, {.clip = {0, 0, 100, 100}}, nullptr, false},
      {"another image", icons, {.src = left.get()}, nullptr, false},
      {"the same image changed", icons, icons,
       [&] { icon.writePixels(solid(16, 16, {0, 255, 0, 255}).data()); }, false},
      {"another place of the same root", atlased, {.src = right.get()}, nullptr, false},
      {"an add-only root that grew", atlased, atlased,
       [&] { atlas.sub(48, 48, 16, 16)->writePixels(solid(16, 16, {9, 9, 9, 255}).data()); }, true},
      {"an add-only root renewed", atlased, atlased,
       [&] {
         atlas.writePixels(solid(64, 64, {255, 255, 255, 255}).data());
         atlas.renew();
       },
       false},
      // The caller's hash stands for the vertices and indices only: the rest still counts, and
      // a batch hashed by the recorder is never taken for one the caller hashed.
      {"the same batch under the caller's hash", {.same = 7}, {.same = 7}, nullptr, true},
      {"the caller's hash changed", {.same = 7}, {.c = red, .same = 8}, nullptr, false},
      {"the caller's hash, then the recorder's", {.same = 7}, plain, nullptr, false},
      {"the recorder's hash, then the caller's", plain, {.same = 7}, nullptr, false},
      {"another clip under the same hash", {.same = 7}, {.clip = {0, 0, 100, 100}, .same = 7}, nullptr, false},
      {"another blend under the same hash", {.same = 7}, {.blend = Blend::Premultiplied, .same = 7}, nullptr,
       false},
      {"another image under the same hash", {.src = &icon, .same = 7}, {.src = left.get(), .same = 7}, nullptr,
       false},
      {"the same image changed under the same hash", {.src = &icon, .same = 7}, {.src = &icon, .same = 7},
       [&] { icon.writePixels(solid(16, 16, {0, 0, 255, 255}).data()); }, false},
  };
  for (const Case& c : cases) {
    frame([&](Image& s) { draw(s, c.a); });
    if (c.between) c.between();
    FrameDamage d = frame([&](Image& s) { draw(s, c.b); });
    // The background is the same every frame: it is always copied.
    EXPECT_EQ(d.kept, c.kept ? 2 : 1) << c.what;
    EXPECT_EQ(d.keptWrong, 0) << c.what;
    EXPECT_EQ(d.mismatch, 0) << c.what;
    // Once more from the second's input: copied, and shown as it was.
    d = frame([&](Image& s) { draw(s, c.b); });
    EXPECT_EQ(d.kept, 2) << c.what;
    EXPECT_EQ(d.tiles, 0) << c.what;
    EXPECT_EQ(d.mismatch, 0) << c.what;
  }
}

// Copies from a frame of another screen size are never taken: their tiles were other tiles.
TEST_F(DamageTest, AResizedScreenDrawsEveryBatchAfresh) {
  auto page = [](Image& s) { quad(s, 100, 70, 200, 120, red); };
  frame(page);
  EXPECT_EQ(frame(page).kept, 2);
  hl::stop();
  hl::start(384, 256);
  ASSERT_TRUE(step());
  plat::checkFrameDamage(true);
  FrameDamage d = frame(page);
  EXPECT_EQ(d.kept, 0);
  EXPECT_TRUE(d.whole);
  EXPECT_EQ(frame(page).kept, 2);
}

// Frames whose large batches all change fill the recorder's lists until they are compacted: the
// batches kept across that still draw what they drew.
TEST_F(DamageTest, KeptBatchesOutliveTheCompactingOfTheRecordersLists) {
  const int quads = 12000;  // 48000 vertices a frame
  std::vector<Vertex> v(size_t(quads) * 4);
  std::vector<uint32_t> idx(size_t(quads) * 6);
  // Fewer quads each frame, so the kept batches after the big one move when the lists compact.
  auto many = [&](Image& s, float shade) {
    const int n = quads - int(shade * 8) * 500;
    for (int q = 0; q < n; q++) {
      const float x = float(q % 160) * 2, y = float(q / 160) * 2;
      const uint32_t b = uint32_t(q) * 4;
      v[b] = {x, y, 0, 0, shade, 0.5f, 0.2f, 1};
      v[b + 1] = {x + 1, y, 0, 0, shade, 0.5f, 0.2f, 1};
      v[b + 2] = {x + 1, y + 1, 0, 0, shade, 0.5f, 0.2f, 1};
      v[b + 3] = {x, y + 1, 0, 0, shade, 0.5f, 0.2f, 1};
      const uint32_t t[6] = {b, b + 1, b + 2, b, b + 2, b + 3};
      std::copy(t, t + 6, idx.begin() + ptrdiff_t(q) * 6);
    }
    s.drawTriangles(v.data(), n * 4, idx.data(), n * 6, nullptr);
  };
  auto page = [&](float shade) {
    return [&, shade](Image& s) {
      quad(s, 250, 120, 300, 170, red);
      many(s, shade);
      quad(s, 20, 150, 60, 180, seeThrough);
    };
  };
  frame(page(0));
  for (int i = 1; i <= 6; i++) {
    FrameDamage d = frame(page(float(i) / 8));
    EXPECT_EQ(d.kept, 3) << i;  // the background and the two small quads
    EXPECT_EQ(d.keptWrong, 0) << i;
    EXPECT_EQ(d.mismatch, 0) << i;
  }
  FrameDamage d = frame(page(0.75f));
  EXPECT_EQ(d.kept, 4);
  EXPECT_EQ(d.tiles, 0);
  EXPECT_EQ(d.keptWrong, 0);
  EXPECT_EQ(pixel(270, 160), (std::array<int, 4>{255, 0, 0, 255}));
}

// A picture that changes, drawn over the page as a copy that replaces its pixels: on whole pixels
// it reaches only its own tiles, where it covers a redrawn rectangle the draws under it are not
// run, and what shows is still what a whole paint shows, also where it covers only part of a tile,
// sits between pixels, is clipped or blends (then everything under it runs).
TEST_F(DamageTest, DrawsHiddenUnderAReplacingCopyAreNotRun) {
  Image pic(128, 128);
  struct Case {
    float x, y;
    Blend blend;
    ClipRect clip;
    int tiles, ran;  // tiles and draw calls of the frame after the picture changed
  };
  const Case cases[] = {
      {64, 0, Blend::Copy, {}, 4, 1},                // four whole tiles: the copy alone
      {64, 0, Blend::SourceOver, {}, 4, 3},          // blended: the background and the wash too
      {70, 10, Blend::Copy, {}, 9, 9},               // part of nine tiles: its four rims take two each
      {64.5f, 0, Blend::Copy, {}, 12, 10},           // between pixels: its edge columns blend
      {64, 0, Blend::Copy, {64, 0, 64, 128}, 2, 1},  // clipped to its left half
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(k++);
    auto page = [&](Image& s) {
      quad(s, 0, 0, 320, 192, seeThrough);
      s.drawImage(pic, c.x, c.y, {1, 1, 1, 1}, c.blend, c.clip);
    };
    pic.writePixels(solid(128, 128, {200, 30, 30, 255}).data());
    plat::redrawWhole();
    frame(page);
    pic.writePixels(solid(128, 128, {30, 200, 30, 128}).data());
    FrameDamage d = frame(page);
    EXPECT_EQ(d.mismatch, 0);
    EXPECT_EQ(d.tiles, c.tiles);
    EXPECT_EQ(d.ran, c.ran);
  }
}

// A picture sent as several images side by side, each a copy that replaces its pixels: where they
// cover a redrawn rectangle together, each takes its own part of it and the draws under them are
// not run there, so each redrawn pixel is drawn once; a blended image leaves its part to the draws
// under it. What shows is what a whole paint shows.
TEST_F(DamageTest, APictureOfSeveralReplacingCopiesRedrawsItsPixelsOnce) {
  std::vector<std::unique_ptr<Image>> pics;
  for (int i = 0; i < 8; i++) pics.push_back(std::make_unique<Image>(64, 64));
  struct Case {
    float x, y;      // where the 4 x 2 images start
    int blended;     // the one drawn over what lies under it, or -1
    int rows;        // the rows of images that change
    int tiles, ran;  // tiles and draw calls of the frame after they changed
    int64_t drawn;   // pixels those calls cover
  };
  const Case cases[] = {
      {0, 0, -1, 2, 8, 8, 8 * 4096},                   // on the tiles: each image alone
      {0, 0, 5, 2, 8, 10, 10 * 4096},                  // one blended: the background and wash under it
      {0, 64, -1, 1, 4, 4, 4 * 4096},                  // the first row alone
      {16, 0, -1, 2, 10, 12, 8 * 4096 + 2 * 64 * 128},  // off the grid: a column beside them each side, both draws
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(k++);
    auto page = [&](Image& s) {
      quad(s, 0, 0, 320, 192, seeThrough);
      for (int i = 0; i < 8; i++)
        s.drawImage(*pics[size_t(i)], c.x + float(i % 4 * 64), c.y + float(i / 4 * 64), {1, 1, 1, 1},
                    i == c.blended ? Blend::SourceOver : Blend::Copy);
    };
    for (auto& p : pics) p->writePixels(solid(64, 64, {200, 30, 30, 255}).data());
    plat::redrawWhole();
    frame(page);
    for (int i = 0; i < 4 * c.rows; i++) pics[size_t(i)]->writePixels(solid(64, 64, {30, 200, 30, 128}).data());
    FrameDamage d = frame(page);
    EXPECT_EQ(d.mismatch, 0);
    EXPECT_EQ(d.tiles, c.tiles);
    EXPECT_EQ(d.ran, c.ran);
    EXPECT_EQ(d.drawn, c.drawn);
  }
}

// A kept picture that replaces its pixels reaches the redrawn parts of the screen as a copy of its
// pixels, not as draws: on the tiles and off them, clipped, in pieces beside a blended image. A
// blended one, one between pixels and one whose copy lapsed are drawn. What shows is what a
// whole paint shows.
TEST_F(DamageTest, AKeptPictureReachesTheScreenAsItsPixels) {
  Image pic(128, 128);
  pic.setKept(true);
  struct Case {
    float x, y;
    Blend blend;
    ClipRect clip;
    bool lapsed;     // filled after its write: drawn until the next whole write
    int64_t copied;  // pixels copied in the frame after the picture changed
  };
  const Case cases[] = {
      {64, 0, Blend::Copy, {}, false, 128 * 128},
      {70, 10, Blend::Copy, {}, false, 128 * 128},
      {64, 0, Blend::Copy, {64, 0, 64, 128}, false, 64 * 128},
      {-32, 100, Blend::Copy, {}, false, 96 * 92},
      {64, 0, Blend::SourceOver, {}, false, 0},
      {64.5f, 0, Blend::Copy, {}, false, 0},
      {64, 0, Blend::Copy, {}, true, 0},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(k++);
    auto page = [&](Image& s) {
      quad(s, 0, 0, 320, 192, seeThrough);
      s.drawImage(pic, c.x, c.y, {1, 1, 1, 1}, c.blend, c.clip);
      quad(s, 100, 20, 140, 40, red);
    };
    pic.writePixels(solid(128, 128, {200, 30, 30, 255}).data());
    plat::redrawWhole();
    frame(page);
    pic.writePixels(solid(128, 128, {30, 200, 30, 128}).data());
    if (c.lapsed) pic.sub(10, 10, 20, 20)->fill({0, 0, 1, 1});
    FrameDamage d = frame(page);
    EXPECT_EQ(d.mismatch, 0);
    EXPECT_EQ(d.copied, c.copied);
  }
}

// The parts a present copies to the window, each a round trip to the X server: near ones are
// joined, far or large ones stay apart, and every part stays covered.
TEST(Damage, NearPartsAreShownInOneCopy) {
  struct Case {
    const char* what;
    std::vector<SDL_Rect> parts;
    size_t copies;
  };
  const std::vector<Case> cases = {
      {"two tiles side by side", {{0, 0, 32, 32}, {32, 0, 32, 32}}, 1},
      {"a panel and a tile just under it", {{300, 600, 96, 64}, {320, 696, 32, 32}}, 1},
      {"three tiles a tile apart", {{0, 0, 32, 32}, {64, 0, 32, 32}, {128, 0, 32, 32}}, 1},
      {"two tiles across the screen", {{0, 0, 32, 32}, {1400, 860, 32, 32}}, 2},
      {"two large panels apart", {{0, 0, 400, 300}, {800, 500, 400, 300}}, 2},
      {"a pair near each other and one far", {{0, 0, 32, 32}, {32, 32, 32, 32}, {1200, 800, 32, 32}}, 2},
      {"one part", {{10, 10, 5, 5}}, 1},
      {"none", {}, 0},
  };
  for (const Case& k : cases) {
    std::vector<SDL_Rect> joined = k.parts;
    plat::detail::joinParts(joined);
    EXPECT_EQ(joined.size(), k.copies) << k.what;
    for (const SDL_Rect& p : k.parts) {
      bool covered = false;
      for (const SDL_Rect& j : joined) {
        SDL_Rect u;
        SDL_UnionRect(&p, &j, &u);
        covered = covered || (u.x == j.x && u.y == j.y && u.w == j.w && u.h == j.h);
      }
      EXPECT_TRUE(covered) << k.what;
    }
  }
}
