// The AIFF and AIFF-C reader, the AIFF writer and the 80-bit extended float of their headers.
#include <cmath>
#include <cstring>
#include <string>

#include "media/codec.h"
#include "media/codecutil.h"

namespace media {

using namespace util;

// Converts AIFF and AIFF-C bytes to float channels and writes float channels as big-endian integer
// AIFF. decodeAiff walks the chunks, takes the sample layout from COMM and uses it to read the
// first SSND, so COMM has to come first. encodeAiff checks its input, then fills a fixed 54-byte
// header followed by the samples. Both run inside guarded and assign the result only at the end,
// so an error leaves the caller's output alone.
double ext80(const uint8_t* p) {
  // The mask drops the sign bit. 16446 is the exponent bias 16383 plus the 63 bits below the
  // mantissa's leading one. 44100 is stored as exponent 16398 and mantissa 44100 * 2^48, and
  // scaling by 2^-48 gives it back.
  int exponent = be16(p) & 0x7fff;
  uint64_t mantissa = be64(p + 2);
  // ldexp keeps a zero mantissa zero even where 2^(exponent - 16446) alone would overflow.
  return std::ldexp(double(mantissa), exponent - 16446);
}

namespace {

// Four bytes as a double-quoted text with escapes, the way the error texts print a chunk type.
std::string quoted(const uint8_t* p) {
  static const char* hex = "0123456789abcdef";
  std::string s = "\"";
  for (int i = 0; i < 4; i++) {
    uint8_t c = p[i];
    switch (c) {
      case '"': s += "\\\""; break;
      case '\\': s += "\\\\"; break;
      case '\a': s += "\\a"; break;
      case '\b': s += "\\b"; break;
      case '\f': s += "\\f"; break;
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      case '\t': s += "\\t"; break;
      case '\v': s += "\\v"; break;
      default:
        // Printable ASCII stays as it is; any other byte becomes two hex digits, so 0x01 prints as
        // \x01.
        if (c >= 0x20 && c < 0x7f) {
          s += char(c);
        } else {
          s += "\\x";
          s += hex[c >> 4];
          s += hex[c & 15];
        }
    }
  }
  return s + "\"";
}

enum class form { intBig, intLittle, f32, f64 };

template <bool Big>
void readInts(const uint8_t* d, size_t frames, int width, pcm& p) {
  // Byte i counted from the most significant one in either order: for a little-endian 3-byte
  // sample, i = 0 reads s[2].
  auto at = [](const uint8_t* s, int i, int w) { return uint32_t(s[Big ? i : w - 1 - i]); };
  switch (width) {
    case 1:
      deinterleave<1>(d, frames, p, [](const uint8_t* s) { return float(int8_t(s[0])) / 128.0f; });
      break;
    case 2:
      deinterleave<2>(d, frames, p, [&](const uint8_t* s) {
        return float(int16_t(at(s, 0, 2) << 8 | at(s, 1, 2))) / 32768.0f;
      });
      break;
    case 3:
      deinterleave<3>(d, frames, p, [&](const uint8_t* s) {
        // The 24 bits are placed at the top of the word so that the shift back by 8 extends the
        // sign: FF FF FF becomes -1, not 16777215.
        int32_t v = int32_t(at(s, 0, 3) << 24 | at(s, 1, 3) << 16 | at(s, 2, 3) << 8) >> 8;
        return float(v) / 8388608.0f;
      });
      break;
    case 4:
      deinterleave<4>(d, frames, p, [&](const uint8_t* s) {
        int32_t v = int32_t(at(s, 0, 4) << 24 | at(s, 1, 4) << 16 | at(s, 2, 4) << 8 | at(s, 3, 4));
        return float(v) / 2147483648.0f;
      });
      break;
  }
}

}  // namespace

std::string decodeAiff(byteView b, pcm& out) {
  return guarded([&]() -> std::string {
    const uint8_t* f = b.data();
    if (b.size() < 12 || std::memcmp(f, "FORM", 4) != 0) return "not aiff";
    bool aifc = std::memcmp(f + 8, "AIFC", 4) == 0;
    if (!aifc && std::memcmp(f + 8, "AIFF", 4) != 0) return "not aiff";
    int chans = 0, width = 0;
    uint32_t commFrames = 0;
    double rate = 0;
    form kind = form::intBig;
    chunkWalk walk{b, true};
    for (chunkWalk::chunk c; walk.next(c);) {
      const uint8_t* d = c.d;
      if (c.is("COMM")) {
        // AIFF-C has its four-byte compression type right after the 18 bytes of the plain COMM.
        if (c.n < 18 || (aifc && c.n < 22)) return "bad comm";
        chans = be16(d);
        commFrames = be32(d + 2);
        int bits = be16(d + 6);
        rate = ext80(d + 8);
        const uint8_t* type = aifc ? d + 18 : reinterpret_cast<const uint8_t*>("NONE");
        auto is = [&](const char* t) { return std::memcmp(type, t, 4) == 0; };
        if (is("NONE") || is("twos") || is("sowt")) {
          if (bits <= 0 || bits > 32) return "unsupported aiff " + std::to_string(bits) + " bits";
          kind = is("sowt") ? form::intLittle : form::intBig;
          // Samples fill whole bytes: 12 bits take 2 and 20 bits take 3. With bits limited to
          // 1..32 the width is 1 to 4, the cases readInts handles.
          width = (bits + 7) / 8;
        } else if (is("fl32") || is("FL32")) {
          kind = form::f32;
          width = 4;
        } else if (is("fl64") || is("FL64")) {
          kind = form::f64;
          width = 8;
        } else {
          return "unsupported aiff compression " + quoted(type);
        }
      } else if (c.is("SSND")) {
        if (chans == 0 || width == 0) return "no comm";
        if (c.n < 8) return "bad ssnd";
        // The data follows two 32-bit fields, an offset and a block size, and the offset skips
        // further bytes. The sum is 64-bit so that a huge offset cannot wrap past the check below.
        uint64_t start = 8 + uint64_t(be32(d));
        if (start > c.n) return "bad ssnd";
        // The division drops a partial last frame: 1000 bytes of 16-bit stereo are 250 frames.
        // COMM can only shorten this count, and a COMM count of 0 leaves it to the chunk.
        size_t frames = (c.n - size_t(start)) / (size_t(chans) * size_t(width));
        if (commFrames != 0 && commFrames < frames) frames = commFrames;
        // Checked before the channels are allocated.
        if (double(frames) * chans > double(maxSamples)) return "audio too long";
        pcm p;
        p.sr = rate;
        p.ch.assign(size_t(chans), std::vector<float>(frames));
        const uint8_t* s = d + start;
        switch (kind) {
          case form::intBig: readInts<true>(s, frames, width, p); break;
          case form::intLittle: readInts<false>(s, frames, width, p); break;
          case form::f32: deinterleave<4>(s, frames, p, f32be); break;
          case form::f64: deinterleave<8>(s, frames, p, f64be); break;
        }
        out = std::move(p);
        return "";
      }
    }
    return "no ssnd";
  });
}

std::string encodeAiff(const std::vector<std::vector<float>>& chIn, int bits, double rate, bytes& out) {
  return guarded([&]() -> std::string {
    if (auto err = pcmFileHolds("aiff", chIn, bits); !err.empty()) return err;
    if (auto err = util::rateProblem(rate); !err.empty()) return err;
    std::vector<std::vector<float>> store;
    // ch may refer to store, so store has to live as long as ch is used.
    auto& ch = evenChannels(chIn, store);
    const size_t k = ch.size(), frames = ch[0].size(), width = size_t(bits / 8);
    // pcmFileHolds has limited the data to 2^32 - 1 - 54 bytes, so neither this conversion nor the
    // additions to headLen below can wrap.
    auto headLen = uint32_t(k * frames * width);
    // 54 is 12 bytes of form header, 26 of COMM and 16 of SSND before the samples. 100 frames of
    // 16-bit stereo make 400 bytes of data, a file of 454 and a FORM size of 446.
    bytes file(54 + k * frames * width);
    uint8_t* h = file.data();
    std::memcpy(h, "FORM", 4);
    putBe32(h + 4, headLen + 46);
    std::memcpy(h + 8, "AIFFCOMM", 8);
    putBe32(h + 16, 18);
    putBe16(h + 20, uint32_t(k));
    putBe32(h + 22, uint32_t(frames));
    putBe16(h + 26, uint32_t(bits));
    // The rate as an 80-bit extended float; a rate that is not positive and finite stays all zero.
    if (rate > 0 && std::isfinite(rate)) {
      // e places the leading one of the rate at bit 31 of hi, and lo takes the next 32 bits. For
      // 44100, e is 15, the stored exponent 16398, hi 44100 * 65536 and lo 0.
      double e = std::floor(std::log2(rate));
      double hi = std::floor(rate * std::exp2(31 - e));
      double lo = std::floor(rate * std::exp2(63 - e) - hi * 4294967296.0 + 0.5);
      putBe16(h + 28, uint32_t(16383 + int(e)));
      putBe32(h + 30, uint32_t(hi));
      putBe32(h + 34, uint32_t(lo));
    }
    std::memcpy(h + 38, "SSND", 4);
    putBe32(h + 42, headLen + 8);
    // Offset and block size are zero, so the samples start directly after them.
    putBe32(h + 46, 0);
    putBe32(h + 50, 0);
    putIntSamples(h + 54, ch, frames, bits, true);
    out = std::move(file);
    return "";
  });
}

}  // namespace media
