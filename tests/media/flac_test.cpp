// The FLAC writer and reader: bit I/O, check sums, frame layout, round trips and hand-made streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "helpers.h"
#include "media/codec.h"
#include "media/flac.h"

using namespace media;

namespace {

bytes done(bitW& w) {
  w.align();
  return bytes(w.data(), w.data() + w.size());
}

TEST(FlacBits, CheckSums) {
  const char* s = "123456789";
  auto p = reinterpret_cast<const uint8_t*>(s);
  EXPECT_EQ(crc8(p, 9), 0xF4);
  EXPECT_EQ(crc16(p, 9), 0xFEE8);
}

// The frame check sum folds eight bytes at a time: every length around that width, any start
// value and bytes with high bits set must give what a bit-by-bit shift register gives.
TEST(FlacBits, FrameSumMatchesShiftRegister) {
  auto slow = [](const uint8_t* p, size_t n, uint16_t c) {
    for (size_t i = 0; i < n; i++) {
      c ^= uint16_t(p[i] << 8);
      for (int b = 0; b < 8; b++) c = uint16_t((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
    }
    return c;
  };
  std::vector<uint8_t> data(4099);
  uint32_t x = 12345;
  for (auto& v : data) v = uint8_t((x = x * 1103515245 + 12345) >> 23);
  const size_t lens[] = {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 4096, 4099};
  const uint16_t starts[] = {0, 0xFFFF, 0x8005, 0x1234};
  for (size_t n : lens)
    for (uint16_t c : starts)
      for (size_t at : {size_t(0), size_t(3)}) {
        if (at + n > data.size()) continue;
        EXPECT_EQ(crc16(data.data() + at, n, c), slow(data.data() + at, n, c)) << "length " << n << " start " << c;
      }
}

TEST(FlacBits, WriteThenRead) {
  bitW w;
  w.put(5, 3);
  w.put(0x123456789ULL, 36);
  w.signedBits(-3, 5);
  w.unary(0);
  w.unary(100);
  w.put(~0ULL, 64);
  w.signedBits(-1, 33);
  w.put(1, 1);
  bytes b = done(w);
  bitR r(b.data(), b.size());
  EXPECT_EQ(r.get(3), 5u);
  EXPECT_EQ(r.get(36), 0x123456789ULL);
  EXPECT_EQ(r.sget(5), -3);
  EXPECT_EQ(r.unary(), 0u);
  EXPECT_EQ(r.unary(), 100u);
  EXPECT_EQ(r.get(64), ~0ULL);
  EXPECT_EQ(r.sget(33), -1);
  EXPECT_EQ(r.get(1), 1u);
  EXPECT_EQ(r.get(0), 0u);
  EXPECT_FALSE(r.end);
  r.alignByte();
  EXPECT_EQ(r.bytePos(), b.size());
}

TEST(FlacBits, ReadingPastTheEnd) {
  bytes b = {0x00, 0x00};
  bitR r(b.data(), b.size());
  EXPECT_EQ(r.unary(), 16u);  // stops at the end
  EXPECT_TRUE(r.end);
  bitR s(b.data(), b.size());
  s.get(12);
  EXPECT_EQ(s.get(5), 0u);  // crosses the end
  EXPECT_TRUE(s.end);
  EXPECT_EQ(s.get(1), 0u);
  EXPECT_TRUE(s.end);  // never clears
}

TEST(FlacBits, FixedResidual) {
  std::vector<int32_t> x = {1, 3, 6, 10, 15, 21};
  EXPECT_EQ(flacResidual(x, 0), x);
  EXPECT_EQ(flacResidual(x, 1), (std::vector<int32_t>{2, 3, 4, 5, 6}));
  EXPECT_EQ(flacResidual(x, 2), (std::vector<int32_t>{1, 1, 1, 1}));
  EXPECT_EQ(flacResidual(x, 3), (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(flacResidual(x, 4), (std::vector<int32_t>{0, 0}));
  // 32-bit arithmetic wraps.
  EXPECT_EQ(flacResidual({INT32_MIN, INT32_MAX}, 1), (std::vector<int32_t>{-1}));
}

// ---- our writer's output, walked frame by frame ----

struct subInfo {
  int order, k;
  std::vector<int64_t> samples;
};
struct frameInfo {
  int size;
  bytes number;  // the coded frame number
  std::vector<subInfo> subs;
};

// Parses the frames encodeFlac writes (fixed predictors, one partition), checking both sums.
std::vector<frameInfo> walk(const bytes& f, int chans, int bits) {
  std::vector<frameInfo> out;
  size_t at = 42;
  while (at < f.size()) {
    bitR r(f.data(), f.size(), at);
    frameInfo fi;
    EXPECT_EQ(r.get(16), 0xFFF8u);
    EXPECT_EQ(r.get(4), 7u);
    EXPECT_EQ(r.get(4), 0u);
    EXPECT_EQ(int(r.get(4)), chans - 1);
    EXPECT_EQ(r.get(3), bits == 16 ? 4u : 6u);
    EXPECT_EQ(r.get(1), 0u);
    size_t numAt = r.bytePos();
    uint64_t lead = r.get(8);
    int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    r.get(8 * extra);
    fi.number.assign(f.begin() + ptrdiff_t(numAt), f.begin() + ptrdiff_t(r.bytePos()));
    fi.size = int(r.get(16)) + 1;
    size_t hdrEnd = r.bytePos();
    EXPECT_EQ(r.get(8), crc8(f.data() + at, hdrEnd - at));
    for (int c = 0; c < chans; c++) {
      EXPECT_EQ(r.get(1), 0u);
      int type = int(r.get(6));
      EXPECT_EQ(r.get(1), 0u);
      subInfo s;
      s.order = type - 8;
      std::vector<int64_t> blk(size_t(fi.size));
      for (int i = 0; i < s.order; i++) blk[size_t(i)] = r.sget(bits);
      bitR peek = r;
      peek.get(6);
      s.k = int(peek.get(5));
      EXPECT_TRUE(flacResiduals(r, blk, s.order, fi.size));
      s.samples = blk;
      fi.subs.push_back(s);
    }
    r.alignByte();
    size_t bodyEnd = r.bytePos();
    EXPECT_EQ(r.get(16), crc16(f.data() + at, bodyEnd - at));
    at = r.bytePos();
    out.push_back(fi);
    if (::testing::Test::HasFailure()) break;
  }
  return out;
}

TEST(FlacWriter, StreamHeader) {
  auto f = mt::flac({{}}, 16, 44100.9);
  // No samples: the MD5 of nothing.
  const bytes want = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34, 0x10, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0,
                      0x0A, 0xC4, 0x40, 0xF0, 0, 0, 0, 0, 0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                      0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
  EXPECT_EQ(f, want);
  auto g = mt::flac(std::vector<std::vector<float>>(8, std::vector<float>(5)), 24, 96000);
  // rate 96000 (20 bits), 8 channels (7), 24 bits (23), 5 samples.
  uint64_t w = 0;
  for (int i = 18; i < 26; i++) w = w << 8 | g[size_t(i)];
  EXPECT_EQ(w >> 44, 96000u);
  EXPECT_EQ((w >> 41) & 7, 7u);
  EXPECT_EQ((w >> 36) & 31, 23u);
  EXPECT_EQ(w & 0xFFFFFFFFFULL, 5u);
}

TEST(FlacWriter, SilenceAndShortLastBlock) {
  auto f = mt::flac({std::vector<float>(4097)}, 16, 48000);
  auto frames = walk(f, 1, 16);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].size, 4096);
  EXPECT_EQ(frames[1].size, 1);
  for (auto& fr : frames) {
    EXPECT_EQ(fr.subs[0].order, 0);  // every order costs 0, the lowest wins
    EXPECT_EQ(fr.subs[0].k, 0);
  }
  // A silent 4096 block: 8 header bits, 11 residual header bits, one bit per residual.
  EXPECT_EQ(f.size() - 42, size_t(8 + (8 + 11 + 4096 + 7) / 8 + 2) + size_t(8 + (8 + 11 + 1 + 7) / 8 + 2));
}

TEST(FlacWriter, RampChoosesOrderTwo) {
  std::vector<float> ramp(3000);
  // Exact 16-bit steps, so the integers form a straight line.
  for (size_t i = 0; i < ramp.size(); i++) ramp[i] = float(-20000 + int(i) * 7) / 32767.0f;
  auto frames = walk(mt::flac({ramp}, 16, 48000), 1, 16);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].subs[0].order, 2);
  EXPECT_EQ(frames[0].subs[0].k, 0);
  for (size_t i = 2; i < 3000; i++) ASSERT_EQ(frames[0].subs[0].samples[i], 0);
}

TEST(FlacWriter, FrameNumbers) {
  auto f = mt::flac({std::vector<float>(4096 * 129 + 1)}, 16, 8000);
  auto frames = walk(f, 1, 16);
  ASSERT_EQ(frames.size(), 130u);
  EXPECT_EQ(frames[127].number, bytes{127});
  EXPECT_EQ(frames[128].number, (bytes{0xC2, 0x80}));
  EXPECT_EQ(frames[129].number, (bytes{0xC2, 0x81}));
}

TEST(FlacWriter, ChoosesCheapestOrderPerChannel) {
  // Channel 0 noise (order 0 cheapest), channel 1 a cubic in whole steps (order 4 leaves nothing).
  std::vector<float> a(40), b(40);
  uint32_t s = 1;
  for (int i = 0; i < 40; i++) {
    s = s * 1103515245u + 12345u;
    a[size_t(i)] = float(int(s >> 16 & 0x3fff) - 8192) / 32767.0f;
    b[size_t(i)] = float(i * i * i - 60 * i * i) / 32767.0f;
  }
  auto frames = walk(mt::flac({a, b}, 16, 48000), 2, 16);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].subs[0].order, 0);
  EXPECT_EQ(frames[0].subs[1].order, 4);
  EXPECT_EQ(frames[0].subs[1].k, 0);
}

TEST(FlacRoundTrip, SamplesComeBackAsTheirIntegers) {
  struct c {
    int chans, bits;
    size_t frames;
  } cases[] = {{1, 16, 1}, {2, 16, 4095}, {2, 16, 4096}, {2, 24, 4097}, {1, 24, 10000}, {8, 16, 5000}, {3, 24, 300}};
  for (auto& x : cases) {
    SCOPED_TRACE(testing::Message() << x.chans << " ch, " << x.bits << " bits, " << x.frames);
    auto src = mt::music(x.chans, x.frames, 44100, 0.9);
    src[0][0] = 1.5f;  // clipped
    if (x.frames > 1) src[0][1] = -1.0f;
    pcm p;
    ASSERT_EQ(decodeFlac(mt::flac(src, x.bits, 44100), p), "");
    EXPECT_EQ(p.sr, 44100);
    ASSERT_EQ(p.ch.size(), size_t(x.chans));
    float scale = 1.0f / float(1 << (x.bits - 1));
    for (int ch = 0; ch < x.chans; ch++) {
      ASSERT_EQ(p.ch[size_t(ch)].size(), x.frames);
      for (size_t i = 0; i < x.frames; i++)
        ASSERT_EQ(p.ch[size_t(ch)][i], float(encToInt(x.bits, src[size_t(ch)][i])) * scale) << i;
    }
  }
}

TEST(FlacRoundTrip, LoudSquareWave) {
  // Full-scale steps give the largest residuals an order-4 predictor can make.
  std::vector<float> sq(9000);
  for (size_t i = 0; i < sq.size(); i++) sq[i] = (i / 3) % 2 ? 1.0f : -1.0f;
  for (int bits : {16, 24}) {
    pcm p;
    ASSERT_EQ(decodeFlac(mt::flac({sq, sq}, bits, 48000), p), "");
    for (size_t i = 0; i < sq.size(); i++) ASSERT_EQ(p.ch[1][i], sq[i] * float((1 << (bits - 1)) - 1) / float(1 << (bits - 1)));
  }
}

TEST(FlacRoundTrip, SpikesInAQuietBlock) {
  // A quiet block codes with a small Rice parameter, so a full-scale spike's code runs to
  // thousands of bits: such codes at the first residual, back to back mid-block and at the last
  // frame of a block, among short codes that leave the writer at every bit offset.
  std::vector<float> x(3 * 4096 + 50);
  uint32_t seed = 7;
  for (auto& v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = float(int32_t(seed >> 29) - 4) / 32768.0f;  // a few steps of 16-bit noise
  }
  for (size_t at : {size_t(4), size_t(100), size_t(101), size_t(4095), size_t(4096 + 4), size_t(x.size() - 1)})
    x[at] = at % 2 ? -1.0f : 1.0f;
  for (int bits : {16, 24}) {
    SCOPED_TRACE(bits);
    pcm p;
    ASSERT_EQ(decodeFlac(mt::flac({x, x}, bits, 48000), p), "");
    ASSERT_EQ(p.ch[0].size(), x.size());
    const float scale = 1.0f / float(1 << (bits - 1));
    for (size_t i = 0; i < x.size(); i++) ASSERT_EQ(p.ch[1][i], float(encToInt(bits, x[i])) * scale) << i;
  }
}

// ---- hand-made streams for the reader ----

bytes streamHead(int chans, int bits, uint32_t rate, uint64_t total = 0, bool extraBlocks = false) {
  bitW w;
  w.raw(reinterpret_cast<const uint8_t*>("fLaC"), 4);
  if (extraBlocks) {
    w.put(0, 1);  // padding block of 5 bytes
    w.put(1, 7);
    w.put(5, 24);
    w.put(0, 32);
    w.put(0, 8);
  }
  w.put(extraBlocks ? 0 : 1, 1);
  w.put(0, 7);
  w.put(34, 24);
  w.put(4096, 16);
  w.put(4096, 16);
  w.put(0, 24);
  w.put(0, 24);
  w.put(rate, 20);
  w.put(uint64_t(chans - 1), 3);
  w.put(uint64_t(bits - 1), 5);
  w.put(total, 36);
  for (int i = 0; i < 4; i++) w.put(0, 32);
  if (extraBlocks) {
    w.put(1, 1);  // an application block, last
    w.put(2, 7);
    w.put(4, 24);
    w.put(0x41424344, 32);
  }
  return done(w);
}

struct hdr {
  int bsCode = 7;
  int size = 0;  // for codes 6 and 7
  int srCode = 0;
  int assign = 0;
  int ssCode = 4;
  bool badCrc = false;
};

// One frame: the header, the subframes written by `subs`, and both sums.
bytes frame(const hdr& h, const std::function<void(bitW&)>& subs) {
  bitW w;
  w.put(0xFFF8, 16);
  w.put(uint64_t(h.bsCode), 4);
  w.put(uint64_t(h.srCode), 4);
  w.put(uint64_t(h.assign), 4);
  w.put(uint64_t(h.ssCode), 3);
  w.put(0, 1);
  w.put(0, 8);  // frame number 0
  if (h.bsCode == 6) w.put(uint64_t(h.size - 1), 8);
  if (h.bsCode == 7) w.put(uint64_t(h.size - 1), 16);
  if (h.srCode == 12) w.put(0x30, 8);
  if (h.srCode == 13 || h.srCode == 14) w.put(0x1234, 16);
  w.align();
  uint8_t c8 = crc8(w.data(), w.size());
  w.put(h.badCrc ? uint8_t(c8 ^ 0x5A) : c8, 8);
  subs(w);
  w.align();
  w.put(crc16(w.data(), w.size()), 16);
  return done(w);
}

void constant(bitW& w, int64_t v, int bits) {
  w.put(0, 8);
  w.signedBits(v, bits);
}
void verbatim(bitW& w, const std::vector<int64_t>& v, int bits) {
  w.put(1 << 1, 8);
  for (auto x : v) w.signedBits(x, bits);
}
// Rice-coded residual values in 2^order partitions, each with its own parameter; a parameter of
// -1 writes that partition escaped with `escBits` plain bits.
void residual(bitW& w, int method, int order, const std::vector<int>& ks, const std::vector<int64_t>& res,
              int predOrder, int blockSize, int escBits = 0) {
  w.put(uint64_t(method), 2);
  w.put(uint64_t(order), 4);
  size_t at = 0;
  for (int p = 0; p < (1 << order); p++) {
    int n = (blockSize >> order) - (p == 0 ? predOrder : 0);
    int k = ks[size_t(p)];
    if (k < 0) {
      w.put(method ? 31 : 15, method ? 5 : 4);
      w.put(uint64_t(escBits), 5);
      for (int j = 0; j < n; j++) w.signedBits(res[at++], escBits);
      continue;
    }
    w.put(uint64_t(k), method ? 5 : 4);
    for (int j = 0; j < n; j++) {
      int64_t r = res[at++];
      uint64_t u = r >= 0 ? uint64_t(r) << 1 : (uint64_t(-r) << 1) - 1;
      w.unary(u >> k);
      if (k) w.put(u & ((1u << k) - 1), k);
    }
  }
}

bytes join(std::initializer_list<bytes> parts) {
  bytes b;
  for (auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

std::vector<float> ints(std::initializer_list<int> v, int bits = 16) {
  std::vector<float> f;
  for (int x : v) f.push_back(float(x) / float(1 << (bits - 1)));
  return f;
}

TEST(FlacReader, StereoModes) {
  struct c {
    const char* name;
    int assign;
    int64_t a, b;
    int l, r;
  } cases[] = {
      {"independent", 1, 3, 1, 3, 1}, {"left and side", 8, 3, 1, 3, 2}, {"side and right", 9, 1, 3, 4, 3},
      {"mid and side", 10, 3, 1, 4, 3}, {"mid and odd side", 10, -2, -3, -3, 0}, {"reserved stays independent", 12, 5, 6, 5, 6},
  };
  for (auto& x : cases) {
    SCOPED_TRACE(x.name);
    int sideCh = x.assign == 8 || x.assign == 10 ? 1 : x.assign == 9 ? 0 : -1;
    auto fr = frame({.size = 2, .assign = x.assign}, [&](bitW& w) {
      constant(w, x.a, sideCh == 0 ? 17 : 16);
      constant(w, x.b, sideCh == 1 ? 17 : 16);
    });
    pcm p;
    ASSERT_EQ(decodeFlac(join({streamHead(2, 16, 44100), fr}), p), "");
    EXPECT_EQ(p.ch[0], ints({x.l, x.l}));
    EXPECT_EQ(p.ch[1], ints({x.r, x.r}));
  }
}

TEST(FlacReader, FewerFrameChannelsThanStated) {
  auto fr = frame({.size = 3}, [](bitW& w) { verbatim(w, {1, -2, 3}, 16); });
  pcm p;
  ASSERT_EQ(decodeFlac(join({streamHead(2, 16, 8000), fr}), p), "");
  ASSERT_EQ(p.ch.size(), 2u);
  EXPECT_EQ(p.ch[0], ints({1, -2, 3}));
  EXPECT_EQ(p.ch[1], p.ch[0]);
  // Frame channels beyond the stated count are dropped.
  auto wide = frame({.size = 1, .assign = 2}, [](bitW& w) {
    constant(w, 7, 16);
    constant(w, 8, 16);
    constant(w, 9, 16);
  });
  ASSERT_EQ(decodeFlac(join({streamHead(1, 16, 8000), wide}), p), "");
  ASSERT_EQ(p.ch.size(), 1u);
  EXPECT_EQ(p.ch[0], ints({7}));
}

TEST(FlacReader, Predictors) {
  // Fixed order 2 with 4-bit Rice parameters and two partitions.
  auto fixed = frame({.size = 8}, [](bitW& w) {
    w.put(10 << 1, 8);
    w.signedBits(10, 16);
    w.signedBits(12, 16);
    residual(w, 0, 1, {1, 2}, {0, 1, -1, 2, 0, -3}, 2, 8);
  });
  // x: 10, 12, then x[i] = r + 2x[i-1] - x[i-2]
  pcm p;
  ASSERT_EQ(decodeFlac(join({streamHead(1, 16, 8000), fixed}), p), "");
  EXPECT_EQ(p.ch[0], ints({10, 12, 14, 17, 19, 23, 27, 28}));

  // Linear order 2: coefficients 3 and -1 at precision 4, shift 1, 5-bit parameters.
  auto lpc = frame({.size = 6}, [](bitW& w) {
    w.put((32 + 1) << 1, 8);
    w.signedBits(4, 16);
    w.signedBits(6, 16);
    w.put(4 - 1, 4);
    w.signedBits(1, 5);
    w.signedBits(3, 4);
    w.signedBits(-1, 4);
    residual(w, 1, 0, {3}, {1, -1, 0, 5}, 2, 6);
  });
  // x[i] = r + (3x[i-1] - x[i-2]) >> 1: 4, 6, 1+7=8, -1+9=8, 0+8=8, 5+8=13
  ASSERT_EQ(decodeFlac(join({streamHead(1, 16, 8000), lpc}), p), "");
  EXPECT_EQ(p.ch[0], ints({4, 6, 8, 8, 8, 13}));

  // An escaped partition of plain 5-bit values next to a Rice one.
  auto esc = frame({.size = 8}, [](bitW& w) {
    w.put(9 << 1, 8);
    w.signedBits(-5, 16);
    residual(w, 0, 1, {-1, 0}, {15, -16, 1, 0, 0, 0, 0}, 1, 8, 5);
  });
  ASSERT_EQ(decodeFlac(join({streamHead(1, 16, 8000), esc}), p), "");
  EXPECT_EQ(p.ch[0], ints({-5, 10, -6, -5, -5, -5, -5, -5}));

  // An escape with width 0 gives zeros.
  auto zero = frame({.size = 4}, [](bitW& w) {
    w.put(8 << 1, 8);
    residual(w, 1, 0, {-1}, {0, 0, 0, 0}, 0, 4, 0);
  });
  ASSERT_EQ(decodeFlac(join({streamHead(1, 16, 8000), zero}), p), "");
  EXPECT_EQ(p.ch[0], ints({0, 0, 0, 0}));
}

TEST(FlacReader, WastedBits) {
  // Two wasted bits: the samples are coded in 14 bits and shifted back.
  auto fr = frame({.size = 3}, [](bitW& w) {
    w.put(1 << 1 | 1, 8);  // verbatim, wasted flag
    w.unary(1);           // k = 2
    for (int v : {1, -1, 100}) w.signedBits(v, 14);
  });
  pcm p;
  ASSERT_EQ(decodeFlac(join({streamHead(1, 16, 8000), fr}), p), "");
  EXPECT_EQ(p.ch[0], ints({4, -4, 400}));
  // More wasted bits than the sample has: the frame is broken.
  auto bad = frame({.size = 1}, [](bitW& w) {
    w.put(1, 8);
    w.unary(40);
    w.put(0, 16);
  });
  EXPECT_EQ(decodeFlac(join({streamHead(1, 16, 8000), bad}), p), "no frames");
}

TEST(FlacReader, HeaderCodes) {
  struct c {
    const char* name;
    hdr h;
    int size;
    int bits;
  } cases[] = {
      {"192", {.bsCode = 1}, 192, 16},
      {"576", {.bsCode = 2}, 576, 16},
      {"8-bit size", {.bsCode = 6, .size = 17}, 17, 16},
      {"256", {.bsCode = 8}, 256, 16},
      {"32768", {.bsCode = 15}, 32768, 16},
      {"65536", {.bsCode = 7, .size = 65536}, 65536, 16},
      {"rate in kHz", {.bsCode = 6, .size = 2, .srCode = 12}, 2, 16},
      {"rate in Hz", {.bsCode = 6, .size = 2, .srCode = 13}, 2, 16},
      {"rate in tens", {.bsCode = 6, .size = 2, .srCode = 14}, 2, 16},
      {"8-bit samples", {.bsCode = 6, .size = 2, .ssCode = 1}, 2, 8},
      {"24-bit samples", {.bsCode = 6, .size = 2, .ssCode = 6}, 2, 24},
      {"stream's bits", {.bsCode = 6, .size = 2, .ssCode = 0}, 2, 20},
      {"reserved size code", {.bsCode = 6, .size = 2, .ssCode = 3}, 2, 20},
      {"wrong header check sum", {.bsCode = 6, .size = 2, .badCrc = true}, 2, 16},
  };
  for (auto& x : cases) {
    SCOPED_TRACE(x.name);
    auto fr = frame(x.h, [&](bitW& w) { constant(w, -3, x.bits); });
    pcm p;
    ASSERT_EQ(decodeFlac(join({streamHead(1, 20, 8000), fr}), p), "");
    ASSERT_EQ(p.ch[0].size(), size_t(x.size));
    // The scale follows the stream's bits (20), whatever the frame's sample size.
    EXPECT_EQ(p.ch[0][0], -3.0f / 524288);
  }
}

TEST(FlacReader, DamageIsSkipped) {
  auto good = [](int v) { return frame({.bsCode = 6, .size = 2}, [v](bitW& w) { constant(w, v, 16); }); };
  auto reserved = frame({.bsCode = 6, .size = 2}, [](bitW& w) { w.put(2 << 1, 8); });
  auto padBit = frame({.bsCode = 6, .size = 2}, [](bitW& w) { w.put(0x80, 8); });
  auto badMethod = frame({.bsCode = 6, .size = 2}, [](bitW& w) {
    w.put(8 << 1, 8);
    w.put(2, 2);
  });
  auto zeroSize = frame({.bsCode = 0}, [](bitW& w) { constant(w, 1, 16); });
  bytes junk = {0xFF, 0xF8, 0xFF, 0x00, 0x12, 0xFF};
  pcm p;
  auto head = streamHead(1, 16, 8000);
  ASSERT_EQ(decodeFlac(join({head, good(1), reserved, junk, padBit, good(2), badMethod, zeroSize, good(3)}), p), "");
  EXPECT_EQ(p.ch[0], ints({1, 1, 2, 2, 3, 3}));

  // A frame cut off by the end of the file is dropped.
  auto last = frame({.size = 4}, [](bitW& w) { verbatim(w, {1, 2, 3, 4}, 16); });
  bytes cut = join({head, good(5), last});
  cut.resize(cut.size() - 5);
  ASSERT_EQ(decodeFlac(cut, p), "");
  EXPECT_EQ(p.ch[0], ints({5, 5}));
}

TEST(FlacReader, DamagedFramesAreRefusedNotPlayed) {
  // A frame that reads but fails its check sum, or whose samples its depth cannot hold, where the
  // stream says a frame must begin: the file is refused rather than played with wrong samples.
  auto head = streamHead(1, 16, 8000);
  auto good = frame({.bsCode = 6, .size = 2}, [](bitW& w) { constant(w, 7, 16); });
  bytes badSum = good;
  badSum.back() ^= 1;
  auto wide = frame({.bsCode = 6, .size = 2, .ssCode = 6}, [](bitW& w) { constant(w, 1 << 20, 24); });
  // Fixed order 1 from 32000, rising by 1000: 33000 is past 16 bits.
  auto rising = frame({.bsCode = 6, .size = 3}, [](bitW& w) {
    w.put(9 << 1, 8);
    w.signedBits(32000, 16);
    residual(w, 0, 0, {10}, {1000, 1000}, 1, 3);
  });
  auto side = frame({.bsCode = 6, .size = 2, .assign = 8}, [](bitW& w) {
    constant(w, 32767, 16);
    constant(w, -32768, 17);  // right = left - side = 65535
  });
  struct c {
    const char* name;
    bytes file;
  } cases[] = {
      {"check sum wrong", join({head, badSum})},
      {"check sum wrong after a good frame", join({head, good, badSum, good})},
      {"24-bit samples in a 16-bit stream", join({head, wide})},
      {"predictor past the depth", join({head, rising})},
      {"decorrelated past the depth", join({streamHead(2, 16, 8000), side})},
  };
  for (auto& x : cases) {
    SCOPED_TRACE(x.name);
    pcm p;
    EXPECT_EQ(decodeFlac(x.file, p), "damaged flac frame");
    EXPECT_EQ(decodePCM(x.file, p), "damaged flac frame");
  }
  // A sync pattern inside junk whose frame fails its sum is no frame: the scan goes on.
  bytes junk = {0x00, 0x12};
  pcm p;
  ASSERT_EQ(decodeFlac(join({head, good, junk, badSum, good}), p), "");
  EXPECT_EQ(p.ch[0], ints({7, 7, 7, 7}));

  // Every single bit flip of a real 24-bit file either refuses it or leaves its samples in range.
  bytes file = mt::flac(mt::music(2, 600, 8000), 24, 8000);
  int refused = 0;
  for (size_t i = 42; i < file.size(); i++) {
    bytes f = file;
    f[i] ^= uint8_t(1u << (i % 8));
    pcm q;
    if (!decodeFlac(f, q).empty()) {
      refused++;
      continue;
    }
    float peak = 0;
    for (auto& ch : q.ch)
      for (float v : ch) peak = std::max(peak, std::fabs(v));
    ASSERT_LE(peak, 1.0f) << "flip at byte " << i;
  }
  EXPECT_GT(refused, 0);
}

TEST(FlacReader, MetadataBlocks) {
  auto fr = frame({.bsCode = 6, .size = 1}, [](bitW& w) { constant(w, 9, 16); });
  pcm p;
  ASSERT_EQ(decodeFlac(join({streamHead(1, 16, 22050, 1, true), fr}), p), "");
  EXPECT_EQ(p.sr, 22050);
  EXPECT_EQ(p.ch[0], ints({9}));
  // A stated length far beyond the file is only a hint.
  ASSERT_EQ(decodeFlac(join({streamHead(1, 16, 22050, (uint64_t(1) << 36) - 1), fr}), p), "");
  EXPECT_EQ(p.ch[0], ints({9}));
  EXPECT_LT(p.ch[0].capacity(), 1u << 20);

  // Eight channels with a forged length: what is set aside stays near what the file can hold.
  bytes many = mt::flac(mt::music(8, 20000, 48000), 16, 48000);
  many[21] |= 0x0F;
  for (size_t i = 22; i < 26; i++) many[i] = 0xFF;
  ASSERT_EQ(decodeFlac(many, p), "");
  ASSERT_EQ(p.ch.size(), 8u);
  size_t held = 0;
  for (auto& c : p.ch) {
    EXPECT_EQ(c.size(), 20000u);
    held += c.capacity() * sizeof(float);
  }
  EXPECT_LT(held, 16 * many.size());
}

TEST(FlacReader, Errors) {
  auto head = streamHead(1, 16, 8000);
  auto fr = frame({.bsCode = 6, .size = 1}, [](bitW& w) { constant(w, 9, 16); });
  bytes noLast = head;
  noLast[4] = 0x00;  // STREAMINFO not marked last, and nothing follows it
  bytes longBlock = head;
  longBlock[7] = 200;  // the block claims more bytes than the file holds, and is not last
  longBlock[4] = 0x00;
  bytes padOnly = head;
  padOnly[4] = 0x81;  // the only block is padding, not STREAMINFO
  struct c {
    const char* name;
    bytes file;
    std::string want;
  } cases[] = {
      {"empty", {}, "not flac"},
      {"41 bytes", bytes(head.begin(), head.begin() + 41), "not flac"},
      {"wrong magic", join({bytes{'f', 'L', 'a', 'X'}, bytes(head.begin() + 4, head.end())}), "not flac"},
      {"header alone", head, "no frames"},
      {"blocks run out", noLast, "bad flac"},
      {"block past the end", longBlock, "bad flac"},
      {"no streaminfo", join({padOnly, fr}), "no streaminfo"},
      {"rate 0", join({streamHead(1, 16, 0), fr}), "no streaminfo"},
      {"junk instead of frames", join({head, bytes(300, 0xFF)}), "no frames"},
  };
  for (auto& x : cases) {
    SCOPED_TRACE(x.name);
    pcm p;
    EXPECT_EQ(decodeFlac(x.file, p), x.want);
  }
}

TEST(FlacReader, Residuals) {
  // Values never go past the block, and a partition count that leaves a tail fills it with 0.
  bitW w;
  residual(w, 0, 1, {0, 1}, {1, -1, 0}, 1, 5);
  bytes b = done(w);
  bitR r(b.data(), b.size());
  std::vector<int64_t> blk = {7, 9, 9, 9, 9};
  ASSERT_TRUE(flacResiduals(r, blk, 1, 5));
  EXPECT_EQ(blk, (std::vector<int64_t>{7, 1, -1, 0, 0}));

  // A partition order whose first partition is shorter than the predictor fails.
  bitW v;
  residual(v, 0, 2, {0, 0, 0, 0}, std::vector<int64_t>(8, 0), 0, 8);
  b = done(v);
  bitR q(b.data(), b.size());
  std::vector<int64_t> blk8(8);
  EXPECT_FALSE(flacResiduals(q, blk8, 3, 8));
}

}  // namespace
