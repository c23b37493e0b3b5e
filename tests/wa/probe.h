// Test access to engine internals and small signal sources shared by the audio graph tests.
#pragma once
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "wa/wa.h"

namespace wa {

struct Probe {
  static int64_t q(Context& c) { return c.q; }
  static std::mutex& sendMu(Context& c) { return c.sendMu; }
  // The part of the graph lock a quantum takes.
  static std::mutex& graphMu(Context& c) { return c.mu.audio; }
  // The part the collector's pass and the planner hold on the main thread.
  static std::mutex& editMu(Context& c) { return c.mu.edit; }
  static std::mutex& postMu(Context& c) { return c.postMu; }
  static std::mutex& wavesMu(Context& c) { return c.wavesMu; }
  static int64_t quanta(Context& c) { return c.qNow.load(); }
  static size_t pendingSends(Context& c) {
    std::lock_guard<std::mutex> g(c.sendMu);
    return c.sends.size();
  }
  static size_t autoCount(Context& c) { return c.autoList.size(); }
  // Edits queued for the render side and not yet taken up by a quantum.
  static int64_t editsOnTheirWay(Context& c) { return c.structPending.load(); }
  static uint64_t gen(Context& c) { return c.gen.load(); }
  static bool asleep(AudioNode& n) { return n.asleep; }
  static bool dead(AudioNode& n) { return n.dead; }
  static int fails(AudioNode& n) { return n.fails; }
  static int inputEntries(AudioNode& n, int port) { return int(n.ins.at(size_t(port)).size()); }
  static int paramInputs(Param& p) { return int(p.ins.size()); }
  static size_t outEdges(AudioNode& n) { return n.outs.size(); }
  static int64_t stamp(AudioNode& n) { return n.stamp; }
  static int64_t quietIn(AudioNode& n) { return n.quietIn; }
  static int64_t tailQ(AudioNode& n) { return n.tailQ; }
  static size_t events(Param& p) { return p.ev.size(); }
  static double base(Param& p) { return p.base; }
  static const Buf& out(AudioNode& n, int i = 0) { return n.out.at(size_t(i)); }
  // Ends a node as the quantum ends a finished source.
  static void end(Context& c, AudioNode& n) {
    std::lock_guard<GraphLock> g(c.mu);
    n.end();
    c.publish(true);
  }
  template <class T>
  static std::mutex& mailMu(Mail<T>& m) {
    return m.core->mu;
  }
  // The values of one quantum from frame f0, once through evalN per frame and once through the
  // segment-wise fill the render uses.
  static void evalVsFill(Param& p, int64_t f0, double* viaEval, double* viaFill) {
    const double sr = p.ctx->SampleRate;
    p.compact(double(f0) / sr);
    for (int i = 0; i < Quantum; i++) viaEval[i] = p.evalN(double(f0 + i) / sr, p.ev.size());
    p.fill(f0, viaFill);
  }
  static int64_t delayIdle(DelayNode& d) { return d.idle; }
  static size_t delayRing(DelayNode& d) { return d.ring[0].size(); }
};

}  // namespace wa

namespace wa::test {

// A Proc from a function: the tests' signal sources, taps and failing code.
struct FnProc : Proc {
  std::function<void(std::span<const Port>, std::span<const Port>, double)> fn;
  explicit FnProc(decltype(fn) f) : fn(std::move(f)) {}
  void Process(std::span<const Port> in, std::span<const Port> out, double t) override { fn(in, out, t); }
};

// A source of one or two channels whose sample at absolute frame k and channel c is f(k, c).
inline ProcessorP Source(Context& c, int channels, std::function<float(int64_t, int)> f) {
  auto frame = std::make_shared<int64_t>(0);
  auto p = std::make_shared<FnProc>([f, frame](std::span<const Port>, std::span<const Port> out, double) {
    for (int ch = 0; ch < out[0].size(); ch++)
      for (int j = 0; j < Quantum; j++) out[0][ch][j] = f(*frame + j, ch);
    *frame += Quantum;
  });
  return c.CreateProcessor(p, 0, {channels});
}

inline ProcessorP Dc(Context& c, float v, int channels = 1) {
  return Source(c, channels, [v](int64_t, int ch) { return ch == 0 ? v : v * 0.5f; });
}

inline ProcessorP Impulse(Context& c, int64_t at, float v = 1) {
  return Source(c, 1, [at, v](int64_t k, int) { return k == at ? v : 0.0f; });
}

// Renders `frames` frames of an offline context; channel i of the result.
inline BufferP Run(const ContextP& c) { return c->StartRendering(); }

}  // namespace wa::test
