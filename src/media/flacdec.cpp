// The FLAC reader: every block size, fixed and linear predictors, constant and verbatim
// subframes, wasted bits, stereo decorrelation and both Rice parameter widths with escapes.
//
// The header check sum is not tested; the frame check sum is (see readFrame), so a damaged frame
// is not played as noise. A frame that fails to parse is skipped by searching for the next frame
// sync. Sample arithmetic is 64-bit and wraps (done on unsigned values), so a damaged
// stream can give noise but never undefined behaviour.
#include <algorithm>
#include <bit>
#include <cstring>

#include "media/codec.h"
#include "media/codecutil.h"
#include "media/flac.h"

namespace media {

using util::guarded;

namespace {

inline int64_t wadd(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
inline int64_t wsub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
inline int64_t wmul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
inline int64_t shl(int64_t a, int k) { return int64_t(uint64_t(a) << k); }

// Rice-coded values into x[0, n). Returns false when the bytes run out. Codes are taken from a
// local 64-bit window refilled only when fewer than 32 bits are left in it, so a typical value
// costs a count of leading zeros and two shifts.
bool riceRun(bitR& r, int64_t* x, int n, int k) {
  // Locals, not the reader's fields: stores to x could otherwise alias them and force reloads.
  const uint8_t* const data = r.p;
  const size_t size = r.size;
  const uint64_t total = uint64_t(size) * 8;
  uint64_t pos = r.pos;  // bit position of the window's first bit
  uint64_t cache = 0;    // the window, left-aligned; bits past `avail` are zero
  int avail = 0;
  auto refill = [&] {
    size_t b = size_t(pos >> 3);
    uint64_t w;
    if (b + 8 <= size) {
      std::memcpy(&w, data + b, 8);
      if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    } else {
      w = 0;
      for (size_t i = 0; i < 8; i++) w = (w << 8) | (b + i < size ? data[b + i] : 0);
    }
    cache = w << (pos & 7);
    uint64_t left = pos < total ? total - pos : 0;
    avail = int(std::min<uint64_t>({uint64_t(64 - (pos & 7)), 63, left}));
  };
  // The window's lowest bit is never a valid one (avail <= 63), so setting it keeps the count of
  // leading zeros defined without changing it where a real one bit is in reach.
  for (int j = 0; j < n; j++) {
    if (avail < 32) refill();
    int q = std::countl_zero(cache | 1);
    if (q + 1 + k > avail) {
      refill();
      q = std::countl_zero(cache | 1);
      if (q + 1 + k > avail) {
        // A quotient longer than the window, or the end of the bytes.
        r.pos = pos;
        uint64_t qq = r.unary();
        if (r.end) return false;
        uint64_t u = (qq << k) | r.get(k);
        if (r.end) return false;
        pos = r.pos;
        avail = 0;
        x[j] = int64_t(u >> 1) ^ -int64_t(u & 1);
        continue;
      }
    }
    uint64_t low = k ? (cache << (q + 1)) >> (64 - k) : 0;
    uint64_t u = (uint64_t(q) << k) | low;
    int used = q + 1 + k;
    cache <<= used;
    avail -= used;
    pos += uint64_t(used);
    x[j] = int64_t(u >> 1) ^ -int64_t(u & 1);
  }
  r.pos = pos;
  return true;
}

template <int P>
void fixedRestore(int64_t* x, int S) {
  for (int i = P; i < S; i++) {
    int64_t pred;
    if constexpr (P == 0) pred = 0;
    if constexpr (P == 1) pred = x[i - 1];
    if constexpr (P == 2) pred = wsub(wmul(2, x[i - 1]), x[i - 2]);
    if constexpr (P == 3) pred = wadd(wsub(wmul(3, x[i - 1]), wmul(3, x[i - 2])), x[i - 3]);
    if constexpr (P == 4)
      pred = wsub(wadd(wsub(wmul(4, x[i - 1]), wmul(6, x[i - 2])), wmul(4, x[i - 3])), x[i - 4]);
    x[i] = wadd(x[i], pred);
  }
}

inline int64_t lpcShift(uint64_t sum, int shift) {
  return shift >= 0 ? int64_t(sum) >> shift : int64_t(sum << -shift);
}

// Orders known at compile time let the compiler keep the coefficients in registers.
template <int P>
void lpcRestoreFixed(int64_t* x, int S, const int64_t* c, int shift) {
  uint64_t cf[P];
  for (int j = 0; j < P; j++) cf[j] = uint64_t(c[j]);
  for (int i = P; i < S; i++) {
    uint64_t sum = 0;
    for (int j = P - 1; j >= 0; j--) sum += cf[j] * uint64_t(x[i - 1 - j]);
    x[i] = wadd(x[i], lpcShift(sum, shift));
  }
}

void lpcRestore(int64_t* x, int S, int p, const int64_t* c, int shift) {
  switch (p) {
    case 1: return lpcRestoreFixed<1>(x, S, c, shift);
    case 2: return lpcRestoreFixed<2>(x, S, c, shift);
    case 3: return lpcRestoreFixed<3>(x, S, c, shift);
    case 4: return lpcRestoreFixed<4>(x, S, c, shift);
    case 5: return lpcRestoreFixed<5>(x, S, c, shift);
    case 6: return lpcRestoreFixed<6>(x, S, c, shift);
    case 7: return lpcRestoreFixed<7>(x, S, c, shift);
    case 8: return lpcRestoreFixed<8>(x, S, c, shift);
    case 10: return lpcRestoreFixed<10>(x, S, c, shift);
    case 12: return lpcRestoreFixed<12>(x, S, c, shift);
    default: break;
  }
  for (int i = p; i < S; i++) {
    uint64_t sum = 0;
    for (int j = 0; j < p; j++) sum += uint64_t(c[j]) * uint64_t(x[i - 1 - j]);
    x[i] = wadd(x[i], lpcShift(sum, shift));
  }
}

}  // namespace

namespace {

// The partitioned residual into x[p, S).
bool residualsAt(bitR& r, int64_t* x, int p, int S) {
  if (p > S) return false;
  const uint64_t method = r.get(2);
  if (method >= 2) return false;
  const int pbits = method ? 5 : 4;
  const uint64_t escape = method ? 31 : 15;
  const int order = int(r.get(4));
  const int parts = 1 << order;
  const int per = S >> order;
  if (per < p) return false;  // the first partition would hold fewer than no values
  int at = p;
  for (int part = 0; part < parts; part++) {
    int n = std::min(per - (part == 0 ? p : 0), S - at);
    uint64_t k = r.get(pbits);
    if (r.end) return false;
    if (k == escape) {
      int b = int(r.get(5));
      for (int j = 0; j < n && !r.end; j++) x[at + j] = r.sget(b);
      if (r.end) return false;
    } else if (!riceRun(r, x + at, n, int(k))) {
      return false;
    }
    at += n;
  }
  // A partition count that does not divide the block leaves the tail without residuals.
  std::fill(x + at, x + S, 0);
  return true;
}

}  // namespace

bool flacResiduals(bitR& r, std::vector<int64_t>& block, int p, int S) {
  return residualsAt(r, block.data(), p, std::min(S, int(block.size())));
}

bool flacSubframeRead(bitR& r, int64_t* x, int S, int w, flacSub& s) {
  s = flacSub{};
  if (r.get(1)) return false;
  int type = int(r.get(6));
  if (r.get(1)) {
    uint64_t k = r.unary() + 1;
    if (r.end || k > uint64_t(w)) return false;
    s.wasted = int(k);
    w -= int(k);
  }
  if (type == 0) {
    s.kind = 0;
    s.value = r.sget(w);
  } else if (type == 1) {
    s.kind = 1;
    for (int i = 0; i < S && !r.end; i++) x[i] = r.sget(w);
  } else if ((type >= 8 && type <= 12) || type >= 32) {
    bool lpc = type >= 32;
    int p = lpc ? type - 31 : type - 8;
    if (p > S) return false;
    s.kind = lpc ? 3 : 2;
    s.order = p;
    for (int i = 0; i < p; i++) x[i] = r.sget(w);
    if (lpc) {
      int precision = int(r.get(4)) + 1;
      s.shift = int(r.sget(5));
      for (int j = 0; j < p; j++) s.coef[j] = r.sget(precision);
    }
    if (r.end) return false;
    if (!residualsAt(r, x, p, S)) return false;
  } else {
    return false;
  }
  return !r.end;
}

void flacSubframeRestore(int64_t* x, int S, const flacSub& s) {
  switch (s.kind) {
    case 0: std::fill(x, x + S, s.value); break;
    case 1: break;
    case 2:
      switch (s.order) {
        case 0: break;
        case 1: fixedRestore<1>(x, S); break;
        case 2: fixedRestore<2>(x, S); break;
        case 3: fixedRestore<3>(x, S); break;
        default: fixedRestore<4>(x, S); break;
      }
      break;
    case 3: lpcRestore(x, S, s.order, s.coef, s.shift); break;
  }
  if (s.wasted)
    for (int i = 0; i < S; i++) x[i] = shl(x[i], s.wasted);
}

bool flacSubframe(bitR& r, std::vector<int64_t>& block, int bits) {
  flacSub s;
  int S = int(block.size());
  if (!flacSubframeRead(r, block.data(), S, bits, s)) return false;
  flacSubframeRestore(block.data(), S, s);
  return true;
}

namespace {

struct streamInfo {
  int chans = 0;
  int bits = 0;
  uint32_t rate = 0;
  uint64_t total = 0;
};

// One frame from the sync at byte `at`; returns the byte after it, or 0 when it is no frame.
// `damaged` is set for a frame that reads but fails its check sum or holds samples its depth
// cannot: such a frame is never appended, and whether it is damage or a sync pattern inside
// other data is the caller's to judge.
size_t readFrame(const uint8_t* f, size_t size, size_t at, const streamInfo& si,
                 std::vector<std::vector<int64_t>>& blk, pcm& out, bool& damaged) {
  damaged = false;
  bitR r(f, size, at);
  r.get(16);
  int bsCode = int(r.get(4));
  int srCode = int(r.get(4));
  int assign = int(r.get(4));
  int ssCode = int(r.get(3));
  r.get(1);
  uint64_t first = r.get(8);
  int follow = first < 0x80 ? 0 : (first & 0xE0) == 0xC0 ? 1 : (first & 0xF0) == 0xE0 ? 2
             : (first & 0xF8) == 0xF0 ? 3 : (first & 0xFC) == 0xF8 ? 4 : (first & 0xFE) == 0xFC ? 5 : 6;
  for (int i = 0; i < follow; i++) r.get(8);
  static const int fixedSizes[6] = {0, 192, 576, 1152, 2304, 4608};
  int S;
  if (bsCode <= 5)
    S = fixedSizes[bsCode];
  else if (bsCode == 6)
    S = int(r.get(8)) + 1;
  else if (bsCode == 7)
    S = int(r.get(16)) + 1;
  else
    S = 256 << (bsCode - 8);
  if (srCode == 12)
    r.get(8);
  else if (srCode == 13 || srCode == 14)
    r.get(16);
  r.get(8);  // header check sum
  if (S == 0 || r.end) return 0;
  static const int sizes[8] = {0, 8, 12, 0, 16, 20, 24, 32};
  int w = sizes[ssCode] ? sizes[ssCode] : si.bits;
  int nch = assign < 8 ? assign + 1 : 2;
  int side = assign == 8 ? 1 : assign == 9 ? 0 : assign == 10 ? 1 : -1;
  flacSub subs[8];
  for (int c = 0; c < nch; c++) {
    if (blk[size_t(c)].size() < size_t(S)) blk[size_t(c)].resize(size_t(S));
    if (!flacSubframeRead(r, blk[size_t(c)].data(), S, w + (c == side ? 1 : 0), subs[c])) return 0;
  }
  for (int c = 0; c < nch; c++) flacSubframeRestore(blk[size_t(c)].data(), S, subs[c]);
  if (assign >= 8 && assign <= 10) {
    int64_t* a = blk[0].data();
    int64_t* b = blk[1].data();
    if (assign == 8) {
      for (int i = 0; i < S; i++) b[i] = wsub(a[i], b[i]);
    } else if (assign == 9) {
      for (int i = 0; i < S; i++) a[i] = wadd(a[i], b[i]);
    } else {
      for (int i = 0; i < S; i++) {
        int64_t s = b[i];
        int64_t m = shl(a[i], 1) | (s & 1);
        a[i] = wadd(m, s) >> 1;
        b[i] = wsub(m, s) >> 1;
      }
    }
  }
  r.alignByte();
  const size_t crcAt = r.bytePos();
  const uint16_t sum = uint16_t(r.get(16));
  if (r.end) return 0;  // cut off by the end of the bytes
  // A sample past the depth would be heard as a value far outside -1..1 (a flipped bit in a
  // 24-bit file gives peaks of 1e12): the frame is damaged even when its check sum holds.
  const int depth = std::min(w, si.bits);
  const int64_t hi = (int64_t(1) << (depth - 1)) - 1, lo = -(int64_t(1) << (depth - 1));
  bool inDepth = true;
  for (int c = 0; c < nch && inDepth; c++) {
    const int64_t* x = blk[size_t(c)].data();
    for (int i = 0; i < S; i++)
      if (x[i] < lo || x[i] > hi) {
        inDepth = false;
        break;
      }
  }
  if (!inDepth || crc16(f + at, crcAt - at) != sum) {
    damaged = true;
    return 0;
  }
  const float scale = float(1.0 / double(uint64_t(1) << (si.bits - 1)));
  for (int j = 0; j < si.chans; j++) {
    const int64_t* x = blk[size_t(j < nch ? j : 0)].data();
    auto& o = out.ch[size_t(j)];
    size_t base = o.size();
    o.resize(base + size_t(S));
    float* d = o.data() + base;
    for (int i = 0; i < S; i++) d[i] = float(x[i]) * scale;
  }
  return r.bytePos();
}

}  // namespace

std::string decodeFlac(byteView b, pcm& out) {
  return guarded([&]() -> std::string {
    const uint8_t* f = b.data();
    const size_t size = b.size();
    if (size <= 41 || std::memcmp(f, "fLaC", 4) != 0) return "not flac";
    streamInfo si;
    size_t pos = 4;
    for (;;) {
      if (pos > size || size - pos < 4) return "bad flac";
      bool last = f[pos] & 0x80;
      int type = f[pos] & 0x7f;
      size_t len = size_t(f[pos + 1]) << 16 | size_t(f[pos + 2]) << 8 | f[pos + 3];
      if (type == 0 && size - pos >= 22) {
        uint64_t w = util::be64(f + pos + 14);
        si.rate = uint32_t(w >> 44);
        si.chans = int((w >> 41) & 7) + 1;
        si.bits = int((w >> 36) & 31) + 1;
        si.total = w & ((uint64_t(1) << 36) - 1);
      }
      pos += 4 + len;
      if (last) break;
    }
    if (si.chans == 0 || si.rate == 0) return "no streaminfo";
    pcm p;
    p.sr = si.rate;
    p.ch.resize(size_t(si.chans));
    // A hint only: the stated length, bounded by what the file can plausibly hold (all its bytes
    // at a quarter of their PCM size) and by the cap; a forged count costs no more than that.
    const uint64_t plausible = uint64_t(size) * 4 / (uint64_t(si.chans) * uint64_t((si.bits + 7) / 8));
    size_t hint = size_t(std::min<uint64_t>({si.total, plausible, uint64_t(maxSamples) / uint64_t(si.chans)}));
    for (auto& c : p.ch) {
      c.reserve(hint);
      util::largeBuffer(c.data(), c.capacity() * sizeof(float));
    }
    std::vector<std::vector<int64_t>> blk(8);
    size_t i = pos;
    // Where the next frame must begin when the stream is whole: right after the metadata or the
    // frame before. A check that fails there is a damaged frame; one that fails at a sync pattern
    // the scan found inside other bytes is only no frame.
    size_t expect = pos;
    while (i < size && size - i >= 2) {
      if (f[i] != 0xFF) {
        auto* hit = static_cast<const uint8_t*>(std::memchr(f + i + 1, 0xFF, size - i - 1));
        if (!hit) break;
        i = size_t(hit - f);
        continue;
      }
      if ((f[i + 1] & 0xFC) != 0xF8) {
        i++;
        continue;
      }
      bool damaged = false;
      size_t next = readFrame(f, size, i, si, blk, p, damaged);
      if (damaged && i == expect) return "damaged flac frame";
      if (next) expect = next;
      i = next ? next : i + 1;
      if (double(p.ch[0].size()) * si.chans > double(maxSamples)) return "audio too long";
    }
    if (p.ch[0].empty()) return "no frames";
    out = std::move(p);
    return "";
  });
}

}  // namespace media
