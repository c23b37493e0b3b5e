// The supersaw pad's panel painted headless: the cloud's logarithmic axis (40 Hz to 12 kHz, grid
// lines at 100, 1k and 10k), its peak hold, the voice marks under the axis, the count of sounding
// voices, and the spread tile's picture drawn at a known place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "builtin/keyboards/panel_fixture.h"

using namespace keyboards;

namespace {

struct PadPanel : qvtest::KeysPanel<xp6Dev, xp6Create, xp6Of> {
  double secs() const override { return 4; }
  // Window pixel of a cloud canvas point.
  int cx(double x) const { return int(std::floor(rig->d->cloudCv->ax + x * rig->d->cloudCv->ak)); }
  int cy(double y) const { return int(std::floor(rig->d->cloudCv->ay + y * rig->d->cloudCv->ak)); }
  double W() const { return rig->d->cloud.w; }
  double B() const { return rig->d->cloud.h - 28; }
  static double axisX(double f, double W) { return 12 + (W - 24) * std::log(f / 40) / std::log(300.0); }
};

TEST_F(PadPanel, TheCloudsAxisIsLogarithmic) {
  auto px = shot();
  ASSERT_GT(W(), 100);
  const double S = B() - 32;
  for (double f : {100.0, 1000.0, 10000.0}) {
    const double X = std::floor(axisX(f, W()) + 0.5);
    EXPECT_TRUE(px.is(cx(X), cy(32 + S / 2), ui::pal[4], 8)) << f;
    EXPECT_FALSE(px.is(cx(X + 3), cy(32 + S / 2), ui::pal[4], 8)) << f;
  }
  // A decade takes the same width wherever it lies.
  EXPECT_NEAR(axisX(1000, W()) - axisX(100, W()), axisX(10000, W()) - axisX(1000, W()), 1e-9);
  EXPECT_NEAR(axisX(40, W()), 12, 1e-9);
  EXPECT_NEAR(axisX(12000, W()), W() - 12, 1e-9);
}

TEST_F(PadPanel, PeaksHoldAndFallByFourPercentAFrame) {
  // Over silence every column keeps 0.96 of its level a frame.
  shot();
  ASSERT_FALSE(d->cols.empty());
  for (auto& v : d->cols) v = 1;
  shot();
  for (double v : d->cols) ASSERT_NEAR(v, 0.96, 1e-12);
  for (int i = 0; i < 9; i++) shot();
  for (double v : d->cols) ASSERT_NEAR(v, std::pow(0.96, 10), 1e-12);
  // A chord rises at once in the columns of its pitches.
  d->ps[3].V = 0;  // no drift
  d->applyParams();
  for (double n : {48.0, 55.0, 60.0, 64.0}) rig->in->noteOn(n, 1);
  for (auto& v : d->cols) v = 0;
  rig->render(1.5);
  for (int i = 0; i < 5; i++) {
    shot();
    rig->render(0.01);
  }
  double peak = 0, low = 0;
  const size_t N = d->cols.size();
  for (size_t j = 0; j < N; j++) {
    const double f = 40 * std::pow(300.0, (j + 0.5) / double(N));
    if (f > 120 && f < 400) peak = std::max(peak, d->cols[j]);
    if (f < 50) low = std::max(low, d->cols[j]);
  }
  EXPECT_GT(peak, 0.3) << "the chord shows where its notes are";
  EXPECT_LT(low, peak);
}

TEST_F(PadPanel, EachSoundingVoiceIsMarkedUnderItsPitch) {
  auto mark = [&](const Pixels& px, double n) {
    const double X = std::floor(axisX(440 * std::pow(2.0, (n - 69) / 12), W()) + 0.5);
    return px.is(cx(X), cy(B() + 3), ui::pal[3], 8);
  };
  auto none = shot();
  EXPECT_FALSE(mark(none, 69));
  rig->in->noteOn(69, 0.8);
  rig->in->noteOn(81, 0.8);
  rig->render(0.05);
  auto two = shot();
  EXPECT_TRUE(mark(two, 69));
  EXPECT_TRUE(mark(two, 81));
  EXPECT_FALSE(mark(two, 75));
  EXPECT_EQ(d->sounding(), 2u);
}

TEST_F(PadPanel, TheCloudCountsTheSoundingVoices) {
  // The caption at the cloud's top right, as painted, against the text alone painted at the same
  // place: the pixels of its colour in the caption's box agree.
  auto caption = [&](const Pixels& px, const std::string& text) {
    const int x0 = cx(W() - 140), x1 = cx(W() - 8), y0 = cy(6), y1 = cy(28);
    const auto bg = px.at(x0, y0);  // the cloud's ground beside the caption
    plat::Image img(900, 600);
    c->begin(img);
    c->setClip(0, 0, 900, 600);
    c->setTransform(1, 0, 0);
    char col[32];
    std::snprintf(col, sizeof col, "rgb(%d,%d,%d)", bg[0], bg[1], bg[2]);
    c->FillStyle = col;
    c->FillRect(0, 0, 900, 600);
    c->setTransform(rig->d->cloudCv->ak, rig->d->cloudCv->ax, rig->d->cloudCv->ay);
    ui::kitText(*c, text, ui::pal[5], W() - 12, 20, "right");
    c->flush();
    Pixels ref;
    ref.w = 900, ref.h = 600;
    ref.px.resize(900 * 600 * 4);
    img.readPixels(ref.px.data());
    auto far = [](std::array<int, 4> a, std::array<int, 4> b) {
      return std::abs(a[0] - b[0]) > 40 || std::abs(a[1] - b[1]) > 40 || std::abs(a[2] - b[2]) > 40;
    };
    int ink = 0, differ = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) {
        ink += far(ref.at(x, y), bg);
        differ += far(ref.at(x, y), px.at(x, y));
      }
    return ink > 20 && differ <= ink / 10;
  };
  struct {
    std::function<void()> act;
    const char* text;
  } steps[] = {
      {[] {}, "0 voices"},
      {[&] { rig->in->noteOn(69, 0.8); }, "1 voice"},
      {[&] { rig->in->noteOn(81, 0.8); }, "2 voices"},
      {[&] { rig->in->noteOff(69); }, "2 voices"},  // still fading
  };
  for (auto& st : steps) {
    st.act();
    rig->render(0.05);
    auto px = shot();
    EXPECT_TRUE(caption(px, st.text)) << st.text;
    EXPECT_FALSE(caption(px, std::string(st.text) == "1 voice" ? "2 voices" : "1 voice")) << st.text;
  }
  rig->render(3.5);  // past the release's fade
  auto px = shot();
  EXPECT_EQ(d->sounding(), 1u);
  EXPECT_TRUE(caption(px, "1 voice"));
}

// One tile's picture painted alone into a 300 x 200 image, the tile's area at (50, 40), 200 x 100.
Pixels tilePicture(xp6Dev& d, ui::Ctx& c, size_t i) {
  plat::Image img(300, 200);
  c.begin(img);
  c.setClip(0, 0, 300, 200);
  c.setTransform(1, 0, 0);
  ui::tileArea a;
  a.c = &c;
  a.l = 50, a.t = 40, a.w = 200, a.h = 100, a.r = 250, a.b = 140;
  d.paintTile(i, a);
  c.flush();
  Pixels p;
  p.w = 300, p.h = 200;
  p.px.resize(300 * 200 * 4);
  img.readPixels(p.px.data());
  return p;
}

// Whether a pixel within one of (x, y) shows the colour.
bool near(const Pixels& p, double x, double y, const std::string& col) {
  for (int X = int(x) - 1; X <= int(x) + 1; X++)
    for (int Y = int(y) - 1; Y <= int(y) + 1; Y++)
      if (p.is(X, Y, col, 10)) return true;
  return false;
}

TEST_F(PadPanel, TheSwellAirAndDriftPictures) {
  const double L = 50, T = 40, M = 200, G = 100, mid = T + G / 2;
  // Swell: the envelope rises to the top in A of 14 units, holds, and falls away.
  for (double sw : {0.2, 0.5}) {
    d->ps[1].V = sw;
    auto p = tilePicture(*d, *c, 1);
    const std::string& col = *d->ps[1].Color;
    const double A = padAttack(sw), xa = L + A * M / 14;
    EXPECT_TRUE(near(p, (L + xa) / 2, (T + G + T + 4) / 2, col)) << sw << " half way up";
    EXPECT_TRUE(near(p, xa + 2, T + 4, col)) << sw << " at the top";
    EXPECT_FALSE(near(p, xa + 2, mid, col)) << sw;
  }
  // Air: the low-pass curve at 300 40^air Hz on a 20 Hz .. 20 kHz axis, with round(24 air)
  // dots of noise in the right part.
  for (double air : {0.0, 0.5, 1.0}) {
    d->ps[2].V = air;
    auto p = tilePicture(*d, *c, 2);
    const std::string& col = *d->ps[2].Color;
    const double cut = padCutoff(air);
    for (double u : {20.0, 100.0, 160.0}) {
      const double vv = 20 * std::pow(1000.0, u / M) / cut;
      const double db = std::clamp(-10 * std::log10(std::pow(2 * vv, 2) + std::pow(1 - vv * vv, 2)), -36.0, 6.0);
      EXPECT_TRUE(near(p, L + u, std::min(T + G, T + (6 - db) / 42 * G), col)) << air << " at " << u;
    }
    int dots = 0;
    for (int j = 0; j < 24; j++) {
      const double x = std::floor(L + 0.55 * M + 0.45 * M * ((37 * j % 100) / 100.0) + 0.5);
      const double y = std::floor(mid + 0.45 * G * ((53 * j % 100) / 100.0) + 0.5);
      dots += p.at(int(x), int(y))[3] > 0;
    }
    EXPECT_GE(dots, int(std::floor(24 * air + 0.5)) - 2) << air;
    EXPECT_LE(dots, int(std::floor(24 * air + 0.5)) + 2) << air;
  }
  // Drift: a flat line without drift; a sine of 0.9 drift G/2 at 20 times its rate across.
  for (double dr : {0.0, 1.0}) {
    d->ps[3].V = dr;
    auto p = tilePicture(*d, *c, 3);
    const std::string& col = *d->ps[3].Color;
    const double rate = padDriftHz(dr), u = M / (80 * rate);  // the first crest
    const double crest = mid - 0.9 * dr * G / 2;
    EXPECT_TRUE(near(p, L + u, crest, col)) << dr;
    EXPECT_EQ(near(p, L + u, mid, col), dr == 0) << dr;
  }
}

TEST_F(PadPanel, TheSpreadPicture) {
  plat::Image img(300, 200);
  c->begin(img);
  c->setClip(0, 0, 300, 200);
  c->setTransform(1, 0, 0);
  ui::tileArea a;
  a.c = c.get();
  a.l = 50, a.t = 40, a.w = 200, a.h = 100, a.r = 250, a.b = 140;
  d->ps[0].V = 1;  // 40 cents: the outer saws at the edges less 4
  d->paintTile(0, a);
  c->flush();
  Pixels p;
  p.w = 300, p.h = 200;
  p.px.resize(300 * 200 * 4);
  img.readPixels(p.px.data());
  const std::string& col = *d->ps[0].Color;
  for (double r : padSteps) {
    const int x = int(std::floor(0.5 + 50 + 100 + r * (100 - 4))) - 1;
    EXPECT_TRUE(p.is(x, 130, col, 8)) << r;
    EXPECT_EQ(p.is(x, 45, col, 8), r == 0) << "only the middle saw reaches the top: " << r;
  }
  EXPECT_FALSE(p.is(150 + 24, 130, col, 8));
}

}  // namespace
