// Automatable node parameters: a base value, scheduled events and audio-rate inputs, per frame.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "wa/context.h"
#include "wa/node.h"

namespace wa {

class Param {
 public:
  // Made by the owning node at its creation; lo == hi == 0 means unbounded.
  Param(AudioNode& owner, Context& c, double def, double lo, double hi, bool krate = false);
  Param(const Param&) = delete;
  Param& operator=(const Param&) = delete;

  // ---- main thread or any thread not holding the graph lock ----
  // The value the interface shows: a SetValue at once, then the last frame of each quantum.
  double Value() const { return shown.load(std::memory_order_relaxed); }
  // Setters reach the audio side through the send queue: at the next quantum while the context
  // runs, at once while it is suspended or offline. Values, times and time constants that are not
  // finite are refused (the call does nothing), as Web Audio refuses them.
  void SetValue(double v);
  void SetValueAtTime(double v, double t);
  void LinearRampToValueAtTime(double v, double t);
  void ExponentialRampToValueAtTime(double v, double t);
  void SetTargetAtTime(double v, double t, double tc);
  void CancelScheduledValues(double t);

  double DefaultValue() const { return def; }
  double MinValue() const { return lo; }
  double MaxValue() const { return hi; }

  // ---- audio side: valid after the owning node rendered its parameters this quantum ----
  const float* values() const { return vals; }
  bool isConstant() const { return constant; }
  bool hasInputs() const { return !rin.empty(); }

  // Evaluate once per quantum (its first frame) instead of per frame. Set at creation.
  bool KRate;

 private:
  friend class Context;
  friend class AudioNode;
  friend struct Probe;
  friend struct Planner;

  enum EvKind : int8_t { EvSet = 0, EvLinear = 1, EvExp = 2, EvTarget = 3 };
  struct Ev {
    int8_t kind;
    double t, v, tc;
    double t0 = 0, v0 = 0;
    bool armed = false;
  };

  void queue(int8_t kind, double v, double t, double tc);
  void apply(int8_t kind, double v, double t, double tc);
  void insert(int8_t kind, double t, double v, double tc);
  double evalN(double x, size_t n);
  double targetAt(size_t k, double x);
  // d[i, j) along the approach of event k (frames f0 + i ..), as targetAt gives it frame by frame.
  void targetRun(size_t k, int64_t f0, int i, int j, double* d);
  void compact(double x);
  void fill(int64_t f0, double* d);
  // Once a quantum, by the owning node. The common case, a value that nothing moves, costs only
  // the check: it relies on moved() being called whenever base, the events or the inputs change.
  void render() {
    const int64_t qn = ctx->qHere();
    if (stamp == qn) return;
    if (steady && rin.empty()) {
      stamp = qn;
      if (sets.load(std::memory_order_relaxed) == 0) shown.store(last, std::memory_order_relaxed);
      return;
    }
    renderFull();
  }
  void renderFull();

  // Every event counts as arrived, in order (a ramp at its end value, an approach at its
  // target), and goes: what was scheduled before a fresh start is what playing left
  // (Context::Fresh). Under the graph lock.
  void fresh();
  // Render side: the value may move (an operation came, or the inputs changed); see render().
  void moved() {
    steady = false;
    owner->paramsSteady = false;
  }
  double clampV(double v) const;

  Context* ctx;
  AudioNode* owner;
  double def, lo, hi;
  bool bounded;
  double base, last;
  std::vector<Ev> ev;
  size_t head = 0;  // events before it are being dropped by compact
  // ins: the audio-rate inputs as edited (main side); rin: as the render path reads them (see
  // AudioNode::rin).
  std::vector<Edge> ins;
  std::vector<Edge> rin;
  alignas(64) float vals[Quantum];
  bool constant = true;
  // vals holds base for every frame, with no event pending and no input: see render().
  bool steady = false;
  int64_t stamp = 0;
  // shown: read by the interface, written by setters and the render; relaxed, a display value.
  std::atomic<double> shown;
  // sets: SetValue operations sent but not applied; relaxed, it only decides who updates shown.
  std::atomic<int> sets{0};
  // Event storage is grown by the sending thread (a roomier list the render side moves the
  // events into), never by the audio side. evWant counts inserting operations sent but not applied: the sender's acq_rel add pairs
  // with apply's release subtract, so a sender that sees an operation as applied also sees the
  // evLen it left. evLen and evCap are hints for the sender's check; the growth itself re-reads
  // the list under the lock.
  std::atomic<int> evLen{0};
  std::atomic<int> evWant{0};
  std::atomic<int> evCap{0};
};

}  // namespace wa
