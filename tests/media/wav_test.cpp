// WAV and AIFF readers and writers on hand-made files: sample forms, chunk walking, errors.
#include <gtest/gtest.h>

#include <functional>
#include <cmath>
#include <limits>

#include "helpers.h"
#include "media/codec.h"
#include "media/codecutil.h"

using namespace media;
using mt::builder;

namespace {

struct sampleCase {
  const char* name;
  unsigned format, bits;
  bytes data;  // one mono sample
  float want;
};

TEST(WavReader, SampleForms) {
  auto f32 = [](float v) {
    bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  auto f64 = [](double v) {
    bytes b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
  };
  const sampleCase cases[] = {
      {"8-bit middle", 1, 8, {128}, 0.0f},
      {"8-bit lowest", 1, 8, {0}, -1.0f},
      {"8-bit highest", 1, 8, {255}, 127.0f / 128},
      {"16-bit lowest", 1, 16, {0x00, 0x80}, -1.0f},
      {"16-bit one", 1, 16, {0x01, 0x00}, 1.0f / 32768},
      {"24-bit lowest", 1, 24, {0x00, 0x00, 0x80}, -1.0f},
      {"24-bit minus one", 1, 24, {0xff, 0xff, 0xff}, -1.0f / 8388608},
      {"32-bit lowest", 1, 32, {0, 0, 0, 0x80}, -1.0f},
      {"32-bit half", 1, 32, {0, 0, 0, 0x40}, 0.5f},
      {"float passes unclipped", 3, 32, f32(2.0f), 2.0f},
      {"double narrowed", 3, 64, f64(-0.25), -0.25f},
      {"a-law d5", 6, 8, {0xD5}, 8.0f / 32768},
      {"a-law 55", 6, 8, {0x55}, -8.0f / 32768},
      {"mu-law ff", 7, 8, {0xFF}, 0.0f},
      {"mu-law 00", 7, 8, {0x00}, -32124.0f / 32768},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    pcm p;
    ASSERT_EQ(decodeWav(mt::riff({mt::fmtChunk(c.format, 1, 8000, c.bits), mt::dataChunk(c.data)}), p), "");
    ASSERT_EQ(p.ch.size(), 1u);
    ASSERT_EQ(p.ch[0].size(), 1u);
    EXPECT_EQ(p.ch[0][0], c.want);
    EXPECT_EQ(p.sr, 8000);
  }
}

TEST(WavReader, StereoInterleavingAndPartialFrame) {
  // Two frames of 16-bit stereo and one stray byte: the stray byte is no frame.
  bytes d = {0x00, 0x40, 0x00, 0xC0, 0x00, 0x20, 0x00, 0xE0, 0x7f};
  pcm p;
  ASSERT_EQ(decodeWav(mt::riff({mt::fmtChunk(1, 2, 44100, 16), mt::dataChunk(d)}), p), "");
  ASSERT_EQ(p.ch.size(), 2u);
  EXPECT_EQ(p.ch[0], (std::vector<float>{0.5f, 0.25f}));
  EXPECT_EQ(p.ch[1], (std::vector<float>{-0.5f, -0.25f}));
}

TEST(WavReader, ChunkWalk) {
  bytes one = {0x00, 0x40};
  builder list;
  list.str("LIST").le32(3).u8('a').u8('b').u8('c').u8(0);  // odd size, pad byte follows
  pcm p;
  ASSERT_EQ(decodeWav(mt::riff({mt::fmtChunk(1, 1, 8000, 16), list.b, mt::dataChunk(one)}), p), "");
  EXPECT_EQ(p.ch[0], std::vector<float>{0.5f});

  // A later "fmt " replaces the earlier one.
  ASSERT_EQ(decodeWav(mt::riff({mt::fmtChunk(1, 2, 8000, 8), mt::fmtChunk(1, 1, 22050, 16), mt::dataChunk(one)}), p), "");
  EXPECT_EQ(p.sr, 22050);
  EXPECT_EQ(p.ch.size(), 1u);

  // A "data" chunk claiming more than the file holds gives the frames that are there.
  bytes three = {0, 0x40, 0, 0x20, 0, 0x10};
  ASSERT_EQ(decodeWav(mt::riff({mt::fmtChunk(1, 1, 8000, 16), mt::dataChunk(three, 0xFFFFFFF0)}), p), "");
  EXPECT_EQ(p.ch[0], (std::vector<float>{0.5f, 0.25f, 0.125f}));

  // Only the first "data" chunk counts.
  ASSERT_EQ(decodeWav(mt::riff({mt::fmtChunk(1, 1, 8000, 16), mt::dataChunk(one), mt::dataChunk(three)}), p), "");
  EXPECT_EQ(p.ch[0].size(), 1u);
}

TEST(WavReader, Extensible) {
  auto ext = [](unsigned size, unsigned sub, unsigned bits) {
    builder f;
    f.str("fmt ").le32(size).le16(65534).le16(1).le32(48000).le32(48000 * bits / 8).le16(bits / 8).le16(bits);
    if (size >= 18) f.le16(size - 18);
    if (size >= 24) f.le16(bits).le32(4);
    if (size >= 26) f.le16(sub);
    f.zeros(size - (size >= 26 ? 26 : size >= 24 ? 24 : 18));
    return f.b;
  };
  float half = 0.5f;
  bytes d(4);
  std::memcpy(d.data(), &half, 4);
  pcm p;
  ASSERT_EQ(decodeWav(mt::riff({ext(40, 3, 32), mt::dataChunk(d)}), p), "");
  EXPECT_EQ(p.ch[0], std::vector<float>{0.5f});
  ASSERT_EQ(decodeWav(mt::riff({ext(40, 1, 32), mt::dataChunk({0, 0, 0, 0x40})}), p), "");
  EXPECT_EQ(p.ch[0], std::vector<float>{0.5f});
  // Too short to hold the sub-format: the code stays 65534.
  EXPECT_EQ(decodeWav(mt::riff({ext(24, 3, 32), mt::dataChunk(d)}), p), "unsupported wav format 65534, 32 bits");
}

TEST(WavReader, Errors) {
  bytes one = {0x00, 0x40};
  builder shortFmt;
  shortFmt.str("fmt ").le32(14).zeros(14);
  builder hugeList;
  hugeList.str("LIST").le32(0xFFFFFFFF).zeros(6);
  struct errCase {
    const char* name;
    bytes file;
    std::string want;
  } cases[] = {
      {"empty", {}, "not wav"},
      {"eleven bytes", builder().str("RIFF").le32(4).str("WAV").b, "not wav"},
      {"wrong magic", builder().str("RIFX").le32(4).str("WAVE").b, "not wav"},
      {"not wave", builder().str("RIFF").le32(4).str("AVI ").b, "not wav"},
      {"no chunks", builder().str("RIFF").le32(4).str("WAVE").b, "no data"},
      {"data before fmt", mt::riff({mt::dataChunk(one), mt::fmtChunk(1, 1, 8000, 16)}), "no fmt"},
      {"fmt with no channels", mt::riff({mt::fmtChunk(1, 0, 8000, 16), mt::dataChunk(one)}), "no fmt"},
      {"short fmt", mt::riff({shortFmt.b, mt::dataChunk(one)}), "bad fmt"},
      {"fmt cut by the end", builder().str("RIFF").le32(4).str("WAVE").str("fmt ").le32(16).zeros(10).b, "bad fmt"},
      {"12-bit", mt::riff({mt::fmtChunk(1, 1, 8000, 12), mt::dataChunk(one)}), "unsupported wav format 1, 12 bits"},
      {"float 16", mt::riff({mt::fmtChunk(3, 1, 8000, 16), mt::dataChunk(one)}), "unsupported wav format 3, 16 bits"},
      {"adpcm", mt::riff({mt::fmtChunk(2, 1, 8000, 4), mt::dataChunk(one)}), "unsupported wav format 2, 4 bits"},
      {"no data", mt::riff({mt::fmtChunk(1, 1, 8000, 16)}), "no data"},
      {"chunk size past the end", mt::riff({mt::fmtChunk(1, 1, 8000, 16), hugeList.b, mt::dataChunk(one)}), "no data"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    pcm p;
    p.sr = 7;
    EXPECT_EQ(decodeWav(c.file, p), c.want);
    EXPECT_EQ(p.sr, 7);  // nothing of a failed decode remains
  }
}

TEST(WavReader, TruncatedFileDecodesWhatIsThere) {
  auto full = mt::wav(mt::music(2, 1000, 8000), 24, 8000);
  pcm whole;
  ASSERT_EQ(decodeWav(full, whole), "");
  for (size_t cut : {size_t(44), size_t(45), size_t(50), size_t(51), full.size() / 2, full.size() - 1}) {
    SCOPED_TRACE(cut);
    pcm p;
    ASSERT_EQ(decodeWav(byteView(full.data(), cut), p), "");
    size_t frames = (cut - 44) / 6;
    ASSERT_EQ(p.ch[0].size(), frames);
    for (size_t i = 0; i < frames; i++) ASSERT_EQ(p.ch[1][i], whole.ch[1][i]);
  }
}

TEST(WavReader, ZeroRateIsReportedAsStated) {
  pcm p;
  ASSERT_EQ(decodeWav(mt::riff({mt::fmtChunk(1, 1, 0, 16), mt::dataChunk({0, 0x40})}), p), "");
  EXPECT_EQ(p.sr, 0);
}

// ---- AIFF ----

bytes comm(unsigned chans, uint32_t frames, unsigned bits, const bytes& rate80, const char* type = nullptr) {
  builder c;
  c.str("COMM").be32(type ? 22 : 18).be16(chans).be32(frames).be16(bits).raw(rate80);
  if (type) c.str(type);
  return c.b;
}
const bytes rate44k = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};

bytes ssnd(const bytes& d, uint32_t offset = 0) {
  builder c;
  c.str("SSND").be32(uint32_t(8 + offset + d.size())).be32(offset).be32(0).zeros(offset).raw(d);
  if (d.size() % 2) c.u8(0);
  return c.b;
}

bytes form(const char* kind, const std::vector<bytes>& chunks) {
  builder f;
  size_t len = 4;
  for (auto& c : chunks) len += c.size();
  f.str("FORM").be32(uint32_t(len)).str(kind);
  for (auto& c : chunks) f.raw(c);
  return f.b;
}

TEST(AiffReader, SampleForms) {
  auto fbe = [](float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return builder().be32(u).b;
  };
  auto dbe = [](double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    return builder().be32(uint32_t(u >> 32)).be32(uint32_t(u)).b;
  };
  struct aCase {
    const char* name;
    const char* kind;
    const char* type;
    unsigned bits;
    bytes data;
    float want;
  } cases[] = {
      {"8-bit", "AIFF", nullptr, 8, {0x80}, -1.0f},
      {"16-bit big-endian", "AIFF", nullptr, 16, {0x40, 0x00}, 0.5f},
      {"12-bit in two bytes", "AIFF", nullptr, 12, {0x40, 0x00}, 0.5f},
      {"24-bit", "AIFF", nullptr, 24, {0x80, 0x00, 0x00}, -1.0f},
      {"32-bit", "AIFF", nullptr, 32, {0xC0, 0, 0, 0}, -0.5f},
      {"aifc none", "AIFC", "NONE", 16, {0x20, 0x00}, 0.25f},
      {"aifc twos", "AIFC", "twos", 16, {0x20, 0x00}, 0.25f},
      {"aifc sowt little-endian", "AIFC", "sowt", 16, {0x00, 0x20}, 0.25f},
      {"aifc sowt 24", "AIFC", "sowt", 24, {0x00, 0x00, 0xC0}, -0.5f},
      {"aifc fl32 ignores bits", "AIFC", "fl32", 0, fbe(1.5f), 1.5f},
      {"aifc FL32", "AIFC", "FL32", 32, fbe(-2.0f), -2.0f},
      {"aifc fl64", "AIFC", "fl64", 64, dbe(0.125), 0.125f},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    pcm p;
    ASSERT_EQ(decodeAiff(form(c.kind, {comm(1, 0, c.bits, rate44k, c.type), ssnd(c.data)}), p), "");
    ASSERT_EQ(p.ch.size(), 1u);
    ASSERT_EQ(p.ch[0].size(), 1u);
    EXPECT_EQ(p.ch[0][0], c.want);
    EXPECT_EQ(p.sr, 44100);
  }
}

TEST(AiffReader, FrameCountsAndOffset) {
  bytes four = {0x40, 0, 0x20, 0, 0x10, 0, 0x08, 0};
  pcm p;
  ASSERT_EQ(decodeAiff(form("AIFF", {comm(1, 2, 16, rate44k), ssnd(four)}), p), "");
  EXPECT_EQ(p.ch[0], (std::vector<float>{0.5f, 0.25f}));  // lowered to the stated count
  ASSERT_EQ(decodeAiff(form("AIFF", {comm(1, 0, 16, rate44k), ssnd(four)}), p), "");
  EXPECT_EQ(p.ch[0].size(), 4u);  // a stated count of 0 puts no limit
  ASSERT_EQ(decodeAiff(form("AIFF", {comm(1, 9, 16, rate44k), ssnd(four, 2)}), p), "");
  EXPECT_EQ(p.ch[0], (std::vector<float>{0.5f, 0.25f, 0.125f, 0.0625f}));  // samples after the offset
  ASSERT_EQ(decodeAiff(form("AIFF", {comm(1, 0xFFFFFFFF, 16, rate44k), ssnd(four)}), p), "");
  EXPECT_EQ(p.ch[0].size(), 4u);  // a huge stated count only limits
  builder longSsnd;
  longSsnd.str("SSND").be32(0xFFFFFFF0).be32(0).be32(0).raw(four);
  ASSERT_EQ(decodeAiff(form("AIFF", {comm(1, 0, 16, rate44k), longSsnd.b}), p), "");
  EXPECT_EQ(p.ch[0].size(), 4u);  // a chunk claiming more than the file holds is cut
  ASSERT_EQ(decodeAiff(form("AIFF", {comm(2, 9, 16, rate44k), ssnd(four)}), p), "");
  EXPECT_EQ(p.ch[0], (std::vector<float>{0.5f, 0.125f}));
  EXPECT_EQ(p.ch[1], (std::vector<float>{0.25f, 0.0625f}));
}

TEST(AiffReader, Errors) {
  bytes one = {0x40, 0};
  builder shortSsnd;
  shortSsnd.str("SSND").be32(6).zeros(6);
  builder farOffset;
  farOffset.str("SSND").be32(12).be32(5).be32(0).zeros(4);
  struct errCase {
    const char* name;
    bytes file;
    std::string want;
  } cases[] = {
      {"empty", {}, "not aiff"},
      {"wrong magic", builder().str("FORM").be32(4).str("8SVX").b, "not aiff"},
      {"riff", mt::riff({}), "not aiff"},
      {"no chunks", form("AIFF", {}), "no ssnd"},
      {"short comm", form("AIFF", {builder().str("COMM").be32(16).zeros(16).b, ssnd(one)}), "bad comm"},
      {"aifc comm of 18", form("AIFC", {comm(1, 0, 16, rate44k), ssnd(one)}), "bad comm"},
      {"zero bits", form("AIFF", {comm(1, 0, 0, rate44k), ssnd(one)}), "unsupported aiff 0 bits"},
      {"33 bits", form("AIFF", {comm(1, 0, 33, rate44k), ssnd(one)}), "unsupported aiff 33 bits"},
      {"ima4", form("AIFC", {comm(1, 0, 16, rate44k, "ima4"), ssnd(one)}), "unsupported aiff compression \"ima4\""},
      {"escaped type", form("AIFC", {comm(1, 0, 16, rate44k, "a\"\\\x01"), ssnd(one)}),
       "unsupported aiff compression \"a\\\"\\\\\\x01\""},
      {"ssnd before comm", form("AIFF", {ssnd(one), comm(1, 0, 16, rate44k)}), "no comm"},
      {"comm with no channels", form("AIFF", {comm(0, 0, 16, rate44k), ssnd(one)}), "no comm"},
      {"short ssnd", form("AIFF", {comm(1, 0, 16, rate44k), shortSsnd.b}), "bad ssnd"},
      {"offset past the end", form("AIFF", {comm(1, 0, 16, rate44k), farOffset.b}), "bad ssnd"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    pcm p;
    EXPECT_EQ(decodeAiff(c.file, p), c.want);
  }
  pcm p;
  // The general reader passes the AIFF reader's own reason on.
  EXPECT_EQ(decodePCM(form("AIFC", {comm(1, 0, 16, rate44k, "ima4"), ssnd(one)}), p), "unsupported aiff compression \"ima4\"");
}

TEST(AiffReader, Ext80) {
  const uint8_t r48[10] = {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ext80(rate44k.data()), 44100.0);
  EXPECT_EQ(ext80(r48), 48000.0);
  const uint8_t neg[10] = {0xC0, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ext80(neg), 48000.0);  // the sign bit is ignored
  const uint8_t zero[10] = {};
  EXPECT_EQ(ext80(zero), 0.0);
  const uint8_t huge[10] = {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::isinf(ext80(huge)));
  const uint8_t hugeZero[10] = {0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ext80(hugeZero), 0.0);
  const uint8_t half[10] = {0x3F, 0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ext80(half), 0.5);
}

// ---- writers ----

TEST(Writers, EncToInt) {
  struct c {
    int bits;
    float in;
    int32_t want;
  } cases[] = {
      {16, 1.0f, 32767},       {16, -1.0f, -32767},      {16, 1.5f, 32767},       {16, -1.5f, -32767},
      {24, 1.5f, 8388607},     {24, -1.5f, -8388607},    {24, -1.0f, -8388607},   {16, 0.0f, 0},
      {16, 0.5f, 16384},       {16, -0.5f, -16383},   {16, 0.25f, 8192},       {16, -0.25f, -8192},
      {16, std::numeric_limits<float>::quiet_NaN(), 0}, {16, std::numeric_limits<float>::infinity(), 32767},
  };
  for (auto& x : cases) EXPECT_EQ(encToInt(x.bits, x.in), x.want) << x.bits << " " << x.in;
}

TEST(Writers, BlockConversionMatchesEncToInt) {
  std::vector<float> v = {0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -7.0f, 0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1e-30f};
  for (int i = -40000; i <= 40000; i += 7) v.push_back(float(i) / 32767.0f + 0.5f / 32767.0f);
  for (int i = 0; i < 3000; i++) v.push_back(float(std::sin(i * 0.37)) * 1.01f);
  v.push_back(0.25f);  // a length that leaves a tail past the last group of four
  for (int bits : {16, 24}) {
    std::vector<int32_t> got(v.size());
    util::toInts(v.data(), got.data(), v.size(), bits);
    for (size_t i = 0; i < v.size(); i++) ASSERT_EQ(got[i], encToInt(bits, v[i])) << bits << " " << v[i];
  }
}

TEST(Writers, WavHeaderBytes) {
  std::vector<std::vector<float>> two(2);
  auto w = mt::wav(two, 16, 44100.7);
  const bytes want = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
                      0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
  EXPECT_EQ(w, want);
  auto f = mt::wavF32({{0.0f}}, 48000);
  ASSERT_EQ(f.size(), 48u);
  EXPECT_EQ(mt::rdLe32(f, 4), 40u);
  EXPECT_EQ(f[20], 3);
  EXPECT_EQ(mt::rdLe32(f, 24), 48000u);
  EXPECT_EQ(mt::rdLe32(f, 28), 192000u);
  EXPECT_EQ(f[32], 4);
  EXPECT_EQ(f[34], 32);
  EXPECT_EQ(mt::rdLe32(f, 40), 4u);
}

TEST(Writers, WavSamples) {
  auto w = mt::wav({{-1.0f, 0.5f}}, 24, 8000);
  ASSERT_EQ(w.size(), 44u + 6);
  EXPECT_EQ(bytes(w.begin() + 44, w.begin() + 47), (bytes{0x01, 0x00, 0x80}));
  EXPECT_EQ(mt::rdLe32(w, 40), 6u);
  EXPECT_EQ(w[34], 24);
  EXPECT_EQ(w[32], 3);
  // One channel, odd frame count at 24 bits: no pad byte.
  EXPECT_EQ(mt::wav({{0.1f}}, 24, 8000).size(), 47u);
  auto f = mt::wavF32({{2.0f, -3.0f}}, 8000);
  float v;
  std::memcpy(&v, f.data() + 44, 4);
  EXPECT_EQ(v, 2.0f);
  // Interleaving of a stereo pair at 16 bits.
  auto s = mt::wav({{1.0f}, {-1.0f}}, 16, 8000);
  EXPECT_EQ(bytes(s.begin() + 44, s.end()), (bytes{0xFF, 0x7F, 0x01, 0x80}));
}

TEST(Writers, AiffHeaderBytes) {
  std::vector<std::vector<float>> two(2);
  auto a = mt::aiff(two, 16, 44100);
  const bytes want = {'F', 'O', 'R', 'M', 0, 0, 0, 46, 'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M', 0, 0, 0, 18, 0, 2, 0, 0, 0, 0,
                      0, 16, 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0, 'S', 'S', 'N', 'D', 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(a, want);
  auto b = mt::aiff({{-1.0f}}, 24, 48000);
  ASSERT_EQ(b.size(), 57u);
  EXPECT_EQ(bytes(b.begin() + 28, b.begin() + 38), (bytes{0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(bytes(b.begin() + 54, b.end()), (bytes{0x80, 0x00, 0x01}));
  EXPECT_EQ(mt::rdBe32(b, 4), 3u + 46);
  EXPECT_EQ(mt::rdBe32(b, 22), 1u);
  EXPECT_EQ(mt::rdBe32(b, 42), 3u + 8);
}

TEST(Writers, AiffRateField) {
  // The rate field read back through ext80 gives the rate for whole and fractional rates.
  for (double r : {3000.0, 8000.0, 11025.0, 22050.0, 44100.0, 88200.0, 96000.0, 192000.0, 44100.5, 12345.678}) {
    auto a = mt::aiff({{0.0f}}, 16, r);
    EXPECT_NEAR(ext80(a.data() + 28), r, r * 1e-12) << r;
  }
}

TEST(Writers, RoundTrips) {
  for (int chans : {1, 2, 3}) {
    auto src = mt::music(chans, 777, 32000, 1.3);  // loud enough to clip
    src[0][5] = std::numeric_limits<float>::quiet_NaN();
    src[0][6] = -std::numeric_limits<float>::infinity();
    for (int bits : {16, 24}) {
      SCOPED_TRACE(testing::Message() << chans << " channels, " << bits << " bits");
      float scale = 1.0f / float(1 << (bits - 1));
      pcm w, a;
      ASSERT_EQ(decodeWav(mt::wav(src, bits, 32000), w), "");
      ASSERT_EQ(decodeAiff(mt::aiff(src, bits, 32000), a), "");
      EXPECT_EQ(w.sr, 32000);
      EXPECT_EQ(a.sr, 32000);
      ASSERT_EQ(w.ch.size(), size_t(chans));
      ASSERT_EQ(a.ch.size(), size_t(chans));
      for (size_t c = 0; c < size_t(chans); c++)
        for (size_t i = 0; i < 777; i++) {
          float want = float(encToInt(bits, src[c][i])) * scale;
          ASSERT_EQ(w.ch[c][i], want) << i;
          ASSERT_EQ(a.ch[c][i], want) << i;
        }
    }
    pcm f;
    ASSERT_EQ(decodeWav(mt::wavF32(src, 32000), f), "");
    ASSERT_EQ(f.ch.size(), size_t(chans));
    for (size_t c = 0; c < size_t(chans); c++)
      for (size_t i = 0; i < 777; i++)
        ASSERT_EQ(std::memcmp(&f.ch[c][i], &src[c][i], 4), 0) << i;  // bit for bit, NaN included
  }
}

TEST(Writers, RefuseWhatTheyCannotWrite) {
  using chans = mt::chans;
  const chans one = {{0.5f, -0.5f}};
  auto wav = [](int bits) { return [bits](const chans& c, double r, bytes& o) { return encodeWav(c, bits, r, o); }; };
  auto aiff = [](int bits) { return [bits](const chans& c, double r, bytes& o) { return encodeAiff(c, bits, r, o); }; };
  auto flac = [](int bits) { return [bits](const chans& c, double r, bytes& o) { return encodeFlac(c, bits, r, o); }; };
  struct c {
    const char* name;
    std::function<std::string(const chans&, double, bytes&)> write;
    chans ch;
    double rate;
    std::string want;
  } cases[] = {
      {"8-bit wav", wav(8), one, 48000, "cannot write 8-bit wav"},
      {"32-bit integer wav", wav(32), one, 48000, "cannot write 32-bit wav"},
      {"wav of no channels", wav(16), {}, 48000, "no channels"},
      {"wav of 65536 channels", wav(16), chans(65536, {0.0f}), 48000, "too many channels for wav"},
      {"float wav of no channels", encodeWavF32, {}, 48000, "no channels"},
      {"8-bit aiff", aiff(8), one, 48000, "cannot write 8-bit aiff"},
      {"32-bit aiff", aiff(32), one, 48000, "cannot write 32-bit aiff"},
      {"aiff of no channels", aiff(24), {}, 48000, "no channels"},
      {"8-bit flac", flac(8), one, 48000, "cannot write 8-bit flac"},
      {"20-bit flac", flac(20), one, 48000, "cannot write 20-bit flac"},
      {"32-bit flac", flac(32), one, 48000, "cannot write 32-bit flac"},
      {"flac of no channels", flac(16), {}, 48000, "no channels"},
      {"flac of 9 channels", flac(16), chans(9, {0.0f}), 48000, "too many channels for flac"},
      {"flac above the highest rate", flac(16), one, 768001, "bad sample rate"},
      {"opus of no channels", encodeOpus, {}, 48000, "no channels"},
      {"opus of 3 channels", encodeOpus, chans(3, {0.0f}), 48000, "opus writes one or two channels"},
      {"opus at no usable rate", encodeOpus, one, 0, "bad sample rate"},
      // A header at 0 Hz, a negative or NaN rate, or one no context plays opens nowhere.
      {"wav at 0 Hz", wav(16), one, 0, "bad sample rate"},
      {"wav at -5 Hz", wav(24), one, -5, "bad sample rate"},
      {"float wav at NaN", encodeWavF32, one, std::nan(""), "bad sample rate"},
      {"float wav at 4294967295 Hz", encodeWavF32, one, 4294967295.0, "bad sample rate"},
      {"aiff at 0 Hz", aiff(16), one, 0, "bad sample rate"},
      {"aiff just below the lowest rate", aiff(24), one, 2999, "bad sample rate"},
      {"flac at 0 Hz", flac(16), one, 0, "bad sample rate"},
      {"opus at infinity", encodeOpus, one, INFINITY, "bad sample rate"},
  };
  for (auto& x : cases) {
    SCOPED_TRACE(x.name);
    bytes out = {1, 2, 3};
    EXPECT_EQ(x.write(x.ch, x.rate, out), x.want);
    EXPECT_EQ(out, (bytes{1, 2, 3}));
  }
  // The edges that are accepted make files their readers take back.
  pcm p;
  ASSERT_EQ(decodeFlac(mt::flac(chans(8, {0.5f}), 24, 768000), p), "");
  EXPECT_EQ(p.sr, 768000);
  EXPECT_EQ(p.ch.size(), 8u);
}

TEST(Writers, ShortChannelReadsAsSilence) {
  auto w = mt::wav({{0.5f, 0.5f, 0.5f}, {0.5f}}, 16, 8000);
  pcm p;
  ASSERT_EQ(decodeWav(w, p), "");
  ASSERT_EQ(p.ch[1].size(), 3u);
  EXPECT_EQ(p.ch[1][2], 0.0f);
}

}  // namespace
