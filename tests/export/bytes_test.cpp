// The bytes of the files an export writes stay what they were: a fixed signal encoded in every
// form the dialog offers with fixed bytes, and a capture encoded while it renders (in pieces, on
// the encoder threads) gives the very file the whole capture encoded at once gives.
#include <fcntl.h>
#include <unistd.h>

#include "export/fixture.h"

using namespace xtest;

namespace {

// A fixed stereo signal from integer arithmetic only (no libm), so that it is the same float for
// float everywhere: two saw-like tones, a little noise, a loud stretch that clips, a silent
// stretch and samples that sit exactly between two steps of the 16 and 24-bit grids.
std::vector<std::vector<float>> fixedSignal(size_t n) {
  std::vector<std::vector<float>> ch(2, std::vector<float>(n));
  uint32_t seed = 12345;
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1664525u + 1013904223u;
    const float noise = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23) * 0.01f;
    const float a = float(int(i % 109) - 54) / 54.0f, b = float(int(i % 251) - 125) / 125.0f;
    float l = 0.4f * a + 0.2f * b + noise, r = 0.3f * b - 0.1f * a - noise;
    if (i / 4096 % 7 == 3) {  // clipping
      l *= 3;
      r *= -3;
    }
    if (i / 4096 % 11 == 5) l = r = 0;  // silence
    if (i % 997 == 0) {
      l = 0.5f / 32768;  // half a 16-bit step
      r = -1.5f / 8388608;  // one and a half 24-bit steps below zero
    }
    ch[0][i] = l;
    ch[1][i] = r;
  }
  return ch;
}

uint64_t fnv(const std::vector<uint8_t>& b) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Over two pieces of the encoders, and a block cut short at the end.
constexpr size_t Frames = 2 * 65536 + 5000 + 17;

TEST(ExportBytes, EveryFormHasItsFixedBytes) {
  struct Case {
    std::string fmt;
    int bits;
    double rate;
    uint64_t hash;
  };
  // Opus is left out: its bytes follow the library's version and the processor's instructions.
  const std::vector<Case> cases = {
      {"wav", 16, 48000, 0x69f4fb17d53e95e5},  {"wav", 24, 44100, 0xf1133cc6ad826b5c},
      {"aif", 16, 44100, 0x5f4a35828acb4b32},  {"aif", 24, 48000, 0xc274383f14cf1626},
      {"flac", 16, 48000, 0xc017c344cad6b28d}, {"flac", 24, 44100, 0xb3bdeaacd09a9e8b},
  };
  const auto sig = fixedSignal(Frames);
  for (auto& c : cases) {
    std::vector<uint8_t> out;
    ASSERT_EQ(exporter::encodeAs(c.fmt, c.bits, c.rate, sig, out), "") << c.fmt << c.bits;
    EXPECT_EQ(fnv(out), c.hash) << c.fmt << c.bits << "@" << c.rate << " changed its bytes";
  }
}

std::vector<uint8_t> readFd(int fd, int64_t size) {
  std::vector<uint8_t> b(static_cast<size_t>(size));
  size_t got = 0;
  while (got < b.size()) {
    ssize_t k = ::pread(fd, b.data() + got, b.size() - got, off_t(got));
    if (k <= 0) break;
    got += size_t(k);
  }
  b.resize(got);
  return b;
}

// Captures handed over as the pump hands them (whole pieces as lists, and drains of any length
// between), several at once so that the encoder threads interleave them, each finished as the
// writer finishes it.
TEST(ExportBytes, ACaptureEncodedWhileItRendersIsTheWholeFile) {
  const std::string dir = freshDir("bytes");
  const auto sig = fixedSignal(Frames);
  for (int bits : {16, 24}) {
    SCOPED_TRACE(bits);
    std::vector<uint8_t> whole;
    ASSERT_EQ(exporter::encodeAs("flac", bits, 48000, sig, whole), "");
    constexpr int Captures = 6;
    std::vector<exporter::streamP> st;
    for (int k = 0; k < Captures; k++) {
      st.push_back(exporter::streamOpen(dir, bits, 48000));
      ASSERT_TRUE(st.back());
    }
    const size_t P = exporter::streamPieceFrames();
    std::vector<size_t> at(Captures, 0);
    for (bool more = true; more;) {
      more = false;
      for (int k = 0; k < Captures; k++) {
        if (at[k] >= Frames) continue;
        // Capture k drains 700 + 300 k frames at a time, or a whole piece when one is due.
        size_t n = std::min(Frames - at[k], size_t(700 + 300 * k));
        if (exporter::streamFrames(*st[k]) % P == 0 && Frames - at[k] >= P && k % 2 == 0) {
          std::vector<float> L(sig[0].begin() + long(at[k]), sig[0].begin() + long(at[k] + P)),
              R(sig[1].begin() + long(at[k]), sig[1].begin() + long(at[k] + P));
          ASSERT_TRUE(exporter::streamPiece(*st[k], L, R));
          n = P;
        } else {
          ASSERT_TRUE(exporter::streamPut(*st[k], sig[0].data() + at[k], sig[1].data() + at[k], n));
        }
        at[k] += n;
        more = true;
      }
    }
    for (auto& s : st) exporter::streamEnd(*s);
    for (int k = 0; k < Captures; k++) {
      int fd = -1;
      std::string temp;
      int64_t size = 0;
      ASSERT_EQ(exporter::streamFinish(*st[k], fd, temp, size), "") << k;
      const auto got = readFd(fd, size);
      ::close(fd);
      if (!temp.empty()) ::unlink(temp.c_str());
      EXPECT_EQ(got.size(), whole.size()) << k;
      EXPECT_TRUE(got == whole) << "capture " << k << " differs from the whole file";
      exporter::streamDrop(*st[k]);
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
