// The in-place radix-2 FFT at 4096 points against FFTW's planned double transform of the same
// size. Target: within 2x of FFTW. Prints both times and the ratio; exits 1 when the target is
// missed.
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "devices/helpers.h"
#include "wa/fft.h"

namespace {

using clk = std::chrono::steady_clock;

template <class F>
double bestNs(F&& f, int reps) {
  double best = 1e300;
  for (int r = 0; r < 15; r++) {
    auto t = clk::now();
    for (int i = 0; i < reps; i++) f();
    best = std::min(best, std::chrono::duration<double, std::nano>(clk::now() - t).count() / reps);
  }
  return best;
}

}  // namespace

int main() {
  const int n = 4096;
  std::vector<double> re(n), im(n);
  for (int i = 0; i < n; i++) {
    re[size_t(i)] = ((i * 7919) % 1000) / 500.0 - 1;
    im[size_t(i)] = ((i * 104729) % 997) / 498.5 - 1;
  }
  std::vector<double> r2 = re, i2 = im;
  double ours = bestNs([&] {
    r2 = re;
    i2 = im;
    wa::fftRadix2(r2.data(), i2.data(), n);
  }, 200);

  fftw_complex* in = fftw_alloc_complex(n);
  fftw_complex* out = fftw_alloc_complex(n);
  fftw_plan p = fftw_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_MEASURE);
  double theirs = bestNs([&] {
    for (int i = 0; i < n; i++) {
      in[i][0] = re[size_t(i)];
      in[i][1] = im[size_t(i)];
    }
    fftw_execute(p);
  }, 200);
  fftw_destroy_plan(p);
  fftw_free(in);
  fftw_free(out);
  double ratio = ours / theirs;
  std::printf("fftRadix2 4096: %.0f ns, fftw: %.0f ns, ratio %.2f (target <= 2)\n", ours, theirs, ratio);
  return ratio <= 2 ? 0 : 1;
}
