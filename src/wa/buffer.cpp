// AudioBuffer construction and copying.
#include "wa/buffer.h"

#include <algorithm>
#include <atomic>

namespace wa {

void AudioBuffer::CopyToChannel(const std::vector<float>& src, int i) {
  auto& dst = GetChannelData(i);
  std::copy_n(src.begin(), std::min(src.size(), dst.size()), dst.begin());
}

uint64_t AudioBuffer::NewId() {
  // Relaxed is enough: only uniqueness matters, no other memory is published through it.
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

BufferP CreateBuffer(int channels, int length, double sampleRate) {
  auto b = std::make_shared<AudioBuffer>();
  b->SampleRate = sampleRate;
  b->Ch.resize(size_t(std::max(channels, 0)));
  for (auto& c : b->Ch) c.assign(size_t(std::max(length, 0)), 0.0f);
  return b;
}

}  // namespace wa
