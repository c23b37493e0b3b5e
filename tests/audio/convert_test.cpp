// Sample conversions of device buffers and the driver buffer-size choice.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio/backend.h"

namespace {

TEST(BufferPick, FollowsTheDriversRules) {
  struct Case {
    int mn, mx, pref, gran, want, got;
  };
  std::vector<Case> cases = {
      {64, 2048, 256, -1, 300, 512}, {64, 2048, 256, 32, 300, 320}, {64, 2048, 256, 0, 300, 256},
      {64, 2048, 256, 64, 5000, 2048}, {0, 2048, 0, 32, 300, 1},     {0, 2048, 128, 32, 300, 128},
      {64, 32, 256, 32, 300, 256},     {256, 256, 256, 32, 64, 256}, {64, 1000, 256, -1, 1000, 512},
      {100, 1000, 256, -1, 10, 128},   {100, 110, 256, -1, 105, 256}, {64, 2000, 256, 48, 2000, 1984},
  };
  for (auto& c : cases)
    EXPECT_EQ(audio::asioPick(c.mn, c.mx, c.pref, c.gran, c.want), c.got)
        << c.mn << " " << c.mx << " " << c.pref << " " << c.gran << " " << c.want;
}

TEST(DriverSamples, WriteAndReadEveryType) {
  // Per type: the bytes written for +1, -1 and 0.5 (little-endian), and what +1's bytes read as.
  struct Case {
    int type;
    std::vector<uint8_t> one, minus, half;
    double readOne;
  };
  std::vector<Case> cases = {
      {16, {0xff, 0x7f}, {0x01, 0x80}, {0x00, 0x40}, 32767.0 / 32768},
      {17, {0xff, 0xff, 0x7f}, {0x01, 0x00, 0x80}, {0x00, 0x00, 0x40}, 8388607.0 / 8388608},
      {18, {0xff, 0xff, 0xff, 0x7f}, {0x01, 0x00, 0x00, 0x80}, {0x00, 0x00, 0x00, 0x40},
       2147483647.0 / 2147483648.0},
      {24, {0xff, 0x7f, 0, 0}, {0x01, 0x80, 0xff, 0xff}, {0x00, 0x40, 0, 0}, 32767.0 / 32768},
      {25, {0xff, 0xff, 0x01, 0}, {0x01, 0x00, 0xfe, 0xff}, {0x00, 0x00, 0x01, 0}, 131071.0 / 131072},
      {26, {0xff, 0xff, 0x07, 0}, {0x01, 0x00, 0xf8, 0xff}, {0x00, 0x00, 0x04, 0}, 524287.0 / 524288},
      {27, {0xff, 0xff, 0x7f, 0}, {0x01, 0x00, 0x80, 0xff}, {0x00, 0x00, 0x40, 0}, 8388607.0 / 8388608},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.type);
    const int b = audio::asioTypeBytes(c.type);
    ASSERT_EQ(size_t(b), c.one.size());
    // Channel 1 of interleaved stereo: +1, -1, 0.5, and a value past the range that clamps.
    std::vector<float> src = {0, 1.0f, 0, -1.0f, 0, 0.5f, 0, 7.0f};
    std::vector<uint8_t> out(size_t(4 * b));
    audio::asioWrite(c.type, out.data(), src.data(), 1, 4);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + b), c.one);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + b, out.begin() + 2 * b), c.minus);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 2 * b, out.begin() + 3 * b), c.half);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 3 * b, out.end()), c.one);
    std::vector<float> back(8, -9);
    audio::asioRead(c.type, out.data(), back.data(), 1, 2, 4);
    EXPECT_FLOAT_EQ(back[1], float(c.readOne));
    EXPECT_NEAR(back[5], 0.5, 1e-6);
    EXPECT_EQ(back[0], -9);  // other columns untouched
  }
  // Floats pass unchanged; doubles narrow and widen.
  std::vector<float> src = {0.25f, -0.75f};
  std::vector<uint8_t> f(8), d(16);
  audio::asioWrite(audio::Float32LSB, f.data(), src.data(), 0, 1);
  audio::asioWrite(audio::Float64LSB, d.data(), src.data(), 1, 1);
  float x;
  double y;
  std::memcpy(&x, f.data(), 4);
  std::memcpy(&y, d.data(), 8);
  EXPECT_EQ(x, 0.25f);
  EXPECT_EQ(y, -0.75);
  EXPECT_EQ(audio::asioTypeBytes(21), 0);
}

TEST(DeviceSamples, EachExclusiveFormatAndWideBuffers) {
  const std::vector<float> src = {1.0f, -1.0f, 0.5f, -0.25f};  // two stereo frames
  struct Case {
    audio::sampleFmt f;
    std::vector<uint8_t> frame0;  // left then right of frame 0
  };
  std::vector<Case> cases = {
      {{32, 32, false, false}, {0xff, 0xff, 0xff, 0x7f, 0x01, 0x00, 0x00, 0x80}},
      // 24 significant bits at the top of 32: the lowest byte is 0.
      {{32, 24, false, false}, {0x00, 0xff, 0xff, 0x7f, 0x00, 0x00, 0x00, 0x80}},
      // alsa's 24 in 32: the bits at the bottom, the sign above them.
      {{32, 24, false, true}, {0xff, 0xff, 0x7f, 0x00, 0x00, 0x00, 0x80, 0xff}},
      {{24, 24, false, false}, {0xff, 0xff, 0x7f, 0x00, 0x00, 0x80}},
      {{16, 16, false, false}, {0xff, 0x7f, 0x00, 0x80}},
  };
  for (auto& c : cases) {
    std::vector<uint8_t> out(size_t(2 * 2 * c.f.bits / 8));
    audio::putSamples(out.data(), src.data(), 2, 2, c.f);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + long(c.frame0.size())), c.frame0)
        << c.f.bits << "/" << c.f.valid;
  }
  // Six float channels: the pair on the first two, silence on the rest.
  std::vector<float> six(12, 9.0f);
  audio::putSamples(reinterpret_cast<uint8_t*>(six.data()), src.data(), 2, 6, {32, 32, true, false});
  EXPECT_EQ(six, (std::vector<float>{1, -1, 0, 0, 0, 0, 0.5f, -0.25f, 0, 0, 0, 0}));
}

}  // namespace
