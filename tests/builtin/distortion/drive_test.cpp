// The drive's processor against its reference model (ref/xd.py), its aliasing against the same
// shaper at the base rate, and the behaviour it must show: the driven path's delay, the crush's
// steps and hold, the ceiling, bypass and the mid/side routing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "alloc_count.h"
#include "builtin/distortion/distortion.h"
#include "builtin/time/model.h"

using namespace distortion;
using qvtest::num;

namespace {

struct xdSet {
  double drive = 0.45, fold = 0, crush = 0, mix = 1;
  bool on = true;
  double tone = 12000, split = 0, dyn = 0, tiltPre = 0, tiltPost = 0;
  int ms = 0;
  double press = 0, pAmt = 0;
  bool scOn = false, autoOn = true;
};

struct xdRun {
  std::vector<float> y;
  std::vector<double> log;
  int allocs = 0;
};

// Runs x (interleaved stereo) through the processor, inCh input channels, an optional sidechain;
// the settings move to the next of sets every `every` quanta.
xdRun run(xdProc& p, const std::vector<float>& x, const std::vector<float>* side, int inCh,
          const std::vector<xdSet>& sets, int every, int outCh = 2) {
  xdRun r;
  const size_t frames = x.size() / 2;
  r.y.assign(x.size(), 0.f);
  for (size_t q = 0, k = 0; q + 128 <= frames; q += 128, k++) {
    const xdSet& s = sets[(k / size_t(every)) % sets.size()];
    p.drive = s.drive, p.fold = s.fold, p.crush = s.crush, p.mix = s.mix, p.on = s.on, p.tone = s.tone;
    p.split = s.split, p.dyn = s.dyn, p.tiltPre = s.tiltPre, p.tiltPost = s.tiltPost, p.ms = s.ms;
    p.press = s.press, p.pAmt = s.pAmt, p.scOn = s.scOn, p.autoOn = s.autoOn;
    r.log.insert(r.log.end(), {s.drive, s.fold, s.crush, s.mix, s.on ? 1.0 : 0.0, s.tone, s.split, s.dyn, s.tiltPre,
                               s.tiltPost, double(s.ms), s.press, s.pAmt, s.scOn ? 1.0 : 0.0, s.autoOn ? 1.0 : 0.0});
    float in[2][128], sc[128], o[2][128] = {};
    for (int i = 0; i < 128; i++) {
      in[0][i] = x[2 * (q + size_t(i))];
      in[1][i] = x[2 * (q + size_t(i)) + 1];
      sc[i] = side ? (*side)[q + size_t(i)] : 0.f;
    }
    wa::Port ports[2] = {{{in[0], in[1]}, inCh}, {{sc, nullptr}, side ? 1 : 0}};
    wa::Port op{{o[0], o[1]}, outCh};
    qvtest::allocCountStart();
    p.Process(std::span<const wa::Port>(ports, 2), std::span<const wa::Port>(&op, 1), 0);
    r.allocs += qvtest::allocCountStop();
    for (int i = 0; i < 128; i++) {
      r.y[2 * (q + size_t(i))] = o[0][i];
      r.y[2 * (q + size_t(i)) + 1] = o[1][i];
    }
  }
  return r;
}

// Noise under a chord of sines that swells, the right side different from the left.
std::vector<float> music(size_t frames, double sr, uint32_t seed) {
  auto x = qvtest::noise(2 * frames, seed, 0.1f);
  for (size_t i = 0; i < frames; i++) {
    const double t = double(i) / sr, sw = 0.3 + 0.3 * std::sin(2 * M_PI * 0.7 * t);
    x[2 * i] += float(sw * (std::sin(2 * M_PI * 110 * t) + 0.5 * std::sin(2 * M_PI * 1750 * t)));
    x[2 * i + 1] += float(sw * (std::sin(2 * M_PI * 165 * t) + 0.4 * std::sin(2 * M_PI * 4410 * t)));
  }
  return x;
}

std::vector<float> kicks(size_t frames, double sr) {
  std::vector<float> k(frames);
  for (size_t i = 0; i < frames; i++) {
    const double t = std::fmod(double(i) / sr, 0.5);
    k[i] = float(0.9 * std::exp(-t * 18) * std::sin(2 * M_PI * 50 * t));
  }
  return k;
}

}  // namespace

TEST(Drive, MatchesTheModelOnEveryPathAcrossRatesAndInputs) {
  QV_NEED_MODELS();
  // Every path: the defaults, the split and both tilts, heavy fold and crush, the mid and the
  // sides alone, dynamic drive from the sidechain and the pressure, bypass, the level match off,
  // and back to a split the crossovers had (they start over).
  std::vector<xdSet> sets(9);
  sets[1].split = 120, sets[1].tiltPre = 0.7, sets[1].tiltPost = -0.4, sets[1].mix = 0.6;
  sets[2].drive = 1, sets[2].fold = 0.8, sets[2].crush = 0.7, sets[2].tone = 3000, sets[2].split = 250;
  sets[3].ms = 1, sets[3].drive = 0.7, sets[3].tiltPre = -1, sets[3].split = 250;
  sets[4].ms = 2, sets[4].fold = 1, sets[4].crush = 1, sets[4].autoOn = false;
  sets[5].dyn = 1, sets[5].scOn = true, sets[5].press = 1, sets[5].pAmt = 0.5, sets[5].crush = 0.21;
  sets[6].on = false, sets[6].split = 60;
  sets[7].dyn = 0.6, sets[7].autoOn = false, sets[7].tone = 20000, sets[7].tiltPost = 1, sets[7].split = 60;
  sets[8].split = 120, sets[8].ms = 1, sets[8].mix = 0.3, sets[8].crush = 0.45;
  struct Case {
    double sr;
    int inCh;
    bool side;
  } cases[] = {{44100, 2, true}, {48000, 2, true}, {96000, 2, true}, {48000, 1, false}, {48000, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sr << " Hz, " << c.inCh << " channels, sidechain " << c.side);
    const size_t frames = size_t(2 * c.sr) / 128 * 128;
    auto x = music(frames, c.sr, 5);
    auto k = kicks(frames, c.sr);
    xdProc p(c.sr);
    auto r = run(p, x, c.side ? &k : nullptr, c.inCh, sets, 37);
    EXPECT_EQ(r.allocs, 0);
    std::vector<float> none;
    EXPECT_TRUE(qvtest::runModel("xd.py", {"run", qvtest::writeF64(x), qvtest::writeF64(c.side ? k : none),
                                           qvtest::writeF64(r.log), qvtest::writeF64(r.y), num(c.sr), num(c.inCh)}));
  }
}

TEST(Drive, AliasesFarUnderTheSameShaperAtTheBaseRate) {
  QV_NEED_MODELS();
  struct Case {
    double f0, drive, fold;
  } cases[] = {{2987, 0.45, 0}, {7013, 0.45, 0}, {2987, 1, 0}, {7013, 1, 0}, {2987, 0.45, 1}, {7013, 0.45, 1}};
  const double sr = 48000;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.f0 << " Hz, drive " << c.drive << ", fold " << c.fold);
    const size_t frames = (size_t(1) << 16) + 8192;
    std::vector<float> x(2 * frames);
    for (size_t i = 0; i < frames; i++) x[2 * i] = x[2 * i + 1] = float(0.5 * std::sin(2 * M_PI * c.f0 * double(i) / sr));
    xdSet s;
    s.drive = c.drive, s.fold = c.fold, s.tone = 20000, s.autoOn = false;
    xdProc p(sr);
    auto r = run(p, x, nullptr, 2, {s}, 1);
    std::vector<double> left(frames);
    for (size_t i = 0; i < frames; i++) left[i] = r.y[2 * i];
    EXPECT_TRUE(qvtest::runModel("xd.py", {"alias", qvtest::writeF64(left), num(sr), num(c.f0), num(c.drive), num(c.fold)}));
  }
}

// Six linear-phase stages of 15 samples' delay at their rates make 26.25 samples; each decimator
// gives the filtered value at the position of its second input, half a sample of its output rate
// early, which takes 0.5 + 0.25 + 0.125 off.
TEST(Drive, TheDrivenPathLagsTheDryAndLowBandsBy25AndThreeEighthsSamples) {
  const double sr = 48000;
  std::vector<float> x(2 * 4096, 0.f);
  x[2 * 512] = x[2 * 512 + 1] = 0.05f;
  xdSet s;
  s.drive = 0, s.tone = 1e9, s.autoOn = false;
  xdProc p(sr);
  auto r = run(p, x, nullptr, 2, {s}, 1);
  double m0 = 0, m1 = 0;
  for (size_t i = 0; i < 4096; i++) m0 += r.y[2 * i], m1 += double(i) * r.y[2 * i];
  // The tone low-pass, capped at 0.45 sr, adds its own centre of A / (1 - A).
  const double A = std::exp(-2 * M_PI * 0.45), centre = m1 / m0 - 512 - A / (1 - A);
  EXPECT_NEAR(centre, 25.375, 0.02);
  // The dry path (mix 0) and the low band are not delayed: mix 0 gives the input back.
  s.mix = 0, s.split = 200;
  xdProc d(sr);
  auto dry = run(d, x, nullptr, 2, {s}, 1);
  for (size_t i = 0; i < 4096; i++) ASSERT_NEAR(dry.y[2 * i], x[2 * i], 1e-7) << i;
}

TEST(Drive, CrushStepsAndHold) {
  struct Case {
    double crush;
    int64_t hold;
    double steps;
  } cases[] = {{0, 1, 32768}, {0.2, 1, std::exp2(12.4)}, {0.21, 2, std::exp2(12.27)}, {0.5, 7, std::exp2(8.5)}, {1, 25, 4}};
  for (const auto& c : cases) {
    EXPECT_EQ(xdHold(c.crush), c.hold) << c.crush;
    EXPECT_NEAR(xdSteps(c.crush), c.steps, 1e-9 * c.steps) << c.crush;
  }
  // At crush 0 the held values still lie on steps of 1/32768; at 1, the hold runs across blocks:
  // one held value for 25 samples whatever the block edges.
  for (double crush : {0.0, 1.0}) {
    SCOPED_TRACE(crush);
    xdProc p(48000);
    xdSet s;
    s.crush = crush, s.tone = 1e9, s.autoOn = false, s.drive = 0.3;
    auto x = qvtest::noise(2 * 128 * 40, 3, 0.6f);
    std::vector<double> held;
    for (size_t k = 0; k < 40; k++) {
      std::vector<float> blk(x.begin() + long(256 * k), x.begin() + long(256 * (k + 1)));
      run(p, blk, nullptr, 2, {s}, 1);
      held.push_back(p.h[0]);
      const double q = xdSteps(crush) * p.h[0];
      ASSERT_EQ(q, std::round(q)) << k;
    }
    EXPECT_EQ(p.c, 40 * 128);
  }
}

TEST(Drive, NeverPassesTheCeilingAndBypassIsExact) {
  xdProc p(48000);
  auto x = qvtest::noise(2 * 48000, 9, 4.f);
  xdSet loud;
  loud.drive = 1, loud.fold = 0.5, loud.dyn = 1, loud.press = 1, loud.pAmt = 1, loud.tiltPost = 1;
  xdSet quiet = loud;
  quiet.autoOn = false, quiet.mix = 0;
  auto r = run(p, x, nullptr, 2, {loud, quiet}, 50);
  for (float v : r.y) ASSERT_LE(std::fabs(v), 1.f);
  // Bypassed: the samples as they came, nothing moves; one channel in feeds both outputs.
  const int64_t c0 = p.c;
  const double env = p.env, g = p.g;
  xdSet off;
  off.on = false;
  auto b = run(p, x, nullptr, 2, {off}, 1);
  EXPECT_EQ(0, std::memcmp(b.y.data(), x.data(), x.size() * sizeof(float)));
  EXPECT_EQ(p.c, c0);
  EXPECT_EQ(p.env, env);
  EXPECT_EQ(p.g, g);
  auto m = run(p, x, nullptr, 1, {off}, 1);
  for (size_t i = 0; i < 48000; i++) ASSERT_EQ(m.y[2 * i + 1], x[2 * i]);
  auto z = run(p, x, nullptr, 0, {off}, 1);
  for (float v : z.y) ASSERT_EQ(v, 0.f);
}

TEST(Drive, MidOrSidesAloneLeaveTheOtherUnchanged) {
  // Quiet enough that the driven side plus the clean one stay under the ceiling's knee.
  auto x = qvtest::noise(2 * 23936, 4, 0.08f);
  for (int ms : {1, 2}) {
    SCOPED_TRACE(ms);
    xdProc p(48000);
    xdSet s;
    s.ms = ms, s.autoOn = false, s.drive = 0.8, s.crush = 0.3, s.mix = 0.7;
    auto r = run(p, x, nullptr, 2, {s}, 1);
    double moved = 0;
    for (size_t i = 0; i < 23936; i++) {
      const double inM = (double(x[2 * i]) + x[2 * i + 1]) / 2, inS = (double(x[2 * i]) - x[2 * i + 1]) / 2;
      const double oM = (double(r.y[2 * i]) + r.y[2 * i + 1]) / 2, oS = (double(r.y[2 * i]) - r.y[2 * i + 1]) / 2;
      if (ms == 1) {
        ASSERT_NEAR(oS, inS, 1e-6) << i;
        moved = std::max(moved, std::fabs(oM - inM));
      } else {
        ASSERT_NEAR(oM, inM, 1e-6) << i;
        moved = std::max(moved, std::fabs(oS - inS));
      }
    }
    EXPECT_GT(moved, 0.005);  // the other one is driven
  }
}

TEST(Drive, NotANumberInComesOutAsSilenceNotForever) {
  xdProc p(48000);
  auto x = qvtest::noise(2 * 12800, 2, 0.5f);
  for (size_t i = 100; i < 300; i++) x[i] = std::nanf("");
  x[5000] = INFINITY;
  std::vector<float> side(12800, std::nanf(""));
  xdSet s;
  s.dyn = 1, s.scOn = true, s.split = 100;
  auto r = run(p, x, &side, 2, {s}, 1);
  for (float v : r.y) ASSERT_TRUE(std::isfinite(v));
}

TEST(Drive, PressureAddsDriveAndTheDynamicDriveFollowsTheSidechain) {
  auto x = qvtest::noise(2 * 12800, 6, 0.4f);
  xdSet pressed, plain;
  pressed.drive = 0.2, pressed.press = 1, pressed.pAmt = 0.5;
  plain.drive = 0.45;
  xdProc a(48000), b(48000);
  auto ra = run(a, x, nullptr, 2, {pressed}, 1), rb = run(b, x, nullptr, 2, {plain}, 1);
  for (size_t i = 0; i < x.size(); i++) ASSERT_NEAR(ra.y[i], rb.y[i], 1e-7) << i;
  // dyn 0 and pAmt 0: the drive as set, whatever the sidechain; with dyn, the kicks move it.
  auto k = kicks(12800, 48000);
  xdSet side = plain;
  side.scOn = true;
  xdProc c(48000), d(48000);
  auto rc = run(c, x, &k, 2, {side}, 1);
  for (size_t i = 0; i < x.size(); i++) ASSERT_NEAR(rc.y[i], rb.y[i], 1e-7) << i;
  side.dyn = 1;
  auto rd = run(d, x, &k, 2, {side}, 1);
  double diff = 0;
  for (size_t i = 0; i < x.size(); i++) diff = std::max(diff, std::fabs(double(rd.y[i]) - rb.y[i]));
  EXPECT_GT(diff, 0.01);
}

TEST(Drive, TheCurveOfThePanel) {
  // Unit drive maps a quiet input by its gain and compensation; crush quantises to 2^(15-13c).
  EXPECT_NEAR(xdCurve(0.001, 0, 0, 0), std::round(32768 * std::tanh(0.001)) / 32768, 1e-15);
  EXPECT_NEAR(xdCurve(1, 1, 0, 0), std::round(32768 * 0.55 * std::tanh(std::pow(10.0, 1.8))) / 32768, 1e-15);
  EXPECT_NEAR(xdCurve(1, 1, 1, 1), std::round(4 * 0.55 * std::sin(M_PI / 2 * std::pow(10.0, 1.8))) / 4, 1e-15);
  EXPECT_EQ(xdCurve(-0.3, 0.5, 0.3, 0.2), -xdCurve(0.3, 0.5, 0.3, 0.2));
}
