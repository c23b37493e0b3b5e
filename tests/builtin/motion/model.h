// Running a reference model: arrays go to temporary files of little-endian float64, the model
// script reads them, recomputes the result its own way and exits 0 when they agree.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace qvtest {

inline const char* python = "/usr/bin/python3";

// Empty when the models can run here, else why not.
inline std::string modelsMissing() {
  static std::string why = [] {
    if (access(python, X_OK) != 0) return std::string("no /usr/bin/python3");
    std::string cmd = std::string(python) + " -c 'import numpy, scipy' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return std::string("numpy or scipy missing (python3-numpy python3-scipy)");
    return std::string();
  }();
  return why;
}

#define QV_NEED_MODELS()                                        \
  do {                                                          \
    if (auto why = qvtest::modelsMissing(); !why.empty()) GTEST_SKIP() << why; \
  } while (0)

// This process's folder of model files (megabytes of renders and tables); removed when its tests
// end, so runs on a shared machine leave nothing behind.
inline std::filesystem::path tmpDir() {
  return std::filesystem::temp_directory_path() / ("qv-motion-" + std::to_string(getpid()));
}

struct TmpSweep : ::testing::Environment {
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(tmpDir(), ec);
  }
};
inline const bool tmpSwept = (::testing::AddGlobalTestEnvironment(new TmpSweep), true);

inline std::string tmpFile(const std::string& stem) {
  static int n = 0;
  auto dir = tmpDir();
  std::filesystem::create_directories(dir);
  return (dir / (stem + std::to_string(n++) + ".f64")).string();
}

template <class T>
std::string writeF64(const std::vector<T>& v, const std::string& stem = "a") {
  std::string p = tmpFile(stem);
  std::vector<double> d(v.begin(), v.end());
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size() * sizeof(double)));
  return p;
}

// Runs ref/<script> with the arguments; true when the model agrees. Its report goes to the log.
inline bool runModel(const std::string& script, const std::vector<std::string>& args) {
  std::ostringstream cmd;
  cmd << python << " " << QV_MOTION_REF << "/" << script;
  for (const auto& a : args) cmd << " " << a;
  cmd << " 2>&1";
  FILE* p = popen(cmd.str().c_str(), "r");
  if (!p) return false;
  char line[512];
  std::string out;
  while (fgets(line, sizeof line, p)) out += line;
  int rc = pclose(p);
  std::printf("%s", out.c_str());
  return rc == 0;
}

inline std::string num(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

inline std::vector<float> noise(size_t n, uint32_t seed, float amp = 0.5f) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(-amp, amp);
  std::vector<float> v(n);
  for (auto& x : v) x = u(g);
  return v;
}

}  // namespace qvtest
