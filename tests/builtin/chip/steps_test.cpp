// The stepped output of the chip base: the kernel against numpy, the step's edge cases, random
// emits over blocks against a running sum, and a band-limited pulse's spectrum.
#include <random>

#include "rig.h"

using namespace chiptest;
using qvtest::num;
using qvtest::runModel;
using qvtest::writeF64;

namespace {

// Hands back the left channel only. A read consumes the step buffer, so successive calls give
// consecutive stretches of output, and the order of the calls matters.
std::vector<double> readN(Bare& b, int n) {
  std::vector<double> L(static_cast<size_t>(n)), R(static_cast<size_t>(n));
  b.read(L.data(), R.data(), n);
  return L;
}

// A step placed at sample i (phase 0) crosses one half between samples i + 6 and i + 7 and is
// settled from sample i + 15 on, in y and in what follows.
void stepAt(const std::vector<double>& y, const std::vector<double>& more, int i, double to = 1) {
  // The two reads are joined so that a transition straddling their border is judged in one index
  // space.
  std::vector<double> all = y;
  all.insert(all.end(), more.begin(), more.end());
  // At least one settled sample must exist, or the loop below would check nothing. With i = 10 and
  // reads of 20 and 40, sample 25 of 60 is the first one checked.
  ASSERT_LT(size_t(i + 15), all.size());
  EXPECT_LT(all[size_t(i + 6)], 0.5 * to);
  EXPECT_GT(all[size_t(i + 7)], 0.5 * to);
  for (size_t k = size_t(i + 15); k < all.size(); k++) EXPECT_NEAR(all[k], to, 1e-12) << k;
}

TEST(Steps, KernelMatchesTheWindowedSinc) {
  QV_NEED_MODELS();
  // The phases are laid end to end, so the script gets a flat list in which the tap index runs
  // fastest.
  std::vector<double> k;
  for (auto& ph : stepKernel())
    for (double v : ph) k.push_back(v);
  EXPECT_TRUE(runModel("steps.py", {"kernel", writeF64(k)}));
}

TEST(Steps, EdgeCases) {
  // clock = rate: one tick per output sample.
  {
    SCOPED_TRACE("a step of 1 passes one half seven samples on and settles by fifteen");
    Bare b(48000, 48000, false);
    b.emit(10, 1, 0);
    // Each read is a statement of its own because the order in which function arguments are
    // evaluated is unspecified.
    auto y = readN(b, 20);
    auto z = readN(b, 40);
    stepAt(y, z, 10);
  }
  {
    SCOPED_TRACE("a step near a block's end carries over into the next blocks");
    Bare b(48000, 48000, false);
    b.emit(125, 1, 0);
    auto y = readN(b, 128);
    auto z = readN(b, 128);
    auto w = readN(b, 128);
    // A step at 125 crosses one half between 131 and 132 and settles at 140, so the whole middle
    // of the transition lies in the second block.
    z.insert(z.end(), w.begin(), w.end());
    stepAt(y, z, 125);
  }
  {
    SCOPED_TRACE("half a sample later is phase 32: the same kernel shifted by half a sample");
    Bare a(48000, 48000, false), b(48000, 48000, false);
    a.emit(10, 1, 0);
    b.emit(10.5, 1, 0);
    auto ya = readN(a, 40), yb = readN(b, 40);
    const auto& k = stepKernel();
    double acc = 0;
    for (int j = 0; j < 16; j++) {
      // The kernel holds increments, so output sample 10 + j is the sum of its first j + 1 taps.
      acc += k[32][size_t(j)];
      EXPECT_NEAR(yb[size_t(10 + j)], acc, 1e-12);
    }
    EXPECT_GT(ya[17], yb[17]);
  }
  {
    SCOPED_TRACE("equal levels emit nothing; a right-only change on a mono model emits nothing");
    Bare b(48000, 48000, false);
    // Zero is the level the model starts at, so this first emit is no change either.
    b.emit(3, 0, 0);
    b.emit(5, 0, 0.7);
    // Compared exactly: even a tiny leaked step would show.
    for (double v : readN(b, 40)) EXPECT_EQ(v, 0);
  }
  {
    SCOPED_TRACE("emits before the block start land at 0, far after it at 4103");
    Bare b(48000, 48000, false);
    // The block now starts at tick 100, so tick 50 would fall 50 samples before it.
    b.t0 = 100;
    b.emit(50, 1, 0);
    auto y0 = readN(b, 20);
    stepAt(y0, readN(b, 20), 0);
    Bare c(48000, 48000, false);
    c.emit(1e9, 1, 0);
    auto z = readN(c, 4096);
    // The first read ends at sample 4095, seven short of 4103 plus one, and must still be silent.
    EXPECT_EQ(z[4095], 0);
    auto z2 = readN(c, 40);
    stepAt(z, z2, 4103);
    Bare d(48000, 48000, false);
    // A time that is not a number lands at 0 too, instead of giving a wild index.
    d.emit(std::nan(""), 1, 0);
    auto d0 = readN(d, 20);
    stepAt(d0, readN(d, 20), 0);
  }
  {
    SCOPED_TRACE("a mono model's right output equals its left bit for bit");
    Bare b(44100, 1789773, false);
    std::mt19937 g(3);
    std::uniform_real_distribution<double> u(-1, 1);
    // Left and right get different random levels. The order of the two draws is unspecified, which
    // is harmless because both outputs come from the same run.
    for (int i = 0; i < 200; i++) b.emit(i * 150.3, u(g), u(g));
    std::vector<double> L(128), R(128);
    b.read(L.data(), R.data(), 128);
    EXPECT_EQ(L, R);
  }
  {
    SCOPED_TRACE("write on change");
    Bare b(48000, 48000, false);
    b.wc(0x11, 5);
    b.wc(0x11, 5);
    b.wc(0x11, 6);
    // wc skips a value equal to the last one written, while wf writes regardless. The four calls
    // therefore leave three writes.
    b.wf(0x11, 6);
    ASSERT_EQ(b.writes.size(), 3u);
    EXPECT_EQ(b.writes[0], (std::pair<int64_t, int64_t>{0x11, 5}));
    EXPECT_EQ(b.writes[1], (std::pair<int64_t, int64_t>{0x11, 6}));
    EXPECT_EQ(b.shadow(0x12), -1);
  }
}

TEST(Steps, RandomEmitsOverBlocksMatchARunningSum) {
  QV_NEED_MODELS();
  for (double sr : {44100.0, 48000.0, 96000.0}) {
    const double clock = 1789773;
    Bare b(sr, clock, false);
    // Seeding with the rate gives each rate its own repeatable sequence.
    std::mt19937 g{static_cast<uint32_t>(sr)};
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<double> emits, out;
    const int block = 128;
    double perBlock = block * clock / sr;
    for (int blk = 0; blk < 3; blk++) {
      // Bare does not move its block start here, so the test does. At 48 kHz a block is 128 *
      // 1789773 / 48000, about 4772.7 ticks.
      b.t0 = blk * perBlock;
      b.cur = b.t0;
      std::vector<double> ts;
      for (int i = 0; i < 40; i++) ts.push_back(b.t0 + u(g) * perBlock);
      // Each emit steps from the level before it, so the times must ascend.
      std::sort(ts.begin(), ts.end());
      for (double t : ts) {
        double lv = u(g) * 2 - 1;
        b.emit(t, lv, 0);
        emits.insert(emits.end(), {double(blk), t, lv});
      }
      auto y = readN(b, block);
      out.insert(out.end(), y.begin(), y.end());
    }
    EXPECT_TRUE(runModel("steps.py", {"emits", writeF64(emits), writeF64(out), num(sr / clock), "128"})) << sr;
  }
}

TEST(Steps, NesPulseIsBandLimited) {
  QV_NEED_MODELS();
  tables();
  std::vector<std::string> args{"pulse"};
  for (int note = 84; note <= 108; note++) {
    xnPatch p = patchOf("nes");
    p.Out = 0;
    p.Voices = 1;
    // Tables of one looping entry hold volume, duty, arpeggio and pitch still, leaving a steady
    // tone to analyse.
    flat(p.T.Vol, 15);
    flat(p.T.Duty, 2);
    flat(p.T.Arp, 0);
    flat(p.T.Pit, 0);
    auto proc = prepared(p, 48000);
    proc->on(note, 1);
    Render r;
    int64_t block = 0;
    // The first 40 blocks, 5120 frames or about 107 ms, are dropped, and 16384 frames remain.
    renderInto(*proc, 40 + 128, r, block);
    std::vector<float> tail(r.L.begin() + 40 * 128, r.L.end());
    // The pitch comes from the rounded period register, not from the ideal note, so the script
    // looks for harmonics where they really are.
    double hz = xnTuneOf("nes", "pulse", 0, 0, false, note).hz;
    args.push_back(writeF64(tail));
    args.push_back(num(hz));
  }
  EXPECT_TRUE(runModel("steps.py", args));
}

}  // namespace
