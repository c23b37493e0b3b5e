// The building blocks of the FLAC writer and reader, open to tests and benchmarks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "media/bits.h"

namespace media {

// The residual of the fixed predictor of order p (0..4) for samples p to the end of the block,
// in 32-bit arithmetic that wraps.
std::vector<int32_t> flacResidual(const std::vector<int32_t>& block, int p);

// The writer in pieces, for a stream encoded while it is made (the export): frames are
// independent, so a file is the header followed by the frames of consecutive pieces, each piece
// a whole number of 4096-frame blocks but the last. flacCheck: "" when the writer takes the
// form, else encodeFlac's failure. flacHead: the stream header for N frames (42 bytes).
// flacFrames: the frames of N samples of each of K channels, numbered from firstFrame.
inline constexpr int flacBlock = 4096;
std::string flacCheck(size_t channels, int bits, double rate);
// `md5`: the 16 bytes of the samples' MD5 (flacSum), or null to leave it unset.
void flacHead(int K, int bits, double rate, uint64_t N, bitW& w, const uint8_t* md5 = nullptr);

// The MD5 of the samples as the stream header records it: every frame's samples as the frames
// hold them (little-endian, 2 bytes at 16 bits, 3 at 24), channels interleaved, fed in order of
// the frames. One thread at a time.
struct flacSum {
  flacSum();
  ~flacSum();
  flacSum(const flacSum&) = delete;
  flacSum& operator=(const flacSum&) = delete;
  void add(const float* const* ch, int K, uint64_t N, int bits);
  // The sum; false when the digest could not be made (the header then leaves it unset).
  bool done(uint8_t out[16]);

 private:
  void* ctx = nullptr;
  std::vector<int32_t> ints;
  std::vector<uint8_t> bytes;
};
void flacFrames(const float* const* ch, int K, uint64_t N, int bits, uint64_t firstFrame, bitW& w);

// Reads one partitioned Rice residual into block positions p to S - 1 (S = block.size()).
bool flacResiduals(bitR& r, std::vector<int64_t>& block, int p, int S);

// Reads one subframe of block.size() samples of `bits` bits (the side channel one more) and
// restores its samples.
bool flacSubframe(bitR& r, std::vector<int64_t>& block, int bits);

// A subframe whose bits are read but whose samples are not yet restored. The frame reader reads
// every channel first and restores only when all of them parsed, so a damaged frame costs no
// more than the bits it holds.
struct flacSub {
  int kind = 0;  // 0 constant, 1 verbatim, 2 fixed, 3 linear
  int order = 0;
  int shift = 0;
  int wasted = 0;
  int64_t value = 0;  // the constant
  int64_t coef[32] = {};
};
bool flacSubframeRead(bitR& r, int64_t* x, int S, int bits, flacSub& s);
void flacSubframeRestore(int64_t* x, int S, const flacSub& s);

}  // namespace media
