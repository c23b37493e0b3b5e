// The quantum, the two render entry points, the clock and state, and the owner operations.
#include "wa/context.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "wa/dsp.h"
#include "wa/node.h"
#include "wa/nodes.h"
#include "wa/param.h"
#include "wa/rt.h"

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

Context::Context(double sampleRate) : SampleRate(sampleRate) {
  posts.reserve(kPostRoom);
  postSpare.reserve(kPostRoom);
  held.reserve(kPostRoom);
  sends.reserve(256);
  sendSpare.reserve(256);
  std::lock_guard<GraphLock> g(mu);
  dest = std::shared_ptr<DestinationNode>(new DestinationNode(*this));
  adopt(dest, false);
}

Context::~Context() {
  // Nodes the rest of the program still holds outlive the context: cut them loose so that their
  // operations do nothing and none of them points at a freed neighbour.
  std::lock_guard<GraphLock> g(mu);
  for (auto& n : nodes) n->orphan();
}

double Context::CurrentTime() const {
  return double(frame.load(std::memory_order_relaxed)) / SampleRate;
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
    // An offline render may plan on its own thread; a real-time one only takes what Drain built.
    if (offline && gen.load(std::memory_order_relaxed) != builtGen.load(std::memory_order_relaxed)) buildPlan();
    takePlan();
    q++;
    qNow.store(q, std::memory_order_relaxed);
    waitNow = offline || waitWork.load(std::memory_order_relaxed);
    t0 = double(frame.load(std::memory_order_relaxed)) / SampleRate;
    dest->render();
    const int64_t unread = Frames(0.5 * SampleRate / Quantum);
    for (AudioNode* n : autoList) {
      if (n->ownerAsleep) continue;
      if (n->kind_ == Kind::Analyser && q - n->readQ.load(std::memory_order_relaxed) > unread)
        continue;
      n->render();
    }
    runLate();
    // An offline render ends its finished sources itself; a real-time one leaves that to Drain.
    if (offline) endFinished();
    if (heldN.load(std::memory_order_relaxed) != 0) {
      std::unique_lock<std::mutex> g(postMu, std::try_to_lock);
      if (g.owns_lock()) flushHeld();
    }
  } catch (...) {
    AudioError(CurrentFailure());
    dest->unvisit();
    for (AudioNode* n : autoList) n->unvisit();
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

void Context::addEnding(AudioNode* n) {
  const size_t i = endN.fetch_add(1, std::memory_order_relaxed);
  if (i < ending.size()) ending[i] = n;  // a node finishes once, and every node has a slot
}

void Context::endFinished() {
  const size_t n = std::min(endN.load(std::memory_order_relaxed), ending.size());
  for (size_t i = 0; i < n; i++) ending[i]->end();
  endN.store(0, std::memory_order_relaxed);
}

void Context::Render(float* out, size_t n) {
  if (!out) return;
  RenderScope rs;
  if (!running.load(std::memory_order_relaxed)) {
    std::fill(out, out + n, 0.0f);
    if (sendN.load(std::memory_order_relaxed) != 0) {
      lockAudio();
      runSends(true);
      mu.audio.unlock();
    }
    return;
  }
  const size_t m = n & ~size_t(1);
  size_t k = std::min(size_t(2 * Quantum - leftPos), m);
  std::memcpy(out, left.data() + leftPos, k * sizeof(float));
  leftPos += int(k);
  if (k == m) return;
  lockAudio();
  size_t w = k;
  while (w < m) {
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
  mu.audio.unlock();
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
  for (; from < end; from += Quantum) {
    std::lock_guard<GraphLock> g(mu);
    const Buf& b = quantum();
    const int64_t count = std::min<int64_t>(Quantum, end - from);
    if (b.N == 0 || from < 0) continue;
    for (int i = 0; i < nch; i++) {
      auto& ch = buf.Ch[size_t(i)];
      const int64_t n = std::min<int64_t>(count, int64_t(ch.size()) - from);
      if (n <= 0) continue;
      float* d = ch.data() + from;
      if (b.N == 1) {
        std::memcpy(d, b.C[0], size_t(n) * sizeof(float));
      } else if (channels == 2) {
        std::memcpy(d, b.C[i], size_t(n) * sizeof(float));
      } else {
        for (int64_t j = 0; j < n; j++) d[j] = (b.C[0][j] + b.C[1][j]) * 0.5f;
      }
    }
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
  // Sources finish inside a quantum; their list must never grow there.
  if (ending.size() < nodes.size()) ending.resize(2 * nodes.size(), nullptr);
  if (alwaysRun) joinAuto(n.get());
}

void Context::joinAuto(AudioNode* n) {
  if (std::find(autoList.begin(), autoList.end(), n) != autoList.end()) return;
  autoList.push_back(n);
  gen.fetch_add(1, std::memory_order_relaxed);
}

void Context::Begin(const void* o) {
  std::lock_guard<GraphLock> g(mu);
  owner = o;
}

void Context::End() {
  std::lock_guard<GraphLock> g(mu);
  owner = nullptr;
}

void Context::Sleep(const void* o, bool asleep) {
  if (!o) return;
  std::lock_guard<GraphLock> g(mu);
  if (asleep)
    sleep.insert(o);
  else
    sleep.erase(o);
  auto it = byOwner.find(o);
  if (it != byOwner.end())
    for (AudioNode* n : it->second) n->ownerAsleep = asleep;
}

bool Context::Asleep(const void* o) {
  std::lock_guard<GraphLock> g(mu);
  return sleep.count(o) != 0;
}

void Context::WakeOwner(const void* o) {
  std::lock_guard<GraphLock> g(mu);
  auto it = byOwner.find(o);
  if (it == byOwner.end()) return;
  for (AudioNode* n : it->second) n->quietIn = n->quietOut = 0;
}

void Context::ForgetOwner(const void* o) {
  std::lock_guard<GraphLock> g(mu);
  auto it = byOwner.find(o);
  if (it != byOwner.end()) {
    // The mark goes with the list: these nodes are no longer held back by it.
    for (AudioNode* n : it->second) n->ownerAsleep = false;
    byOwner.erase(it);
  }
  sleep.erase(o);
}

void Context::Drop(const void* o) {
  if (!o) return;
  std::lock_guard<GraphLock> g(mu);
  autoList.erase(std::remove_if(autoList.begin(), autoList.end(),
                                [o](AudioNode* n) { return n->owner == o; }),
                 autoList.end());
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
