// The send queue (main → audio), the post queue (audio → main), Do, and freeing unreachable nodes.
#include <algorithm>

#include "wa/context.h"
#include "wa/node.h"
#include "wa/param.h"
#include "wa/processor.h"
#include "wa/rt.h"

namespace wa {

namespace {
constexpr size_t kSendLimit = 4096;
}

// ---- send queue ----

void Context::Do(const std::function<void()>& fn) {
  std::unique_lock<GraphLock> g(mu);
  runSends(false);
  afterSends();
  if (fn) fn();
  g.unlock();
  reclaimSends();
}

void Context::Send(std::function<void()> fn) {
  if (!fn) return;
  SendOp op;
  op.fn = std::move(fn);
  send(std::move(op));
}

void Context::send(SendOp&& op) {
  if (offline || !running.load(std::memory_order_relaxed)) {
    {
      std::lock_guard<GraphLock> g(mu);
      runSends(false);
      runOp(op);
      afterSends();
    }
    reclaimSends();
    return;
  }
  queueOp(std::move(op));
}

// Whether the render side has stopped taking sends up: it never rendered, or its frame stood
// still for 100 ms. Under sendMu (any thread may send). A renderer that only lags (its thread kept
// from a processor on a busy machine) takes the long queue up at its next quantum: applying it
// here instead would hold the quanta's part of the graph lock just when it comes back, and make
// that quantum wait.
bool Context::renderStalled() {
  const int64_t f = frame.load(std::memory_order_relaxed);
  if (f == 0) return true;
  const auto now = std::chrono::steady_clock::now();
  if (f != stallFrame) {
    stallFrame = f;
    stallSince = now;
    return false;
  }
  return now - stallSince >= std::chrono::milliseconds(100);
}

void Context::queueOp(SendOp&& op) {
  bool stalled = false;
  std::vector<SendOp> dirty;
  {
    std::lock_guard<std::mutex> g(sendMu);
    sends.push_back(std::move(op));
    sendN.store(1, std::memory_order_relaxed);
    stalled = sends.size() > kSendLimit && renderStalled();
    dirty.swap(sendDone);
  }
  if (!dirty.empty()) {
    // Closures the audio side ran are destroyed here, never on the audio thread.
    dirty.clear();
    std::lock_guard<std::mutex> g(sendMu);
    if (sendSpare.capacity() < dirty.capacity()) sendSpare.swap(dirty);
  }
  if (stalled) {
    // Nobody renders (the output stopped calling Render): apply them here rather than let the
    // queue grow without bound.
    {
      // An edit in progress on this thread holds the edit part already: take the audio part only.
      if (editingHere()) {
        std::lock_guard<std::mutex> g(mu.audio);
        runSends(false);
        afterSends();
      } else {
        std::lock_guard<GraphLock> g(mu);
        runSends(false);
        afterSends();
      }
    }
    reclaimSends();
  }
}

void Context::runSends(bool audioSide) {
  // Called with the graph lock held. sendRun is the batch being run; once run it is handed to
  // sendDone so that the thread that next sends (or Drain) destroys its closures.
  for (;;) {
    if (sendN.load(std::memory_order_relaxed) == 0 && sendRun.empty()) return;
    std::unique_lock<std::mutex> g(sendMu, std::defer_lock);
    if (audioSide) {
      if (!g.try_lock()) return;  // stays queued for the next quantum
    } else {
      g.lock();
    }
    if (!sendRun.empty()) {
      if (sendDone.empty()) {
        sendDone.swap(sendRun);
      } else if (audioSide) {
        return;  // the last batch is not reclaimed yet; keep this one and take no new work
      } else {
        g.unlock();
        sendRun.clear();
        continue;
      }
    }
    if (sendN.load(std::memory_order_relaxed) == 0) return;
    sendRun.swap(sends);
    if (sends.capacity() < sendSpare.capacity()) sends.swap(sendSpare);
    sendN.store(0, std::memory_order_relaxed);
    g.unlock();
    for (SendOp& op : sendRun) runOp(op);
  }
}

void Context::runOp(SendOp& op) {
  if (op.fn) {
    // One failing function must not cost the operations queued after it.
    try {
      op.fn();
    } catch (...) {
      AudioError(CurrentFailure());
    }
    if (op.sync) syncRan++;
    return;
  }
  if (op.p && op.p->ctx == this) op.p->apply(op.kind, op.v, op.t, op.tc);
}

void Context::reclaimSends() {
  std::vector<SendOp> dirty;
  {
    std::lock_guard<std::mutex> g(sendMu);
    if (sendDone.empty()) return;
    dirty.swap(sendDone);
  }
  dirty.clear();
  std::lock_guard<std::mutex> g(sendMu);
  if (sendSpare.capacity() < dirty.capacity()) sendSpare.swap(dirty);
}

// ---- post queue ----

bool Context::Post(std::function<void()> fn, bool quiet) {
  PostT p;
  p.fn = std::move(fn);
  p.quiet = quiet;
  return postCore(std::move(p));
}

bool Context::postLocked(PostT&& p) {
  if (posts.size() == posts.capacity() && Rendering()) {
    // Never allocate on the audio side: count what is lost instead.
    postLost.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  if (!p.quiet) postLoud++;
  posts.push_back(std::move(p));
  return true;
}

namespace {
struct Spin {
  std::atomic_flag& f;
  explicit Spin(std::atomic_flag& x) : f(x) {
    while (f.test_and_set(std::memory_order_acquire)) relax();
  }
  ~Spin() { f.clear(std::memory_order_release); }
};
}  // namespace

void Context::flushHeld() {
  if (heldN.load(std::memory_order_relaxed) == 0) return;
  Spin s(heldBusy);
  for (PostT& h : held) postLocked(std::move(h));
  held.clear();
  heldN.store(0, std::memory_order_relaxed);
}

bool Context::postCore(PostT&& p) {
  if (!Rendering()) {
    std::lock_guard<std::mutex> g(postMu);
    return postLocked(std::move(p));
  }
  std::unique_lock<std::mutex> g(postMu, std::try_to_lock);
  if (g.owns_lock()) {
    flushHeld();  // what was held goes first: posts stay in order
    return postLocked(std::move(p));
  }
  Spin s(heldBusy);
  if (held.size() == held.capacity()) {
    postLost.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  held.push_back(std::move(p));
  heldN.store(int(held.size()), std::memory_order_relaxed);
  return true;
}

bool MailCore::post(const std::shared_ptr<MailCore>& c) {
  Context::PostT p;
  p.mail = c;
  p.quiet = true;
  return c->ctx->postCore(std::move(p));
}

bool Processor::Post(std::function<void()> fn) {
  if (!ctx) return false;
  return ctx->Post(std::move(fn), false);
}

int Context::Drain(bool free) {
  reclaimSends();
  if (!offline && endHead.load(std::memory_order_relaxed) != nullptr) {
    // Sources of a real-time context that finished are cut loose here, as an edit, not on the
    // audio thread: so no quantum changes the graph, and the collector can look at it while
    // quanta run.
    EditLock g(*this);
    endFinished();
  }
  std::vector<PostT> batch;
  int loud;
  {
    std::lock_guard<std::mutex> g(postMu);
    loud = postLoud;
    postLoud = 0;
    batch.swap(posts);
    posts.swap(postSpare);
  }
  struct Back {
    Context* c;
    std::vector<PostT>& b;
    ~Back() {
      // A failure ends the drain: what is left of the batch is lost. The list goes back as the
      // spare, made roomier after a busy drain (here, outside the lock the audio side may wait for).
      const size_t want = std::max(kPostRoom, 2 * b.size());
      b.clear();
      if (b.capacity() < want) b.reserve(want);
      std::lock_guard<std::mutex> g(c->postMu);
      if (c->postSpare.empty() && c->postSpare.capacity() < b.capacity()) c->postSpare.swap(b);
    }
  } back{this, batch};
  for (PostT& p : batch) {
    if (p.mail)
      p.mail->flush();
    else if (p.fn)
      p.fn();
    p = PostT{};
  }
  if (free) collect(false);
  // The parallel plan of a real-time context is built here, on the main thread, and handed over;
  // until it arrives the changed graph renders serially.
  if (!offline && gen.load(std::memory_order_relaxed) != builtGen.load(std::memory_order_relaxed)) {
    // Editors held off, quanta not: the planner only reads the graph, writes its own scratch in
    // the nodes (which the render path never reads) and fills a plan no quantum uses yet.
    std::lock_guard<std::mutex> g(mu.edit);
    if (gen.load(std::memory_order_relaxed) != builtGen.load(std::memory_order_relaxed)) buildPlan();
  }
  return loud;
}

// ---- freeing nodes ----

void Context::collect(bool force) {
  // A node lives while the program holds it, while it is the destination, always-run or listed
  // under an owner, or while it is connected (either way) to such a node. Everything else is freed
  // here, on the main thread. Checked when the graph or the node set changed, and every 32nd
  // drain for handles the program let go of.
  const uint64_t g0 = gen.load(std::memory_order_relaxed);
  const size_t n0 = nodeCount.load(std::memory_order_relaxed);
  if (!force && g0 == gcGen && n0 == gcCount && (++gcTick & 31) != 0) return;
  std::vector<NodeP> dead;
  {
    // Editors are held off for the pass; quanta are not: they only read the graph, and what is
    // freed is what no quantum can reach any more. That holds once the render side has taken up
    // every edit (its lists equal the main side's, and its plan is one of this graph): until then
    // a node the main side let go may still be in a quantum's lists, so the pass waits for a
    // later drain.
    std::lock_guard<std::mutex> g(mu.edit);
    if (structPending.load(std::memory_order_acquire) != 0) return;
    gcGen = gen.load(std::memory_order_relaxed);
    const uint64_t ep = ++gcEpoch;
    gcStack.clear();
    auto push = [&](AudioNode* n) {
      if (n->gcMark == ep) return;
      n->gcMark = ep;
      gcStack.push_back(n);
    };
    push(dest.get());
    for (AudioNode* n : autoList) push(n);
    for (auto& [o, l] : byOwner)
      for (AudioNode* n : l) push(n);
    for (auto& n : nodes)
      if (n.use_count() > 1) push(n.get());
    {
      // Operations still queued name parameters the audio side will touch.
      std::lock_guard<std::mutex> s(sendMu);
      for (const SendOp& op : sends)
        if (op.p) push(op.p->owner);
    }
    // Finished sources not yet ended are still in the graph (the audio side may add more
    // meanwhile, but only sources it renders, which are reached from here anyway).
    for (AudioNode* n = endHead.load(std::memory_order_acquire); n; n = n->endNext) push(n);
    while (!gcStack.empty()) {
      AudioNode* n = gcStack.back();
      gcStack.pop_back();
      for (const auto& l : n->ins)
        for (const Edge& e : l) push(e.src);
      for (Param* p : n->params)
        for (const Edge& e : p->ins) push(e.src);
      for (const OutEdge& e : n->outs) push(e.param ? e.param->owner : e.dst);
    }
    auto it = std::partition(nodes.begin(), nodes.end(),
                             [ep](const NodeP& n) { return n->gcMark == ep; });
    dead.assign(std::make_move_iterator(it), std::make_move_iterator(nodes.end()));
    nodes.erase(it, nodes.end());
    nodeCount.store(nodes.size(), std::memory_order_relaxed);
    gcCount = nodes.size();
  }
  // dead nodes refer only to each other; they are destroyed here, outside the lock.
}

}  // namespace wa
