// Allocation-free failure lines, the render scope and its floating-point mode.
#include "wa/rt.h"

#include <unistd.h>

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace wa {

void AudioError(const char* what) {
  static const char prefix[] = "audio error: ";
  char buf[512];
  size_t n = sizeof prefix - 1;
  std::memcpy(buf, prefix, n);
  if (!what || !*what) what = "unknown failure";
  size_t w = std::strlen(what);
  // Leaves a byte for the newline: after the 13-byte prefix at most 498 bytes of text fit, and the
  // rest is cut.
  if (w > sizeof buf - n - 1) w = sizeof buf - n - 1;
  std::memcpy(buf + n, what, w);
  n += w;
  buf[n++] = '\n';
  ssize_t r = ::write(2, buf, n);
  (void)r;  // nothing sensible to do when standard error is gone
}

const char* CurrentFailure() noexcept {
  try {
    // Rethrows the exception being handled to reach its type; outside a catch block this ends in
    // std::terminate.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

namespace {
// A count rather than a flag, so the end of a nested scope leaves Rendering() true for the outer
// one.
thread_local int renderDepth = 0;
}

bool Rendering() { return renderDepth > 0; }

#if defined(__x86_64__) || defined(__i386__)
RenderScope::RenderScope() : old(_mm_getcsr()) {
  renderDepth++;
  _mm_setcsr(unsigned(old) | 0x8040u);  // FTZ | DAZ
}
RenderScope::~RenderScope() {
  // Puts the whole saved register back, so nested scopes must end in reverse order, on the thread
  // that began them.
  _mm_setcsr(unsigned(old));
  renderDepth--;
}
#elif defined(__aarch64__)
RenderScope::RenderScope() {
  renderDepth++;
  unsigned long v;
  asm volatile("mrs %0, fpcr" : "=r"(v));
  old = v;
  v |= 1ul << 24;  // FZ
  asm volatile("msr fpcr, %0" : : "r"(v));
}
RenderScope::~RenderScope() {
  asm volatile("msr fpcr, %0" : : "r"(old));
  renderDepth--;
}
#else
// Elsewhere the floating-point mode stays as it is; only the depth is kept.
RenderScope::RenderScope() : old(0) { renderDepth++; }
RenderScope::~RenderScope() { renderDepth--; }
#endif

}  // namespace wa
