// The queues between the main thread and the audio thread: Send, Do, Post and Drain, including
// consumers that stall.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "probe.h"

using namespace wa;
using namespace wa::test;

namespace {

struct Running : ::testing::Test {
  ContextP c = NewContext(48000);
  float b[256];
  void SetUp() override { c->Resume(); }
  void Quantum() { c->Render(b, 256); }
};

TEST_F(Running, SendsRunInOrderAtTheNextQuantumOnTheOutputThread) {
  std::vector<int> seen;
  std::vector<std::thread::id> where;
  for (int i = 0; i < 10; i++)
    c->Send([&, i] {
      seen.push_back(i);
      where.push_back(std::this_thread::get_id());
    });
  EXPECT_TRUE(seen.empty());
  std::thread out([&] { Quantum(); });
  const auto id = out.get_id();
  out.join();
  ASSERT_EQ(seen.size(), 10u);
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(seen[size_t(i)], i);
    EXPECT_EQ(where[size_t(i)], id);
  }
}

TEST_F(Running, AHeldSendLockPostponesTheOperationsByOneQuantum) {
  bool ran = false;
  c->Send([&] { ran = true; });
  {
    std::lock_guard<std::mutex> g(Probe::sendMu(*c));
    Quantum();
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(Probe::q(*c), 1);
  Quantum();
  EXPECT_TRUE(ran);
}

TEST_F(Running, AFailingSendIsReportedAndTheRestOfItsBatchStillRuns) {
  int after = 0;
  auto g = c->CreateGain();
  c->Send([] { throw std::runtime_error("bad send"); });
  c->Send([&] { after++; });
  g->Gain.SetValue(0.25);
  testing::internal::CaptureStderr();
  Quantum();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "audio error: bad send\n");
  EXPECT_EQ(after, 1);
  EXPECT_EQ(g->Gain.Value(), 0.25);
}

TEST_F(Running, BeyondFourThousandNinetySixQueuedTheSenderAppliesThemItself) {
  int ran = 0;
  for (int i = 0; i < 4096; i++) c->Send([&] { ran++; });
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(Probe::pendingSends(*c), 4096u);
  c->Send([&] { ran++; });
  EXPECT_EQ(ran, 4097);
  EXPECT_EQ(Probe::pendingSends(*c), 0u);
}

TEST(Send, WhileSuspendedRunsAtOnceAfterWhatWasStillQueued) {
  auto c = NewContext(48000);
  c->Resume();
  std::vector<int> seen;
  c->Send([&] { seen.push_back(1); });
  c->Suspend();
  c->Send([&] { seen.push_back(2); });
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(Send, OfflineContextsApplyAtOnce) {
  auto c = NewOffline(2, 128, 48000);
  bool ran = false;
  c->Send([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(Do, RunsAfterQueuedOperationsAndAFailureReachesTheCallerWithTheLockFree) {
  auto c = NewContext(48000);
  c->Resume();
  std::vector<int> seen;
  c->Send([&] { seen.push_back(1); });
  c->Do([&] { seen.push_back(2); });
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_THROW(c->Do([] { throw std::runtime_error("x"); }), std::runtime_error);
  auto g = c->CreateGain();  // takes the graph lock: it was released
  EXPECT_NE(g, nullptr);
}

TEST(Drain, RunsEverythingInOrderAndCountsOnlyLoudPosts) {
  auto c = NewContext(48000);
  std::vector<int> seen;
  int k = 0;
  for (bool quiet : {false, true, true, false, true, true, false, true}) {
    const int i = k++;
    c->Post([&seen, i] { seen.push_back(i); }, quiet);
  }
  EXPECT_EQ(c->Drain(), 3);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(c->Drain(), 0);
}

TEST(Drain, APostMadeWhileDrainingWaitsForTheNextDrain) {
  auto c = NewContext(48000);
  int inner = 0;
  c->Post([&] { c->Post([&] { inner++; }); });
  EXPECT_EQ(c->Drain(), 1);
  EXPECT_EQ(inner, 0);
  EXPECT_EQ(c->Drain(), 1);
  EXPECT_EQ(inner, 1);
}

TEST(Drain, AFailingPostPropagatesLosesTheRestOfItsBatchAndTheQueueCarriesOn) {
  auto c = NewContext(48000);
  int ran = 0;
  c->Post([&] { ran++; });
  c->Post([] { throw std::runtime_error("post"); });
  c->Post([&] { ran += 100; });
  EXPECT_THROW(c->Drain(), std::runtime_error);
  EXPECT_EQ(ran, 1);
  c->Post([&] { ran += 10; });
  EXPECT_EQ(c->Drain(), 1);
  EXPECT_EQ(ran, 11);
}

// ---- stalled consumers ----

TEST(Stalled, OutputThreadThatStopsRenderingBoundsTheSendQueue) {
  auto c = NewContext(48000);
  auto g = c->CreateGain();
  c->Resume();
  for (int i = 1; i <= 20000; i++) {
    g->Gain.SetValue(i * 1e-4);
    ASSERT_LE(Probe::pendingSends(*c), 4097u);
  }
  EXPECT_DOUBLE_EQ(g->Gain.Value(), 2.0);
  float b[256];
  c->Render(b, 256);
  EXPECT_DOUBLE_EQ(g->Gain.Value(), 2.0);
  EXPECT_EQ(Probe::pendingSends(*c), 0u);
}

TEST(Stalled, MainThreadThatStopsDrainingLosesNoLoudPost) {
  auto c = NewContext(48000);
  std::vector<int> seen;
  std::thread audio([&] {
    for (int i = 0; i < 5000; i++) c->Post([&seen, i] { seen.push_back(i); });
  });
  audio.join();
  EXPECT_EQ(c->Drain(), 5000);
  ASSERT_EQ(seen.size(), 5000u);
  for (int i = 0; i < 5000; i++) ASSERT_EQ(seen[size_t(i)], i);
}

// The output thread renders continuously while the main thread edits, sends and drains.
TEST(Threads, EditsSendsAndDrainsWhileTheOutputThreadRenders) {
  auto c = NewContext(48000);
  auto src = Dc(*c, 1);
  c->Resume();
  std::atomic<bool> stop{false};
  std::atomic<int> quanta{0};
  std::thread out([&] {
    std::vector<float> b(2 * 333);
    while (!stop) {
      c->Render(b.data(), b.size());
      quanta++;
      std::this_thread::sleep_for(std::chrono::microseconds(20));  // an output is paced
    }
  });
  std::vector<GainP> gains;
  for (int i = 0; i < 200; i++) {
    auto g = c->CreateGain();
    src->Connect(g);
    g->Connect(c->Destination());
    g->Gain.SetTargetAtTime(0.001 * i, c->CurrentTime(), 0.01);
    g->Gain.LinearRampToValueAtTime(0.5, c->CurrentTime() + 0.02);
    c->Send([g] { (void)g; });
    if (i % 3 == 0) {
      g->Disconnect();
    } else {
      gains.push_back(g);
    }
    c->Drain();
  }
  for (auto& g : gains) {
    g->Gain.CancelScheduledValues(0);
    g->Gain.SetValue(0.01);
  }
  while (quanta < 50) std::this_thread::yield();
  const int now = quanta;
  while (quanta < now + 5) std::this_thread::yield();
  stop = true;
  out.join();
  c->Suspend();
  std::vector<float> b(256);
  c->Resume();
  c->Render(b.data(), b.size());
  EXPECT_NEAR(b[0], 0.01 * double(gains.size()), 1e-4);
  c->Drain();
}

}  // namespace
