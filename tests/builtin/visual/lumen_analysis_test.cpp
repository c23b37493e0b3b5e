// The lumen's analysis against the Python model over scripted spectra and waves at 44.1 and
// 48 kHz, and its edge cases as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "base/json.h"
#include "builtin/visual/visual.h"
#include "builtin/visual/ref_run.h"

using namespace visual;

namespace {

// A kick every 0.5 s, a hat every 0.125 s, a pad underneath, silence in the last second.
void script(xm2Audio& a, int f, double rate) {
  // One call is one frame of 16 ms. With the caller's 320 frames t runs to about 5.1 s, so the
  // sound stops around frame 250 and the rest tests how the state falls away.
  const double t = f * 0.016;
  const double kick = std::fmod(t, 0.5) < 0.06 && t < 4 ? 1 : 0, hat = std::fmod(t, 0.125) < 0.02 && t < 4 ? 1 : 0;
  // The 1024 bins reach half the rate, so a bin is 23.44 Hz wide at 48 kHz and 21.53 Hz at 44.1
  // kHz; limits are therefore tested in hertz, not in bins.
  const double hz = rate / 2048;
  for (size_t j = 0; j < 1024; j++) {
    double fq = double(j) * hz;
    double db = -110 + 30 * std::exp(-fq / 3000);
    if (kick > 0 && fq < 120) db = -25 - 0.05 * fq;
    if (hat > 0 && fq > 6000) db = -45;
    // Comes last because silence must override the lines above. Every seventh bin is minus
    // infinity, the others a finite -150, so both forms of silence are mixed in one spectrum.
    if (t >= 4) db = j % 7 == 0 ? -INFINITY : -150;
    a.spec[j] = float(db);
  }
  for (size_t i = 0; i < 2048; i++)
    a.wave[i] = t < 4 ? float(0.3 * std::sin(double(i) * 0.05 + t) * (0.5 + kick)) : 0.f;
}

// Runs six cases (two rates, three reacts) here first, saving each frame's input as raw files,
// then has the model process them all in one Python run and compares frame by frame.
TEST(LumenAnalysis, AgreesWithTheModel) {
  if (!qvtest::havePython()) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  std::string dir = qvtest::refDir("analysis");
  // A copy of the whole state after a frame, needed because the next call changes the same object.
  struct Out {
    xm2Audio a;
    bool hit;
  };
  std::vector<std::vector<Out>> mine;
  std::ostringstream js;
  js << "[";
  int ci = 0;
  for (double rate : {44100.0, 48000.0})
    for (double react : {0.2, 0.6, 1.0}) {
      // Fresh for each case but kept across its frames: falls, averages and beat spacing depend on
      // the frames before.
      xm2Audio a;
      std::vector<Out> outs;
      js << (ci ? "," : "") << "{\"rate\":" << rate << ",\"react\":" << react << ",\"frames\":[";
      for (int f = 0; f < 320; f++) {
        script(a, f, rate);
        // The clock starts at 0.5 because no beat is heard in its first 0.2 s, which would hide
        // the kick at t = 0.
        const double now = 0.5 + f * 0.016, dt = f ? 0.016 : 0;
        std::string sp = dir + "/s" + std::to_string(ci) + "_" + std::to_string(f), wv = dir + "/w" + std::to_string(ci) + "_" + std::to_string(f);
        qvtest::writeRaw(sp, a.spec.data(), a.spec.size() * 4);
        qvtest::writeRaw(wv, a.wave.data(), a.wave.size() * 4);
        js << (f ? "," : "") << "{\"now\":" << qvtest::jnum(now) << ",\"dt\":" << qvtest::jnum(dt) << ",\"spec\":\"" << sp
           << "\",\"wave\":\"" << wv << "\"}";
        bool hit = xm2Analyze(a, now, dt, react, rate);
        outs.push_back({a, hit});
      }
      js << "]}";
      mine.push_back(std::move(outs));
      ci++;
    }
  js << "]";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // Python opens it.
  std::ofstream(dir + "/cases.json") << js.str();
  std::string cmd = std::string(qvtest::python) + " " + QV_VISUAL_REF + "/lumen_analysis.py " + dir + "/cases.json " + dir + "/out.json";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::stringstream ss;
  ss << std::ifstream(dir + "/out.json").rdbuf();
  auto [v, ok] = base::parseJSON(ss.str());
  ASSERT_TRUE(ok);
  const auto* cases = v.list();
  ASSERT_EQ(cases->size(), mine.size());
  for (size_t c = 0; c < mine.size(); c++) {
    const auto* frames = (*cases)[c].list();
    ASSERT_EQ(frames->size(), mine[c].size());
    int beats = 0;
    for (size_t f = 0; f < frames->size(); f++) {
      SCOPED_TRACE("case " + std::to_string(c) + " frame " + std::to_string(f));
      const auto* o = (*frames)[f].obj();
      const auto& m = mine[c][f];
      EXPECT_EQ(o->Bool("hit").first, m.hit);
      beats += m.hit;
      for (const char* k : {"bass", "mid", "treb", "bassAvg", "beat", "lvl"}) {
        double mv = k == std::string("bass")  ? m.a.bass
                    : k == std::string("mid") ? m.a.mid
                    : k == std::string("treb") ? m.a.treb
                    : k == std::string("bassAvg") ? m.a.bassAvg
                    : k == std::string("beat") ? m.a.beat
                                                : m.a.lvl;
        ASSERT_NEAR(o->Num(k).first, mv, 1e-6) << k;
      }
      auto [b, bok] = o->Arr("bands");
      for (size_t i = 0; i < 32; i++) ASSERT_NEAR(*(*b)[i].num(), m.a.bands[i], 1e-6) << "band " << i;
    }
    // Eight kicks start before t = 4 (0, 0.5, up to 3.5), so at most two may go unheard. This also
    // guards against both sides agreeing on no beats.
    EXPECT_GE(beats, 6) << "the kicks should be heard";
  }
  // A failed ASSERT returns earlier and leaves the directory, so its inputs can still be
  // inspected.
  std::filesystem::remove_all(dir);
}

xm2Audio flat(float db) {
  xm2Audio a;
  std::fill(a.spec.begin(), a.spec.end(), db);
  return a;
}

TEST(LumenAnalysis, LevelsFromDecibels) {
  struct C {
    double react;
    float db;
    double level;
  };
  // The finite rows fit (db + 95) / 65 * (0.4 + 1.6 * react), clamped to 0..1: -62.5 dB gives 0.5
  // at react 0.375, where the factor is 1, and 1 at react 1, where it is 2.
  const C cases[] = {{0.375, -30, 1}, {0.375, -62.5, 0.5}, {1, -62.5, 1}, {0.375, -95, 0}, {0.375, -200, 0},
                     {0.375, -INFINITY, 0}, {0.375, NAN, 0}, {0, -30, 0.4}};
  for (const auto& c : cases) {
    xm2Audio a = flat(c.db);
    // With dt 0 the level is still reached in this one call: a rise takes no time, only a fall
    // does.
    xm2Analyze(a, 1, 0, c.react, 48000);
    for (double b : a.bands) EXPECT_NEAR(b, c.level, 1e-12) << c.react << " " << c.db;
  }
}

TEST(LumenAnalysis, BandBinsAtEachRate) {
  // One loud bin at a time: which bands hear it.
  struct C {
    double rate;
    size_t bin;
    std::vector<int> bands;
  };
  // The lowest bands are narrower than a bin, so neighbours share one. At 44.1 kHz the bins lie
  // closer together and band 2 hears bin 2 instead of bin 1.
  const C cases[] = {{48000, 1, {0, 1, 2}}, {44100, 1, {0, 1}}, {44100, 2, {2, 3}}};
  for (const auto& c : cases) {
    xm2Audio a = flat(-140);
    a.spec[c.bin] = -30;
    xm2Analyze(a, 1, 0, 0.375, c.rate);
    std::vector<int> got;
    for (int i = 0; i < 32; i++)
      if (a.bands[size_t(i)] > 0.5) got.push_back(i);
    EXPECT_EQ(got, c.bands) << c.rate << " bin " << c.bin;
  }
}

TEST(LumenAnalysis, SilenceAndFalls) {
  xm2Audio a = flat(-30);
  for (auto& w : a.wave) w = 0.5f;
  xm2Analyze(a, 1, 0, 0.375, 48000);
  EXPECT_EQ(a.bass, 1);
  EXPECT_GT(a.lvl, 0.9);
  double avg = a.bassAvg;
  std::fill(a.spec.begin(), a.spec.end(), -INFINITY);
  std::fill(a.wave.begin(), a.wave.end(), 0.f);
  // Set by hand so that the fall checked below starts from a known value.
  a.beat = 1;
  xm2Analyze(a, 1.1, 0.1, 0.375, 48000);
  EXPECT_NEAR(a.bands[0], 0.8, 1e-12);  // 2 per second
  EXPECT_NEAR(a.beat, 0.7, 1e-12);      // 3 per second
  // The level drops at once, unlike the bands and the beat.
  EXPECT_EQ(a.lvl, 0);
  // The average moves 4 % of the way towards this frame's already fallen bass, 0.8.
  EXPECT_NEAR(a.bassAvg, avg + (0.8 - avg) * 0.04, 1e-12);
  // At 0.2 a call, 0.8 is used up after four calls; the others check that the bass stops at 0.
  for (int i = 0; i < 10; i++) xm2Analyze(a, 1.2 + i * 0.1, 0.1, 0.375, 48000);
  EXPECT_EQ(a.bass, 0);
  EXPECT_FALSE(xm2Analyze(a, 5, 0.1, 0.375, 48000));
}

TEST(LumenAnalysis, BeatSpacing) {
  // After a long silence a jump is a beat; another 0.15 s later is not, 0.25 s later is.
  xm2Audio a = flat(-140);
  // Ends at 1.284 s with the bass average at rest, so the jump at 2 s stands out.
  for (int i = 0; i < 50; i++) xm2Analyze(a, 0.5 + i * 0.016, 0.016, 0.375, 48000);
  std::fill(a.spec.begin(), a.spec.end(), -30.f);
  EXPECT_TRUE(xm2Analyze(a, 2, 0.016, 0.375, 48000));
  EXPECT_EQ(a.beat, 1);
  EXPECT_FALSE(xm2Analyze(a, 2.15, 0.016, 0.375, 48000));
  // The average has risen by then, but 1 stays above 1.25 * avg + 0.06.
  EXPECT_TRUE(xm2Analyze(a, 2.25, 0.016, 0.375, 48000));
  // The first 0.2 s of the clock hear no beat.
  xm2Audio b = flat(-30);
  EXPECT_FALSE(xm2Analyze(b, 0.1, 0, 0.375, 48000));
}

TEST(LumenAnalysis, OddRatesAndShortListsAreSafe) {
  for (double rate : {0.0, -5.0, 1.0, double(NAN), 1e12}) {
    xm2Audio a = flat(-30);
    xm2Analyze(a, 1, 0.016, 0.5, rate);
    // Written as two comparisons so that a NaN band fails too.
    for (double b : a.bands) EXPECT_TRUE(b >= 0 && b <= 1) << rate;
  }
  xm2Audio s;
  s.spec.resize(10, -30);
  s.wave.resize(3, 1);
  xm2Analyze(s, 1, 0.016, 0.5, 48000);
  EXPECT_TRUE(std::isfinite(s.lvl));
}

}  // namespace
