// Any bytes as an impulse file: either a refusal, or an impulse whose samples, RT60 and render
// are finite and within their bounds.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "builtin/time/time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  timefx::xv1IR ir;
  bool cut = false;
  if (!timefx::xv1DecodeIR({data, size}, ir, cut).empty()) return 0;
  if (ir.ch.empty() || ir.ch.size() > 2 || !(ir.rt >= 0.1 && ir.rt <= 30)) std::abort();
  for (const auto& c : ir.ch)
    for (float x : c)
      if (!std::isfinite(x)) std::abort();
  // Renders are bounded by ten seconds of the output rate; a low rate keeps each run quick.
  for (bool freeze : {false, true}) {
    auto out = timefx::xv1Render(ir, freeze, 8000, 1.3, 0.7, 3000);
    if (out.size() != 2 || out[0].size() > 80000) std::abort();
    for (const auto& c : out)
      for (float x : c)
        if (!std::isfinite(x)) std::abort();
  }
  return 0;
}
