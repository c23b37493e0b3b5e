// Format detection, the stereo stream adapter, resampling, decoding into buffers and Ogg Opus.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "helpers.h"
#include "media/codec.h"

using namespace media;

namespace {

// A pull function over a fixed list of interleaved frames, optionally failing after some calls.
stereoPull frames(std::vector<float> lr, int failAfter = -1, long chunk = 3) {
  auto pos = std::make_shared<size_t>(0);
  auto calls = std::make_shared<int>(0);
  return [=](float* dst, long max, long&, std::string& err) -> long {
    if (failAfter >= 0 && (*calls)++ >= failAfter) {
      err = "broken stream";
      return -1;
    }
    size_t left = (lr.size() - *pos) / 2;
    long n = std::min<long>({max, chunk, long(left)});
    std::copy_n(lr.begin() + ptrdiff_t(*pos), 2 * n, dst);
    *pos += size_t(2 * n);
    return n;
  };
}

TEST(StereoStream, ChannelsAndErrors) {
  pcm p;
  ASSERT_EQ(f32Stream(frames({1, 1, -2, -2, 3, 3, 4, 4}), 22050, p), "");
  EXPECT_EQ(p.sr, 22050);
  ASSERT_EQ(p.ch.size(), 1u);  // left equals right everywhere: mono
  EXPECT_EQ(p.ch[0], (std::vector<float>{1, -2, 3, 4}));

  ASSERT_EQ(f32Stream(frames({1, 1, -2, -2, 3, 3, 4, 4.5f}), 22050, p), "");
  ASSERT_EQ(p.ch.size(), 2u);
  EXPECT_EQ(p.ch[1], (std::vector<float>{1, -2, 3, 4.5f}));

  ASSERT_EQ(f32Stream(frames({}), 8000, p), "");
  ASSERT_EQ(p.ch.size(), 1u);
  EXPECT_TRUE(p.ch[0].empty());

  p.sr = 5;
  EXPECT_EQ(f32Stream(frames({1, 2}, 0), 8000, p), "broken stream");
  EXPECT_EQ(p.sr, 5);
  // A failure after some frames keeps them.
  ASSERT_EQ(f32Stream(frames({1, 2, 3, 4, 5, 6, 7, 8}, 1), 8000, p), "");
  EXPECT_EQ(p.ch[0], (std::vector<float>{1, 3, 5}));
  EXPECT_EQ(p.ch[1], (std::vector<float>{2, 4, 6}));
}

TEST(StereoStream, LateDifferenceAndRateChanges) {
  // Left and right part only at the fourth frame: the right channel still has every frame.
  pcm p;
  ASSERT_EQ(f32Stream(frames({1, 1, 2, 2, 3, 3, 4, 5, 6, 6}), 8000, p), "");
  ASSERT_EQ(p.ch.size(), 2u);
  EXPECT_EQ(p.ch[0], (std::vector<float>{1, 2, 3, 4, 6}));
  EXPECT_EQ(p.ch[1], (std::vector<float>{1, 2, 3, 5, 6}));
  // Parted in the first call, the right channel grows with every later one.
  ASSERT_EQ(f32Stream(frames({1, 2, 3, 3, 4, 4, 5, 5, 6, 7}), 8000, p), "");
  ASSERT_EQ(p.ch.size(), 2u);
  EXPECT_EQ(p.ch[1], (std::vector<float>{2, 3, 4, 5, 7}));

  // A stream whose second half runs at half the rate, as a chain of two links would: the second
  // half is brought to the first rate, a 500 Hz tone staying a 500 Hz tone.
  const long r1 = 16000, r2 = 8000;
  const size_t n1 = 4000, n2 = 2000;
  std::vector<float> tone;
  for (size_t i = 0; i < n1 + n2; i++) {
    double t = i < n1 ? double(i) / r1 : double(n1) / r1 + double(i - n1) / r2;
    float v = float(0.5 * std::sin(2 * M_PI * 500 * t));
    tone.push_back(v);
    tone.push_back(-v);
  }
  size_t pos = 0;
  int calls = 0;
  stereoPull chain = [&](float* dst, long max, long& rate, std::string&) -> long {
    calls++;
    size_t end = pos < n1 ? n1 : n1 + n2;
    long n = std::min<long>(max, long(std::min<size_t>(end - pos, 700)));
    rate = pos < n1 ? r1 : r2;
    std::copy_n(tone.begin() + ptrdiff_t(2 * pos), 2 * n, dst);
    pos += size_t(n);
    return n;
  };
  ASSERT_EQ(f32Stream(chain, r1, p), "");
  EXPECT_EQ(p.sr, r1);
  ASSERT_EQ(p.ch.size(), 2u);
  ASSERT_EQ(p.ch[0].size(), n1 + size_t(resampledLength(n2, r2, r1)));
  ASSERT_EQ(p.ch[1].size(), p.ch[0].size());
  double err = 0;
  for (size_t i = n1 + 200; i + 200 < p.ch[0].size(); i++) {
    double want = 0.5 * std::sin(2 * M_PI * 500 * double(i) / r1);
    err = std::max({err, std::abs(p.ch[0][i] - want), std::abs(p.ch[1][i] + want)});
  }
  EXPECT_LT(err, 1e-3);
  for (size_t i = 0; i < n1; i++) ASSERT_EQ(p.ch[0][i], tone[2 * i]);
}

TEST(Resample, SameListForEqualRatesOrEmpty) {
  std::vector<float> v = {1, 2, 3};
  const float* d = v.data();
  auto r = resample(std::move(v), 44100, 44100);
  EXPECT_EQ(r.data(), d);
  EXPECT_TRUE(resample({}, 44100, 48000).empty());
  // Rates are used as whole numbers: 44100.5 and 44100 are the same rate to the resampler.
  EXPECT_EQ(resample({1, 2, 3}, 44100.5, 44100), (std::vector<float>{1, 2, 3}));
}

TEST(Resample, LengthsAndBadRates) {
  struct c {
    int64_t n;
    double from, to;
    int64_t want;
  } cases[] = {
      {44100, 44100, 48000, 48000}, {1, 44100, 48000, 1}, {441, 44100, 48000, 480}, {1000, 48000, 44100, 919},
      {10, 1, 48000, 480000},       {5, 0, 48000, 0},     {5, 48000, 0.5, 0},       {5, NAN, 48000, 0},
      {5, INFINITY, 48000, 0},      {5, 1e300, 48000, 0}, {1 << 30, 1, 48000, 0},
  };
  for (auto& x : cases) EXPECT_EQ(resampledLength(x.n, x.from, x.to), x.want) << x.n << " " << x.from << " " << x.to;
  EXPECT_TRUE(resample({1, 2, 3}, 0, 48000).empty());
  EXPECT_TRUE(resample({1, 2, 3}, 48000, -1).empty());
  EXPECT_TRUE(resample({1, 2, 3}, NAN, 48000).empty());
}

TEST(Resample, KeepsTheSound) {
  // A 1 kHz sine stays a 1 kHz sine of the same level, and a tone above the new Nyquist
  // frequency is removed.
  const double from = 44100, to = 48000;
  std::vector<float> sine(44100), high(44100);
  for (size_t i = 0; i < sine.size(); i++) {
    sine[i] = float(0.5 * std::sin(2 * M_PI * 1000 * double(i) / from));
    high[i] = float(0.5 * std::sin(2 * M_PI * 21000 * double(i) / from));
  }
  auto r = resample(sine, from, to);
  ASSERT_EQ(r.size(), 48000u);
  double err = 0;
  for (size_t i = 1000; i < 47000; i++) err = std::max(err, std::abs(r[i] - 0.5 * std::sin(2 * M_PI * 1000 * double(i) / to)));
  EXPECT_LT(err, 1e-4);
  auto down = resample(high, from, 32000);
  double peak = 0;
  for (size_t i = 1000; i + 1000 < down.size(); i++) peak = std::max(peak, double(std::abs(down[i])));
  EXPECT_LT(peak, 1e-3);
}

TEST(DecodeAudioData, ResamplesToTheContextRate) {
  auto src = mt::music(2, 44100, 44100);
  wa::BufferP b;
  ASSERT_EQ(decodeAudioData(48000, mt::wavF32(src, 44100), b), "");
  EXPECT_EQ(b->SampleRate, 48000);
  EXPECT_EQ(b->NumberOfChannels(), 2);
  EXPECT_EQ(b->Length(), resampledLength(44100, 44100, 48000));
  EXPECT_EQ(b->GetChannelData(1).size(), size_t(b->Length()));
  // At the file's own rate nothing changes.
  ASSERT_EQ(decodeAudioData(44100, mt::wavF32(src, 44100), b), "");
  EXPECT_EQ(b->GetChannelData(0), src[0]);
}

TEST(DecodeAudioData, ChannelAndLengthLimits) {
  // Just inside both limits: as many channels as a buffer holds, and a low rate whose result
  // stays below the sample cap.
  wa::BufferP b;
  ASSERT_EQ(decodeAudioData(48000, mt::wav(std::vector<std::vector<float>>(maxChannels, {0.5f, -0.5f}), 16, 48000), b), "");
  EXPECT_EQ(b->NumberOfChannels(), maxChannels);
  ASSERT_EQ(decodeAudioData(48000, mt::riff({mt::fmtChunk(1, 1, 3000, 8), mt::dataChunk(bytes(1000, 128))}), b), "");
  EXPECT_EQ(b->Length(), 16000);
}

TEST(DecodeAudioData, Errors) {
  auto zeroRate = mt::wav({{0.5f, 0.25f}}, 16, 48000);
  zeroRate[24] = zeroRate[25] = zeroRate[26] = zeroRate[27] = 0;
  auto infRate = mt::aiff({{0.5f}}, 16, 48000);
  infRate[28] = 0x7F;
  infRate[29] = 0xFF;
  auto tinyRate = mt::aiff({{0.5f}}, 16, 48000);
  tinyRate[28] = 0x3F;
  tinyRate[29] = 0xFE;  // 0.75 Hz
  // Rates no context plays: a file claiming them is refused before anything is resampled (at
  // 4 GHz one frame took seconds).
  auto oneHz = mt::riff({mt::fmtChunk(1, 1, 1, 8), mt::dataChunk(bytes(50000, 128))});
  auto top = mt::riff({mt::fmtChunk(1, 1, 4294967295u, 8), mt::dataChunk(bytes(1, 128))});
  auto below = mt::riff({mt::fmtChunk(1, 1, 2999, 8), mt::dataChunk(bytes(100, 128))});
  // 2.2 MB of 8-bit mono at the lowest rate: 563 million samples at the highest.
  auto slow = mt::riff({mt::fmtChunk(1, 1, 3000, 8), mt::dataChunk(bytes(2200000, 128))});
  // The most channels a WAV header can state, a frame of each.
  auto wide = mt::riff({mt::fmtChunk(1, 65535, 48000, 8), mt::dataChunk(bytes(65535, 128))});
  struct c {
    const char* name;
    bytes file;
    double rate;
    std::string want;
  } cases[] = {
      {"zero length", {}, 48000, "unknown audio format"},
      {"no frames", mt::wav({{}}, 16, 48000), 48000, "empty audio"},
      {"zero rate", zeroRate, 48000, "bad sample rate"},
      {"infinite rate", infRate, 48000, "bad sample rate"},
      {"rate below 1 Hz", tinyRate, 48000, "bad sample rate"},
      {"bad context rate", mt::wav({{0.5f}}, 16, 48000), 0, "bad sample rate"},
      {"1 Hz", oneHz, 48000, "bad sample rate"},
      {"4294967295 Hz", top, 48000, "bad sample rate"},
      {"just below the lowest rate", below, 48000, "bad sample rate"},
      {"too many samples at the new rate", slow, 768000, "audio too long"},
      {"65535 channels", wide, 48000, "too many channels"},
      {"33 channels", mt::wav(std::vector<std::vector<float>>(33, {0.5f}), 16, 48000), 48000, "too many channels"},
      {"a context rate no context has", mt::wav({{0.5f}}, 16, 48000), 1, "bad sample rate"},
  };
  for (auto& x : cases) {
    SCOPED_TRACE(x.name);
    wa::BufferP out;
    EXPECT_EQ(decodeAudioData(x.rate, x.file, out), x.want);
    EXPECT_FALSE(out);
  }
}

TEST(DecodePCM, FormatOrderAndUnknownBytes) {
  auto src = mt::music(1, 1000, 16000);
  pcm p;
  for (auto file : {mt::wav(src, 16, 16000), mt::aiff(src, 24, 16000), mt::flac(src, 16, 16000)}) {
    ASSERT_EQ(decodePCM(file, p), "");
    EXPECT_EQ(p.sr, 16000);
    EXPECT_EQ(p.ch[0].size(), 1000u);
  }
  // An Ogg page that is neither Vorbis nor Opus, then plain junk: nothing takes them.
  mt::builder ogg;
  ogg.str("OggS").zeros(200);
  std::vector<uint8_t> junk(5000);
  uint32_t s = 99;
  for (auto& x : junk) x = uint8_t((s = s * 1664525u + 1013904223u) >> 24);
  for (auto& file : {ogg.b, junk, bytes{}}) {
    pcm q;
    EXPECT_EQ(decodePCM(file, q), "unknown audio format");
  }
  // A container's mark is never read past: its reader's error is the answer.
  pcm q;
  EXPECT_EQ(decodePCM(bytes{'R', 'I', 'F', 'F'}, q), "not wav");
  EXPECT_EQ(decodePCM(mt::builder().str("FORM").be32(4).str("8SVX").b, q), "not aiff");
}

// ---- Ogg Opus ----

std::vector<mt::oggPage> pages(const bytes& f) {
  size_t used = 0;
  auto out = mt::oggPages(f, &used);
  EXPECT_EQ(used, f.size());
  return out;
}

TEST(Opus, HeadersAndPages) {
  auto f = mt::opus(mt::music(2, 48000, 48000), 48000);
  ASSERT_FALSE(f.empty());
  auto ps = pages(f);
  ASSERT_GE(ps.size(), 3u);
  // Identification header alone on the first page, marked as the beginning of the stream.
  EXPECT_EQ(ps[0].flags, 0x02);
  ASSERT_EQ(ps[0].body.size(), 19u);
  EXPECT_EQ(std::string(ps[0].body.begin(), ps[0].body.begin() + 8), "OpusHead");
  EXPECT_EQ(ps[0].body[8], 1);
  EXPECT_EQ(ps[0].body[9], 2);
  int preskip = ps[0].body[10] | ps[0].body[11] << 8;
  EXPECT_GT(preskip, 0);
  EXPECT_EQ(mt::rdLe32(ps[0].body, 12), 48000u);
  EXPECT_EQ(ps[0].body[16], 0);
  EXPECT_EQ(ps[0].body[17], 0);
  EXPECT_EQ(ps[0].body[18], 0);
  // Comment header: our vendor text and no tags.
  const std::string vendor = "vexmora quorvane";
  bytes tags;
  mt::builder t;
  t.str("OpusTags").le32(uint32_t(vendor.size())).str(vendor.c_str()).le32(0);
  EXPECT_EQ(ps[1].body, t.b);
  EXPECT_EQ(ps[1].granule, 0);
  // The last page ends the stream at exactly the input length after the pre-skip.
  EXPECT_EQ(ps.back().flags & 0x04, 0x04);
  EXPECT_EQ(ps.back().granule, 48000 + preskip);
  for (auto& p : ps) EXPECT_EQ(p.serial, ps[0].serial);
}

TEST(Opus, RoundTrip) {
  struct c {
    int chans;
    size_t frames;
    double rate;
    size_t want;
  } cases[] = {{1, 48000, 48000, 48000}, {2, 44100, 44100, 48000}, {2, 1000, 48000, 1000}, {1, 0, 48000, 0}};
  for (auto& x : cases) {
    SCOPED_TRACE(testing::Message() << x.chans << " ch, " << x.frames << " at " << x.rate);
    auto src = mt::music(x.chans, x.frames, x.rate);
    auto f = mt::opus(src, x.rate);
    ASSERT_FALSE(f.empty());
    pcm p;
    ASSERT_EQ(decodeOpus(f, p), "");
    EXPECT_EQ(p.sr, 48000);
    ASSERT_EQ(p.ch.size(), size_t(x.chans));
    EXPECT_EQ(p.ch[0].size(), x.want);
    if (x.rate == 48000 && x.frames >= 48000) {
      // Lossy, but the same sound: the decoded start lines up with the source.
      EXPECT_GT(mt::correlation(src[0], p.ch[0]), 0.97);
    }
    pcm q;
    ASSERT_EQ(decodePCM(f, q), "");
    EXPECT_EQ(q.ch.size(), p.ch.size());
  }
}

TEST(Opus, ClipsAndRefuses) {
  auto f = mt::opus({std::vector<float>(4800, 3.0f), std::vector<float>(4800, std::numeric_limits<float>::quiet_NaN())}, 48000);
  EXPECT_FALSE(f.empty());
  pcm p;
  EXPECT_NE(decodeOpus(mt::wav({{0.0f}}, 16, 8000), p), "");
  // A truncated stream keeps what decoded before the cut.
  auto whole = mt::opus(mt::music(1, 48000, 48000), 48000);
  whole.resize(whole.size() / 2);
  ASSERT_EQ(decodeOpus(whole, p), "");
  EXPECT_GT(p.ch[0].size(), 10000u);
  EXPECT_LT(p.ch[0].size(), 48000u);
}

}  // namespace
