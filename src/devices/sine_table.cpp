// The shared sine table, filled at program start.
#include "devices/sine_table.h"

#include <array>
#include <cmath>
#include <numbers>

namespace devices {

namespace {

// Touched once here so the first caller on the audio thread finds it made.
[[maybe_unused]] const float* const made = sineTable();

}  // namespace

const float* sineTable() {
  static const std::array<float, 4097> t = [] {
    std::array<float, 4097> a{};
    for (int k = 0; k <= 4096; k++) a[size_t(k)] = float(std::sin(2 * std::numbers::pi * k / 4096));
    return a;
  }();
  return t.data();
}

}  // namespace devices
