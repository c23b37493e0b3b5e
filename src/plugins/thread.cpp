// The plug-in main thread, the request bits back-ends raise and the pump that answers them.
#include <sys/syscall.h>
#include <unistd.h>

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <thread>

#include "base/hooks.h"
#include "base/jobs.h"
#include "plugins/host.h"

namespace plugins {

hostState hst;

namespace {

int tid() { return int(syscall(SYS_gettid)); }

// The recorded plug-in main thread; written once by that thread, read by any: seq_cst is not
// needed, acquire/release pairs the record with the thread's first job.
std::atomic<int> mainTid{0};
// Under our own graph-lock calls: a plugCall there could wait for a thread that waits for the
// lock.
thread_local int lockDepth = 0;

struct job {
  const std::function<void()>* fn;
  bool done = false;
};

// The thread every back-end call runs on. Made once and never destroyed: the process may end
// while it waits for work.
struct mainThread {
  std::mutex mu;
  std::condition_variable cv, doneCv;
  std::deque<job*> q;
  std::thread th;
  mainThread() {
    th = std::thread([this] {
      mainTid.store(tid(), std::memory_order_release);
      for (;;) {
        job* j = nullptr;
        {
          std::unique_lock<std::mutex> g(mu);
          cv.wait(g, [this] { return !q.empty(); });
          j = q.front();
          q.pop_front();
        }
        plugSafe(*j->fn);
        {
          std::lock_guard<std::mutex> g(mu);
          j->done = true;
        }
        doneCv.notify_all();
      }
    });
    th.detach();
  }
};

mainThread& theThread() {
  static mainThread* t = new mainThread();
  return *t;
}

// The pump task's wake: one slot; a send never blocks (the audio thread raises bits too), so it
// only stores the flag and notifies. A notify that slips in between the task's look and its wait is
// not lost for long: the task looks again after at most 15 ms. The flag is the message itself:
// release/acquire pairs the bits raised before it with the pass that follows.
struct wakeQ {
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> set{false};
};
wakeQ& wakeQueue() {
  static wakeQ* w = new wakeQ();
  return *w;
}
// A host child's main loop waits on this eventfd; -1 elsewhere. Set once before any plug-in runs.
std::atomic<int> childWake{-1};
void wakeSend() {
  if (int fd = childWake.load(std::memory_order_acquire); fd >= 0) {
    uint64_t one = 1;
    // An eventfd write never blocks short of 2^64 - 2 pending wakes.
    [[maybe_unused]] ssize_t w = ::write(fd, &one, sizeof one);
  }
  wakeQ& w = wakeQueue();
  w.set.store(true, std::memory_order_release);
  w.cv.notify_one();
}

// Some host's last pump wanted regular ticks. A hint for the task's next round: relaxed.
std::atomic<bool> keepTicking{false};
std::once_flag loopOnce;

std::mutex hostsMu;
std::vector<std::weak_ptr<plugHost>>& hostSet() {
  static auto* v = new std::vector<std::weak_ptr<plugHost>>();
  return *v;
}

}  // namespace

double plugNowMs() {
  if (hst.clock) return hst.clock();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void plugSafe(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "plugin error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "plugin error: unknown failure\n");
  }
}

void plugBecomeMain() { mainTid.store(tid(), std::memory_order_release); }

void plugWakeFd(int fd) { childWake.store(fd, std::memory_order_release); }

bool plugOnMain() {
  int m = mainTid.load(std::memory_order_acquire);
  return m != 0 && m == tid();
}

void plugCall(const std::function<void()>& fn) {
  if (plugOnMain()) {
    plugSafe(fn);
    return;
  }
  assert(lockDepth == 0 && "plugCall under a graph lock");
  if (lockDepth > 0) {
    std::fprintf(stderr, "plugin error: a call into a plug-in was refused under the audio lock\n");
    return;
  }
  mainThread& t = theThread();
  job j{&fn};
  {
    std::lock_guard<std::mutex> g(t.mu);
    t.q.push_back(&j);
  }
  t.cv.notify_one();
  std::unique_lock<std::mutex> g(t.mu);
  t.doneCv.wait(g, [&j] { return j.done; });
}

void underLock(wa::Context& ac, const std::function<void()>& fn) {
  lockDepth++;
  try {
    ac.Do(fn);
  } catch (...) {
    lockDepth--;
    throw;
  }
  lockDepth--;
}

// ---- a host's own lane ----

// The calls the window makes into one host's back-end where those are made apart, in order. A
// thread serves the queue while it holds work and ends when it is empty, so an idle host holds
// none; a call that hangs holds up only its own plug-in.
struct plugLane {
  std::mutex mu;
  std::deque<std::function<void()>> q;
  bool serving = false;  // under mu
  // Under mu: the job under way was waited out. The window then waits for none behind it until
  // a job ends, so a plug-in stuck in one call costs a frame one wait, not one per call.
  bool stuck = false;
};

namespace {

void lanePush(const std::shared_ptr<plugLane>& l, std::function<void()> fn) {
  std::lock_guard<std::mutex> g(l->mu);
  l->q.push_back(std::move(fn));
  if (l->serving) return;
  l->serving = true;
  std::thread([l] {
    for (;;) {
      std::function<void()> f;
      {
        std::lock_guard<std::mutex> k(l->mu);
        if (l->q.empty()) {
          l->serving = false;
          return;
        }
        f = std::move(l->q.front());
        l->q.pop_front();
      }
      plugSafe(f);
      std::lock_guard<std::mutex> k(l->mu);
      l->stuck = false;
    }
  }).detach();
}

struct doneFlag {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

}  // namespace

bool plugHost::within(std::function<void()> fn, double ms) {
  if (!hst.openApart || plugOnMain()) {
    plugCall(fn);
    return true;
  }
  if (!lane) lane = std::make_shared<plugLane>();
  auto d = std::make_shared<doneFlag>();
  lanePush(lane, [fn = std::move(fn), d] {
    plugSafe(fn);
    {
      std::lock_guard<std::mutex> g(d->mu);
      d->done = true;
    }
    d->cv.notify_all();
  });
  if (stuck()) ms = 0;
  std::unique_lock<std::mutex> g(d->mu);
  if (d->cv.wait_for(g, std::chrono::duration<double, std::milli>(std::max(0.0, ms)), [&d] { return d->done; }))
    return true;
  if (ms > 0) markStuck();
  return false;
}

bool plugHost::stuck() const {
  if (!lane) return false;
  std::lock_guard<std::mutex> g(lane->mu);
  return lane->stuck;
}

void plugHost::markStuck() {
  if (!lane) return;
  std::lock_guard<std::mutex> g(lane->mu);
  // Only while a job is under way: an idle lane has nothing to be stuck in.
  if (lane->serving) lane->stuck = true;
}

// ---- the set of open hosts ----

void joinHosts(const plugHostP& h) {
  std::lock_guard<std::mutex> g(hostsMu);
  hostSet().push_back(h);
}

void leaveHosts(const plugHost* h) {
  std::lock_guard<std::mutex> g(hostsMu);
  std::erase_if(hostSet(), [h](const std::weak_ptr<plugHost>& w) {
    auto p = w.lock();
    return !p || p.get() == h;
  });
}

std::vector<plugHostP> openHosts() {
  std::vector<plugHostP> r;
  std::lock_guard<std::mutex> g(hostsMu);
  for (auto& w : hostSet())
    if (auto p = w.lock()) r.push_back(p);
  return r;
}

// ---- request bits ----

void plugHost::req(uint32_t bits) {
  // The pump takes the bits with one exchange; acq_rel pairs what the raiser wrote before (a
  // requested size, the dirty flag) with the pump that handles them.
  flags.fetch_or(bits, std::memory_order_acq_rel);
  wakeSend();
}

bool plugHost::isAudio() const {
  if (audioNow.load(std::memory_order_acquire)) return true;
  return proc && proc->inProc.load(std::memory_order_relaxed) && !plugOnMain();
}

bool plugHost::pump() {
  if (dead || !b) return false;
  uint32_t f = flags.exchange(0, std::memory_order_acq_rel);
  std::weak_ptr<plugHost> w = weak_from_this();
  if (f & 1) b->onMain();
  if ((f & 2) && !off) {
    restart();
    f |= 8 | 32;
  }
  // The host's sets go in before anything is read back, so a report never carries a value from
  // before a set it was read after; the sequence tells main which sets came later still.
  std::map<int, double> taken;
  uint64_t seq = 0;
  {
    std::lock_guard<std::mutex> g(setMu);
    taken.swap(sets);
    seq = setSeq;
  }
  for (auto& [i, v] : taken) b->setMain(i, v);
  setsIn.store(seq, std::memory_order_release);
  if (f & 8) {
    if (auto list = b->info())
      base::postMain([w, l = *list, seq] {
        if (auto h = w.lock()) h->adopt(l, seq);
      });
  } else if (f & 4) {
    if (auto vals = b->values())
      base::postMain([w, v = *vals, seq] {
        if (auto h = w.lock()) h->adoptVals(v, seq);
      });
  }
  if (proc && !off && ac) {
    int64_t n = proc->ticks.load(std::memory_order_relaxed);
    double now = plugNowMs();
    if (n != ticks) {
      ticks = n;
      tickAt = now;
    } else if (now - tickAt > 120 && ((f & 16) || proc->pendParams.load(std::memory_order_relaxed))) {
      plugProc* p = proc.get();
      plugBack* back = b.get();
      underLock(*ac, [this, p, back] {
        audioNow.store(true, std::memory_order_release);
        back->flush(*p);
        p->settle();
        audioNow.store(false, std::memory_order_release);
      });
    }
  }
  if (f & 32) lat.store(b->latency(), std::memory_order_relaxed);
  if (f & 256) base::postMain([] { base::changeMark = true; });
  if (f & 128) b->guiRequest(reqW.load(std::memory_order_relaxed), reqH.load(std::memory_order_relaxed));
  if ((f & 64) && guiOn.load(std::memory_order_acquire)) {
    b->guiClose();
    guiOn.store(false, std::memory_order_release);
    dirty.store(true, std::memory_order_release);
    base::postMain([w] {
      if (auto h = w.lock())
        if (h->onGui) h->onGui(false);
    });
  }
  b->tick();
  return guiOn.load(std::memory_order_acquire) || b->needTick();
}

void plugHost::restart() {
  if (!b) return;
  plugBack* back = b.get();
  if (proc && ac) {
    plugProc* p = proc.get();
    underLock(*ac, [this, p, back] {
      p->ready = false;
      audioNow.store(true, std::memory_order_release);
      back->stop();
      audioNow.store(false, std::memory_order_release);
    });
  }
  back->deactivate();
  bool ok = back->activate(sr, quantum);
  if (ok && proc && ac) {
    plugProc* p = proc.get();
    underLock(*ac, [p, back] {
      p->b = back;
      p->ready = true;
    });
  }
}

void plugHost::fresh() {
  if (dead || !b || isCrashed()) return;
  plugHostP self = shared_from_this();
  within(
      [self] {
        self->restart();
        self->lat.store(self->b->latency(), std::memory_order_relaxed);
      },
      off ? hst.waitMs : hst.freshWaitMs);
  if (!proc || !ac) return;
  plugProc* p = proc.get();
  underLock(*ac, [p] {
    int keep = 0;
    for (int i = 0; i < p->np; i++)
      if (p->pend[i].kind == 3) p->pend[keep++] = p->pend[i];
    p->np = keep;
    p->nb = 0;
    p->steady = 0;
  });
}

bool plugPumpAll() {
  bool any = false;
  for (auto& h : openHosts())
    if (h->pump()) any = true;
  keepTicking.store(any, std::memory_order_relaxed);
  return any;
}

// The pump task: after a wake, or every 15 ms while some host wants ticks, one pass.
void startLoop() {
  if (!hst.pumpTask) return;
  std::call_once(loopOnce, [] {
    std::thread([] {
      wakeQ& w = wakeQueue();
      for (;;) {
        {
          std::unique_lock<std::mutex> g(w.mu);
          w.cv.wait_for(g, std::chrono::milliseconds(15), [&w] { return w.set.load(std::memory_order_acquire); });
        }
        bool woke = w.set.exchange(false, std::memory_order_acq_rel);
        if (woke || keepTicking.load(std::memory_order_relaxed)) plugCall([] { plugPumpAll(); });
      }
    }).detach();
  });
}

void tickOn() {
  keepTicking.store(true, std::memory_order_relaxed);
  wakeSend();
}

void wake() { wakeSend(); }

}  // namespace plugins
