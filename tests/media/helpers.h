// Test helpers for the codecs: byte builders, test signals, temporary files and outside tools.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/codec.h"

namespace mt {

using media::bytes;

// The file a writer makes, for tests that need only its bytes: a refusal fails the test.
using chans = std::vector<std::vector<float>>;
template <class Write>
bytes made(Write write) {
  bytes b;
  EXPECT_EQ(write(b), "");
  return b;
}
inline bytes wav(const chans& ch, int bits, double rate) { return made([&](bytes& b) { return media::encodeWav(ch, bits, rate, b); }); }
inline bytes wavF32(const chans& ch, double rate) { return made([&](bytes& b) { return media::encodeWavF32(ch, rate, b); }); }
inline bytes aiff(const chans& ch, int bits, double rate) { return made([&](bytes& b) { return media::encodeAiff(ch, bits, rate, b); }); }
inline bytes flac(const chans& ch, int bits, double rate) { return made([&](bytes& b) { return media::encodeFlac(ch, bits, rate, b); }); }
inline bytes opus(const chans& ch, double rate) { return made([&](bytes& b) { return media::encodeOpus(ch, rate, b); }); }

// Little- and big-endian byte builders for hand-made files.
struct builder {
  bytes b;
  builder& str(const char* s) {
    b.insert(b.end(), s, s + std::strlen(s));
    return *this;
  }
  builder& u8(unsigned v) {
    b.push_back(uint8_t(v));
    return *this;
  }
  builder& le16(unsigned v) { return u8(v).u8(v >> 8); }
  builder& le32(uint32_t v) { return le16(v & 0xffff).le16(v >> 16); }
  builder& be16(unsigned v) { return u8(v >> 8).u8(v); }
  builder& be32(uint32_t v) { return be16(v >> 16).be16(v & 0xffff); }
  builder& raw(const bytes& x) {
    b.insert(b.end(), x.begin(), x.end());
    return *this;
  }
  builder& zeros(size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
};

inline uint32_t rdLe32(const bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline uint32_t rdBe32(const bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}

// A "fmt " chunk of the plain 16-byte form.
inline bytes fmtChunk(unsigned format, unsigned chans, uint32_t rate, unsigned bits) {
  builder f;
  unsigned block = chans * bits / 8;
  f.str("fmt ").le32(16).le16(format).le16(chans).le32(rate).le32(rate * block).le16(block).le16(bits);
  return f.b;
}

// A RIFF/WAVE file of the given chunks (each already with its id and size).
inline bytes riff(const std::vector<bytes>& chunks) {
  builder w;
  size_t len = 4;
  for (auto& c : chunks) len += c.size();
  w.str("RIFF").le32(uint32_t(len)).str("WAVE");
  for (auto& c : chunks) w.raw(c);
  return w.b;
}

inline bytes dataChunk(const bytes& d, uint32_t declared = UINT32_MAX) {
  builder c;
  c.str("data").le32(declared == UINT32_MAX ? uint32_t(d.size()) : declared).raw(d);
  if (d.size() % 2 && declared == UINT32_MAX) c.u8(0);
  return c.b;
}

// Music-like test audio: a few detuned partials with vibrato and a slow envelope per channel,
// the channels different, deterministic.
inline std::vector<std::vector<float>> music(int chans, size_t frames, double rate, double level = 0.5) {
  std::vector<std::vector<float>> ch(static_cast<size_t>(chans), std::vector<float>(frames));
  uint32_t seed = 12345;
  for (int c = 0; c < chans; c++)
    for (size_t i = 0; i < frames; i++) {
      double t = double(i) / rate;
      double env = 0.6 + 0.4 * std::sin(2 * M_PI * 0.7 * t + c);
      double v = 0;
      for (int h = 1; h <= 5; h++)
        v += std::sin(2 * M_PI * (220.0 * (1 + 0.5 * c) * h + 3 * std::sin(2 * M_PI * 5 * t)) * t) / h;
      seed = seed * 1664525u + 1013904223u;
      double noise = (double(seed >> 8) / 16777216.0 - 0.5) * 0.02;
      ch[size_t(c)][i] = float(level * env * v / 2.3 + noise);
    }
  return ch;
}

// A temporary folder removed with its files at the end of the scope.
struct tempDir {
  std::filesystem::path path;
  tempDir() {
    char t[] = "/tmp/qv-media-XXXXXX";
    path = mkdtemp(t);
  }
  ~tempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

inline void writeFile(const std::string& path, const bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
inline bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), {});
}

inline bool haveTool(const std::string& name) {
  std::string cmd = "command -v " + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}
// Runs a shell command quietly; true when it exits 0.
inline bool run(const std::string& cmd) {
  std::string c = cmd + " >/dev/null 2>&1";
  return std::system(c.c_str()) == 0;
}
// Runs a shell command and returns its standard output.
inline std::string output(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Normalised correlation of two signals over their common length, after `lag` samples of b.
inline double correlation(const std::vector<float>& a, const std::vector<float>& b, size_t lag = 0) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i + lag < b.size() && i < a.size(); i++) {
    ab += double(a[i]) * b[i + lag];
    aa += double(a[i]) * a[i];
    bb += double(b[i + lag]) * b[i + lag];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// One Ogg page: its header fields, lacing values and body.
struct oggPage {
  uint8_t flags = 0;
  int64_t granule = 0;
  uint32_t serial = 0, seq = 0;
  bytes lacing, body;
};

// The pages of an Ogg stream, up to the first bytes that are not a whole page; `used` is where
// they end.
inline std::vector<oggPage> oggPages(const bytes& f, size_t* used = nullptr) {
  std::vector<oggPage> out;
  size_t at = 0;
  while (at + 27 <= f.size() && std::memcmp(f.data() + at, "OggS", 4) == 0) {
    oggPage p;
    p.flags = f[at + 5];
    uint64_t g = 0;
    for (int i = 7; i >= 0; i--) g = g << 8 | f[at + 6 + size_t(i)];
    p.granule = int64_t(g);
    p.serial = rdLe32(f, at + 14);
    p.seq = rdLe32(f, at + 18);
    size_t segs = f[at + 26];
    if (at + 27 + segs > f.size()) break;
    p.lacing.assign(f.begin() + ptrdiff_t(at + 27), f.begin() + ptrdiff_t(at + 27 + segs));
    size_t len = 0;
    for (uint8_t l : p.lacing) len += l;
    size_t body = at + 27 + segs;
    if (body + len > f.size()) break;
    p.body.assign(f.begin() + ptrdiff_t(body), f.begin() + ptrdiff_t(body + len));
    out.push_back(std::move(p));
    at = body + len;
  }
  if (used) *used = at;
  return out;
}

// The pages as a stream, each with its check sum worked out afresh.
inline bytes oggStream(const std::vector<oggPage>& ps) {
  bytes out;
  for (auto& p : ps) {
    builder h;
    h.str("OggS").u8(0).u8(p.flags).le32(uint32_t(uint64_t(p.granule))).le32(uint32_t(uint64_t(p.granule) >> 32));
    h.le32(p.serial).le32(p.seq).le32(0).u8(unsigned(p.lacing.size())).raw(p.lacing).raw(p.body);
    uint32_t crc = 0;
    for (uint8_t byte : h.b) {
      crc ^= uint32_t(byte) << 24;
      for (int k = 0; k < 8; k++) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    for (int k = 0; k < 4; k++) h.b[22 + size_t(k)] = uint8_t(crc >> (8 * k));
    out.insert(out.end(), h.b.begin(), h.b.end());
  }
  return out;
}

}  // namespace mt
