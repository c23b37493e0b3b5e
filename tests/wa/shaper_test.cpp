// The wave shaper: curve look-up, pass-through cases and the oversampled path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <vector>

#include "nodes_probe.h"

namespace wa {
namespace {

using namespace wa::test;
// Exercises the curve look-up and filter taps directly, then renders short offline graphs of
// source, shaper and destination and inspects the samples. The rendering tests share one helper
// that builds a fresh graph per call, so no filter history carries over between renders. The last
// test compares the rendered output with a slow reference filter written out here, which calls the
// same taps and look-up and therefore checks the filtering rather than the curve.
constexpr double SR = 48000;

CurveP Curve(std::vector<float> v) { return std::make_shared<const std::vector<float>>(std::move(v)); }

TEST(WaveShaper, CurveLookUp) {
  const std::vector<float> id = {-1, 1}, hat = {0, 1, 0};
  struct Case {
    const std::vector<float>* t;
    float x, y;
  } cases[] = {{&id, 0.25f, 0.25f}, {&id, -0.75f, -0.75f}, {&id, 1.5f, 1},  {&id, -7, -1},
               {&hat, -1, 0},       {&hat, 0, 1},          {&hat, 0.5f, 0.5f}, {&hat, 1, 0}};
  // Inputs from -1 to 1 spread over the table's points, with linear interpolation between them:
  // 0.5 on the three-point hat lands at index 1.5, halfway between 1 and 0. Inputs beyond the ends
  // take the end value.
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
  // A null curve skips the call, so the shaper is tested as created.
  if (curve) ws->SetCurve(curve);
  ws->SetOversample(mode);
  src->Connect(ws);
  ws->Connect(c->Destination());
  return c->StartRendering()->Ch[size_t(ch)];
}

TEST(WaveShaper, PassesThroughWithoutAUsableCurve) {
  // The amplitude of 1.7 goes past ±1, so clamping would show, as would any filter delay in the
  // "2x" mode.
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
  // Each of the two 31-tap passes delays by 15 samples at the doubled rate, 30 together, which is
  // 15 frames: 100 + 15 = 115.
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
  // The impulse at frame 50 arrives 15 frames later. At frame 30 the right channel must still be
  // exactly 0, though the left one has long carried its sine.
  EXPECT_NEAR(r[65], 0.466, 0.01);
  EXPECT_EQ(r[30], 0);
}

// The oversampled path as a plain 31-tap filter over the zero-stuffed signal, every product
// taken: the polyphase kernel must hear the same within -140 dB.
std::vector<float> DirectOversampled(const std::vector<float>& x, const std::vector<float>& t) {
  const float* h = halfBand();
  constexpr int Hist = 31, Len = Hist + 2 * Quantum;
  std::vector<float> u(Len), d(Len), y(x.size());
  for (size_t q = 0; q + Quantum <= x.size(); q += Quantum) {
    // Moves the last 31 samples to the front before new ones are written, so the filter windows
    // run on across quanta.
    std::copy(u.begin() + 2 * Quantum, u.end(), u.begin());
    std::copy(d.begin() + 2 * Quantum, d.end(), d.begin());
    for (int j = 0; j < Quantum; j++) {
      // Doubling makes up for the zero put after each sample, which halves the level.
      u[size_t(Hist + 2 * j)] = 2 * x[q + size_t(j)];
      u[size_t(Hist + 2 * j + 1)] = 0;
    }
    for (int j = 0; j < 2 * Quantum; j++) {
      float g = 0;
      // The window ends at j + 31, the sample just written for this step.
      for (int k = 0; k < 31; k++) g += h[k] * u[size_t(j + k + 1)];
      d[size_t(Hist + j)] = shape(g, t.data(), t.size());
    }
    for (int j = 0; j < Quantum; j++) {
      float s = 0;
      // Stepping by 2 * j keeps every second filtered sample, back at the original rate.
      for (int k = 0; k < 31; k++) s += h[k] * d[size_t(2 * j + k + 1)];
      y[q + size_t(j)] = s;
    }
  }
  return y;
}

TEST(WaveShaper, ThePolyphaseKernelHearsWhatTheDirectFilterDoes) {
  std::vector<float> curve(4096);
  for (size_t i = 0; i < curve.size(); i++) curve[i] = float(std::tanh(3 * (2.0 * double(i) / 4095 - 1)));
  const std::vector<float> hat = {0, 1, -0.5f, 0.25f, 0};
  uint32_t seed = 12345;
  auto noise = [&](int64_t, int) {
    // The generator holds state, so the same noise comes out only if the seed is reset before each
    // pass and frames are asked for in order.
    seed = seed * 1664525u + 1013904223u;
    return float(double(seed) / 4294967296.0 * 2.4 - 1.2);
  };
  struct Case {
    const char* what;
    const std::vector<float>* t;
    std::function<float(int64_t, int)> in;
  } cases[] = {
      {"noise past the curve's ends", &curve, noise},
      {"a sine near nyquist", &curve, [](int64_t k, int) { return float(0.9 * std::sin(k * M_PI * 0.97)); }},
      {"a sine at a quarter of the rate", &hat, [](int64_t k, int) { return float(0.8 * std::sin(k * M_PI * 0.5 + 0.3)); }},
      {"a ramp through both ends", &hat, [](int64_t k, int) { return float(-1.5 + 3.0 * double(k) / 4096); }},
  };
  for (Case& c : cases) {
    std::vector<float> x(4096);
    seed = 12345;
    for (size_t k = 0; k < x.size(); k++) x[k] = c.in(int64_t(k), 0);
    seed = 12345;
    auto y = Shape(std::make_shared<const std::vector<float>>(*c.t), "2x", c.in, 4096);
    auto ref = DirectOversampled(x, *c.t);
    double err = 0, sig = 0;
    for (size_t k = 0; k < y.size(); k++) {
      err += (double(y[k]) - ref[k]) * (double(y[k]) - ref[k]);
      sig += double(ref[k]) * ref[k];
    }
    // A silent reference would make the ratio below meaningless.
    ASSERT_GT(sig, 0) << c.what;
    // The tiny term keeps the logarithm finite when both outputs are identical.
    EXPECT_LT(10 * std::log10(err / sig + 1e-300), -140) << c.what;
  }
}

}  // namespace
}  // namespace wa
