// Allocation-free failure lines and the render scope's denormal mode.
#include "wa/fail.h"

#include <unistd.h>

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace wa {

// The line is built in a stack buffer and sent with one write; null or empty text becomes "unknown
// failure".
void AudioError(const char* what) {
  static const char prefix[] = "audio error: ";
  char buf[512];
  size_t n = sizeof prefix - 1;
  std::memcpy(buf, prefix, n);
  if (!what || !*what) what = "unknown failure";
  size_t w = std::strlen(what);
  // Keeps one byte for the newline: 512 - 13 - 1 leaves 498 bytes of message, and longer text is
  // cut.
  if (w > sizeof buf - n - 1) w = sizeof buf - n - 1;
  std::memcpy(buf + n, what, w);
  n += w;
  buf[n++] = '\n';
  ssize_t r = ::write(2, buf, n);
  (void)r;  // nothing sensible to do when standard error is gone
}

const char* CurrentFailure() noexcept {
  try {
    // Rethrows the exception being handled, so call this only inside a catch handler; with none
    // active the program terminates. The what() text belongs to that exception, so use it before
    // the handler ends.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The OR keeps the thread's other control bits; the destructor must run on the same thread.
DenormalScope::DenormalScope() : old(_mm_getcsr()) { _mm_setcsr(unsigned(old) | 0x8040u); }
DenormalScope::~DenormalScope() { _mm_setcsr(unsigned(old)); }
#elif defined(__aarch64__)
DenormalScope::DenormalScope() {
  unsigned long v;
  asm volatile("mrs %0, fpcr" : "=r"(v));
  old = v;
  v |= 1ul << 24;  // FZ
  asm volatile("msr fpcr, %0" : : "r"(v));
}
DenormalScope::~DenormalScope() { asm volatile("msr fpcr, %0" : : "r"(old)); }
#else
// Other processors keep their floating-point mode unchanged.
DenormalScope::DenormalScope() : old(0) {}
DenormalScope::~DenormalScope() {}
#endif

}  // namespace wa
