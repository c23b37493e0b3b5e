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

// What the replaced operators call.
void* take(std::size_t n, std::size_t align);
void* takeQuietly(std::size_t n) noexcept;
void give(void* p);

}  // namespace qvtest
