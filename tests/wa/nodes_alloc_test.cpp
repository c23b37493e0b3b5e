// Proves that rendering the filter, source, shaper, analyser, convolver and compressor nodes, in
// parallel regions, allocates and frees nothing on any rendering thread (the output thread and the
// render workers) while the main thread automates them, reads analysers and swaps responses.
#include <gtest/gtest.h>

#include "alloc_count.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <mutex>
#include <string>
#include <thread>

#include "nodes_probe.h"
#include "wa/hooks.h"
#include "wa/rt.h"


namespace wa {
namespace {

using namespace wa::test;

BufferP Response(int n) {
  auto b = CreateBuffer(2, n, 48000);
  for (int c = 0; c < 2; c++)
    for (int k = 0; k < n; k += 101) b->Ch[size_t(c)][size_t(k)] = 0.3f * std::exp(-k / 8000.0f) * (c ? -1.0f : 1.0f);
  return b;
}

TEST(NodeAllocation, RenderingAllocatesNothingWhileTheMainThreadWorks) {
  auto c = NewContext(48000);
  auto master = c->CreateGain();
  master->Connect(c->Destination());
  std::vector<OscillatorP> oscs;
  std::vector<BiquadP> filters;
  std::vector<ConvolverP> convs;
  std::vector<AnalyserP> meters;
  auto sample = CreateBuffer(2, 30000, 48000);
  for (auto& ch : sample->Ch)
    for (size_t k = 0; k < ch.size(); k++) ch[k] = float(std::sin(double(k) * 0.02));
  // channels: a source, a filter, a shaper or compressor, an analyser tap, into the master
  for (int i = 0; i < 8; i++) {
    NodeP src;
    if (i % 2 == 0) {
      auto o = c->CreateOscillator();
      o->SetType(i % 4 ? "sawtooth" : "square");
      o->Frequency.SetValue(110 * (i + 1));
      o->Start();
      oscs.push_back(o);
      src = o;
    } else {
      auto s = c->CreateBufferSource();
      s->SetBuffer(sample);
      s->SetLoop(true);
      s->Start();
      src = s;
    }
    auto bq = c->CreateBiquadFilter();
    filters.push_back(bq);
    src->Connect(bq);
    NodeP fx;
    if (i % 2) {
      auto ws = c->CreateWaveShaper();
      ws->SetCurve(std::make_shared<const std::vector<float>>(std::vector<float>{-1, -0.6f, 0, 0.6f, 1}));
      ws->SetOversample("4x");
      fx = ws;
    } else {
      fx = c->CreateDynamicsCompressor();
    }
    bq->Connect(fx);
    auto cv = c->CreateConvolver();
    cv->SetBuffer(Response(30000 + 5000 * i));  // every stage, the long one on the workers
    convs.push_back(cv);
    fx->Connect(cv);
    auto an = c->CreateAnalyser();
    meters.push_back(an);
    cv->Connect(an);
    an->Connect(master);
  }
  for (auto& cv : convs)
    for (int i = 0; i < 4000 && !NodesProbe::pending(*cv); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  c->Resume();
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::thread out([&] {
    std::vector<float> buf(2 * 1024);
    for (int i = 0; i < 8; i++) c->Render(buf.data(), 2 * 512);  // takes the engines over, plans
    qvtest::countRendering = true;
    for (int i = 0; !stop || i < 800; i++) {
      c->Render(buf.data(), 2 * 256);
      calls++;
      if (i % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    qvtest::countRendering = false;
  });
  std::vector<float> spectrum(1024), wave(2048);
  for (int round = 0; round < 300; round++) {
    const double now = c->CurrentTime();
    for (size_t i = 0; i < filters.size(); i++) {
      filters[i]->Frequency.SetTargetAtTime(300 + 200 * std::sin(round * 0.1 + double(i)), now, 0.02);
      filters[i]->Q.SetValue(1 + round % 5);
    }
    for (auto& o : oscs) o->Detune.LinearRampToValueAtTime(50 * std::sin(round * 0.2), now + 0.05);
    meters[size_t(round) % meters.size()]->GetFloatFrequencyData(spectrum);
    meters[size_t(round + 1) % meters.size()]->GetFloatTimeDomainData(wave);
    if (round == 150) convs[0]->SetBuffer(Response(40000));  // built aside, swapped in by a quantum
    if (round % 3 == 0) c->Drain();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  stop = true;
  out.join();
  c->Drain();
  EXPECT_GE(calls.load(), 800);
  EXPECT_EQ(qvtest::allocNew.load(), 0);
  EXPECT_EQ(qvtest::allocDelete.load(), 0);
  // The reads above raced the rendering thread, which a busy machine can hold back for the whole
  // loop; after its last quantum every meter must hold sound.
  for (auto& m : meters) {
    m->GetFloatTimeDomainData(wave);
    float e = 0;
    for (float v : wave) e += std::fabs(v);
    EXPECT_GT(e, 0);
  }
}

// A response the memory left cannot hold: the builder thread must not end the process. The node
// stays silent, says so once through the hook, and a later response still plays.
TEST(NodeAllocation, AConvolverWithoutMemoryStaysSilentAndSaysSo) {
  std::atomic<int> told{0};
  std::string text;
  std::mutex mu;
  hooks.trouble = [&](const std::string& t) {
    std::lock_guard<std::mutex> g(mu);
    text = t;
    told.fetch_add(1);
  };
  struct Reset {
    ~Reset() {
      qvtest::allocFailFrom = 0;
      hooks = {};
    }
  } reset;
  auto big = Response(480000);  // ten seconds: its stages need megabytes

  // Live: built on the convolver's own thread.
  auto c = NewContext(48000);
  auto cv = c->CreateConvolver();
  Sine(*c, 440, 0.5f)->Connect(cv);
  cv->Connect(c->Destination());
  c->Resume();
  qvtest::allocFailFrom = 1 << 20;
  cv->SetBuffer(big);
  for (int i = 0; i < 10000 && told.load() == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  qvtest::allocFailFrom = 0;
  ASSERT_EQ(told.load(), 1);
  EXPECT_EQ(text, "not enough memory for an impulse response. its effect stays silent");
  std::vector<float> q(2 * Quantum);
  for (int i = 0; i < 8; i++) c->Render(q.data(), q.size());
  ASSERT_NE(NodesProbe::engine(*cv), nullptr);  // the silent engine took the failed one's place
  EXPECT_TRUE(NodesProbe::engine(*cv)->ch.empty());
  for (float v : q) ASSERT_EQ(v, 0.0f);

  // A render that waits for the response does not wait for ever on one that failed.
  qvtest::allocFailFrom = 1 << 20;
  cv->SetBuffer(big);
  c->SetWaitForWork(true);
  c->Render(q.data(), q.size());
  qvtest::allocFailFrom = 0;
  c->SetWaitForWork(false);
  EXPECT_EQ(told.load(), 2);

  // Offline: built before SetBuffer returns, the same way.
  auto off = NewOffline(2, 4 * Quantum, 48000);
  auto ocv = off->CreateConvolver();
  qvtest::allocFailFrom = 1 << 20;
  ocv->SetBuffer(big);
  qvtest::allocFailFrom = 0;
  EXPECT_EQ(told.load(), 3);
  Sine(*off, 440, 0.5f)->Connect(ocv);
  ocv->Connect(off->Destination());
  auto out = off->StartRendering();
  for (float v : out->Ch[0]) ASSERT_EQ(v, 0.0f);

  // With memory again, a new response sounds.
  ocv->SetBuffer(Response(1000));
  ASSERT_NE(NodesProbe::engine(*ocv), nullptr);
  EXPECT_FALSE(NodesProbe::engine(*ocv)->ch.empty());
}

}  // namespace
}  // namespace wa
