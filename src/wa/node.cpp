// Connections, sleeping and waking, ending, mixing and the per-quantum pull of one node.
#include "wa/node.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "wa/dsp.h"
#include "wa/param.h"
#include "wa/rt.h"
#include "wa/sched.h"
#include "wa/vmath.h"

namespace wa {

namespace {
// The tail rule's quiet level: an output with some sample at or above it still sounds.
constexpr float kQuiet = 1e-6f;
}  // namespace

int KindCost(Kind k) {
  switch (k) {
    case Kind::Processor:
    case Kind::Convolver:
      return 8;
    case Kind::Compressor:
    case Kind::Delay:
    case Kind::Analyser:
    case Kind::WaveShaper:
    case Kind::BufferSource:
    case Kind::Biquad:
    case Kind::Oscillator:
      return 2;
    default:
      return 1;
  }
}

AudioNode::AudioNode(Context& c, Kind k, int inputs, int outputs)
    : ctx(&c),
      rin(size_t(std::max(inputs, 0))),
      kind_(k),
      out(size_t(std::max(outputs, 0))),
      in(size_t(std::max(inputs, 0))),
      ins(size_t(std::max(inputs, 0))) {}

AudioNode::~AudioNode() = default;

int64_t AudioNode::quantumNumber() const { return ctx ? ctx->qHere() : 0; }
double AudioNode::quantumTime() const { return ctx ? ctx->t0Here() : 0; }
GraphLock& AudioNode::graphLock() const { return ctx->mu; }

// ---- public operations ----

void AudioNode::Connect(AudioNode& dst, int o, int i) {
  if (!ctx || dst.ctx != ctx) return;
  if (o < 0 || o >= int(out.size())) return;  // a port this node does not have feeds nothing
  Context::EditLock g(*ctx);
  connect({&dst, i, o, nullptr});
}

void AudioNode::ConnectParam(Param& p, int o) {
  if (!ctx || p.ctx != ctx) return;
  if (o < 0 || o >= int(out.size())) return;
  Context::EditLock g(*ctx);
  connect({nullptr, 0, o, &p});
}

void AudioNode::Disconnect() {
  if (!ctx) return;
  Context::EditLock g(*ctx);
  disconnectAllLocked();
}

void AudioNode::Disconnect(std::initializer_list<const AudioNode*> ns) {
  if (!ctx) return;
  Context::EditLock g(*ctx);
  const bool wasAsleep = asleep;
  std::vector<OutEdge> removed;
  for (const AudioNode* n : ns) {
    if (!n) continue;
    auto it = std::stable_partition(outs.begin(), outs.end(),
                                    [n](const OutEdge& e) { return e.param || e.dst != n; });
    removed.insert(removed.end(), it, outs.end());
    outs.erase(it, outs.end());
  }
  // Detached after the list is settled: a cycle may put this node to sleep half-way, and the
  // removed connections are attached still.
  if (!wasAsleep)
    for (const OutEdge& e : removed) detach(e);
}

// ---- structure, under the graph lock ----

namespace {
// The connections' numbers, over every context (each connects under its own lock).
std::atomic<uint64_t> edgeSeq{0};

// Into a list kept in connection order: a new connection goes last, a woken one back to its place.
void putInOrder(std::vector<Edge>& l, const Edge& e) {
  auto at = std::upper_bound(l.begin(), l.end(), e.seq, [](uint64_t s, const Edge& x) { return s < x.seq; });
  l.insert(at, e);
}
}  // namespace

void AudioNode::connect(const OutEdge& e) {
  if (dead) return;
  if (std::find(outs.begin(), outs.end(), e) != outs.end()) return;
  OutEdge n = e;
  n.seq = edgeSeq.fetch_add(1, std::memory_order_relaxed) + 1;
  outs.push_back(n);
  if (!asleep) attach(n);
}

void AudioNode::attach(const OutEdge& e) {
  ctx->gen.fetch_add(1, std::memory_order_relaxed);
  if (e.param) {
    putInOrder(e.param->ins, {this, e.out, e.seq});
    ctx->touch(e.param->owner);
    ctx->loopMayClose(this, e.param->owner);
    return;
  }
  AudioNode* d = e.dst;
  if (e.in < 0 || e.in >= int(d->ins.size())) return;
  putInOrder(d->ins[size_t(e.in)], {this, e.out, e.seq});
  ctx->touch(d);
  ctx->loopMayClose(this, d);
  if (d->asleep) d->wake();
}

void AudioNode::detach(const OutEdge& e) {
  ctx->gen.fetch_add(1, std::memory_order_relaxed);
  auto drop = [this, &e](std::vector<Edge>& l) {
    auto it = std::find_if(l.begin(), l.end(),
                           [this, &e](const Edge& x) { return x.src == this && x.out == e.out; });
    if (it == l.end()) return false;
    l.erase(it);
    return true;
  };
  if (e.param) {
    if (drop(e.param->ins)) {
      ctx->touch(e.param->owner);
      ctx->loopMayOpen(this, e.param->owner);
    }
    return;
  }
  AudioNode* d = e.dst;
  if (e.in < 0 || e.in >= int(d->ins.size())) return;
  if (drop(d->ins[size_t(e.in)])) {
    ctx->touch(d);
    ctx->loopMayOpen(this, d);
    d->maybeSleep();
  }
}

void AudioNode::maybeSleep() {
  if (!canSleep || asleep || inputCount() != 0) return;
  asleep = true;
  for (const OutEdge& e : outs) detach(e);
}

void AudioNode::freshAll() {
  quietIn = quietOut = 0;
  loud = false;
  for (Param* p : params) p->fresh();
  paramsSteady = false;
  fresh();
}

void AudioNode::wake() {
  asleep = false;
  for (const OutEdge& e : outs) attach(e);
}

void AudioNode::disconnectAllLocked() {
  const bool wasAsleep = asleep;
  std::vector<OutEdge> old;
  old.swap(outs);
  if (!wasAsleep)
    for (const OutEdge& e : old) detach(e);
}

void AudioNode::end() {
  if (dead) return;
  dead = true;
  ctx->gen.fetch_add(1, std::memory_order_relaxed);
  disconnectAllLocked();
  // The connections into its parameters go without a detach: a cycle through one goes with them.
  if (cyc != 0) ctx->loopsDirty = true;
  for (Param* p : params) {
    for (const Edge& s : p->ins) {
      auto& o = s.src->outs;
      o.erase(std::remove_if(o.begin(), o.end(), [p](const OutEdge& e) { return e.param == p; }),
              o.end());
    }
    p->ins.clear();
  }
  ctx->touch(this);
}

void AudioNode::orphan() {
  ctx = nullptr;
  dead = true;
  for (auto& l : ins) l.clear();
  for (auto& l : rin) l.clear();
  outs.clear();
  for (Param* p : params) {
    p->ctx = nullptr;
    p->ins.clear();
    p->rin.clear();
  }
}

int AudioNode::inputCount() const {
  int n = 0;
  for (const auto& l : ins) n += int(l.size());
  return n;
}

// ---- the pull, audio side ----

void AudioNode::render() {
  const int64_t qn = ctx->qHere();
  if (stamp == qn) return;
  // A task rendered this node ahead for this quantum: what it kept is this quantum's output, and
  // a node it did not keep is read by nobody but that task's nodes, which are done too.
  if (qn <= aheadTo) {
    serveAhead(qn);
    return;
  }
  if (visiting) {
    // Back here through a cycle: consumers mix what the outputs hold (the previous quantum)
    // unless the kind computes the current one early.
    if (hasReenter) {
      reenter();
      // The consumer in the cycle judges this node by its level: make it the one of the output
      // just computed, not last quantum's, or a feedback path that was quiet stays skipped by
      // the tail rule and loses the first echo. The quiet counter is updated once, by measure.
      loud = outputLoud();
    }
    return;
  }
  if (looped) [[unlikely]] {
    if (renderLoopEntered(qn)) return;
  }
  visiting = true;
  if (ctx->trailOn) ahead();
  if (fails >= 3) {
    silence();
  } else {
    bool closed = false;
    if (hasGate) {
      renderParams();
      closed = gate();
    }
    if (closed) {
      silence();
    } else {
      const bool quiet = pullInputs();
      bool skip = false;
      if (tailQ >= 0) {
        if (quiet) {
          if (quietIn < std::numeric_limits<int64_t>::max()) quietIn++;
        } else {
          quietIn = 0;
        }
        skip = quietIn > tailQ && quietOut > tailQ;
      }
      if (skip) {
        silence();
      } else {
        if (!hasGate) renderParams();
        run();
        measure();
      }
    }
  }
  visiting = false;
  stamp = qn;
  if (aheadClock.c) keepAhead(qn);
}

bool AudioNode::loopEntered() const {
  // A node this one feeds, on the way back to it, waits for the pull: the pull came in at that
  // node, not here.
  for (const AudioNode* c : loopBack)
    if (c->visiting) return true;
  return false;
}

// Out of line: the pull's own frame stays small (it recurses as deep as the graph is long).
__attribute__((noinline, cold)) bool AudioNode::renderLoopEntered(int64_t qn) {
  // Mended: the pull went on from here into the cycle, back to the node it came in at, and that
  // node handed on its output of the last quantum, so a cycle entered elsewhere than at its delay
  // ran one quantum longer on each trip. This node's read side breaks the cycle instead: its
  // output needs nothing of this quantum, and its input is stored once the pull is over.
  if (fails >= 3 || !loopEntered() || !readsFirst()) return false;
  visiting = true;
  if (ctx->trailOn) ahead();
  renderParams();
  // Input and output quiet for longer than the tail: what the node holds does not sound (the
  // tail rule would not run it).
  const bool rest = tailQ >= 0 && quietIn > tailQ && quietOut > tailQ;
  readFirst(rest);
  if (rest)
    silence();
  else
    measure();
  visiting = false;
  stamp = qn;
  if (aheadClock.c) keepAhead(qn);
  return true;
}

void AudioNode::keepAhead(int64_t qn) {
  aheadTo = qn;
  if (!keep) return;
  const size_t s = size_t(qn % Keep::Slots), n = out.size();
  for (size_t i = 0; i < n; i++) {
    Buf& d = keep->b[s * n + i];
    const Buf& o = out[i];
    d.N = o.N;
    for (int c = 0; c < o.N; c++) std::memcpy(d.C[c], o.C[c], sizeof d.C[c]);
  }
  keep->q[s] = qn;
  keep->loud[s] = loud;
}

void AudioNode::serveAhead(int64_t qn) {
  const size_t s = size_t(qn % Keep::Slots), n = out.size();
  if (!keep || keep->q[s] != qn) return;
  for (size_t i = 0; i < n; i++) {
    const Buf& k = keep->b[s * n + i];
    Buf& o = out[i];
    o.N = k.N;
    for (int c = 0; c < k.N; c++) std::memcpy(o.C[c], k.C[c], sizeof o.C[c]);
  }
  loud = keep->loud[s];
  stamp = qn;
}

void AudioNode::ahead() {
  // How far ahead the records are fetched: far enough for the fetch to land before the pull
  // gets there, near enough that little is fetched for nothing when the order changes.
  constexpr size_t kAhead = 6;
  Context& c = *ctx;
  const size_t i = c.trailN;
  if (i >= c.trail.size()) return;
  c.trail[i] = {this, rin.data(), rin.empty() ? nullptr : rin[0].data()};
  c.trailN = i + 1;
  if (i + kAhead >= c.trailLastN) return;
  const Context::Step& s = c.trailLast[i + kAhead];
  // The record's first three lines: what the pull reads of every node.
  __builtin_prefetch(s.n);
  __builtin_prefetch(static_cast<const char*>(s.n) + 64);
  __builtin_prefetch(static_cast<const char*>(s.n) + 128);
  if (s.a) __builtin_prefetch(s.a);
  if (s.b) __builtin_prefetch(s.b);
}

void AudioNode::renderParams() {
  // While no parameter of the node can move, none is visited: their values stand as they are.
  if (paramsSteady) return;
  paramsRun++;
  bool all = true;
  for (Param* p : params) {
    p->render();
    all = all && p->steady;
  }
  paramsSteady = all;
}

bool AudioNode::pullInputs() {
  // A parallel region renders the distinct sources on worker threads; without one the sources
  // render in port and entry order on this thread, and each is asked whether it sounds while its
  // record is at hand: after the whole pull, a long one, it would be fetched again. What it says
  // holds until this node is done: it rendered (or, in a cycle, stands) for this quantum.
  if (par) {
    runRegion(*par);
    return tailQ < 0 || inputsQuiet();
  }
  bool quiet = true;
  for (const auto& l : rin)
    for (const Edge& e : l) {
      AudioNode* src = e.src;
      src->render();
      quiet = quiet && !(src->out[size_t(e.out)].N != 0 && src->loud);
    }
  return quiet;
}

bool AudioNode::inputsQuiet() const {
  for (const auto& l : rin)
    for (const Edge& e : l)
      if (e.src->out[size_t(e.out)].N != 0 && e.src->loud) return false;
  return true;
}

void AudioNode::run() {
  try {
    process();
  } catch (...) {
    AudioError(CurrentFailure());
    fails++;
    ctx->failures.fetch_add(1, std::memory_order_relaxed);
    if (aheadClock.c) aheadClock.stop = true;
    silence();
  }
}

bool AudioNode::outputLoud() const {
  for (const Buf& b : out)
    for (int c = 0; c < b.N; c++)
      if (Reaches(b.C[c], kQuiet)) return true;  // NaN never counts as loud
  return false;
}

void AudioNode::measure() {
  loud = outputLoud();
  if (!loud) {
    if (quietOut < std::numeric_limits<int64_t>::max()) quietOut++;
  } else {
    quietOut = 0;
  }
}

void AudioNode::silence() {
  for (Buf& b : out) b.N = 0;
  loud = false;
}

void AudioNode::unvisit() {
  if (!visiting) return;
  visiting = false;
  for (const auto& l : rin)
    for (const Edge& e : l) e.src->unvisit();
  for (Param* p : params)
    for (const Edge& e : p->rin) e.src->unvisit();
}

namespace {

// m[j] += s[j] over a quantum: eight at a time where the processor has AVX2 (the same sums, each
// frame on its own).
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void addAvx2(float* __restrict m, const float* __restrict s) {
  for (int j = 0; j < Quantum; j++) m[j] += s[j];
}
#endif
inline void addRun(float* __restrict m, const float* __restrict s) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (cpuAvx2) {
    addAvx2(m, s);
    return;
  }
#endif
  for (int j = 0; j < Quantum; j++) m[j] += s[j];
}

// Adds one source into a mix: the first sounding one is copied, a mono one is added to both sides
// of a stereo sum, and a stereo one makes a mono sum stereo.
inline void addTo(Buf& m, const Buf& s) {
  if (s.N == 0) return;
  if (m.N == 0) {
    m.N = s.N;
    std::memcpy(m.C[0], s.C[0], sizeof m.C[0]);
    if (s.N == 2) std::memcpy(m.C[1], s.C[1], sizeof m.C[1]);
    return;
  }
  if (s.N == 2 && m.N == 1) {
    std::memcpy(m.C[1], m.C[0], sizeof m.C[1]);
    m.N = 2;
  }
  addRun(m.C[0], s.C[0]);
  if (m.N == 2) addRun(m.C[1], s.N == 2 ? s.C[1] : s.C[0]);
}

// One run's sum added into a mix in a single pass, m = (m +) (((s0 + s1) + s2) + s3): the sums a
// copy of the run's sum and then its addition would make, without the copy. k sources of one
// channel, k from 1 to MixRun.
template <bool first>
inline void runInto(float* __restrict m, const float* const* s, int k) {
  const float *a = s[0], *b = s[k > 1 ? 1 : 0], *c = s[k > 2 ? 2 : 0], *d = s[k > 3 ? 3 : 0];
  auto put = [m](int j, float r) { m[j] = first ? r : m[j] + r; };
  switch (k) {
    case 1:
      for (int j = 0; j < Quantum; j++) put(j, a[j]);
      break;
    case 2:
      for (int j = 0; j < Quantum; j++) put(j, a[j] + b[j]);
      break;
    case 3:
      for (int j = 0; j < Quantum; j++) put(j, (a[j] + b[j]) + c[j]);
      break;
    default:
      for (int j = 0; j < Quantum; j++) put(j, ((a[j] + b[j]) + c[j]) + d[j]);
  }
}
#if defined(__x86_64__) && defined(__GNUC__)
template <bool first>
__attribute__((target("avx2"))) void runIntoAvx2(float* __restrict m, const float* const* s, int k) {
  runInto<first>(m, s, k);
}
#endif
inline void runTo(float* m, bool first, const float* const* s, int k) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (cpuAvx2) return first ? runIntoAvx2<true>(m, s, k) : runIntoAvx2<false>(m, s, k);
#endif
  first ? runInto<true>(m, s, k) : runInto<false>(m, s, k);
}

// The sum of one run of a port's connections when no thread has made it: written before it is
// read, so it needs no clearing (and, constant-initialised, no construction on the audio thread).
thread_local Buf runSum;

}  // namespace

void AudioNode::addInto(Buf& m, const Buf& s) { addTo(m, s); }

void AudioNode::sumEdges(const Edge* e, size_t n, Buf& m) {
  m.N = 0;
  for (size_t i = 0; i < n; i++) addTo(m, e[i].src->out[size_t(e[i].out)]);
}

const Buf& AudioNode::mix(int p) {
  const auto& l = rin[size_t(p)];
  // The mix the parallel region's owner made from the runs' sums while the last tasks ran.
  if (par && l.size() > size_t(MixRun) && Sched::mixed(*par, *this, p)) return in[size_t(p)];
  // The runs' sums the parallel region made this quantum: one that sounds alone is the mix (the
  // same bits as its copy), read in place.
  if (const Buf* sums = par && l.size() > size_t(MixRun) ? Sched::sums(*par, *this, p) : nullptr) {
    const Buf* one = nullptr;
    for (size_t g = 0, n = (l.size() + MixRun - 1) / MixRun; g < n; g++) {
      if (sums[g].N == 0) continue;
      if (one) return mixInto(p);
      one = &sums[g];
    }
    if (one) return *one;
    Buf& m = in[size_t(p)];
    m.N = 0;
    return m;
  }
  // One sounding source (the usual chain): its output is the mix, read in place instead of
  // copied. It relies on nothing writing that output before this node's process has read it: the
  // source rendered before this node pulled it, and only a node fed by itself could write it
  // meanwhile, which takes the copy.
  const Buf* one = nullptr;
  for (const Edge& e : l) {
    const Buf& s = e.src->out[size_t(e.out)];
    if (s.N == 0) continue;
    if (one || e.src == this) return mixInto(p);
    one = &s;
  }
  if (one) return *one;
  Buf& m = in[size_t(p)];
  m.N = 0;
  return m;
}

Buf& AudioNode::mixInto(int p) {
  Buf& m = in[size_t(p)];
  const auto& l = rin[size_t(p)];
  if (l.size() <= size_t(MixRun)) {
    sumEdges(l.data(), l.size(), m);
    return m;
  }
  if (par && Sched::takeMix(*par, *this, p)) return m;
  const Buf* sums = par ? Sched::sums(*par, *this, p) : nullptr;
  m.N = 0;
  for (size_t at = 0, g = 0; at < l.size(); at += MixRun, g++) {
    if (sums) {
      addTo(m, sums[g]);
      continue;
    }
    const size_t k = std::min(l.size() - at, size_t(MixRun));
    // Sources of one channel count, as a mix of it (or none yet) takes them: in one pass.
    const float* ch[2][MixRun];
    int live = 0, n = 0;
    for (size_t i = 0; i < k; i++) {
      const Buf& b = l[at + i].src->out[size_t(l[at + i].out)];
      if (b.N == 0) continue;
      if (n == 0) n = b.N;
      if (b.N != n) {
        n = -1;
        break;
      }
      ch[0][live] = b.C[0], ch[1][live] = b.C[1];
      live++;
    }
    if (n > 0 && (m.N == 0 || m.N == n)) {
      for (int c = 0; c < n; c++) runTo(m.C[c], m.N == 0, ch[c], live);
      m.N = n;
      continue;
    }
    if (n == 0) continue;
    sumEdges(l.data() + at, k, runSum);
    addTo(m, runSum);
  }
  return m;
}

// ---- Destination ----

DestinationNode::DestinationNode(Context& c) : AudioNode(c, Kind::Destination, 1, 1) {}

void DestinationNode::process() {
  const Buf& m = mix(0);
  Buf& o = out[0];
  o.N = m.N;
  if (m.N > 0) std::memcpy(o.C[0], m.C[0], sizeof o.C[0]);
  if (m.N == 2) std::memcpy(o.C[1], m.C[1], sizeof o.C[1]);
}

}  // namespace wa
