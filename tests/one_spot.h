// One place of memory for records: one made while it is free lands there, so a freed record's
// address is the next one's as soon as nothing holds its memory (the sanitizer's allocator never
// hands an address out again soon, which would hide state kept by address).
#pragma once
#include <cstddef>
#include <memory>

struct oneSpotMem {
  alignas(std::max_align_t) static inline unsigned char mem[8192];
  static inline bool busy = false;
};
template <class T>
struct oneSpot {
  using value_type = T;
  oneSpot() = default;
  template <class U>
  oneSpot(const oneSpot<U>&) {}
  T* allocate(size_t n) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    if (oneSpotMem::busy || n * sizeof(T) > sizeof oneSpotMem::mem) return std::allocator<T>().allocate(n);
    oneSpotMem::busy = true;
    return reinterpret_cast<T*>(oneSpotMem::mem);
  }
  void deallocate(T* p, size_t n) {
    if (reinterpret_cast<unsigned char*>(p) == oneSpotMem::mem)
      oneSpotMem::busy = false;
    else
      std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const oneSpot<U>&) const { return true; }
};
