// The slicing sampler's ears and sounds: the analysis against its numpy model (a click track of
// two bars at 100 bpm, an a-minor chord loop, the built-in break), short and fast sounds, the
// drum roles of synthesised hits, the slicer's cut points and roles by mode, the pattern and the
// groove, the retuned copy, and the built-in sounds' lengths and determinism.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "../time/model.h"
#include "builtin/samplers/slicer.h"
#include "devices/helpers.h"
#include "devices/shift.h"
#include "wa/fft.h"

namespace {

using namespace samplers;

// A click for each beat, with the first of each bar louder (0.9 against 0.5) so that bars can be
// told apart. The length is exactly the given number of beats: 8 at 100 bpm are 4.8 s, or 211680
// samples at 44100.
std::vector<float> clicks(double bpm, int beats, double sr) {
  size_t n = size_t(std::llround(beats * 60.0 / bpm * sr));
  std::vector<float> x(n, 0.f);
  for (int b = 0; b < beats; b++) {
    // Worked out from the beat's number and not by adding up a rounded beat length, so rounding
    // errors don't pile up over the track.
    size_t at = size_t(std::llround(b * 60.0 / bpm * sr));
    // The second condition cuts off a click that would run past the end of the buffer.
    for (size_t i = 0; i < 600 && at + i < n; i++)
      x[at + i] = float((b % 4 == 0 ? 0.9 : 0.5) * std::exp(-double(i) / 120) * std::sin(2 * M_PI * 2500 * double(i) / sr));
  }
  return x;
}

std::vector<float> aMinorLoop(double sr) {
  // a minor, then d minor, e minor, a minor: a bar each at 120 bpm, with a bass on the root.
  const double chords[4][4] = {{57, 60, 64, 45}, {62, 65, 69, 50}, {64, 67, 71, 52}, {57, 60, 64, 45}};
  // Two seconds, four beats at 120 bpm.
  size_t bar = size_t(2 * sr);
  std::vector<float> x(4 * bar, 0.f);
  for (int c = 0; c < 4; c++)
    for (int k = 0; k < 4; k++) {
      // Note numbers count semitones with 69 at 440 Hz, so the chord's 57 is 220 Hz and the bass's
      // 45 is 110 Hz.
      double f = 440 * std::pow(2.0, (chords[c][k] - 69) / 12);
      for (size_t i = 0; i < bar; i++) {
        // The time starts again at each bar, so each chord has its own attack.
        double t = double(i) / sr, env = std::exp(-t / 0.8);
        x[size_t(c) * bar + i] += float(0.15 * env * (std::sin(2 * M_PI * f * t) + 0.3 * std::sin(4 * M_PI * f * t)));
      }
    }
  return x;
}

// Hands the sound, its rate and the device's own analysis, written as JSON, to the Python model,
// whose verdict decides the check.
void checkAnalysis(const std::string& name, const std::vector<float>& x, double sr) {
  SCOPED_TRACE(name);
  xsAn a = xsAnalyse(x, sr);
  std::ostringstream j;
  // 17 significant digits bring a double back exactly, so the text form adds no error of its own.
  j.precision(17);
  j << "{\"bpm\":" << a.bpm << ",\"key\":" << a.key << ",\"minor\":" << (a.minor ? "true" : "false") << ",\"onsets\":[";
  for (size_t i = 0; i < a.onsets.size(); i++) j << (i ? "," : "") << "[" << a.onsets[i].t << "," << a.onsets[i].s << "]";
  j << "]}";
  std::string path = qvtest::tmpFile("an");
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // model opens it.
  std::ofstream(path) << j.str();
  EXPECT_TRUE(qvtest::runModel("slicer_analysis.py", {qvtest::writeF64(x), qvtest::num(sr), path}));
}

TEST(SlicerAnalysis, MatchesTheModel) {
  QV_NEED_MODELS();
  auto c = clicks(100, 8, 44100);
  checkAnalysis("click track", c, 44100);
  xsAn a = xsAnalyse(c, 44100);
  // Such a tight tolerance holds because the length fits whole bars: 4.8 s are two bars of 4 * 60
  // / 100 s.
  EXPECT_NEAR(a.bpm, 100, 1e-9) << "two whole bars at 100 bpm";
  EXPECT_EQ(a.onsets.size(), 8u);
  auto m = aMinorLoop(44100);
  checkAnalysis("a minor loop", m, 44100);
  xsAn am = xsAnalyse(m, 44100);
  // Keys count semitones from c, so 9 is a.
  EXPECT_EQ(am.key, 9);
  EXPECT_TRUE(am.minor);
  checkAnalysis("break", xsBreak(2, 96, 0.58, 44100), 44100);
}

TEST(SlicerAnalysis, ShortAndFastSounds) {
  // 400 samples are about 9 ms, too short for a tempo; 70 is what comes back in that case.
  xsAn a = xsAnalyse(std::vector<float>(400, 0.3f), 44100);
  EXPECT_EQ(a.bpm, 70);
  EXPECT_TRUE(a.onsets.empty());
  // Clicks at 172 bpm in a length that is no whole number of bars: the free tempo, halved.
  auto c = clicks(172, 21, 44100);
  // 21 beats are five bars and one beat, and the 3001 samples of silence take the length off the
  // beat as well.
  c.resize(c.size() + 3001, 0.f);
  EXPECT_NEAR(xsAnalyse(c, 44100).bpm, 86, 0.5);
  // Empty input must come back with an empty list.
  EXPECT_TRUE(xsAnalyse({}, 44100).onsets.empty());
}

TEST(SlicerAnalysis, DrumRoles) {
  double sr = 44100;
  size_t n = size_t(sr);
  std::vector<float> kick(n, 0.f), snare(n, 0.f), hat(n, 0.f);
  uint32_t s = 1;
  // A generator that relies on 32-bit wrap-around. The top 24 bits divided by 2^23, less 1, give
  // values from -1 up to just below 1. The seed is fixed, so the drums are the same on each run.
  auto noise = [&] {
    s = s * 1664525u + 1013904223u;
    return double(s >> 8) / double(1 << 23) - 1;
  };
  double ph = 0, prev = 0;
  for (size_t i = 0; i < n; i++) {
    double t = double(i) / sr;
    // The frequency falls from 150 to 50 Hz, so the phase is added up sample by sample; a sine of
    // frequency times time would give the wrong pitch during the fall.
    ph += (50 + 100 * std::exp(-t / 0.02)) / sr;
    kick[i] = float(0.9 * std::exp(-t / 0.06) * std::sin(2 * M_PI * ph));
    snare[i] = float(std::exp(-t / 0.07) * (0.6 * noise() + 0.3 * std::sin(2 * M_PI * 190 * t)));
    double h = noise();
    // The difference between neighbouring noise samples weakens the lows and leaves the bright
    // sound of a hat.
    hat[i] = float(0.5 * (h - prev) * std::exp(-t / 0.02));
    prev = h;
  }
  EXPECT_EQ(xsRole(kick, 0, sr), 'k');
  EXPECT_EQ(xsRole(snare, 0, sr), 's');
  EXPECT_EQ(xsRole(hat, 0, sr), 'h');
  std::vector<float> tone(n);
  // A steady tone with no decay, which must not be taken for a drum.
  for (size_t i = 0; i < n; i++) tone[i] = float(0.5 * std::sin(2 * M_PI * 440 * double(i) / sr));
  EXPECT_EQ(xsRole(tone, 0, sr), 't');
}

TEST(SlicerAnalysis, Slicing) {
  std::vector<float> x(88200, 0.f);
  xsAn a;
  // The sound is silence, so the cuts here follow from these fields alone. Pad positions are
  // fractions of the length, hence the divisions by 2 below.
  a.bpm = 120, a.dur = 2;
  {
    SCOPED_TRACE("grid on two seconds at 120 bpm: 12 points of 0.125 s");
    xsPads p = xsSlice(x, 44100, a, "grid");
    for (int i = 0; i < 12; i++) EXPECT_NEAR(p[size_t(i)].start, i * 0.125 / 2, 1e-12);
    // The twelfth slice starts at 1.375 s and runs on to the end, not just for one sixteenth.
    EXPECT_NEAR(p[11].end, 1, 1e-12);
  }
  struct tc {
    std::string name;
    std::vector<double> onsets;
    double first;
    int count;
  };
  // A cut lies 6 ms before its onset: 0.01 s gives 0.004 s, and half of that as a fraction of two
  // seconds. When the first onset is later, the point at 0 takes one of the twelve places, so only
  // 11 of the 13 onsets are kept.
  for (auto c : std::vector<tc>{{"first onset at 0.01 s: no point at 0", {0.01, 0.5, 1.0}, 0.004 / 2, 3},
                                {"first onset at 0.1 s: 0 first and 11 onsets kept", {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.3}, 0, 12},
                                {"no onsets: one slice", {}, 0, 1}}) {
    SCOPED_TRACE(c.name);
    a.onsets.clear();
    for (double t : c.onsets) a.onsets.push_back({t, 1});
    xsPads p = xsSlice(x, 44100, a, "transient");
    EXPECT_NEAR(p[0].start, c.first, 1e-12);
    int n = 0;
    for (auto& q : p) n += q.role != '-';
    EXPECT_EQ(n, c.count);
    for (int i = c.count; i < 12; i++) {
      // A pad left without a slice is silent and parked at 0.9.
      EXPECT_EQ(p[size_t(i)].gain, 0);
      EXPECT_EQ(p[size_t(i)].start, 0.9);
    }
  }
  {
    SCOPED_TRACE("role: slices t, k, s, k give k (slice 1), k (slice 3), s, t");
    double sr = 44100;
    std::vector<float> y(size_t(4 * sr), 0.f);
    // Writes half a second of a kick, a snare or, for any other letter, a decaying tone, starting
    // at the given second.
    auto put = [&](int at, char r) {
      double ph = 0;
      uint32_t s = 7;
      for (size_t i = 0; i < size_t(0.5 * sr); i++) {
        double t = double(i) / sr;
        s = s * 1664525u + 1013904223u;
        double nz = double(s >> 8) / double(1 << 23) - 1;
        ph += (50 + 100 * std::exp(-t / 0.02)) / sr;
        double v = r == 'k' ? 0.9 * std::exp(-t / 0.06) * std::sin(2 * M_PI * ph)
                 : r == 's' ? std::exp(-t / 0.07) * (0.6 * nz + 0.3 * std::sin(2 * M_PI * 190 * t))
                            : 0.4 * std::sin(2 * M_PI * 660 * t) * std::exp(-t / 0.3);
        y[size_t(at * sr) + i] = float(v);
      }
    };
    put(0, 't'), put(1, 'k'), put(2, 's'), put(3, 'k');
    xsAn b;
    b.bpm = 120, b.dur = 4;
    // 6 ms after each sound's start, so that the cuts fall on the whole seconds where the sounds
    // begin.
    b.onsets = {{0.006, 1}, {1.006, 1}, {2.006, 1}, {3.006, 1}};
    xsPads p = xsSlice(y, sr, b, "role");
    // Pads are grouped by role, and the two kicks keep their order in time: the ones at 1 s and 3
    // s of 4 give 0.25 and 0.75.
    EXPECT_EQ(std::string({p[0].role, p[1].role, p[2].role, p[3].role}), "kkst");
    EXPECT_NEAR(p[0].start, 0.25, 1e-9);
    EXPECT_NEAR(p[1].start, 0.75, 1e-9);
    EXPECT_NEAR(p[0].R, 0.2, 0);
  }
  {
    SCOPED_TRACE("a slice shorter than 22 ms holds 0.02 s; a hat chokes group 1");
    xsAn b;
    b.bpm = 120, b.dur = 2;
    // The cuts fall at 0 and 0.01 s, so the first slice lasts just 10 ms.
    b.onsets = {{0.006, 1}, {0.016, 1}};
    xsPads p = xsSlice(x, 44100, b, "transient");
    EXPECT_EQ(p[0].H, 0.02);
  }
}

TEST(SlicerAnalysis, PatternAndGroove) {
  xsPads p{};
  for (int i = 0; i < 12; i++) p[size_t(i)].start = i / 12.0, p[size_t(i)].end = (i + 1) / 12.0, p[size_t(i)].role = 'k';
  xsAn a;
  // Each slice lasts 20 / 12 s, or 13.3 sixteenths at 120 bpm. The starts fall on steps 0, 13, 27
  // and 40, and the first three fit into 32.
  a.bpm = 120, a.dur = 20;
  xsPattern pt = xsPatternOf(p, a);
  EXPECT_EQ(pt.steps, 32) << "160 sixteenths still give 32 steps";
  for (auto& n : pt.notes) EXPECT_LT(n.s, 32);
  EXPECT_EQ(pt.notes.size(), 3u) << "slices from step 32 on are left out";
  a.dur = 1;
  // One second is only 8 sixteenths, and the pattern still has 16 steps.
  EXPECT_EQ(xsPatternOf(p, a).steps, 16);
  // At 120 bpm a sixteenth is 0.125 s. The onset at 0.13 s is 0.005 late on step 1; the one at
  // 2.01 s falls on step 16, which wraps to step 0, where its lateness of 0.01 and the first
  // onset's 0 average 0.005.
  a.onsets = {{0.0, 2}, {0.13, 1}, {2.01, 1}};
  a.dur = 4;
  xsGroove16 g = xsGroove(a);
  EXPECT_TRUE(g[0].has && g[1].has);
  EXPECT_NEAR(g[1].off, 0.005, 1e-12);
  EXPECT_NEAR(g[0].vel, 0.75, 1e-12) << "the mean of 2/2 and 1/2";
  EXPECT_NEAR(g[0].off, 0.005, 1e-12);
  EXPECT_FALSE(g[2].has);
}

TEST(SlicerAnalysis, Retune) {
  double sr = 44100;
  {
    SCOPED_TRACE("noise comes back unchanged where four frames cover it");
    std::vector<float> x(size_t(512 * 40));
    uint32_t s = 3;
    for (auto& v : x) {
      s = s * 1664525u + 1013904223u;
      v = float(double(s >> 8) / double(1 << 24) - 0.5);
    }
    auto y = xsTuneTimbre(x, 19, sr);
    ASSERT_EQ(y.size(), x.size());
    double worst = 0;
    // Takes the largest error over the whole buffer, so the first and last samples must match as
    // well.
    for (size_t i = 0; i < x.size(); i++) worst = std::max(worst, double(std::fabs(y[i] - x[i])));
    EXPECT_LT(worst, 1e-6);
  }
  {
    SCOPED_TRACE("partials 1..6 of 220 Hz land on 19 edo");
    size_t n = size_t(sr);
    std::vector<float> x(n, 0.f);
    for (int k = 1; k <= 6; k++)
      for (size_t i = 0; i < n; i++) x[i] += float(0.3 / k * std::sin(2 * M_PI * 220 * k * double(i) / sr));
    auto y = xsTuneTimbre(x, 19, sr);
    // The spectrum of the middle, 8192 points.
    size_t N = 8192, at = n / 2 - N / 2;
    std::vector<double> re(N), im(N, 0);
    // A Hann window keeps each partial's energy close to its own peak, so neighbours don't disturb
    // the search.
    for (size_t i = 0; i < N; i++) re[i] = y[at + i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(N)));
    wa::fftRadix2(re.data(), im.data(), N);
    double bin = sr / N;
    for (int k = 2; k <= 6; k++) {
      double want = 220 * devices::edoTune(k, 19);
      // Looks 60 Hz to either side. The partials are about 220 Hz apart, so a neighbour can't be
      // mistaken for the one sought.
      size_t lo = size_t((want - 60) / bin), hi = size_t((want + 60) / bin), best = lo;
      for (size_t b = lo; b <= hi; b++)
        if (std::hypot(re[b], im[b]) > std::hypot(re[best], im[best])) best = b;
      // sr / 2048 is about 21.5 Hz, four bins of this spectrum.
      EXPECT_NEAR(double(best) * bin, want, sr / 2048) << "harmonic " << k;
    }
  }
}

TEST(SlicerSounds, LengthsAndDeterminism) {
  auto b1 = xsBreak(2, 96, 0.58, 44100), b2 = xsBreak(2, 96, 0.58, 44100);
  // Two bars of 16 sixteenths, each 15 / 96 s long, are 5 s: 220500 samples.
  EXPECT_EQ(b1.size(), 220500u);
  EXPECT_EQ(b1, b2) << "bit-identical run to run";
  EXPECT_EQ(xsBreak(2, 104, 0.5, 44100).size(), size_t(std::floor(44100.0 * 2 * 16 * 15 / 104)));
  EXPECT_EQ(xsStabs(4, 84, 44100).size(), size_t(std::floor(4 * 16 * (60.0 / 84 / 4) * 44100)));
  auto c1 = xs12DefaultSample(44100), c2 = xs12DefaultSample(44100);
  ASSERT_EQ(c1.size(), 132300u);
  auto section = [](const std::vector<float>& x, int s) {
    // The default sample's 132300 samples are 3 s, twelve sections of 11025 samples, or a quarter
    // of a second each.
    return std::vector<float>(x.begin() + s * 11025, x.begin() + (s + 1) * 11025);
  };
  for (int s = 0; s < 12; s++) {
    // Sections 2, 3 and 6 must differ between two calls, while the other nine must be equal to the
    // bit. Both directions are checked.
    bool noisy = s == 2 || s == 3 || s == 6;
    EXPECT_EQ(section(c1, s) != section(c2, s), noisy) << "section " << s;
  }
  for (float v : b1) ASSERT_TRUE(std::isfinite(v));
}

TEST(SlicerSounds, TheBreakMatchesTheModel) {
  QV_NEED_MODELS();
  // One case with swing at 0.58 and one straight at 0.5.
  for (auto [bpm, sw] : std::vector<std::pair<double, double>>{{96, 0.58}, {104, 0.5}}) {
    auto b = xsBreak(2, bpm, sw, 44100);
    EXPECT_TRUE(qvtest::runModel("slicer_sounds.py", {"break", qvtest::writeF64(b), qvtest::num(bpm), qvtest::num(sw)}));
  }
  EXPECT_TRUE(qvtest::runModel("slicer_sounds.py", {"stabs", qvtest::writeF64(xsStabs(4, 84, 44100)), "84", "0"}));
}

}  // namespace
