// The stem split's own work on 30 s of 48 kHz stereo, 8 workers: the whole split through the
// runtime and the stand-in model (a) of tests/stems/models.py, the time inside the model apart,
// and what is left as a multiple of real time beside its target; then how soon a run of the long
// model (c) ends once terminated (target 1 s). Exits 1 when either misses. Without the runtime
// (make deps) or python3-onnx the model is a stand-in that copies its input, and only the split's
// own work is timed.
#include <thread>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "stems/stems.h"

namespace {

using clk = std::chrono::steady_clock;
double secs(clk::time_point a, clk::time_point b) { return std::chrono::duration<double>(b - a).count(); }

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

int main() {
  const double R = 48000, len = 30, target = 20;
  const int workers = 8;
  const size_t n = size_t(R * len);
  std::vector<std::vector<float>> x(2, std::vector<float>(n));
  uint32_t s = 1;
  for (size_t i = 0; i < n; i++) {
    const double t = double(i) / R;
    s = s * 1664525u + 1013904223u;
    const double v = 0.3 * std::sin(2 * M_PI * 220 * t) + (double(s >> 8) / double(1 << 24) - 0.5) * 0.2;
    x[0][i] = float(v);
    x[1][i] = float(0.8 * v + 0.1 * std::sin(2 * M_PI * 55 * t));
  }
  std::unique_ptr<stems::stemSep> sep;
  char dir[] = "/tmp/qvstembench.XXXXXX";
  const bool made = mkdtemp(dir) != nullptr;
  const std::string models = std::string(dir);
  if (made && exists(QV_ORT_LIB) &&
      std::system(("/usr/bin/python3 " QV_STEM_TESTS "/models.py " + models + " a c").c_str()) == 0) {
    auto [p, e] = stems::stemOpenAt({models + "/a/htdemucs.onnx", QV_ORT_LIB}, workers);
    if (!p) std::printf("the runtime did not open: %s\n", e.c_str());
    sep = std::move(p);
  }
  if (!sep) {
    std::puts("no runtime or models: the stand-in copies its input");
    sep = std::make_unique<stems::stemSep>(workers);
    sep->model = [](const std::vector<float>& mix, const std::vector<float>&, std::vector<float>& spec,
                    std::vector<float>& wav) {
      std::fill(spec.begin(), spec.end(), 0.f);
      std::copy(mix.begin(), mix.end(), wav.begin());
      return std::string();
    };
  }
  double inModel = 0;
  auto inner = sep->model;
  sep->model = [&](const std::vector<float>& mix, const std::vector<float>& mag, std::vector<float>& spec,
                   std::vector<float>& wav) {
    const auto t0 = clk::now();
    std::string e = inner(mix, mag, spec, wav);
    inModel += secs(t0, clk::now());
    return e;
  };
  std::vector<std::span<const float>> ch{x[0], x[1]};
  const auto t0 = clk::now();
  auto [st, e] = sep->splitAny(ch, nullptr, R);
  const double all = secs(t0, clk::now());
  if (!e.empty()) {
    std::printf("split failed: %s\n", e.c_str());
    return 1;
  }
  const double own = all - inModel;
  const double speed = len / own;
  std::printf("%-28s %8.2f s\n%-28s %8.2f s\n%-28s %8.1f x real time (target %.0f)\n", "whole split", all,
              "inside the model", inModel, "the split's own work", speed, target);
  bool stopsSoon = true;
  if (sep->sess) {
    auto [rt, e1] = stems::ortLoad(QV_ORT_LIB);
    auto [slow, e2] = stems::ortOpen(*rt, models + "/c/htdemucs.onnx", workers);
    if (slow) {
      std::vector<float> mix(stems::sepWavN, 0.1f), mag(stems::sepMagN), spec(4 * stems::sepMagN), wav(4 * stems::sepWavN);
      clk::time_point end;
      std::thread t([&] {
        slow->runF32({{"mix", mix.data(), mix.size(), {1, 2, stems::sepS}},
                      {"mag", mag.data(), mag.size(), {1, 4, stems::sepBins, stems::sepFrames}}},
                     {"spec", "wav"}, {&spec, &wav});
        end = clk::now();
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const auto t1 = clk::now();
      slow->terminate();
      t.join();
      const double after = secs(t1, end);
      stopsSoon = after < 1;
      std::printf("%-28s %8.3f s (target 1)\n", "a terminated run ends after", after);
    }
  }
  sep.reset();
  std::system(("rm -rf '" + models + "'").c_str());
  return speed >= target && stopsSoon ? 0 : 1;
}
