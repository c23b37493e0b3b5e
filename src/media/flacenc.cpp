// The FLAC writer: fixed-size blocks, independent channels, fixed predictors and one Rice
// partition per subframe.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <openssl/evp.h>

#include "media/codec.h"
#include "media/codecutil.h"
#include "media/flac.h"

namespace media {

using util::guarded;

namespace {

constexpr int blockSize = flacBlock;

// Residual of order p at sample i (i >= p), wrapping like 32-bit integers.
inline int32_t fixedAt(const int32_t* x, int i, int p) {
  auto a = uint32_t(x[i]);
  switch (p) {
    case 0: return int32_t(a);
    case 1: return int32_t(a - uint32_t(x[i - 1]));
    case 2: return int32_t(a - 2 * uint32_t(x[i - 1]) + uint32_t(x[i - 2]));
    case 3: return int32_t(a - 3 * uint32_t(x[i - 1]) + 3 * uint32_t(x[i - 2]) - uint32_t(x[i - 3]));
    default:
      return int32_t(a - 4 * uint32_t(x[i - 1]) + 6 * uint32_t(x[i - 2]) - 4 * uint32_t(x[i - 3]) + uint32_t(x[i - 4]));
  }
}

inline int64_t absl(int32_t v) { return v < 0 ? -int64_t(v) : int64_t(v); }

// The cost (sum of absolute residuals) of every order 0..4 over one block; orders above
// maxOrder are left alone.
void fixedCosts(const int32_t* x, int S, int maxOrder, int64_t cost[5]) {
  for (int p = 0; p <= 4; p++) cost[p] = 0;
  // Samples before index 4 count only for the orders they are past the warm-up of.
  for (int i = 0; i < std::min(S, 4); i++)
    for (int p = 0; p <= std::min(i, maxOrder); p++) cost[p] += absl(fixedAt(x, i, p));
  int64_t c0 = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
  for (int i = 4; i < S; i++) {
    auto a = uint32_t(x[i]), b = uint32_t(x[i - 1]), c = uint32_t(x[i - 2]), d = uint32_t(x[i - 3]),
         e = uint32_t(x[i - 4]);
    uint32_t r1 = a - b, r2 = r1 - (b - c), r3 = r2 - ((b - c) - (c - d)),
             r4 = r3 - (((b - c) - (c - d)) - ((c - d) - (d - e)));
    c0 += absl(int32_t(a));
    c1 += absl(int32_t(r1));
    c2 += absl(int32_t(r2));
    c3 += absl(int32_t(r3));
    c4 += absl(int32_t(r4));
  }
  cost[0] += c0;
  cost[1] += c1;
  cost[2] += c2;
  cost[3] += c3;
  cost[4] += c4;
}

// The frame number (or any value below 2^36) in FLAC's UTF-8-like coding.
int codeNumber(uint64_t f, uint8_t* o) {
  if (f < 0x80) {
    o[0] = uint8_t(f);
    return 1;
  }
  int n = f < 0x800 ? 2 : f < 0x10000 ? 3 : f < 0x200000 ? 4 : f < 0x4000000 ? 5 : f < 0x80000000 ? 6 : 7;
  static const uint8_t lead[8] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
  for (int i = n - 1; i > 0; i--) {
    o[i] = uint8_t(0x80 | (f & 0x3F));
    f >>= 6;
  }
  o[0] = uint8_t(lead[n] | f);
  return n;
}

// The residuals of order p (i >= p) into r[i - p]; one loop per order, so each runs without a
// choice per sample.
void residuals(const int32_t* x, int S, int p, uint32_t* r) {
  const auto* u = reinterpret_cast<const uint32_t*>(x);
  switch (p) {
    case 0:
      for (int i = 0; i < S; i++) r[i] = u[i];
      break;
    case 1:
      for (int i = 1; i < S; i++) r[i - 1] = u[i] - u[i - 1];
      break;
    case 2:
      for (int i = 2; i < S; i++) r[i - 2] = u[i] - 2 * u[i - 1] + u[i - 2];
      break;
    case 3:
      for (int i = 3; i < S; i++) r[i - 3] = u[i] - 3 * u[i - 1] + 3 * u[i - 2] - u[i - 3];
      break;
    default:
      for (int i = 4; i < S; i++) r[i - 4] = u[i] - 4 * u[i - 1] + 6 * u[i - 2] - 4 * u[i - 3] + u[i - 4];
      break;
  }
}

// The residuals in Rice codes of parameter k. Nearly every code is 32 bits or shorter: those are
// put through a bit store held in locals (the writer's own fields, reached through a pointer
// that its byte stores may alias, would be loaded and stored again for every code) into room
// made once for the whole run. After each code the store's whole bytes go out with one 8-byte
// write, left-aligned, and the bytes past them are written over by the next; the store then
// keeps at most 7 bits, so the next code (at most 32) always fits, and no branch depends on the
// codes' lengths (a code of about 16 bits would fill a word every other code, unpredictably).
// A longer code (a loud frame after a quiet stretch) goes through the writer's own path, and the
// run goes on after it.
void riceResidual(bitW& w, const int32_t* x, int S, int p, int k, uint32_t* r) {
  residuals(x, S, p, r);
  const uint32_t stop = uint32_t(1) << k, mask = stop - 1, most = uint32_t(31 - k);
  const int n = S - p;
  for (int i = 0; i < n;) {
    w.room(size_t(n - i) * 4 + 16);
    uint8_t* o = w.buf.data() + w.len;
    uint64_t acc = w.acc;  // bits above the low `bits` are left over and shifted out
    int bits = w.n;
    // The writer may hold up to 31 bits; whole bytes of them go first.
    for (; bits >= 8; bits -= 8) *o++ = uint8_t(acc >> (bits - 8));
    uint32_t u = 0;
    for (; i < n; i++) {
      u = (r[i] << 1) ^ uint32_t(int32_t(r[i]) >> 31);
      const uint32_t q = u >> k;
      if (q > most) break;  // longer than 32 bits
      const int len = int(q) + 1 + k;
      acc = (acc << len) | (stop | (u & mask));
      bits += len;
      uint64_t out = acc << (64 - bits);
      if constexpr (std::endian::native == std::endian::little) out = __builtin_bswap64(out);
      std::memcpy(o, &out, 8);
      o += bits >> 3;
      bits &= 7;
    }
    w.len = size_t(o - w.buf.data());
    w.acc = acc;
    w.n = bits;
    if (i < n) {
      w.unary(u >> k);
      if (k) w.put(u & mask, k);
      i++;
    }
  }
}

}  // namespace

std::vector<int32_t> flacResidual(const std::vector<int32_t>& block, int p) {
  std::vector<int32_t> r;
  int S = int(block.size());
  for (int i = p; i < S; i++) r.push_back(fixedAt(block.data(), i, p));
  return r;
}

std::string flacCheck(size_t channels, int bits, double rate) {
  if (bits != 16 && bits != 24) return "cannot write " + std::to_string(bits) + "-bit flac";
  if (channels == 0) return "no channels";
  if (channels > 8) return "too many channels for flac";
  if (auto err = util::rateProblem(rate); !err.empty()) return err;
  // The stream header holds the rate in 20 bits.
  if (util::wholeRate(rate) >= (1u << 20)) return "sample rate too high for flac";
  return "";
}

flacSum::flacSum() {
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  if (c && EVP_DigestInit_ex(c, EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(c);
    c = nullptr;
  }
  ctx = c;
}

flacSum::~flacSum() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx)); }

void flacSum::add(const float* const* ch, int K, uint64_t N, int bits) {
  if (!ctx || K <= 0) return;
  const size_t B = bits == 16 ? 2 : 3;
  constexpr uint64_t Run = 4096;
  ints.resize(size_t(Run) * size_t(K));
  bytes.resize(size_t(Run) * size_t(K) * B);
  for (uint64_t at = 0; at < N; at += Run) {
    const size_t n = size_t(std::min(Run, N - at));
    // The same conversion the frames use, so the sum is of the samples the file holds.
    for (int c = 0; c < K; c++) util::toInts(ch[c] + at, ints.data() + size_t(c) * Run, n, bits);
    uint8_t* o = bytes.data();
    for (size_t i = 0; i < n; i++)
      for (int c = 0; c < K; c++) {
        const uint32_t v = uint32_t(ints[size_t(c) * Run + i]);
        *o++ = uint8_t(v);
        *o++ = uint8_t(v >> 8);
        if (B == 3) *o++ = uint8_t(v >> 16);
      }
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx), bytes.data(), size_t(o - bytes.data())) != 1) {
      EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx));
      ctx = nullptr;
      return;
    }
  }
}

bool flacSum::done(uint8_t out[16]) {
  if (!ctx) return false;
  unsigned n = 0;
  bool ok = EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx), out, &n) == 1 && n == 16;
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx));
  ctx = nullptr;
  return ok;
}

void flacHead(int K, int bits, double rate, uint64_t N, bitW& w, const uint8_t* md5) {
  // Stream header with its single STREAMINFO block.
  w.raw(reinterpret_cast<const uint8_t*>("fLaC"), 4);
  w.put(1, 1);
  w.put(0, 7);
  w.put(34, 24);
  w.put(blockSize, 16);
  w.put(blockSize, 16);
  w.put(0, 24);
  w.put(0, 24);
  w.put(util::wholeRate(rate), 20);
  w.put(uint64_t(K - 1), 3);
  w.put(uint64_t(bits - 1), 5);
  w.put(N, 36);
  for (int i = 0; i < 16; i++) w.put(md5 ? md5[i] : 0, 8);
  w.align();
}

void flacFrames(const float* const* ch, int K, uint64_t N, int bits, uint64_t firstFrame, bitW& w) {
  std::vector<int32_t> x(blockSize);
  std::vector<uint32_t> res(blockSize);
  for (uint64_t f = 0; f * blockSize < N; f++) {
    const int S = int(std::min<uint64_t>(blockSize, N - f * blockSize));
    const size_t frameStart = w.size();
    uint8_t h[16];
    int hn = 0;
    h[hn++] = 0xFF;
    h[hn++] = 0xF8;
    h[hn++] = 0x70;  // block size follows as 16 bits; rate from STREAMINFO
    h[hn++] = uint8_t((K - 1) << 4 | (bits == 16 ? 4 : 6) << 1);
    hn += codeNumber(firstFrame + f, h + hn);
    h[hn++] = uint8_t((S - 1) >> 8);
    h[hn++] = uint8_t(S - 1);
    h[hn] = crc8(h, size_t(hn));
    hn++;
    w.raw(h, size_t(hn));

    for (int c = 0; c < K; c++) {
      const float* src = ch[c] + f * blockSize;
      util::toInts(src, x.data(), size_t(S), bits);
      int maxOrder = std::min(S - 1, 4);
      int64_t cost[5];
      fixedCosts(x.data(), S, maxOrder, cost);
      int p = 0;
      for (int o = 1; o <= maxOrder; o++)
        if (cost[o] < cost[p]) p = o;
      w.put(uint64_t(8 + p) << 1, 8);  // zero bit, type 8 + p, no wasted bits
      for (int i = 0; i < p; i++) w.signedBits(x[size_t(i)], bits);
      double mean = S == p ? 0 : double(cost[p]) / double(S - p);
      int k = mean > 0 ? int(std::floor(std::log2(1 + 0.693 * mean))) : 0;
      k = std::clamp(k, 0, 30);
      w.put(1, 2);  // Rice coding with 5-bit parameters
      w.put(0, 4);  // one partition
      w.put(uint64_t(k), 5);
      riceResidual(w, x.data(), S, p, k, res.data());
    }
    w.align();
    uint16_t crc = crc16(w.data() + frameStart, w.size() - frameStart);
    w.put(crc, 16);
    w.align();
  }
}

std::string encodeFlac(const std::vector<std::vector<float>>& chIn, int bits, double rate, bytes& out) {
  return guarded([&]() -> std::string {
    if (std::string e = flacCheck(chIn.size(), bits, rate); !e.empty()) return e;
    std::vector<std::vector<float>> store;
    auto& ch = util::evenChannels(chIn, store);
    const int K = int(ch.size());
    const uint64_t N = ch[0].size();
    bitW w;
    w.buf.resize(size_t(std::min<uint64_t>(N * uint64_t(K) * uint64_t(bits / 8) * 3 / 4 + 8192, uint64_t(1) << 32)));
    const float* ptrs[8];
    for (int c = 0; c < K; c++) ptrs[c] = ch[size_t(c)].data();
    uint8_t md5[16];
    flacSum sum;
    sum.add(ptrs, K, N, bits);
    flacHead(K, bits, rate, N, w, sum.done(md5) ? md5 : nullptr);
    flacFrames(ptrs, K, N, bits, 0, w);
    w.buf.resize(w.size());
    out = std::move(w.buf);
    return "";
  });
}

}  // namespace media
