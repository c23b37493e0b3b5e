// AudioBuffer construction and copying.
#include "wa/buffer.h"

#include <algorithm>

namespace wa {

void AudioBuffer::CopyToChannel(const std::vector<float>& src, int i) {
  auto& dst = GetChannelData(i);
  std::copy_n(src.begin(), std::min(src.size(), dst.size()), dst.begin());
}

BufferP CreateBuffer(int channels, int length, double sampleRate) {
  auto b = std::make_shared<AudioBuffer>();
  b->SampleRate = sampleRate;
  b->Ch.resize(size_t(std::max(channels, 0)));
  for (auto& c : b->Ch) c.assign(size_t(std::max(length, 0)), 0.0f);
  return b;
}

}  // namespace wa
