// The five stretch modes and the three conversion analyses on 10 s of 48 kHz stereo (harmonic
// tones over a drum loop), one core: prints each one's multiple of real time beside its target
// and exits 1 when one falls below it. rubberband's and sox's stretches of the same file by the
// same ratio are timed beside, when those programs are installed.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <functional>
#include <vector>

#include <unistd.h>

#include "stretch/analysis.h"
#include "stretch/stretch.h"

namespace {

double secsOf(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  const double R = 48000, secs = 10;
  const size_t n = size_t(R * secs);
  stretch::chans x(2, std::vector<float>(n, 0.f));
  uint32_t s = 1;
  for (size_t i = 0; i < n; i++) {
    const double t = double(i) / R, beat = std::fmod(t, 0.5);
    const int k = int(t / 0.5);
    const double hz = 220 * std::pow(2.0, ((k * 5) % 12) / 12.0);
    double v = 0;
    for (int h = 1; h <= 4; h++) v += 0.15 / h * std::sin(2 * M_PI * hz * h * t);
    s = s * 1664525u + 1013904223u;
    v += (double(s >> 8) / double(1 << 24) - 0.5) * 0.4 * std::exp(-beat / 0.03);
    v += 0.5 * std::sin(2 * M_PI * 55 * beat) * std::exp(-beat / 0.08);
    x[0][i] = float(v);
    x[1][i] = float(0.9 * v);
  }
  std::vector<float> mono(n);
  for (size_t i = 0; i < n; i++) mono[i] = 0.5f * (x[0][i] + x[1][i]);
  struct row {
    const char* name;
    double target;
    std::function<void()> f;
  };
  auto mode = [&](int m) {
    return [&, m] {
      stretch::stOpt o;
      o.mode = m;
      auto y = stretch::stretchMode(x, o, 1.25, R);
      if (y.empty()) std::puts("empty");
    };
  };
  std::vector<row> rows = {
      {"tones", 40, mode(stretch::mTones)},
      {"beats", 100, mode(stretch::mBeats)},
      {"texture", 100, mode(stretch::mTexture)},
      {"complex", 10, mode(stretch::mComplex)},
      {"melody", 50, [&] { stretch::melodyNotes(mono, nullptr, R); }},
      {"drums", 100, [&] { stretch::drumHits(mono, nullptr, R); }},
      {"harmony", 5, [&] { stretch::polyNotes(mono, 6, nullptr, R, 40, 2100, 0.1, 50); }},
  };
  int bad = 0;
  for (auto& r : rows) {
    const double rt = secs / secsOf(r.f);
    std::printf("%-8s %8.1f x real time (target %g)%s\n", r.name, rt, r.target, rt < r.target ? "  BELOW" : "");
    bad += rt < r.target;
  }
  // The same 10 s and ratio through the command-line stretchers, one thread each.
  const std::string dir = "/tmp/qv-stretch-bench-" + std::to_string(getpid());
  const std::string raw = dir + "/in.f32", in = dir + "/in.wav";
  std::error_code ec;
  if (std::filesystem::create_directories(dir, ec)) {
    {
      std::ofstream o(raw, std::ios::binary);
      for (size_t i = 0; i < n; i++)
        for (int c = 0; c < 2; c++) o.write(reinterpret_cast<const char*>(&x[size_t(c)][i]), sizeof(float));
    }
    struct tool {
      const char* name;
      std::string cmd;
    } tools[] = {
        {"rubberband", "rubberband -q --no-threads -t 1.25 " + in + " " + dir + "/rb.wav"},
        {"sox tempo", "sox " + in + " " + dir + "/sx.wav tempo 0.8"},
    };
    const bool have = std::system(("sox -q -t f32 -r 48000 -c 2 " + raw + " " + in + " 2>/dev/null").c_str()) == 0;
    for (auto& t : tools) {
      int rc = -1;
      const double took = have ? secsOf([&] { rc = std::system((t.cmd + " >/dev/null 2>&1").c_str()); }) : 0;
      if (rc == 0) std::printf("%-10s %6.1f x real time (beside)\n", t.name, secs / took);
      else std::printf("%-10s not run (not installed)\n", t.name);
    }
    std::filesystem::remove_all(dir, ec);
  }
  return bad ? 1 : 0;
}
