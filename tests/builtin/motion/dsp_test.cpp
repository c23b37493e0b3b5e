// The processors of the modulation effects against the reference models in ref/ and on the
// sounds they must make, quantum by quantum with settings changed between quanta.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

#include "alloc_count.h"
#include "base/random.h"
#include "builtin/time/model.h"
#include "builtin/motion/motion.h"

using namespace motion;
using qvtest::num;

namespace {

// Runs one quantum of interleaved stereo x from frame q through the processor with inCh input
// channels; the output goes into y at the same frames.
void quantum(wa::Proc& p, const std::vector<float>& x, std::vector<float>& y, size_t q, int inCh) {
  // The processors take one array per channel, so the interleaved pair is split here and joined
  // again below. q counts frames, and nothing checks the bounds: x and y must both hold at least 2
  // * (q + 128) floats.
  float in[2][wa::Quantum], o[2][wa::Quantum];
  for (int i = 0; i < wa::Quantum; i++) {
    in[0][i] = x[2 * (q + size_t(i))];
    in[1][i] = x[2 * (q + size_t(i)) + 1];
  }
  // Both channel pointers are set whatever inCh says; the count alone tells the processor how many
  // carry input. With inCh 1 the square on the right is therefore not part of the input, and with
  // 0 neither side is.
  wa::Port ip{{in[0], in[1]}, inCh}, op{{o[0], o[1]}, 2};
  // o starts uninitialised, so it is cleared first: a processor that returns without writing then
  // reads as silence instead of stack contents.
  std::fill(&o[0][0], &o[0][0] + 2 * wa::Quantum, 0.f);
  // The time passed is 0 for every quantum, so this helper suits processors that need no clock.
  // The flanger has its own in xfQuantum.
  p.Process(std::span<const wa::Port>(&ip, 1), std::span<const wa::Port>(&op, 1), 0);
  for (int i = 0; i < wa::Quantum; i++) {
    y[2 * (q + size_t(i))] = o[0][i];
    y[2 * (q + size_t(i)) + 1] = o[1][i];
  }
}

// Noise on the left, a square on the right (ten periods a second, each side its own level).
std::vector<float> noiseAndSquares(size_t frames, double sr, uint32_t seed) {
  // Noise fills both channels, then the loop overwrites the odd samples, the right side. A given
  // seed fixes the left side.
  auto x = qvtest::noise(2 * frames, seed);
  // The phase i * 110 / sr makes a 110 Hz square: at 48 kHz a period is about 436 frames, the
  // first half at 0.6 and the second at -0.6.
  for (size_t i = 0; i < frames; i++) x[2 * i + 1] = std::fmod(double(i) * 110 / sr, 1.0) < 0.5 ? 0.6f : -0.6f;
  return x;
}

// One row of chorus settings. The tests fill it by position, so the order of the fields matters;
// chorus() logs them in the same order.
struct xc3Set {
  double rate, depth, voices, mix;
  bool on;
};

// The chorus over x, its settings switching to the next of `sets` every `every` quanta; the
// settings of each quantum as the model reads them.
std::vector<float> chorus(xc3Proc& p, const std::vector<float>& x, const std::vector<xc3Set>& sets, int every,
                          int inCh, std::vector<double>& log) {
  // Frames past the last whole quantum would stay 0 in y, which is why callers round their length
  // to a multiple of 128.
  std::vector<float> y(x.size());
  size_t frames = x.size() / 2;
  // q steps in frames and k in quanta; k picks the settings and q places the audio.
  for (size_t q = 0, k = 0; q + wa::Quantum <= frames; q += wa::Quantum, k++) {
    // With every = 29, quanta 0 to 28 use sets[0], 29 to 57 use sets[1], and after the last set
    // the list starts over. sets must not be empty and every must not be 0.
    const xc3Set& s = sets[(k / size_t(every)) % sets.size()];
    p.rate = s.rate, p.depth = s.depth, p.voices = s.voices, p.mix = s.mix, p.on = s.on;
    // Five doubles go in per quantum, also when nothing changed, so row k of the log belongs to
    // the audio of quantum k.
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
  // The rates differ because glides and phase steps depend on sr; inCh 0 runs the processor on a
  // port with no input channels.
  struct Case {
    double sr;
    int inCh;
  } cases[] = {{44100, 2}, {48000, 2}, {48000, 1}, {44100, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sr << " Hz, " << c.inCh << " input channels");
    // Two seconds, rounded down to whole quanta: 88200 frames at 44.1 kHz become 88192, or 689
    // quanta. At 29 quanta a set, the eight sets come round nearly three times.
    size_t frames = size_t(2 * c.sr) / 128 * 128;
    auto x = noiseAndSquares(frames, c.sr, 3);
    xc3Proc p(c.sr);
    std::vector<double> log;
    auto y = chorus(p, x, sets, 29, c.inCh, log);
    // The phases left at the end of the run go to the model beside the audio, widened to double as
    // writeF64 is given doubles throughout.
    std::vector<double> ph(p.ph.begin(), p.ph.end());
    EXPECT_TRUE(qvtest::runModel("xc3.py", {qvtest::writeF64(x), qvtest::writeF64(log), qvtest::writeF64(y),
                                             qvtest::writeF64(ph), num(c.sr), std::to_string(c.inCh)}));
  }
}

// Checks how the voices setting becomes a count, a gain per voice and a pan. The 300 quanta are
// 0.8 s, forty times the 20 ms glide constant, so the values read are the settled targets.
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
    // Here q counts quanta, so it is multiplied by 128 to get the frame that quantum() expects.
    for (size_t q = 0; q < 300; q++) quantum(p, x, y, q * 128, 2);
    for (int i = 0; i < 6; i++) {
      // Gains of 1/sqrt(n) keep the sum of squares at 1: four voices get 0.5 each. Slots past the
      // count must have faded to 0.
      double g = i < c.n ? 1 / std::sqrt(double(c.n)) : 0;
      // Pans spread evenly from -1 to 1: three voices give -1, 0 and 1. A single voice goes to the
      // centre, which also avoids dividing by n - 1 = 0.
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
  // Written out as literals, so this check does not depend on the spacing formula used in the loop
  // above.
  const double pans[6] = {-1, -0.6, -0.2, 0.2, 0.6, 1};
  for (int i = 0; i < 6; i++) EXPECT_NEAR(p.pan[size_t(i)], pans[i], 1e-6);
}

TEST(Chorus, ACountChangeFadesOverTheGlide) {
  const double sr = 48000;
  xc3Proc p(sr);
  p.voices = 0;
  std::vector<float> x(2 * 128 * 400, 0.f), y(x.size());
  // Lets the single voice settle first: 200 quanta are about 0.53 s, which leaves an error far
  // below the 1e-9 allowed further down.
  for (size_t q = 0; q < 200; q++) quantum(p, x, y, q * 128, 2);
  p.voices = 1;
  // Exactly one quantum with the new count, so the gains are read in the middle of their glide.
  quantum(p, x, y, 200 * 128, 2);
  // One quantum of a 20 ms glide: each new voice has come 1 - e^(-128/960) of the way.
  double k = 1 - std::exp(-1 / (0.02 * sr)), part = 1 - std::pow(1 - k, 128);
  // Voice 5 starts from 0 and heads for 1/sqrt(6) = 0.408; after 12.5 % of the way it stands near
  // 0.051.
  EXPECT_NEAR(p.vg[5], part / std::sqrt(6.0), 1e-9);
  // Voice 0 was alone at gain 1 and falls to the same 0.408, so it stands near 0.926 at this
  // point.
  EXPECT_NEAR(p.vg[0], 1 + (1 / std::sqrt(6.0) - 1) * part, 1e-9);
}

// Starts from a fully wet, deeply modulated sound, so that whatever the bypass leaves behind shows
// up as a difference from the input.
TEST(Chorus, BypassGivesTheInputBackAfterTheGlide) {
  for (double sr : {44100.0, 48000.0}) {
    size_t frames = size_t(sr) / 128 * 128;
    auto x = noiseAndSquares(frames, sr, 5);
    xc3Proc p(sr);
    p.mix = 1, p.voices = 1, p.depth = 1;
    std::vector<float> y(x.size());
    // q is declared outside the loops because the second carries on where the first stopped, and
    // the frame in between marks the moment of the bypass.
    size_t q = 0;
    for (; q < frames / 2; q += 128) quantum(p, x, y, q, 2);
    p.on = false;
    // The comparison starts 0.3 s after the switch, since the chorus glides to the dry signal
    // instead of jumping. from counts frames, hence the 2 * from when indexing samples.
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
    // After q = 6 the counter stands at 7 * 128 = 896; after q = 7 it has reached 1024 and reads 0
    // again.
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
  // A fixed seed repeats the same settings on each run, so a failure can be reproduced.
  std::mt19937 g(4);
  std::uniform_real_distribution<double> u(0, 1);
  for (auto& x : inputs) {
    xc3Proc p(sr);
    std::vector<float> y(x.size());
    // Counting starts after the processor and the buffers exist, so it covers the settings and the
    // processing but not the construction.
    qvtest::allocCountStart();
    for (size_t q = 0; q + 128 <= frames; q += 128) {
      // The voices draw is rounded to fifths, 0, 0.2 up to 1, the steps that stand for one to six
      // voices: 0.47 gives floor(2.85) / 5 = 0.4. The comma operator runs the draws left to right,
      // so the seed fixes which draw goes to which setting.
      p.rate = u(g), p.depth = u(g), p.voices = std::floor(5 * u(g) + 0.5) / 5, p.mix = u(g), p.on = u(g) < 0.8;
      // The channel count cycles 0, 1, 2 from one quantum to the next, so the processor also sees
      // its input come and go in mid-stream.
      quantum(p, x, y, q, int(q / 128 % 3));
    }
    // Counting stops before the checks on the samples, so anything those checks allocate is not
    // charged to the processor.
    EXPECT_EQ(qvtest::allocCountStop(), 0);
    for (float v : y) ASSERT_TRUE(std::isfinite(v));
  }
}

// ---- ring modulator and frequency shifter ----

namespace {

// One row of ring modulator settings, filled by position and logged in this order by ring().
struct xr1Set {
  double freq, shift, wob, mix;
  bool on;
};

// Steps through the settings as chorus() does: one log row of five doubles per quantum, a new set
// after `every` quanta, wrapping at the end of the list.
std::vector<float> ring(xr1Proc& p, const std::vector<float>& x, const std::vector<xr1Set>& sets, int every,
                        int inCh, std::vector<double>& log) {
  std::vector<float> y(x.size());
  size_t frames = x.size() / 2;
  for (size_t q = 0, k = 0; q + wa::Quantum <= frames; q += wa::Quantum, k++) {
    const xr1Set& s = sets[(k / size_t(every)) % sets.size()];
    p.freq = s.freq, p.shift = s.shift, p.wob = s.wob, p.mix = s.mix, p.on = s.on;
    log.insert(log.end(), {s.freq, s.shift, s.wob, s.mix, s.on ? 1.0 : 0.0});
    quantum(p, x, y, q, inCh);
  }
  return y;
}

}  // namespace

TEST(Ring, MatchesTheModelAcrossSettingsRatesAndInputs) {
  QV_NEED_MODELS();
  // freq is an exponent: the carrier runs at 5000^freq Hz, so the values 0 and 1 in this list
  // reach 1 Hz and 5000 Hz. The shift values include both ends and points between, where ring and
  // shifted sound mix.
  const std::vector<xr1Set> sets = {{0.62, 0, 0, 0.7, true}, {1, 1, 1, 1, true},     {0, 0.5, 0.5, 0.3, true},
                                    {0.4, 1, 0, 1, false},   {0.8, 0.2, 0.1, 0.9, true}, {0.2, 0.95, 1, 0.5, true}};
  struct Case {
    double sr;
    int inCh;
  } cases[] = {{44100, 2}, {48000, 2}, {48000, 1}, {44100, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sr << " Hz, " << c.inCh << " input channels");
    size_t frames = size_t(2 * c.sr) / 128 * 128;
    auto x = noiseAndSquares(frames, c.sr, 11);
    xr1Proc p(c.sr);
    std::vector<double> log;
    // At 37 quanta a set the six sets need 222 quanta, so a two-second run passes through all of
    // them three times.
    auto y = ring(p, x, sets, 37, c.inCh, log);
    EXPECT_TRUE(qvtest::runModel("xr1.py", {"model", qvtest::writeF64(x), qvtest::writeF64(log), qvtest::writeF64(y),
                                             num(c.sr), std::to_string(c.inCh)}));
  }
}

TEST(Ring, PlainRingIsTheInputTimesTheCarrier) {
  const double sr = 48000;
  auto x = noiseAndSquares(128 * 50, sr, 2);
  xr1Proc p(sr);
  // With shift at 0 and mix at 1 the output should be the bare product. 5000^0.62 puts the carrier
  // near 196.5 Hz.
  p.mix = 1, p.shift = 0, p.freq = 0.62;
  std::vector<float> y(x.size());
  double ph = 0, f = std::pow(5000.0, 0.62), lfo = 0;
  for (size_t q = 0; q < 50; q++) {
    quantum(p, x, y, q * 128, 2);
    for (size_t i = q * 128; i < q * 128 + 128; i++) {
      lfo += 0.45 / sr;
      if (lfo > 1) lfo -= 1;
      // The phase counts cycles and moves before it is used, so the first frame is already
      // multiplied by cos(2 pi f / sr) and not by 1. Stepping after the comparison would put the
      // check one frame off.
      ph += f / sr;
      if (ph > 1) ph -= 1;
      // Both channels share one carrier phase, which is why it advances once per frame, outside
      // this loop. The product carries a fixed gain of 1.2.
      for (int j = 0; j < 2; j++)
        ASSERT_NEAR(y[2 * i + size_t(j)], 1.2 * x[2 * i + size_t(j)] * std::cos(2 * M_PI * ph), 1e-6) << i;
    }
  }
}

TEST(Ring, FullShiftKeepsOnlyTheSum) {
  QV_NEED_MODELS();
  const double sr = 48000;
  const size_t frames = 16384;
  std::vector<double> freqs;
  for (int i = 0; i < 24; i++) freqs.push_back(50 * std::pow(400.0, i / 23.0));  // 50 Hz to 20 kHz
  for (double carrier : {37.0, 300.0}) {
    std::vector<float> all;
    for (double f : freqs) {
      // A new processor for each tone keeps filter and carrier state from the previous one out of
      // the measurement.
      xr1Proc p(sr);
      // Inverts the 5000^freq mapping so that the carrier lands on a chosen frequency: 300 Hz
      // needs log(300) / log(5000) = 0.67.
      p.freq = std::log(carrier) / std::log(5000.0), p.shift = 1, p.mix = 1;
      std::vector<float> x(2 * frames), y(2 * frames);
      for (size_t i = 0; i < frames; i++) x[2 * i] = x[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * f * double(i) / sr));
      for (size_t q = 0; q + 128 <= frames; q += 128) quantum(p, x, y, q, 2);
      // The left side is enough, as both channels get the same tone. The runs are joined end to
      // end, 24 blocks of 16384 samples, and the model gets the block length to cut them apart.
      for (size_t i = 0; i < frames; i++) all.push_back(y[2 * i]);
    }
    EXPECT_TRUE(qvtest::runModel("xr1.py", {"sideband", qvtest::writeF64(all), qvtest::writeF64(freqs), num(carrier),
                                             num(sr), std::to_string(frames)}));
  }
}

TEST(Ring, TheCarrierStartsOnTargetThenGlides) {
  const double sr = 48000;
  std::vector<float> x(2 * 128 * 8, 0.f), y(x.size());
  xr1Proc p(sr);
  p.freq = 0.5;
  quantum(p, x, y, 0, 2);
  // 5000^0.5 is sqrt(5000), about 70.7 Hz. Equality after one quantum shows that the first target
  // is taken at once; a glide from some other start would not have arrived yet.
  EXPECT_DOUBLE_EQ(p.f, std::sqrt(5000.0)) << "no glide into the first quantum";
  // The glide is measured from the value actually reached, as a fraction of the distance to the
  // new target near 2133 Hz.
  double from = p.f, to = std::pow(5000.0, 0.9);
  p.freq = 0.9;
  for (int q = 1; q <= 4; q++) quantum(p, x, y, size_t(q) * 128, 2);
  // 512 frames of a 500-frame glide: 1 - 0.998^512 of the way.
  EXPECT_NEAR((p.f - from) / (to - from), 1 - std::pow(0.998, 512), 1e-9);
  // 0.998^512 is about 0.359, so the fraction is close to 0.641. This looser bound states the same
  // in plain terms: after about one time constant nearly two thirds of the way is done.
  EXPECT_GT((p.f - from) / (to - from), 0.63);
}

TEST(Ring, BypassGivesTheInputFromTheNextQuantum) {
  const double sr = 44100;
  auto x = noiseAndSquares(128 * 40, sr, 8);
  xr1Proc p(sr);
  p.wob = 0.7, p.shift = 0.4;
  std::vector<float> y(x.size());
  for (size_t q = 0; q < 20; q++) quantum(p, x, y, q * 128, 2);
  // Kept from before the bypass, to compare with the phase after twenty more quanta.
  double ph = p.ph;
  p.on = false;
  for (size_t q = 20; q < 40; q++) quantum(p, x, y, q * 128, 2);
  // Exact equality from the first bypassed frame: unlike the chorus, the ring modulator has no
  // glide here, so no settling time is skipped.
  for (size_t i = 2 * 20 * 128; i < y.size(); i++) ASSERT_EQ(y[i], x[i]) << i;
  EXPECT_NE(p.ph, ph) << "the carrier keeps turning";
}

TEST(Ring, RandomSettingsOverHardInputsStayFiniteAndAllocateNothing) {
  const double sr = 48000;
  size_t frames = 128 * 400;
  std::vector<std::vector<float>> inputs = {noiseAndSquares(frames, sr, 9), std::vector<float>(2 * frames, 1.f),
                                            std::vector<float>(2 * frames, 0.f)};
  std::mt19937 g(5);
  std::uniform_real_distribution<double> u(0, 1);
  for (auto& x : inputs) {
    xr1Proc p(sr);
    std::vector<float> y(x.size());
    // Both the processor and the output buffer are built by now; an allocation from here on would
    // come from the settings or from Process.
    qvtest::allocCountStart();
    for (size_t q = 0; q + 128 <= frames; q += 128) {
      p.freq = u(g), p.shift = u(g), p.wob = u(g), p.mix = u(g), p.on = u(g) < 0.8;
      quantum(p, x, y, q, int(q / 128 % 3));
    }
    EXPECT_EQ(qvtest::allocCountStop(), 0);
    for (float v : y) ASSERT_TRUE(std::isfinite(v));
  }
}

// ---- flanger ----

namespace {

// One full set of flanger settings, filled by position. rate is in Hz, ctr and swing are the
// centre and depth of the delay in seconds, dry and wet are separate gains, and cycle is the
// length of a locked sweep in quarters.
struct xfSet {
  double rate, ctr, swing, fb, dry, wet;
  int shape, mode, restart;
  double width;
  bool tz, freeze, sync;
  double cycle;
};

// Writes all the settings but leaves phase, held notes, queued messages and tuning alone, so
// settings can change in mid-run without resetting the sweep.
void setTo(xfProc& p, const xfSet& s) {
  p.rate = s.rate, p.ctr = s.ctr, p.swing = s.swing, p.fb = s.fb, p.dry = s.dry, p.wet = s.wet;
  p.shape = s.shape, p.mode = s.mode, p.restart = s.restart, p.width = s.width;
  p.tz = s.tz, p.freeze = s.freeze, p.sync = s.sync, p.cycle = s.cycle;
}

// One quantum of the flanger at its place on the context clock.
void xfQuantum(xfProc& p, const std::vector<float>& x, std::vector<float>& y, size_t q, int inCh) {
  float in[2][wa::Quantum], o[2][wa::Quantum];
  for (int i = 0; i < wa::Quantum; i++) {
    in[0][i] = x[2 * (q + size_t(i))];
    in[1][i] = x[2 * (q + size_t(i)) + 1];
  }
  wa::Port ip{{in[0], in[1]}, inCh}, op{{o[0], o[1]}, 2};
  std::fill(&o[0][0], &o[0][0] + 2 * wa::Quantum, 0.f);
  // Differs from quantum() in this time: the quantum's start in seconds, so q = 512 at 48 kHz
  // gives about 0.0107. Messages are held back or applied by comparing their time with this clock,
  // so q has to advance with the audio.
  p.Process(std::span<const wa::Port>(&ip, 1), std::span<const wa::Port>(&op, 1), double(q) / p.sr);
  for (int i = 0; i < wa::Quantum; i++) {
    y[2 * (q + size_t(i))] = o[0][i];
    y[2 * (q + size_t(i)) + 1] = o[1][i];
  }
}

// Builds a note-on or note-off for pitch n, due at `at` seconds on the same clock as Process. The
// tests pass 0 for a note that should act without waiting.
xfMsg noteMsg(double n, bool on, double at) {
  xfMsg m;
  m.t = xfMsg::note, m.n = n, m.on = on, m.at = at;
  return m;
}

}  // namespace

TEST(Flanger, ShapesOfTheSweep) {
  struct Case {
    int shape;
    double x, want;
  } cases[] = {{0, 0.25, 1},  {0, 1.75, -1}, {1, 0, -1}, {1, 0.5, 1},  {1, 0.25, 0},
               {2, 0, -1},    {2, 0.75, 0.5}, {3, 0, 1}, {3, 0.75, -0.5}, {7, 0.25, 1}};
  // The argument is a phase in cycles and wraps, so 1.75 reads as 0.75. Shape 7 is not among 0 to
  // 3 and must behave like shape 0: at 0.25 that gives 1, where shapes 1, 2 and 3 would give 0,
  // -0.5 and 0.5.
  for (const auto& c : cases) EXPECT_NEAR(xfShape(c.shape, c.x), c.want, 1e-12) << c.shape << " " << c.x;
}

TEST(Flanger, MatchesTheModelAcrossModesSettingsAndMessages) {
  QV_NEED_MODELS();
  // In each row swing stays below ctr, so the swept delay stays above zero. The rows vary shape,
  // mode, restart, tz, freeze and sync along with the levels.
  const std::vector<xfSet> sets = {
      {0.4, 0.002, 0.0015, 0.6, 0.7, 0.7, 0, 0, 1, 1, false, false, false, 4},
      {3, 0.004, 0.003, -0.9, 0.5, 0.8, 1, 0, 1, 0.5, true, false, false, 4},
      {1, 0.001, 0.0009, 0.95, 1, 0, 2, 1, 0, 0, false, false, false, 4},
      {0.2, 0.008, 0.006, -0.6, 0.6, 0.6, 3, 2, 2, 1, false, false, true, 4},
      {5, 0.0005, 0.0004, 0.3, 0.3, 0.9, 0, 0, 1, 0.25, true, true, true, 3},
      {0.02, 0.01, 0.0095, 0.8, 0.9, 0.4, 1, 2, 1, 1, true, false, false, 8},
  };
  struct Case {
    double sr;
    int inCh;
  } cases[] = {{44100, 2}, {48000, 2}, {48000, 1}, {44100, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sr << " Hz, " << c.inCh << " input channels");
    size_t frames = size_t(2 * c.sr) / 128 * 128, quanta = frames / 128;
    auto x = noiseAndSquares(frames, c.sr, 13);
    // A 150 Hz tone on the left through the last third, for the pitch tracker.
    for (size_t i = 2 * frames / 3; i < frames; i++) x[2 * i] = float(0.4 * std::sin(2 * M_PI * 150 * double(i) / c.sr));
    xfProc p(c.sr);
    std::vector<float> y(x.size());
    std::vector<double> log, msgs;
    // Records a message as nine doubles, headed by the quantum it arrives before, and then
    // delivers it. Sending messages through here keeps the processor and the model on the same
    // sequence.
    auto post = [&](size_t q, const xfMsg& m) {
      msgs.insert(msgs.end(), {double(q), double(m.t), m.at, m.n, m.on ? 1.0 : 0.0, m.anchorV[0], m.anchorV[1],
                               m.anchorV[2], m.play ? 1.0 : 0.0});
      p.arrive(m);
    };
    for (size_t q = 0; q < quanta; q++) {
      const double t = double(q * 128) / c.sr;
      if (q % 20 == 5) {
        xfMsg a;
        // The anchors place the song at 1.5 quarters per second while their tempo of 120 bpm runs
        // at 2, so a new anchor disagrees with the position extrapolated from the last and the
        // locked phase has to jump. One in three, at q = 5, 65, 125 and so on, says that playback
        // is stopped.
        a.t = xfMsg::anchor, a.anchorV = {1.5 * t, t, 120}, a.play = q % 60 != 5;
        post(q, a);
      }
      // Due 10 ms later, which is more than three quanta. The note 64 posted at q = 52 with time 0
      // therefore acts before this one although it arrives after it.
      if (q == 50) post(q, noteMsg(60, true, t + 0.01));
      if (q == 52) post(q, noteMsg(64, true, 0));
      // Due half a quantum in, so it falls inside the quantum about to be processed and not on its
      // edge.
      if (q == 200) post(q, noteMsg(60, false, t + 0.5 * 128 / c.sr));
      if (q == 320) post(q, noteMsg(64, false, 0));
      if (q == 330) post(q, noteMsg(50, true, t + 0.1));
      // The panic comes one quantum after a note-on that is not due for 0.1 s, so it arrives while
      // that note is still waiting.
      if (q == 331) {
        xfMsg pm;
        pm.t = xfMsg::panic;
        post(q, pm);
      }
      // A set lasts 61 quanta. The fourth, with mode 2, returns at quanta 549 to 609, inside the
      // stretch with the 150 Hz tone, which begins at quantum 500 at 48 kHz and 459 at 44.1 kHz.
      const xfSet& s = sets[(q / 61) % sets.size()];
      setTo(p, s);
      log.insert(log.end(), {s.rate, s.ctr, s.swing, s.fb, s.dry, s.wet, double(s.shape), double(s.mode),
                             double(s.restart), s.width, s.tz ? 1.0 : 0.0, s.freeze ? 1.0 : 0.0, s.sync ? 1.0 : 0.0,
                             s.cycle});
      xfQuantum(p, x, y, q * 128, c.inCh);
    }
    // State that the audio may not reveal, read after the last quantum: the number of held notes,
    // the tuning, the tracked pitch and the current delay.
    std::vector<double> rep = {double(p.held.size()), p.tune, p.pf0, p.tauNow};
    EXPECT_TRUE(qvtest::runModel("xf1.py", {qvtest::writeF64(x), qvtest::writeF64(log), qvtest::writeF64(msgs),
                                             qvtest::writeF64(y), qvtest::writeF64(rep), num(c.sr),
                                             std::to_string(c.inCh)}));
  }
}

TEST(Flanger, AHeldCombMatchesItsResponse) {
  QV_NEED_MODELS();
  // Held sweep, no depth, a centre of exactly 96 samples at 48 kHz: a fixed comb.
  const double sr = 48000, D = 96;
  std::vector<double> freqs;
  // 40 Hz to 16 kHz, each on a whole number of cycles of the 12000-frame window read.
  for (int i = 0; i < 30; i++) freqs.push_back(4 * std::round(10 * std::pow(400.0, i / 29.0)));
  for (double g : {0.6, -0.6}) {
    for (double mix : {0.3, 0.5, 0.8}) {
      SCOPED_TRACE(testing::Message() << "feedback " << g << " mix " << mix);
      // Dry and wet follow a quarter circle, so their squares add up to 1: a mix of 0.5 gives
      // 0.707 for both.
      double dry = std::cos(M_PI / 2 * mix), wet = std::sin(M_PI / 2 * mix);
      std::vector<double> gains;
      for (double f : freqs) {
        xfProc p(sr);
        // The delay is D / sr = 2 ms. With swing at 0 and freeze on it does not move, so the
        // response can be measured one tone at a time.
        setTo(p, {0, D / sr, 0, g, dry, wet, 0, 0, 0, 0, false, true, false, 0});
        size_t frames = 128 * 200;
        std::vector<float> x(2 * frames), y(2 * frames);
        double a = std::pow(10.0, -60 / 20.0);
        for (size_t i = 0; i < frames; i++) x[2 * i] = x[2 * i + 1] = float(a * std::sin(2 * M_PI * f * double(i) / sr));
        for (size_t q = 0; q < frames; q += 128) xfQuantum(p, x, y, q, 2);
        // The level of the settled second half against the input's.
        std::complex<double> si = 0, so = 0;
        // The 12000 frames last 0.25 s, and the tones are multiples of 4 Hz, so each fits a whole
        // number of cycles and leaks nothing into the sum. The 13600 frames before are some 141
        // trips round the comb, and a feedback of 0.6 has died away long before that.
        size_t from = frames - 12000;
        for (size_t i = from; i < frames; i++) {
          // Multiplying by this rotating factor and summing gives one bin of a Fourier transform
          // at f, for input and output alike. The ratio of the magnitudes is the gain; the scale
          // of the sums cancels and the phase drops out.
          auto e = std::polar(1.0, -2 * M_PI * f * double(i) / sr);
          si += double(x[2 * i]) * e;
          so += double(y[2 * i]) * e;
        }
        double dB = 20 * std::log10(std::abs(so) / std::abs(si));
        gains.push_back(dB);
        // The measured gain is held against xfResp here and against the model below, so the
        // processor and the response function are checked for agreement too.
        EXPECT_NEAR(dB, xfResp(f, D / sr, g, dry, wet), 0.1) << f << " Hz";
      }
      EXPECT_TRUE(qvtest::runModel("xf1_comb.py", {qvtest::writeF64(freqs), qvtest::writeF64(gains), num(sr), num(D),
                                                    num(g), num(dry), num(wet)}));
    }
  }
}

TEST(Flanger, TheNotesAndThePitchTrackerTuneTheComb) {
  const double sr = 48000;
  xfProc p(sr);
  // Mode 2 takes the comb's delay from the held notes or, with none held, from the pitch of the
  // input.
  setTo(p, {0.4, 0.002, 0.001, 0.5, 0.7, 0.7, 0, 2, 1, 1, false, false, false, 4});
  std::vector<float> x(2 * 128 * 800, 0.f), y(x.size());
  p.arrive(noteMsg(64, true, 0));
  p.arrive(noteMsg(60, true, 0));
  xfQuantum(p, x, y, 0, 2);
  // The tuning is one period of the note in seconds: pitch 60 at 261.63 Hz gives 3.82 ms, where
  // pitch 64 would give a shorter one.
  EXPECT_NEAR(p.tune, 1 / 261.6255653005986, 1e-12) << "from the lowest held pitch";
  EXPECT_NEAR(p.tune * 1000, 3.82, 0.005);
  // Two note-ons of one pitch need two offs.
  p.arrive(noteMsg(60, true, 0));
  p.arrive(noteMsg(60, false, 0));
  // Pitch 60 has had two ons and one off by now, so it still counts as held beside 64.
  EXPECT_EQ(p.held.size(), 2u);
  p.arrive(noteMsg(61, false, 0));
  EXPECT_EQ(p.held.size(), 2u) << "an off for a pitch not held changes nothing";
  xfMsg pm;
  pm.t = xfMsg::panic;
  p.arrive(pm);
  EXPECT_TRUE(p.held.empty());
  // With nothing held, the input's period tunes it.
  struct Case {
    double f, tune;
  } cases[] = {{100, 0.01}, {200, 0.005}};
  for (const auto& c : cases) {
    xfProc t(sr);
    setTo(t, {0.4, 0.002, 0.001, 0.5, 0.7, 0.7, 0, 2, 1, 1, false, false, false, 4});
    for (size_t i = 0; i < x.size() / 2; i++) x[2 * i] = x[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * c.f * double(i) / sr));
    // 800 quanta are about 2.1 s of steady tone, time for both the tracker and the tuning to
    // settle. A 200 Hz input has to end at 1 / 200 = 5 ms.
    for (size_t q = 0; q < 800; q++) xfQuantum(t, x, y, q * 128, 2);
    EXPECT_NEAR(t.pf0, c.f, 0.5) << c.f;
    EXPECT_NEAR(t.tune, c.tune, 0.0001) << c.f;
  }
  // 40 Hz is longer than any accepted period: the tuning stays where it was.
  xfProc t(sr);
  setTo(t, {0.4, 0.002, 0.001, 0.5, 0.7, 0.7, 0, 2, 1, 1, false, false, false, 4});
  // Planted by hand so that the check below can demand exactly this value: without an accepted
  // pitch the tuning must not drift at all.
  t.tune = 0.0042;
  for (size_t i = 0; i < x.size() / 2; i++) x[2 * i] = x[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * 40 * double(i) / sr));
  for (size_t q = 0; q < 800; q++) xfQuantum(t, x, y, q * 128, 2);
  EXPECT_EQ(t.pf0, 0);
  EXPECT_EQ(t.tune, 0.0042);
}

TEST(Flanger, TheLockedPhaseFollowsTheAnchor) {
  // Anchor: position 8 at 10 s, 120 bpm, a cycle of 4 quarters: at 11 s the phase is 2.5.
  const double sr = 48000;
  xfProc p(sr);
  setTo(p, {0.4, 0.002, 0.001, 0.5, 0.7, 0.7, 0, 0, 1, 1, false, false, true, 4});
  xfMsg a;
  a.t = xfMsg::anchor, a.anchorV = {8, 10, 120}, a.play = true;
  p.arrive(a);
  float in[2][wa::Quantum] = {}, o[2][wa::Quantum];
  wa::Port ip{{in[0], in[1]}, 2}, op{{o[0], o[1]}, 2};
  // The quantum starts 127 frames early so that its last frame falls exactly on 11 s, and ph is
  // left at the phase of that frame. One second at 120 bpm adds 2 quarters to position 8, and 10 /
  // 4 = 2.5.
  p.Process(std::span<const wa::Port>(&ip, 1), std::span<const wa::Port>(&op, 1), 11 - 127 / sr);
  EXPECT_NEAR(p.ph, 2.5, 1e-9);
  // Stopped, the phase runs free from there.
  a.play = false;
  p.arrive(a);
  // Starts one frame after the last quantum ended, so the clock has no gap. The phase now moves by
  // rate / sr a frame, 128 * 0.4 / 48000 in all, and carries on from 2.5.
  p.Process(std::span<const wa::Port>(&ip, 1), std::span<const wa::Port>(&op, 1), 11 + 1 / sr);
  EXPECT_NEAR(p.ph, 2.5 + 128 * 0.4 / sr, 1e-9);
}

TEST(Flanger, AMessageDueInsideAQuantumActsAtItsStart) {
  const double sr = 48000;
  xfProc p(sr);
  setTo(p, {1, 0.002, 0.001, 0.5, 0.7, 0.7, 0, 0, 2, 1, false, false, false, 4});
  std::vector<float> x(2 * 128 * 10, 0.f), y(x.size());
  for (size_t q = 0; q < 3; q++) xfQuantum(p, x, y, q * 128, 2);
  // A note-on due 60 frames into the fifth quantum resets the phase at that quantum's start.
  p.arrive(noteMsg(60, true, (4 * 128 + 60) / sr));
  // Covers frames 384 to 511, while the note is due at frame 572, so it must still be waiting in
  // the queue afterwards.
  xfQuantum(p, x, y, 3 * 128, 2);
  EXPECT_EQ(p.held.size(), 0u);
  EXPECT_EQ(p.q.size(), 1u);
  xfQuantum(p, x, y, 4 * 128, 2);
  EXPECT_EQ(p.held.size(), 1u);
  // Restarted at the quantum's start, the phase has run 128 frames at 1 Hz, about 0.0027. Without
  // the reset it would be at 640 / 48000, about 0.0133.
  EXPECT_NEAR(p.ph, 128 * 1 / sr, 1e-12);
}

// A fresh start follows a silence in which the graph may have rested the processor and a move of
// the clock back to an export's start: the clock it last saw and the comb its notes tuned must not
// reach the export's first notes.
TEST(Flanger, AFreshStartForgetsTheClockItLastSawAndTheTunedComb) {
  const double sr = 48000;
  xfProc p(sr);
  setTo(p, {1, 0.002, 0.001, 0.5, 0.7, 0.7, 0, 2, 2, 1, false, false, false, 4});
  float in[2][wa::Quantum] = {}, o[2][wa::Quantum];
  // Runs one quantum of silence at any time, including one earlier than the last, which xfQuantum
  // cannot do because it ties the time to the position in the audio.
  auto at = [&](double t) {
    wa::Port ip{{in[0], in[1]}, 2}, op{{o[0], o[1]}, 2};
    p.Process(std::span<const wa::Port>(&ip, 1), std::span<const wa::Port>(&op, 1), t);
  };
  p.arrive(noteMsg(40, true, 0));
  // Brings the clock to 10 s and applies the note, which tunes the comb.
  at(10);
  ASSERT_GT(p.tune, 0);
  p.fresh();
  EXPECT_EQ(p.tune, 0);
  p.arrive(noteMsg(60, true, 1.0));
  EXPECT_TRUE(p.held.empty()) << "a note due at 1 s counted as due by the clock before the fresh start";
  at(0.5);
  EXPECT_TRUE(p.held.empty());
  // This quantum starts 64 frames before 1 s, so the due time lies inside it and the note acts.
  at(1.0 - 64 / sr);
  EXPECT_EQ(p.held.size(), 1u);
}

TEST(Flanger, ANoteFloodStaysInsideTheReservedQueues) {
  const double sr = 48000;
  xfProc p(sr);
  setTo(p, {1, 0.002, 0.001, 0.5, 0.7, 0.7, 0, 2, 2, 1, false, false, false, 4});
  std::vector<float> x(2 * 128 * 4, 0.f), y(x.size());
  qvtest::allocCountStart();
  // Odd k gives pitches from 61 to 89, even k a pitch far outside the MIDI range. When k is a
  // multiple of 3 the note is due between 1 s and 1.1 s and has to wait; the others have time 0.
  // The four quanta below cover about 11 ms, so none of the waiting notes falls due and the queue
  // stays under pressure.
  for (int k = 0; k < 100000; k++) p.arrive(noteMsg(k % 2 ? 60 + k % 30 : 1e9, true, k % 3 ? 0 : 1 + k * 1e-6));
  // NaN compares false with everything, itself included, so a pitch like this could slip past a
  // simple range test or never match an off.
  p.arrive(noteMsg(std::nan(""), true, 0));
  for (size_t q = 0; q < 4; q++) xfQuantum(p, x, y, q * 128, 2);
  xfMsg pm;
  // Due at 5 s, far beyond the time processed here, so an empty `held` afterwards shows that the
  // panic did not wait for its time.
  pm.t = xfMsg::panic, pm.at = 5;
  p.arrive(pm);  // the queue is full: panic applies at once
  EXPECT_EQ(qvtest::allocCountStop(), 0);
  EXPECT_LE(p.q.size(), xfProc::kMsgs);
  EXPECT_TRUE(p.held.empty());
  for (float v : y) ASSERT_TRUE(std::isfinite(v));
}

TEST(Flanger, BypassGivesTheInputBackAfterTheGlide) {
  for (double sr : {44100.0, 48000.0}) {
    size_t frames = size_t(sr) / 128 * 128;
    auto x = noiseAndSquares(frames, sr, 6);
    xfProc p(sr);
    setTo(p, {2, 0.004, 0.003, -0.9, 0.5, 0.8, 1, 0, 1, 1, true, false, false, 4});
    std::vector<float> y(x.size());
    size_t q = 0;
    for (; q < frames / 2; q += 128) xfQuantum(p, x, y, q, 2);
    // Through zero the dry path is delayed too: bypass turns it off, like the device does.
    setTo(p, {2, 0.004, 0.003, -0.9, 1, 0, 1, 0, 1, 1, false, false, false, 4});
    // Skips 0.3 s after the switch, as the levels glide to dry 1 and wet 0; the samples after that
    // must equal the input to within 1e-6.
    size_t from = q + size_t(0.3 * sr);
    for (; q + 128 <= frames; q += 128) xfQuantum(p, x, y, q, 2);
    double worst = 0;
    for (size_t i = 2 * from; i < 2 * (frames / 128 * 128); i++) worst = std::max(worst, double(std::fabs(y[i] - x[i])));
    EXPECT_LT(worst, 1e-6) << sr;
  }
}

TEST(Flanger, RandomSettingsOverHardInputsStayFiniteAndAllocateNothing) {
  const double sr = 48000;
  size_t frames = 128 * 400;
  std::vector<std::vector<float>> inputs = {noiseAndSquares(frames, sr, 9), std::vector<float>(2 * frames, 1.f),
                                            std::vector<float>(2 * frames, 0.f)};
  std::mt19937 g(6);
  std::uniform_real_distribution<double> u(0, 1);
  for (auto& x : inputs) {
    xfProc p(sr);
    std::vector<float> y(x.size());
    qvtest::allocCountStart();
    for (size_t q = 0; q + 128 <= frames; q += 128) {
      // The centre is spread evenly on a log scale, from 0.5 ms at 0 to 10 ms at 1. The swing
      // drawn below is at most 95 % of it, so at 10 ms the delay still does not sweep below 0.5
      // ms.
      double delay = u(g), c = 0.0005 * std::pow(20.0, delay);
      // The rate runs from 0.02 to 5 Hz and the feedback from -0.95 to 0.95. A braced list
      // evaluates left to right, so the seed fixes which draw goes to which field.
      setTo(p, {0.02 * std::pow(250.0, u(g)), c, u(g) * c * 0.95, 0.95 * (2 * u(g) - 1), u(g), u(g), int(4 * u(g)),
                int(3 * u(g)), int(3 * u(g)), u(g), u(g) < 0.5, u(g) < 0.2, u(g) < 0.5, 1 + 7 * u(g)});
      // Sends a note every tenth quantum, on or off at random. The pitches are fractional, so an
      // off will hardly ever match a held note and must then change nothing.
      if (q % 1280 == 0) p.arrive(noteMsg(30 + 60 * u(g), u(g) < 0.6, 0));
      xfQuantum(p, x, y, q, int(q / 128 % 3));
    }
    EXPECT_EQ(qvtest::allocCountStop(), 0);
    for (float v : y) ASSERT_TRUE(std::isfinite(v));
  }
}

// ---- phaser ----

TEST(Phaser, MappingAndStageFrequenciesAsATable) {
  // Settings and the mapping expected from them. A lo of 0 marks a row whose sweep ends are not
  // checked.
  struct Case {
    double stages, fb, range, ctr;
    int n;
    double mfb, lo, hi;
  } cases[] = {
      {0, 0.5, 0.6, 0.53, 2, 0, 0, 0},
      {3.0 / 11, 0, 0.6, 0.53, 8, -0.95, 0, 0},
      {1, 1, 0.6, 0.53, 24, 0.95, 0, 0},
      {0.5, 0.78, 1, 1, 14, 0.95 * 0.56, 20000 * std::exp2(-4.5), 18000},           // hi at 18 kHz
      {0.5, 0.78, 0, 1, 14, 0.95 * 0.56, 20000 * std::exp2(-0.25), 18000},  // the narrowest range up top
      {0.5, 0.78, 1, 0, 14, 0.95 * 0.56, 20, 20 * std::exp2(4.5)},                   // lo bounded at 20 Hz
  };
  for (const auto& c : cases) {
    xf6P p;
    p.Stages = c.stages, p.Fb = c.fb, p.Range = c.range, p.Ctr = c.ctr;
    xf6M m = xf6Map(p);
    // Stage counts come out even: 0.5 gives 2 + 22 * 0.5 = 13, which becomes 14.
    EXPECT_EQ(m.n, c.n) << c.stages;
    // Feedback is centred on 0.5 and scaled to 0.95 either way: 0.78 gives 0.95 * (2 * 0.78 - 1) =
    // 0.95 * 0.56.
    EXPECT_NEAR(m.fb, c.mfb, 1e-12);
    if (c.lo > 0) {
      // The tolerance is relative because the ends lie between 20 Hz and 18 kHz. With the centre
      // at 20 kHz and 9 octaves of range, lo is 4.5 octaves down, about 884 Hz, while hi stops at
      // 18 kHz.
      EXPECT_NEAR(m.lo, c.lo, 1e-9 * c.lo);
      EXPECT_NEAR(m.hi, c.hi, 1e-9 * c.hi);
    }
    EXPECT_NEAR(m.oct, 0.5 + 8.5 * c.range, 1e-12);
  }
  xf6P p;
  p.Ctr = 0.5, p.Range = 0.5;
  xf6M m = xf6Map(p);
  // Stage 0 carries no scatter: its sweep runs from lo at 0 to hi at 1, and the third argument, 1
  // here and 0.3 below, makes no difference.
  EXPECT_NEAR(xf6StageF(m, 0, 1, 0), m.lo, 1e-9);
  EXPECT_NEAR(xf6StageF(m, 0, 0.3, 1), m.hi, 1e-9);
  // Halfway through the sweep is the geometric mean of the ends. Stage 18 sits 0.35 octaves above
  // it at full scatter, a factor of about 1.27.
  EXPECT_NEAR(xf6StageF(m, 18, 1, 0.5), std::sqrt(m.lo * m.hi) * std::exp2(0.35), 1e-9);
  // The processor caps a stage at 0.45 of the rate: the coefficient stays finite and below 1.
  xf6Proc q(44100);
  q.p.Ctr = 1, q.p.Range = 1, q.p.Limp = 1;
  q.m = xf6Map(q.p);
  // Set after xf6Map, which would overwrite it, so that coef() fills all 24 stages, the much
  // scattered stage 18 among them.
  q.m.n = 24;
  q.pos = {1, 1};
  q.coef();
  // The coefficient (t - 1) / (t + 1) grows with frequency; at the cap t is about 6.31 and the
  // coefficient 0.727. Stage 18 asks for 18000 * 1.27 Hz, above 0.45 * 44100 = 19845, so it has to
  // be capped.
  double capT = std::tan(M_PI * 0.45), capA = (capT - 1) / (capT + 1);
  for (int j = 0; j < 24; j++) {
    EXPECT_LE(q.a[0][size_t(j)], capA + 1e-12);
    EXPECT_GT(q.a[0][size_t(j)], -1);
  }
  EXPECT_NEAR(q.a[0][18], capA, 1e-12) << "the stage scattered highest sits on the cap";
}

TEST(Phaser, ShapesOfEachNameOnReplayedDraws) {
  // Draws replayed: p 0.25 + 0.5 * 0.5, k 0.6 + 1.2 * 0.5, c 2 + floor(5 * 0.5), then the rest.
  auto replay = [](std::vector<double> v) {
    // The position is shared, so copies of the returned function continue one sequence of draws
    // instead of starting over.
    auto i = std::make_shared<size_t>(0);
    return [v, i]() { return v[(*i)++ % v.size()]; };
  };
  struct Case {
    const char* name;
    std::function<double(double)> want;
  } cases[] = {
      {"tri", [](double h) { return h < 0.5 ? 2 * h : 2 - 2 * h; }},
      {"sine", [](double h) { return 0.5 - 0.5 * std::cos(2 * M_PI * h); }},
      {"ramp", [](double h) { return std::pow(h, 1.2) / std::pow(31 / 32.0, 1.2); }},
      {"fall", [](double h) { return (std::pow(1 - h, 1.2) - std::pow(1 / 32.0, 1.2)) / (1 - std::pow(1 / 32.0, 1.2)); }},
      {"limp", [](double h) { return h < 0.5 ? std::pow(h / 0.5, 0.8) : std::pow((1 - h) / 0.5, 1.5); }},
  };
  for (const auto& c : cases) {
    auto v = xf6Shape(c.name, replay({0.5}));
    for (int i = 0; i < 32; i++) EXPECT_NEAR(v[size_t(i)], c.want(i / 32.0), 1e-9) << c.name << " " << i;
  }
  // Steps: equal steps give 32 values of 0.5; two steps give a low and a high half.
  auto flat = xf6Shape("steps", replay({0.5}));
  // With all steps alike there is no spread to normalise by, and the table must fall back to the
  // middle.
  for (double x : flat) EXPECT_EQ(x, 0.5);
  auto two = xf6Shape("steps", replay({0.5, 0.5, 0.1, 0.2, 0.9, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}));
  // The third draw, 0.1, gives 2 + floor(0.5) = 2 steps of 16 points. Their levels 0.2 and 0.9 are
  // then stretched to 0 and 1.
  EXPECT_EQ(two[0], 0);
  EXPECT_EQ(two[31], 1);
  EXPECT_EQ(two[15], 0);
  EXPECT_EQ(two[16], 1);
  // Wander is normalised into 0..1 and an empty name picks a name from the first draw.
  auto w = xf6Shape("wander", replay({0.3, 0.7, 0.1, 0.9, 0.4}));
  EXPECT_EQ(*std::min_element(w.begin(), w.end()), 0);
  EXPECT_EQ(*std::max_element(w.begin(), w.end()), 1);
  // floor(8 * 2.5 / 8) = 2 picks the third of eight names. Point 8 of 32 is a quarter turn, where
  // the sine is 0.5 - 0.5 * cos(pi / 2) = 0.5.
  auto picked = xf6Shape("", replay({2.5 / 8, 0.5}));
  EXPECT_NEAR(picked[8], 0.5, 1e-12) << "the third name, sine";
}

TEST(Phaser, TheLimpingPhaseAndTheShapeLookup) {
  // At full limp the first half of the turn runs at 1.6 times the speed and the second at 0.4
  // times.
  EXPECT_NEAR(xf6Limp(0.25, 1, 1, 0.01), 0.25 + 0.01 * 1.6, 1e-12);
  EXPECT_NEAR(xf6Limp(0.75, 1, 1, 0.01), 0.75 + 0.01 * 0.4, 1e-12);
  // 0.999 + 10 * 0.01 = 1.099 wraps to 0.099: the fraction past the end is kept, so the sweep does
  // not lose time.
  EXPECT_NEAR(xf6Limp(0.999, 10, 0, 0.01), 0.099, 1e-12);
  xf6P p;
  for (int i = 0; i < 32; i++) p.Tab[size_t(i)] = i / 31.0;
  // Point i sits at i / 32, so this phase lies halfway between points 0 and 1, and linear
  // interpolation gives half a step.
  EXPECT_NEAR(xf6At(p, 0.5 / 32), 0.5 / 31, 1e-12);
  EXPECT_NEAR(xf6At(p, 31.5 / 32), 0.5, 1e-12) << "the last point leads back to the first";
  EXPECT_NEAR(xf6At(p, 1.25), xf6At(p, 0.25), 1e-12);
  // A record without a table must give the middle of the sweep instead of reading points.
  p.nTab = 0;
  EXPECT_EQ(xf6At(p, 0.3), 0.5);
}

TEST(Phaser, MatchesTheModelForEachSource) {
  QV_NEED_MODELS();
  struct Case {
    double sr;
    int inCh, src, stages;
  } cases[] = {{48000, 2, 0, 8}, {44100, 2, 1, 8}, {48000, 1, 2, 8}, {44100, 2, 0, 24}, {48000, 0, 2, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sr << " Hz, source " << c.src << ", " << c.stages << " stages");
    size_t frames = size_t(1 * c.sr) / 128 * 128, quanta = frames / 128;
    auto x = noiseAndSquares(frames, c.sr, 21);
    // Loud and quiet stretches for the envelope.
    for (size_t i = 0; i < frames; i++)
      if ((i / 4000) % 2) x[2 * i] *= 0.02f, x[2 * i + 1] *= 0.02f;
    xf6Proc p(c.sr);
    // The same seed goes to the model as the last argument; change both together.
    p.seed = 1234;
    std::vector<double> recs;
    std::vector<float> y(x.size());
    xf6P r;
    // A small generator in 32-bit unsigned arithmetic, which wraps by definition, so the table is
    // the same on all platforms. Dividing by 2^32 puts the draws in 0 up to but not including 1.
    r.Tab = xf6Shape("wander", [s = uint32_t(7)]() mutable { return (s = s * 1664525u + 1013904223u) / 4294967296.0; });
    for (size_t q = 0; q < quanta; q++) {
      // Inverts the mapping to a stage count: 8 stages need 6 / 22 = 0.27.
      r.Stages = (c.stages - 2) / 22.0;
      r.Fb = q < quanta / 2 ? 0.9 : 0.1;
      r.Range = 0.6, r.Rate = q < quanta / 3 ? 0.9 : 0.4, r.Src = c.src;
      r.Ctr = 0.53, r.Spread = q % 50 < 25 ? 0.25 : 1, r.Limp = 0.45;
      bool on = q % 90 < 80;
      // The processor takes a new record every tenth quantum, so a change made in r at q = 25
      // reaches it at q = 30.
      if (q == 0 || q % 10 == 0) {
        p.p = r;
        // m is derived from the record and not updated by assigning p.p, so the two must be set
        // together.
        p.m = xf6Map(r);
        p.ok = true;
        p.on = on;
      }
      // Logs what the processor holds and not r, which may already be ahead by up to nine quanta.
      const xf6P& in = p.p;
      recs.insert(recs.end(), {in.Stages, in.Fb, in.Range, in.Rate, double(in.Src), in.Ctr, in.Spread, in.Limp,
                               p.on ? 1.0 : 0.0, double(in.nTab)});
      recs.insert(recs.end(), in.Tab.begin(), in.Tab.end());
      quantum(p, x, y, q * 128, c.inCh);
    }
    EXPECT_TRUE(qvtest::runModel("xf6.py", {"model", qvtest::writeF64(x), qvtest::writeF64(recs), qvtest::writeF64(y),
                                             num(c.sr), std::to_string(c.inCh), "1234"}));
  }
}

TEST(Phaser, TheCurveMatchesTheLinearChain) {
  QV_NEED_MODELS();
  const xf6Lay L(866);
  for (double stages : {0.0, 3.0 / 11, 1.0})
    for (double fb : {0.025, 0.5, 0.975}) {
      xf6P p;
      p.Stages = stages, p.Fb = fb, p.Range = 0.6, p.Ctr = 0.53, p.Limp = 0.45;
      // 190 steps give 191 points, both ends included. The phase 0.37, the rate and the width of
      // 866 are repeated as text for the model and must stay the same there.
      auto pts = xf6Curve(xf6Map(p), 190, p.Limp, 0.37, 48000, L);
      ASSERT_EQ(pts.size(), 191u);
      std::vector<double> flat;
      for (auto& [x, d] : pts) flat.insert(flat.end(), {x, d});
      std::vector<double> rec = {p.Stages, p.Fb, p.Range, p.Rate, 0, p.Ctr, p.Spread, p.Limp};
      EXPECT_TRUE(qvtest::runModel("xf6.py", {"curve", qvtest::writeF64(flat), qvtest::writeF64(rec), "0.37", "48000",
                                               "866"}));
    }
}

TEST(Phaser, SilentUntilTheFirstRecordThenBypassGivesTheInput) {
  const double sr = 48000;
  auto x = noiseAndSquares(128 * 40, sr, 3);
  xf6Proc p(sr);
  // Filled with ones so that the zeros checked below can only have come from the first quantum.
  std::vector<float> y(x.size(), 1.f);
  quantum(p, x, y, 0, 2);
  for (size_t i = 0; i < 256; i++) EXPECT_EQ(y[i], 0.f);
  p.p.Tab = xf6Shape("limp", base::rnd);
  p.m = xf6Map(p.p);
  p.ok = true;
  for (size_t q = 1; q < 20; q++) quantum(p, x, y, q * 128, 2);
  p.on = false;
  double ph = p.ph;
  for (size_t q = 20; q < 40; q++) quantum(p, x, y, q * 128, 2);
  for (size_t i = 2 * 20 * 128; i < y.size(); i++) ASSERT_EQ(y[i], x[i]) << i;
  EXPECT_NE(p.ph, ph) << "the sweep keeps running while bypassed";
  EXPECT_EQ(p.lastPh.get(), p.ph);
  // The first quantum had no record and does not advance the counter, so 39 of the 40 quanta are
  // counted, bypassed ones included.
  EXPECT_EQ(p.k, 40 * 128 - 128) << "coefficients every 16 samples from the first";
}

TEST(Phaser, RandomRecordsOverHardInputsStayFiniteAndAllocateNothing) {
  const double sr = 48000;
  size_t frames = 128 * 300;
  std::vector<std::vector<float>> inputs = {noiseAndSquares(frames, sr, 9), std::vector<float>(2 * frames, 1.f),
                                            std::vector<float>(2 * frames, 0.f)};
  std::mt19937 g(8);
  std::uniform_real_distribution<double> u(0, 1);
  for (auto& x : inputs) {
    xf6Proc p(sr);
    std::vector<float> y(x.size());
    // All the records are drawn before counting starts; inside the counted loop they are just
    // copied, and that copy must not allocate either.
    std::vector<xf6P> recs(300);
    for (auto& r : recs) {
      r.Stages = u(g), r.Fb = u(g), r.Range = u(g), r.Rate = u(g), r.Src = int64_t(4 * u(g)), r.Ctr = u(g);
      r.Spread = u(g), r.Limp = u(g);
      for (auto& t : r.Tab) t = u(g);
      // About a tenth of the records have no table, which switches xf6At to its fixed middle value
      // in mid-run.
      r.nTab = u(g) < 0.1 ? 0 : 32;
    }
    qvtest::allocCountStart();
    for (size_t q = 0; q + 128 <= frames; q += 128) {
      p.p = recs[q / 128];
      p.m = xf6Map(p.p);
      p.ok = true;
      // Off for one quantum in eight, beginning with the first, so the state is carried across
      // many switches both ways.
      p.on = q % 1024 != 0;
      quantum(p, x, y, q, int(q / 128 % 3));
    }
    EXPECT_EQ(qvtest::allocCountStop(), 0);
    for (float v : y) ASSERT_TRUE(std::isfinite(v));
  }
}
