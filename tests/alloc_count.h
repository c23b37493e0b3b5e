// Replaces global new and delete in a test binary to count allocations on chosen threads.
#pragma once
#include <atomic>
#include <cstddef>

namespace qvtest {

// Allocations and frees counted so far, on every counted thread.
extern std::atomic<long> allocNew, allocDelete;
// Counts the calling thread's allocations while on.
void countThisThread(bool on);
// While set, counts on every thread that is inside a render call (the output thread and the
// render workers).
extern std::atomic<bool> countRendering;

// Starts counting the calling thread's allocations from zero.
void allocCountStart();
// Stops counting and returns how many allocations the thread made meanwhile.
int allocCountStop();

// While above 0, every allocation of at least this many bytes, on any thread, fails with
// std::bad_alloc: memory running out, where a test needs it to.
extern std::atomic<std::size_t> allocFailFrom;

// While on, the bytes the replaced operators hold on every thread, from 0 at the start (a block
// made before and freed meanwhile takes its bytes off), and the most they came to: what a call
// costs at its peak, however briefly.
void heapPeakStart();
// Stops and returns the most the bytes held came to over the start.
long long heapPeakStop();

// What the replaced operators call.
void* take(std::size_t n, std::size_t align);
void* takeQuietly(std::size_t n) noexcept;
void give(void* p);

}  // namespace qvtest
