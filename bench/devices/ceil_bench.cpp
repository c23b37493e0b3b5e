// The soft ceiling on samples below its knee against a plain clamp loop over the same buffer.
// The block form is what processors run; target: within 1.5x of the clamp. Prints both times and the ratio; exits 1 when missed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "devices/helpers.h"

namespace {

using clk = std::chrono::steady_clock;

template <class F>
double bestNs(F&& f) {
  double best = 1e300;
  for (int r = 0; r < 25; r++) {
    auto t = clk::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::nano>(clk::now() - t).count());
  }
  return best;
}

}  // namespace

int main() {
  const size_t n = 1 << 16;
  std::vector<float> in(n), out(n);
  for (size_t i = 0; i < n; i++) in[i] = float((int(i * 7919 % 1600)) - 800) / 1001.0f;  // |x| < 0.8
  volatile float sink = 0;
  double perSample = bestNs([&] {
    for (size_t i = 0; i < n; i++) out[i] = devices::xlCeil(in[i]);
    sink = sink + out[n / 2];
  });
  double ceil = bestNs([&] {
    devices::xlCeilBlock(in.data(), out.data(), n);
    sink = sink + out[n / 2];
  });
  double clamp = bestNs([&] {
    for (size_t i = 0; i < n; i++) out[i] = std::clamp(in[i], -1.0f, 1.0f);
    sink = sink + out[n / 2];
  });
  double ratio = ceil / clamp;
  std::printf("xlCeil %zu samples: per sample %.0f ns, block %.0f ns, clamp %.0f ns, block ratio %.2f (target <= 1.5)\n",
              n, perSample, ceil, clamp, ratio);
  return ratio <= 1.5 ? 0 : 1;
}
