// Audio data shared by reference between the graph and the rest of the program.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace wa {

// Audio of any length at its own sample rate: one sample array per channel, all of one length.
struct AudioBuffer {
  double SampleRate = 0;
  std::vector<std::vector<float>> Ch;
  // Unique in the process for every buffer made or copied, so that caches keyed by it never hand
  // one buffer's renders or colours to a new buffer that happens to reuse a freed address.
  uint64_t Id = NewId();

  AudioBuffer() = default;
  AudioBuffer(const AudioBuffer& o) : SampleRate(o.SampleRate), Ch(o.Ch) {}
  AudioBuffer& operator=(const AudioBuffer& o) {
    SampleRate = o.SampleRate;
    Ch = o.Ch;
    Id = NewId();
    return *this;
  }
  AudioBuffer(AudioBuffer&& o) noexcept : SampleRate(o.SampleRate), Ch(std::move(o.Ch)) {}
  AudioBuffer& operator=(AudioBuffer&& o) noexcept {
    SampleRate = o.SampleRate;
    Ch = std::move(o.Ch);
    Id = NewId();
    return *this;
  }
  // Any thread.
  static uint64_t NewId();

  int Length() const { return Ch.empty() ? 0 : int(Ch[0].size()); }
  int NumberOfChannels() const { return int(Ch.size()); }
  double Duration() const { return SampleRate > 0 ? Length() / SampleRate : 0; }
  // The channel's own array, not a copy; throws std::out_of_range for a bad index.
  std::vector<float>& GetChannelData(int i) { return Ch.at(size_t(i)); }
  const std::vector<float>& GetChannelData(int i) const { return Ch.at(size_t(i)); }
  // Copies min(source length, channel length) samples into channel i from its start.
  void CopyToChannel(const std::vector<float>& src, int i);
};

using BufferP = std::shared_ptr<AudioBuffer>;

// A buffer of `channels` arrays of `length` zero samples; a length of 0 or less gives empty channels.
BufferP CreateBuffer(int channels, int length, double sampleRate);

}  // namespace wa
