// The way back for voices of the keyboard processors: a fixed ring of pointers from the audio
// thread to the main thread, where the voices are freed.
//
// One producer (the thread running the processor: the output thread, or the main thread while the
// context is not pulled) and one consumer (the main thread). The main thread counts the voices it
// has built and not yet reaped (`out`) and never builds one past the ring's size, so a voice the
// audio side lets go of always finds a free slot.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace keyboards {

// The processors' own generator (splitmix64): the next value in [0, 1) from the state s, which it
// advances. Any thread; the models in the tests replay it.
inline double keysRand01(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return double(z >> 11) * 0x1.0p-53;
}

template <class V>
class keysReturn {
 public:
  static constexpr size_t Cap = 4096;  // a power of two

  keysReturn() : ring(Cap, nullptr) {}
  ~keysReturn() { reap(); }
  keysReturn(const keysReturn&) = delete;
  keysReturn& operator=(const keysReturn&) = delete;

  // Audio side: never waits, never allocates. False only when the main thread broke its bound.
  bool give(V* v) {
    if (!v) return true;
    const size_t h = head.load(std::memory_order_relaxed);
    // acquire: the consumer's reads of the slot we are about to overwrite are done
    if (h - tail.load(std::memory_order_acquire) >= Cap) return false;
    ring[h & (Cap - 1)] = v;
    // release: the slot is written before the consumer can see the new head
    head.store(h + 1, std::memory_order_release);
    return true;
  }

  // Main thread: frees everything given back so far.
  void reap() {
    size_t t = tail.load(std::memory_order_relaxed);
    // acquire: pairs with give's release, so the slots up to h are written
    const size_t h = head.load(std::memory_order_acquire);
    for (; t != h; t++) {
      delete ring[t & (Cap - 1)];
      ring[t & (Cap - 1)] = nullptr;
      out--;
    }
    // release: our reads of the slots are done before the producer reuses them
    tail.store(t, std::memory_order_release);
  }

  // Main thread: whether one more voice may be built (reaping first when the bound is near).
  bool room() {
    if (out + 1 >= int64_t(Cap)) reap();
    return out + 1 < int64_t(Cap);
  }
  void built() { out++; }
  // Main thread: a voice built but never handed over (or taken back) is freed here.
  void forget(V* v) {
    delete v;
    out--;
  }

  int64_t out = 0;  // built and not yet reaped; main thread only

 private:
  std::vector<V*> ring;
  std::atomic<size_t> head{0}, tail{0};
};

}  // namespace keyboards
