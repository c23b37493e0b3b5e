// The WAV reader and the integer and float WAV writers, and the float-to-integer sample rule.
#include <sys/mman.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "media/codec.h"
#include "media/codecutil.h"

namespace media {

using namespace util;

namespace {

// ITU-T G.711 expansions to 16-bit linear values.
int alawLinear(uint8_t a) {
  // The XOR undoes the inversion of every other bit. The low four bits are the step, the next
  // three the segment, and the top bit set means positive. Adding 8 lands in the middle of a
  // 16-wide step, and 0x108 is that 8 plus the leading 0x100 that segments from 1 on imply. The
  // byte 0xD5 becomes 0x80 and gives 8; 0xAA becomes 0xFF and gives (240 + 264) << 6 = 32256.
  a ^= 0x55;
  int t = (a & 0x0f) << 4;
  int seg = (a & 0x70) >> 4;
  if (seg == 0)
    t += 8;
  else
    t = (t + 0x108) << (seg - 1);
  return (a & 0x80) ? t : -t;
}
// All bits are stored inverted. The bias 0x84 is added before the segment shift and taken off
// after it, so 0xFF, inverted to 0, gives 132 - 132 = 0. The byte 0x00 inverts to 0xFF, which
// gives (120 + 132) << 7 = 32256 and so -32124; here a set top bit means negative.
int mulawLinear(uint8_t u) {
  u = uint8_t(~u);
  int t = (((u & 0x0f) << 3) + 0x84) << ((u & 0x70) >> 4);
  return (u & 0x80) ? (0x84 - t) : (t - 0x84);
}

// Reads four bytes at p without a length, so the caller checks the size first.
bool sameId(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

}  // namespace

// Walks the chunks in file order and returns at the first data chunk, so the fmt chunk has to come
// before it. out is assigned only after the samples are converted; an error found here leaves it
// as it was.
std::string decodeWav(byteView b, pcm& out) {
  return guarded([&]() -> std::string {
    const uint8_t* f = b.data();
    if (b.size() < 12 || !sameId(f, "RIFF") || !sameId(f + 8, "WAVE")) return "not wav";
    int format = 0, chans = 0, bits = 0;
    uint32_t rate = 0;
    chunkWalk walk{b, false};
    for (chunkWalk::chunk c; walk.next(c);) {
      const uint8_t* d = c.d;
      if (c.is("fmt ")) {
        // The fields read below reach up to byte 15 of the chunk.
        if (c.n < 16) return "bad fmt";
        format = le16(d);
        chans = le16(d + 2);
        rate = le32(d + 4);
        bits = le16(d + 14);
        // 65534 marks the extensible layout, whose real format code is the first two bytes of the
        // sub-format at offset 24. A chunk too short to hold it keeps 65534 and is refused below
        // as unsupported.
        if (format == 65534 && c.n >= 26) format = le16(d + 24);
      } else if (c.is("data")) {
        if (format == 0x55) return decodeMp3({d, c.n}, out);  // MP3 frames in a WAV wrapper
        // Both are still 0 when no fmt chunk came before the data; a channel count of 0 would also
        // divide by zero below.
        if (chans == 0 || bits == 0) return "no fmt";
        bool ok = (format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) ||
                  (format == 3 && (bits == 32 || bits == 64)) || ((format == 6 || format == 7) && bits == 8);
        if (!ok) return "unsupported wav format " + std::to_string(format) + ", " + std::to_string(bits) + " bits";
        // The division drops an incomplete last frame: 10 bytes of 16-bit stereo make 2 frames.
        size_t frames = c.n / (size_t(bits / 8) * size_t(chans));
        // The limit counts the samples of all channels together, and is checked before anything is
        // allocated.
        if (double(frames) * chans > double(maxSamples)) return "audio too long";
        pcm p;
        p.sr = rate;
        p.ch.assign(size_t(chans), std::vector<float>(frames));
        // bits is at most 64 here, so the sum names one pair only: format 3 with 32 bits is 332.
        // Every pair that passed the check above has a case, which is why there is no default; a
        // newly accepted pair needs one too.
        switch (format * 100 + bits) {
          case 108:
            // 8-bit samples are unsigned with silence at 128: 0 gives -1 and 255 gives 127/128.
            deinterleave<1>(d, frames, p, [](const uint8_t* s) { return float(int(s[0]) - 128) / 128.0f; });
            break;
          case 116:
            deinterleave<2>(d, frames, p, [](const uint8_t* s) { return float(int16_t(le16(s))) / 32768.0f; });
            break;
          case 124:
            deinterleave<3>(d, frames, p, [](const uint8_t* s) {
              // The three bytes go into the top of the word so that the shift back down carries
              // the sign along: FF FF FF becomes 0xFFFFFF00 and then -1.
              int32_t v = int32_t(uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 24) >> 8;
              return float(v) / 8388608.0f;
            });
            break;
          case 132:
            deinterleave<4>(d, frames, p, [](const uint8_t* s) { return float(int32_t(le32(s))) / 2147483648.0f; });
            break;
          case 332:
            deinterleave<4>(d, frames, p, f32le);
            break;
          case 364:
            deinterleave<8>(d, frames, p, f64le);
            break;
          case 608:
            deinterleave<1>(d, frames, p, [](const uint8_t* s) { return float(alawLinear(s[0])) / 32768.0f; });
            break;
          case 708:
            deinterleave<1>(d, frames, p, [](const uint8_t* s) { return float(mulawLinear(s[0])) / 32768.0f; });
            break;
        }
        out = std::move(p);
        return "";
      }
    }
    return "no data";
  });
}

// Has the kernel map the pages of a large buffer in one call instead of one fault at a time as
// they are first written. It is only a hint: the result of madvise is ignored, and the contents
// stay as they are.
void util::largeBuffer(void* p, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  constexpr uintptr_t page = 4096;
  // Below 256 KiB the buffer is left alone.
  if (bytes < 64 * page) return;
  // The start is rounded up and the end down, so only pages lying wholly inside the buffer are
  // touched.
  auto a = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  auto e = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
  if (e > a) madvise(reinterpret_cast<void*>(a), e - a, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)bytes;
#endif
}

// Clamps to -1..1, scales by the largest positive value and rounds to the nearest integer, halves
// upwards. With 16 bits, 1 gives 32767.5 and so 32767; -1 gives -32766.5, truncated to -32766 and
// corrected to -32767. The lowest code, -32768, is never produced.
int32_t encToInt(int bits, float s) {
  double x = double(s);
  // NaN fails both comparisons of the clamp and would reach the integer cast, which is undefined
  // for it.
  if (std::isnan(x)) return 0;
  x = x < -1 ? -1 : (x > 1 ? 1 : x);
  double y = x * double((int64_t(1) << (bits - 1)) - 1) + 0.5;
  // floor without a library call: truncation is floor for y >= 0 and one too high below.
  auto t = int32_t(y);
  return t - (double(t) > y ? 1 : 0);
}

namespace {

// The 44-byte header shared by the integer and the float writer.
void wavHeader(uint8_t* h, int format, int chans, double rate, int bytesPer, int bits, uint32_t dataLen) {
  uint32_t r = wholeRate(rate);
  std::memcpy(h, "RIFF", 4);
  // The RIFF size counts everything after its own field: the 44 header bytes less the first 8,
  // plus the data.
  putLe32(h + 4, dataLen + 36);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  putLe32(h + 16, 16);
  putLe16(h + 20, uint32_t(format));
  putLe16(h + 22, uint32_t(chans));
  putLe32(h + 24, r);
  // Bytes per second, then bytes per frame: 16-bit stereo at 44100 gives 176400 and 4.
  putLe32(h + 28, uint32_t(chans) * r * uint32_t(bytesPer));
  putLe16(h + 32, uint32_t(chans * bytesPer));
  putLe16(h + 34, uint32_t(bits));
  std::memcpy(h + 36, "data", 4);
  putLe32(h + 40, dataLen);
}

}  // namespace

#if defined(__SSE2__)
namespace {

// encToInt of four samples in 64-bit floats, as the scalar rule computes it.
struct conv4 {
  __m128d lo = _mm_set1_pd(-1.0), hi = _mm_set1_pd(1.0), sc, half = _mm_set1_pd(0.5);
  explicit conv4(int bits) : sc(_mm_set1_pd(double((int64_t(1) << (bits - 1)) - 1))) {}
  __m128i two(__m128d x) const {
    x = _mm_min_pd(_mm_max_pd(x, lo), hi);
    __m128d y = _mm_add_pd(_mm_mul_pd(x, sc), half);
    __m128i t = _mm_cvttpd_epi32(y);
    // Truncation is one too high where y is negative with a fraction; the compare mask is -1 there.
    __m128i over = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpgt_pd(_mm_cvtepi32_pd(t), y)), _MM_SHUFFLE(3, 3, 2, 0));
    // Only the lower two lanes count. The shuffle leaves copies of the second mask in the upper
    // two, and the unpack in operator() drops them.
    return _mm_add_epi32(t, over);
  }
  __m128i operator()(const float* p) const {
    __m128 f = _mm_loadu_ps(p);
    // This has to come before the clamp: _mm_max_pd returns its second operand for NaN, which
    // would turn it into -1, full negative scale.
    f = _mm_and_ps(f, _mm_cmpord_ps(f, f));  // NaN becomes 0
    return _mm_unpacklo_epi64(two(_mm_cvtps_pd(f)), two(_mm_cvtps_pd(_mm_movehl_ps(f, f))));
  }
};

// 16-bit samples of one or two channels: converted, packed and interleaved eight bytes at a
// time. Returns the frames done; the caller finishes the rest.
size_t put16(uint8_t* o, const std::vector<std::vector<float>>& ch, size_t frames, bool big) {
  // With 0 frames done, putInts does all the work from the start.
  if (std::endian::native != std::endian::little || ch.size() > 2) return 0;
  conv4 cv(16);
  auto order = [big](__m128i v) { return big ? _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)) : v; };
  size_t i = 0;
  if (ch.size() == 1) {
    const float* a = ch[0].data();
    for (; i + 8 <= frames; i += 8) {
      // The saturation of the pack never acts, since the values already lie within -32767..32767.
      __m128i v = _mm_packs_epi32(cv(a + i), cv(a + i + 4));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2 * i), order(v));
    }
    return i;
  }
  const float* l = ch[0].data();
  const float* r = ch[1].data();
  for (; i + 4 <= frames; i += 4) {
    // The pack wants two inputs, so the same four samples are given twice; the unpack below reads
    // only the lower half of each result.
    __m128i lv = _mm_packs_epi32(cv(l + i), cv(l + i));
    __m128i rv = _mm_packs_epi32(cv(r + i), cv(r + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4 * i), order(_mm_unpacklo_epi16(lv, rv)));
  }
  return i;
}

}  // namespace
#endif

// encToInt over a run of samples; four at a time with SSE2.
void util::toInts(const float* src, int32_t* dst, size_t n, int bits) {
  size_t i = 0;
#if defined(__SSE2__)
  conv4 cv(bits);
  for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), cv(src + i));
#endif
  // Takes the last up to three samples, or all of them without SSE2. Both paths must give the same
  // integers, or a sample's value would depend on its position.
  for (; i < n; i++) dst[i] = encToInt(bits, src[i]);
}

namespace {

// Works through the frames in blocks: each channel's block is converted in one tight loop, then
// stored interleaved while that part of the output is still in the cache. Mono and stereo 24-bit
// samples go out a frame per 8-byte store where the output has room, the bytes past the frame
// being overwritten by the next one.
template <int Width, bool Big>
void putInts(uint8_t* o, const std::vector<std::vector<float>>& ch, size_t frames, int bits, size_t from) {
  const size_t k = ch.size();
  constexpr size_t block = 2048;
  int32_t tmp[2][block];
  // The 8-byte store relies on the low byte of the word going to memory first, hence the
  // little-endian condition.
  const bool wide = Width == 3 && k <= 2 && std::endian::native == std::endian::little;
  uint8_t* const end = o + frames * k * Width;
  for (size_t i0 = from; i0 < frames; i0 += block) {
    size_t n = std::min(block, frames - i0);
    if (wide) {
      for (size_t c = 0; c < k; c++) toInts(ch[c].data() + i0, tmp[c], n, bits);
      uint8_t* d = o + i0 * k * 3;
      const int32_t* l = tmp[0];
      // For mono this is the left block again; its three bytes land where the next frame is
      // written afterwards.
      const int32_t* r = tmp[k - 1];
      size_t i = 0;
      // The last frames fail this test, one for stereo (6 bytes left) and two for mono (6 and 3
      // left), and go out byte by byte below, so nothing is written past the end.
      for (; i < n && d + 8 <= end; i++, d += 3 * k) {
        // The mask cuts off the sign extension: the top byte of -1 would otherwise spill into the
        // other sample.
        uint64_t a = uint32_t(l[i]) & 0xFFFFFF, b = uint32_t(r[i]) & 0xFFFFFF;
        // With a = 0x010203 and b = 0x040506 the bytes in memory are 01 02 03 04 05 06 00 00 for
        // big-endian output and 03 02 01 06 05 04 00 00 for little-endian.
        uint64_t w = Big ? __builtin_bswap64(a << 40 | b << 16) : (a | b << 24);
        std::memcpy(d, &w, 8);
      }
      for (; i < n; i++)
        for (size_t c = 0; c < k; c++, d += 3) {
          auto v = uint32_t(tmp[c][i]);
          for (int j = 0; j < 3; j++) d[j] = uint8_t(v >> (8 * (Big ? 2 - j : j)));
        }
      continue;
    }
    for (size_t c = 0; c < k; c++) {
      toInts(ch[c].data() + i0, tmp[0], n, bits);
      // Channel c starts c samples into frame i0 and then moves on a whole frame per sample.
      uint8_t* d = o + (i0 * k + c) * Width;
      const size_t stride = k * Width;
      for (size_t i = 0; i < n; i++, d += stride) {
        auto v = uint32_t(tmp[0][i]);
        for (int j = 0; j < Width; j++) d[j] = uint8_t(v >> (8 * (Big ? Width - 1 - j : j)));
      }
    }
  }
}

}  // namespace

void util::putIntSamples(uint8_t* o, const std::vector<std::vector<float>>& ch, size_t frames, int bits, bool big) {
  // Any width other than 16 is written as three bytes a sample, so callers pass 16 or 24 and
  // provide frames × channels × width bytes at o.
  if (bits == 16) {
    size_t done = 0;
#if defined(__SSE2__)
    done = put16(o, ch, frames, big);
#endif
    // Goes on from the frames put16 finished: of 10 mono frames it does 8, leaving 2 for here.
    big ? putInts<2, true>(o, ch, frames, bits, done) : putInts<2, false>(o, ch, frames, bits, done);
  } else {
    big ? putInts<3, true>(o, ch, frames, bits, 0) : putInts<3, false>(o, ch, frames, bits, 0);
  }
}

std::string encodeWav(const std::vector<std::vector<float>>& chIn, int bits, double rate, bytes& out) {
  return guarded([&]() -> std::string {
    if (auto err = pcmFileHolds("wav", chIn, bits); !err.empty()) return err;
    if (auto err = util::rateProblem(rate); !err.empty()) return err;
    std::vector<std::vector<float>> store;
    auto& ch = evenChannels(chIn, store);
    // The length of the first channel stands for all: the writers read that many samples from
    // each.
    const size_t k = ch.size(), frames = ch[0].size(), width = size_t(bits / 8);
    bytes file(44 + k * frames * width);
    wavHeader(file.data(), 1, int(k), rate, bits / 8, bits, uint32_t(k * frames * width));
    putIntSamples(file.data() + 44, ch, frames, bits, false);
    out = std::move(file);
    return "";
  });
}

// Samples are stored bit for bit as format 3, without the clamping and rounding of the integer
// writer, so values beyond ±1 survive.
std::string encodeWavF32(const std::vector<std::vector<float>>& chIn, double rate, bytes& out) {
  return guarded([&]() -> std::string {
    if (auto err = pcmFileHolds("wav", chIn, 32, true); !err.empty()) return err;
    if (auto err = util::rateProblem(rate); !err.empty()) return err;
    std::vector<std::vector<float>> store;
    auto& ch = evenChannels(chIn, store);
    const size_t k = ch.size(), frames = ch[0].size();
    size_t len = k * frames * 4;
    bytes file(44 + len);
    wavHeader(file.data(), 3, int(k), rate, 4, 32, uint32_t(len));
    uint8_t* o = file.data() + 44;
    for (size_t c = 0; c < k; c++) {
      const float* src = ch[c].data();
      uint8_t* d = o + c * 4;
      for (size_t i = 0; i < frames; i++, d += k * 4) {
        uint32_t u;
        // Copying the bits into an integer lets the big-endian branch order the bytes without
        // changing the value.
        std::memcpy(&u, src + i, 4);
        if constexpr (std::endian::native == std::endian::little)
          std::memcpy(d, &u, 4);
        else
          putLe32(d, u);
      }
    }
    out = std::move(file);
    return "";
  });
}

}  // namespace media
