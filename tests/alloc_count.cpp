// Global new and delete that count the allocations of the threads a test asks about.
#include "alloc_count.h"

#include <cstddef>
#include <cstdlib>
#include <malloc.h>
#include <new>

#include "wa/rt.h"

namespace qvtest {

// Replaces the global allocation operators with ones that keep two separate records. Calls are
// counted only on threads that asked for it or, with countRendering set, that are rendering; bytes
// held are tracked on every thread between heapPeakStart and heapPeakStop. Every new ends in take
// or takeQuietly and every delete in give, and all memory comes from the malloc family, so one
// free suits every form.
std::atomic<long> allocNew{0}, allocDelete{0};
std::atomic<bool> countRendering{false};
std::atomic<std::size_t> allocFailFrom{0};

namespace {
std::atomic<bool> tracking{false};
// held drops below 0 when blocks made before the start are freed; most never does.
std::atomic<long long> held{0}, most{0};

void track(void* p, bool made) {
  if (!p || !tracking.load(std::memory_order_relaxed)) return;
  // The allocator's real block size, which may exceed the request, is the same at new and delete,
  // so both sides cancel without storing a size.
  const long long n = (long long)malloc_usable_size(p);
  if (!made) {
    held.fetch_sub(n, std::memory_order_relaxed);
    return;
  }
  const long long now = held.fetch_add(n, std::memory_order_relaxed) + n;
  long long top = most.load(std::memory_order_relaxed);
  // A failed exchange reloads top, so the loop ends once this thread's value is in or another
  // thread has stored one at least as high.
  while (now > top && !most.compare_exchange_weak(top, now, std::memory_order_relaxed)) {
  }
}

thread_local bool thisThread = false;
thread_local int threadCount = 0;

// Relaxed: the counters are read after the counted threads have been joined or stopped.
bool counted() {
  return thisThread || (countRendering.load(std::memory_order_relaxed) && wa::Rendering());
}

void note() {
  if (!counted()) return;
  allocNew.fetch_add(1, std::memory_order_relaxed);
  threadCount++;
}
}  // namespace

void* take(std::size_t n, std::size_t align) {
  note();
  // Relaxed: the test sets it before the work it wants to fail starts, and that start orders it.
  const std::size_t failAt = allocFailFrom.load(std::memory_order_relaxed);
  if (failAt > 0 && n >= failAt) throw std::bad_alloc();
  // malloc(0) may return null, which would be taken for running out of memory.
  if (n == 0) n = 1;
  // aligned_alloc gets a multiple of the alignment: 100 bytes at 64 become 128. Plain new passes 0
  // and takes the malloc path.
  void* p = align > alignof(std::max_align_t)
                ? std::aligned_alloc(align, (n + align - 1) / align * align)
                : std::malloc(n);
  if (!p) throw std::bad_alloc();
  track(p, true);
  return p;
}

void* takeQuietly(std::size_t n) noexcept {
  note();
  void* p = std::malloc(n ? n : 1);
  track(p, true);
  return p;
}

void give(void* p) {
  if (!p) return;
  // Must come before the free, as the size can only be read from a live block.
  track(p, false);
  if (counted()) allocDelete.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}

void countThisThread(bool on) { thisThread = on; }

void heapPeakStart() {
  held = 0;
  most = 0;
  // Switched on last, so no block is counted before the totals are zeroed.
  tracking = true;
}

long long heapPeakStop() {
  tracking = false;
  return most.load();
}

void allocCountStart() {
  threadCount = 0;
  thisThread = true;
}

// Call it on the thread that started: flag and count are thread-local, and the flag is the one
// countThisThread sets.
int allocCountStop() {
  thisThread = false;
  return threadCount;
}

}  // namespace qvtest

using qvtest::give;
using qvtest::take;
using qvtest::takeQuietly;

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) { return take(n, 0); }
void* operator new[](std::size_t n) { return take(n, 0); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return takeQuietly(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return takeQuietly(n); }
void* operator new(std::size_t n, std::align_val_t a) { return take(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return take(n, std::size_t(a)); }
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, std::size_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t) noexcept { give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give(p); }
void operator delete(void* p, std::align_val_t) noexcept { give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { give(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { give(p); }
