// The quantum, the two render entry points, the clock and state, and the owner operations.
#include "wa/context.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "wa/dsp.h"
#include "wa/node.h"
#include "wa/convolver.h"
#include "wa/nodes.h"
#include "wa/param.h"
#include "wa/rt.h"
#include "wa/sched.h"
#include "wa/sources.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace wa {

namespace {

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

thread_local AheadClock aheadClock;

Context::Context(double sampleRate) : SampleRate(sampleRate), unreadQ(Frames(0.5 * sampleRate / Quantum)) {
  posts.reserve(kPostRoom);
  postSpare.reserve(kPostRoom);
  held.reserve(kPostRoom);
  sends.reserve(256);
  sendSpare.reserve(256);
  EditLock g(*this);
  dest = std::shared_ptr<DestinationNode>(new DestinationNode(*this));
  adopt(dest, false);
}

// ---- edits and their publication ----

namespace {
// The context whose edit part of the graph lock this thread holds through an EditLock, if any.
thread_local const Context* editing = nullptr;
}  // namespace

bool Context::editingHere() const { return editing == this; }

Context::EditLock::EditLock(Context& x) : c(x) {
  c.mu.edit.lock();
  prevEditing = editing;
  editing = &c;
  direct = c.offline || !c.pulled || !c.running.load(std::memory_order_relaxed);
  if (!direct) return;
  c.mu.audio.lock();
  c.editDirect = true;
  // Edits queued while the context ran go first, or they would later undo this one's lists.
  c.runSends(false);
  c.afterSends();
}

Context::EditLock::~EditLock() {
  c.publish(direct);
  if (direct) {
    c.editDirect = false;
    c.mu.audio.unlock();
  }
  editing = static_cast<const Context*>(prevEditing);
  c.mu.edit.unlock();
}

void Context::EditLock::run(std::function<void()> fn) {
  if (!fn) return;
  if (direct) {
    fn();
    return;
  }
  SendOp op;
  op.fn = std::move(fn);
  op.sync = true;
  c.structPending.fetch_add(1, std::memory_order_relaxed);
  c.queueOp(std::move(op));
}

void Context::SetPulled(bool on) {
  std::lock_guard<GraphLock> g(mu);
  // What was queued for the puller is taken up now, before edits go either way.
  runSends(false);
  afterSends();
  pulled = on;
}

void Context::touch(AudioNode* n) {
  if (!n || n->dirty) return;
  n->dirty = true;
  dirtyList.push_back(n);  // room made by adopt: an offline quantum ends sources through here
}

void Context::fillAuto(std::vector<AudioNode*>& into) const {
  into.clear();
  for (AudioNode* n : autoList)
    if (!n->ownerAsleep) into.push_back(n);
}

void Context::markAuto() {
  autoMark++;
  for (AudioNode* n : autoRun) n->autoAt = autoMark;
}

bool Context::autoDue(const AudioNode& n) const {
  return n.kind_ != Kind::Analyser || qHere() - n.readQ.load(std::memory_order_relaxed) <= unreadQ;
}

bool Context::listedDue(const AudioNode& n) const { return n.autoAt == autoMark && autoDue(n); }

void Context::publish(bool direct) {
  const uint64_t g = gen.load(std::memory_order_relaxed);
  if (dirtyList.empty() && !autoDirty && g == pubGen) return;
  pubGen = g;
  LoopList loops;
  if (loopsDirty) findLoops(loops);
  if (direct) {
    for (auto& [n, l] : loops) {
      n->loopBack = std::move(l);
      n->looped = !n->loopBack.empty();
    }
    // Both parts of the lock are held: the render side's lists are copied in place (a copy that
    // shrinks reuses its storage, so an offline quantum that ends sources allocates nothing).
    for (AudioNode* n : dirtyList) {
      n->dirty = false;
      n->rin = n->ins;
      for (Param* p : n->params) {
        p->rin = p->ins;
        p->moved();
      }
    }
    dirtyList.clear();
    if (autoDirty) {
      fillAuto(autoRun);
      markAuto();
    }
    autoDirty = false;
    agen = g;
    return;
  }
  // Copies made here, swapped in by the rendering thread; what it swaps out comes back with the
  // operation and is freed by the next sender or Drain.
  struct Sync {
    std::vector<std::pair<AudioNode*, std::vector<std::vector<Edge>>>> nodes;
    std::vector<std::pair<Param*, std::vector<Edge>>> params;
    std::vector<AudioNode*> autoRun;
    LoopList loops;
    bool hasAuto = false;
    uint64_t gen = 0;
  };
  auto s = std::make_shared<Sync>();
  s->nodes.reserve(dirtyList.size());
  for (AudioNode* n : dirtyList) {
    n->dirty = false;
    s->nodes.emplace_back(n, n->ins);
    for (Param* p : n->params) s->params.emplace_back(p, p->ins);
  }
  dirtyList.clear();
  if (autoDirty) {
    s->hasAuto = true;
    fillAuto(s->autoRun);
  }
  autoDirty = false;
  s->loops = std::move(loops);
  s->gen = g;
  SendOp op;
  op.sync = true;
  op.fn = [this, s] {
    for (auto& [n, l] : s->nodes) n->rin.swap(l);
    for (auto& [n, l] : s->loops) {
      n->loopBack.swap(l);
      n->looped = !n->loopBack.empty();
    }
    for (auto& [p, l] : s->params) {
      p->rin.swap(l);
      p->moved();
    }
    if (s->hasAuto) {
      autoRun.swap(s->autoRun);
      markAuto();
    }
    agen = s->gen;
  };
  structPending.fetch_add(1, std::memory_order_relaxed);
  queueOp(std::move(op));
}

void Context::afterSends() {
  takePlan();
  if (syncRan == 0) return;
  structPending.fetch_sub(syncRan, std::memory_order_release);
  syncRan = 0;
}

Context::~Context() {
  // Nodes the rest of the program still holds outlive the context: cut them loose so that their
  // operations do nothing and none of them points at a freed neighbour.
  std::lock_guard<GraphLock> g(mu);
  for (auto& n : nodes) n->orphan();
}

double Context::CurrentTime() const {
  clockReads++;
  return double(frameHere()) / SampleRate;
}

std::string Context::State() const {
  return running.load(std::memory_order_relaxed) ? "running" : "suspended";
}

void Context::Resume() { running.store(true, std::memory_order_relaxed); }
void Context::Suspend() { running.store(false, std::memory_order_relaxed); }

NodeP Context::Destination() const { return dest; }

void Context::lockAudio() {
  if (mu.audio.try_lock()) return;
  // Another thread edits the graph: this render call is late by that edit. Edits are short, so
  // spinning keeps the output thread from being put to sleep for one of them.
  lateQ.fetch_add(1, std::memory_order_relaxed);
  for (int i = 0; i < 4000; i++) {
    if (mu.audio.try_lock()) return;
    for (int k = 0; k < 30; k++) cpuRelax();
  }
  mu.audio.lock();
}

const Buf& Context::quantum() {
  try {
    runSends(true);
    // An offline render (or one driven here, with the whole lock) plans on its own thread; a
    // real-time one only takes what Drain built.
    if ((offline || here) && gen.load(std::memory_order_relaxed) != builtGen.load(std::memory_order_relaxed)) buildPlan();
    Plan* was = planLive;
    afterSends();
    // A plan that left may have regions still published from its last quantum (an offline
    // render's, see runRegion): the builder may give them to another plan.
    if (was && was != planLive) Sched::standDown(*was);
    // A plan without regions, or one whose regions render here this quantum, renders on this
    // thread alone, like no plan.
    const bool regions = planLive != nullptr && !planLive->at.empty();
    const bool wasPar = parNow;
    // A quantum some task has rendered ahead keeps the turn of the quantum that did: it is that
    // run's, and judged as its share (Sched::judged).
    const bool covered = q + 1 <= aheadTo;
    parNow = regions && (covered ? wasPar : Sched::turn(*this));
    if (regions && !parNow) Sched::standDown(*planLive);  // the workers need not look meanwhile
    aheadN = parNow && !offline && !here ? planLive->helpers : 0;
    // An offline render's first quantum on the pool after quanta here wakes the workers that
    // parked meanwhile, all at once (one wake here, the rest chained), rather than one more per
    // region: a round whose first regions the rendering thread renders nearly alone would be
    // judged by them.
    if ((offline || here) && parNow && !wasPar) Sched::ahead(*this, planLive->helpers);
    trailOn = !parNow;
    trail.swap(trailLast);
    trailLastN = trailN;
    trailN = 0;
    q++;
    qNow.store(q, std::memory_order_relaxed);
    waitNow = offline || waitWork.load(std::memory_order_relaxed);
    t0 = double(frame.load(std::memory_order_relaxed)) / SampleRate;
    const int64_t w0 = Sched::now();
    dest->render();
    // Most of these the pull has rendered already (sources, and sinks the plan's tasks rendered
    // with what feeds them); the records are fetched a few ahead all the same, as a quantum over
    // many nodes leaves few of them cached.
    for (size_t i = 0; i < autoRun.size(); i++) {
      if (i + 4 < autoRun.size()) __builtin_prefetch(autoRun[i + 4]);
      AudioNode* n = autoRun[i];
      if (autoDue(*n)) n->render();
    }
    runLate();
    Sched::judged(*this, regions, Sched::now() - w0);
    // An offline render (or one driven here) ends its finished sources itself; a real-time one
    // leaves that to Drain.
    if (offline || here) {
      endFinished();
      publish(true);
    }
    if (heldN.load(std::memory_order_relaxed) != 0) {
      std::unique_lock<std::mutex> g(postMu, std::try_to_lock);
      if (g.owns_lock()) flushHeld();
    }
  } catch (...) {
    AudioError(CurrentFailure());
    dest->unvisit();
    for (AudioNode* n : autoRun) n->unvisit();
    lateHead.store(nullptr, std::memory_order_relaxed);
    dest->out[0].N = 0;
  }
  frame.fetch_add(Quantum, std::memory_order_relaxed);
  return dest->out[0];
}

void Context::runLate() {
  // A late store may render a source that only its delay pulls, which may reach another delay
  // of a cycle: repeat until none waits.
  while (DelayNode* d = lateHead.exchange(nullptr, std::memory_order_acquire)) {
    while (d) {
      DelayNode* next = d->lateNext;
      d->lateNext = nullptr;
      d->lateStore();
      d = next;
    }
  }
}

void Context::addLate(DelayNode* d) {
  if (aheadClock.c == this) {
    d->lateNext = aheadClock.late;
    aheadClock.late = d;
    return;
  }
  DelayNode* h = lateHead.load(std::memory_order_relaxed);
  do d->lateNext = h;
  while (!lateHead.compare_exchange_weak(h, d, std::memory_order_release, std::memory_order_relaxed));
}

void Context::lateAhead() {
  while (DelayNode* d = aheadClock.late) {
    aheadClock.late = nullptr;
    while (d) {
      DelayNode* next = d->lateNext;
      d->lateNext = nullptr;
      d->lateStore();
      d = next;
    }
  }
}

void Context::addEnding(AudioNode* n) {
  // A source that ends in a task rendered ahead ends once the context reaches its quantum; the
  // task renders no further, as the end changes the graph for the quanta after it.
  n->endQ = qHere();
  if (aheadClock.c == this) aheadClock.stop = true;
  // A node finishes once, so it is in the list at most once.
  AudioNode* h = endHead.load(std::memory_order_relaxed);
  do n->endNext = h;
  while (!endHead.compare_exchange_weak(h, n, std::memory_order_release, std::memory_order_relaxed));
}

void Context::endFinished() {
  AudioNode* n = endHead.exchange(nullptr, std::memory_order_acquire);
  AudioNode* later = nullptr;
  while (n) {
    AudioNode* next = n->endNext;
    if (n->endQ > q) {
      // Ended in a quantum rendered ahead that the context has not reached yet.
      n->endNext = later;
      later = n;
    } else {
      n->endNext = nullptr;
      n->end();
    }
    n = next;
  }
  while (later) {
    AudioNode* next = later->endNext;
    AudioNode* h = endHead.load(std::memory_order_relaxed);
    do later->endNext = h;
    while (!endHead.compare_exchange_weak(h, later, std::memory_order_release, std::memory_order_relaxed));
    later = next;
  }
}

void Context::Render(float* out, size_t n) {
  if (!out) return;
  RenderScope rs;
  if (!running.load(std::memory_order_relaxed)) {
    std::fill(out, out + n, 0.0f);
    if (sendN.load(std::memory_order_relaxed) != 0) {
      lockAudio();
      runSends(true);
      afterSends();
      mu.audio.unlock();
    }
    return;
  }
  const size_t m = n & ~size_t(1);
  size_t k = std::min(size_t(2 * Quantum - leftPos), m);
  std::memcpy(out, left.data() + leftPos, k * sizeof(float));
  leftPos += int(k);
  if (k == m) return;
  // The workers' wake-up then overlaps the lock, the sends and the pull ahead of the first region.
  const bool woke = aheadN > 0;
  if (woke) Sched::ahead(*this, aheadN);
  lockAudio();
  renderInto(out, k, m);
  mu.audio.unlock();
  // A render that waits for work (an export from the main thread) calls again at once, or after
  // the transport's tick has scheduled the next notes: its workers stay ready in between (for the
  // rest of the time Sched::ahead gave them), where waking them again, one after another, would
  // take longer than that gap.
  if (woke && !waitWork.load(std::memory_order_relaxed)) Sched::rested();
}

void Context::renderInto(float* out, size_t w, size_t m) {
  while (w < m) {
    // A render driven here may have its regions' tasks render the call's next quanta ahead.
    aheadLeft = here ? int((m - w + 2 * Quantum - 1) / (2 * Quantum)) : 0;
    const Buf& b = quantum();
    float* l = left.data();
    if (b.N == 1) {
      for (int j = 0; j < Quantum; j++) l[2 * j] = l[2 * j + 1] = b.C[0][j];
    } else if (b.N == 2) {
      for (int j = 0; j < Quantum; j++) {
        l[2 * j] = b.C[0][j];
        l[2 * j + 1] = b.C[1][j];
      }
    } else {
      std::fill(left.begin(), left.end(), 0.0f);
    }
    size_t c = std::min(size_t(2 * Quantum), m - w);
    std::memcpy(out + w, l, c * sizeof(float));
    leftPos = int(c);
    w += c;
  }
}

void Context::RenderHere(float* out, size_t n) {
  if (!out) return;
  if (!running.load(std::memory_order_relaxed)) {
    Render(out, n);  // silence, the sends taken up
    return;
  }
  RenderScope rs;
  const size_t m = n & ~size_t(1);
  size_t k = std::min(size_t(2 * Quantum - leftPos), m);
  std::memcpy(out, left.data() + leftPos, k * sizeof(float));
  leftPos += int(k);
  if (k == m) return;
  std::lock_guard<GraphLock> g(mu);
  // Edits queued for the render side before this call go first: the quanta below publish their
  // own edits (the sources they end) at once, which a swap queued earlier would undo.
  runSends(false);
  afterSends();
  here = true;
  renderInto(out, k, m);
  here = false;
  aheadLeft = 0;
  // As at the end of RenderRange: the regions published for the call are given up with it, and
  // the workers look for the next call's a moment longer rather than park.
  if (planLive) {
    Sched::standDown(*planLive);
    if (parNow) Sched::ahead(*this, planLive->helpers);
  }
  aheadN = 0;
}

BufferP Context::StartRendering() {
  auto b = CreateBuffer(channels, int(std::min<int64_t>(length, INT32_MAX)), SampleRate);
  RenderRange(*b, 0, length);
  return b;
}

void Context::RenderRange(AudioBuffer& buf, int64_t from, int64_t to) {
  RenderScope rs;
  const int64_t end = std::min(to, length);
  const int nch = std::min(channels, buf.NumberOfChannels());
  auto put = [&](const Buf& b, int64_t at) {
    const int64_t count = std::min<int64_t>(Quantum, end - at);
    if (b.N == 0 || at < 0) return;
    for (int i = 0; i < nch; i++) {
      auto& ch = buf.Ch[size_t(i)];
      const int64_t n = std::min<int64_t>(count, int64_t(ch.size()) - at);
      if (n <= 0) continue;
      float* d = ch.data() + at;
      if (b.N == 1) {
        std::memcpy(d, b.C[0], size_t(n) * sizeof(float));
      } else if (channels == 2) {
        std::memcpy(d, b.C[i], size_t(n) * sizeof(float));
      } else {
        for (int64_t j = 0; j < n; j++) d[j] = (b.C[0][j] + b.C[1][j]) * 0.5f;
      }
    }
  };
  while (from < end) {
    std::lock_guard<GraphLock> g(mu);
    // A quantum's regions may render the range's next quanta ahead (see runRegion): those then
    // render under the same hold, so that no edit comes between them and the quantum that did.
    do {
      aheadLeft = int((end - from + Quantum - 1) / Quantum);
      put(quantum(), from);
      from += Quantum;
    } while (from < end && q < aheadTo);
    aheadLeft = 0;
  }
  // The regions published for the whole call (see runRegion) are given up with it: while one is
  // published, the workers do not park. A render driven in steps calls again soon: the workers
  // look for its regions a moment longer (Sched::ahead's time) rather than park and be woken
  // again one after another, which takes longer than the gap between the calls.
  std::lock_guard<GraphLock> g(mu);
  if (planLive) {
    Sched::standDown(*planLive);
    if (parNow) Sched::ahead(*this, planLive->helpers);
  }
}

void Context::adopt(const NodeP& n, bool alwaysRun) {
  n->owner = owner;
  n->readQ.store(q, std::memory_order_relaxed);
  if (owner) {
    byOwner[owner].push_back(n.get());
    n->ownerAsleep = sleep.count(owner) != 0;
  }
  nodes.push_back(n);
  nodeCount.store(nodes.size(), std::memory_order_relaxed);
  // Every node may be touched by one publish (an offline quantum ends sources through it).
  if (dirtyList.capacity() < nodes.size()) dirtyList.reserve(2 * nodes.size());
  if (editDirect && trail.size() < nodes.size()) {
    trail.resize(2 * nodes.size());
    trailLast.resize(2 * nodes.size());
  }
  if (alwaysRun) joinAuto(n.get());
}

void Context::joinAuto(AudioNode* n) {
  if (std::find(autoList.begin(), autoList.end(), n) != autoList.end()) return;
  autoList.push_back(n);
  autoDirty = true;
  // The quantum's copy must not grow in place: an offline one is refilled under the lock. While
  // an output renders, the copy is the rendering thread's alone (a new one is swapped in), so it
  // is only made room in when this edit holds the audio side.
  if (editDirect && autoRun.capacity() < autoList.size()) autoRun.reserve(2 * autoList.size());
  gen.fetch_add(1, std::memory_order_relaxed);
}

void Context::Begin(const void* o) {
  EditLock g(*this);
  owner = o;
}

void Context::End() {
  EditLock g(*this);
  owner = nullptr;
}

void Context::Sleep(const void* o, bool asleep) {
  if (!o) return;
  EditLock g(*this);
  if (asleep)
    sleep.insert(o);
  else
    sleep.erase(o);
  auto it = byOwner.find(o);
  if (it != byOwner.end())
    for (AudioNode* n : it->second) n->ownerAsleep = asleep;
  autoDirty = true;
}

bool Context::Asleep(const void* o) {
  EditLock g(*this);
  return sleep.count(o) != 0;
}

void Context::WakeOwner(const void* o) {
  EditLock g(*this);
  auto it = byOwner.find(o);
  if (it == byOwner.end()) return;
  // The quiet counters are the render path's: zeroed there (the collector frees nothing while an
  // edit is on its way, so the nodes are still there when it runs).
  g.run([l = it->second] {
    for (AudioNode* n : l) n->quietIn = n->quietOut = 0;
  });
}

void Context::ForgetOwner(const void* o) {
  EditLock g(*this);
  auto it = byOwner.find(o);
  if (it != byOwner.end()) {
    // The mark goes with the list: these nodes are no longer held back by it.
    for (AudioNode* n : it->second) n->ownerAsleep = false;
    byOwner.erase(it);
    autoDirty = true;
  }
  sleep.erase(o);
}

void Context::Drop(const void* o) {
  if (!o) return;
  EditLock g(*this);
  autoList.erase(std::remove_if(autoList.begin(), autoList.end(),
                                [o](AudioNode* n) { return n->owner == o; }),
                 autoList.end());
  autoDirty = true;
  gen.fetch_add(1, std::memory_order_relaxed);
}

const char* RateProblem(double sampleRate) {
  if (!std::isfinite(sampleRate)) return "sample rate is not a number";
  if (sampleRate < MinRate || sampleRate > MaxRate) return "sample rate out of range";
  return "";
}

ContextP NewContext(double sampleRate) {
  if (*RateProblem(sampleRate)) return nullptr;
  return std::make_shared<Context>(sampleRate);
}

ContextP NewOffline(int channels, int64_t length, double sampleRate) {
  auto c = NewContext(sampleRate);
  if (!c) return nullptr;
  c->offline = true;
  c->length = std::max<int64_t>(length, 0);
  c->channels = std::clamp(channels, 1, 2);
  c->running.store(true, std::memory_order_relaxed);
  return c;
}

}  // namespace wa

namespace wa {

void Context::Fresh() {
  std::vector<ConvolverP> convs;
  Do([&] {
    freshAt = frame.load(std::memory_order_relaxed);
    for (const NodeP& n : nodes) {
      if (n->dead) continue;
      n->freshAll();
      if (n->kind() == Kind::Convolver) convs.push_back(std::static_pointer_cast<ConvolverNode>(n));
    }
  });
  for (const ConvolverP& c : convs)
    if (BufferP b = c->Buffer()) c->SetBuffer(b);
}

void Context::Rebase(int64_t f) {
  if (offline) return;
  Do([&] {
    const int64_t d = f - frame.load(std::memory_order_relaxed);
    if (d == 0) return;
    // Times move by whole frames. One on a frame (as k / rate is, within the sources' reading of
    // it) moves to the other frame's own time, so it still applies at that frame exactly.
    const double ds = double(d) / SampleRate, sr = SampleRate;
    auto shift = [ds, sr, d](double& t) {
      if (!std::isfinite(t)) return;
      const double v = t * sr, r = std::nearbyint(v);
      t = std::fabs(v - r) <= 1e-6 + std::fabs(v) * 1e-15 ? (r + double(d)) / sr : t + ds;
    };
    for (const NodeP& n : nodes) {
      if (n->dead) continue;
      if (n->kind() == Kind::Oscillator) {
        auto* s = static_cast<OscillatorNode*>(n.get());
        shift(s->startAt);
        shift(s->stopAt);
        if (s->nextF != std::numeric_limits<int64_t>::min()) s->nextF += d;
      } else if (n->kind() == Kind::BufferSource) {
        auto* s = static_cast<BufferSourceNode*>(n.get());
        shift(s->startAt);
        shift(s->stopAt);
        if (s->nextF != std::numeric_limits<int64_t>::min()) s->nextF += d;
      }
      for (Param* p : n->params) {
        for (Param::Ev& e : p->ev) {
          shift(e.t);
          if (e.armed) shift(e.t0);
        }
        p->moved();
      }
    }
    freshAt += d;
    frame.store(f, std::memory_order_relaxed);
    t0 = double(f) / SampleRate;
  });
}

void Context::Fresh(const NodeP& n) {
  if (!n) return;
  // Under the graph lock, but without running what was sent: the sends keep the quantum they
  // would have run at.
  std::lock_guard<GraphLock> g(mu);
  if (!n->dead) n->freshAll();
}

}  // namespace wa
