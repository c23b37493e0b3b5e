// The hand-over between the audio side and the convolution workers, with the workers played by
// the test: late, out of order, or busy with a slot when the audio side needs it. This binary
// creates no convolver node, so no real worker takes the jobs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "wa/convolver.h"

namespace wa {
namespace {

float Noise(int64_t k) {
  uint32_t x = uint32_t(k) * 2654435761u + 12345u;
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  return float(x % 20001) / 10000.0f - 1.0f;
}

const std::vector<std::pair<int, float>> kTaps = {{0, 0.5f}, {17000, 1}, {29000, -0.5f}};

float Expected(int64_t k) {
  double s = 0;
  for (auto [at, g] : kTaps)
    if (k - at >= 0) s += double(g) * Noise(k - at);
  return float(s);
}

// Whether the long stage's contribution is missing somewhere in block k's window.
template <class D>
bool Lost(const D& d, int64_t k) {
  for (int64_t f = d.firstFrameOf(k); f < d.firstFrameOf(k + 1); f++)
    if (std::fabs(d.y[size_t(f)] - Expected(f)) > 1e-3) return true;
  return false;
}

struct Drive {
  ConvChan ch;
  ConvStage* bg;
  std::vector<float> y;
  Drive() {
    std::vector<float> h(30000, 0.0f);
    for (auto [at, g] : kTaps) h[size_t(at)] = g;
    ch = newConvChan(h, false);
    bg = ch.stages.back().get();
  }
  // Renders quanta; after each one that handed out a block, `worker` gets its number.
  void run(int quanta, const std::function<void(int64_t)>& worker) {
    for (int q = 0; q < quanta; q++) {
      float in[Quantum], out[Quantum];
      for (int j = 0; j < Quantum; j++) in[j] = Noise(ch.pos + j);
      const int64_t before = bg->seq;
      ch.process(in, true, out, ch.pos);
      y.insert(y.end(), out, out + Quantum);
      if (bg->seq != before) worker(before);
    }
  }
  // The first frame whose long-stage contribution comes from block k.
  int64_t firstFrameOf(int64_t k) const { return k * bg->b - bg->lead + bg->off; }
};

TEST(ConvolverHandOver, PromptWorkersGiveTheExactConvolution) {
  Drive d;
  ASSERT_TRUE(d.bg->async);
  d.run(700, [&](int64_t k) { d.bg->compute(k); });
  for (size_t k = 0; k < d.y.size(); k++) ASSERT_NEAR(d.y[k], Expected(int64_t(k)), 2e-5) << k;
}

TEST(ConvolverHandOver, JobsOutOfOrderOrTwiceKeepTheDelayLineInPlace) {
  Drive d;
  int64_t held = -1;
  d.run(700, [&](int64_t k) {
    if (k % 2 == 0) {
      held = k;  // this block's worker is slow ...
      return;
    }
    d.bg->compute(k);     // ... so the next one's worker carries it out first, in order
    d.bg->compute(held);  // and the slow one finds nothing left to do
    d.bg->compute(k);
  });
  // Even blocks were computed one block late: each misses the start of its window at most.
  for (size_t k = 0; k < d.y.size(); k++) {
    const int64_t blk = (int64_t(k) + d.bg->lead - d.bg->off) / d.bg->b;
    if (int64_t(k) >= d.bg->off - d.bg->lead && blk % 2 == 0) continue;
    ASSERT_NEAR(d.y[k], Expected(int64_t(k)), 2e-5) << k;
  }
}

TEST(ConvolverHandOver, ALateWorkerLosesOnlyTheOverwrittenBlock) {
  Drive d;
  const int64_t K = 3;
  d.run(900, [&](int64_t k) {
    if (k == K || k == K + 1) return;  // the worker falls two blocks behind
    d.bg->compute(k);                  // block K's window is gone by now: it counts as silence
  });
  for (size_t k = 0; k < d.y.size(); k++) ASSERT_TRUE(std::isfinite(d.y[k]));
  // Before block K and once its spectrum has left the delay line, the output is exact again:
  // nothing was shifted.
  const int64_t from = d.firstFrameOf(K + d.bg->parts + 1);
  ASSERT_LT(from, int64_t(d.y.size()));
  EXPECT_TRUE(Lost(d, K));
  for (int64_t k = 0; k < d.firstFrameOf(K); k++) ASSERT_NEAR(d.y[size_t(k)], Expected(k), 2e-5) << k;
  for (int64_t k = from; k < int64_t(d.y.size()); k++) ASSERT_NEAR(d.y[size_t(k)], Expected(k), 2e-5) << k;
}

// A block whose result is finished while the output is already playing it is left out up to
// there and heard from the next quantum on. The audio side remembers a result it has seen ready;
// that memory belongs to the slot's block alone: the slot's next block, late too, must not be
// served the one before's result.
TEST(ConvolverHandOver, AResultFinishedWhileItsBlockPlaysIsHeardFromThereOn) {
  Drive d;
  const int64_t late[] = {3, 5};  // one slot's two blocks in turn
  int64_t at[2] = {-1, -1};       // the first frame rendered after each one's result was finished
  size_t next = 0;
  std::vector<int64_t> held;
  for (int q = 0; q < 1100; q++) {
    d.run(1, [&](int64_t k) {
      if (next < 2 && k >= late[next])
        held.push_back(k);  // blocks from the late one on wait ...
      else
        d.bg->compute(k);
    });
    if (next < 2 && d.ch.pos >= d.firstFrameOf(late[next]) + d.bg->b / 2) {
      for (int64_t k : held) d.bg->compute(k);  // ... until half of its frames have played
      held.clear();
      at[next++] = d.ch.pos;
    }
  }
  ASSERT_EQ(next, 2u);
  ASSERT_LT(d.firstFrameOf(late[1] + 2), int64_t(d.y.size()));
  const auto shortOnly = [&](int64_t k) {
    double s = 0;
    for (auto [tap, g] : kTaps)
      if (tap < d.bg->off && k - tap >= 0) s += double(g) * Noise(k - tap);
    return float(s);
  };
  for (int64_t k = 0; k < int64_t(d.y.size()); k++) {
    bool missing = false;
    for (int j = 0; j < 2; j++) missing |= k >= d.firstFrameOf(late[j]) && k < at[j];
    ASSERT_NEAR(d.y[size_t(k)], missing ? shortOnly(k) : Expected(k), 2e-5) << k << (missing ? " (left out)" : "");
  }
}

TEST(ConvolverHandOver, AudioSideNeverWritesASlotAWorkerIsCopying) {
  Drive d;
  const int64_t K = 4;
  bool armed = false;
  // Hold block K's slot as a worker would while copying, right when block K is to be handed out.
  d.run(900, [&](int64_t k) {
    if (armed) {
      d.bg->claim[K & 1].store(0);
      armed = false;
    }
    d.bg->compute(k);
    if (k == K - 1) {
      d.bg->claim[K & 1].store(1);
      armed = true;
    }
  });
  // Block K was not handed out: the slot still names block K − 2, whose window stayed intact.
  for (size_t k = 0; k < d.y.size(); k++) ASSERT_TRUE(std::isfinite(d.y[k]));
  const int64_t from = d.firstFrameOf(K + d.bg->parts + 1);
  EXPECT_TRUE(Lost(d, K));
  for (int64_t k = 0; k < d.firstFrameOf(K); k++) ASSERT_NEAR(d.y[size_t(k)], Expected(k), 2e-5) << k;
  for (int64_t k = from; k < int64_t(d.y.size()); k++) ASSERT_NEAR(d.y[size_t(k)], Expected(k), 2e-5) << k;
}

}  // namespace
}  // namespace wa
