// The drum synth's processor run alone, quantum by quantum: timing of queued hits, the kit rule,
// choking, panic, the 40-hit cap, the main and split outputs, and no allocation while 40 hits sound.
#include <gtest/gtest.h>

#include "alloc_count.h"
#include "rig.h"

using namespace drums;

namespace {

struct Bench {
  xd8Proc p{48000};
  std::vector<std::vector<float>> buf = std::vector<std::vector<float>>(10, std::vector<float>(128));
  std::vector<wa::Port> outs = std::vector<wa::Port>(9);
  double t = 0;
  Bench() {
    outs[0].n = 2, outs[0].ch[0] = buf[0].data(), outs[0].ch[1] = buf[1].data();
    for (int k = 1; k < 9; k++) outs[size_t(k)].n = 1, outs[size_t(k)].ch[0] = buf[size_t(k) + 1].data();
  }
  void kit(xd8Kit k = xd8KitA()) { p.takeKit(k); }
  void quantum() {
    for (auto& b : buf) std::fill(b.begin(), b.end(), 0.0f);
    p.Process({}, outs, t);
    t += 128 / 48000.0;
  }
  void hit(int i, double at, double v = 1) { p.send(t, hitMsg{at, i, v, 0}); }
};

TEST(Processor, TimingKitRuleAndQueueOrder) {
  Bench b;
  b.hit(0, 0);  // before any kit: dropped, not kept
  b.quantum();
  EXPECT_TRUE(b.p.hs.empty());
  b.kit();
  b.quantum();
  EXPECT_TRUE(b.p.hs.empty());
  // due before the end of the next quantum: acts at its first frame
  b.hit(1, b.t + 100 / 48000.0);
  b.hit(2, b.t + 300 / 48000.0);
  EXPECT_EQ(b.p.q.size(), 2u);
  b.quantum();
  ASSERT_EQ(b.p.hs.size(), 1u);
  EXPECT_EQ(b.p.hs[0].vi, 1);
  EXPECT_EQ(b.p.hs[0].i, 128);
  EXPECT_NE(b.buf[0][0], 0.0f);
  b.quantum();  // 300 frames ahead is past this quantum's end: it waits one more
  EXPECT_EQ(b.p.hs.size(), 1u);
  b.quantum();
  EXPECT_EQ(b.p.hs.size(), 2u);
  // equal times keep arrival order; a hit already past is handled at once
  b.hit(5, b.t + 1);
  b.hit(6, b.t + 1);
  b.hit(3, b.t + 0.5);
  ASSERT_EQ(b.p.q.size(), 3u);
  EXPECT_EQ(b.p.q[0].i, 3);
  EXPECT_EQ(b.p.q[1].i, 5);
  EXPECT_EQ(b.p.q[2].i, 6);
  b.hit(7, b.t - 1);
  EXPECT_EQ(b.p.hs.back().vi, 7);
  // voices outside 0..7 are ignored
  size_t n = b.p.hs.size();
  b.hit(8, 0), b.hit(-1, 0);
  EXPECT_EQ(b.p.hs.size(), n);
  // panic drops the queued hits and fades the sounding ones
  b.p.panic();
  EXPECT_TRUE(b.p.q.empty());
  for (auto& h : b.p.hs) EXPECT_EQ(h.kill, 200);
  for (int i = 0; i < 3; i++) b.quantum();
  EXPECT_TRUE(b.p.hs.empty());
}

TEST(Processor, ChokeAndLayering) {
  Bench b;
  b.kit();
  b.hit(3, 0);
  b.hit(3, 0);  // the same voice struck again layers
  EXPECT_EQ(b.p.hs[0].kill, 0);
  b.hit(4, 0);  // "open" chokes both hats
  EXPECT_EQ(b.p.hs[0].kill, 200);
  EXPECT_EQ(b.p.hs[1].kill, 200);
  EXPECT_EQ(b.p.hs[2].kill, 0);
  b.hit(3, 0);  // and the reverse
  EXPECT_EQ(b.p.hs[2].kill, 200);
  b.hit(0, 0);
  EXPECT_EQ(b.p.hs[4].kill, 0);
  EXPECT_EQ(b.p.hs[3].kill, 0);
  b.quantum();
  b.quantum();
  // the choked ones are gone after their 200-sample fade
  for (auto& h : b.p.hs) EXPECT_TRUE(h.vi == 3 || h.vi == 0) << h.vi;
}

TEST(Processor, CapAndOutputs) {
  Bench b;
  xd8Kit k = xd8KitA();
  for (auto& v : k) v.Len = 2;
  b.kit(k);
  for (int i = 0; i < 40; i++) b.hit(i % 3, 0);
  int32_t firstSeed = b.p.hs[1].seed;
  b.hit(5, 0);
  ASSERT_EQ(b.p.hs.size(), 40u);
  EXPECT_EQ(b.p.hs[0].seed, firstSeed);  // the oldest left at once
  EXPECT_EQ(b.p.hs.back().vi, 5);
  // output 0: tanh(0.9 x sum) on both channels; the split outputs untouched without sep
  std::vector<xd8Hit> copy = b.p.hs;
  b.quantum();
  double sum = 0;
  for (auto& h : copy) sum += h.sample();
  EXPECT_NEAR(b.buf[0][0], std::tanh(0.9 * sum), 1e-6);
  EXPECT_EQ(b.buf[0], b.buf[1]);
  for (int o = 2; o < 10; o++)
    for (float x : b.buf[size_t(o)]) EXPECT_EQ(x, 0.0f);
}

TEST(Processor, SplitHatLeavesTheMainOutput) {
  Bench b;
  b.kit();
  b.p.sep = 1u << 3;
  b.hit(3, 0);
  b.quantum();
  for (float x : b.buf[0]) EXPECT_EQ(x, 0.0f);
  double e = 0;
  for (float x : b.buf[5]) e += std::fabs(x);  // output 4 is buffer 5
  EXPECT_GT(e, 0);
}

TEST(Processor, SeedsComeFromItsOwnGenerator) {
  Bench a, b;
  a.kit(), b.kit();
  a.p.rng = b.p.rng = 42;
  a.hit(1, 0), b.hit(1, 0);
  EXPECT_EQ(a.p.hs[0].seed, b.p.hs[0].seed);
  a.hit(1, 0);
  EXPECT_NE(a.p.hs[0].seed, a.p.hs[1].seed);
  EXPECT_GE(a.p.hs[1].seed, 0);
}

// The quantum taken sample by sample, hit by hit, newest to oldest: a hit leaves at the first
// frame it has ended or its forced fade has run out, which marks the fade's last sample.
void sampleBySample(xd8Proc& p, std::vector<std::vector<float>>& buf) {
  for (int f = 0; f < 128; f++) {
    double bus[kVoices] = {}, main = 0;
    for (size_t k = p.hs.size(); k-- > 0;) {
      xd8Hit& h = p.hs[k];
      if (h.i >= h.n || (h.kill == 0 && h.killed)) {
        p.hs.erase(p.hs.begin() + long(k));
        continue;
      }
      double x = h.sample();
      (p.sep >> h.vi & 1 ? bus[h.vi] : main) += x;
      if (h.kill == 1) h.killed = true;
    }
    buf[0][size_t(f)] = buf[1][size_t(f)] = float(std::tanh(0.9 * main));
    for (int k = 0; k < kVoices; k++)
      if (p.sep >> k & 1) buf[size_t(k) + 2][size_t(f)] = float(std::tanh(0.9 * bus[k]));
  }
}

// The processor renders each hit a stretch at a time; what it gives must be exactly what the hits
// give one sample at a time: hits ending and fades running out inside a quantum and on its edge,
// chokes, panics, fades set by hand, split outputs, both kits and the sample model.
TEST(Processor, QuantumEqualsTheHitsSampleBySample) {
  xd8Smp s;
  s.sr = 22050;
  for (int i = 0; i < 3000; i++) s.x.push_back(float(std::sin(i * 0.05)));
  struct C {
    double sr;
    uint32_t sep;
  } cases[] = {{48000, 0}, {44100, 1u << 3 | 1u << 0}, {96000, 0xFF}, {16000, 1u << 6}};
  for (const C& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sr << " Hz, split " << c.sep);
    Bench a, b;
    a.p.sr = b.p.sr = c.sr;
    for (Bench* x : {&a, &b}) {
      std::unordered_map<std::string, const xd8Smp*> one;
      one.emplace("s1_1", &s);
      auto node = one.extract(one.begin());
      x->p.takeSmp(node);
      x->p.sep = c.sep;
      x->p.rng = 7;
    }
    xd8Kit ka = xd8KitA(), kb = xd8KitB();
    ka[6].Model = 4, ka[6].Smp = "s1_1";
    uint32_t r = 1;
    for (int q = 0; q < 400; q++) {
      if (q % 100 == 0)
        for (Bench* x : {&a, &b}) {
          xd8Kit k = q % 200 ? kb : ka;
          x->p.takeKit(k);
        }
      for (int j = 0; j < 2; j++) {
        r = r * 1103515245u + 12345u;
        if ((r >> 16) % 3) continue;
        hitMsg m{0, int((r >> 20) % kVoices), 0.25 + double((r >> 4) % 4) / 4, double((r >> 12) % 5) - 2};
        a.p.hit(m), b.p.hit(m);
      }
      if (q % 97 == 50) a.p.panic(), b.p.panic();
      // Fades set by hand: one that only silences a sample, one that runs out on a quantum's edge.
      if (q == 123 && a.p.hs.size() >= 2) {
        a.p.hs[0].kill = b.p.hs[0].kill = 1;
        a.p.hs[1].kill = b.p.hs[1].kill = 129;
      }
      for (Bench* x : {&a, &b})
        for (auto& v : x->buf) std::fill(v.begin(), v.end(), 0.0f);
      a.p.Process({}, a.outs, a.t);
      sampleBySample(b.p, b.buf);
      ASSERT_EQ(a.buf, b.buf) << "quantum " << q;
      ASSERT_EQ(a.p.hs.size(), b.p.hs.size()) << "quantum " << q;
      for (size_t k = 0; k < a.p.hs.size(); k++) {
        ASSERT_EQ(a.p.hs[k].i, b.p.hs[k].i) << "quantum " << q << " hit " << k;
        ASSERT_EQ(a.p.hs[k].kill, b.p.hs[k].kill) << "quantum " << q << " hit " << k;
        ASSERT_EQ(a.p.hs[k].killed, b.p.hs[k].killed) << "quantum " << q << " hit " << k;
      }
    }
  }
}

TEST(Processor, FortySoundingHitsAllocateNothing) {
  Bench b;
  xd8Kit k = xd8KitA();
  xd8Kit kb = xd8KitB();
  xd8Smp s;
  s.sr = 48000;
  s.x.assign(48000, 0.25f);
  std::unordered_map<std::string, const xd8Smp*> one;
  one.emplace("s1_1", &s);
  auto node = one.extract(one.begin());
  b.p.takeSmp(node);
  for (size_t i = 0; i < 8; i++) k[i].Len = kb[i].Len = 2;
  k[6].Model = 4, k[6].Smp = "s1_1";
  b.kit(k);
  std::vector<std::array<double, 3>> view;
  view.reserve(64);
  qvtest::allocCountStart();
  for (int i = 0; i < 45; i++) b.hit(i % 8, b.t + (i % 3) * 0.001);
  for (int q = 0; q < 50; q++) {
    b.quantum();
    if (q == 10) b.p.takeKit(kb);
  }
  b.p.panic();
  b.quantum();
  EXPECT_EQ(qvtest::allocCountStop(), 0);
  b.p.viewCopy(view);
  EXPECT_EQ(view.size(), b.p.hs.size());
}

}  // namespace
