// A table of actions on a device and how many entries each must add to the device's back
// history, run in order: what the drive's and the crush's panel tests check their histories with.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <initializer_list>

namespace qvtest {

struct HistStep {
  const char* what;
  std::function<void()> act;
  size_t grows;  // entries the action adds
};

// Runs each step after `before` (which drops what the step before left, such as a drag) and
// checks that the history, measured by `size`, grew by what the step names.
inline void expectHistory(const std::function<size_t()>& size, const std::function<void()>& before,
                          std::initializer_list<HistStep> steps) {
  for (const auto& s : steps) {
    const size_t n = size();
    before();
    s.act();
    EXPECT_EQ(size(), n + s.grows) << s.what;
  }
}

}  // namespace qvtest
