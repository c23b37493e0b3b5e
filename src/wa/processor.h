// Custom processing code in the graph (Proc, Processor) and typed mailboxes to the main thread.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "wa/node.h"

namespace wa {

// One port handed to a Proc: n channels (0, 1 or 2), each 128 samples of the node's own quanta.
struct Port {
  float* ch[2] = {nullptr, nullptr};
  int n = 0;
  int size() const { return n; }
  float* operator[](int i) const { return ch[i]; }
};

// Custom DSP. Process runs on an audio thread, once per quantum; it must not block, allocate or
// touch the graph lock. Outputs arrive zeroed; an input port whose sources are silent has no
// channels. A thrown exception silences the node for that quantum, the third for good.
class Proc {
 public:
  virtual ~Proc() = default;
  virtual void Process(std::span<const Port> inputs, std::span<const Port> outputs, double time) = 0;
};

class Processor final : public AudioNode {
 public:
  // Main thread (an edit, see Context::EditLock): render every quantum even when nothing pulls it, and
  // never skip it by the tail rule. Used by nodes with inputs that must always run.
  void KeepAlive();
  // Audio side (from Process) or any thread: queues fn for the main thread as a loud post.
  // A callable bigger than two pointers (or not trivially copyable) allocates on its way into
  // a std::function: from Process, capture a pointer. False when the queue is full there.
  bool Post(std::function<void()> fn);
  Proc* P() const { return proc.get(); }

 private:
  friend class Context;
  template <class T>
  friend class Mail;
  Processor(Context& c, std::shared_ptr<Proc> p, int inputs, std::vector<int> outCh);
  void process() override;

  std::shared_ptr<Proc> proc;
  std::vector<int> outCh;
  std::vector<Port> ins2, outs2;
};

// The shared part of a mailbox: a posted flush keeps it alive even after the Mail is gone.
struct MailCore {
  virtual ~MailCore() = default;
  virtual void flush() = 0;
  std::mutex mu;
  Context* ctx = nullptr;
  bool live = true;
  // pending: a flush is queued and has not taken the values yet. The values themselves are
  // guarded by mu; the flag only decides who posts, so acq_rel on the exchange is plenty.
  std::atomic<bool> pending{false};
  // Audio side: post this core's flush quietly (copies a shared pointer, never allocates);
  // false when the post queue is full.
  static bool post(const std::shared_ptr<MailCore>& c);
};

// A typed queue from the audio side to the main thread for meters and visual state. At most 64
// values wait between flushes; a value is dropped when the queue is full or its lock is busy.
// Values are copied: a T whose copy allocates must not be used; hand big data by pointer, and do
// not write what a put value points to afterwards.
template <class T>
class Mail {
 public:
  static constexpr size_t Cap = 64;
  Mail() = default;
  ~Mail() {
    if (!core) return;
    std::lock_guard<std::mutex> g(core->mu);
    core->live = false;
    core->fn = nullptr;
  }
  Mail(const Mail&) = delete;
  Mail& operator=(const Mail&) = delete;

  // Main thread: binds the mailbox to the processor's context and to fn, called on the main
  // thread (by Drain) for every value in order.
  void Init(Processor& p, std::function<void(const T&)> fn) {
    auto c = std::make_shared<Core>();
    c->ctx = p.ctx;
    c->fn = std::move(fn);
    c->q.reserve(Cap);
    c->spare.reserve(Cap);
    core = std::move(c);
  }

  // Audio side: never waits, never allocates; a value that does not fit is dropped.
  void Put(const T& v) {
    Core* c = core.get();
    if (!c || !c->ctx) return;
    {
      std::unique_lock<std::mutex> g(c->mu, std::try_to_lock);
      if (!g.owns_lock()) return;
      if (c->q.size() >= Cap || c->q.size() == c->q.capacity()) return;
      c->q.push_back(v);
    }
    // One flush delivers everything queued before it runs, so a value posts one only when none
    // is pending; if the post queue is full the next value tries again.
    if (!c->pending.exchange(true, std::memory_order_acq_rel))
      if (!MailCore::post(core)) c->pending.store(false, std::memory_order_release);
  }

 private:
  friend struct Probe;
  struct Core final : MailCore {
    std::vector<T> q, spare;
    std::function<void(const T&)> fn;
    void flush() override {
      std::vector<T> taken;
      std::function<void(const T&)> f;
      {
        std::lock_guard<std::mutex> g(mu);
        taken.swap(q);
        q.swap(spare);
        pending.store(false, std::memory_order_release);
        if (q.capacity() < Cap) q.reserve(Cap);  // main thread: keep Put allocation-free
        if (live) f = fn;
      }
      struct Back {
        Core* c;
        std::vector<T>& t;
        ~Back() {
          t.clear();
          std::lock_guard<std::mutex> g(c->mu);
          if (c->spare.capacity() < t.capacity()) c->spare.swap(t);
        }
      } back{this, taken};
      if (f)
        for (const T& v : taken) f(v);
    }
  };
  std::shared_ptr<Core> core;
};

}  // namespace wa
