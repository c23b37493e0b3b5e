// The biquad filter: coefficient edge cases, response curves against measured output, the node.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "nodes_probe.h"

namespace wa {
namespace {

using namespace wa::test;
constexpr double SR = 48000;

TEST(BiquadCoef, EdgeCasesGiveTheirSingleValue) {
  const double A2_6 = std::pow(10.0, 6.0 / 20);  // A² for a gain of 6 dB
  struct Case {
    const char* type;
    double f, q, gain, b0;
  } cases[] = {
      {"lowpass", SR / 2, 1, 0, 1},      {"lowpass", 0, 1, 0, 0},        {"highpass", SR / 2, 1, 0, 0},
      {"highpass", 0, 1, 0, 1},          {"bandpass", 0, 1, 0, 0},       {"bandpass", SR / 2, 1, 0, 0},
      {"bandpass", 1000, 0, 0, 1},       {"lowshelf", SR / 2, 1, 6, A2_6}, {"lowshelf", 0, 1, 6, 1},
      {"highshelf", SR / 2, 1, 6, 1},    {"highshelf", 0, 1, 6, A2_6},   {"peaking", 1000, 0, 6, A2_6},
      {"peaking", 0, 1, 6, 1},           {"notch", 1000, 0, 0, 0},       {"notch", SR / 2, 1, 0, 1},
      {"allpass", 1000, 0, 0, -1},       {"allpass", 0, 1, 0, 1},        {"wobble", 1000, 1, 0, 1},
      {"lowpass", 4 * SR, 1, 0, 1},      {"lowpass", -5, 1, 0, 0},
  };
  for (const Case& c : cases) {
    const BiquadCoef k = biquadCoef(c.type, c.f, c.q, c.gain, SR);
    EXPECT_NEAR(k.b0, c.b0, 1e-12) << c.type << " " << c.f << " " << c.q;
    EXPECT_EQ(k.b1, 0) << c.type;
    EXPECT_EQ(k.b2, 0) << c.type;
    EXPECT_EQ(k.a1, 0) << c.type;
    EXPECT_EQ(k.a2, 0) << c.type;
  }
}

TEST(BiquadCoef, DefaultLowpassTakesQInDecibels) {
  const double w = Pi * 350 / (SR / 2), c = std::cos(w), al = std::sin(w) / (2 * std::pow(10.0, 1.0 / 20));
  const BiquadCoef k = biquadCoef("lowpass", 350, 1, 0, SR);
  EXPECT_NEAR(k.b0, (1 - c) / 2 / (1 + al), 1e-15);
  EXPECT_NEAR(k.b1, (1 - c) / (1 + al), 1e-15);
  EXPECT_NEAR(k.a2, (1 - al) / (1 + al), 1e-15);
}

TEST(BiquadCoef, BadInputNeverGivesNonNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (const char* t : {"lowpass", "highpass", "bandpass", "lowshelf", "highshelf", "peaking", "notch", "allpass"}) {
    for (auto [f, q, g, sr] : {std::tuple{nan, 1.0, 0.0, SR}, {1000.0, nan, 0.0, SR}, {1000.0, 1.0, nan, SR},
                               {1000.0, 1.0, 0.0, 0.0}, {inf, 1.0, 0.0, SR}, {1000.0, -10000.0, 0.0, SR},
                               {1000.0, 1e300, 400.0, SR}}) {
      const BiquadCoef k = biquadCoef(t, f, q, g, sr);
      for (double v : {k.b0, k.b1, k.b2, k.a1, k.a2}) EXPECT_TRUE(std::isfinite(v)) << t << " " << f << " " << q;
    }
  }
  // A non-number parameter gives unity; an overflowing Q the closed filter it tends to.
  EXPECT_EQ(biquadCoef("peaking", nan, 1, 6, SR), BiquadCoef{});
  EXPECT_EQ(biquadCoef("lowpass", 1000, -10000, 0, SR).b0, 0);
  std::vector<float> fr = {100, 1000};
  std::vector<double> sum = {3, -2};
  // a non-number frequency is the unity filter: 0 dB added to what the sums held
  BiquadMag("lowpass", fr, sum, nan, 1, 0, SR);
  EXPECT_NEAR(sum[0], 3, 1e-6);
  EXPECT_NEAR(sum[1], -2, 1e-6);
}

TEST(BiquadMag, PeakingBandAddsUpInDecibels) {
  std::vector<float> fr = {20, 1000, 20000};
  std::vector<double> sum(3, 0.0);
  BiquadMag("peaking", fr, sum, 1000, 1, 6, SR);
  EXPECT_NEAR(sum[1], 6, 1e-6);
  EXPECT_NEAR(sum[0], 0, 0.05);
  EXPECT_NEAR(sum[2], 0, 0.1);
  BiquadMag("peaking", fr, sum, 1000, 1, 6, SR);
  EXPECT_NEAR(sum[1], 12, 1e-6);
  std::vector<double> shorter(2, 0.0);
  BiquadMag("peaking", fr, shorter, 1000, 1, 6, SR);  // stops at the shorter array
  EXPECT_NEAR(shorter[1], 6, 1e-6);
}

// The drawn curve must be what the filter does: sines through the node, measured once settled.
TEST(BiquadMag, AgreesWithTheFiltersMeasuredResponse) {
  struct Setting {
    const char* type;
    double f, q, gain;
  } settings[] = {
      {"lowpass", 1000, 6, 0},   {"lowpass", 8000, -3, 0},  {"highpass", 500, 3, 0},  {"bandpass", 2000, 4, 0},
      {"lowshelf", 300, 1, 9},   {"highshelf", 4000, 1, -8}, {"peaking", 1500, 2, 10}, {"notch", 3000, 5, 0},
      {"allpass", 700, 1.5, 0},
  };
  const int N = 4096;
  const int bins[] = {3, 11, 40, 90, 170, 260, 400, 700, 1100};
  for (const Setting& s : settings) {
    for (int bin : bins) {
      const double f = bin * SR / N;
      auto c = NewOffline(1, 24000 + N, SR);
      auto src = Sine(*c, f, 0.5f);
      auto bq = c->CreateBiquadFilter();
      bq->SetType(s.type);
      bq->Frequency.SetValue(s.f);
      bq->Q.SetValue(s.q);
      bq->Gain.SetValue(s.gain);
      src->Connect(bq);
      bq->Connect(c->Destination());
      auto y = RunCh(c);
      const double got = 20 * std::log10(AmplitudeAt(y, 24000, N, f, SR) / 0.5 + 1e-12);
      std::vector<float> fr = {float(f)};
      std::vector<double> want(1, 0.0);
      BiquadMag(s.type, fr, want, s.f, s.q, s.gain, SR);
      if (want[0] < -60) continue;  // below what a float render can measure to 0.1 dB
      EXPECT_NEAR(got, want[0], 0.1) << s.type << " at " << f << " Hz";
    }
  }
}

TEST(Biquad, NodeResponseAndDetune) {
  auto c = NewOffline(1, 128, SR);
  auto bq = c->CreateBiquadFilter();
  EXPECT_EQ(bq->Type(), "lowpass");
  EXPECT_EQ(bq->Frequency.Value(), 350);
  bq->SetType("peaking");
  bq->Frequency.SetValue(1000);
  bq->Gain.SetValue(6);
  bq->Detune.SetValue(1200);
  std::vector<float> fr = {2000, 1000, 100};
  std::vector<float> mag(3), ph(1, 99);
  bq->GetFrequencyResponse(fr, mag, ph);
  EXPECT_NEAR(20 * std::log10(mag[0]), 6, 1e-4);  // detuned an octave up
  EXPECT_LT(mag[1], mag[0]);
  EXPECT_NEAR(ph[0], 0, 1e-6);                    // a peak has no phase shift at its centre
  std::vector<float> noPhase;
  bq->GetFrequencyResponse(fr, mag, noPhase);     // a short (here empty) phase array is fine
}

// Output of one quantum-by-quantum render: per quantum, the node's channel count and samples.
struct Trace {
  std::vector<int> n;
  std::vector<float> l, r;
};

Trace Render(const ContextP& c, AudioNode& node, int quanta) {
  Trace t;
  auto buf = CreateBuffer(2, quanta * Quantum, c->SampleRate);
  for (int q = 0; q < quanta; q++) {
    c->RenderRange(*buf, q * Quantum, (q + 1) * Quantum);
    const Buf& o = Probe::out(node);
    t.n.push_back(o.N);
    for (int j = 0; j < Quantum; j++) {
      t.l.push_back(o.N > 0 ? o.C[0][j] : 0);
      t.r.push_back(o.N > 1 ? o.C[1][j] : 0);
    }
  }
  return t;
}

TEST(Biquad, DetuneOfAnOctaveEqualsTwiceTheFrequency) {
  auto run = [](double f, double dt) {
    auto c = NewOffline(1, 4096, SR);
    auto n = Source(*c, 1, [](int64_t k, int) { return float(std::sin(k * 0.37) + 0.3 * std::sin(k * 2.1)); });
    auto bq = c->CreateBiquadFilter();
    bq->Frequency.SetValue(f);
    bq->Detune.SetValue(dt);
    n->Connect(bq);
    bq->Connect(c->Destination());
    return RunCh(c);
  };
  EXPECT_EQ(run(1000, 1200), run(2000, 0));
}

TEST(Biquad, TypeChangeAndUnknownTypes) {
  auto c = NewOffline(1, 20 * Quantum, SR);
  auto src = Source(*c, 1, [](int64_t k, int) { return float(std::sin(k * 0.05)); });
  auto bq = c->CreateBiquadFilter();
  bq->SetType("nonsense");
  src->Connect(bq);
  bq->Connect(c->Destination());
  auto t = Render(c, *bq, 2);
  for (int j = 0; j < 2 * Quantum; j++) ASSERT_FLOAT_EQ(t.l[size_t(j)], float(std::sin(j * 0.05)));
  bq->SetType("highpass");
  bq->Frequency.SetValue(SR / 2);
  auto u = Render(c, *bq, 1);
  for (float v : u.l) EXPECT_EQ(v, 0);  // a high-pass at half the rate shuts
}

// The node computes two outputs a step; the plain one-step difference equation in double is the
// reference it must match within -120 dB of the output's peak, for every type, at several rates,
// across resonant and low settings where rounding matters most.
TEST(Biquad, TwoOutputsAStepMatchTheOneStepEquationWithin120Decibels) {
  struct Row {
    const char* type;
    double freq, q, gain;
  };
  const std::vector<Row> rows = {
      {"lowpass", 350, 1, 0},     {"lowpass", 20, 20, 0},   {"highpass", 38, -6.02, 0},
      {"bandpass", 1000, 30, 0},  {"lowshelf", 80, 1, 12},  {"highshelf", 1500, 1, 4},
      {"peaking", 60, 40, -18},   {"notch", 5000, 10, 0},   {"allpass", 15000, 0.5, 0},
  };
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.type << " " << r.freq << " Hz at " << rate);
      const int len = 40 * Quantum;
      auto in = [](int64_t k) {
        uint32_t h = uint32_t(k) * 2654435761u;
        h ^= h >> 15;
        return float(double(h % 20001) / 10000.0 - 1.0) * 0.5f + 0.3f * float(std::sin(0.002 * double(k)));
      };
      auto c = NewOffline(1, len, rate);
      auto src = Source(*c, 1, [&](int64_t k, int) { return in(k); });
      auto bq = c->CreateBiquadFilter();
      bq->SetType(r.type);
      bq->Frequency.SetValue(r.freq);
      bq->Q.SetValue(r.q);
      bq->Gain.SetValue(r.gain);
      src->Connect(bq);
      bq->Connect(c->Destination());
      auto out = c->StartRendering();
      const BiquadCoef k = biquadCoef(r.type, double(float(r.freq)), double(float(r.q)), double(float(r.gain)), rate);
      double x1 = 0, x2 = 0, y1 = 0, y2 = 0, peak = 0, worst = 0;
      for (int j = 0; j < len; j++) {
        const double x = in(j);
        const double y = k.b0 * x + k.b1 * x1 + k.b2 * x2 - k.a1 * y1 - k.a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        peak = std::max(peak, std::fabs(y));
        worst = std::max(worst, std::fabs(double(out->Ch[0][size_t(j)]) - y));
      }
      ASSERT_GT(peak, 0.0);
      EXPECT_LT(worst, 1e-6 * peak) << "peak " << peak;
    }
  }
}

// A value set between quanta filters from the next quantum on, though the parameters are steady
// again when the filter reads them: each parameter, a type change, and a value set to what it
// was, against the one-step equation with the coefficients switched at that quantum.
TEST(Biquad, AValueSetBetweenQuantaFiltersFromTheNextQuantum) {
  struct Row {
    const char* what;
    double v;
  };
  const std::vector<Row> rows = {{"frequency", 2500}, {"q", 8},          {"gain", -12},
                                 {"detune", -1200},   {"type", 0},       {"frequency", 700}};
  const int quanta = 10, at = 4;
  auto in = [](int64_t k) { return float(std::sin(0.05 * double(k)) + 0.4 * std::sin(1.3 * double(k))); };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.what << " to " << r.v);
    auto c = NewOffline(1, quanta * Quantum, SR);
    auto src = Source(*c, 1, [&](int64_t k, int) { return in(k); });
    auto bq = c->CreateBiquadFilter();
    bq->SetType("peaking");
    bq->Frequency.SetValue(700);
    bq->Q.SetValue(2);
    bq->Gain.SetValue(9);
    src->Connect(bq);
    bq->Connect(c->Destination());
    auto buf = CreateBuffer(1, quanta * Quantum, SR);
    c->RenderRange(*buf, 0, at * Quantum);
    double f = 700, q = 2, g = 9, dt = 0;
    const char* type = "peaking";
    const std::string what = r.what;
    if (what == "frequency") bq->Frequency.SetValue(f = r.v);
    if (what == "q") bq->Q.SetValue(q = r.v);
    if (what == "gain") bq->Gain.SetValue(g = r.v);
    if (what == "detune") bq->Detune.SetValue(dt = r.v);
    if (what == "type") bq->SetType(type = "lowshelf");
    c->RenderRange(*buf, at * Quantum, quanta * Quantum);
    const BiquadCoef k0 = biquadCoef("peaking", 700, 2, 9, SR);
    const BiquadCoef k1 = biquadCoef(type, double(float(f)) * std::exp2(double(float(dt)) / 1200), double(float(q)),
                                     double(float(g)), SR);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0, peak = 0, worst = 0;
    for (int j = 0; j < quanta * Quantum; j++) {
      const BiquadCoef& k = j < at * Quantum ? k0 : k1;
      const double x = in(j);
      const double y = k.b0 * x + k.b1 * x1 + k.b2 * x2 - k.a1 * y1 - k.a2 * y2;
      x2 = x1, x1 = x, y2 = y1, y1 = y;
      peak = std::max(peak, std::fabs(y));
      worst = std::max(worst, std::fabs(double(buf->Ch[0][size_t(j)]) - y));
    }
    EXPECT_LT(worst, 1e-6 * peak) << "peak " << peak;
  }
}

TEST(Biquad, StereoAfterMonoContinuesTheLeftState) {
  auto c = NewOffline(2, 6 * Quantum, SR);
  auto src = Source(*c, 2, [](int64_t k, int) { return float(std::sin(k * 0.03)); });
  auto mono = Source(*c, 1, [](int64_t k, int) { return float(std::sin(k * 0.03)); });
  auto gm = c->CreateGain(), gs = c->CreateGain();
  mono->Connect(gm);
  src->Connect(gs);
  gs->Gain.SetValue(0);  // stereo source muted for the first quanta
  auto bq = c->CreateBiquadFilter();
  gm->Connect(bq);
  gs->Connect(bq);
  bq->Connect(c->Destination());
  auto t = Render(c, *bq, 3);
  EXPECT_EQ(t.n[2], 1);
  gm->Gain.SetValue(0);
  gs->Gain.SetValue(1);
  auto u = Render(c, *bq, 2);
  ASSERT_EQ(u.n[0], 2);
  for (int j = 0; j < 2 * Quantum; j++) ASSERT_EQ(u.l[size_t(j)], u.r[size_t(j)]) << j;
}

// The two channels of a stereo input run through the filter side by side; each must keep the
// bits the same filter gives that channel's signal as a mono input, for every kind of filter and
// for channels far apart in level (one of them decaying into the flush to zero).
TEST(Biquad, StereoChannelsGiveTheBitsOfEachAlone) {
  struct Case {
    const char* type;
    double f, q, gain;
  } cases[] = {{"lowpass", 900, 6, 0}, {"highpass", 150, 1, 0}, {"bandpass", 2500, 9, 0}, {"peaking", 400, 2, 7},
               {"lowshelf", 200, 1, -9}, {"allpass", 3000, 0.7, 0}};
  const auto signal = [](int64_t k, int c) {
    return c == 0 ? float(std::sin(k * 0.031) + 0.3 * std::sin(k * 0.47))
                  : float(1e-3 * std::exp(-double(k) / 300) * std::sin(k * 0.2));
  };
  const int frames = 40 * Quantum;
  for (const Case& t : cases) {
    SCOPED_TRACE(t.type);
    auto run = [&](int channels, int only) {
      auto c = NewOffline(2, frames, SR);
      auto src = Source(*c, channels, [&](int64_t k, int ch) { return signal(k, channels == 2 ? ch : only); });
      auto bq = c->CreateBiquadFilter();
      bq->SetType(t.type);
      bq->Frequency.SetValue(float(t.f));
      bq->Q.SetValue(float(t.q));
      bq->Gain.SetValue(float(t.gain));
      src->Connect(bq);
      bq->Connect(c->Destination());
      return Render(c, *bq, frames / Quantum);
    };
    auto both = run(2, 0), left = run(1, 0), right = run(1, 1);
    for (int j = 0; j < frames; j++) {
      ASSERT_EQ(std::bit_cast<uint32_t>(both.l[size_t(j)]), std::bit_cast<uint32_t>(left.l[size_t(j)])) << "left " << j;
      ASSERT_EQ(std::bit_cast<uint32_t>(both.r[size_t(j)]), std::bit_cast<uint32_t>(right.l[size_t(j)])) << "right " << j;
    }
  }
}

TEST(Biquad, RingsOutThenGoesSilentWithClearedMemory) {
  auto c = NewOffline(1, 200 * Quantum, SR);
  auto src = Source(*c, 1, [](int64_t k, int) { return k < 4 * Quantum ? float(std::sin(k * 0.1)) : 0.0f; });
  auto bq = c->CreateBiquadFilter();
  bq->Frequency.SetValue(1000);
  src->Connect(bq);
  bq->Connect(c->Destination());
  auto t = Render(c, *bq, 4 + 64 + 2);
  for (int q = 4; q < 4 + 64; q++) EXPECT_EQ(t.n[size_t(q)], 1) << q;  // rings out over 64 quanta
  EXPECT_EQ(t.n[4 + 64], 0);
  // Long before that the ringing fell below 1e-30 and was flushed to an exact zero.
  EXPECT_EQ(NodesProbe::y1(*bq, 0), 0);
  EXPECT_EQ(NodesProbe::y2(*bq, 0), 0);
}

TEST(Biquad, ANonNumberInTheInputDoesNotStickInTheMemory) {
  auto c = NewOffline(1, 8 * Quantum, SR);
  auto src = Source(*c, 1, [](int64_t k, int) {
    return k == 300 ? std::numeric_limits<float>::quiet_NaN() : float(std::sin(k * 0.1));
  });
  auto bq = c->CreateBiquadFilter();
  src->Connect(bq);
  bq->Connect(c->Destination());
  auto y = RunCh(c);
  for (size_t j = 3 * Quantum; j < y.size(); j++) ASSERT_TRUE(std::isfinite(y[j])) << j;
  EXPECT_NE(y.back(), 0);  // and it filters again afterwards
}

}  // namespace
}  // namespace wa
