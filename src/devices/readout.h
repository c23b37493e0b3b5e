// `aF`: a 64-bit float a processor publishes from the audio thread and a panel reads at any time,
// without a lock.
#pragma once
#include <atomic>
#include <bit>
#include <cstdint>

namespace devices {

// The value is held as its bit pattern in one atomic word. Sequentially consistent: a reader never
// sees a torn value, and values published one after another are seen in that order. Any thread;
// safe on the audio thread.
struct aF {
  std::atomic<uint64_t> v{0};
  void set(double x) { v.store(std::bit_cast<uint64_t>(x)); }
  double get() const { return std::bit_cast<double>(v.load()); }
};

}  // namespace devices
