// The context: quantum hand-out by Render, offline ranges, the clock, owners and always-run nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "probe.h"

using namespace wa;
using namespace wa::test;

namespace {

// A running real-time context whose destination hears a mono ramp: frame k has the value k.
struct RampFixture : ::testing::Test {
  ContextP c = NewContext(48000);
  ProcessorP src;
  void SetUp() override {
    src = Source(*c, 1, [](int64_t k, int) { return float(k + 1); });
    src->Connect(c->Destination());
    c->Resume();
  }
};

TEST_F(RampFixture, TwoFloatsRenderOneQuantumAndTheRestComesFromTheLeftover) {
  float b[2] = {-9, -9};
  c->Render(b, 2);
  EXPECT_EQ(Probe::q(*c), 1);
  EXPECT_EQ(b[0], 1.0f);
  EXPECT_EQ(b[1], 1.0f);
  // The next 127 frames need no quantum and no lock: they are served while another thread holds
  // the graph lock.
  std::atomic<bool> held{false}, done{false};
  std::thread holder([&] {
    std::lock_guard<std::mutex> g(Probe::graphMu(*c));
    held = true;
    while (!done) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  for (int k = 1; k < 128; k++) {
    c->Render(b, 2);
    ASSERT_EQ(b[0], float(k + 1));
    ASSERT_EQ(b[1], float(k + 1));
  }
  done = true;
  holder.join();
  EXPECT_EQ(Probe::q(*c), 1);
  EXPECT_DOUBLE_EQ(c->CurrentTime(), 128.0 / 48000);
  c->Render(b, 2);
  EXPECT_EQ(Probe::q(*c), 2);
  EXPECT_EQ(b[0], 129.0f);
}

TEST_F(RampFixture, ZeroOrOneFloatRendersNothing) {
  float b[2] = {-9, -9};
  c->Render(b, 0);
  c->Render(b, 1);
  EXPECT_EQ(Probe::q(*c), 0);
  EXPECT_EQ(b[0], -9.0f);
  EXPECT_EQ(b[1], -9.0f);
}

TEST_F(RampFixture, OddCountLeavesTheLastFloatUntouched) {
  std::vector<float> b(601, -9);
  c->Render(b.data(), b.size());
  EXPECT_EQ(b[598], 300.0f);
  EXPECT_EQ(b[599], 300.0f);
  EXPECT_EQ(b[600], -9.0f);
  EXPECT_EQ(Probe::q(*c), 3);  // 300 frames: three quanta, 84 frames kept
}

TEST_F(RampFixture, SuspendedRenderWritesZerosKeepsTheClockAndAppliesQueuedOperations) {
  float b[4];
  c->Render(b, 4);
  bool ran = false;
  c->Send([&] { ran = true; });  // queued: the context runs
  c->Suspend();
  const double t = c->CurrentTime();
  float z[5] = {1, 1, 1, 1, 1};
  c->Render(z, 5);
  for (float v : z) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(c->CurrentTime(), t);
  EXPECT_TRUE(ran);
  EXPECT_EQ(c->State(), "suspended");
  // The leftover kept while suspended is handed out after resuming.
  c->Resume();
  c->Render(b, 2);
  EXPECT_EQ(b[0], 3.0f);
}

// Moving the clock moves what the graph has scheduled with it: a source's start and stop and a
// parameter's event land at the same distance from now (off quantum edges), whichever way the
// clock moves and however far.
TEST(Context, RebaseKeepsWhatIsScheduledAtItsDistance) {
  for (int64_t to : {int64_t(0), int64_t(5) * Quantum, int64_t(48000) * 3600 * 26 + 3 * Quantum}) {
    SCOPED_TRACE(to);
    auto c = NewContext(48000);
    c->Resume();
    auto b = CreateBuffer(1, 4800, 48000);
    std::fill(b->Ch[0].begin(), b->Ch[0].end(), 1.0f);
    auto s = c->CreateBufferSource();
    s->SetBuffer(b);
    s->SetLoop(true);
    auto g = c->CreateGain();
    s->Connect(g);
    g->Connect(c->Destination());
    std::vector<float> out(2 * 40 * Quantum);
    c->Render(out.data(), 2 * 10 * Quantum);
    const double now = c->CurrentTime();
    s->Start(now + 1000 / 48000.0);
    s->Stop(now + 3000 / 48000.0);
    g->Gain.SetValueAtTime(0.5, now + 2000 / 48000.0);
    c->Rebase(to);
    EXPECT_EQ(c->CurrentTime(), double(to) / 48000);
    c->Render(out.data(), out.size());
    for (int k = 0; k < 40 * Quantum; k++) {
      const float want = k < 1000 ? 0.f : k < 2000 ? 1.f : k < 3000 ? 0.5f : 0.f;
      ASSERT_EQ(out[size_t(2 * k)], want) << "frame " << k;
    }
  }
}

// A render started fresh sounds the same wherever the clock stood: a convolver with a response
// long enough for blocks wider than any grid an export could start on lays them from the fresh
// start, so the rounding of its sums is the same too.
TEST(Context, AFreshStartSoundsTheSameAtAnyClock) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1, 1);
  auto response = CreateBuffer(2, 4 * 48000, 48000);
  for (auto& ch : response->Ch)
    for (size_t i = 0; i < ch.size(); i++) ch[i] = u(rng) * std::exp(-float(i) / 48000.f);
  auto burst = CreateBuffer(2, 24000, 48000);
  for (auto& ch : burst->Ch)
    for (float& x : ch) x = u(rng);
  std::vector<float> first;
  for (int64_t at : {int64_t(0), int64_t(16384) * 3 + 5 * Quantum, int64_t(65536) * 5 + 77 * Quantum}) {
    SCOPED_TRACE(at);
    auto c = NewContext(48000);
    c->SetWaitForWork(true);
    c->Resume();
    auto cv = c->CreateConvolver();
    cv->SetBuffer(response);
    cv->Connect(c->Destination());
    std::vector<float> out(2 * 32 * Quantum);
    for (int64_t f = 0; f < at; f += 32 * Quantum) c->Render(out.data(), size_t(2 * std::min<int64_t>(32 * Quantum, at - f)));
    ASSERT_EQ(std::llround(c->CurrentTime() * 48000), at);
    c->Fresh();
    auto s = c->CreateBufferSource();
    s->SetBuffer(burst);
    s->Connect(cv);
    s->Start(c->CurrentTime());
    std::vector<float> heard(2 * 3 * 48000);
    c->Render(heard.data(), heard.size());
    float peak = 0;
    for (float x : heard) peak = std::max(peak, std::fabs(x));
    ASSERT_GT(peak, 0.1f);
    if (first.empty()) {
      first = heard;
      continue;
    }
    size_t k = 0;
    while (k < heard.size() && std::bit_cast<uint32_t>(heard[k]) == std::bit_cast<uint32_t>(first[k])) k++;
    EXPECT_EQ(k, heard.size()) << "differs from frame " << k / 2;
  }
}

TEST(Context, StereoAndMonoQuantaInterleave) {
  auto c = NewContext(44100);
  auto s = Source(*c, 2, [](int64_t k, int ch) { return ch == 0 ? float(k) : -float(k); });
  s->Connect(c->Destination());
  c->Resume();
  std::vector<float> b(512);
  c->Render(b.data(), b.size());
  for (int k = 0; k < 256; k++) {
    ASSERT_EQ(b[2 * k], float(k));
    ASSERT_EQ(b[2 * k + 1], -float(k));
  }
}

TEST(Context, NewContextStartsSuspendedAtZeroAndOfflineRuns) {
  auto c = NewContext(48000);
  EXPECT_EQ(c->State(), "suspended");
  EXPECT_EQ(c->CurrentTime(), 0);
  EXPECT_FALSE(c->Offline());
  auto o = NewOffline(2, 10, 48000);
  EXPECT_EQ(o->State(), "running");
  EXPECT_TRUE(o->IsOffline());
  // A real-time context renders no frames through StartRendering.
  auto b = c->StartRendering();
  EXPECT_EQ(b->Length(), 0);
}

TEST(Context, RatesThatAreNotUsableAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double r : {nan, inf, -inf, -48000.0, 0.0, 1.0, MinRate - 1, MaxRate + 1, 1e300}) {
    EXPECT_EQ(NewContext(r), nullptr) << r;
    EXPECT_EQ(NewOffline(2, 128, r), nullptr) << r;
    EXPECT_STRNE(RateProblem(r), "") << r;
  }
  for (double r : {MinRate, 44100.0, 48000.0, MaxRate}) {
    EXPECT_STREQ(RateProblem(r), "") << r;
    auto c = NewOffline(2, 256, r);
    ASSERT_NE(c, nullptr) << r;
    // every node that derives frame counts from the rate renders at the edges of the range
    auto osc = c->CreateOscillator();
    auto bq = c->CreateBiquadFilter();
    auto dl = c->CreateDelay(0.5);
    auto cp = c->CreateDynamicsCompressor();
    osc->Connect(bq);
    bq->Connect(dl);
    dl->Connect(cp);
    cp->Connect(c->Destination());
    dl->DelayTime.SetValue(0.001);
    osc->Start();
    auto b = c->StartRendering();
    for (float v : b->Ch[0]) ASSERT_TRUE(std::isfinite(v)) << r;
  }
}

TEST(Context, RenderRangeIntoOneChannelAveragesStereo) {
  auto c = NewOffline(1, 256, 48000);
  Source(*c, 2, [](int64_t, int ch) { return ch == 0 ? 1.0f : 0.5f; })->Connect(c->Destination());
  auto b = c->StartRendering();
  ASSERT_EQ(b->NumberOfChannels(), 1);
  EXPECT_FLOAT_EQ(b->Ch[0][0], 0.75f);
  EXPECT_FLOAT_EQ(b->Ch[0][255], 0.75f);
}

TEST(Context, RenderRangeRendersWholeQuantaAndWritesOnlyTheRange) {
  auto c = NewOffline(2, 1000, 48000);
  Dc(*c, 1)->Connect(c->Destination());
  auto b = CreateBuffer(2, 256, 48000);
  c->RenderRange(*b, 0, 200);
  EXPECT_EQ(Probe::q(*c), 2);
  EXPECT_DOUBLE_EQ(c->CurrentTime(), 256.0 / 48000);
  EXPECT_EQ(b->Ch[0][199], 1.0f);
  EXPECT_EQ(b->Ch[1][199], 1.0f);
  EXPECT_EQ(b->Ch[0][200], 0.0f);
}

TEST(Context, SilentQuantaLeaveTheOfflineBufferUntouched) {
  auto c = NewOffline(2, 256, 48000);
  auto b = CreateBuffer(2, 256, 48000);
  b->Ch[0][5] = 7;
  c->RenderRange(*b, 0, 256);
  EXPECT_EQ(b->Ch[0][5], 7.0f);
}

TEST(Context, RenderRangeIntoAShortBufferStaysInside) {
  auto c = NewOffline(2, 1000, 48000);
  Dc(*c, 1)->Connect(c->Destination());
  auto b = CreateBuffer(1, 100, 48000);  // fewer channels and frames than the range
  c->RenderRange(*b, 0, 1000);
  EXPECT_EQ(b->Ch[0][99], 1.0f);
}

TEST(Buffer, CreateBufferEdges) {
  auto b = CreateBuffer(2, 0, 44100);
  EXPECT_EQ(b->NumberOfChannels(), 2);
  EXPECT_EQ(b->Length(), 0);
  EXPECT_EQ(CreateBuffer(0, 10, 44100)->Length(), 0);
  auto d = CreateBuffer(1, 4, 22050);
  d->CopyToChannel({1, 2, 3, 4, 5, 6}, 0);
  EXPECT_EQ(d->GetChannelData(0)[3], 4.0f);
  EXPECT_DOUBLE_EQ(d->Duration(), 4.0 / 22050);
}

// ---- owners ----

struct Counting {
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  ProcessorP Make(Context& c, int inputs = 0) {
    auto n = calls;
    return c.CreateProcessor(std::make_shared<FnProc>([n](auto, auto out, double) {
                               (*n)++;
                               for (int j = 0; j < Quantum; j++) out[0][0][j] = 0.5f;
                             }),
                             inputs, {1});
  }
};

TEST(Owners, AsleepOwnerStopsItsAlwaysRunNodesUnlessTheDestinationPullsThem) {
  auto c = NewOffline(2, 48000, 48000);
  int dev;
  Counting k;
  c->Begin(&dev);
  auto inst = k.Make(*c);
  c->End();
  EXPECT_EQ(inst->Owner(), &dev);
  auto b = CreateBuffer(2, 48000, 48000);
  c->RenderRange(*b, 0, 128);
  EXPECT_EQ(*k.calls, 1);
  c->Sleep(&dev, true);
  EXPECT_TRUE(c->Asleep(&dev));
  c->RenderRange(*b, 128, 256);
  EXPECT_EQ(*k.calls, 1);
  inst->Connect(c->Destination());
  c->RenderRange(*b, 256, 384);
  EXPECT_EQ(*k.calls, 2);
  EXPECT_EQ(b->Ch[0][300], 0.5f);
  // Nodes created later under a sleeping owner start asleep too.
  Counting k2;
  c->Begin(&dev);
  k2.Make(*c);
  c->End();
  c->RenderRange(*b, 384, 512);
  EXPECT_EQ(*k2.calls, 0);
  c->Sleep(&dev, false);
  c->RenderRange(*b, 512, 640);
  EXPECT_EQ(*k2.calls, 1);
}

TEST(Owners, SecondBeginReplacesTheFirstAndEndClears) {
  auto c = NewContext(48000);
  int a, b;
  c->Begin(&a);
  c->Begin(&b);
  auto g1 = c->CreateGain();
  c->End();
  auto g2 = c->CreateGain();
  EXPECT_EQ(g1->Owner(), &b);
  EXPECT_EQ(g2->Owner(), nullptr);
}

TEST(Owners, DropLeavesConnectionsAndForgetOwnerClearsTheMark) {
  auto c = NewOffline(2, 48000, 48000);
  int dev;
  Counting heard, unheard;
  c->Begin(&dev);
  auto a = heard.Make(*c);
  auto u = unheard.Make(*c);
  c->End();
  a->Connect(c->Destination());
  const size_t before = Probe::autoCount(*c);
  c->Drop(&dev);
  EXPECT_EQ(Probe::autoCount(*c), before - 2);
  auto b = CreateBuffer(2, 128, 48000);
  c->RenderRange(*b, 0, 128);
  EXPECT_EQ(*heard.calls, 1);  // still pulled through its connection
  EXPECT_EQ(*unheard.calls, 0);
  EXPECT_EQ(b->Ch[0][0], 0.5f);

  int dev2;
  Counting k;
  c->Begin(&dev2);
  k.Make(*c);
  c->End();
  c->Sleep(&dev2, true);
  c->ForgetOwner(&dev2);
  EXPECT_FALSE(c->Asleep(&dev2));
  c->RenderRange(*b, 128, 256);
  EXPECT_EQ(*k.calls, 1);
}

TEST(Owners, WakeOwnerMakesTailedNodesRunAgain) {
  auto c = NewOffline(2, 48000, 48000);
  int dev;
  auto runs = std::make_shared<int>(0);
  auto silentSrc = c->CreateProcessor(std::make_shared<FnProc>([](auto, auto, double) {}), 0, {1});
  c->Begin(&dev);
  auto fx = c->CreateProcessor(std::make_shared<FnProc>([runs](auto, auto, double) { (*runs)++; }), 1, {1});
  c->End();
  silentSrc->Connect(fx);
  fx->Connect(c->Destination());
  const int64_t tail = Probe::tailQ(*fx);
  ASSERT_EQ(tail, 1500);
  auto b = CreateBuffer(2, 48000, 48000);
  for (int64_t i = 0; i < tail + 5; i++) c->RenderRange(*b, 0, 128);
  const int ran = *runs;
  EXPECT_EQ(ran, tail + 1);  // run while a counter is within the tail, then skipped
  c->WakeOwner(&dev);
  c->RenderRange(*b, 0, 128);
  EXPECT_EQ(*runs, ran + 1);
}

// ---- deterministic renders ----

// A graph of every plain node kind; the same output is expected however it is rendered.
ContextP BuildMix(ContextP c) {
  const double sr = c->SampleRate;
  auto saw = Source(*c, 1, [sr](int64_t k, int) { return float(std::fmod(k * 220.0 / sr, 1.0) * 2 - 1); });
  auto st = Source(*c, 2, [sr](int64_t k, int ch) { return float(std::sin(k * (ch ? 0.031 : 0.017) * 44100 / sr)); });
  auto g = c->CreateGain();
  g->Gain.SetValueAtTime(0.2, 0);
  g->Gain.LinearRampToValueAtTime(0.8, 0.05);
  g->Gain.SetTargetAtTime(0.1, 0.06, 0.01);
  auto d = c->CreateDelay(0.1);
  d->DelayTime.SetValue(0.0123);
  auto fb = c->CreateGain();
  fb->Gain.SetValue(0.5);
  auto p = c->CreateStereoPanner();
  p->Pan.SetValueAtTime(-1, 0);
  p->Pan.LinearRampToValueAtTime(1, 0.09);
  auto sp = c->CreateChannelSplitter(2);
  auto m = c->CreateChannelMerger(2);
  saw->Connect(g);
  g->Connect(d);
  d->Connect(fb);
  fb->Connect(d);
  d->Connect(p);
  st->Connect(sp);
  sp->Connect(m, 1, 0);
  sp->Connect(m, 0, 1);
  p->Connect(c->Destination());
  m->Connect(c->Destination());
  return c;
}

TEST(Deterministic, RealTimeRenderInAnyBlockSizeMatchesTheOfflineRender) {
  for (double sr : {22050.0, 44100.0, 48000.0, 96000.0}) {
    const int frames = int(sr * 0.1);
    auto off = BuildMix(NewOffline(2, frames, sr));
    auto ref = off->StartRendering();
    for (int block : {1, 7, 128, 300, 1024}) {
      auto c = BuildMix(NewContext(sr));
      c->Resume();
      std::vector<float> all;
      std::vector<float> b(size_t(2 * block));
      while (all.size() < size_t(2 * frames)) {
        c->Render(b.data(), b.size());
        all.insert(all.end(), b.begin(), b.end());
      }
      for (int k = 0; k < frames; k++) {
        ASSERT_EQ(all[2 * size_t(k)], ref->Ch[0][size_t(k)]) << "rate " << sr << " block " << block << " frame " << k;
        ASSERT_EQ(all[2 * size_t(k) + 1], ref->Ch[1][size_t(k)]) << "rate " << sr << " block " << block;
      }
    }
    // A second offline render of the same graph gives the same samples.
    auto again = BuildMix(NewOffline(2, frames, sr))->StartRendering();
    EXPECT_EQ(again->Ch, ref->Ch);
  }
}

// The same graph with a tone that starts and ends within it, through a delay whose tail outlasts
// it: where the source ends decides when the nodes after it lose their input. The tone is handed
// back so its end can be looked at.
OscillatorP BuildEnding(ContextP c) {
  BuildMix(c);
  auto o = c->CreateOscillator();
  o->SetType("sawtooth");
  o->Frequency.SetValue(330);
  o->Start(0.011);
  o->Stop(0.043);
  auto d = c->CreateDelay(0.1);
  d->DelayTime.SetValue(0.0071);
  o->Connect(d);
  o->Connect(c->Destination());
  d->Connect(c->Destination());
  return o;
}

// Driven here (as an export's pump drives the live graph, with no Drain between calls), a
// real-time context ends its finished sources on the quantum an offline render does and renders
// what it renders, in calls of any size: a part of a quantum, one, many.
TEST(Deterministic, ARenderDrivenHereEndsItsSourcesAndMatchesTheOfflineRender) {
  for (double sr : {44100.0, 48000.0}) {
    const int frames = int(sr * 0.1);
    auto off = NewOffline(2, frames, sr);
    BuildEnding(off);
    auto ref = off->StartRendering();
    for (int block : {7, 128, 1024, 3000}) {
      auto c = NewContext(sr);
      auto tone = BuildEnding(c);
      c->Resume();
      std::vector<float> all;
      std::vector<float> b(size_t(2 * block));
      while (all.size() < size_t(2 * frames)) {
        c->RenderHere(b.data(), b.size());
        all.insert(all.end(), b.begin(), b.end());
      }
      EXPECT_TRUE(Probe::dead(*tone)) << "rate " << sr << " block " << block << ": the ended tone is still in the graph";
      for (int k = 0; k < frames; k++) {
        ASSERT_EQ(all[2 * size_t(k)], ref->Ch[0][size_t(k)]) << "rate " << sr << " block " << block << " frame " << k;
        ASSERT_EQ(all[2 * size_t(k) + 1], ref->Ch[1][size_t(k)]) << "rate " << sr << " block " << block;
      }
    }
  }
}

}  // namespace
