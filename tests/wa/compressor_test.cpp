// The dynamics compressor: the static curve, its timing and meter, silence and rates.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nodes_probe.h"

namespace wa {
namespace {

using namespace wa::test;
constexpr double SR = 48000;

// Where the numbers come from. The curve values are worked out by hand from the curve's
// definition: linear up to the threshold, a knee whose parameter k is solved so that the curve's
// slope at threshold + knee is 1 / ratio, then a straight line of slope 1 / ratio in decibels;
// the makeup gain is (1 / curve(0 dBFS)) ^ 0.6. The timed values follow from those: the output
// is held back by the 6 ms pre-delay (288 frames at 48 kHz, capped at 1023 frames, so 1023 at
// 192 kHz); a steady 0.01 input sits below the threshold and settles at 0.01 x makeup 1.524 =
// 0.01524; a steady full-scale input settles at curve(0 dB) = -6.10 dB = 0.4955, times 1.524 =
// 0.7551. The one number taken from this engine's own render is the attenuated first sample after
// the pre-delay (0.003), which depends on the detector starting from silence.
TEST(CompressorCurve, DefaultsAndMasterBusSetting) {
  CompCurve cv;
  const double k = cv.curve(-24, 30, 12);
  EXPECT_NEAR(k, 1.936, 0.002);
  EXPECT_NEAR(std::pow(1 / cv.saturate(1, k), 0.6), 1.524, 0.002);
  struct Case {
    double in, out;
  } cases[] = {{-24, -24}, {-12, -13.12}, {-6, -8.91}, {0, -6.10}, {-40, -40}};
  for (const Case& c : cases) EXPECT_NEAR(lin2db(cv.saturate(db2lin(c.in), k)), c.out, 0.01) << c.in;
  CompCurve bus;
  const double kb = bus.curve(-14, 30, 3);
  EXPECT_NEAR(kb, 0.302, 0.002);
  EXPECT_NEAR(std::pow(1 / bus.saturate(1, kb), 0.6), 1.058, 0.002);
  EXPECT_EQ(lin2db(0), -1000);
  EXPECT_EQ(lin2db(-1), -1000);
}

struct Run {
  std::vector<float> l, r;
  CompressorP comp;
  ContextP c;
};

Run Compress(std::function<float(int64_t, int)> in, int frames, int channels = 1, double sr = SR,
             std::function<void(CompressorNode&)> set = nullptr) {
  Run r;
  r.c = NewOffline(2, frames, sr);
  r.comp = r.c->CreateDynamicsCompressor();
  if (set) set(*r.comp);
  Source(*r.c, channels, std::move(in))->Connect(r.comp);
  r.comp->Connect(r.c->Destination());
  auto b = r.c->StartRendering();
  r.l = b->Ch[0];
  r.r = b->Ch[1];
  return r;
}

TEST(Compressor, PreDelayAndSettling) {
  auto quiet = Compress([](int64_t, int) { return 0.01f; }, 48000);
  for (int k = 0; k < 288; k++) ASSERT_EQ(quiet.l[size_t(k)], 0) << k;
  EXPECT_NEAR(quiet.l[288], 0.003, 0.001);  // the detector starts at 0: attenuated at first
  EXPECT_NEAR(quiet.l[40000], 0.01524, 0.0002);
  auto loud = Compress([](int64_t, int) { return 1.0f; }, 96000);
  EXPECT_NEAR(loud.l[95000], 0.7551, 0.002);
  EXPECT_LT(NodesProbe::lastDelay(*loud.comp), 1024);
  auto fast = Compress([](int64_t, int) { return 1.0f; }, 1024, 1, 192000);
  EXPECT_EQ(NodesProbe::lastDelay(*fast.comp), 1023);
  EXPECT_EQ(fast.l[1022], 0);
  EXPECT_NE(fast.l[1023], 0);
}

// What the node reports as its latency is where its output starts, at every rate: the export
// lines the mix up against the stems by it.
TEST(Compressor, LatencyIsWhereTheOutputStarts) {
  for (double sr : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
    auto run = Compress([](int64_t, int) { return 1.0f; }, 2048, 1, sr);
    const int lat = run.comp->Latency();
    ASSERT_GT(lat, 0) << sr;
    EXPECT_EQ(run.l[size_t(lat) - 1], 0) << sr;
    EXPECT_NE(run.l[size_t(lat)], 0) << sr;
  }
}

TEST(Compressor, ReductionMeter) {
  auto c = NewOffline(1, 48000, SR);
  auto comp = c->CreateDynamicsCompressor();
  EXPECT_EQ(comp->Reduction(), 0);
  auto src = Source(*c, 1, [](int64_t k, int) { return k < 24000 ? float(std::sin(k * 0.05)) : 0.0f; });
  src->Connect(comp);
  comp->Connect(c->Destination());
  auto buf = CreateBuffer(1, 48000, SR);
  c->RenderRange(*buf, 0, 24000);
  const double during = comp->Reduction();
  EXPECT_LT(during, -3);
  c->RenderRange(*buf, 24064, 48000);
  EXPECT_GT(comp->Reduction(), during);  // rising back with the 0.325 s release
}

TEST(Compressor, StereoIsLinkedAndAttackZeroIsOneMillisecond) {
  auto st = Compress([](int64_t k, int c) { return c == 0 ? float(std::sin(k * 0.01)) : 0.1f * float(std::sin(k * 0.02)); },
                     20000, 2);
  auto mono = Compress([](int64_t k, int) { return float(std::sin(k * 0.01)); }, 20000);
  for (size_t k = 0; k < 20000; k += 97) ASSERT_EQ(st.l[k], mono.l[k]) << k;  // the louder side drives both
  auto a0 = Compress([](int64_t k, int) { return float(std::sin(k * 0.01)); }, 20000, 1, SR,
                     [](CompressorNode& n) { n.Attack.SetValue(0); });
  auto a1 = Compress([](int64_t k, int) { return float(std::sin(k * 0.01)); }, 20000, 1, SR,
                     [](CompressorNode& n) { n.Attack.SetValue(0.001); });
  // the parameter holds 0.001 as a 32-bit float, a hair above the 1 ms floor
  for (size_t k = 0; k < 20000; k++) ASSERT_NEAR(a0.l[k], a1.l[k], 1e-6) << k;
}

TEST(Compressor, StopsAfterLongSilenceAndResumes) {
  auto c = NewOffline(1, 600 * Quantum, SR);
  auto comp = c->CreateDynamicsCompressor();
  auto src = Source(*c, 1, [](int64_t k, int) { return k < 10 * Quantum || k >= 500 * Quantum ? 0.5f : 0.0f; });
  src->Connect(comp);
  comp->Connect(c->Destination());
  auto buf = CreateBuffer(1, 600 * Quantum, SR);
  std::vector<int> n;
  for (int q = 0; q < 600; q++) {
    c->RenderRange(*buf, q * Quantum, (q + 1) * Quantum);
    n.push_back(Probe::out(*comp).N);
  }
  // silent soon after the pre-delay has run out (the tail rule stops it before its own 400 quanta)
  EXPECT_EQ(n[9], 1);
  EXPECT_EQ(n[10 + 400], 0);
  EXPECT_EQ(n[499], 0);
  EXPECT_EQ(n[500], 1);
}

TEST(Compressor, ThresholdChangeRecomputesTheKnee) {
  auto c = NewOffline(1, 4 * Quantum, SR);
  auto comp = c->CreateDynamicsCompressor();
  Source(*c, 1, [](int64_t, int) { return 0.2f; })->Connect(comp);
  comp->Connect(c->Destination());
  auto buf = CreateBuffer(1, 4 * Quantum, SR);
  c->RenderRange(*buf, 0, Quantum);
  const double k0 = NodesProbe::knee(*comp);
  comp->Threshold.SetValue(-40);
  comp->Ratio.SetValue(4);
  c->RenderRange(*buf, Quantum, 2 * Quantum);
  EXPECT_NE(NodesProbe::knee(*comp), k0);
}

}  // namespace
}  // namespace wa
