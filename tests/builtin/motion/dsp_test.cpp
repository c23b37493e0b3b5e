// The processors of the modulation effects against the reference models in ref/ and on the
// sounds they must make, quantum by quantum with settings changed between quanta.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "alloc_count.h"
#include "builtin/motion/model.h"
#include "builtin/motion/motion.h"

using namespace motion;
using qvtest::num;

namespace {

// Runs one quantum of interleaved stereo x from frame q through the processor with inCh input
// channels; the output goes into y at the same frames.
void quantum(wa::Proc& p, const std::vector<float>& x, std::vector<float>& y, size_t q, int inCh) {
  float in[2][wa::Quantum], o[2][wa::Quantum];
  for (int i = 0; i < wa::Quantum; i++) {
    in[0][i] = x[2 * (q + size_t(i))];
    in[1][i] = x[2 * (q + size_t(i)) + 1];
  }
  wa::Port ip{{in[0], in[1]}, inCh}, op{{o[0], o[1]}, 2};
  std::fill(&o[0][0], &o[0][0] + 2 * wa::Quantum, 0.f);
  p.Process(std::span<const wa::Port>(&ip, 1), std::span<const wa::Port>(&op, 1), 0);
  for (int i = 0; i < wa::Quantum; i++) {
    y[2 * (q + size_t(i))] = o[0][i];
    y[2 * (q + size_t(i)) + 1] = o[1][i];
  }
}

// Noise on the left, a square on the right (ten periods a second, each side its own level).
std::vector<float> noiseAndSquares(size_t frames, double sr, uint32_t seed) {
  auto x = qvtest::noise(2 * frames, seed);
  for (size_t i = 0; i < frames; i++) x[2 * i + 1] = std::fmod(double(i) * 110 / sr, 1.0) < 0.5 ? 0.6f : -0.6f;
  return x;
}

struct xc3Set {
  double rate, depth, voices, mix;
  bool on;
};

// The chorus over x, its settings switching to the next of `sets` every `every` quanta; the
// settings of each quantum as the model reads them.
std::vector<float> chorus(xc3Proc& p, const std::vector<float>& x, const std::vector<xc3Set>& sets, int every,
                          int inCh, std::vector<double>& log) {
  std::vector<float> y(x.size());
  size_t frames = x.size() / 2;
  for (size_t q = 0, k = 0; q + wa::Quantum <= frames; q += wa::Quantum, k++) {
    const xc3Set& s = sets[(k / size_t(every)) % sets.size()];
    p.rate = s.rate, p.depth = s.depth, p.voices = s.voices, p.mix = s.mix, p.on = s.on;
    log.insert(log.end(), {s.rate, s.depth, s.voices, s.mix, s.on ? 1.0 : 0.0});
    quantum(p, x, y, q, inCh);
  }
  return y;
}

}  // namespace

// ---- chorus ----

TEST(Chorus, MatchesTheModelAcrossSettingsRatesAndInputs) {
  QV_NEED_MODELS();
  // Voices 0, 0.4 and 1 at the ends of rate and depth, the mix and the bypass moving between
  // quanta, so every glide is caught mid-way too.
  const std::vector<xc3Set> sets = {{0, 0, 0, 0.5, true},   {1, 1, 1, 1, true},     {0, 1, 0.4, 0.3, true},
                                    {1, 0, 1, 0.7, false},  {0.35, 0.4, 0.4, 0.5, true}, {1, 1, 0, 0, true},
                                    {0, 0, 1, 1, true},     {0.6, 0.2, 0.6, 0.9, true}};
  struct Case {
    double sr;
    int inCh;
  } cases[] = {{44100, 2}, {48000, 2}, {48000, 1}, {44100, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sr << " Hz, " << c.inCh << " input channels");
    size_t frames = size_t(2 * c.sr) / 128 * 128;
    auto x = noiseAndSquares(frames, c.sr, 3);
    xc3Proc p(c.sr);
    std::vector<double> log;
    auto y = chorus(p, x, sets, 29, c.inCh, log);
    std::vector<double> ph(p.ph.begin(), p.ph.end());
    EXPECT_TRUE(qvtest::runModel("xc3.py", {qvtest::writeF64(x), qvtest::writeF64(log), qvtest::writeF64(y),
                                             qvtest::writeF64(ph), num(c.sr), std::to_string(c.inCh)}));
  }
}

TEST(Chorus, VoiceCountsGainsAndPans) {
  struct Case {
    double voices;
    int n;
  } cases[] = {{0, 1}, {0.2, 2}, {0.4, 3}, {0.6, 4}, {0.8, 5}, {1, 6}};
  const double sr = 48000;
  std::vector<float> x(2 * 128 * 300, 0.f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.voices);
    EXPECT_EQ(xc3Count(c.voices), c.n);
    xc3Proc p(sr);
    p.voices = c.voices;
    std::vector<float> y(x.size());
    for (size_t q = 0; q < 300; q++) quantum(p, x, y, q * 128, 2);
    for (int i = 0; i < 6; i++) {
      double g = i < c.n ? 1 / std::sqrt(double(c.n)) : 0;
      double pn = i < c.n && c.n > 1 ? 2.0 * i / (c.n - 1) - 1 : 0;
      EXPECT_NEAR(p.vg[size_t(i)], g, 1e-6) << "voice " << i;
      EXPECT_NEAR(p.pan[size_t(i)], pn, 1e-6) << "voice " << i;
    }
  }
  // Six voices sit at -1, -0.6, -0.2, 0.2, 0.6, 1.
  xc3Proc p(sr);
  p.voices = 1;
  std::vector<float> y(x.size());
  for (size_t q = 0; q < 300; q++) quantum(p, x, y, q * 128, 2);
  const double pans[6] = {-1, -0.6, -0.2, 0.2, 0.6, 1};
  for (int i = 0; i < 6; i++) EXPECT_NEAR(p.pan[size_t(i)], pans[i], 1e-6);
}

TEST(Chorus, ACountChangeFadesOverTheGlide) {
  const double sr = 48000;
  xc3Proc p(sr);
  p.voices = 0;
  std::vector<float> x(2 * 128 * 400, 0.f), y(x.size());
  for (size_t q = 0; q < 200; q++) quantum(p, x, y, q * 128, 2);
  p.voices = 1;
  quantum(p, x, y, 200 * 128, 2);
  // One quantum of a 20 ms glide: each new voice has come 1 - e^(-128/960) of the way.
  double k = 1 - std::exp(-1 / (0.02 * sr)), part = 1 - std::pow(1 - k, 128);
  EXPECT_NEAR(p.vg[5], part / std::sqrt(6.0), 1e-9);
  EXPECT_NEAR(p.vg[0], 1 + (1 / std::sqrt(6.0) - 1) * part, 1e-9);
}

TEST(Chorus, BypassGivesTheInputBackAfterTheGlide) {
  for (double sr : {44100.0, 48000.0}) {
    size_t frames = size_t(sr) / 128 * 128;
    auto x = noiseAndSquares(frames, sr, 5);
    xc3Proc p(sr);
    p.mix = 1, p.voices = 1, p.depth = 1;
    std::vector<float> y(x.size());
    size_t q = 0;
    for (; q < frames / 2; q += 128) quantum(p, x, y, q, 2);
    p.on = false;
    size_t from = q + size_t(0.3 * sr);
    for (; q + 128 <= frames; q += 128) quantum(p, x, y, q, 2);
    double worst = 0;
    for (size_t i = 2 * from; i < 2 * (frames / 128 * 128); i++) worst = std::max(worst, double(std::fabs(y[i] - x[i])));
    EXPECT_LT(worst, 1e-6) << sr;
  }
}

TEST(Chorus, TheMailHoldsThePhasesAfterEveryEighthQuantum) {
  // The counter runs to 1024 frames, then starts again; the record is what `ph` holds then.
  xc3Proc p(48000);
  std::vector<float> x(2 * 128 * 20, 0.f), y(x.size());
  for (int q = 0; q < 20; q++) {
    quantum(p, x, y, size_t(q) * 128, 2);
    EXPECT_EQ(p.n, ((q + 1) % 8) * 128) << q;
  }
}

TEST(Chorus, RandomSettingsOverHardInputsStayFiniteAndAllocateNothing) {
  const double sr = 48000;
  size_t frames = 128 * 400;
  std::vector<std::vector<float>> inputs;
  inputs.push_back(noiseAndSquares(frames, sr, 9));
  inputs.push_back(std::vector<float>(2 * frames, 1.f));   // DC
  inputs.push_back(std::vector<float>(2 * frames, 0.f));   // silence
  std::mt19937 g(4);
  std::uniform_real_distribution<double> u(0, 1);
  for (auto& x : inputs) {
    xc3Proc p(sr);
    std::vector<float> y(x.size());
    qvtest::allocCountStart();
    for (size_t q = 0; q + 128 <= frames; q += 128) {
      p.rate = u(g), p.depth = u(g), p.voices = std::floor(5 * u(g) + 0.5) / 5, p.mix = u(g), p.on = u(g) < 0.8;
      quantum(p, x, y, q, int(q / 128 % 3));
    }
    EXPECT_EQ(qvtest::allocCountStop(), 0);
    for (float v : y) ASSERT_TRUE(std::isfinite(v));
  }
}
