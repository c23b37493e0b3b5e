// The wave shaper: curve look-up, pass-through cases and the oversampled path.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "nodes_probe.h"

namespace wa {
namespace {

using namespace wa::test;
constexpr double SR = 48000;

CurveP Curve(std::vector<float> v) { return std::make_shared<const std::vector<float>>(std::move(v)); }

TEST(WaveShaper, CurveLookUp) {
  const std::vector<float> id = {-1, 1}, hat = {0, 1, 0};
  struct Case {
    const std::vector<float>* t;
    float x, y;
  } cases[] = {{&id, 0.25f, 0.25f}, {&id, -0.75f, -0.75f}, {&id, 1.5f, 1},  {&id, -7, -1},
               {&hat, -1, 0},       {&hat, 0, 1},          {&hat, 0.5f, 0.5f}, {&hat, 1, 0}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(shape(c.x, c.t->data(), c.t->size()), c.y) << c.x;
  EXPECT_EQ(shape(std::numeric_limits<float>::quiet_NaN(), hat.data(), 3), 0);  // table[0], no crash
  const float* h = halfBand();
  EXPECT_FLOAT_EQ(h[15], 0.5f);
  EXPECT_NEAR(std::accumulate(h, h + 31, 0.0), 1, 1e-4);
  for (int d : {2, 4, 6, 8, 10, 12, 14}) EXPECT_NEAR(h[15 + d], 0, 1e-7);
  EXPECT_NEAR(h[0], 0, 1e-7);
}

std::vector<float> Shape(CurveP curve, const char* mode, std::function<float(int64_t, int)> in, int frames = 512,
                         int ch = 0, int channels = 1) {
  auto c = NewOffline(2, frames, SR);
  auto src = Source(*c, channels, std::move(in));
  auto ws = c->CreateWaveShaper();
  if (curve) ws->SetCurve(curve);
  ws->SetOversample(mode);
  src->Connect(ws);
  ws->Connect(c->Destination());
  return c->StartRendering()->Ch[size_t(ch)];
}

TEST(WaveShaper, PassesThroughWithoutAUsableCurve) {
  auto in = [](int64_t k, int) { return float(1.7 * std::sin(k * 0.01)); };
  for (CurveP t : {CurveP(), Curve({0.3f}), Curve({})}) {
    auto y = Shape(t, "2x", in);
    for (int k = 0; k < 512; k++) ASSERT_FLOAT_EQ(y[size_t(k)], in(k, 0));
  }
}

TEST(WaveShaper, OversampledPath) {
  auto one = [](int64_t k, int) { return k == 100 ? 0.5f : 0.0f; };
  auto y2 = Shape(Curve({-1, 1}), "2x", one), y4 = Shape(Curve({-1, 1}), "4x", one);
  EXPECT_EQ(y2, y4);  // both run at twice the rate
  size_t at = 0;
  for (size_t k = 0; k < y2.size(); k++)
    if (std::fabs(y2[k]) > std::fabs(y2[at])) at = k;
  EXPECT_EQ(at, 115u);  // 15 frames of delay
  EXPECT_NEAR(y2[at], 0.466, 0.01);
  auto direct = Shape(Curve({-1, 1}), "none", one);
  EXPECT_EQ(direct[100], 0.5f);
  auto other = Shape(Curve({-1, 1}), "8x", one);
  EXPECT_EQ(other, direct);  // an unknown mode is no oversampling
}

TEST(WaveShaper, StereoChannelsKeepTheirOwnHistory) {
  auto in = [](int64_t k, int c) { return c == 0 ? float(std::sin(k * 0.2)) : (k == 50 ? 0.5f : 0.0f); };
  auto l = Shape(Curve({-1, 1}), "2x", in, 512, 0, 2), r = Shape(Curve({-1, 1}), "2x", in, 512, 1, 2);
  auto lm = Shape(Curve({-1, 1}), "2x", [&](int64_t k, int) { return in(k, 0); });
  EXPECT_EQ(l, lm);
  EXPECT_NEAR(r[65], 0.466, 0.01);
  EXPECT_EQ(r[30], 0);
}

}  // namespace
}  // namespace wa
