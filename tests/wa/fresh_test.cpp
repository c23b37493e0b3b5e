// A fresh start of the graph: what played before leaves nothing in delay lines, filters, shapers,
// compressors, free-running oscillators, scheduled parameter moves or sources that still sound.
#include <gtest/gtest.h>

#include <cmath>

#include "probe.h"

using namespace wa;
using namespace wa::test;

namespace {

constexpr double SR = 48000;
constexpr int64_t F = 8192;  // where the graph starts fresh
constexpr int64_t N = 8192;  // frames compared after it

// One graph: a source (its frames from `src`) through a feedback delay, a band-pass filter whose
// frequency an LFO moves, an oversampled shaper and a compressor. `before` plays into it before
// the fresh start (the LFO, a parameter glide, a looped and a one-shot buffer).
std::vector<float> run(const std::function<float(int64_t)>& src, bool before) {
  auto c = NewOffline(2, F + N, SR);
  auto in = Source(*c, 1, [src](int64_t k, int) { return src(k); });
  auto sum = c->CreateGain();
  in->Connect(sum);
  auto dl = c->CreateDelay(1);
  dl->DelayTime.SetValue(0.05);
  auto fb = c->CreateGain();
  fb->Gain.SetValue(0.7);
  sum->Connect(dl);
  dl->Connect(fb);
  fb->Connect(sum);
  auto bp = c->CreateBiquadFilter();
  bp->SetType("bandpass");
  bp->Frequency.SetValue(800);
  auto lfo = c->CreateOscillator();
  lfo->Frequency.SetValue(3);
  auto depth = c->CreateGain();
  depth->Gain.SetValue(300);
  lfo->Connect(depth);
  depth->ConnectParam(bp->Frequency);
  sum->Connect(bp);
  auto sh = c->CreateWaveShaper();
  std::vector<float> curve = {-0.8f, 0, 0.8f};
  sh->SetCurve(std::make_shared<const std::vector<float>>(curve));
  sh->SetOversample("4x");
  bp->Connect(sh);
  auto comp = c->CreateDynamicsCompressor();
  sh->Connect(comp);
  comp->Connect(c->Destination());
  auto buf = CreateBuffer(1, 4800, SR);
  for (size_t j = 0; j < buf->Ch[0].size(); j++) buf->Ch[0][j] = float(std::sin(0.05 * double(j)));
  auto loop = c->CreateBufferSource();
  loop->SetBuffer(buf);
  loop->SetLoop(true);
  loop->Connect(sum);
  if (before) {
    // The LFO started earlier, a glide still under way, a one-shot still sounding.
    lfo->Start(0);
    fb->Gain.SetValueAtTime(0.2, 0);
    fb->Gain.SetTargetAtTime(0.7, 0.1, 0.5);
    loop->Start(0);
    auto shot = c->CreateBufferSource();
    shot->SetBuffer(CreateBuffer(1, int(SR), SR));
    shot->Connect(sum);
    shot->Start(double(F - 128) / SR);
  } else {
    lfo->Start(double(F - 4000) / SR);
    loop->Start(double(F - 1000) / SR);
  }
  auto out = CreateBuffer(2, int(F + N), SR);
  c->RenderRange(*out, 0, F);
  c->Fresh();
  c->RenderRange(*out, F, F + N);
  return std::vector<float>(out->Ch[0].begin() + F, out->Ch[0].end());
}

TEST(Fresh, WhatPlayedBeforeLeavesNothing) {
  // Both hear the same from the fresh start on: an impulse 256 frames after it.
  const auto after = [](int64_t k) { return k == F + 256 ? 1.0f : 0.0f; };
  const auto loud = [](int64_t k) { return k < F ? float(std::sin(0.01 * double(k))) : (k == F + 256 ? 1.0f : 0.0f); };
  const std::vector<float> a = run(loud, true), b = run(after, false);
  ASSERT_EQ(a.size(), b.size());
  size_t diff = 0;
  for (size_t i = 0; i < a.size(); i++) diff += a[i] != b[i];
  EXPECT_EQ(diff, 0u) << "samples that still depend on what played before";
  float peak = 0;
  for (float x : b) peak = std::max(peak, std::fabs(x));
  EXPECT_GT(peak, 0.01f) << "the impulse and the loop sound after the fresh start";
}

}  // namespace

namespace {

// A node with no input sleeps: it leaves the ports it feeds, and takes its place again when an
// input comes. The mix of a port adds its connections in their order, and float sums in another
// order round otherwise, so the place it takes again must be the one it had: a port's mix must not
// depend on which of its sources once slept (a channel's node whose notes had all ended in live
// play came back last on the next node, and the first export after playing differed in last
// bits). Cases: the first, the middle and the last of five sources slept, one of them twice, two
// in turn; and a parameter's sources.
TEST(Fresh, APortMixesItsSourcesInTheirOrderWhicheverOnceSlept) {
  struct Case {
    const char* what;
    std::vector<int> slept;  // the sources whose gains lose their input and get it back, in turn
  };
  const std::vector<Case> cases = {{"none", {}},         {"the first", {0}},       {"the middle", {2}},
                                   {"the last", {4}},    {"the first twice", {0, 0}}, {"two in turn", {3, 1}}};
  const auto run = [](const std::vector<int>& slept) {
    auto c = NewOffline(1, 4096, SR);
    auto sum = c->CreateGain();
    auto osc = c->CreateOscillator();
    osc->Frequency.SetValue(200);
    auto depth = c->CreateGain();
    std::vector<ProcessorP> src;
    std::vector<GainP> g;
    for (int i = 0; i < 5; i++) {
      // Values of every size, so that sums in another order round otherwise.
      src.push_back(Source(*c, 1, [i](int64_t k, int) {
        return float(std::sin(0.37 * double(k) * (i + 1) + i) * std::pow(10.0, (i % 3) - 1));
      }));
      g.push_back(c->CreateGain());
      src.back()->Connect(g.back());
      g.back()->Connect(sum);
    }
    // The same five into a parameter: a gain over the oscillator, its gain moved by their mix.
    for (auto& x : g) x->ConnectParam(depth->Gain);
    osc->Connect(depth);
    osc->Start(0);
    sum->Connect(c->Destination());
    depth->Connect(c->Destination());
    for (int i : slept) {
      src[size_t(i)]->Disconnect();
      src[size_t(i)]->Connect(g[size_t(i)]);
    }
    auto b = c->StartRendering();
    return b->Ch[0];
  };
  const std::vector<float> first = run({});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::vector<float> got = run(k.slept);
    ASSERT_EQ(got.size(), first.size());
    size_t diff = 0;
    for (size_t i = 0; i < got.size(); i++) diff += got[i] != first[i];
    EXPECT_EQ(diff, 0u) << "samples summed in another order";
  }
}

}  // namespace
