// What the render path needs of its thread: allocation-free failure lines and the render scope.
#pragma once
#include <exception>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace wa {

// Writes "audio error: " + what + "\n" to standard error with one write(2) from a fixed buffer;
// allocates nothing, so the audio side may call it.
void AudioError(const char* what);
// The description of the exception being handled (inside a catch block), without allocating.
const char* CurrentFailure() noexcept;

// Marks the calling thread as rendering and sets flush-to-zero and denormals-are-zero for the
// scope of a render call; restores the caller's floating-point mode at the end.
class RenderScope {
 public:
  RenderScope();
  ~RenderScope();
  RenderScope(const RenderScope&) = delete;
  RenderScope& operator=(const RenderScope&) = delete;

 private:
  unsigned long old;
};

// True inside a RenderScope on this thread: code that must not allocate there can tell.
bool Rendering();

// Marks the scope of a rendering thread's wait for a background thread that holds what it needs
// (a convolver block a worker is computing). Background threads have no real-time priority: one
// that is kept out of its processor by a real-time render worker spinning there holds the render
// up until the kernel moves it, which was seen to take hundreds of milliseconds. While such a
// wait goes on for long, the pool's idle workers give their processors up between looks (see the
// pool's worker loop).
struct BackgroundWait {
  BackgroundWait();
  ~BackgroundWait();
  BackgroundWait(const BackgroundWait&) = delete;
  BackgroundWait& operator=(const BackgroundWait&) = delete;
};

// A spin-wait pause: lets the other hyperthread run and saves power while a loop polls.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace wa
