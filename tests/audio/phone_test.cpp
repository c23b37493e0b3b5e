// The phone-speaker check against a Python model, and its off, mono, limit and bass cases.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "audio/mixer.h"
#include "base/home.h"
#include "wa/wa.h"

namespace {

// Runs the processor over a stereo (or mono) signal, quantum by quantum; `flip` switches it at a
// frame (to the opposite of how it started).
std::vector<float> run(audio::phoneProc& p, const std::vector<float>& l, const std::vector<float>* r,
                       int64_t flip = -1) {
  size_t n = l.size() / wa::Quantum * wa::Quantum;
  std::vector<float> out(2 * n);
  float inL[wa::Quantum], inR[wa::Quantum], oL[wa::Quantum], oR[wa::Quantum];
  for (size_t q = 0; q < n; q += wa::Quantum) {
    if (flip >= 0 && int64_t(q) == flip) p.on = !p.on;
    for (int i = 0; i < wa::Quantum; i++) {
      inL[i] = l[q + size_t(i)];
      inR[i] = r ? (*r)[q + size_t(i)] : 0;
      oL[i] = oR[i] = 0;
    }
    wa::Port in;
    in.ch[0] = inL;
    in.ch[1] = inR;
    in.n = r ? 2 : 1;
    wa::Port o;
    o.ch[0] = oL;
    o.ch[1] = oR;
    o.n = 2;
    p.Process(std::span<const wa::Port>(&in, 1), std::span<const wa::Port>(&o, 1), double(q) / 48000);
    for (int i = 0; i < wa::Quantum; i++) out[2 * (q + size_t(i))] = oL[i], out[2 * (q + size_t(i)) + 1] = oR[i];
  }
  return out;
}

std::vector<float> sine(double f, double amp, size_t n, double rate = 48000) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; i++) v[i] = float(amp * std::sin(2 * M_PI * f * double(i) / rate));
  return v;
}

TEST(Phone, MatchesThePythonModelOnASweep) {
  if (std::system("/usr/bin/python3 -c 'import numpy, scipy' 2>/dev/null") != 0)
    GTEST_SKIP() << "Debian's python3 with numpy and scipy is not installed";
  const size_t n = 48000;
  std::vector<float> l(n), r(n);
  double ph = 0;
  for (size_t i = 0; i < n; i++) {
    double f = 20 * std::pow(1000.0, double(i) / double(n));  // 20 Hz to 20 kHz
    ph += 2 * M_PI * f / 48000;
    l[i] = float(0.8 * std::sin(ph));
    r[i] = float(0.5 * std::sin(1.3 * ph));
  }
  audio::phoneProc p;
  p.on = true;
  auto got = run(p, l, &r);
  auto dir = std::filesystem::path(tempHome()) / "phone";
  std::filesystem::create_directories(dir);
  {
    std::ofstream f(dir / "in.f32", std::ios::binary);
    for (size_t i = 0; i < n; i++) {
      f.write(reinterpret_cast<const char*>(&l[i]), 4);
      f.write(reinterpret_cast<const char*>(&r[i]), 4);
    }
  }
  std::string cmd = "/usr/bin/python3 " QV_AUDIO_REF "/phone.py " + (dir / "in.f32").string() + " " +
                    (dir / "out.f64").string() + " 48000";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream f(dir / "out.f64", std::ios::binary);
  std::vector<double> want(2 * n);
  f.read(reinterpret_cast<char*>(want.data()), std::streamsize(want.size() * 8));
  ASSERT_TRUE(f);
  double worst = 0;
  for (size_t i = 0; i < 2 * n; i++) worst = std::max(worst, std::fabs(double(got[i]) - want[i]));
  EXPECT_LT(worst, 1e-5);
}

TEST(Phone, OffPassesTheInputBitForBitOnceFaded) {
  auto l = sine(440, 0.7, 48000), r = sine(660, 0.3, 48000);
  audio::phoneProc p;
  p.on = true;
  auto out = run(p, l, &r, 12800);
  for (size_t i = 12800 + 4600; i < 48000; i++) {
    ASSERT_EQ(out[2 * i], l[i]) << i;
    ASSERT_EQ(out[2 * i + 1], r[i]) << i;
  }
  // The crossfade is smooth: no step larger than the signal's own.
  double step = 0;
  for (size_t i = 12801; i < 12800 + 4600; i++) step = std::max(step, double(std::fabs(out[2 * i] - out[2 * i - 2])));
  EXPECT_LT(step, 0.1);
}

TEST(Phone, MonoInEqualSidesAndSoftLimit) {
  auto l = sine(1000, 1.0, 48000);
  audio::phoneProc p;
  p.on = true;
  auto out = run(p, l, nullptr);
  double top = 0;
  for (size_t i = 0; i < 48000; i++) ASSERT_EQ(out[2 * i], out[2 * i + 1]) << i;
  // Once faded in (mix ≥ 1 − 1e-6), the processed part never exceeds 1.4 / 1.6.
  for (size_t i = 8000; i < 48000; i++) top = std::max(top, double(std::fabs(out[2 * i])));
  EXPECT_LE(top, 0.875 + 1e-6);
  EXPECT_GT(top, 0.8);
}

TEST(Phone, BassIsCut) {
  // Sections alone: the two 280 Hz high-passes, the lift and the low-pass at 50 Hz.
  std::array<audio::biq, 4> f{audio::newBiq(1, 280, 0.707, 48000, 0), audio::newBiq(1, 280, 0.707, 48000, 0),
                              audio::newBiq(2, 1600, 1.2, 48000, 5), audio::newBiq(0, 8500, 0.707, 48000, 0)};
  std::complex<double> z = std::polar(1.0, -2 * M_PI * 50 / 48000), h = 1;
  for (auto& s : f) h *= (s.b0 + s.b1 * z + s.b2 * z * z) / (1.0 + s.a1 * z + s.a2 * z * z);
  EXPECT_NEAR(20 * std::log10(std::abs(h)), -59.9, 0.05);
  // Rendered: a quiet 50 Hz sine comes out 1.4 times the sections' level.
  auto l = sine(50, 0.01, 96000);
  audio::phoneProc p;
  p.on = true;
  auto out = run(p, l, nullptr);
  double top = 0;
  for (size_t i = 48000; i < 96000; i++) top = std::max(top, double(std::fabs(out[2 * i])));
  EXPECT_NEAR(20 * std::log10(top / 0.01), -56.9, 0.1);
}

TEST(Phone, QIsAPlainFactor) {
  // The graph's biquad takes a high-pass Q in dB; the check's sections take the factor itself.
  auto mine = audio::newBiq(1, 280, 0.5, 48000, 0);
  auto node = wa::biquadCoef(wa::FilterType::Highpass, 280, 20 * std::log10(0.5), 0, 48000);
  EXPECT_NEAR(mine.b0, node.b0, 1e-12);
  EXPECT_NEAR(mine.a1, node.a1, 1e-12);
  EXPECT_NEAR(mine.a2, node.a2, 1e-12);
}

}  // namespace
