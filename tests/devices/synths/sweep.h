// Removes this test binary's temporary model files (megabytes of renders and tables) when its
// tests end, so runs on a shared machine leave nothing behind.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace qvtest {

struct TmpSweep : ::testing::Environment {
  void TearDown() override {
    std::error_code ec;
    // the folder that devices/time/model.h writes this process's files into
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("qv-time-" + std::to_string(getpid())), ec);
  }
};
inline const bool tmpSwept = (::testing::AddGlobalTestEnvironment(new TmpSweep), true);

}  // namespace qvtest
