// Failure reporting and floating-point set-up usable on the audio thread.
#pragma once
#include <exception>

namespace wa {

// Writes "audio error: " + what + "\n" to standard error with one write(2) from a fixed buffer;
// allocates nothing, so the audio side may call it.
void AudioError(const char* what);
// The description of the exception being handled (inside a catch block), without allocating.
const char* CurrentFailure() noexcept;

// Flush-to-zero and denormals-are-zero for the scope of a render call; restores the caller's mode.
class DenormalScope {
 public:
  DenormalScope();
  ~DenormalScope();
  DenormalScope(const DenormalScope&) = delete;
  DenormalScope& operator=(const DenormalScope&) = delete;

 private:
  unsigned long old;
};

}  // namespace wa
