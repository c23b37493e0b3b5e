// The three-curtain synth: table builds against a direct sum of cosines and numpy's irfft, the silent and sine
// edge cases, the processor's rebuild rate, stealing, note ids, no allocation, and the device's
// first messages, drift, morph, saved-state round trips and hostile states.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <random>
#include <tuple>

#include "alloc_count.h"
#include "base/random.h"
#include "builtin/additive/rig.h"
#include "base/json.h"
#include "devices/patches.h"
#include <unistd.h>

using namespace additive;

namespace {

constexpr double pi = std::numbers::pi;

// Builds a note start with a fixed velocity of 0.8. An id of 0 stands for a live note; the
// stealing test passes nonzero ids to get triggered voices, which a note-off with id 0 does not
// release.
xoMsg on(double n, int64_t id = 0, double at = 0) {
  xoMsg m;
  m.t = xoKind::on;
  m.n = n;
  m.v = 0.8;
  m.id = id;
  m.at = at;
  return m;
}

// The table written as the sum of its harmonics, independent of any transform.
std::array<double, 1024> direct(const xoProc& pr, const xoVoice& v, int l) {
  std::array<double, 1024> t{};
  double F = pr.bm * v.f * pr.ratio[size_t(l)];
  // Harmonics stop at the lowest of three limits: 48 of them, 12 kHz, or 0.45 of the sample rate.
  // At 48 kHz the last is 21600 Hz, so 12 kHz wins: F = 300 gives 40 harmonics, F = 100 is capped
  // at 48, and F = 12200 gives none and a silent table.
  int N = int(std::min(48.0, std::floor(std::min(12000.0, 0.45 * pr.sr) / F)));
  std::vector<double> c(size_t(N) + 1, 0);
  double sum = 0;
  for (int i = 1; i <= N; i++) {
    // Places the harmonic on a logarithmic scale of 48 points, where 60 Hz is 0 and 12 kHz is 47.
    // About 849 Hz, the geometric middle, lands at 23.5 and so reads halfway between points 23 and
    // 24. Below 60 Hz g is negative and the level stays 0.
    double g = 47 * std::log(F * i / 60) / std::log(200.0), h = 0;
    if (g >= 0) {
      // Stopping at 46 keeps k + 1 inside the 48 points. At exactly 12 kHz g is 47, so k is 46 and
      // ph is 1, which reads the last point itself.
      int k = std::min(46, int(std::floor(g)));
      double ph = std::min(1.0, g - k);
      h = pr.E[size_t(l)][size_t(k)] + ph * (pr.E[size_t(l)][size_t(k) + 1] - pr.E[size_t(l)][size_t(k)]);
    }
    c[size_t(i)] = h * h / std::pow(i, 0.6);
    // Only curtain 0 has a floor under its fundamental, so a note with empty curtains still
    // sounds. The other two layers can go fully silent.
    if (l == 0 && i == 1) c[1] = std::max(c[1], 0.25);
    sum += c[size_t(i)] * c[size_t(i)];
  }
  // The table is scaled by the root of its summed squares, but never by less than 0.15. That
  // avoids dividing by zero and keeps faint curtains faint: a root of 0.1 ends at about 0.67
  // instead of being raised to 1.
  double norm = std::max(0.15, std::sqrt(sum));
  for (int i = 1; i <= N; i++) {
    float a = float(c[size_t(i)] / norm);
    // This cut has to agree with the engine's, because a harmonic just under 0.0001 is still far
    // larger than the 1e-6 tolerance the tables are compared with.
    if (a < 0.0001f) continue;
    // The shared phases are counted in table steps, 1024 to a turn, so an entry of 256 would shift
    // its harmonic by a quarter turn.
    double th = 2 * pi * xoPhases()[size_t(i)] / 1024;
    for (int s = 0; s < 1024; s++) t[size_t(s)] += a * std::cos(2 * pi * i * s / 1024 + th);
  }
  return t;
}

TEST(CurtainEngine, TablesAreTheSumOfTheirHarmonics) {
  std::mt19937 g(3);
  xoProc pr(48000, 1);
  // The curtains are filled before the note starts. The fixed generator seed makes a failure
  // repeat with the same values.
  for (auto& c : pr.E)
    for (auto& x : c) x = float(std::uniform_real_distribution<double>(0, 1)(g));
  pr.send(0, on(45));
  xoVoice& v = *pr.voices[0];
  for (int l = 0; l < 3; l++) {
    std::array<float, 1024> t{};
    pr.build(v, l, t);
    auto want = direct(pr, v, l);
    for (int s = 0; s < 1024; s++) ASSERT_NEAR(t[size_t(s)], want[size_t(s)], 1e-6) << l << " " << s;
  }
}

TEST(CurtainEngine, ZeroCurtainsGiveASineOrSilence) {
  xoProc pr(48000, 1);
  for (auto& c : pr.E) c.fill(0);
  pr.send(0, on(57));
  xoVoice& v = *pr.voices[0];
  std::array<float, 1024> t{};
  pr.build(v, 0, t);
  // With every level at 0 only the floor of 0.25 remains. Its norm is also 0.25, so the
  // fundamental comes out at amplitude 1 with its own start phase.
  for (int s = 0; s < 1024; s++)
    ASSERT_NEAR(t[size_t(s)], std::cos(2 * pi * s / 1024 + 2 * pi * xoPhases()[1] / 1024), 1e-5);
  for (int l = 1; l < 3; l++) {
    pr.build(v, l, t);
    for (float x : t) ASSERT_EQ(x, 0.f);
  }
  // Curtain 2 an octave up: silent once the note passes 6 kHz at 48 kHz.
  pr.E[2].fill(1);
  // Converts 6100 Hz to a fractional note number. Doubled it is 12200 Hz, past the 12 kHz limit,
  // so no harmonic fits. The curtain is full of ones, so the silence can only come from that limit
  // and not from empty levels.
  pr.send(0, on(69 + 12 * std::log2(6100 / 440.0)));
  pr.build(*pr.voices.back(), 2, t);
  for (float x : t) ASSERT_EQ(x, 0.f);
}

TEST(CurtainEngine, OneRebuildAQuantumStealingAndIds) {
  xoProc pr(48000, 1);
  for (int i = 0; i < 8; i++) pr.send(0, on(48 + i, i + 1));
  std::vector<float> l(128), r(128);
  for (int q = 0; q < 40; q++) {
    // Eight notes starting together all want tables at once. Comparing the counter around each
    // render shows that the work is spread out, with at most one build in any 128 frames.
    int64_t b = pr.builds;
    pr.render(l.data(), r.data(), 128, q * 128 / 48000.0);
    ASSERT_LE(pr.builds - b, 1);
  }
  // The note number is copied before the ninth note arrives, since that note takes the place of
  // the voice at the front. The new voice goes to the back and the count stays at 8.
  double oldest = pr.voices[0]->n;
  pr.send(0, on(70, 9));
  EXPECT_EQ(pr.voices.size(), 8u);
  EXPECT_NE(pr.voices[0]->n, oldest);
  EXPECT_EQ(pr.voices.back()->e, 0);
  xoMsg off;
  off.t = xoKind::off;
  off.n = 70;
  off.id = 0;
  pr.send(0, off);
  EXPECT_FALSE(pr.voices.back()->rel) << "a live note-off leaves a triggered voice";
  off.id = 9;
  pr.send(0, off);
  EXPECT_TRUE(pr.voices.back()->rel);
  // Counting starts only after the buffers exist and all the voices have been started, so it
  // covers rendering alone. The render times go on from quantum 40, where the earlier loop
  // stopped.
  qvtest::countThisThread(true);
  qvtest::allocCountStart();
  for (int q = 0; q < 200; q++) pr.render(l.data(), r.data(), 128, (40 + q) * 128 / 48000.0);
  EXPECT_EQ(qvtest::allocCountStop(), 0);
  qvtest::countThisThread(false);
}

// A far curtain at any ratio, backwards or past every harmonic, keeps the readers' phases in
// [0, 1), where the table reads are defined, and the output finite.
TEST(CurtainEngine, ReadersStayInTheirTablesAtAnyRatio) {
  // The tiny negative ratio probes the wrap at zero: a value just below 0 with 1 added can round
  // up to exactly 1 in low precision, which the half-open range excludes. The huge ratios give
  // steps whose fractional part is coarse or gone.
  for (double ratio : {-3.0, -1e-9, 0.0, 1e12, 1e300}) {
    xoProc pr(48000, 1);
    xoMsg env;
    env.t = xoKind::env;
    // The message sends the processor's own curtains back to it, so the last ratio is what varies
    // from run to run.
    env.e = pr.E;
    env.ratio = {1, 1, ratio};
    env.lvl = {1, 0.8, 0.5};
    pr.send(0, env);
    pr.send(0, on(70));
    std::vector<float> l(128), r(128);
    for (int q = 0; q < 400; q++) {
      pr.render(l.data(), r.data(), 128, q * 128 / 48000.0);
      // Checked after every quantum, so a phase that leaves the range briefly and returns is still
      // caught.
      for (auto& L : pr.voices[0]->layers) {
        ASSERT_TRUE(L.pl >= 0 && L.pl < 1) << ratio << " left at " << L.pl;
        ASSERT_TRUE(L.pr >= 0 && L.pr < 1) << ratio << " right at " << L.pr;
      }
      for (int f = 0; f < 128; f++) ASSERT_TRUE(std::isfinite(l[size_t(f)]) && std::isfinite(r[size_t(f)])) << ratio;
    }
  }
}

TEST(CurtainDevice, FirstMessagesDriftAndMorph) {
  qvtest::CurtainRig rig(2.5);
  // The offline context runs what the device sent at creation at once: "p", then the curtains.
  xoProc& p = *rig.d->proc;
  EXPECT_NEAR(p.ta, 0.2518, 1e-4);
  EXPECT_NEAR(p.tr, 0.9036, 1e-4);
  EXPECT_EQ(p.space, 0.5);
  EXPECT_EQ(p.ratio, (std::array<double, 3>{1, 1, 2}));
  EXPECT_EQ(p.lvl, (std::array<double, 3>{1, 0.8, 0.5}));
  EXPECT_EQ(p.E, rig.d->shown);
  // The label is the attack time in whole milliseconds: 0.2518 s reads as 252.
  EXPECT_EQ(rig.d->labels[2]->S, "swell 252 ms");
  auto d = rig.d;
  // The drift runs on what the processor renders: at full drift curtain 0 moves 1.8 bins a second
  // and curtain 1 1.05 bins the other way, with no panel frame at all.
  d->setCtl(0, 1);
  // At 48 kHz this is exactly 360 quanta of 128 frames. The expected drift is then 1.728 bins for
  // curtain 0 and -1.008 for curtain 1.
  rig.render(0.96);
  EXPECT_NEAR(p.clk, 0.96, 1e-9);
  EXPECT_NEAR(p.dq[0], 1.8 * 0.96, 1e-6);
  EXPECT_NEAR(p.dq[1], -1.05 * 0.96, 1e-6);
  rig.in->trigger(57, 0.8, rig.now(), 1);
  rig.render(0.02);
  curtains want{};
  // The expected curtains are worked out from the device's painted ones with the processor's own
  // drift and clock, and curtainsNow brings p.E up to that same clock before the two are compared
  // exactly.
  xoDrifted(d->src, p.dq, p.clk, want);
  p.curtainsNow();
  EXPECT_EQ(p.E, want) << "the sounding curtains are the painted ones moved on the processor's clock";
  // Randomize: the saved curtains are the new ones at once; the processor morphs to them over 0.8 s
  // of what it renders.
  d->randomize();
  EXPECT_EQ(d->src, d->morph.to);
  EXPECT_TRUE(p.morphing);
  // The two renders straddle the end of the morph: 0.4 s is still inside the 0.8 s, and 0.9 s in
  // total is past it, when the processor's base curtains must equal the saved ones.
  rig.render(0.4);
  EXPECT_TRUE(p.morphing);
  rig.render(0.5);
  EXPECT_FALSE(p.morphing);
  EXPECT_EQ(p.S, d->src);
  // A fresh start: the clock, the drift and any morph start again.
  d->randomize();
  rig.in->fresh(5);
  EXPECT_EQ(p.clk, 0);
  EXPECT_EQ(p.dq, (std::array<double, 3>{}));
  EXPECT_FALSE(p.morphing);
  xoDrifted(d->src, {}, 0, want);
  EXPECT_EQ(p.E, want);
}

TEST(CurtainDevice, SavedStateRoundTripsAndHostileStates) {
  // Text that does not parse to an object becomes an empty object, so the caller can always
  // dereference the result.
  auto parse = [](const std::string& s) {
    auto [v, ok] = base::parseJSON(s);
    return v.objP() ? v.objP() : base::newObj();
  };
  // The comparison is between two saved texts, not with the input. The first device may tidy what
  // it is given; loading its save into a second device and saving again must then change nothing.
  auto roundTrip = [&](const base::ObjP& s, const std::string& what) {
    qvtest::CurtainRig a(0.02), b(0.02);
    a.in->setParams(*s);
    std::string t1 = base::toJSON(base::Value(a.in->getParams()));
    b.in->setParams(*parse(t1));
    EXPECT_EQ(base::toJSON(base::Value(b.in->getParams())), t1) << what;
  };
  qvtest::CurtainRig rig(0.02);
  roundTrip(rig.in->defaults(), "defaults");
  if (const std::string* text = devices::embeddedPatches("xo-3"))
    for (auto& p : devices::parseFactory(*text)) roundTrip(p.params, p.name);
  base::rndSeed(3);
  qvtest::CurtainRig a(0.01), b(0.01);
  // The same two devices serve all 1000 rounds, so anything left in b from the round before and
  // not overwritten by the load would show as a difference.
  for (int i = 0; i < 1000; i++) {
    a.d->randomize();
    std::string t1 = base::toJSON(base::Value(a.in->getParams()));
    b.in->setParams(*parse(t1));
    ASSERT_EQ(base::toJSON(base::Value(b.in->getParams())), t1) << i;
  }
  // Each state is paired with a check of what the device holds after loading it. Four curtains
  // instead of three leave the defaults, and entries of the wrong type read as 0. Among the
  // controls, a non-number leaves 0.5 and 1.234 stops at 1.
  struct Case {
    std::string json;
    std::function<bool(const xo3Dev&)> ok;
  } cases[] = {
      {R"({"c":[[1],[2],[3],[4]]})", [](const xo3Dev& d) { return d.src == d.defs; }},
      {R"({"c":[1,[0.5],[[0.2]]]})", [](const xo3Dev& d) { return d.src[0][0] == 0 && d.src[1][0] == 0.5f && d.src[2][0] == 0; }},
      // Levels and ratios are taken as saved; a level past a float's range stops at its edge.
      {R"({"c":[[1e200],[-3],[1.5]]})",
       [](const xo3Dev& d) {
         return d.src[0][0] == std::numeric_limits<float>::max() && d.src[1][0] == -3 && d.src[2][0] == 1.5f;
       }},
      {R"({"farRatio":-1})", [](const xo3Dev& d) { return d.farRatio == -1; }},
      {R"({"farRatio":0})", [](const xo3Dev& d) { return d.farRatio == 0; }},
      {R"({"farRatio":1e9})", [](const xo3Dev& d) { return d.farRatio == 1e9; }},
      {R"({"farRatio":1e308})", [](const xo3Dev& d) { return d.farRatio == 1e308; }},
      {R"({"farRatio":0.1})", [](const xo3Dev& d) { return d.farRatio == 0.1; }},
      {R"({"p":[0.1,"x",1.234]})", [](const xo3Dev& d) { return d.ctl[0] == 0.1 && d.ctl[1] == 0.5 && d.ctl[2] == 1; }},
  };
  for (auto& c : cases) {
    qvtest::CurtainRig r(0.3, 44100);
    r.in->setParams(*parse(c.json));
    EXPECT_TRUE(c.ok(*r.d)) << c.json;
    // Loading a state is not enough: each one is also played and, where the device has a draw
    // function, drawn, so values kept as saved, such as a ratio of 1e308, go through the sound and
    // the panel too.
    r.in->trigger(60, 1, 0, 0.2);
    r.render(0.3);
    for (float x : r.buf->Ch[0]) ASSERT_TRUE(std::isfinite(x)) << c.json;
    if (r.in->draw) r.in->draw();
  }
  {
    std::string big = R"({"c":[[)";
    // A million levels are given for a curtain that holds 48. The load has to keep to the array,
    // whose last index is 47.
    for (int i = 0; i < 1000000; i++) big += i ? ",0.5" : "0.5";
    big += "],[],[]]}";
    qvtest::CurtainRig r(0.02);
    r.in->setParams(*parse(big));
    EXPECT_EQ(r.d->src[0][47], 0.5f);
  }
}

TEST(CurtainDevice, NotesPanicAndOfflineRenders) {
  for (double rate : {44100.0, 48000.0}) {
    qvtest::CurtainRig rig(1, rate);
    rig.in->trigger(53, 0.8, 0.02, 0.6);
    rig.render(1);
    // The window is in frames, 13230 to 26460 at 44.1 kHz. It opens at 0.3 s, after the note's
    // start at 0.02 s and the default attack of about 0.25 s.
    EXPECT_GT(rig.rms(0, int64_t(0.3 * rate), int64_t(0.6 * rate)), 0.005) << rate;
  }
  qvtest::CurtainRig rig(0.1);
  rig.in->noteOn(50, 0.8);
  // Key index 2 is note 50, so the drawn keys begin at note 48.
  EXPECT_TRUE(rig.d->keys->dn[2]);
  rig.sent.clear();
  // Repeating a note that is already held sends nothing. After the panic the same call sends one
  // message again.
  rig.in->noteOn(50, 0.8);
  EXPECT_TRUE(rig.sent.empty());
  rig.in->panic();
  EXPECT_FALSE(rig.d->keys->dn[2]);
  rig.sent.clear();
  rig.in->noteOn(50, 0.8);
  EXPECT_EQ(rig.sent.size(), 1u) << "a panic forgets held notes";
  rig.sent.clear();
  // A bend or note number that is not a number is dropped before it reaches the processor.
  rig.in->bend(NAN);
  rig.in->noteOn(NAN, 1);
  EXPECT_TRUE(rig.sent.empty());
}

// A bend of any finite size goes to the sound, however far past the keyboard's range (a channel's
// bend range may be wide); the sound it leaves behind, bent back to rest, is the note again.
TEST(CurtainDevice, EveryFiniteBendIsSentAndTheVoiceSurvivesTheLargest) {
  qvtest::CurtainRig rig(0.1);
  for (double b : {120.0, -200.0, 1e308}) {
    rig.sent.clear();
    rig.in->bend(b);
    ASSERT_EQ(rig.sent.size(), 1u) << b;
    EXPECT_EQ(rig.sent[0].t, xoKind::bend);
    EXPECT_EQ(rig.sent[0].n, b);
  }
  xoProc pr(48000, 1);
  pr.send(0, on(60));
  std::vector<float> l(128), r(128);
  int64_t q = 0;
  // Renders the given number of quanta and returns the left channel's root mean square. The
  // counter q lives outside, so time keeps moving forward from one call to the next.
  auto run = [&](int quanta) {
    double s = 0;
    for (int k = 0; k < quanta; k++, q++) {
      pr.render(l.data(), r.data(), 128, double(q) * 128 / 48000);
      for (float x : l) s += double(x) * x;
    }
    return std::sqrt(s / (128.0 * quanta));
  };
  run(800);  // past the attack
  const double rest = run(200);
  // A silent note would make the last comparison pass with zero against zero, so the resting level
  // must be audible first.
  ASSERT_GT(rest, 1e-3);
  xoMsg bend;
  bend.t = xoKind::bend;
  // Going from 1e308 to -1e308 is a change of 2e308, more than a double can hold, so code that
  // subtracts the two gets infinity. The closing 0 shows whether any of that stays in the smoothed
  // state.
  for (double b : {1e308, -1e308, 1e308, 0.0}) {
    bend.n = b;
    pr.send(0, bend);
    run(400);
  }
  EXPECT_TRUE(std::isfinite(pr.bs) && std::isfinite(pr.bm)) << pr.bs;
  EXPECT_NEAR(run(200), rest, 0.2 * rest) << "bent back to rest, the note sounds as before";
}

}  // namespace

namespace {

// Tables of seeded curtains at several notes, ratios and rates against numpy's irfft of the same
// bins, the start phases read through the engine's shared phase table.
TEST(CurtainEngine, TablesAreNumpysInverseTransformOfTheirBins) {
  const char* py = "/usr/bin/python3";
  if (std::system((std::string(py) + " -c 'import numpy' >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  std::mt19937 g(11);
  std::string lines, phases = "[";
  for (size_t i = 0; i < 64; i++) phases += (i ? "," : "") + std::to_string(xoPhases()[i]);
  phases += "]";
  for (double sr : {44100.0, 48000.0})
    for (double note : {28.0, 45.0, 69.0, 96.0}) {
      xoProc pr(sr, 1);
      for (auto& c : pr.E)
        for (auto& x : c) x = float(std::uniform_real_distribution<double>(0, 1)(g));
      // Low notes get the middle curtain an octave down and high ones a fifth up, so its ratio is
      // tried on both sides of 1.
      pr.ratio = {1, note < 50 ? 0.5 : 1.5, 2};
      pr.send(0, on(note));
      xoVoice& v = *pr.voices[0];
      std::string E = "[";
      for (size_t l = 0; l < 3; l++) {
        E += l ? ",[" : "[";
        for (size_t k = 0; k < 48; k++) E += (k ? "," : "") + base::jsNum(pr.E[l][k]);
        E += "]";
      }
      E += "]";
      for (int l = 0; l < 3; l++) {
        std::array<float, 1024> t{};
        pr.build(v, l, t);
        // Each table is written as one object on its own line, along with the pitch factors, rate,
        // curtains and phases it was built from, so the script can work out the bins from the line
        // alone.
        lines += "{\"E\":" + E + ",\"l\":" + std::to_string(l) + ",\"bm\":" + base::jsNum(pr.bm) +
                 ",\"f\":" + base::jsNum(v.f) + ",\"ratio\":" + base::jsNum(pr.ratio[size_t(l)]) +
                 ",\"sr\":" + base::jsNum(sr) + ",\"phases\":" + phases + ",\"table\":[";
        for (size_t s = 0; s < 1024; s++) lines += (s ? "," : "") + base::jsNum(t[s]);
        lines += "]}\n";
      }
    }
  // The process id in the name keeps test runs going on at the same time from overwriting each
  // other's file.
  auto path = std::filesystem::temp_directory_path() / ("qv-curtain-tables-" + std::to_string(getpid()) + ".jsonl");
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // script opens it.
  std::ofstream(path) << lines;
  std::string cmd = std::string(py) + " " + QV_ADDITIVE_REF + "/curtain_tables.py " + path.string();
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "the tables differ from numpy's";
  std::filesystem::remove(path);
}

}  // namespace

namespace {

// Two seconds of the processor against a numpy model of it: notes started and released, the
// curtains replaced mid-note (so the layers crossfade to new tables), at two rates. The events act
// at quantum starts, and each started voice's reader phases are read back for the model.
TEST(CurtainEngine, ProcessorMatchesTheNumpyModel) {
  const char* py = "/usr/bin/python3";
  if (std::system((std::string(py) + " -c 'import numpy' >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  std::string phases = "[";
  for (size_t i = 0; i < 64; i++) phases += (i ? "," : "") + std::to_string(xoPhases()[i]);
  phases += "]";
  for (double sr : {44100.0, 48000.0}) {
    SCOPED_TRACE(sr);
    std::mt19937 g{unsigned(sr)};
    auto curtainsJSON = [](const curtains& E) {
      std::string s = "[";
      for (size_t l = 0; l < 3; l++) {
        s += l ? ",[" : "[";
        for (size_t k = 0; k < 48; k++) s += (k ? "," : "") + base::jsNum(E[l][k]);
        s += "]";
      }
      return s + "]";
    };
    // Each call draws new curtains from the shared generator, so the order of the calls decides
    // the values, and the second message really does change the sound.
    auto envMsg = [&] {
      xoMsg m;
      m.t = xoKind::env;
      for (auto& c : m.e)
        for (auto& x : c) x = float(std::uniform_real_distribution<double>(0, 1)(g));
      m.ratio = {1, 0.5, 2};
      m.lvl = {1, 0.7, 0.4};
      return m;
    };
    xoProc pr(sr, 5);
    // Rounded down to whole quanta: 689 at 44.1 kHz and 750 at 48 kHz.
    const int quanta = int(2 * sr / 128);
    // (quantum, message)
    std::vector<std::pair<int, xoMsg>> plan;
    xoMsg p;
    p.t = xoKind::p, p.ta = 0.05, p.tr = 0.3, p.space = 0.6;
    plan.push_back({0, p});
    plan.push_back({0, envMsg()});
    // The second and third notes start one quantum apart, so their table builds overlap.
    for (auto [q, n, v] : std::vector<std::tuple<int, double, double>>{{0, 45, 0.9}, {40, 52, 0.6}, {41, 64, 0.8}}) {
      xoMsg m;
      m.t = xoKind::on, m.n = n, m.v = v;
      plan.push_back({q, m});
    }
    plan.push_back({int(0.8 * sr / 128), envMsg()});
    xoMsg off;
    off.t = xoKind::off, off.n = 45;
    plan.push_back({int(1.2 * sr / 128), off});

    std::string events;
    std::vector<float> l(size_t(quanta) * 128), r(size_t(quanta) * 128);
    size_t next = 0;
    for (int q = 0; q < quanta; q++) {
      for (; next < plan.size() && plan[next].first == q; next++) {
        const xoMsg& m = plan[next].second;
        // The message takes effect at once, before this quantum is rendered.
        pr.handle(m);
        std::string ev = "{\"q\":" + std::to_string(q);
        switch (m.t) {
          case xoKind::p:
            ev += ",\"t\":\"p\",\"ta\":" + base::jsNum(m.ta) + ",\"tr\":" + base::jsNum(m.tr) + ",\"space\":" + base::jsNum(m.space);
            break;
          case xoKind::env:
            ev += ",\"t\":\"env\",\"e\":" + curtainsJSON(m.e) + ",\"ratio\":[" + base::jsNum(m.ratio[0]) + "," +
                  base::jsNum(m.ratio[1]) + "," + base::jsNum(m.ratio[2]) + "],\"lvl\":[" + base::jsNum(m.lvl[0]) + "," +
                  base::jsNum(m.lvl[1]) + "," + base::jsNum(m.lvl[2]) + "]";
            break;
          case xoKind::off: ev += ",\"t\":\"off\",\"n\":" + base::jsNum(m.n) + ",\"id\":0"; break;
          default: {
            // A started note is the last voice in the list. Its reader phases have to be taken
            // here, before the render below moves them on.
            const xoVoice& v = *pr.voices.back();
            ev += ",\"t\":\"on\",\"n\":" + base::jsNum(m.n) + ",\"v\":" + base::jsNum(m.v) + ",\"id\":0,\"pl\":[";
            for (size_t k = 0; k < 3; k++) ev += (k ? "," : "") + base::jsNum(v.layers[k].pl);
            ev += "],\"pr\":[";
            for (size_t k = 0; k < 3; k++) ev += (k ? "," : "") + base::jsNum(v.layers[k].pr);
            ev += "]";
          }
        }
        events += (events.empty() ? "" : ",") + ev + "}";
      }
      pr.render(l.data() + size_t(q) * 128, r.data() + size_t(q) * 128, 128, q * 128 / sr);
    }
    std::string out = "{\"sr\":" + base::jsNum(sr) + ",\"quanta\":" + std::to_string(quanta) + ",\"phases\":" + phases +
                      ",\"events\":[" + events + "],\"out\":[";
    // All the left samples are written first, then all the right ones, in a single array of twice
    // quanta times 128 values.
    for (size_t i = 0; i < l.size(); i++) out += (i ? "," : "") + base::jsNum(l[i]);
    for (float x : r) out += "," + base::jsNum(x);
    out += "]}";
    auto path = std::filesystem::temp_directory_path() / ("qv-curtain-proc-" + std::to_string(getpid()) + ".json");
    std::ofstream(path) << out;
    std::string cmd = std::string(py) + " " + QV_ADDITIVE_REF + "/curtain_proc.py " + path.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "the output differs from the model";
    std::filesystem::remove(path);
  }
}

}  // namespace
