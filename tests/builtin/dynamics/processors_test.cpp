// The processors quantum by quantum: gain laws, long counters and read positions.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "builtin/dynamics/dynamics.h"

using namespace dyn;

namespace {

// Drives a Proc by hand: one stereo input (and key) port and one stereo output.
struct Bench {
  // The arrays stay in place between runs, so an input written once is presented again on the next
  // quantum until a test changes it.
  float in[2][wa::Quantum] = {}, key[2][wa::Quantum] = {}, out[2][wa::Quantum] = {};
  // These channel counts are what the ports report, whatever the arrays hold. With keyN at 0 the
  // key port exists but carries no channels.
  int inN = 2, keyN = 0;
  double t = 0;
  // Processes one quantum and moves t on by its length at sr. Passing 1 for inputs leaves the key
  // port out altogether, while 2 includes it even when it has no channels.
  void run(wa::Proc& p, int inputs, double sr = 48000) {
    wa::Port ports[2];
    ports[0].ch[0] = in[0], ports[0].ch[1] = in[1], ports[0].n = inN;
    ports[1].ch[0] = key[0], ports[1].ch[1] = key[1], ports[1].n = keyN;
    wa::Port o;
    o.ch[0] = out[0], o.ch[1] = out[1], o.n = 2;
    // Clearing first means a processor that writes nothing reads back as silence, not as the
    // previous quantum's output.
    for (auto& c : out) std::fill(std::begin(c), std::end(c), 0.f);
    p.Process(std::span<const wa::Port>(ports, size_t(inputs)), std::span<const wa::Port>(&o, 1), t);
    t += wa::Quantum / sr;
  }
  void fill(float v) {
    for (auto& c : in) std::fill(std::begin(c), std::end(c), v);
  }
  bool finite() const {
    for (auto& c : out)
      for (float v : c)
        if (!std::isfinite(v)) return false;
    return true;
  }
};

TEST(PressGain, KneeUpwardFadeAndCaps) {
  // The rows follow from these numbers. Ratio 4 above -20 dB gives a slope of 1 - 1/4 = 0.75, and
  // ratio 2 below -40 dB gives 1 - 1/2 = 0.5. The knee is 6 dB wide, so at its centre the
  // overshoot counts as 3 * 3 / (2 * 6) = 0.75 dB, a gain of -0.5625 dB, and -24 dB lies just
  // outside it.
  xb3B b{-20, 4, -40, 2, 10, 100, 0, false, false};
  struct Row {
    const char* name;
    double L, down, up, want;
  };
  for (Row r : {
           Row{"below the knee", -24, 1, 0, 0},
           Row{"knee centre", -20, 1, 0, -(0.75) * 9 / 12},
           Row{"above the knee", -10, 1, 0, -0.75 * 10},
           Row{"down scales", -10, 0.5, 0, -0.375 * 10},
           Row{"-80 dB gets no lift however low", -80, 0, 1, 0},
           Row{"-69 dB weighted by one half", -69, 0, 1, 0.5 * std::min(24.0, 29 * 0.5)},
           Row{"from -60 dB fully", -60, 0, 1, 10},
           Row{"at the upward threshold nothing", -40, 0, 1, 0},
       }) {
    SCOPED_TRACE(r.name);
    EXPECT_NEAR(xb3Gain(b, r.L, r.down, r.up), r.want, 1e-12);
  }
  xb3B steep{-20, 4, -30, 10, 10, 100, 0, false, false};
  // The level is 30 dB under the threshold and ratio 10 asks for 27 dB. The cap cuts that to 24
  // before up halves it; scaling first would give 13.5 instead of 12.
  EXPECT_NEAR(xb3Gain(steep, -60, 0, 0.5), 12, 1e-12) << "the lift stops at 24 dB times up";
}

TEST(PressFix, ClampsInTheGivenOrder) {
  xb3P p = xb3Factory();
  p.X1 = 0;
  p.X2 = 1e308;
  // NaN fails every ordered comparison, so a clamp has to be written to catch it; here it must
  // land on the lower bound.
  p.B[0].Td = NAN;
  p.B[0].Tu = 5;
  p.B[1].Rd = 0;
  p.B[2].A = -1;
  xb3Fix(p);
  EXPECT_EQ(p.X1, 30);
  EXPECT_EQ(p.X2, 16000);
  EXPECT_EQ(p.B[0].Td, -60);
  EXPECT_EQ(p.B[0].Tu, -61) << "Tu at most Td - 1, after Td fell to -60";
  EXPECT_EQ(p.B[1].Rd, 1);
  EXPECT_EQ(p.B[2].A, 0.1);
}

TEST(HushReduction, SixToOneWithAFourDecibelKnee) {
  xs6P p;
  p.Thr = 0.5, p.Range = 1;
  xs6Work m = xs6Map(p);
  // At the threshold a 4 dB knee counts 2 * 2 / (2 * 4) = 0.5 dB of overshoot, and ratio 6 removes
  // 5/6 of it.
  EXPECT_NEAR(xs6Red(m, m.thr), 0.5 * 5.0 / 6, 1e-12);
  EXPECT_NEAR(xs6Red(m, m.thr), 0.42, 0.005);
  EXPECT_NEAR(xs6Red(m, m.thr + 12), 10, 1e-12);
  EXPECT_EQ(xs6Red(m, m.thr - 2), 0);
  p.Range = 0.25;
  // Uncapped, 30 dB over the threshold would give 30 * 5 / 6 = 25 dB, so the 6 here comes from the
  // range alone.
  EXPECT_EQ(xs6Red(xs6Map(p), m.thr + 30), 6) << "never more than the range";
  EXPECT_NEAR(xs6Map(xs6P{}).k, 0.856, 0.001);
}

TEST(HushLookAhead, ReadsTheFrameWrittenLookAheadFramesEarlier) {
  for (double sr : {44100.0, 48000.0, 768000.0}) {
    SCOPED_TRACE(sr);
    xs6Proc p;
    p.sr = sr;
    p.ok = true;
    p.on = false;
    Bench b;
    int64_t frame = 0;
    std::vector<float> got;
    for (int q = 0; q < 12; q++) {
      // Frames are numbered from 1, so a 0 in the output can only be the initial silence of the
      // line.
      for (int i = 0; i < wa::Quantum; i++) b.in[0][i] = b.in[1][i] = float(++frame);
      b.run(p, 1, sr);
      got.insert(got.end(), b.out[0], b.out[0] + wa::Quantum);
    }
    int la = xs6LA(sr);
    // Output i carries input frame i - la + 1: at 48000 Hz, where la is 96, got[96] is 1. The 1536
    // frames rendered are several times the longest look-ahead, 511.
    for (size_t i = size_t(la); i < got.size(); i++) ASSERT_EQ(got[i], float(i - size_t(la) + 1)) << i;
    for (int i = 0; i < la; i++) EXPECT_EQ(got[size_t(i)], 0.f);
  }
  EXPECT_EQ(xs6LA(48000), 96);
  EXPECT_EQ(xs6LA(44100), 88);
  // The other two rates give 2 ms rounded down; here that would be 1536 frames, so a fixed upper
  // limit applies.
  EXPECT_EQ(xs6LA(768000), 511);
}

TEST(GateLookAhead, StaysInsideTheLineAtAnyRateAndSetting) {
  xg2P p;
  EXPECT_EQ(xg2Look(p, 48000), 192);
  p.Look = 1e308;
  EXPECT_EQ(xg2Look(p, 48000), 480);
  // The 480 frames above are 10 ms, which would be 7680 frames at this rate, so a limit in
  // milliseconds alone is not enough.
  EXPECT_LT(xg2Look(p, 768000), 2048);
  p.Look = NAN;
  EXPECT_EQ(xg2Look(p, 48000), 0);
}

// Counters that run for the whole life of a device start near 2^31 here, as after hours of play.
TEST(LongCounters, NothingGoesNegativeOrOutOfItsTable) {
  Bench b;
  // A period of 16 frames divides the quantum evenly, so the square wave runs on unbroken when the
  // same buffer is replayed.
  for (int i = 0; i < wa::Quantum; i++) b.in[0][i] = b.in[1][i] = (i % 16 < 8) ? 0.5f : -0.5f;
  {
    xg2Proc g;
    g.ok = true;
    g.p.Trig = 1;
    g.p.Thr = 0;  // always open
    g.since = (int64_t(1) << 31) - 64;
    for (int q = 0; q < 8; q++) b.run(g, 2);
    EXPECT_TRUE(b.finite());
    EXPECT_GE(g.kk, 0);
    EXPECT_LE(g.kk, 15);
    EXPECT_GE(g.since, 0);
  }
  {
    xv4Proc v;
    v.ok = true;
    v.k = (int64_t(1) << 31) - 5;
    for (int q = 0; q < 8; q++) b.run(v, 2);
    EXPECT_TRUE(b.finite());
    EXPECT_GE(v.k, 0);
  }
  // The two starts sit just before the points where a 32-bit counter would turn negative if
  // signed, or return to zero if unsigned.
  for (int64_t start : {(int64_t(1) << 31) - 2, (int64_t(1) << 32) - 1}) {
    xb3Proc x;
    x.ok = true;
    x.p = xb3Factory();
    x.n = start;
    xcProc c;
    c.n = start;
    xs6Proc s;
    s.ok = true;
    s.n = start;
    for (int q = 0; q < 8; q++) {
      b.run(x, 2);
      EXPECT_TRUE(b.finite());
      b.run(c, 2);
      EXPECT_TRUE(b.finite());
      b.run(s, 1);
      EXPECT_TRUE(b.finite());
    }
    EXPECT_GT(x.n, start);
  }
}

TEST(SilentPorts, ReadAsSilenceAndTheDelayLinesDrain) {
  Bench b;
  xwProc w(48000);
  b.in[0][0] = b.in[1][0] = 0.5f;
  b.run(w, 1);
  b.inN = 0;  // the source fell silent: the port carries no channels
  b.run(w, 1);
  // The sample entered at frame 0 and leaves at frame 240, which is index 112 of the second
  // quantum.
  EXPECT_EQ(b.out[0][240 - wa::Quantum], 0.5f) << "the sample leaves after the look-ahead";
  xg2Proc g;
  b.run(g, 2);
  for (float v : b.out[0]) EXPECT_EQ(v, 0.f) << "silent before the first settings";
}

TEST(GateHysteresis, HoldRestartsWhenTheKeyRisesAgain) {
  xg2Proc g;
  g.ok = true;
  g.p.Look = 0;
  g.p.Sclo = 20;
  g.p.Schi = 20000;
  Bench b;
  auto tone = [&](float a) {
    for (int i = 0; i < wa::Quantum; i++) b.in[0][i] = b.in[1][i] = a * float(std::sin(2 * M_PI * 1000 * i / 48000.0));
  };
  tone(0.5f);
  for (int q = 0; q < 10; q++) b.run(g, 2);
  ASSERT_TRUE(g.open);
  tone(0);
  // Counts the quanta since the tone stopped. The limit of 200, about half a second, keeps a gate
  // that never closes from hanging the test.
  int q = 0;
  while (g.open && q < 200) b.run(g, 2), q++;
  // The bound below works out as 0.02 * 3.108 + 0.015 = 0.0772 s, or 3704 frames, less two quanta
  // of slack. The gate must therefore stay open for at least 27 quanta.
  EXPECT_FALSE(g.open);
  // the envelope falls at 20 ms from -6 dB to the close level (-33 dB), then 15 ms of hold
  EXPECT_GT(q * 128, int(48000 * (0.02 * std::log(std::pow(10.0, 27 / 20.0)) + 0.015)) - 256);
}

}  // namespace

// The state readers' fuzz checks over a seeded corpus of written, mangled and hostile texts (the
// libFuzzer target runs the same checks on open-ended input).
#include "../../../fuzz/builtin/dynamics/state_check.h"

namespace {

TEST(StateReaders, HoldTheirRangesAndRoundTripOnAnyText) {
  std::vector<std::string> seeds = {
      dyn::xb3StateJSON(dyn::xb3Factory()), dyn::xg2StateJSON(dyn::xg2P{}), dyn::xv4StateJSON(dyn::xv4P{}),
      dyn::xs6StateJSON(dyn::xs6P{}), R"([{"f":5,"g":1e308,"q":0,"shape":"shelf"},{"f":null},3,"x"])",
      R"({"X1":1e308,"X2":-1e308,"B":[{"Td":1e308,"Tu":-1e308,"Rd":0,"Ru":-5,"A":0,"R":1e308,"G":null},5,[]]})",
      R"({"Schi":1e-300,"Sclo":1e308,"Look":1e308,"Trig":1e308,"Steps":[1e308,-1e308,"x",null,true]})",
      R"({"Mode":5.5,"Steps":[2,-2]})", R"({"Mode":-0.0,"Width":1e-300,"Listen":1})", R"({"Width":1e308,"Mode":1})"};
  // A fixed seed yields the same mangled texts on every run, so a failure can be repeated.
  std::mt19937_64 g(31);
  // Drawing on JSON punctuation, number characters and letters from the keys and literals keeps
  // many edits close to valid input.
  const std::string alphabet = "{}[]:,\"0123456789.-e+ XTSMBWLwnulltrfas";
  for (auto& s : seeds) dynfuzz::checkState(s);
  for (int i = 0; i < 20000; i++) {
    std::string t = seeds[g() % seeds.size()];
    int edits = 1 + int(g() % 4);
    // An erase can empty the text, and the modulo by its size would then divide by zero.
    for (int e = 0; e < edits && !t.empty(); e++) {
      size_t at = g() % t.size();
      switch (g() % 3) {
        case 0: t[at] = alphabet[g() % alphabet.size()]; break;
        // Near the end of the text, erase removes only the characters that are left.
        case 1: t.erase(at, 1 + g() % 3); break;
        default: t.insert(at, 1, alphabet[g() % alphabet.size()]);
      }
    }
    dynfuzz::checkState(t);
  }
}

}  // namespace
