// The wall clock of the editor benchmarks: milliseconds since a point, and the median of a run.
#pragma once
#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

using clk = std::chrono::steady_clock;

inline double msSince(clk::time_point t) { return std::chrono::duration<double, std::milli>(clk::now() - t).count(); }

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace bench
