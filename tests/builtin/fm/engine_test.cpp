// The FM synth's gene code and processor: the Part's cases, the decoder and descriptions of many
// codes against the model in ref/, renders against the model, the echo, the voice rules and the
// allocation-free render path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "alloc_count.h"
#include "base/random.h"
#include "builtin/fm/fm.h"
#include "builtin/time/model.h"

using namespace fm;

namespace {

genes code(const char* t) { return *xhParseCode(t); }

std::vector<std::string> describeAll(const genes& g) {
  std::vector<std::string> v;
  for (int i = 0; i < 16; i++) v.push_back(xhDescribe(i, g));
  return v;
}

std::string joined(const genes& g) {
  std::string s;
  for (int i = 0; i < 16; i++) s += (i ? "; " : "") + xhDescribe(i, g);
  return s;
}

TEST(GeneCode, TheDefaultCodeDecodesAndDescribesAsGiven) {
  xhQ q = xhDecode(defaultGenes());
  struct {
    double got, want;
  } f[] = {{q.rA, 1},        {q.dA, 1.4237},     {q.rB, 3.5},       {q.dB, 0.5059},  {q.beta, 0.2008},
           {q.bite, 0.7529}, {q.tb, 0.1698},     {q.lfoRate, 0.7431}, {q.lfoDepth, 0.1333}, {q.ta, 0.002},
           {q.td, 1.3892},   {q.sl, 0.1882},     {q.tr, 0.2268},    {q.cut, 5.0915}, {q.Q, 0.7260},
           {q.cents, 7.559}, {q.width, 0.6514},  {q.send, 0.1134}};
  for (auto& x : f) EXPECT_NEAR(x.got, x.want, 1e-4);
  EXPECT_EQ(joined(defaultGenes()),
            "x 1; 45%; x 3.5; 50%; 13%; 75%; 170 ms; 0.7 hz  13%; 2 ms; 1.4 s; 19%; 227 ms; x 34.1 of note; q 0.7; 7.6 cents; 38%");
  genes z{}, full{};
  full.fill(255);
  EXPECT_EQ(joined(z), "x 0.5; 0%; x 1; 0%; 0%; 0%; 30 ms; 0.3 hz  0%; 2 ms; 50 ms; 0%; 30 ms; x 1.8 of note; q 0.6; 0.0 cents; 0%");
  EXPECT_EQ(joined(full),
            "x 14; 100%; x 13; 100%; 100%; 100%; 3.0 s; 9.0 hz  100%; 1.5 s; 10.0 s; 100%; 3.0 s; x 89.0 of note; q 8.6; 30.0 cents; 100%");
  EXPECT_EQ(xhDescribe(99, full), xhDescribe(15, full));
  EXPECT_EQ(xhDescribe(-1, full), xhDescribe(15, full));
  // The low digit of the ratio genes changes neither the sound nor the text.
  genes a = z, b = z;
  a[0] = 0x10, b[0] = 0x1f;
  EXPECT_EQ(xhDecode(a).rA, xhDecode(b).rA);
  EXPECT_EQ(xhDescribe(0, a), xhDescribe(0, b));
}

TEST(GeneCode, ParsesOnlyThirtyTwoDigits) {
  struct {
    std::string text;
    bool code;
  } cases[] = {
      {"1073b08020c0604200a03070c0208060", true},
      {"10-73-B0-80 20C0 6042 00a0 3070 c020 8060", true},
      {"1073b08020c0604200a03070c020806", false},
      {"1073b08020c0604200a03070c02080600", false},
      {"", false},
      {"0x10 0x73 0xb0 0x80 0x20 0xc0 0x60 0x42 0x00 0xa0 0x30 0x70 0xc0 0x20 0x80 0x60", false},
      {std::string(1 << 20, 'g'), false},
      {std::string("\xff\xfe\x00", 3), false},
  };
  for (auto& c : cases) {
    auto g = xhParseCode(c.text);
    EXPECT_EQ(bool(g), c.code) << c.text.substr(0, 50);
    if (g) {
      EXPECT_EQ(*g, defaultGenes());
    }
  }
  EXPECT_EQ(xhCodeText(defaultGenes()), defaultCode);
}

TEST(GeneCode, HzTextAndMutation) {
  EXPECT_EQ(hzText(9.96), "10.0 hz");
  EXPECT_EQ(hzText(999.6), "1000 hz");
  EXPECT_EQ(hzText(1000), "1.0 khz");
  EXPECT_EQ(hzText(0.7431), "0.7 hz");
  base::rndSeed(3);
  genes g = defaultGenes();
  EXPECT_EQ(xhMutated(g, 0), g);
  // At rate 1 every gene is redrawn within ±255 and clamped: the values gather at the ends.
  int ends = 0, moved = 0;
  for (int r = 0; r < 200; r++) {
    genes m = xhMutated(g, 1);
    for (size_t i = 0; i < 16; i++) {
      EXPECT_GE(m[i], 0);
      EXPECT_LE(m[i], 255);
      ends += m[i] == 0 || m[i] == 255;
      moved += m[i] != g[i];
    }
  }
  EXPECT_GT(ends, 200 * 16 / 4);
  EXPECT_GT(moved, 200 * 16 * 9 / 10);
  EXPECT_EQ(xhMutated(g, std::numeric_limits<double>::quiet_NaN()), g);
  EXPECT_EQ(geneValue(-3), 0);
  EXPECT_EQ(geneValue(300), 255);
  EXPECT_EQ(geneValue(12.5), 13);
}

TEST(GeneCode, DecoderAndTextsMatchTheModel) {
  QV_NEED_MODELS();
  std::vector<genes> codes;
  genes z{}, full{};
  full.fill(255);
  codes = {defaultGenes(), z, full};
  std::mt19937 r(500);
  for (int i = 0; i < 500; i++) {
    genes g;
    for (auto& v : g) v = int(r() % 256);
    codes.push_back(g);
  }
  std::vector<double> flat, recs;
  std::string texts;
  for (auto& g : codes) {
    for (int v : g) flat.push_back(v);
    xhQ q = xhDecode(g);
    for (double x : {q.rA, q.dA, q.rB, q.dB, q.beta, q.bite, q.tb, q.lfoRate, q.lfoDepth, q.ta, q.td, q.sl, q.tr,
                     q.cut, q.Q, q.cents, q.width, q.send})
      recs.push_back(x);
    for (auto& t : describeAll(g)) texts += t + "\n";
  }
  std::string tp = qvtest::tmpFile("texts");
  std::ofstream(tp) << texts;
  EXPECT_TRUE(qvtest::runModel("fm_model.py", {"genes", qvtest::writeF64(flat), qvtest::writeF64(recs), tp}));
}

// ---- the processor ----

struct rig {
  xhProc p;
  double sr;
  int64_t frame = 0;
  explicit rig(double rate = 48000) : p(rate), sr(rate) {}
  // Renders quanta; returns left and right.
  std::pair<std::vector<float>, std::vector<float>> run(int quanta) {
    std::vector<float> L(size_t(quanta) * 128, 0.f), R(L.size(), 0.f);
    for (int q = 0; q < quanta; q++) {
      p.render(L.data() + 128 * q, R.data() + 128 * q, 128, double(frame) / sr);
      frame += 128;
    }
    return {L, R};
  }
  double now() const { return double(frame) / sr; }
};

const char* telling[] = {"107af06500cc88c000ac3396bc1d6851", "a098000000ff00c0002a0036bc1d0040",
                         "4072a0a130339c76aab299cc8e31aebf", "7088908740cc43c0007f0080a531728f"};

TEST(FmProcessor, RendersMatchTheModel) {
  QV_NEED_MODELS();
  std::vector<genes> cs = {defaultGenes()};
  for (auto* t : telling) cs.push_back(code(t));
  const int frames = 128 * 120;  // 0.32 s: attack, release and the first echo repeat
  std::vector<double> cases, outs;
  for (auto& g : cs)
    for (double n : {36.0, 60.0, 84.0})
      for (double v : {0.5, 1.0}) {
        rig r;
        r.p.schedule({n, v, 0, 0.15, xhDecode(g)});
        auto [L, R] = r.run(frames / 128);
        for (int x : g) cases.push_back(x);
        cases.insert(cases.end(), {n, v, 0.15});
        outs.insert(outs.end(), L.begin(), L.end());
        outs.insert(outs.end(), R.begin(), R.end());
      }
  EXPECT_TRUE(qvtest::runModel("fm_model.py", {"render", qvtest::writeF64(cases), qvtest::writeF64(outs),
                                               std::to_string(frames), "48000"}));
}

TEST(FmProcessor, TheEchoRepeatsLeftThenRightAtPointFortyFive) {
  rig r;
  // One sample into the send bus stands for a voice: left after 0.27 s, right 0.36 s later.
  std::vector<float> L(128, 0.f), R(128, 0.f);
  r.p.S.fill(0);
  r.p.dl[0] = 0.5f;  // as if the send had written it at w = 0
  r.p.w = 1;
  r.frame = 128;
  auto [l, rr] = r.run(335);  // up to the third repeat (left again, 43199)
  size_t first = 12960 - 1, second = first + 17280;
  for (size_t i = 0; i < l.size(); i++) {
    float wantL = i == first ? std::tanh(0.5f) : 0.f;
    float wantR = i == second ? std::tanh(0.5f * 0.45f) : 0.f;
    ASSERT_NEAR(l[i], wantL, 1e-6) << i;
    ASSERT_NEAR(rr[i], wantR, 1e-6) << i;
  }
}

TEST(FmProcessor, VoiceRules) {
  xhQ held = xhDecode(defaultGenes());
  held.sl = 0.5;
  const double inf = std::numeric_limits<double>::infinity();
  struct step {
    const char* what;
    std::function<void(rig&)> act;
    std::function<void(rig&)> check;
  };
  std::vector<step> cases = {
      {"the ninth voice cuts the oldest",
       [&](rig& r) {
         for (int i = 0; i < 9; i++) r.p.on(40 + i, 1, inf, held);
       },
       [](rig& r) {
         ASSERT_EQ(r.p.voices.size(), 8u);
         EXPECT_EQ(r.p.voices.front().n, 41);
         for (auto& v : r.p.voices) EXPECT_FALSE(v.rel);
       }},
      {"a repeated pitch releases the older",
       [&](rig& r) {
         r.p.on(60, 1, inf, held);
         r.run(2);
         r.p.on(60, 1, inf, held);
         r.run(1);
       },
       [](rig& r) {
         ASSERT_EQ(r.p.voices.size(), 2u);
         EXPECT_TRUE(r.p.voices[0].rel);
         EXPECT_FALSE(r.p.voices[1].rel);
       }},
      {"a release message leaves scheduled voices",
       [&](rig& r) {
         r.p.schedule({60, 1, 0, 10, held});
         r.p.on(62, 1, inf, held);
         r.run(1);
         r.p.release(60);
         r.p.release(62);
         r.run(1);
       },
       [](rig& r) {
         ASSERT_EQ(r.p.voices.size(), 2u);
         EXPECT_EQ(r.p.voices[0].n, 62);
         EXPECT_TRUE(r.p.voices[0].rel);
         EXPECT_FALSE(r.p.voices[1].rel);
       }},
      {"a 0.1 s note releases at the first quantum from its end",
       [&](rig& r) { r.p.schedule({60, 1, 0, 0.1, held}); },
       [](rig& r) {
         // 0.1 s is frame 4800; quanta start at multiples of 128: 4864 is the first at or after.
         while (r.frame < 4864) {
           r.run(1);
           ASSERT_FALSE(r.p.voices.empty());
           ASSERT_FALSE(r.p.voices[0].rel) << r.frame;
         }
         r.run(1);
         EXPECT_TRUE(r.p.voices[0].rel);
       }},
      {"a note inside the next quantum starts at its first frame",
       [&](rig& r) {
         r.run(2);
         r.p.schedule({60, 1, r.now() + 100 / 48000.0, 1, held});
       },
       [](rig& r) {
         auto [L, R] = r.run(1);
         ASSERT_EQ(r.p.voices.size(), 1u);
         EXPECT_NE(L[1], 0.f);
       }},
      {"a sustain under .001 ends alone while held",
       [&](rig& r) {
         xhQ q = held;
         q.sl = 0.0001;
         q.td = 0.05;
         r.p.on(60, 1, inf, q);
       },
       [](rig& r) {
         r.run(100);
         EXPECT_TRUE(r.p.voices.empty());
       }},
      {"panic releases everything and drops pending notes",
       [&](rig& r) {
         r.p.on(60, 1, inf, held);
         r.p.schedule({62, 1, 5, 1, held});
         r.p.panic();
       },
       [](rig& r) {
         EXPECT_TRUE(r.p.pending.empty());
         ASSERT_EQ(r.p.voices.size(), 1u);
         EXPECT_TRUE(r.p.voices[0].rel);
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    rig r;
    c.act(r);
    c.check(r);
  }
}

// A note stamped for the first frame of a quantum starts, and one ending there ends, in that
// quantum whether its stamp comes out a hair under or over the quantum's time: an export starts
// at a different clock time each run, and the same song must render the same.
TEST(FmProcessor, NotesOnAQuantumEdgeFallInThatQuantumWhereverTheClockStands) {
  const xhQ q = xhDecode(defaultGenes());
  const double inf = std::numeric_limits<double>::infinity();
  for (int64_t start : {int64_t(0), int64_t(48000) * 1000 + 128 * 7, int64_t(48000) * 86400})
    for (double hair : {-1e-11, 0.0, 1e-11}) {
      SCOPED_TRACE("from frame " + std::to_string(start) + ", " + std::to_string(hair) + " s off");
      rig r;
      r.frame = start;
      // The edge as the transport would compute it: the start time plus a length in seconds.
      const double edge = r.now() + 128 / r.sr + hair;
      r.p.schedule({60, 1, edge, inf, q});
      r.p.on(62, 1, edge, q);
      r.run(1);
      ASSERT_EQ(r.p.voices.size(), 1u);
      EXPECT_FALSE(r.p.voices[0].rel) << "ended before its quantum";
      r.run(1);
      ASSERT_EQ(r.p.voices.size(), 2u) << "not started in its quantum";
      EXPECT_TRUE(r.p.voices[0].rel) << "not ended in its quantum";
    }
}

TEST(FmProcessor, BendSettlesWithFiveMillisecondsToTheExactRatio) {
  rig r;
  r.p.setBend(2);
  r.run(1);
  // After one 128-frame quantum (2.67 ms) the bend has covered 1 - e^(-128/240) of its way.
  double want = 2 * (1 - std::pow(std::exp(-1 / 240.0), 128));
  EXPECT_NEAR(r.p.bendS, want, 2e-3);
  r.run(100);
  EXPECT_EQ(r.p.bendS, 2.0);
  EXPECT_EQ(r.p.bendR, std::exp2(2.0 / 12));
}

TEST(FmProcessor, CutoffStaysInsideItsBounds) {
  rig r;
  genes lo{}, hi{};
  hi.fill(255);
  for (auto& [g, n] : std::vector<std::pair<genes, double>>{{lo, 0}, {hi, 127}}) {
    xhVoice v;
    v.q = xhDecode(g);
    v.f = 440 * std::exp2((n - 69) / 12);
    r.p.control(v, 8 / r.sr, 0);
    double gmax = std::tan(M_PI * 0.45), gmin = std::tan(M_PI * 30 / 48000);
    double g1 = v.a2 / v.a1;
    EXPECT_LE(g1, gmax * (1 + 1e-12));
    EXPECT_GE(g1, gmin * (1 - 1e-12));
  }
}

// Voices two at a time (where the processor has the vector kernel) against one at a time, bit for
// bit: an odd count and an even one, voices that end mid-quantum and leave the pair, timed notes
// that start in between, a bend, and codes that differ between the two voices of a pair.
TEST(FmProcessor, PairedVoicesGiveThePlainBits) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double sr : {44100.0, 96000.0}) {
    std::vector<float> out[2];
    for (int plain = 0; plain < 2; plain++) {
      rig r(sr);
      r.p.plain = plain == 1;
      for (int i = 0; i < 5; i++) r.p.on(40 + 5 * i, 0.3 + 0.1 * i, i < 2 ? 0.05 : inf, xhDecode(code(telling[size_t(i) % 3])));
      for (int i = 0; i < 6; i++) r.p.schedule({55.0 + i, 0.9, 0.02 + i * 0.013, 0.04 + 0.02 * i, xhDecode(defaultGenes())});
      auto [L0, R0] = r.run(40);
      r.p.setBend(-3);
      auto [L1, R1] = r.run(60);
      for (auto* v : {&L0, &R0, &L1, &R1}) out[plain].insert(out[plain].end(), v->begin(), v->end());
    }
    ASSERT_EQ(out[0].size(), out[1].size());
    size_t differ = 0;
    for (size_t i = 0; i < out[0].size(); i++) differ += std::memcmp(&out[0][i], &out[1][i], 4) != 0;
    EXPECT_EQ(differ, 0u) << sr;
  }
}

TEST(FmProcessor, EightVoicesAllocateNothingPerQuantum) {
  rig r;
  const double inf = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 8; i++) r.p.on(48 + 3 * i, 0.9, inf, xhDecode(code(telling[2])));
  for (int i = 0; i < 8; i++) r.p.schedule({50.0 + i, 0.9, 0.1 + i * 0.01, 0.05, xhDecode(defaultGenes())});
  r.run(2);
  std::vector<float> L(128), R(128);
  qvtest::allocCountStart();
  for (int q = 0; q < 200; q++) {
    r.p.render(L.data(), R.data(), 128, r.now());
    r.frame += 128;
  }
  EXPECT_EQ(qvtest::allocCountStop(), 0);
  for (float x : L) EXPECT_TRUE(std::isfinite(x));
}

}  // namespace
