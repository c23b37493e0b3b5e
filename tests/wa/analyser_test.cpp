// The analyser: windows and spectra, the unread cut-off and reads racing the audio thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "nodes_probe.h"

namespace wa {
namespace {

using namespace wa::test;
constexpr double SR = 48000;

struct Rig {
  ContextP c;
  AnalyserP an;
  std::shared_ptr<AudioBuffer> buf;
  int64_t at = 0;
  Rig(std::function<float(int64_t, int)> f, int channels = 1, int frames = 48000 * 4, bool connect = true,
      int window = 32768) {
    c = NewOffline(2, frames, SR);
    an = c->CreateAnalyser(window);
    if (f) Source(*c, channels, std::move(f))->Connect(an);
    if (connect) an->Connect(c->Destination());
    buf = CreateBuffer(2, frames, SR);
  }
  void quanta(int n) {
    c->RenderRange(*buf, at, at + int64_t(n) * Quantum);
    at += int64_t(n) * Quantum;
  }
};

TEST(Analyser, NewReadsSilence) {
  Rig r(nullptr);
  std::vector<float> t(2048, 1), f(1024, 0);
  r.an->GetFloatTimeDomainData(t);
  r.an->GetFloatFrequencyData(f);
  for (float v : t) EXPECT_EQ(v, 0);
  for (float v : f) EXPECT_EQ(v, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(r.an->FrequencyBinCount(), 1024);
}

TEST(Analyser, StereoIsReadAsItsMonoMixAndPassesUnchanged) {
  Rig r([](int64_t k, int c) { return c == 0 ? float(k) : -0.5f * float(k); }, 2);
  r.quanta(20);
  std::vector<float> t(2048);
  r.an->GetFloatTimeDomainData(t);
  const int64_t last = 20 * Quantum - 1;
  EXPECT_FLOAT_EQ(t.back(), 0.25f * float(last));
  EXPECT_FLOAT_EQ(r.buf->Ch[1][size_t(last)], -0.5f * float(last));
  std::vector<float> part(512);
  r.an->GetFloatTimeDomainData(part);  // the oldest 512 of the newest 2048
  EXPECT_FLOAT_EQ(part[0], 0.25f * float(last - 2047));
  EXPECT_FLOAT_EQ(part[511], 0.25f * float(last - 2047 + 511));
}

// An analyser made for a short window holds a ring of that length (a channel's meter reads 256
// frames and held 32768): its windows, wrapped round that ring many times, are the same as a
// full ring's, and a window past it is refused.
TEST(Analyser, AnAnalyserMadeForAShortWindowReadsAsAFullOne) {
  struct Row {
    int window, fft;
    std::string err;  // of SetFftSize(fft * 2)
  };
  const Row rows[] = {
      {256, 256, "fft size must be a power of two from 2 to 256"},
      {300, 512, "fft size must be a power of two from 2 to 512"},
      {1, 128, "fft size must be a power of two from 2 to 128"},
      {1 << 20, 16384, ""},
  };
  auto f = [](int64_t k, int) { return float((k * 7) % 1000) - 500.0f; };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.window);
    Rig small(f, 1, 48000 * 4, true, row.window), full(f);
    EXPECT_EQ(small.an->FftSize(), std::min(2048, row.fft));
    ASSERT_EQ(small.an->SetFftSize(row.fft), "");
    ASSERT_EQ(full.an->SetFftSize(row.fft), "");
    EXPECT_EQ(small.an->SetFftSize(row.fft * 2), row.err);
    if (!row.err.empty()) {
      EXPECT_EQ(small.an->FftSize(), row.fft);
    }
    ASSERT_EQ(small.an->SetFftSize(row.fft), "");
    small.quanta(301);
    full.quanta(301);
    std::vector<float> a(size_t(row.fft)), b(size_t(row.fft)), fa(size_t(row.fft / 2)), fb(size_t(row.fft / 2));
    small.an->GetFloatTimeDomainData(a);
    full.an->GetFloatTimeDomainData(b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.back(), f(301 * Quantum - 1, 0));
    small.an->GetFloatFrequencyData(fa);
    full.an->GetFloatFrequencyData(fb);
    EXPECT_EQ(fa, fb);
  }
}

TEST(Analyser, SpectrumOfASineAtABinCentre) {
  const int N = 2048, bin = 64;
  Rig r([](int64_t k, int) { return float(std::sin(2 * Pi * 64 * double(k) / 2048)); });
  std::vector<float> f(N / 2), g(N / 2);
  for (int i = 0; i < 60; i++) {
    r.quanta(1);
    r.an->GetFloatFrequencyData(f);
  }
  EXPECT_NEAR(f[bin], 20 * std::log10(0.42 * 0.5), 0.1);  // about −13.6 dB
  EXPECT_LT(f[bin + 8], f[bin] - 60);
  r.an->GetFloatFrequencyData(g);
  EXPECT_EQ(f, g);  // one spectrum (and one smoothing step) per quantum
  r.an->SetSmoothing(0);
  r.quanta(1);
  r.an->GetFloatFrequencyData(f);
  EXPECT_NEAR(f[bin], 20 * std::log10(0.42 * 0.5), 0.05);
}

TEST(Analyser, FftSizeChangesAndRefusals) {
  Rig r([](int64_t k, int) { return float(std::sin(k * 0.3)); });
  r.quanta(40);
  std::vector<float> f(2048, 7);
  r.an->GetFloatFrequencyData(f);
  EXPECT_EQ(r.an->SetFftSize(1024), "");
  EXPECT_EQ(r.an->FrequencyBinCount(), 512);
  r.quanta(1);
  std::fill(f.begin(), f.end(), 7.0f);
  r.an->GetFloatFrequencyData(f);
  EXPECT_EQ(f[512], 7);  // only 512 bins written
  EXPECT_NE(r.an->SetFftSize(1000), "");
  EXPECT_NE(r.an->SetFftSize(65536), "");
  EXPECT_NE(r.an->SetFftSize(0), "");
  EXPECT_EQ(r.an->FftSize(), 1024);
}

// Every quantum over more than one trip round the ring, windows of each size (the whole ring
// included) and shorter reads of them hold the newest frames in order, across the ring's end.
TEST(Analyser, WindowsAcrossTheRingsEndHoldTheNewestFramesInOrder) {
  struct Row {
    int size;
    size_t read;
  };
  const std::vector<Row> rows = {{2048, 2048}, {2048, 512}, {128, 128}, {32768, 32768}, {32768, 1000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "size " << row.size << ", read " << row.read);
    Rig r([](int64_t k, int) { return float(k + 1); }, 1, Quantum * 300);
    ASSERT_EQ(r.an->SetFftSize(row.size), "");
    std::vector<float> t(row.read);
    for (int q = 1; q <= 290; q++) {
      r.quanta(1);
      r.an->GetFloatTimeDomainData(t);
      const int64_t first = int64_t(q) * Quantum - row.size;  // the window's oldest frame
      for (size_t j = 0; j < t.size(); j++) {
        const int64_t k = first + int64_t(j);
        ASSERT_EQ(t[j], k < 0 ? 0.0f : float(k + 1)) << "quantum " << q << ", sample " << j;
      }
    }
  }
}

TEST(Analyser, UnreadForHalfASecondStopsUpdating) {
  Rig r([](int64_t k, int) { return float(k); }, 1, 48000 * 4, false);  // only the always-run list renders it
  r.quanta(10);
  std::vector<float> t(2048);
  r.an->GetFloatTimeDomainData(t);  // read at quantum 10
  r.quanta(188);                    // rendered through quantum 197, then skipped
  r.quanta(5);
  r.an->GetFloatTimeDomainData(t);
  EXPECT_EQ(t.back(), float(197 * Quantum - 1));  // the old window
  r.quanta(1);
  r.an->GetFloatTimeDomainData(t);
  EXPECT_EQ(t.back(), float(204 * Quantum - 1));  // rendering resumed after the read
  EXPECT_EQ(t[2047 - 128], float(197 * Quantum - 1));
}

// The audio thread writes the ring while the main thread reads: every window read must be one
// consistent run of consecutive frames.
TEST(Analyser, ReadsDuringRenderingAreNeverTorn) {
  auto c = NewContext(SR);
  auto an = c->CreateAnalyser();
  auto ramp = Source(*c, 1, [](int64_t k, int) { return float(k % 1000000 + 1); });
  ramp->Connect(an);
  an->Connect(c->Destination());
  c->Resume();
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    std::vector<float> out(2 * 64);
    while (!stop.load()) c->Render(out.data(), out.size());
  });
  std::vector<float> t(2048);
  int checked = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (checked < 2000 && std::chrono::steady_clock::now() < until) {
    an->GetFloatTimeDomainData(t);
    if (t[0] == 0) continue;  // not yet a full window
    for (size_t j = 1; j < t.size(); j++)
      if (t[j] != t[j - 1] + 1 && !(t[j] == 1 && t[j - 1] == 1000000)) {
        ADD_FAILURE() << "torn window at " << j << ": " << t[j - 1] << " then " << t[j];
        break;
      }
    checked++;
  }
  stop = true;
  audio.join();
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace wa
