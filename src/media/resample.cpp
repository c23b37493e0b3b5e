// Resampling one channel between whole-number rates (libsoxr, very high quality, linear phase).
#include <soxr.h>

#include <climits>
#include <cmath>
#include <new>
#include <stdexcept>

#include "media/codec.h"

namespace media {

namespace {

// Whole rates of at least 1 and small enough for exact products below; 0 when unusable.
double wholeRate(double r) {
  if (!std::isfinite(r)) return 0;
  r = std::trunc(r);
  return (r >= 1 && r <= 4294967295.0) ? r : 0;
}

}  // namespace

int64_t resampledLength(int64_t n, double from, double to) {
  double f = wholeRate(from), t = wholeRate(to);
  if (n <= 0 || f == 0 || t == 0) return 0;
  // Rounded to the nearest frame, in exact integer arithmetic.
  auto fi = __int128(f), ti = __int128(t);
  __int128 len = (__int128(n) * ti + fi / 2) / fi;
  if (len > INT32_MAX) return 0;
  return int64_t(len);
}

std::vector<float> resample(std::vector<float> in, double from, double to) try {
  if (from == to || in.empty()) return in;
  double f = wholeRate(from), t = wholeRate(to);
  int64_t len = resampledLength(int64_t(in.size()), from, to);
  if (len == 0) return {};
  if (f == t) return in;
  std::vector<float> out(static_cast<size_t>(len));
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE);
  soxr_runtime_spec_t rt = soxr_runtime_spec(1);
  size_t done = 0;
  soxr_error_t err = soxr_oneshot(f, t, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done, &io, &q, &rt);
  if (err) return {};
  out.resize(done);
  return out;
} catch (const std::bad_alloc&) {
  return {};
} catch (const std::length_error&) {
  return {};
}

}  // namespace media
