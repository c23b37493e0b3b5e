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

// An output thread that renders 512 frames at a time, pausing between calls as a paced output.
struct PacedOutput {
  std::atomic<bool> done{false};
  std::thread t;
  PacedOutput(Context& c, std::chrono::microseconds pause)
      : t([this, &c, pause] {
          float b[512];
          while (!done) {
            c.Render(b, 512);
            std::this_thread::sleep_for(pause);
          }
        }) {}
  void stop() {
    done = true;
    if (t.joinable()) t.join();
  }
  ~PacedOutput() { stop(); }
};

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

// A renderer that has rendered and only lags (its thread kept from a processor on a busy machine)
// takes a long queue up itself at its next quantum: the sender does not apply it under the
// quanta's part of the lock, which would make that quantum wait. Stopped for good (its frame
// still for 100 ms), the queue is bounded again.
TEST(Stalled, AnOutputThreadThatLagsTakesTheLongQueueUpItself) {
  auto c = NewContext(48000);
  auto g = c->CreateGain();
  c->Resume();
  float b[256];
  c->Render(b, 256);
  const auto main = std::this_thread::get_id();
  int onMain = 0, ran = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 4200; i++)
    c->Send([&] {
      ran++;
      onMain += std::this_thread::get_id() == main;
    });
  // Only where sending took well under the 100 ms a stopped renderer is given (a sender held off
  // a processor that long cannot tell a lagging renderer from a stopped one).
  if (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(50)) {
    EXPECT_EQ(ran, 0);
    EXPECT_GT(Probe::pendingSends(*c), 4097u);
  }
  std::thread out([&] { c->Render(b, 256); });
  out.join();
  EXPECT_EQ(ran, 4200);
  EXPECT_EQ(Probe::pendingSends(*c), 0u);
  if (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(50)) EXPECT_EQ(onMain, 0);
  // Stopped: after 100 ms of a still frame the sender applies the queue past its bound.
  for (int i = 0; i < 4200; i++) g->Gain.SetValue(i * 1e-4);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  for (int i = 1; i <= 5000; i++) {
    g->Gain.SetValue(i * 1e-4);
    ASSERT_LE(Probe::pendingSends(*c), 4201u);
  }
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
// The main thread holds its side of each lock the render path meets for 50 ms while an output
// thread renders: no render call waits (the late count stays 0), quanta keep coming during every
// hold, and what the audio side posted meanwhile arrives complete and in order. Nothing here
// assumes a pace: each hold lasts until the output thread has rendered 20 quanta under it. The
// one lock a render call may still wait for is the graph lock's quantum part, which only Do and
// the edits of a context that no output pulls take (see the next tests).
TEST(RealTime, NoRenderWaitsWhileTheMainThreadHoldsItsSideOfALock) {
  auto c = NewContext(48000);
  struct Poster : Proc {
    Mail<int64_t> box;
    Processor* self = nullptr;
    std::vector<int64_t>* got = nullptr;
    int64_t n = 0;
    void Process(std::span<const Port>, std::span<const Port> out, double) override {
      const int64_t k = n++;
      self->Post([g = got, k] { g->push_back(k); });
      box.Put(k);
      for (int j = 0; j < wa::Quantum; j++) out[0][0][j] = 0.1f;
    }
  };
  std::vector<int64_t> got, mailed;
  auto proc = std::make_shared<Poster>();
  auto p = c->CreateProcessor(proc, 0, {1});
  proc->self = p.get();
  proc->got = &got;
  proc->box.Init(*p, [&](const int64_t& v) { mailed.push_back(v); });
  auto g = c->CreateGain();
  p->Connect(g);
  g->Connect(c->Destination());
  c->Resume();
  PacedOutput out(*c, std::chrono::microseconds(500));
  auto hold = [&](std::mutex& m, const char* what) {
    std::lock_guard<std::mutex> l(m);
    const int64_t q0 = Probe::quanta(*c);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Bounded only so that a render that waits fails here instead of hanging the suite.
    for (int i = 0; i < 20000 && Probe::quanta(*c) < q0 + 20; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(Probe::quanta(*c), q0 + 20) << what << ": the output thread stopped while it was held";
  };
  hold(Probe::postMu(*c), "post lock");
  g->Gain.SetValue(0.5);  // queued: the output thread tries the send lock for it
  hold(Probe::sendMu(*c), "send lock");
  hold(Probe::mailMu(proc->box), "mailbox lock");
  hold(Probe::wavesMu(*c), "wave lock");
  hold(Probe::editMu(*c), "graph lock, the part the collector and the planner hold");
  out.stop();
  EXPECT_EQ(c->LateQuanta(), 0u);
  c->Drain();
  EXPECT_EQ(c->LostPosts(), 0u);
  ASSERT_EQ(int64_t(got.size()), proc->n);
  for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], int64_t(i)) << "posts out of order";
  EXPECT_FALSE(mailed.empty());
  EXPECT_FLOAT_EQ(g->Gain.Value(), 0.5f);
}

// The collector's pass and the planner never take the part of the graph lock a quantum needs: a
// Drain after the graph changed (the pass over every node, a new plan) completes while a quantum
// is held in progress.
TEST(RealTime, TheCollectorAndThePlannerRunWhileAQuantumHoldsTheGraph) {
  auto c = NewContext(48000);
  std::vector<GainP> keep;
  for (int i = 0; i < 50; i++) {
    keep.push_back(c->CreateGain());
    keep.back()->Connect(c->Destination());
  }
  keep[0]->Disconnect();  // a change: the next Drain looks at everything
  std::atomic<bool> drained{false};
  std::thread main;
  {
    std::lock_guard<std::mutex> q(Probe::graphMu(*c));  // as a quantum holds it
    main = std::thread([&] {
      c->Drain();
      drained = true;
    });
    // Bounded so that a Drain that waits fails (and finishes once the hold ends) instead of hanging.
    for (int i = 0; i < 20000 && !drained; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(drained.load()) << "Drain waited for the quantum";
  }
  main.join();
}

// The late count is what shows a wait: an edit holding the graph lock makes the next render
// call late, and the count says so.
TEST(RealTime, ARenderThatWaitsForTheGraphLockIsCountedLate) {
  auto c = NewContext(48000);
  c->Resume();
  std::thread out;
  {
    std::lock_guard<std::mutex> l(Probe::graphMu(*c));
    out = std::thread([&] {
      float b[512];
      c->Render(b, 512);
    });
    // held until the render call has found the lock taken (bounded, so a miss fails)
    for (int i = 0; i < 20000 && c->LateQuanta() == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  out.join();
  EXPECT_EQ(c->LateQuanta(), 1u);
}

TEST(Threads, EditsSendsAndDrainsWhileTheOutputThreadRenders) {
  auto c = NewContext(48000);
  auto src = Dc(*c, 1);
  c->SetPulled(true);  // edits go through the send queue, as with an output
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

// Every kind of edit, made while the output thread renders, reaches the render path without a
// quantum waiting for it: the main thread never holds the part of the graph lock a quantum takes.
TEST(RealTime, EditsOfEveryKindWhileTheOutputRendersMakeNoQuantumWait) {
  auto c = NewContext(48000);
  c->SetPulled(true);
  c->Resume();
  PacedOutput out(*c, std::chrono::microseconds(200));
  auto buf = CreateBuffer(1, 4800, 48000);
  for (auto& v : buf->Ch[0]) v = 0.25f;
  auto curve = std::make_shared<const std::vector<float>>(std::vector<float>{-1, 0, 1});
  const auto nodes0 = c->NodeCount();
  int owner = 0;
  std::vector<NodeP> kept;
  for (int i = 0; i < 300; i++) {
    c->Begin(&owner);
    auto osc = c->CreateOscillator();
    auto bq = c->CreateBiquadFilter();
    auto sh = c->CreateWaveShaper();
    auto g = c->CreateGain();
    auto bs = c->CreateBufferSource();
    auto tap = Source(*c, 1, [](int64_t, int) { return 0.0f; });
    c->End();
    osc->SetType(i % 2 ? "sawtooth" : "square");
    bq->SetType("highpass");
    sh->SetCurve(curve);
    sh->SetOversample("2x");
    bs->SetBuffer(buf);
    bs->SetLoop(true);
    osc->Connect(bq);
    bq->Connect(sh);
    sh->Connect(g);
    bs->Connect(g);
    osc->ConnectParam(g->Gain);
    g->Connect(c->Destination());
    osc->Start();
    bs->Start();
    osc->Stop(c->CurrentTime() + 0.01);
    for (int k = 0; k < 40; k++) g->Gain.SetValueAtTime(0.001 * k, c->CurrentTime() + 0.001 * k);  // grows the event list
    tap->KeepAlive();
    c->Sleep(&owner, i % 2 == 0);
    c->WakeOwner(&owner);
    if (i % 4 == 0) c->Drop(&owner);
    if (i % 3 == 0) {
      g->Disconnect();
      osc->Disconnect(bq);
    } else {
      kept.push_back(g);
    }
    c->Drain();  // ends finished sources, collects, plans
  }
  for (auto& n : kept) n->Disconnect();
  kept.clear();
  c->Drop(&owner);
  c->ForgetOwner(&owner);
  // Bounded so that a render side that never takes the edits up fails instead of hanging.
  for (int i = 0; i < 20000 && c->NodeCount() > nodes0; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    c->Drain();
  }
  out.stop();
  EXPECT_EQ(c->LateQuanta(), 0u);
  EXPECT_EQ(c->NodeCount(), nodes0) << "nodes let go while the output rendered were not freed";
}

// A node the main side let go may still be in the lists a quantum reads until a quantum has taken
// the edit up: the collector must not free it before.
TEST(RealTime, TheCollectorWaitsForTheRenderSideToTakeUpAnEdit) {
  auto c = NewContext(48000);
  c->SetPulled(true);
  c->Resume();
  float b[256];
  const auto nodes0 = c->NodeCount();
  auto g = c->CreateGain();
  auto buf = CreateBuffer(1, 480, 48000);
  for (auto& v : buf->Ch[0]) v = 0.5f;
  auto src = c->CreateBufferSource();
  src->SetBuffer(buf);
  src->SetLoop(true);
  src->Start();
  src->Connect(g);
  g->Connect(c->Destination());
  c->Render(b, 256);
  EXPECT_FLOAT_EQ(b[0], 0.5f);
  g->Disconnect();
  src->Disconnect();
  g.reset();
  src.reset();
  c->Drain();
  EXPECT_GT(Probe::editsOnTheirWay(*c), 0);
  EXPECT_EQ(c->NodeCount(), nodes0 + 2) << "freed while a quantum could still reach them";
  c->Render(b, 256);  // takes the edits up: the gain is gone from the destination's inputs
  EXPECT_FLOAT_EQ(b[0], 0.0f);
  EXPECT_EQ(Probe::editsOnTheirWay(*c), 0);
  c->Drain();
  EXPECT_EQ(c->NodeCount(), nodes0);
}

// A running context that no output pulls still takes edits up at once: what they let go is freed
// by the next drain, and a later output finds the graph as edited.
TEST(RealTime, EditsOfARunningContextNoOutputPullsApplyAtOnce) {
  auto c = NewContext(48000);
  c->Resume();
  const auto nodes0 = c->NodeCount();
  auto g = c->CreateGain();
  auto src = Dc(*c, 0.5f);
  src->Connect(g);
  g->Connect(c->Destination());
  EXPECT_EQ(Probe::editsOnTheirWay(*c), 0);
  g->Disconnect();
  src->Disconnect();
  g.reset();
  c->Drain();
  EXPECT_EQ(c->NodeCount(), nodes0 + 1) << "the gain let go is freed (the source runs always)";
  c->SetPulled(true);
  auto g2 = c->CreateGain();
  src->Connect(g2);
  g2->Connect(c->Destination());
  EXPECT_GT(Probe::editsOnTheirWay(*c), 0);
  c->SetPulled(false);  // the output stopped: what it had not taken up is applied now
  EXPECT_EQ(Probe::editsOnTheirWay(*c), 0);
  float b[256];
  c->Render(b, 256);
  EXPECT_FLOAT_EQ(b[0], 0.5f);
}

}  // namespace
