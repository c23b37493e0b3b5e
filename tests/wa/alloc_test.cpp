// Proves the render path allocates and frees nothing after its first call, while the main thread
// keeps editing, automating, sending and draining.
#include <gtest/gtest.h>

#include "alloc_count.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>

#include "probe.h"


using namespace wa;
using namespace wa::test;

namespace {

// Sums the magnitude of input channel 0 for each quantum into a mailbox, posts from inside the
// render call, and copies that channel to the output channels, so both ways back to the main
// thread are used while sound passes through.
struct Meter : Proc {
  Mail<double> box;
  Processor* self = nullptr;
  std::atomic<int>* posted = nullptr;
  int n = 0;
  void Process(std::span<const Port> in, std::span<const Port> out, double) override {
    double s = 0;
    // An input can be missing or have no channels; the sum is then 0 but still goes into the box,
    // and the output is filled with zeros.
    if (!in.empty() && in[0].size() > 0)
      for (int j = 0; j < Quantum; j++) s += std::fabs(in[0][0][j]);
    box.Put(s);
    // The first post comes at quantum 50, the next at 100. The closure holds a copy of the
    // counter's pointer, not this.
    if (++n % 50 == 0 && self) self->Post([p = posted] { (*p)++; });
    if (!out.empty())
      for (int c = 0; c < out[0].size(); c++)
        for (int j = 0; j < Quantum; j++) out[0][c][j] = in.empty() || in[0].size() == 0 ? 0 : in[0][0][j];
  }
};

// Sources, automated gains, an audio-rate input, a feedback delay, panners, splitter, merger,
// processors with mailboxes and posts.
struct Rig {
  ContextP c;
  std::vector<GainP> gains;
  std::vector<StereoPannerP> pans;
  DelayP delay;
  std::shared_ptr<Meter> meter = std::make_shared<Meter>();
  std::atomic<int> posted{0};
  // A plain int will do: the test reads it after the output thread has joined and the last Drain
  // has run.
  int mailed = 0;
  explicit Rig(ContextP ctx) : c(std::move(ctx)) {
    const double sr = c->SampleRate;
    auto lfo = Source(*c, 1, [sr](int64_t k, int) { return float(0.2 * std::sin(double(k) * 6 / sr)); });
    delay = c->CreateDelay(0.3);
    delay->DelayTime.SetValue(0.1);
    auto fb = c->CreateGain();
    fb->Gain.SetValue(0.4);
    auto split = c->CreateChannelSplitter(2);
    auto merge = c->CreateChannelMerger(2);
    auto m = c->CreateProcessor(meter, 1, {2});
    // The pointers and the mailbox are set before the first render, as Process uses them from its
    // first quantum.
    meter->self = m.get();
    meter->posted = &posted;
    meter->box.Init(*m, [this](const double&) { mailed++; });
    for (int i = 0; i < 8; i++) {
      // A sawtooth from -0.5 to 0.5 at 110 + 40i Hz, so 390 Hz for i = 7; odd i are stereo.
      auto s = Source(*c, i % 2 + 1, [i, sr](int64_t k, int) { return float(std::fmod(double(k) * (110 + 40 * i) / sr, 1.0) - 0.5); });
      auto g = c->CreateGain();
      auto p = c->CreateStereoPanner();
      s->Connect(g);
      g->Connect(p);
      p->Connect(i < 4 ? NodeP(delay) : NodeP(split));
      if (i == 0) lfo->ConnectParam(g->Gain);
      gains.push_back(g);
      pans.push_back(p);
    }
    // The loop runs through a gain of 0.4, so each echo is quieter than the last and the level
    // stays bounded.
    delay->Connect(fb);
    fb->Connect(delay);
    delay->Connect(m);
    split->Connect(merge, 0, 1);
    split->Connect(merge, 1, 0);
    m->Connect(c->Destination());
    merge->Connect(c->Destination());
  }
  // Main thread: one round of the edits a session makes while playing.
  void Edit(int round) {
    const double now = c->CurrentTime();
    for (size_t i = 0; i < gains.size(); i++) {
      auto& p = gains[i]->Gain;
      // Eight gains over five cases: each round makes every kind of edit, and each gain meets them
      // all in five rounds. Round 7, gain 3: 10 % 5 = 0, SetValue(0.13).
      switch ((round + int(i)) % 5) {
        case 0: p.SetValue(0.1 + 0.01 * double(i)); break;
        case 1: p.LinearRampToValueAtTime(0.5, now + 0.01 * double(round % 7 + 1)); break;
        case 2: p.ExponentialRampToValueAtTime(0.05, now + 0.02); break;
        case 3: p.SetTargetAtTime(0.3, now, 0.02); break;
        case 4: p.CancelScheduledValues(now + 0.005); break;
      }
      pans[i]->Pan.SetTargetAtTime(std::sin(round * 0.1 + double(i)), now, 0.02);
    }
    // The targets are 0.05, 0.15 and 0.25 s, all below the 0.3 s the delay was created with.
    delay->DelayTime.LinearRampToValueAtTime(0.05 + 0.1 * (round % 3), now + 0.05);
    // The message captures a raw pointer, so destroying it on either thread releases no node.
    c->Send([g = gains[0].get()] { (void)g; });
  }
};

TEST(Allocation, RealTimeRenderAllocatesNothingAfterItsFirstCall) {
  qvtest::allocNew = 0;
  qvtest::allocDelete = 0;
  Rig r(NewContext(48000));
  r.c->Resume();
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::thread out([&] {
    std::vector<float> buf(2 * 2048);
    r.c->Render(buf.data(), 512);  // the first call may set things up
    // Counting is switched on by the output thread for itself; the main thread's edits may
    // allocate freely.
    qvtest::countThisThread(true);
    // Sizes are in floats and fit the 4096 of buf. 882 is 441 stereo frames, so calls also end
    // inside a quantum.
    const size_t sizes[] = {2, 64, 256, 512, 882, 1024, 4096, 3};
    // Runs until the edits are over and for at least 3000 calls, whichever takes longer.
    for (int i = 0; !stop || i < 3000; i++) {
      r.c->Render(buf.data(), sizes[i % 8]);
      calls++;
      if (i % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(20));  // an output is paced
    }
    // Must come before the lambda ends, or freeing buf would be counted.
    qvtest::countThisThread(false);
  });
  for (int round = 0; round < 400; round++) {
    r.Edit(round);
    if (round % 3 == 0) r.c->Drain();
    if (round == 200) {
      r.c->Suspend();
      r.Edit(round);
      r.c->Resume();
    }
    std::this_thread::yield();
  }
  stop = true;
  out.join();
  r.c->Drain();
  EXPECT_GE(calls.load(), 3000);
  EXPECT_EQ(qvtest::allocNew.load(), 0);
  EXPECT_EQ(qvtest::allocDelete.load(), 0);
  EXPECT_GT(r.mailed, 0);
  EXPECT_GT(r.posted.load(), 0);
}

TEST(Allocation, OfflineRenderAllocatesNothingAfterItsFirstQuantum) {
  qvtest::allocNew = 0;
  qvtest::allocDelete = 0;
  Rig r(NewOffline(2, 48000 * 2, 44100));
  auto b = CreateBuffer(2, 48000 * 2, 44100);
  r.c->RenderRange(*b, 0, 128);
  qvtest::countThisThread(true);
  r.c->RenderRange(*b, 128, 48000 * 2);
  qvtest::countThisThread(false);
  EXPECT_EQ(qvtest::allocNew.load(), 0);
  EXPECT_EQ(qvtest::allocDelete.load(), 0);
  // A silent graph would also allocate nothing, so the sum shows that sound was rendered.
  float e = 0;
  for (float v : b->Ch[0]) e += std::fabs(v);
  EXPECT_GT(e, 1.0f);
}

// The main thread stops draining while the output thread keeps posting: the queue fills, posts
// are counted as lost instead of growing the queue, and a mailbox whose flush could not be posted
// recovers once there is room again.
TEST(Allocation, AFullPostQueueDropsAndCountsInsteadOfGrowing) {
  qvtest::allocNew = 0;
  qvtest::allocDelete = 0;
  auto c = NewContext(48000);
  struct Poster : Proc {
    Mail<int> box;
    Processor* self = nullptr;
    int n = 0;
    void Process(std::span<const Port>, std::span<const Port>, double) override {
      self->Post([] {});
      box.Put(n++);
    }
  };
  auto proc = std::make_shared<Poster>();
  auto p = c->CreateProcessor(proc, 0, {1});
  proc->self = p.get();
  std::vector<int> got;
  proc->box.Init(*p, [&](const int& v) { got.push_back(v); });
  c->Resume();
  std::thread out([&] {
    float b[256];
    c->Render(b, 256);
    qvtest::countThisThread(true);
    // 256 floats are 128 stereo frames, one quantum: with the call before, 3001 quanta try one
    // empty post each.
    for (int i = 0; i < 3000; i++) c->Render(b, 256);
    qvtest::countThisThread(false);
  });
  out.join();
  EXPECT_EQ(qvtest::allocNew.load(), 0);
  EXPECT_GT(c->LostPosts(), 0u);
  const int loud = c->Drain();
  EXPECT_GT(loud, 1000);
  EXPECT_LT(loud, 3001);
  ASSERT_FALSE(got.empty());
  // The value put in the very first quantum is still delivered, and first.
  EXPECT_EQ(got.front(), 0);
  // After the drain there is room again: the mailbox delivers new values.
  const int before = int(got.size());
  std::thread again([&] {
    float b[256];
    c->Render(b, 256);
  });
  again.join();
  c->Drain();
  // One quantum puts one value, so exactly one more arrives.
  EXPECT_EQ(int(got.size()), before + 1);
}

}  // namespace
