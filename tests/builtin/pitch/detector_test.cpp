// The shared pitch detector against the reference model and known pitches, and the note
// spelling of every offered division.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "builtin/pitch/pitch.h"
#include "builtin/pitch/rig.h"
#include "builtin/pitch/recorded.h"
#include "builtin/time/model.h"

using namespace pitch;

namespace {

// A frame of a sine or a band-limited sawtooth (harmonics below a quarter of the rate), starting at
// phase ph.
void fill(yinDet& y, double f, bool saw, double ph, double amp = 0.5) {
  for (size_t i = 0; i < y.fr.size(); i++) {
    const double t = double(i) / y.sr;
    double v = 0;
    if (!saw) {
      v = std::sin(2 * M_PI * f * t + ph);
    } else {
      // Harmonics stop below a quarter of the rate, so nothing folds back and the period stays
      // exact: at 44100 Hz a 1000 Hz tone gets 11 of them, the last at 11000 under the limit of
      // 11025.
      for (int k = 1; k * f < 0.25 * y.sr; k++) v += std::sin(k * (2 * M_PI * f * t + ph)) / k;
      v *= 0.6;
    }
    y.fr[i] = float(amp * v);
  }
}

// Signed distance from b to a in hundredths of a semitone. A detector answer of 0 gives minus
// infinity, so a missed pitch fails the EXPECT_NEAR checks instead of slipping through.
double cents(double a, double b) { return 1200 * std::log2(a / b); }

}  // namespace

// Lags t and tmin count decimated samples: at 48000 Hz with dec 2 the inner rate is 24000, so 38
// Hz has a period of 631.6, within t = 634, and 2000 Hz has one of 12, which is tmin. In each row
// fr equals dec * (t + w) + 2 * dec + 8, here 2 * 1268 + 12 = 2548.
TEST(Detector, SizesFollowTheRate) {
  struct Case {
    double sr;
    int dec, t, w, tmin;
    size_t fr;
  } cases[] = {
      {44100, 2, 583, 583, 11, 2344},
      {48000, 2, 634, 634, 12, 2548},
      {96000, 4, 634, 634, 12, 5088},
      // Stored songs reach 192 kHz: the refinement table grows with the decimation.
      {192000, 8, 634, 634, 12, 10168},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sr);
    yinDet y = newYin(c.sr, 38, 2000, 1);
    EXPECT_EQ(y.dec, c.dec);
    EXPECT_EQ(y.t, c.t);
    EXPECT_EQ(y.w, c.w);
    EXPECT_EQ(y.tmin, c.tmin);
    EXPECT_EQ(y.fr.size(), c.fr);
    EXPECT_EQ(y.h.size(), size_t(c.t + c.w + 2));
    EXPECT_EQ(y.d.size(), size_t(c.t + 2));
    EXPECT_EQ(y.refined.size(), size_t(2 * c.dec + 3));
  }
}

TEST(Detector, ReadsSinesAndSawtoothsAtEveryRate) {
  for (double sr : {44100.0, 48000.0, 96000.0, 192000.0}) {
    yinDet y = newYin(sr, 38, 2000, 1);
    // Each step is about 1.5 semitones, so the periods tried mostly fall between whole lags and
    // the refinement is tested too.
    for (double f = 40; f <= 1900; f *= 1.0905) {
      SCOPED_TRACE(testing::Message() << sr << " Hz rate, sine " << f);
      fill(y, f, false, 0.3);
      yinRes r = y.run();
      EXPECT_NEAR(cents(r.f, f), 0, 0.1);
      EXPECT_GT(r.c, 0.9);
      // The level window holds whole periods only above some 100 Hz.
      if (f > 100) EXPECT_NEAR(r.rms, 0.5 / std::sqrt(2), 0.01);
    }
    for (double f = 40; f <= 1000; f *= 1.17) {
      SCOPED_TRACE(testing::Message() << sr << " Hz rate, sawtooth " << f);
      fill(y, f, true, 1.1);
      EXPECT_NEAR(cents(y.run().f, f), 0, 1.0);
    }
  }
}

TEST(Detector, ReadsPlayedNotes) {
  struct Case {
    const char* what;
    std::vector<float> x;
    double hz;
  };
  const std::vector<Case> cases = {{"trumpet", qvtest::trumpet(1), 438.39}, {"cello", qvtest::cello(1), 72.69}};
  for (const Case& c : cases)
    for (double sr : {48000.0}) {
      SCOPED_TRACE(c.what);
      yinDet y = newYin(sr, 38, 2000, 1);
      // Frames from the held part of the note, at a few places.
      for (size_t at : {size_t(6000), size_t(17000), size_t(30011)}) {
        // copy_n checks no bounds: at this rate a frame is 2548 samples, so each note must hold at
        // least 30011 + 2548 = 32559.
        std::copy_n(c.x.begin() + long(at), y.fr.size(), y.fr.begin());
        yinRes r = y.run();
        EXPECT_NEAR(cents(r.f, c.hz), 0, 0.5) << at;
        EXPECT_GT(r.c, 0.9);
      }
    }
}

// Real instruments: the held part of each recording reads the pitch its harmonic peaks give.
TEST(Detector, ReadsRecordedNotes) {
  QV_NEED_RECORDINGS();
  for (const char* name : {"trumpet", "cello"}) {
    SCOPED_TRACE(name);
    const qvtest::Recorded& r = qvtest::recorded(name);
    ASSERT_GT(r.hz, 0);
    yinDet y = newYin(48000, 38, 2000, 1);
    for (double at : {0.05, 0.61, 1.37, 2.9}) {
      const size_t i = size_t((r.held + at) * 48000);
      ASSERT_LE(i + y.fr.size(), r.x.size());
      std::copy_n(r.x.begin() + long(i), y.fr.size(), y.fr.begin());
      yinRes res = y.run();
      EXPECT_NEAR(cents(res.f, r.hz), 0, 0.5) << at << " s into the held part";
      EXPECT_GT(res.c, 0.9);
    }
  }
}

TEST(Detector, SilenceAndNoiseGiveNoPitch) {
  yinDet y = newYin(48000, 38, 2000, 1);
  // Run before anything fills the frame, so this also relies on newYin handing it over zeroed.
  yinRes z = y.run();
  EXPECT_EQ(z.f, 0);
  EXPECT_EQ(z.c, 0);
  EXPECT_EQ(z.rms, 0);
  std::mt19937 g(7);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  for (auto& v : y.fr) v = u(g);
  yinRes n = y.run();
  // No pitch is reported as exactly 0, while c still carries the low confidence that led to it.
  EXPECT_EQ(n.f, 0);
  EXPECT_GT(n.c, 0);
  EXPECT_LT(n.c, 0.6);
  // Not-a-number input is not a pitch either.
  for (auto& v : y.fr) v = NAN;
  EXPECT_EQ(y.run().f, 0);
}

TEST(Detector, A1000HzSineSettlesOnLag48) {
  yinDet y = newYin(48000, 38, 2000, 1);
  fill(y, 1000, false, 0);
  yinRes r = y.run();
  // The lag is in full-rate samples; an error of 0.01 in 48 is about 0.36 cents.
  EXPECT_NEAR(48000 / r.f, 48, 0.01);
}

TEST(Detector, MatchesTheModel) {
  QV_NEED_MODELS();
  for (double sr : {44100.0, 48000.0, 96000.0}) {
    SCOPED_TRACE(sr);
    yinDet y = newYin(sr, 38, 2000, 1);
    std::vector<double> frames, res;
    // Frames and results are appended in step, 13 frames and three numbers for each per rate, so
    // the model can pair them by position.
    auto take = [&] {
      frames.insert(frames.end(), y.fr.begin(), y.fr.end());
      yinRes r = y.run();
      res.insert(res.end(), {r.f, r.c, r.rms});
    };
    for (double f : {41.0, 110.0, 440.0, 1234.5, 1900.0}) {
      fill(y, f, false, 0.7);
      take();
      fill(y, f, true, 0.2, 0.3);
      take();
    }
    std::mt19937 g(3);
    std::uniform_real_distribution<float> u(-0.4f, 0.4f);
    for (auto& v : y.fr) v = u(g);
    take();
    std::fill(y.fr.begin(), y.fr.end(), 0.f);
    take();
    // A sine under noise: the choice falls back to the smallest difference.
    fill(y, 220, false, 0, 0.2);
    for (auto& v : y.fr) v += u(g);
    take();
    // The last three arguments repeat those given to newYin above and must change with them.
    EXPECT_TRUE(qvtest::runModel("yin.py", {qvtest::writeF64(frames), qvtest::writeF64(res), qvtest::num(sr), "38",
                                            "2000", "1"}));
  }
}

// ---- spelling ----

std::string spelled(int n) {
  std::string s;
  for (const upName& u : edoSpell(n)) s += (s.empty() ? "" : " ") + spell(u);
  return s;
}

// A name's index is its step, and each ^ or v shifts it by one. In 31 a sharp is two steps, so c#
// is 2, d is 5, db is 3 and vd is 4.
TEST(Spelling, EveryDivisionSpellsAsOnTheChainOfFifths) {
  struct Case {
    int n;
    const char* names;
  } cases[] = {
      {12, "c c# d d# e f f# g g# a a# b"},
      {19, "c c# db d d# eb e e# f f# gb g g# ab a a# bb b b#"},
      {24, "c ^c c# vd d ^d d# ve e ^e f ^f f# vg g ^g g# va a ^a a# vb b vc"},
      {31, "c ^c c# db vd d ^d d# eb ve e fb e# f ^f f# gb vg g ^g g# ab va a ^a a# bb vb b cb b#"},
  };
  for (const auto& c : cases) EXPECT_EQ(spelled(c.n), c.names) << c.n;
  const std::string s53 = spelled(53);
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(s53.rfind("c b# ^b# vdb db c# b## vvd vd d ", 0), 0u) << s53;
  EXPECT_TRUE(s53.ends_with(" ^b vvc vc")) << s53;
  // Compares addresses, not contents: repeated calls must return the same stored table.
  EXPECT_EQ(&edoSpell(31), &edoSpell(31));
  EXPECT_EQ(spell({-2, -1, 'e'}), "vveb");
}

TEST(Spelling, NaturalPositions) {
  EXPECT_EQ(edoNat(12), (std::array<int, 7>{0, 2, 4, 5, 7, 9, 11}));
  // Whole tones take 9 steps and the two half tones 4: 5 * 9 + 2 * 4 = 53.
  EXPECT_EQ(edoNat(53), (std::array<int, 7>{0, 9, 18, 22, 31, 40, 49}));
}
