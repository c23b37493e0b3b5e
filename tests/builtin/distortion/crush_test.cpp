// The crush's core and processor against the reference model (ref/xb.py) and on the behaviour
// they must show: the noise source, the filter pair, the clock, the levels, the snapshot and the
// copy for the panel that never makes the sound wait.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

#include "alloc_count.h"
#include "builtin/distortion/distortion.h"
#include "builtin/time/model.h"

using namespace distortion;
using qvtest::num;

namespace {

// One setting of the crush. The first five fields stand in the order core.set takes them, and
// run() logs all six in this order, so a reordered field would change what the model reads.
struct xbRow {
  double rate, bits, filt, jit, dith;
  bool on;
};

// What a run leaves behind: y is interleaved stereo as long as the input, log holds six numbers
// per block, and allocs sums the allocations counted inside Process.
struct xbRun {
  std::vector<float> y;
  std::vector<double> log;
  int allocs = 0;
};

// Feeds interleaved stereo through the processor in blocks of 128 frames and moves to the next row
// every `every` blocks. A tail shorter than 128 frames is never fed and stays zero in y. Both sets
// and every must be non-empty and non-zero, since the row is picked by division and remainder.
xbRun run(xb12Proc& p, const std::vector<float>& x, int inCh, const std::vector<xbRow>& sets, int every) {
  xbRun r;
  const size_t frames = x.size() / 2;
  r.y.assign(x.size(), 0.f);
  for (size_t q = 0, k = 0; q + 128 <= frames; q += 128, k++) {
    // With 7 rows and every = 41, block 41 is the first on row 1 and block 287 starts again at row
    // 0.
    const xbRow& s = sets[(k / size_t(every)) % sets.size()];
    p.core.set(s.rate, s.bits, s.filt, s.jit, s.dith);
    p.on = s.on;
    r.log.insert(r.log.end(), {s.rate, s.bits, s.filt, s.jit, s.dith, s.on ? 1.0 : 0.0});
    float in[2][128], o[2][128] = {};
    for (int i = 0; i < 128; i++) in[0][i] = x[2 * (q + size_t(i))], in[1][i] = x[2 * (q + size_t(i)) + 1];
    // The port carries both channel pointers even for a mono run; only the count inCh tells the
    // processor how many to use.
    wa::Port ip{{in[0], in[1]}, inCh};
    wa::Port op{{o[0], o[1]}, 2};
    // Only Process is counted. The log and the output vector belong to the test, and the log may
    // allocate as it grows.
    qvtest::allocCountStart();
    p.Process(std::span<const wa::Port>(&ip, 1), std::span<const wa::Port>(&op, 1), 0);
    r.allocs += qvtest::allocCountStop();
    for (int i = 0; i < 128; i++) r.y[2 * (q + size_t(i))] = o[0][i], r.y[2 * (q + size_t(i)) + 1] = o[1][i];
  }
  return r;
}

// Lays a snapshot out for the model: the four sample arrays one after another, then pv, then the
// captures as time and value in turn. The model has to read the same order, and tk and tv must
// have equal lengths.
std::vector<double> flat(const xb12Snap& s) {
  std::vector<double> v;
  for (auto* a : {&s.x, &s.a, &s.h, &s.y}) v.insert(v.end(), a->begin(), a->end());
  v.push_back(s.pv);
  for (size_t i = 0; i < s.tk.size(); i++) v.push_back(s.tk[i]), v.push_back(s.tv[i]);
  return v;
}

std::vector<float> tones(size_t frames, double sr, uint32_t seed) {
  auto x = qvtest::noise(2 * frames, seed, 0.05f);
  for (size_t i = 0; i < frames; i++) {
    // The amplitude swings between 0.05 and 0.75, so both quiet and loud levels get quantized.
    // Left and right carry different tones, which makes swapped channels show.
    const double t = double(i) / sr, a = 0.4 + 0.35 * std::sin(2 * M_PI * 0.9 * t);
    x[2 * i] += float(a * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * 6100 * t));
    x[2 * i + 1] += float(a * std::sin(2 * M_PI * 660 * t));
  }
  return x;
}

}  // namespace

TEST(CrushCore, TheNoiseIsTheMinimalStandardGeneratorFrom22222) {
  xb12Core c = newXb12Core(48000);
  std::minstd_rand0 g(22222);
  // The first value is the seed times 16807: 22222 * 16807 = 373485154, still below 2^31 - 1, so
  // the remainder first matters at the second draw.
  EXPECT_EQ(g(), 373485154u);
  EXPECT_EQ(g(), 70283097u);
  // The two checks above used up two draws, so the generator must start over to run in step with
  // the new core.
  g.seed(22222);
  for (int i = 0; i < 1000; i++) {
    const double d = c.draw();
    // Exact equality is meant: a draw is the whole number over 2^31 - 1, and a different scaling
    // would show in the last bits.
    ASSERT_EQ(d, double(g()) / 2147483647) << i;
  }
}

TEST(CrushCore, TheSectionPairIsAFourthOrderButterworth) {
  QV_NEED_MODELS();
  for (double sr : {44100.0, 48000.0, 96000.0})
    for (double fc : {500.0, 2000.0, 9000.0, 0.45 * sr}) {
      SCOPED_TRACE(testing::Message() << sr << " " << fc);
      xb12Core c = newXb12Core(sr);
      // 0.5412 and 1.3066 are the Q values of the two second-order sections that make up a
      // fourth-order Butterworth. The corner goes in as a fraction of the sample rate, and setting
      // c1 and c2 by hand bypasses set() and its limits.
      c.c1 = xb12LP(fc / sr, 0.5412), c.c2 = xb12LP(fc / sr, 1.3066);
      std::array<double, 4> s{};
      std::vector<double> imp(1 << 15);
      // The impulse response describes the linear pair completely, so the model can judge the
      // whole filter from this one run. The four numbers in s are the memory of both sections and
      // must persist between calls.
      for (size_t i = 0; i < imp.size(); i++) imp[i] = c.f(s, i == 0 ? 1 : 0);
      EXPECT_TRUE(qvtest::runModel("xb.py", {"lp", num(fc), num(sr), qvtest::writeF64(imp)}));
    }
}

TEST(CrushCore, MatchesTheModelAcrossSettingsRatesAndInputs) {
  QV_NEED_MODELS();
  const std::vector<xbRow> sets = {{0.677, 0.333, 0, 0, 0, true},     {0.3, 0.1, 1, 0.4, 1, true},
                                   {0.9, 0.75, 0.5, 0.2, 0, true},    {0.5, 0.05, 0.2, 1, 1, false},
                                   {1, 0.6, 0.9, 0.1, 0.5, true},     {0.1, 0, 0, 0.3, 0, true},
                                   {0.677, 0.333, 0.3, 0.05, 1, true}};
  struct Case {
    double sr;
    int inCh;
  } cases[] = {{44100, 2}, {48000, 2}, {96000, 2}, {48000, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sr << " Hz, " << c.inCh << " channels");
    // Rounded down to whole blocks so that run() leaves no silent tail: at 44100 Hz, 88200 frames
    // become 689 blocks, or 88192 frames. At 41 blocks a row, that goes through the seven rows
    // more than twice.
    const size_t frames = size_t(2 * c.sr) / 128 * 128;
    auto x = tones(frames, c.sr, 21);
    auto p = std::make_unique<xb12Proc>(c.sr);
    auto r = run(*p, x, c.inCh, sets, 41);
    EXPECT_EQ(r.allocs, 0);
    xb12Snap s;
    // The snapshot is taken after the last block, so the model checks the core's final history as
    // well as the sound.
    p->core.snap(s);
    EXPECT_TRUE(qvtest::runModel("xb.py", {"run", qvtest::writeF64(x), qvtest::writeF64(r.log), qvtest::writeF64(r.y),
                                           qvtest::writeF64(flat(s)), num(c.sr), num(c.inCh)}));
  }
}

TEST(CrushCore, DerivedValuesAtTheEdges) {
  struct Case {
    double sr, rate, bits, filt;
    double hz, per, q, fc;
  } cases[] = {
      {48000, 0.677, 0.333, 0, 500 * std::pow(96.0, 0.677), 48000 / (500 * std::pow(96.0, 0.677)), std::exp2(4.995), 21600},
      {48000, 1, 0.333, 1, 48000, 1, std::exp2(4.995), 0.5 * 48000 * std::exp2(-0.25)},
      {44100, 0, 0, 0.5, 500, 88.2, 1, 250 * std::exp2(1.375)},
      {96000, 0.9, 1, 0, 500 * std::pow(96.0, 0.9), 96000 / (500 * std::pow(96.0, 0.9)), 32768, 43200},
  };
  // The expected values follow these curves: the rate is 500 * 96^rate Hz, the period is the
  // sample rate over it, and q is 2^(15 bits), so bits 0.333 gives 2^4.995, about 31.9. The corner
  // is half the crushed rate times 2^(3 - 3.25 filt), held at 0.45 of the sample rate, which is
  // why filt 0 gives 21600 at 48 kHz.
  for (const auto& c : cases) {
    xb12Core k = newXb12Core(c.sr);
    k.set(c.rate, c.bits, c.filt, 0, 0);
    EXPECT_NEAR(k.rate, c.hz, 1e-9 * c.hz);
    EXPECT_NEAR(k.per, c.per, 1e-12 * c.per);
    EXPECT_NEAR(k.q, c.q, 1e-12 * c.q);
    EXPECT_NEAR(k.fc, c.fc, 1e-9 * c.fc);
  }
  // A new core already has working settings before any set(): rate 0.677 and bits 0.333, hence
  // 10989 Hz and a period of 48000 / 10989 = 4.37 samples.
  xb12Core d = newXb12Core(48000);
  EXPECT_NEAR(d.rate, 10989, 1);
  EXPECT_NEAR(d.per, 4.37, 0.005);
  EXPECT_NEAR(d.q, 31.9, 0.05);
}

TEST(CrushCore, TheClockAndTheLevels) {
  auto x = tones(48000, 48000, 3);
  // Jitter 0: captures exactly `per` apart.
  {
    xb12Core c = newXb12Core(48000);
    for (size_t i = 0; i < 20000; i++) c.step(x[2 * i], x[2 * i + 1]);
    xb12Snap s;
    c.snap(s);
    ASSERT_GT(s.tk.size(), 200u);
    for (size_t i = 1; i < s.tk.size(); i++) ASSERT_NEAR(s.tk[i] - s.tk[i - 1], c.per, 1e-9) << i;
  }
  // Rate 1 at 48 kHz: every sample is captured with no offset, the held value the rounded
  // filtered input.
  {
    xb12Core c = newXb12Core(48000);
    c.set(1, 0.5, 0, 0, 0);
    for (size_t i = 0; i < 4000; i++) {
      // Read before the step, because step() advances n and the capture is stamped with the old
      // count.
      const double n0 = double(c.n);
      c.step(x[2 * i], x[2 * i + 1]);
      // ti is one past the newest capture in a ring of 2048, so the mask turns index -1 into 2047.
      // The 4000 steps go round the ring and cover that wrap.
      ASSERT_EQ(c.tt[size_t(c.ti - 1) & 2047], n0);
      // At bits 0.5, q is 2^7.5, about 181.02, so a filtered peak just over 1 can round to 182 /
      // 181.02 = 1.005; the clamp brings it back to 1.
      ASSERT_EQ(c.h0, std::clamp(std::round(c.pa0 * c.q) / c.q, -1.0, 1.0));
    }
  }
  // Bits 0 holds -1, 0 or 1; loud input never leaves -1..1, with dither and jitter too.
  for (double bits : {0.0, 0.4, 1.0}) {
    xb12Core c = newXb12Core(48000);
    c.set(0.5, bits, 0, 1, 1);
    for (size_t i = 0; i < 20000; i++) {
      c.step(8 * x[2 * i], -8 * x[2 * i + 1]);
      ASSERT_LE(std::fabs(c.h0), 1.0);
      ASSERT_LE(std::fabs(c.h1), 1.0);
      if (bits == 0) {
        // With bits 0, q is 1, so rounding yields whole numbers and the clamp leaves just these
        // three.
        ASSERT_TRUE(c.h0 == -1 || c.h0 == 0 || c.h0 == 1) << c.h0;
      }
    }
  }
  // The filter corner at the defaults asks for 44 kHz and is held at 0.45 of the rate.
  EXPECT_EQ(newXb12Core(48000).fc, 0.45 * 48000);
}

TEST(CrushCore, ANewCoreSnapsToZeros) {
  xb12Core c = newXb12Core(48000);
  xb12Snap s;
  // A stale value put there on purpose: snap() has to overwrite pv, not merely leave a fresh
  // snapshot alone.
  s.pv = 7;
  c.snap(s);
  for (size_t i = 0; i < 1024; i++) ASSERT_TRUE(s.x[i] == 0 && s.a[i] == 0 && s.h[i] == 0 && s.y[i] == 0);
  EXPECT_TRUE(s.tk.empty());
  EXPECT_TRUE(s.tv.empty());
  EXPECT_EQ(s.pv, 0);
  EXPECT_EQ(s.rate, c.rate);
}

TEST(CrushProc, RightOnlyLeavesTheLevelAtZeroAndBypassPassesTheInput) {
  auto p = std::make_unique<xb12Proc>(48000);
  // 12800 frames are exactly 100 blocks, so the sample-by-sample comparison below has no
  // unprocessed tail.
  std::vector<float> x(2 * 12800, 0.f);
  for (size_t i = 0; i < 12800; i++) x[2 * i + 1] = float(0.5 * std::sin(0.01 * double(i)));
  auto r = run(*p, x, 2, {{0.677, 0.333, 0, 0, 0, true}}, 1);
  // The level stays at exactly zero although the right channel is sounding, so it does not follow
  // the right input.
  EXPECT_EQ(p->lvl.get(), 0);
  double out = 0;
  for (size_t i = 0; i < 12800; i++) out = std::max(out, std::fabs(double(r.y[2 * i + 1])));
  EXPECT_GT(out, 0.3);  // crushed all the same
  const int64_t n0 = p->core.n;
  auto b = run(*p, x, 2, {{0.677, 0.333, 0, 0, 0, false}}, 1);
  for (size_t i = 0; i < x.size(); i++) ASSERT_EQ(b.y[i], x[i]);
  EXPECT_EQ(p->core.n, n0 + 12800);  // the core runs on while bypassed
}

TEST(CrushProc, APanelHoldingTheViewNeverStallsTheSound) {
  auto p = std::make_unique<xb12Proc>(48000);
  auto x = tones(48000, 48000, 8);
  // The handshake: 1 means the panel has the lock, 2 tells it to let go. Without the wait for 1,
  // the blocks could run before the lock is taken and the test would prove nothing.
  std::atomic<int> stage{0};
  std::thread panel([&] {
    std::lock_guard<std::mutex> g(p->mu);
    stage = 1;
    while (stage.load() != 2) std::this_thread::yield();
  });
  while (stage.load() != 1) std::this_thread::yield();
  // Raised only once the lock is held, so the first block already meets both a pending request and
  // a busy mutex. If Process waited for the mutex, run() would never return, as stage becomes 2
  // only after it.
  p->want = true;
  // A second of sound while the panel holds the lock: every block returns, the copy waits.
  run(*p, x, 2, {{0.677, 0.333, 0, 0, 0, true}}, 1);
  EXPECT_TRUE(p->want.load());
  EXPECT_EQ(p->view.n, 0);
  stage = 2;
  // The guard unlocks when the thread function ends, so after the join the next block is certain
  // to find the mutex free.
  panel.join();
  std::vector<float> blk(x.begin(), x.begin() + 256);
  run(*p, blk, 2, {{0.677, 0.333, 0, 0, 0, true}}, 1);
  EXPECT_FALSE(p->want.load());
  // Equal counts mean the copy includes the block just processed; one taken before that block
  // would lag by 128.
  EXPECT_EQ(p->view.n, p->core.n);
  EXPECT_EQ(p->view.w, p->core.w);
}
