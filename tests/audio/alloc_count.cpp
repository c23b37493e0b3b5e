// Global new and delete that count the allocations of a thread while it asks for it.
#include "alloc_count.h"

#include <cstdlib>
#include <new>

namespace {
// Counts calls to new on a thread between its allocCountStart and allocCountStop, through replaced
// global operators built on malloc and free. Flag and count are thread-local, so both calls must
// come from the same thread and others go uncounted.
thread_local bool allocCounting = false;
thread_local int allocCount = 0;

void* take(std::size_t n) {
  if (allocCounting) allocCount++;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void allocCountStart() {
  allocCount = 0;
  allocCounting = true;
}
int allocCountStop() {
  allocCounting = false;
  return allocCount;
}

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) { return take(n); }
void* operator new[](std::size_t n) { return take(n); }
// Counts for itself instead of calling take, whose bad_alloc would end the program inside
// noexcept; null reports the failure.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (allocCounting) allocCount++;
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  if (allocCounting) allocCount++;
  return std::malloc(n ? n : 1);
}
// Frees are not counted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
