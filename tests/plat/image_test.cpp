// Images on the software renderer: fills, pixels, triangles, blends, views, clips and the screen.
#include <array>
#include <cmath>
#include <functional>
#include <random>

#include "plat/fixture.h"
#include "plat/internal.h"

using plat::Blend;
using plat::ClipRect;
using plat::Color;
using plat::Image;
using plat::Vertex;
namespace hl = plat::headless;

namespace {

using Px = std::array<int, 4>;

Px at(const Image& img, int x, int y) {
  std::vector<uint8_t> p(size_t(img.width()) * img.height() * 4);
  img.readPixels(p.data());
  const uint8_t* q = &p[(size_t(y) * img.width() + x) * 4];
  return {q[0], q[1], q[2], q[3]};
}

::testing::AssertionResult near(Px got, Px want, int tol = 2) {
  for (int i = 0; i < 4; i++)
    if (std::abs(got[i] - want[i]) > tol)
      return ::testing::AssertionFailure()
             << "got (" << got[0] << "," << got[1] << "," << got[2] << "," << got[3] << ") want ("
             << want[0] << "," << want[1] << "," << want[2] << "," << want[3] << ")";
  return ::testing::AssertionSuccess();
}

// A quad over (x0, y0)-(x1, y1), sampling the source's (u0, v0)-(u1, v1) when there is one.
void quad(Image& dst, float x0, float y0, float x1, float y1, Color c, const Image* src = nullptr,
          Blend b = Blend::SourceOver, ClipRect clip = {}, float u0 = 0, float v0 = 0, float u1 = 0,
          float v1 = 0) {
  Vertex v[4] = {{x0, y0, u0, v0, c.r, c.g, c.b, c.a},
                 {x1, y0, u1, v0, c.r, c.g, c.b, c.a},
                 {x1, y1, u1, v1, c.r, c.g, c.b, c.a},
                 {x0, y1, u0, v1, c.r, c.g, c.b, c.a}};
  uint32_t idx[6] = {0, 1, 2, 0, 2, 3};
  dst.drawTriangles(v, 4, idx, 6, src, b, clip);
}

const Color red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1}, black{0, 0, 0, 1};

}  // namespace

using ImageTest = HeadlessTest;

TEST_F(ImageTest, FillAndReadPixels) {
  struct Case {
    Color c;
    Px want;
  };
  const Case cases[] = {
      {{1, 0, 0, 1}, {255, 0, 0, 255}},
      {{0.2f, 0.4f, 0.6f, 1}, {51, 102, 153, 255}},
      {{1, 1, 1, 0.5f}, {255, 255, 255, 128}},  // fill replaces, it does not blend
      {{0, 0, 0, 0}, {0, 0, 0, 0}},
      {{2, -1, 0.5f, 1}, {255, 0, 128, 255}},  // out of range clamps
  };
  Image img(8, 6);
  for (const Case& c : cases) {
    img.fill({0.1f, 0.9f, 0.3f, 1});
    img.fill(c.c);
    EXPECT_TRUE(near(at(img, 0, 0), c.want, 0));
    EXPECT_TRUE(near(at(img, 7, 5), c.want, 0));
  }
  img.fill(red);
  img.clear();
  EXPECT_TRUE(near(at(img, 3, 3), {0, 0, 0, 0}, 0));
}

TEST_F(ImageTest, WritePixelsRoundTripsStraightAlpha) {
  Image img(3, 2);
  std::vector<uint8_t> in(3 * 2 * 4);
  for (size_t i = 0; i < in.size(); i++) in[i] = uint8_t(i * 37 + 5);
  img.writePixels(in.data());
  std::vector<uint8_t> out(in.size());
  img.readPixels(out.data());
  EXPECT_EQ(out, in);
}

TEST(ImageBeforeRenderer, PixelsWaitInMemoryUntilTheRendererComes) {
  Image img(4, 4);
  Image pat(2, 1);
  img.fill(green);
  const uint8_t px[8] = {1, 2, 3, 4, 250, 251, 252, 253};
  pat.writePixels(px);
  EXPECT_TRUE(near(at(img, 3, 3), {0, 255, 0, 255}, 0));
  auto s = img.sub(1, 1, 2, 2);
  s->fill(red);
  EXPECT_TRUE(near(at(img, 1, 2), {255, 0, 0, 255}, 0));
  EXPECT_TRUE(near(at(img, 0, 0), {0, 255, 0, 255}, 0));
  quad(img, 0, 0, 4, 4, blue);  // needs the renderer: skipped, nothing breaks
  EXPECT_TRUE(near(at(img, 0, 0), {0, 255, 0, 255}, 0));

  hl::start(16, 16);
  EXPECT_TRUE(near(at(img, 0, 0), {0, 255, 0, 255}, 0));
  EXPECT_TRUE(near(at(img, 2, 2), {255, 0, 0, 255}, 0));
  EXPECT_TRUE(near(at(pat, 1, 0), {250, 251, 252, 253}, 0));
  quad(img, 0, 0, 1, 1, blue);
  EXPECT_TRUE(near(at(img, 0, 0), {0, 0, 255, 255}, 0));
  hl::stop();
  // The renderer's departure keeps the pixels too.
  EXPECT_TRUE(near(at(img, 0, 0), {0, 0, 255, 255}, 0));
  EXPECT_TRUE(near(at(img, 2, 2), {255, 0, 0, 255}, 0));
}

TEST_F(ImageTest, ColouredTriangleCoversItsInsideOnly) {
  Image img(32, 32);
  img.fill(black);
  Vertex v[3] = {{0, 0, 0, 0, 1, 0, 0, 1}, {32, 0, 0, 0, 1, 0, 0, 1}, {0, 32, 0, 0, 1, 0, 0, 1}};
  uint32_t idx[3] = {0, 1, 2};
  img.drawTriangles(v, 3, idx, 3, nullptr);
  EXPECT_TRUE(near(at(img, 4, 4), {255, 0, 0, 255}));
  EXPECT_TRUE(near(at(img, 1, 25), {255, 0, 0, 255}));
  EXPECT_TRUE(near(at(img, 28, 28), {0, 0, 0, 255}));
  EXPECT_TRUE(near(at(img, 20, 20), {0, 0, 0, 255}));
}

TEST_F(ImageTest, HalfTransparentTriangleBlendsStraightAlpha) {
  struct Case {
    Color under, over;
    Px want;
  };
  const Case cases[] = {
      {blue, {1, 0, 0, 0.5f}, {128, 0, 127, 255}},
      {{1, 1, 1, 1}, {0, 0, 0, 0.25f}, {191, 191, 191, 255}},
      {{0.5f, 0.5f, 0.5f, 1}, {1, 1, 1, 0}, {128, 128, 128, 255}},
      // A transparent target ends up holding premultiplied colour: layer caches rely on it.
      {{0, 0, 0, 0}, {1, 0, 0, 0.5f}, {128, 0, 0, 128}},
  };
  Image img(8, 8);
  for (const Case& c : cases) {
    img.fill(c.under);
    quad(img, 0, 0, 8, 8, c.over);
    EXPECT_TRUE(near(at(img, 4, 4), c.want));
  }
}

TEST_F(ImageTest, CopyBlendReplacesPixels) {
  Image img(4, 4);
  img.fill(red);
  quad(img, 0, 0, 4, 4, {0, 1, 0, 0.5f}, nullptr, Blend::Copy);
  EXPECT_TRUE(near(at(img, 1, 1), {0, 255, 0, 128}, 1));
}

TEST_F(ImageTest, TexturedTrianglesSampleTheSourceTimesTheVertexColour) {
  Image src(2, 2);
  const uint8_t px[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  src.writePixels(px);
  Image dst(8, 8);
  dst.fill(black);
  quad(dst, 0, 0, 8, 8, {1, 1, 1, 1}, &src, Blend::SourceOver, {}, 0, 0, 2, 2);
  EXPECT_TRUE(near(at(dst, 1, 1), {255, 0, 0, 255}));
  EXPECT_TRUE(near(at(dst, 6, 1), {0, 255, 0, 255}));
  EXPECT_TRUE(near(at(dst, 1, 6), {0, 0, 255, 255}));
  EXPECT_TRUE(near(at(dst, 6, 6), {255, 255, 255, 255}));

  // The vertex colour tints; a source view samples from its own origin.
  auto white = src.sub(1, 1, 1, 1);
  dst.fill(black);
  quad(dst, 0, 0, 8, 8, {1, 0.5f, 0, 1}, white.get(), Blend::SourceOver, {}, 0, 0, 1, 1);
  EXPECT_TRUE(near(at(dst, 2, 5), {255, 128, 0, 255}));
}

TEST_F(ImageTest, DrawImageWithColourScaleAndTranslation) {
  Image src(4, 4);
  src.fill({1, 1, 1, 1});
  Image dst(16, 16);
  dst.fill(black);
  dst.drawImage(src, 5, 6, {1, 0.5f, 0, 1});
  EXPECT_TRUE(near(at(dst, 5, 6), {255, 128, 0, 255}));
  EXPECT_TRUE(near(at(dst, 8, 9), {255, 128, 0, 255}));
  EXPECT_TRUE(near(at(dst, 4, 6), {0, 0, 0, 255}, 0));
  EXPECT_TRUE(near(at(dst, 9, 6), {0, 0, 0, 255}, 0));
  EXPECT_TRUE(near(at(dst, 5, 10), {0, 0, 0, 255}, 0));

  // Alpha in the scale fades; the scale does not stick to the source afterwards.
  dst.fill(black);
  dst.drawImage(src, 0, 0, {1, 1, 1, 0.5f});
  EXPECT_TRUE(near(at(dst, 1, 1), {128, 128, 128, 255}));
  dst.drawImage(src, 8, 8);
  EXPECT_TRUE(near(at(dst, 9, 9), {255, 255, 255, 255}));
  quad(dst, 12, 0, 16, 4, {1, 1, 1, 1}, &src, Blend::SourceOver, {}, 0, 0, 4, 4);
  EXPECT_TRUE(near(at(dst, 13, 1), {255, 255, 255, 255}));
}

TEST_F(ImageTest, DrawScaledStretchesFiltersAndRefusesBadSizes) {
  // Two columns, red and blue, stretched over 8 x 4: nearest keeps a hard edge in the middle.
  Image src(2, 1);
  const uint8_t rb[8] = {255, 0, 0, 255, 0, 0, 255, 255};
  src.writePixels(rb);
  Image dst(12, 6);
  dst.fill(black);
  dst.drawScaled(src, 2, 1, 8, 4, {1, 1, 1, 1}, Blend::Copy);
  EXPECT_TRUE(near(at(dst, 2, 1), {255, 0, 0, 255}, 0));
  EXPECT_TRUE(near(at(dst, 5, 4), {255, 0, 0, 255}, 0));
  EXPECT_TRUE(near(at(dst, 6, 1), {0, 0, 255, 255}, 0));
  EXPECT_TRUE(near(at(dst, 9, 4), {0, 0, 255, 255}, 0));
  EXPECT_TRUE(near(at(dst, 1, 1), {0, 0, 0, 255}, 0));
  EXPECT_TRUE(near(at(dst, 10, 1), {0, 0, 0, 255}, 0));
  EXPECT_TRUE(near(at(dst, 5, 5), {0, 0, 0, 255}, 0));

  // Smooth: the stretched edge passes through mixes of the two.
  src.setSmooth(true);
  dst.fill(black);
  dst.drawScaled(src, 0, 0, 12, 6, {1, 1, 1, 1}, Blend::Copy);
  Px mid = at(dst, 5, 2);
  EXPECT_GT(mid[0], 20);
  EXPECT_GT(mid[2], 20);

  // A view draws its own rectangle of the root only.
  Image wide(4, 1);
  const uint8_t rg[16] = {255, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
  wide.writePixels(rg);
  auto v = wide.sub(2, 0, 2, 1);
  dst.fill(black);
  dst.drawScaled(*v, 0, 0, 8, 2, {1, 1, 1, 1}, Blend::Copy);
  EXPECT_TRUE(near(at(dst, 0, 0), {0, 255, 0, 255}, 0));
  EXPECT_TRUE(near(at(dst, 7, 1), {0, 255, 0, 255}, 0));
  EXPECT_TRUE(near(at(dst, 8, 1), {0, 0, 0, 255}, 0));

  // Nothing is drawn for empty or non-finite rectangles.
  dst.fill(black);
  for (auto r : {std::array<double, 4>{0, 0, 0, 4}, {0, 0, 4, -1}, {NAN, 0, 4, 4}, {0, 0, INFINITY, 4}})
    dst.drawScaled(src, r[0], r[1], r[2], r[3]);
  EXPECT_TRUE(near(at(dst, 0, 0), {0, 0, 0, 255}, 0));
}

// The stretch done on pixels in memory gives the bytes of the renderer's own smooth stretch, at
// exact halvings and doublings (the blur's steps), at odd sizes, one-pixel sides, bands of rows
// (the tall and the large cases), blended at partial opacities and with a rectangle kept.
TEST_F(ImageTest, StretchInMemoryGivesTheRenderersBytes) {
  struct Case {
    int sw, sh, dw, dh;
    float alpha;
    ClipRect keep;
    bool opaque = false;  // every source pixel opaque, as a blurred page is
  };
  const std::vector<Case> cases = {
      {64, 64, 32, 32, 1, {}},        {32, 32, 64, 64, 1, {}},        {101, 57, 50, 28, 1, {}},
      {50, 28, 101, 57, 1, {}},       {13, 9, 6, 4, 1, {}},           {6, 4, 13, 9, 1, {}},
      {1, 1, 3, 3, 1, {}},            {3, 1, 6, 2, 1, {}},            {1, 3, 2, 6, 1, {}},
      {2, 2, 1, 1, 1, {}},            {9, 9, 18, 18, 1, {}},          {1000, 7, 3, 9, 1, {}},
      {1000, 140, 500, 70, 1, {}},    {500, 70, 1000, 140, 1, {}},    {999, 141, 499, 70, 1, {}},
      {499, 70, 999, 141, 1, {}},     {32, 32, 64, 64, 0.5f, {}},     {50, 28, 101, 57, 0.2f, {}},
      {500, 70, 1000, 140, 0.99f, {}}, {32, 32, 64, 64, 1, {5, 7, 20, 11}},
      {50, 28, 101, 57, 0.5f, {-4, 50, 30, 40}}, {500, 70, 1000, 140, 1, {100, 60, 300, 30}},
      {500, 70, 1000, 140, 0.5f, {}, true},  {50, 28, 101, 57, 0.3f, {10, 10, 20, 20}, true},
      // Several bands of rows, filtered side by side while the next comes in.
      {1000, 700, 500, 350, 1, {}},  {999, 701, 499, 350, 1, {}},  {500, 350, 1000, 700, 1, {200, 250, 300, 30}},
      {499, 350, 999, 701, 0.5f, {100, 500, 50, 100}},  {500, 350, 1000, 700, 0.7f, {}, true},
      {3000, 1200, 10, 3, 1, {}},  // bands with rows between them that no destination row needs
  };
  std::mt19937 rng(7);
  for (int n = 0; n < 2 * int(cases.size()); n++) {
    const Case& k = cases[size_t(n) % cases.size()];
    bool wide = n < int(cases.size());
    plat::detail::wideKernels(wide);
    SCOPED_TRACE(::testing::Message() << k.sw << "x" << k.sh << " -> " << k.dw << "x" << k.dh
                                      << " alpha " << k.alpha << " keep " << k.keep.w
                                      << (wide ? " wide kernels" : " plain kernels"));
    std::vector<uint8_t> src(size_t(k.sw) * k.sh * 4), base(size_t(k.dw) * k.dh * 4);
    for (auto& v : src) v = uint8_t(rng());
    for (auto& v : base) v = uint8_t(rng());
    if (k.opaque)
      for (size_t i = 3; i < src.size(); i += 4) src[i] = 255;
    Image s(k.sw, k.sh), d(k.dw, k.dh);
    s.writePixels(src.data());
    s.setSmooth(true);
    d.writePixels(base.data());
    d.drawScaled(s, 0, 0, k.dw, k.dh, {1, 1, 1, k.alpha}, k.alpha >= 1 ? Blend::Copy : Blend::SourceOver);
    std::vector<uint8_t> want(base.size());
    d.readPixels(want.data());
    for (int y = std::max(0, k.keep.y); y < std::min(k.dh, k.keep.y + k.keep.h); y++)
      for (int x = std::max(0, k.keep.x); x < std::min(k.dw, k.keep.x + k.keep.w); x++)
        for (int c = 0; c < 4; c++) want[(size_t(y) * k.dw + x) * 4 + c] = base[(size_t(y) * k.dw + x) * 4 + c];

    std::vector<uint8_t> got = base;
    plat::stretchPixels(src.data(), k.sw, k.sh, got.data(), k.dw, k.dh, k.alpha, k.keep);
    EXPECT_TRUE(got == want) << "stretchPixels";
    Image into(k.dw, k.dh);
    into.writePixels(base.data());
    into.writePixelsScaled(src.data(), k.sw, k.sh, k.alpha, k.keep);
    into.readPixels(got.data());
    EXPECT_TRUE(got == want) << "writePixelsScaled";
    if (k.alpha < 1) {
      // Given the pixels underneath, the blend takes them from there: the kept part is not
      // written and shows what the image held.
      into.clear();
      into.writePixelsScaled(src.data(), k.sw, k.sh, k.alpha, k.keep, base.data());
      into.readPixels(got.data());
      std::vector<uint8_t> w2 = want;
      for (int y = std::max(0, k.keep.y); y < std::min(k.dh, k.keep.y + k.keep.h); y++)
        for (int x = std::max(0, k.keep.x); x < std::min(k.dw, k.keep.x + k.keep.w); x++)
          for (int c = 0; c < 4; c++) w2[(size_t(y) * k.dw + x) * 4 + c] = 0;
      EXPECT_TRUE(got == w2) << "writePixelsScaled given the pixels underneath";
    }
    if (k.alpha >= 1 && k.keep.w < 0) {
      std::vector<uint8_t> whole(src.size(), 1);
      s.readPixelsScaled(got.data(), k.dw, k.dh, whole.data());
      EXPECT_TRUE(got == want) << "readPixelsScaled";
      EXPECT_TRUE(whole == src) << "readPixelsScaled, the pixels as they are";
    }
  }
  plat::detail::wideKernels(true);
}

// At an opacity that rounds to a full byte the renderer drops the scaling and blends by 256ths;
// the stretch in memory keeps its own blend there, a step or two away at most.
TEST_F(ImageTest, StretchInMemoryNearlyOpaqueStaysClose) {
  std::mt19937 rng(11);
  std::vector<uint8_t> src(32 * 32 * 4), base(64 * 64 * 4);
  for (auto& v : src) v = uint8_t(rng());
  for (auto& v : base) v = uint8_t(rng());
  Image s(32, 32), d(64, 64);
  s.writePixels(src.data());
  s.setSmooth(true);
  d.writePixels(base.data());
  d.drawScaled(s, 0, 0, 64, 64, {1, 1, 1, 0.999f}, Blend::SourceOver);
  std::vector<uint8_t> want(base.size()), got = base;
  d.readPixels(want.data());
  plat::stretchPixels(src.data(), 32, 32, got.data(), 64, 64, 0.999f);
  int worst = 0;
  for (size_t i = 0; i < got.size(); i++) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
  EXPECT_LE(worst, 2);
}

// Through views: each reads and writes its own rectangle of the root only.
TEST_F(ImageTest, StretchInMemoryThroughViews) {
  std::mt19937 rng(3);
  std::vector<uint8_t> src(40 * 30 * 4), base(50 * 40 * 4);
  for (auto& v : src) v = uint8_t(rng());
  for (auto& v : base) v = uint8_t(rng());
  Image s(40, 30), d(50, 40), e(50, 40);
  s.writePixels(src.data());
  s.setSmooth(true);
  d.writePixels(base.data());
  e.writePixels(base.data());
  auto dv = d.sub(3, 5, 37, 21), ev = e.sub(3, 5, 37, 21);
  dv->drawScaled(s, 0, 0, 37, 21, {1, 1, 1, 0.5f}, Blend::SourceOver);
  ev->writePixelsScaled(src.data(), 40, 30, 0.5f);
  std::vector<uint8_t> want(base.size()), got(base.size());
  d.readPixels(want.data());
  e.readPixels(got.data());
  EXPECT_TRUE(got == want);

  auto sv = s.sub(4, 6, 20, 16);
  std::vector<uint8_t> pv(20 * 16 * 4);
  sv->readPixels(pv.data());
  Image part(20, 16), out(10, 8);
  part.writePixels(pv.data());
  part.setSmooth(true);
  out.drawScaled(part, 0, 0, 10, 8, {1, 1, 1, 1}, Blend::Copy);
  std::vector<uint8_t> w2(10 * 8 * 4), g2(w2.size());
  out.readPixels(w2.data());
  sv->readPixelsScaled(g2.data(), 10, 8);
  EXPECT_TRUE(g2 == w2);
}

TEST_F(ImageTest, PremultipliedLayerCompositesLikeDirectDrawing) {
  // Paint a half-transparent shape into a transparent layer, then composite the layer over blue:
  // the result must match painting the same shape straight onto blue.
  Image layer(8, 8);
  quad(layer, 0, 0, 8, 4, {1, 0, 0, 0.5f});
  quad(layer, 0, 4, 8, 8, {0, 1, 0, 1});
  Image direct(8, 8), composed(8, 8);
  direct.fill(blue);
  quad(direct, 0, 0, 8, 4, {1, 0, 0, 0.5f});
  quad(direct, 0, 4, 8, 8, {0, 1, 0, 1});
  composed.fill(blue);
  composed.drawImage(layer, 0, 0, {1, 1, 1, 1}, Blend::Premultiplied);
  EXPECT_TRUE(near(at(composed, 2, 1), at(direct, 2, 1)));
  EXPECT_TRUE(near(at(composed, 2, 6), at(direct, 2, 6)));
  EXPECT_TRUE(near(at(composed, 2, 1), {128, 0, 127, 255}));

  // Straight compositing of the same layer would darken it: the blends differ.
  Image wrong(8, 8);
  wrong.fill(blue);
  wrong.drawImage(layer, 0, 0);
  EXPECT_LT(at(wrong, 2, 1)[0], 100);

  // Faded by the scale's alpha, through drawImage and through triangles.
  composed.fill(blue);
  composed.drawImage(layer, 0, 0, {1, 1, 1, 0.5f}, Blend::Premultiplied);
  EXPECT_TRUE(near(at(composed, 2, 6), {0, 128, 127, 255}));
  composed.fill(blue);
  quad(composed, 0, 0, 8, 8, {1, 1, 1, 0.5f}, &layer, Blend::Premultiplied, {}, 0, 0, 8, 8);
  EXPECT_TRUE(near(at(composed, 2, 6), {0, 128, 127, 255}));

  // The layer changed since it was last composited: the new picture is used.
  layer.fill({0, 0, 0, 0});
  composed.fill(blue);
  composed.drawImage(layer, 0, 0, {1, 1, 1, 1}, Blend::Premultiplied);
  EXPECT_TRUE(near(at(composed, 2, 6), {0, 0, 255, 255}));
}

TEST_F(ImageTest, ViewsOffsetAndClip) {
  Image img(16, 16);
  auto v = img.sub(4, 4, 8, 8);
  EXPECT_EQ(v->width(), 8);
  v->fill(green);
  EXPECT_TRUE(near(at(img, 4, 4), {0, 255, 0, 255}, 0));
  EXPECT_TRUE(near(at(img, 11, 11), {0, 255, 0, 255}, 0));
  EXPECT_TRUE(near(at(img, 3, 3), {0, 0, 0, 0}, 0));
  EXPECT_TRUE(near(at(img, 12, 12), {0, 0, 0, 0}, 0));

  // Triangles far bigger than the view stay inside it; view coordinates start at its origin.
  img.clear();
  quad(*v, -100, -100, 100, 100, red);
  EXPECT_TRUE(near(at(img, 4, 4), {255, 0, 0, 255}));
  EXPECT_TRUE(near(at(img, 11, 11), {255, 0, 0, 255}));
  EXPECT_TRUE(near(at(img, 3, 8), {0, 0, 0, 0}, 0));
  EXPECT_TRUE(near(at(img, 12, 8), {0, 0, 0, 0}, 0));
  img.clear();
  quad(*v, 0, 0, 2, 2, red);
  EXPECT_TRUE(near(at(img, 4, 4), {255, 0, 0, 255}));
  EXPECT_TRUE(near(at(img, 5, 5), {255, 0, 0, 255}));
  EXPECT_TRUE(near(at(img, 6, 6), {0, 0, 0, 0}, 0));
  EXPECT_TRUE(near(at(*v, 1, 1), {255, 0, 0, 255}));

  // A view of a view adds the origins; views are cut to their image.
  auto vv = v->sub(2, 3, 100, 100);
  EXPECT_EQ(vv->width(), 6);
  EXPECT_EQ(vv->height(), 5);
  img.clear();
  quad(*vv, 0, 0, 1, 1, blue);
  EXPECT_TRUE(near(at(img, 6, 7), {0, 0, 255, 255}));
  auto off = img.sub(14, -5, 10, 10);
  EXPECT_EQ(off->width(), 2);
  EXPECT_EQ(off->height(), 5);
  EXPECT_EQ(img.sub(20, 20, 4, 4)->width(), 0);

  // Pixels through a view.
  const uint8_t px[4 * 4] = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
  auto two = img.sub(1, 1, 2, 2);
  two->writePixels(px);
  EXPECT_TRUE(near(at(img, 2, 2), {10, 11, 12, 255}, 0));
  EXPECT_TRUE(near(at(*two, 1, 0), {4, 5, 6, 255}, 0));

  // A view drawn as a source draws only its rectangle.
  Image dst(4, 4);
  dst.drawImage(*two, 1, 1);
  EXPECT_TRUE(near(at(dst, 1, 1), {1, 2, 3, 255}, 0));
  EXPECT_TRUE(near(at(dst, 3, 3), {0, 0, 0, 0}, 0));
}

TEST_F(ImageTest, ClipRects) {
  struct Case {
    ClipRect clip;
    int inX, inY, outX, outY;
  };
  const Case cases[] = {
      {{2, 3, 4, 5}, 2, 3, 1, 3},
      {{2, 3, 4, 5}, 5, 7, 6, 7},
      {{2, 3, 4, 5}, 5, 7, 5, 8},
      {{-10, -10, 12, 12}, 1, 1, 2, 2},
  };
  Image img(16, 16);
  for (const Case& c : cases) {
    img.clear();
    quad(img, 0, 0, 16, 16, red, nullptr, Blend::SourceOver, c.clip);
    EXPECT_TRUE(near(at(img, c.inX, c.inY), {255, 0, 0, 255})) << c.inX << "," << c.inY;
    EXPECT_TRUE(near(at(img, c.outX, c.outY), {0, 0, 0, 0}, 0)) << c.outX << "," << c.outY;
  }
  img.clear();
  quad(img, 0, 0, 16, 16, red, nullptr, Blend::SourceOver, {4, 4, 0, 3});
  EXPECT_TRUE(near(at(img, 4, 4), {0, 0, 0, 0}, 0));

  // A clip on a view is in the view's pixels and never reaches outside the view.
  auto v = img.sub(8, 8, 4, 4);
  img.clear();
  Image src(16, 16);
  src.fill(green);
  v->drawImage(src, -8, -8, {1, 1, 1, 1}, Blend::SourceOver, {1, 1, 10, 10});
  EXPECT_TRUE(near(at(img, 9, 9), {0, 255, 0, 255}, 0));
  EXPECT_TRUE(near(at(img, 11, 11), {0, 255, 0, 255}, 0));
  EXPECT_TRUE(near(at(img, 8, 8), {0, 0, 0, 0}, 0));
  EXPECT_TRUE(near(at(img, 12, 12), {0, 0, 0, 0}, 0));
}

TEST_F(ImageTest, BadCallsDoNothing) {
  Image img(8, 8);
  img.fill(black);
  Vertex v[3] = {{0, 0}, {8, 0}, {0, 8}};
  uint32_t outOfRange[3] = {0, 1, 7};
  img.drawTriangles(v, 3, outOfRange, 3, nullptr);
  img.drawTriangles(nullptr, 3, outOfRange, 3, nullptr);
  img.drawTriangles(v, 3, outOfRange, 2, nullptr);
  img.drawImage(img, 0, 0);  // into itself
  auto self = img.sub(0, 0, 4, 4);
  img.drawImage(*self, 2, 2);
  img.drawImage(*self, NAN, 0);
  EXPECT_TRUE(near(at(img, 1, 1), {0, 0, 0, 255}, 0));

  // Wild coordinates must not upset the rasteriser.
  Vertex wild[3] = {
      {-1e30f, -1e30f, 0, 0, 1, 0, 0, 1}, {1e9f, 0, 0, 0, 1, 0, 0, 1}, {0, NAN, 0, 0, 1, 0, 0, 1}};
  uint32_t idx[3] = {0, 1, 2};
  img.drawTriangles(wild, 3, idx, 3, nullptr);

  Image empty(0, 0);
  empty.fill(red);
  quad(empty, 0, 0, 1, 1, red);
  img.drawImage(empty, 0, 0);
  empty.readPixels(nullptr);
  Image huge(1 << 20, 4);
  EXPECT_EQ(huge.width(), 16384);
}

TEST_F(ImageTest, ViewOutlivingItsImageIsHarmless) {
  auto img = std::make_unique<Image>(8, 8);
  img->fill(red);
  auto v = img->sub(2, 2, 4, 4);
  img.reset();
  v->fill(green);
  quad(*v, 0, 0, 4, 4, blue);
  Image dst(4, 4);
  dst.drawImage(*v, 0, 0);
  std::vector<uint8_t> px(4 * 4 * 4, 7);
  v->readPixels(px.data());
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[3], 0);
  EXPECT_TRUE(near(at(dst, 0, 0), {0, 0, 0, 0}, 0));
}

TEST_F(ImageTest, ScreenKeepsItsPictureAcrossSteps) {
  game.onDraw = [](Image& s) { s.fill(red); };
  step();
  game.onDraw = nullptr;
  step();
  step();
  ASSERT_NE(hl::screen(), nullptr);
  EXPECT_TRUE(near(at(*hl::screen(), 10, 10), {255, 0, 0, 255}, 0));

  plat::setScreenClearedEveryFrame(true);
  step();
  EXPECT_TRUE(near(at(*hl::screen(), 10, 10), {0, 0, 0, 0}, 0));
}

TEST_F(ImageTest, ScreenResizeKeepsItsContent) {
  game.onDraw = [](Image& s) {
    s.fill(blue);
    quad(s, 60, 40, 64, 48, red);
  };
  step();
  Image* first = hl::screen();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->width(), 64);
  game.onDraw = nullptr;
  plat::setWindowSize(100, 60);
  step();
  ASSERT_EQ(hl::screen(), first);  // the same image, grown
  EXPECT_EQ(first->width(), 100);
  EXPECT_EQ(first->height(), 60);
  EXPECT_TRUE(near(at(*first, 0, 0), {0, 0, 255, 255}, 0));
  EXPECT_TRUE(near(at(*first, 62, 45), {255, 0, 0, 255}));
  EXPECT_TRUE(near(at(*first, 80, 50), {0, 0, 0, 0}, 0));

  // A view taken before the screen shrank reads what is left and transparent beyond it.
  auto corner = first->sub(60, 40, 8, 8);
  plat::setWindowSize(62, 42);
  step();
  EXPECT_EQ(first->width(), 62);
  EXPECT_TRUE(near(at(*first, 61, 41), {255, 0, 0, 255}));
  EXPECT_TRUE(near(at(*corner, 1, 1), {255, 0, 0, 255}));
  EXPECT_TRUE(near(at(*corner, 5, 5), {0, 0, 0, 0}, 0));
  corner->fill(green);  // cut to what is left
  EXPECT_TRUE(near(at(*first, 61, 41), {0, 255, 0, 255}, 0));
}

namespace {

// The same drawing on any target: fills, coloured and textured triangles, copies, scaled and
// faded images, a premultiplied layer, views with clips and written pixels.
void drawAll(Image& t, Image& tex, Image& layer) {
  int w = t.width(), h = t.height();
  t.fill({0.1f, 0.2f, 0.3f, 1});
  quad(t, 3.5f, 2.25f, w * 0.6f, h * 0.7f, {1, 0.5f, 0, 0.6f});
  quad(t, 0, 0, w * 0.3f, h * 0.3f, {0, 1, 0.5f, 0.4f}, nullptr, Blend::Copy);
  quad(t, 1.3f, 2.7f, w - 2.1f, h - 1.4f, {1, 1, 1, 0.8f}, &tex, Blend::SourceOver, {}, 0, 0, 13, 9);
  tex.setSmooth(true);
  t.drawScaled(tex, 5.5, 4.25, w * 0.7, h * 0.45, {1, 0.7f, 0.4f, 0.55f});
  tex.setSmooth(false);
  t.drawImage(tex, w - 9.0, 2, {1, 1, 1, 1}, Blend::Copy);
  t.drawImage(layer, 2, h - 10.0, {1, 1, 1, 0.75f}, Blend::Premultiplied);
  auto v = t.sub(w / 3, h / 4, w / 2, h / 2);
  v->fill({0.9f, 0.1f, 0.6f, 0.5f});
  quad(*v, -4, -4, 40, 40, {0, 0, 1, 0.5f}, nullptr, Blend::SourceOver, {2, 3, 10, 7});
  std::vector<uint8_t> px(size_t(5) * 4 * 4);
  for (size_t i = 0; i < px.size(); i++) px[i] = uint8_t(i * 29 + 3);
  t.sub(w - 7, h - 6, 5, 4)->writePixels(px.data());
}

}  // namespace

// The headless screen is the renderer's own surface: every kind of draw lands on it as on an
// image, it reads back the same, it can be drawn from (again after it changed), and only it says
// that its pixels are held in memory.
TEST_F(ImageTest, ScreenDrawsLikeAnImage) {
  std::mt19937 rng(23);
  Image tex(13, 9), layer(8, 8);
  std::vector<uint8_t> tp(13 * 9 * 4);
  for (auto& v : tp) v = uint8_t(rng());
  tex.writePixels(tp.data());
  layer.clear();
  quad(layer, 1, 1, 7, 6, {1, 0, 0.5f, 0.5f});
  struct Case {
    int w, h;
  };
  for (const Case& k : {Case{64, 48}, Case{37, 29}, Case{90, 17}}) {
    SCOPED_TRACE(::testing::Message() << k.w << "x" << k.h);
    plat::setWindowSize(k.w, k.h);
    game.onDraw = [&](Image& s) { drawAll(s, tex, layer); };
    step();
    Image* scr = hl::screen();
    ASSERT_NE(scr, nullptr);
    ASSERT_EQ(scr->width(), k.w);
    ASSERT_EQ(scr->height(), k.h);
    EXPECT_TRUE(scr->direct());
    EXPECT_TRUE(scr->sub(1, 1, 4, 4)->direct());
    Image img(k.w, k.h);
    EXPECT_FALSE(img.direct());
    drawAll(img, tex, layer);
    std::vector<uint8_t> want(size_t(k.w) * k.h * 4), got(want.size());
    img.readPixels(want.data());
    scr->readPixels(got.data());
    EXPECT_TRUE(got == want);

    // Drawn from: the part read as it is, then again once it changed.
    for (int round = 0; round < 2; round++) {
      auto from = scr->sub(2, 3, 20, 11);
      auto ref = img.sub(2, 3, 20, 11);
      Image a(24, 14), b(24, 14);
      a.fill(black);
      b.fill(black);
      a.drawImage(*from, 1, 1, {1, 1, 1, 0.7f});
      b.drawImage(*ref, 1, 1, {1, 1, 1, 0.7f});
      a.drawImage(*from, 3, 2, {1, 1, 1, 1}, Blend::Premultiplied);
      b.drawImage(*ref, 3, 2, {1, 1, 1, 1}, Blend::Premultiplied);
      std::vector<uint8_t> pa(24 * 14 * 4), pb(pa.size());
      a.readPixels(pa.data());
      b.readPixels(pb.data());
      EXPECT_TRUE(pa == pb) << "round " << round;
      quad(*scr, 0, 0, 30, 30, {0.3f, 0.9f, 0.2f, 0.8f});
      quad(img, 0, 0, 30, 30, {0.3f, 0.9f, 0.2f, 0.8f});
    }
  }
  game.onDraw = nullptr;
}

// The stretches work on the screen's pixels where they are and give the bytes they give on an
// image, whose pixels take the copy out and back in: halvings and doublings at even and odd
// sizes, fades with and without the pixels underneath, kept parts (one past the edge), views.
TEST_F(ImageTest, StretchOnTheScreenInPlaceMatchesTheCopy) {
  struct Case {
    int w, h;   // the screen
    int sw, sh;  // the pixels written in
    float alpha;
    ClipRect keep;
    bool view;  // through a view inside the screen
  };
  const std::vector<Case> cases = {
      {64, 48, 32, 24, 1, {}, false},           {67, 41, 33, 20, 1, {}, false},
      {64, 48, 32, 24, 0.5f, {}, false},        {67, 41, 33, 20, 0.3f, {5, 6, 20, 9}, false},
      {64, 48, 32, 24, 1, {50, 30, 40, 40}, false}, {63, 7, 31, 3, 1, {}, false},
      {1200, 700, 600, 350, 0.6f, {100, 650, 300, 90}, false}, {1201, 701, 600, 350, 1, {}, false},
      {64, 48, 20, 15, 0.5f, {2, 2, 5, 5}, true}, {80, 60, 33, 20, 1, {}, true},
  };
  std::mt19937 rng(29);
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.w << "x" << k.h << " <- " << k.sw << "x" << k.sh << " alpha "
                                      << k.alpha << " keep " << k.keep.w << (k.view ? " view" : ""));
    plat::setWindowSize(k.w, k.h);
    step();
    Image* scr = hl::screen();
    ASSERT_NE(scr, nullptr);
    ASSERT_TRUE(scr->direct());
    std::vector<uint8_t> page(size_t(k.w) * k.h * 4), src(size_t(k.sw) * k.sh * 4);
    for (auto& v : page) v = uint8_t(rng());
    for (auto& v : src) v = uint8_t(rng());
    Image img(k.w, k.h);
    auto into = [&](Image& t) { return k.view ? t.sub(3, 5, k.w - 9, k.h - 8) : t.sub(0, 0, k.w, k.h); };
    auto sv = into(*scr), iv = into(img);
    int vw = sv->width(), vh = sv->height();
    std::vector<uint8_t> under(size_t(vw) * vh * 4);
    for (bool given : {false, true}) {
      if (given && k.alpha >= 1) continue;
      SCOPED_TRACE(given ? "given the pixels underneath" : "reading them");
      scr->writePixels(page.data());
      img.writePixels(page.data());
      iv->readPixels(under.data());
      sv->writePixelsScaled(src.data(), k.sw, k.sh, k.alpha, k.keep, given ? under.data() : nullptr);
      iv->writePixelsScaled(src.data(), k.sw, k.sh, k.alpha, k.keep, given ? under.data() : nullptr);
      std::vector<uint8_t> got(page.size()), want(page.size());
      scr->readPixels(got.data());
      img.readPixels(want.data());
      EXPECT_TRUE(got == want);
      EXPECT_TRUE(got != page);
    }
    // Halved (or so) on the way out, with the pixels as they are.
    int dw = std::max(1, vw / 2), dh = std::max(1, vh / 2);
    std::vector<uint8_t> got(size_t(dw) * dh * 4), want(got.size()), wholeGot(under.size()), wholeWant(under.size());
    sv->readPixelsScaled(got.data(), dw, dh, wholeGot.data());
    iv->readPixelsScaled(want.data(), dw, dh, wholeWant.data());
    EXPECT_TRUE(got == want);
    EXPECT_TRUE(wholeGot == wholeWant);
  }
}

// A new screen size takes a new surface for the renderer: the other images keep their pixels and
// are drawn on as before.
TEST_F(ImageTest, ImagesOutliveTheScreensNewSize) {
  Image a(6, 5), b(3, 3);
  a.fill(red);
  quad(a, 0, 0, 3, 5, {0, 0, 1, 0.5f});
  b.fill(green);
  game.onDraw = [&](Image& s) { s.drawImage(b, 1, 1); };
  step();
  std::vector<uint8_t> before(6 * 5 * 4), after(before.size());
  a.readPixels(before.data());
  plat::setWindowSize(90, 70);
  step();
  a.readPixels(after.data());
  EXPECT_EQ(after, before);
  EXPECT_TRUE(near(at(*hl::screen(), 2, 2), {0, 255, 0, 255}, 0));
  a.drawImage(b, 4, 0);
  EXPECT_TRUE(near(at(a, 4, 1), {0, 255, 0, 255}, 0));
  EXPECT_TRUE(near(at(a, 1, 1), {127, 0, 128, 255}));
  game.onDraw = nullptr;
}

// A kept image drawn at its own size on whole pixels, replacing what is there, lands as a copy of
// its pixels: the target gets the bytes the draw gives (clipped, cut by the target's edges, at
// the image's place, half-transparent pixels as they are). Where the draw does more than copy
// (a blend, a colour scale, a place between pixels, a stretch) it runs as a draw; after a change
// that is not a whole write (a fill, a draw into it, a part written while the copy had lapsed) the
// copy is not used until a whole write, so what lands is never an older picture.
TEST_F(ImageTest, AKeptImageLandsAsTheDrawWouldDrawIt) {
  std::mt19937 rng(5);
  auto noise = [&](int w, int h) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (auto& v : px) v = uint8_t(rng());
    return px;
  };
  struct Case {
    const char* what;
    double x, y, w, h;
    Color scale;
    Blend blend;
    ClipRect clip;
  };
  const Case cases[] = {
      {"in place", 3, 2, 11, 7, {1, 1, 1, 1}, Blend::Copy, {}},
      {"clipped", 3, 2, 11, 7, {1, 1, 1, 1}, Blend::Copy, {5, 4, 6, 3}},
      {"off the edges", -4, 14, 11, 7, {1, 1, 1, 1}, Blend::Copy, {}},
      {"blended", 3, 2, 11, 7, {1, 1, 1, 1}, Blend::SourceOver, {}},
      {"colour scaled", 3, 2, 11, 7, {1, 0.5f, 1, 1}, Blend::Copy, {}},
      {"between pixels", 3.5, 2, 11, 7, {1, 1, 1, 1}, Blend::Copy, {}},
      {"stretched", 3, 2, 22, 7, {1, 1, 1, 1}, Blend::Copy, {}},
  };
  // What changes the image before it is drawn: a whole write, a part written after it, a fill,
  // a draw into it, a part written while the copy had lapsed.
  enum Change { Whole, ThenPart, Fill, DrawnInto, PartAfterFill };
  for (const Case& c : cases)
    for (Change ch : {Whole, ThenPart, Fill, DrawnInto, PartAfterFill}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", change " << int(ch));
      Image kept(11, 7), plain(11, 7);
      kept.setKept(true);
      EXPECT_TRUE(kept.kept());
      EXPECT_FALSE(plain.kept());
      auto both = [&](const std::function<void(Image&)>& f) {
        f(kept);
        f(plain);
      };
      const auto first = noise(11, 7), part = noise(4, 3);
      both([&](Image& i) { i.writePixels(first.data()); });
      if (ch == ThenPart) both([&](Image& i) { i.sub(2, 1, 4, 3)->writePixels(part.data()); });
      if (ch == Fill || ch == PartAfterFill) both([&](Image& i) { i.sub(1, 1, 3, 3)->fill({0.2f, 0.6f, 0.1f, 0.7f}); });
      if (ch == DrawnInto) both([&](Image& i) { quad(i, 0, 0, 6, 5, {0.9f, 0.1f, 0.4f, 0.6f}); });
      if (ch == PartAfterFill) both([&](Image& i) { i.sub(5, 2, 4, 3)->writePixels(part.data()); });
      Image a(20, 16), b(20, 16);
      const auto under = noise(20, 16);
      a.writePixels(under.data());
      b.writePixels(under.data());
      a.drawScaled(kept, c.x, c.y, c.w, c.h, c.scale, c.blend, c.clip);
      b.drawScaled(plain, c.x, c.y, c.w, c.h, c.scale, c.blend, c.clip);
      std::vector<uint8_t> pa(20 * 16 * 4), pb(pa.size());
      a.readPixels(pa.data());
      b.readPixels(pb.data());
      EXPECT_TRUE(pa == pb);
    }
}
