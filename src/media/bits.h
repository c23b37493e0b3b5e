// Bit-level writing and reading, most significant bit first, and the two FLAC check sums.
#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace media {

namespace detail {
constexpr std::array<uint8_t, 256> makeCrc8() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; i++) {
    unsigned c = unsigned(i);
    for (int b = 0; b < 8; b++) c = (c & 0x80) ? ((c << 1) ^ 0x07) : (c << 1);
    t[size_t(i)] = uint8_t(c);
  }
  return t;
}
// Table k holds the check sum of a byte followed by k zero bytes, so eight bytes can be folded in
// at once (the sum of a frame is the encoder's largest cost after the residuals otherwise).
constexpr std::array<std::array<uint16_t, 256>, 8> makeCrc16() {
  std::array<std::array<uint16_t, 256>, 8> t{};
  for (int i = 0; i < 256; i++) {
    unsigned c = unsigned(i) << 8;
    for (int b = 0; b < 8; b++) c = (c & 0x8000) ? ((c << 1) ^ 0x8005) : (c << 1);
    t[0][size_t(i)] = uint16_t(c);
  }
  for (size_t k = 1; k < 8; k++)
    for (size_t i = 0; i < 256; i++) {
      const unsigned c = t[k - 1][i];
      t[k][i] = uint16_t((c << 8) ^ t[0][c >> 8]);
    }
  return t;
}
}  // namespace detail

// Built at compile time, so they are ready before any thread can ask.
inline constexpr std::array<uint8_t, 256> crc8Table = detail::makeCrc8();
inline constexpr std::array<std::array<uint16_t, 256>, 8> crc16Tables = detail::makeCrc16();

inline uint8_t crc8(const uint8_t* p, size_t n, uint8_t c = 0) {
  for (size_t i = 0; i < n; i++) c = crc8Table[c ^ p[i]];
  return c;
}
inline uint16_t crc16(const uint8_t* p, size_t n, uint16_t c = 0) {
  const auto& t = crc16Tables;
  for (; n >= 8; p += 8, n -= 8) {
    // The sum so far meets the first two bytes; every byte then counts for the zero bytes after it.
    const unsigned a = c ^ (unsigned(p[0]) << 8 | p[1]);
    c = uint16_t(t[7][a >> 8] ^ t[6][a & 0xFF] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^
                 t[0][p[7]]);
  }
  for (size_t i = 0; i < n; i++) c = uint16_t(t[0][(c >> 8) ^ p[i]] ^ (c << 8));
  return c;
}

// Appends bits to a byte list. Whole 32-bit words leave the accumulator as soon as they are
// complete, so fewer than 32 bits ever wait in it.
struct bitW {
  std::vector<uint8_t> buf;  // bytes [0, len) are written; the rest is room
  size_t len = 0;
  uint64_t acc = 0;
  int n = 0;  // bits waiting in acc (low n bits)

  // The n low bits of v, 1 <= n <= 64.
  void put(uint64_t v, int bits) {
    if (bits > 32) {
      put(v >> 32, bits - 32);
      bits = 32;
    }
    v &= (bits == 64) ? ~uint64_t(0) : ((uint64_t(1) << bits) - 1);
    acc = (acc << bits) | v;
    n += bits;
    if (n >= 32) {
      n -= 32;
      word(uint32_t(acc >> n));
    }
  }
  // n zero bits, then a one bit.
  void unary(uint64_t zeros) {
    while (zeros >= 32) {
      put(0, 32);
      zeros -= 32;
    }
    put(1, int(zeros) + 1);
  }
  void signedBits(int64_t v, int bits) { put(uint64_t(v), bits); }
  void align() {
    if (n % 8) put(0, 8 - n % 8);
    while (n >= 8) {
      n -= 8;
      byte(uint8_t(acc >> n));
    }
  }
  // The bytes written so far; only complete after align.
  const uint8_t* data() const { return buf.data(); }
  size_t size() const { return len; }
  // Bytes appended directly; the writer must be aligned.
  void raw(const uint8_t* p, size_t k) {
    room(k);
    std::memcpy(buf.data() + len, p, k);
    len += k;
  }
  void room(size_t k) {
    if (len + k > buf.size()) buf.resize(std::max(buf.size() * 2, len + k + 4096));
  }

 private:
  void word(uint32_t w) {
    room(4);
    uint8_t* p = buf.data() + len;
    p[0] = uint8_t(w >> 24);
    p[1] = uint8_t(w >> 16);
    p[2] = uint8_t(w >> 8);
    p[3] = uint8_t(w);
    len += 4;
  }
  void byte(uint8_t b) {
    room(1);
    buf[len++] = b;
  }
};

// Reads bits from a byte list. Reading past the last byte sets `end` and yields 0; `end` never
// clears. Bits are fetched as unaligned 64-bit windows, so a read costs a few instructions.
struct bitR {
  const uint8_t* p = nullptr;
  size_t size = 0;  // bytes
  uint64_t pos = 0;  // bit position from the start of p
  bool end = false;

  bitR() = default;
  bitR(const uint8_t* data, size_t n, size_t bytePos = 0) : p(data), size(n), pos(uint64_t(bytePos) * 8) {}

  size_t bytePos() const { return size_t(pos >> 3); }
  uint64_t bitsLeft() const { return pos >= uint64_t(size) * 8 ? 0 : uint64_t(size) * 8 - pos; }

  // 64 bits from the current position; bits past the end read as 0. Only the top 57 are
  // guaranteed to come from the window (the rest of the last byte is shifted out).
  uint64_t peek() const {
    size_t b = size_t(pos >> 3);
    uint64_t w;
    if (b + 8 <= size) {
      std::memcpy(&w, p + b, 8);
      if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    } else {
      w = 0;
      for (size_t i = 0; i < 8; i++) w = (w << 8) | (b + i < size ? p[b + i] : 0);
    }
    return w << (pos & 7);
  }

  // The next n bits (0 <= n <= 64) as an unsigned number.
  uint64_t get(int n) {
    if (n == 0) return 0;
    if (n > 57) {
      uint64_t hi = get(n - 32);
      return (hi << 32) | get(32);
    }
    if (uint64_t(n) > bitsLeft()) {
      end = true;
      pos = uint64_t(size) * 8;
      return 0;
    }
    uint64_t v = peek() >> (64 - n);
    pos += uint64_t(n);
    return v;
  }
  // n bits sign-extended from bit n - 1.
  int64_t sget(int n) {
    if (n == 0) return 0;
    uint64_t v = get(n);
    if (n == 64) return int64_t(v);
    uint64_t sign = uint64_t(1) << (n - 1);
    return int64_t((v ^ sign) - sign);
  }
  // The zero bits before the next one bit, which is consumed; at the end of the bytes it stops
  // and sets `end`.
  uint64_t unary() {
    uint64_t count = 0;
    for (;;) {
      uint64_t left = bitsLeft();
      if (left == 0) {
        end = true;
        return count;
      }
      int avail = left < 57 ? int(left) : 57;
      uint64_t w = peek() & (~uint64_t(0) << (64 - avail));
      if (w) {
        int z = std::countl_zero(w);
        pos += uint64_t(z) + 1;
        return count + uint64_t(z);
      }
      pos += uint64_t(avail);
      count += uint64_t(avail);
    }
  }
  void alignByte() {
    if (pos & 7) pos = (pos | 7) + 1;
    if (pos > uint64_t(size) * 8) pos = uint64_t(size) * 8;
  }
};

}  // namespace media
