// Helpers shared by the codecs: byte order, sample conversion and channel lists.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/codec.h"
#include "wa/context.h"

namespace media::util {

inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Runs the body of a codec call, a failed allocation becoming "out of memory", so that no
// exception leaves the codecs. The text fits the string's own storage: returning it allocates
// nothing.
template <class F>
std::string guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::length_error&) {
    return "out of memory";
  }
}

inline uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]); }
inline uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

inline void putLe16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void putLe32(uint8_t* p, uint32_t v) {
  putLe16(p, v);
  putLe16(p + 2, v >> 16);
}
inline void putBe16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void putBe32(uint8_t* p, uint32_t v) {
  putBe16(p, v >> 16);
  putBe16(p + 2, v);
}

inline float f32le(const uint8_t* p) {
  uint32_t u = le32(p);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
inline float f32be(const uint8_t* p) {
  uint32_t u = be32(p);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
inline float f64le(const uint8_t* p) {
  uint64_t u = uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
  double d;
  std::memcpy(&d, &u, 8);
  return float(d);
}
inline float f64be(const uint8_t* p) {
  uint64_t u = be64(p);
  double d;
  std::memcpy(&d, &u, 8);
  return float(d);
}

// The chunks of a RIFF (little-endian sizes) or IFF (big-endian sizes) file after its 12-byte
// form header. A chunk's data is cut to the bytes present, so a size field that claims more than
// the file holds reads what is there; an odd size is followed by one pad byte.
struct chunkWalk {
  byteView f;
  bool big;
  size_t pos = 12;

  struct chunk {
    const uint8_t* id;
    const uint8_t* d;
    size_t n;
    bool is(const char* want) const { return std::memcmp(id, want, 4) == 0; }
  };
  // The next chunk; false when no whole chunk header is left.
  bool next(chunk& c) {
    const size_t size = f.size();
    if (pos > size || size - pos < 8) return false;
    const uint8_t* h = f.data() + pos;
    size_t at = pos + 8;
    c = {h, f.data() + at, std::min<size_t>(big ? be32(h + 4) : le32(h + 4), size - at)};
    pos = at + c.n + (c.n & 1);
    return true;
  }
};

// A rate as the whole number a header field holds: truncated and kept inside 0..2^32-1, so an
// out-of-range rate cannot make the conversion undefined.
inline uint32_t wholeRate(double rate) {
  if (!(rate > 0)) return 0;
  if (rate >= 4294967295.0) return 4294967295u;
  return uint32_t(rate);
}

// The channels a writer reads: the caller's own when each holds at least the frames of channel
// 0, otherwise copies padded with silence (kept in `store`).
inline const std::vector<std::vector<float>>& evenChannels(const std::vector<std::vector<float>>& ch,
                                                            std::vector<std::vector<float>>& store) {
  size_t n = ch.empty() ? 0 : ch[0].size();
  bool even = true;
  for (auto& c : ch) even = even && c.size() >= n;
  if (even) return ch;
  store = ch;
  for (auto& c : store) c.resize(std::max(c.size(), n), 0.0f);
  return store;
}

// Whether a RIFF or AIFF file can hold the channels as samples of `bits` bits: a width the
// writers have a form for (16 or 24-bit integers, or 32-bit floats), a channel count for the
// header's 16-bit field and a sample data size for its 32-bit size fields (the largest header
// counted in). "" when it can.
// "" for a sample rate the program can play and write (what an audio context accepts), else
// "bad sample rate": a file claiming 4 GHz would take seconds a frame to resample, and a header
// written at 0 Hz or NaN opens nowhere.
inline std::string rateProblem(double rate) { return *wa::RateProblem(rate) ? "bad sample rate" : ""; }

inline std::string pcmFileHolds(const char* format, const std::vector<std::vector<float>>& ch, int bits, bool floats = false) {
  if (floats ? bits != 32 : bits != 16 && bits != 24) return "cannot write " + std::to_string(bits) + "-bit " + format;
  if (ch.empty()) return "no channels";
  if (ch.size() > 65535) return std::string("too many channels for ") + format;
  if (double(ch[0].size()) * double(ch.size()) * (bits / 8) > double(UINT32_MAX - 54)) return std::string("audio too long for ") + format;
  return "";
}

// Asks the kernel to map a large buffer that is about to be filled in one call rather than one
// page fault at a time; a hint only, ignored where not supported.
void largeBuffer(void* p, size_t bytes);

// encToInt of n samples at once.
void toInts(const float* src, int32_t* dst, size_t n, int bits);

// Every sample of every frame through encToInt, 2 bytes each at 16 bits and 3 otherwise, frames
// in order and channels in order within a frame.
void putIntSamples(uint8_t* o, const std::vector<std::vector<float>>& ch, size_t frames, int bits, bool bigEndian);

// Splits interleaved samples of Size bytes into the channels of p, converting each with conv.
template <int Size, class Conv>
void deinterleave(const uint8_t* d, size_t frames, pcm& p, Conv conv) {
  size_t k = p.ch.size();
  if (k == 1) {
    float* o = p.ch[0].data();
    for (size_t i = 0; i < frames; i++) o[i] = conv(d + i * Size);
    return;
  }
  if (k == 2) {
    float* l = p.ch[0].data();
    float* r = p.ch[1].data();
    for (size_t i = 0; i < frames; i++) {
      l[i] = conv(d + i * 2 * Size);
      r[i] = conv(d + i * 2 * Size + Size);
    }
    return;
  }
  for (size_t i = 0; i < frames; i++)
    for (size_t c = 0; c < k; c++) p.ch[c][i] = conv(d + (i * k + c) * Size);
}

}  // namespace media::util
