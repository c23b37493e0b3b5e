// The plug-in processor node: events placed into blocks, dry and silent passes, the back-end's
// block, allocation-free processing, and the helpers the back-ends share.
#include <gtest/gtest.h>

#include <cstring>

#include "alloc_count.h"
#include "plugins/proc.h"
#include "testback.h"

namespace {

using namespace plugins;

// Sets only time, kind and key; other fields keep plugEv's defaults.
plugEv ev(double at, uint8_t kind = 1, int16_t key = 60) {
  plugEv e;
  e.at = at;
  e.kind = kind;
  e.key = key;
  return e;
}

// The block starts at 10 s and holds 128 frames at 48 kHz. An event's offset is its distance from
// the start in whole frames, rounded down: 5.9 frames gives 5, and 192 frames on gives frame 64 of
// the next block. A hair of 1e-12 s is about 5e-8 of a frame, so 5 frames less a hair still has to
// count as 5. Late events land on frame 0.
TEST(Collect, PlacesEventsInBlocks) {
  const double sr = 48000, n = 128, t = 10;
  struct row {
    const char* what;
    double at;
    int block;  // 0: this block, 1: the next
    int off;
  };
  const row rows[] = {
      {"time 0", 0, 0, 0},
      {"already past", t - 1, 0, 0},
      {"inside", t + 5.9 / sr, 0, 5},
      {"last frame", t + 127.5 / sr, 0, 127},
      {"exactly the block's end", t + n / sr, 1, 0},
      // Clock sums part from the frame's time by a hair either way: the frame they mean counts.
      {"a hair under a frame", t + 5 / sr - 1e-12, 0, 5},
      {"a hair under the block's end", t + n / sr - 1e-12, 1, 0},
      {"a hair over the block's end", t + n / sr + 1e-12, 1, 0},
      {"a block and a half on", t + 1.5 * n / sr, 1, 64},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // A fresh processor for each row, so no event left waiting can reach the next one.
    auto p = std::make_unique<plugProc>();
    p->sr = sr;
    p->queue(ev(r.at));
    p->collect(128, t);
    if (r.block == 0) {
      ASSERT_EQ(p->nb, 1);
      EXPECT_EQ(p->blk[0].off, r.off);
      continue;
    }
    // An event beyond the block has to stay in the queue. The second collect starts exactly where
    // the first block ended.
    EXPECT_EQ(p->nb, 0);
    EXPECT_EQ(p->np, 1);
    p->collect(128, t + n / sr);
    ASSERT_EQ(p->nb, 1);
    EXPECT_EQ(p->blk[0].off, r.off);
  }
}

TEST(Collect, OrderAndLimits) {
  auto p = std::make_unique<plugProc>();
  p->sr = 48000;
  p->queue(ev(0.5 + 10 / 48000.0, 1, 1));
  p->queue(ev(0.5 + 10 / 48000.0, 1, 2));
  p->queue(ev(0.5 + 3 / 48000.0, 1, 3));
  p->collect(128, 0.5);
  ASSERT_EQ(p->nb, 3);
  // The event on frame 3 comes first though it was queued last; the two on frame 10 keep the order
  // they were queued in.
  EXPECT_EQ(p->blk[0].key, 3);
  EXPECT_EQ(p->blk[1].key, 1);
  EXPECT_EQ(p->blk[2].key, 2);
  // 1024 wait at most; 512 join one block, the rest the next.
  p->np = 0;
  // Even keys get kind 1 and odd keys kind 3, and all are due by the collect at 1 s. Of the 1100,
  // the last 76 find the queue full and are dropped.
  for (int i = 0; i < 1100; i++) p->queue(ev(0, i % 2 ? 3 : 1, int16_t(i)));
  EXPECT_EQ(p->np, 1024);
  EXPECT_TRUE(p->pendParams.load());
  p->collect(128, 1);
  EXPECT_EQ(p->nb, 512);
  EXPECT_EQ(p->np, 512);
  // Key 512 at the front shows that the oldest 512 went into the block and the rest moved down in
  // order.
  EXPECT_EQ(p->pend[0].key, 512);
  // The 512 still waiting are half kind 3 and half kind 1. takeParams replaces the block with the
  // 256 of kind 3, leaves the others queued and clears the flag.
  p->takeParams();
  EXPECT_EQ(p->nb, 256);
  EXPECT_EQ(p->np, 256);
  EXPECT_FALSE(p->pendParams.load());
  for (int i = 0; i < p->np; i++) EXPECT_EQ(p->pend[i].kind, 1);
}

// The ports point into this object's own arrays, so it has to outlive them and must not be copied.
// Left is positive and right is zero or negative, so swapped channels would show. A mono input has
// a null second channel.
struct Ports {
  float l[128], r[128], ol[128], orr[128];
  wa::Port in, out;
  Ports(bool stereo) {
    for (int i = 0; i < 128; i++) {
      l[i] = float(i) * 0.001f + 0.1f;
      r[i] = -float(i) * 0.002f;
    }
    in.ch[0] = l;
    in.ch[1] = stereo ? r : nullptr;
    in.n = stereo ? 2 : 1;
    out.ch[0] = ol;
    out.ch[1] = orr;
    out.n = 2;
    std::memset(ol, 0, sizeof ol);
    std::memset(orr, 0, sizeof orr);
  }
};

TEST(Process, DrySilentAndProcessed) {
  // processed means the back-end ran; dry means the input is passed through. With neither, the
  // output has to be silent, as it is for an instrument that is bypassed or not ready.
  struct row {
    const char* what;
    bool fx, ready, bypass, stereo;
    bool processed, dry;
  };
  const row rows[] = {
      {"effect running", true, true, false, true, true, false},
      {"effect bypassed", true, true, true, true, false, true},
      {"effect not ready", true, false, false, true, false, true},
      {"instrument bypassed", false, true, true, true, false, false},
      {"instrument not ready", false, false, false, true, false, false},
      {"mono effect", true, true, false, false, true, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    qvtest::fnBack b;
    auto p = std::make_unique<plugProc>();
    p->b = &b;
    p->fx = r.fx;
    p->ready = r.ready;
    p->bypass = r.bypass;
    Ports io(r.stereo);
    wa::Port ins[1] = {io.in};
    wa::Port outs[1] = {io.out};
    // An instrument gets an empty span of inputs, an effect gets one port.
    p->Process(std::span<const wa::Port>(ins, r.fx ? 1 : 0), outs, 2.0);
    // Both counters move only when the back-end ran: ticks by one block, steady by 128 frames.
    EXPECT_EQ(p->ticks.load(), r.processed ? 1 : 0);
    EXPECT_EQ(p->steady, r.processed ? 128 : 0);
    // A mono input has to reach both outputs, so the right side is then compared with the left
    // input.
    const float* wantR = r.stereo ? io.r : io.l;
    for (int i = 0; i < 128; i++) {
      // A processed block is expected at half the input. Halving these floats is exact, so
      // equality can be asked for.
      float gl = r.processed ? io.l[i] * 0.5f : r.dry ? io.l[i] : 0.f;
      float gr = r.processed ? wantR[i] * 0.5f : r.dry ? wantR[i] : 0.f;
      ASSERT_EQ(io.ol[i], gl) << i;  // to the bit
      ASSERT_EQ(io.orr[i], gr) << i;
    }
  }
}

// Everything that may allocate is set up before counting starts. The 600 events lie 1 ms apart,
// while 50 blocks cover about 133 ms, so some 134 come due and the rest keep waiting: placing and
// holding events are both counted.
TEST(Process, AllocatesNothing) {
  qvtest::fnBack b;
  b.onProcess = [](plugProc& p, int) {
    // Copies 256 samples: 128 frames of left, then 128 of right.
    for (int i = 0; i < 256; i++) p.out[i] = p.in[i];
  };
  auto p = std::make_unique<plugProc>();
  p->b = &b;
  p->fx = true;
  p->ready = true;
  Ports io(true);
  wa::Port ins[1] = {io.in};
  wa::Port outs[1] = {io.out};
  for (int i = 0; i < 600; i++) p->queue(ev(double(i) * 0.001, i % 3 ? 1 : 3));
  qvtest::allocCountStart();
  for (int k = 0; k < 50; k++) p->Process(ins, outs, double(k) * 128 / 48000);
  EXPECT_EQ(qvtest::allocCountStop(), 0);
}

TEST(Helpers, Midi3NumAndUtf16) {
  struct mrow {
    uint8_t kind;
    double val;
    int16_t key;
    uint8_t ch;
    midiBytes want;
  };
  // Kind 4 spreads the value over 14 bits, low seven first: 0.5 becomes 8192, which is 0x00, 0x40.
  // Values are clamped, so 2 gives 127 and -1 gives 0. Key 130 keeps its low seven bits, 2. The
  // channel is the low half of the status byte.
  const mrow m[] = {
      {4, 1, 0, 0, {0xE0, 0x7F, 0x7F}},  {4, 0.5, 0, 3, {0xE3, 0x00, 0x40}}, {5, 1, 130, 1, {0xB1, 2, 127}},
      {6, 0.5, 0, 0, {0xD0, 64, 0}},     {7, 2, 61, 15, {0xAF, 61, 127}},    {4, -1, 0, 0, {0xE0, 0, 0}},
  };
  for (auto& r : m) {
    plugEv e;
    e.kind = r.kind;
    e.val = r.val;
    e.key = r.key;
    e.ch = r.ch;
    midiBytes b = midi3(e);
    EXPECT_EQ(b.s, r.want.s);
    EXPECT_EQ(b.d1, r.want.d1);
    EXPECT_EQ(b.d2, r.want.d2);
  }
  // The number of decimals follows the size before rounding: 999.99 is still under 1000, so it
  // keeps one decimal and reads "1000.0", while 1000 has none.
  EXPECT_EQ(plugNum(999.99), "1000.0");
  EXPECT_EQ(plugNum(1000), "1000");
  EXPECT_EQ(plugNum(5), "5.000");
  EXPECT_EQ(plugNum(-12.5), "-12.50");
  struct urow {
    std::vector<uint16_t> in;
    std::string want;
  };
  // A zero ends the text even inside the given length. A surrogate pair becomes one four-byte
  // character; a lone half becomes U+FFFD, and the character after it is kept.
  const urow u[] = {
      {{'a', 'b', 0, 'c'}, "ab"},
      {{0x00E9, 0x20AC}, "\xC3\xA9\xE2\x82\xAC"},
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {{'x', 0xD83D}, "x\xEF\xBF\xBD"},
      {{0xD83D, 'y'}, "\xEF\xBF\xBDy"},
      {{0xDE00, 'z'}, "\xEF\xBF\xBDz"},
  };
  for (auto& r : u) EXPECT_EQ(u16Str(r.in.data(), r.in.size()), r.want);
  float a[128], b2[128], c[128];
  float src[256];
  for (int i = 0; i < 256; i++) src[i] = float(i);
  float* one[1] = {a};
  plugMono(one, src, 128);
  // One output gets the mean of both sides: frame 3 is 3 on the left and 128 + 3 = 131 on the
  // right, so 67.
  EXPECT_EQ(a[3], (3.f + 131.f) * 0.5f);
  float* three[3] = {a, b2, c};
  // Set to a nonzero value so that the clearing of the third channel can be seen.
  c[5] = 9;
  plugMono(three, src, 128);
  EXPECT_EQ(a[5], 5.f);
  EXPECT_EQ(b2[5], 133.f);
  EXPECT_EQ(c[5], 0.f);
  // From 0 the first call is due and moves next forward, so a second call right after it is not.
  double next = 0;
  EXPECT_TRUE(plugTimerDue(next, 1e9));
  EXPECT_FALSE(plugTimerDue(next, 1e9));
}

}  // namespace
