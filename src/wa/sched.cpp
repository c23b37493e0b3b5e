// The worker pool: slots of published regions, parking and wake-ups, and running a region.
#include "wa/sched.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "wa/rt.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace wa {

namespace {


// A wake-up signal holding at most one pending wake-up: a futex word set to 1 by the waker.
struct Signal {
  std::atomic<uint32_t> word{0};
  void wake() {
    // release: nothing is handed over through the signal itself, but a worker that wakes must
    // not read the slots before the publisher wrote them; the slot CAS already orders that.
    word.store(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
  void wait() {
    while (word.exchange(0, std::memory_order_acquire) == 0)
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
  }
};

struct Worker {
  // parked: seq_cst on both sides (worker: store parked, then load active; publisher: add to
  // active, then load parked), so at least one of them sees the other and no wake-up is lost.
  std::atomic<bool> parked{false};
  Signal sig;
  // once: a function this worker runs on its own thread at its next look (RunOnWorkers);
  // release by the setter, acquire by the worker's exchange.
  std::atomic<void (*)()> once{nullptr};
};

// Runs what RunOnWorkers left for this worker, inside a guard: a hook that fails must not end
// the worker.
void runOnce(Worker& w) {
  if (w.once.load(std::memory_order_relaxed) == nullptr) return;
  if (auto fn = w.once.exchange(nullptr, std::memory_order_acquire)) {
    try {
      fn();
    } catch (...) {
      AudioError(CurrentFailure());
    }
  }
}

constexpr int kSlots = 64;

struct Pool {
  // slots: the CAS that publishes is acq_rel and readers load with acquire, so a region's reset
  // counters are visible to whoever finds it.
  std::atomic<Region*> slots[kSlots] = {};
  std::atomic<int> hi{0};      // only grows; a stale value only makes a scan look at fewer slots
  std::atomic<int> active{0};  // seq_cst: the other half of the parking handshake
  // Runs under way. seq_cst: the other half of the handshake of a worker that parks while only
  // standing regions are published (an offline render between its runs, see loop).
  std::atomic<int> running{0};
  // work: one up whenever there is new work to take (a region published, a standing region's run
  // begun). seq_cst: a worker that parks while a run is under way reads it before its last look
  // and again after it set its flag, the publisher adds to it and then reads the flags, so either
  // the worker sees the new work or the publisher sees the worker parked (see park).
  std::atomic<uint32_t> work{0};
  // Runs under way of regions that stand published between runs (an offline render's, one driven
  // here): their next run is microseconds away, so a worker out of work keeps looking longer
  // before it parks. A hint (relaxed): it only sets how long a worker spins.
  std::atomic<int> standRuns{0};
  std::vector<std::unique_ptr<Worker>> ws;
  // A real-time render call that is about to hand regions over wakes the workers as it begins
  // (Sched::ahead), so that their wake-up overlaps the work ahead of the first region instead of
  // delaying it. readyUntil: until when (ns) a worker keeps looking for a region rather than
  // park; set by that call, cleared as it ends. ahead: workers still to be woken for it, each
  // woken one waking the next (one wake call on the rendering thread, however many workers).
  // Both only hints (relaxed): a late or missed wake-up costs speed, never a result, as the
  // rendering thread takes every task no worker has taken.
  std::atomic<int64_t> readyUntil{0};
  std::atomic<int> ahead{0};
  // The processor the rendering thread last started a region run on (relaxed: a hint, written
  // only when it changes). A worker that wakes where the rendering thread runs, which has no
  // real-time priority during an export, takes its processor: the kernel places a woken real-time
  // thread on the processor it last ran on whenever the thread running there has none, and the
  // rendering thread then waits behind the worker, which waits for it in turn, until the kernel's
  // balancing moves one of them (seen: hundreds of milliseconds). A worker with nothing to take
  // that finds itself here moves at once (leaveProcessor).
  alignas(64) std::atomic<int> ownerCpu{-1};
};

// startHook: release by the setter, acquire by each worker as it starts (the function it points
// to may have been set up just before).
std::atomic<void (*)()> startHook{nullptr};

bool help(Pool& p, Context* only, bool* seen = nullptr);

// The pool once made (RunOnWorkers must not make one); release by the maker.
std::atomic<Pool*> poolMade{nullptr};

// How long the owner of a region waits for its last tasks before it starts giving its processor
// up between looks (ns): well past a task's usual spread, well inside a quantum.
constexpr int64_t kHeldWait = 200000;

// How long a worker keeps looking while regions stand published but none runs (ns). An offline
// render's next run is usually microseconds away; a longer gap means its rendering thread is busy
// elsewhere or lost its processor, and a real-time worker that spun on would keep the processor
// from every ordinary thread, the rendering thread and other programs included.
constexpr int64_t kStandWait = 100000;

// How long a worker that found nothing left to take in the runs under way keeps looking before it
// parks (ns). Nothing new comes into a run once it has begun (a region's tasks are all dealt as it
// starts; a nested region is published, which wakes a worker): the look only covers the next run
// that starts a moment later (an offline render's next quantum, the next region of this one). A
// run whose last task is long (a reverb's return waiting for the channels, a heavy channel) would
// otherwise have every other worker spin until it ends, quantum after quantum.
constexpr int64_t kRunSpin = 50000;
// The same for runs of an output's render (published for each run, a period apart): their next
// region is the next one of the same quantum at the soonest.
constexpr int64_t kRunSpinLive = 15000;

inline int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The background waits going on (BackgroundWait), and since when the first of them (steady
// clock, ns; 0 when none is). Hints only (relaxed).
std::atomic<int> backgroundWaits{0};
std::atomic<int64_t> backgroundSince{0};

}  // namespace

BackgroundWait::BackgroundWait() {
  if (backgroundWaits.fetch_add(1, std::memory_order_relaxed) == 0) backgroundSince.store(nowNs(), std::memory_order_relaxed);
}

BackgroundWait::~BackgroundWait() {
  if (backgroundWaits.fetch_sub(1, std::memory_order_relaxed) == 1) backgroundSince.store(0, std::memory_order_relaxed);
}

// Leaving the processor out of the thread's own set takes it elsewhere at once; the set is then
// put back as it was, which moves it nowhere.
void leaveProcessor() {
  const int here = sched_getcpu();
  cpu_set_t mine;
  if (here < 0 || sched_getaffinity(0, sizeof mine, &mine) != 0 || !CPU_ISSET(here, &mine) || CPU_COUNT(&mine) < 2)
    return;
  cpu_set_t away = mine;
  CPU_CLR(here, &away);
  if (sched_setaffinity(0, sizeof away, &away) == 0) (void)sched_setaffinity(0, sizeof mine, &mine);
}

namespace {

// Renders one task's sources, then its sinks that are due.
inline void renderTask(const Task& k) {
  for (AudioNode* n : k.srcs) Sched::render(n);
  for (AudioNode* n : k.sinks) Sched::renderSink(n);
}

// Renders one task's sources (and sums its runs) and keeps its recent shortest time.
int64_t timed(Region& r, Task& k) {
  const int64_t t0 = nowNs();
  renderTask(k);
  for (int32_t i : k.runs) Sched::sumRun(r, i);
  const int64_t d = nowNs() - t0;
  // Follows a faster run at once and a slower one by 1/32 a run: a steady rise (a heavier
  // patch) is followed within tens of measured runs, an odd preemption is not.
  k.fast = k.fast == 0 || d < k.fast ? d : k.fast + std::max<int64_t>(1, (d - k.fast) / 32);
  return d;
}

// Starts taking the lines of a run's sum into this processor's cache for writing. The owner read
// the sum last quantum, so each line is shared with its cache, and a write waits for the line to
// be taken away from there; asked for as the task begins, that wait overlaps the rendering of
// the task's sources instead of holding up its sum. Only a hint: it changes no result.
inline void claimLines(const Buf& b) {
#if defined(__x86_64__) || defined(__i386__)
  const char* p = reinterpret_cast<const char*>(&b);
  for (size_t at = 0; at < sizeof(Buf); at += 64) asm volatile("prefetchw (%0)" : : "r"(p + at));
#else
  (void)b;
#endif
}

// Renders task t of a run that renders ahead: r.aheadN quanta from r.aheadQ on the task's own
// clock, each as the context would render it (the sources, the sinks, the always-run nodes and
// then the late stores of its cycles' delays), until a quantum ends in something the next must
// not be rendered ahead of. A task that waits at a gate renders no further than the tasks it
// waits for.
void renderAhead(Region& r, int t) {
  Task& k = r.tasks[size_t(t)];
  Context& c = *r.ctx.load(std::memory_order_relaxed);
  int64_t last = r.aheadQ + r.aheadN - 1;
  const int ng = r.ngates.load(std::memory_order_relaxed);
  for (int g = 0; g < ng; g++)
    if (r.gates[g].task.load(std::memory_order_relaxed) == t)
      for (int u = 0, nt = r.ntasks.load(std::memory_order_relaxed); u < nt; u++)
        if (r.tasks[size_t(u)].then == g) last = std::min(last, r.tasks[size_t(u)].upTo);
  AheadClock& ck = aheadClock;
  ck.c = &c;
  ck.stop = false;
  ck.late = nullptr;
  int64_t q = r.aheadQ;
  try {
    for (; q <= last; q++) {
      ck.q = q;
      ck.frame = r.aheadF + (q - r.aheadQ) * Quantum;
      ck.t0 = double(ck.frame) / c.SampleRate;
      renderTask(k);
      for (AudioNode* n : k.autos) Sched::renderSink(n);
      Sched::lateAhead(c);
      // What a reader outside the task may pull and the task did not: the reader renders it in
      // this quantum, as it would have.
      for (const AudioNode* n : k.reads) ck.stop = ck.stop || !Sched::renderedIn(n, q);
      if (ck.stop) break;
    }
  } catch (...) {
    k.upTo = std::min(q, last);
    ck = {};
    throw;
  }
  k.upTo = std::min(q, last);
  ck = {};
}

// The regions' tasks this thread is rendering (a region nested in a task runs inside it).
thread_local int inTask = 0;
struct InTask {
  InTask() { inTask++; }
  ~InTask() { inTask--; }
};

// Renders task t; in a measured run, returns the time it took (ns). Where the owner sums the
// node's runs itself, it is told the task is done (a failed one too: the owner then raises the
// failure rather than wait for it).
int64_t exec(Region& r, int t) {
  InTask busy;
  int64_t d = 0;
  if (r.aheadN > 1) {
    try {
      renderAhead(r, t);
    } catch (...) {
      bool no = false;
      if (r.fail.compare_exchange_strong(no, true, std::memory_order_relaxed)) r.why = std::current_exception();
    }
    return 0;
  }
  try {
    Task& k = r.tasks[size_t(t)];
    for (int32_t i : k.runs) claimLines(r.sums[size_t(i)]);
    if (r.timing) {
      d = timed(r, k);
    } else {
      renderTask(k);
      for (int32_t i : k.runs) Sched::sumRun(r, i);
    }
  } catch (...) {
    bool no = false;
    if (r.fail.compare_exchange_strong(no, true, std::memory_order_relaxed)) r.why = std::current_exception();
  }
  if (!r.own.empty()) Sched::taskDone(r, t);
  return d;
}

// Wakes one parked worker, if there is one. The compare-and-set makes the waker the only one to
// clear that worker's flag, so each cleared flag is followed by exactly one wake-up.
bool wakeOne(Pool& p) {
  for (auto& w : p.ws) {
    if (!w->parked.load(std::memory_order_seq_cst)) continue;
    bool yes = true;
    if (w->parked.compare_exchange_strong(yes, false, std::memory_order_seq_cst)) {
      w->sig.wake();
      return true;
    }
  }
  return false;
}

// The calling thread's place in the pool: 0 for a thread that runs a region of its own, worker
// w is w + 1.
thread_local int place = 0;
int threadCount = 1;  // workers + 1, set once when the pool is made

// Takes the next task of lane l, or −1 when the lane has none left (or the region does not run).
// The load first keeps a thread that finds the lane spent from taking its line away from the
// lane's own thread.
inline int fromLane(Region& r, int l) {
  Region::Lane& L = r.lanes[l];
  if (L.cur.load(std::memory_order_relaxed) >= L.n.load(std::memory_order_relaxed)) return -1;
  const int c = L.cur.fetch_add(1, std::memory_order_acq_rel);
  if (c >= L.n.load(std::memory_order_relaxed)) return -1;
  return r.order[L.lo.load(std::memory_order_relaxed) + c];
}

// Finds a free task of r and takes it: the thread's own lane first, then the others' in turn from
// the next one on (so that thieves spread out). r may be a stale pointer (see wa/sched.h): only
// its atomics are touched until a task is won.
// mine: whether it came from the thread's own lane.
int claim(Region& r, int me, bool& mine) {
  const int L = r.nlanes.load(std::memory_order_relaxed);
  if (L <= 0) return -1;
  const int own = me % L;
  int t = fromLane(r, own);
  mine = t >= 0;
  if (mine) return t;
  for (int i = 1; i < L; i++) {
    int l = own + i;
    if (l >= L) l -= L;
    if ((t = fromLane(r, l)) >= 0) return t;
  }
  return -1;
}

// Renders the task of a gate this thread has taken, adding its time and cost to d and w.
int runGate(Region& r, const Region::Gate& G, int64_t& d, int64_t& w) {
  const int u = G.task.load(std::memory_order_relaxed);
  d += exec(r, u);
  w += r.tasks[size_t(u)].w;
  return 1;
}

// After a task: when it was the last one a gate waits for, the gate's task renders here if this is
// its home lane's thread, else the gate opens for that thread. The tasks run here (0 or 1) and
// their time and cost.
int passGate(Region& r, int t, int lane, int64_t& d, int64_t& w) {
  const int g = r.tasks[size_t(t)].then;
  if (g < 0) return 0;
  Region::Gate& G = r.gates[g];
  if (G.left.fetch_sub(1, std::memory_order_acq_rel) != 1) return 0;
  if (G.home.load(std::memory_order_relaxed) != lane) {
    G.at.store(nowNs(), std::memory_order_relaxed);
    G.open.store(1, std::memory_order_release);
    return 0;
  }
  G.open.store(2, std::memory_order_relaxed);
  return runGate(r, G, d, w);
}

// Renders the open gates' tasks that this thread may take: those of its home lane, and (the
// owner, waiting) any that has been open for a while. The number run.
constexpr int64_t kGateWait = 3000;  // ns: about a third of a channel's task, the home's next look
int takeOpen(Region& r, int lane, bool owner, int64_t& d, int64_t& w) {
  int ran = 0;
  const int n = r.ngates.load(std::memory_order_relaxed);
  for (int g = 0; g < n && g < Region::MaxGates; g++) {
    Region::Gate& G = r.gates[g];
    if (G.open.load(std::memory_order_acquire) != 1) continue;
    if (G.home.load(std::memory_order_relaxed) != lane &&
        !(owner && nowNs() - G.at.load(std::memory_order_relaxed) >= kGateWait))
      continue;
    int one = 1;
    if (!G.open.compare_exchange_strong(one, 2, std::memory_order_acq_rel)) continue;
    // Taken: the gate opened in this run, so the task's fields are this plan's.
    ran += runGate(r, G, d, w);
  }
  return ran;
}

// Whether a gate homed in this lane has not been taken yet this run: its thread keeps looking.
bool gateDue(const Region& r, int lane) {
  const int n = r.ngates.load(std::memory_order_relaxed);
  for (int g = 0; g < n && g < Region::MaxGates; g++)
    if (r.gates[g].home.load(std::memory_order_relaxed) == lane && r.gates[g].open.load(std::memory_order_relaxed) != 2)
      return true;
  return false;
}

// Before this thread takes another task of its own lane: when the lane is the home of a gate not
// taken yet and the tasks dealt ahead of it (Gate::before) have all been taken, the thread waits
// for the gate to open and renders its task, rather than begin a task that would hold that one
// up: the deal put it where the tasks it waits for are about done (see deal). The lane's other
// tasks are free to any thread out of work meanwhile. The wait is bounded: a gate held up longer
// (a thread that lost its processor) is left to whoever is free when it opens (`late` is then
// set, and the thread waits no more in this drain). The region's own rendering thread mixes
// the runs that are in meanwhile (owner; see Region::own). The number of tasks run (0 or 1),
// with their time and cost.
constexpr int64_t kGateHold = 20000;  // ns: two channels' tasks
int holdForGate(Region& r, int lane, bool owner, bool& late, int64_t& d, int64_t& w) {
  const int n = r.ngates.load(std::memory_order_relaxed);
  const int cur = r.lanes[lane].cur.load(std::memory_order_relaxed);
  if (cur >= Region::idle / 2) return 0;  // the region is not running
  for (int g = 0; g < n && g < Region::MaxGates; g++) {
    Region::Gate& G = r.gates[g];
    if (G.home.load(std::memory_order_relaxed) != lane || cur < G.before.load(std::memory_order_relaxed)) continue;
    const int64_t t0 = nowNs();
    for (int i = 1;; i++) {
      int o = G.open.load(std::memory_order_acquire);
      if (o == 2) break;
      if (o == 1) {
        if (G.open.compare_exchange_strong(o, 2, std::memory_order_acq_rel)) return runGate(r, G, d, w);
        break;
      }
      if (owner && !r.own.empty() && r.aheadN == 1 && Sched::premixOwn(r, false)) continue;
      relax();
      if ((i & 31) == 0 && nowNs() - t0 > kGateHold) {
        late = true;
        return 0;
      }
    }
  }
  return 0;
}

// Runs tasks of r on this thread until none is left to take; the number run is added to `done`
// once. The first task won wakes another parked worker when the region has more lanes than
// threads at work: the rendering thread itself makes one wake call per region however many tasks
// it has (a wake costs tens of microseconds in a virtual machine, and the woken thread may take
// the waker's processor). A gate homed in the thread's lane is looked at as it begins and after
// each task of its own lane (holdForGate).
// A measured run also keeps how long after the run's start each lane's own thread began on it.
// owner: the thread that runs the region (runRegion), the only one that may mix its runs.
int drain(Pool* p, Region& r, bool chain, bool owner = false) {
  int ran = 0;
  bool mine = false, late = false, held = r.ngates.load(std::memory_order_relaxed) == 0;
  const int L = r.nlanes.load(std::memory_order_relaxed);
  const int lane = L > 0 ? place % L : 0;
  auto note = [&](int64_t d, int64_t w) {
    if (!r.timing) return;
    Region::Lane& own = r.lanes[lane];
    own.busy.fetch_add(d, std::memory_order_relaxed);
    own.cost.fetch_add(w, std::memory_order_relaxed);
    own.end.store(nowNs() - r.t0, std::memory_order_relaxed);
  };
  for (;;) {
    if (!held && !late && L > 0) {
      held = true;
      int64_t d = 0, w = 0;
      if (const int k = holdForGate(r, lane, owner, late, d, w)) {
        ran += k;
        note(d, w);
      }
    }
    const int t = claim(r, place, mine);
    if (t < 0) break;
    if (ran == 0 && chain && p) wakeOne(*p);
    int64_t d = exec(r, t), w = r.tasks[size_t(t)].w;
    ran++;
    ran += passGate(r, t, lane, d, w);
    ran += takeOpen(r, lane, false, d, w);
    if (mine) {
      note(d, w);
      held = false;  // another look once this thread's lane has moved on (its gate may be due now)
    }
  }
  {
    int64_t d = 0, w = 0;
    ran += takeOpen(r, lane, false, d, w);
  }
  if (ran) r.done.fetch_add(ran, std::memory_order_release);
  return ran;
}

// The region runs this thread found spent, newest last (see Region::epoch). A few suffice: more
// than that many regions at once are rare, and forgetting one only costs another look.
struct Dry {
  const Region* r = nullptr;
  uint32_t epoch = 0;
};
thread_local Dry dry[4];
thread_local unsigned dryAt = 0;

// A region run with a gate homed in this thread's lane that has not opened yet (see help).
thread_local Dry home;

// Renders the task of the gate that `home` names once it opens; whether it did. The flag alone is
// looked at meanwhile, not the lanes' cursors.
bool homeGate() {
  Region* r = const_cast<Region*>(home.r);
  if (!r) return false;
  const int L = r->nlanes.load(std::memory_order_relaxed);
  if (!r->running.load(std::memory_order_acquire) || r->epoch.load(std::memory_order_acquire) != home.epoch || L <= 0) {
    home = {};
    return false;
  }
  int64_t d = 0, w = 0;
  if (const int k = takeOpen(*r, place % L, false, d, w)) {
    r->done.fetch_add(k, std::memory_order_release);
    home = {};
    return true;
  }
  if (!gateDue(*r, place % L)) home = {};
  return false;
}

// seen: set when some region was running (its lanes may all be spent).
bool help(Pool& p, Context* only, bool* seen) {
  if (home.r && homeGate()) return true;
  const int h = p.hi.load(std::memory_order_acquire);
  for (int pass = 0; pass < 2; pass++) {
    for (int i = 0; i < h; i++) {
      Region* r = p.slots[i].load(std::memory_order_acquire);
      if (!r) continue;
      if (only) {
        if (r->ctx.load(std::memory_order_relaxed) != only) continue;
      } else if (r->offline.load(std::memory_order_relaxed) != (pass == 1)) {
        continue;
      }
      if (!r->running.load(std::memory_order_acquire)) continue;
      if (seen) *seen = true;
      // Acquire: a thread that reads this run's number sees the run's reset cursors, so a spent
      // look after it means every lane of the run is spent.
      const uint32_t e = r->epoch.load(std::memory_order_acquire);
      bool spent = false;
      for (const Dry& d : dry) spent = spent || (d.r == r && d.epoch == e);
      if (spent) continue;
      if (drain(&p, *r, only == nullptr) > 0) return true;
      // A gate homed in this thread's lane may still open: its flag is looked at until then.
      if (r->ngates.load(std::memory_order_relaxed) > 0) {
        const int L = r->nlanes.load(std::memory_order_relaxed);
        if (L > 0 && gateDue(*r, place % L)) home = {r, e};
      }
      dry[dryAt++ % 4] = {r, e};
    }
    if (only) break;  // one context: no second pass needed
  }
  return false;
}

// Parks the worker until it is woken, unless `more` (read after the flag is set) says there is
// something to look at after all: the worker sets its flag, then looks; a waker changes what `more`
// reads, then clears a set flag and wakes (wakeOne), so that one of them sees the other and no
// wake-up is lost. A function left meanwhile by RunOnWorkers is run before the worker sleeps (its
// setter may have found the flag still clear and sent no wake-up). Whether it slept.
template <class More>
bool park(Pool& p, Worker& w, More more) {
  w.parked.store(true, std::memory_order_seq_cst);
  if (more() || w.once.load(std::memory_order_seq_cst) != nullptr) {
    bool yes = true;
    if (w.parked.compare_exchange_strong(yes, false, std::memory_order_seq_cst)) return false;
  }
  w.sig.wait();
  // Woken ahead of a real-time call's regions: the next parked worker is woken from here, off
  // the rendering thread.
  if (p.ahead.load(std::memory_order_relaxed) > 0 && p.ahead.fetch_sub(1, std::memory_order_relaxed) > 1) wakeOne(p);
  return true;
}

void loop(Pool& p, Worker& w, int index) {
  place = index + 1;
  RenderScope fz;  // workers render like the output thread: denormals flushed, no allocation
  if (auto hook = startHook.load(std::memory_order_acquire)) {
    try {
      hook();
    } catch (...) {
      AudioError(CurrentFailure());
    }
  }
  using clk = std::chrono::steady_clock;
  int64_t standIdle = 0;  // since when only standing regions were found, none running (0: not so)
  int64_t runIdle = 0;    // since when a run was under way with nothing to take (0: not so)
  for (;;) {
    runOnce(w);
    if (p.active.load(std::memory_order_acquire) > 0) {
      bool seen = false;
      if (help(p, nullptr, &seen)) {
        standIdle = runIdle = 0;
        continue;
      }
      if (seen) {
        standIdle = 0;
        const int64_t now = nowNs();
        if (runIdle == 0) {
          runIdle = now;
        } else if (now - runIdle > (p.standRuns.load(std::memory_order_relaxed) > 0 ? kRunSpin : kRunSpinLive) && !home.r) {
          // Every run under way has all its tasks taken: parks until new work is published (a
          // region, or a standing region's next run), after one more look that the count of it
          // covers. A gate homed here keeps the worker looking: it is about to open.
          runIdle = 0;
          const uint32_t mark = p.work.load(std::memory_order_seq_cst);
          if (help(p, nullptr, nullptr)) continue;
          park(p, w, [&] { return p.work.load(std::memory_order_seq_cst) != mark; });
          continue;
        } else if (now - runIdle > kHeldWait) {
          // Held by its gate past the wait: the task it waits for is on a thread that lost its
          // processor, which a real-time worker spinning on would keep out. A short sleep now
          // and then lets it in (the rendering thread does the same, see runRegion).
          timespec ts{0, 20000};
          nanosleep(&ts, nullptr);
        }
      } else {
        runIdle = 0;
        if (standIdle == 0) {
          standIdle = nowNs();
        } else if (nowNs() - standIdle > kStandWait) {
          // Parks until a run starts (runRegion wakes one worker, and each that takes a task
          // wakes the next); the same handshake as below, on the count of runs.
          standIdle = 0;
          park(p, w, [&] { return p.running.load(std::memory_order_seq_cst) > 0; });
          continue;
        }
      }
      // Running but nothing left to take: wait a moment before looking again, rather than keep
      // the regions' counters bouncing between processors while their tasks finish. Published
      // and not running (an offline render's region between its runs): look again soon, the
      // next run is a few microseconds away.
      for (int i = 0, n = seen ? 32 : 1; i < n; i++) relax();
      if (seen) {
        // The rendering thread lost its processor to this one (see Pool::ownerCpu): this one moves.
        if (sched_getcpu() == p.ownerCpu.load(std::memory_order_relaxed)) leaveProcessor();
        // A render waits for a background thread, which may be the one this thread keeps out.
        const int64_t since = backgroundSince.load(std::memory_order_relaxed);
        if (since != 0 && nowNs() - since > kHeldWait) {
          timespec ts{0, 20000};
          nanosleep(&ts, nullptr);
        }
      }
      // Still published: another look at once, without the clock reads of the wait below.
      if (p.active.load(std::memory_order_acquire) > 0) continue;
    }
    runIdle = 0;
    bool got = false;
    const auto t0 = clk::now();
    for (int i = 1;; i++) {
      if (p.active.load(std::memory_order_acquire) > 0) {
        got = true;
        break;
      }
      relax();
      // Past a short look after its last run, a worker looks on only while a real-time call that
      // woke it ahead is under way (bounded by that call, see Sched::ahead), then parks.
      if ((i & 127) == 0 && ((clk::now() - t0 > std::chrono::nanoseconds(60000) &&
                              nowNs() >= p.readyUntil.load(std::memory_order_relaxed)) ||
                             w.once.load(std::memory_order_relaxed) != nullptr))
        break;
    }
    if (got) continue;
    park(p, w, [&] { return p.active.load(std::memory_order_seq_cst) > 0; });
  }
}

int processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return int(std::thread::hardware_concurrency());
}

Pool* getPool() {
  // Made once, on first use, and kept for the whole process: workers never end, so the pool is
  // never destroyed (a static object would join running threads at exit).
  static Pool* const pool = []() -> Pool* {
    const int n = workerCount(processors());
    if (n == 0) return nullptr;
    auto* p = new Pool;
    for (int i = 0; i < n; i++) p->ws.push_back(std::make_unique<Worker>());
    threadCount = n + 1;
    for (int i = 0; i < n; i++) std::thread([p, i, w = p->ws[size_t(i)].get()] { loop(*p, *w, i); }).detach();
    poolMade.store(p, std::memory_order_release);
    return p;
  }();
  return pool;
}

int publish(Pool& p, Region& r) {
  int slot = -1;
  for (int i = 0; i < kSlots; i++) {
    Region* none = nullptr;
    if (p.slots[i].compare_exchange_strong(none, &r, std::memory_order_acq_rel)) {
      slot = i;
      break;
    }
  }
  if (slot < 0) return -1;
  int h = p.hi.load(std::memory_order_relaxed);
  while (h < slot + 1 && !p.hi.compare_exchange_weak(h, slot + 1, std::memory_order_release)) {
  }
  p.active.fetch_add(1, std::memory_order_seq_cst);
  p.work.fetch_add(1, std::memory_order_seq_cst);
  // One parked worker is woken here; each worker that takes a task while more are left wakes the
  // next (see drain), until every task has a thread or no worker is parked.
  if (r.ntasks.load(std::memory_order_relaxed) > 1) wakeOne(p);
  return slot;
}

// Takes a region out of its slot again; its workers may park once no region is left.
void unpublish(Pool& p, Region& r, int slot) {
  p.slots[slot].store(nullptr, std::memory_order_release);
  p.active.fetch_sub(1, std::memory_order_seq_cst);
  r.standing = -1;
}

}  // namespace

int workerCount(int procs) {
  if (procs <= 2) return 0;
  return std::min(procs - 2, 12);
}

int poolWorkers() {
  Pool* p = getPool();
  return p ? int(p->ws.size()) : 0;
}

void SetWorkerStartHook(void (*fn)()) {
  startHook.store(fn, std::memory_order_release);
  // Workers already running (the pool starts with the first plan) get it now instead.
  if (fn) RunOnWorkers(fn);
}

int RunOnWorkers(void (*fn)()) {
  if (!fn) return 0;
  Pool* p = poolMade.load(std::memory_order_acquire);
  if (!p) return 0;
  for (auto& w : p->ws) {
    w->once.store(fn, std::memory_order_seq_cst);
    bool yes = true;
    if (w->parked.compare_exchange_strong(yes, false, std::memory_order_seq_cst)) w->sig.wake();
  }
  return int(p->ws.size());
}

namespace {

// The region on its own thread, in task order: the same bits as on the pool. As there, a failing
// task does not stop the others; the first failure is raised once all have run.
void runHere(Region& r, int n) {
  std::exception_ptr why;
  for (int t = 0; t < n; t++) {
    try {
      // Untimed: the wall time of the whole run is measured instead, and a clock read per task
      // costs as much as a small task.
      renderTask(r.tasks[size_t(t)]);
    } catch (...) {
      if (!why) why = std::current_exception();
    }
  }
  if (why) std::rethrow_exception(why);
}

}  // namespace

namespace {

constexpr uint32_t kTimeEvery = 8;      // one run in this many measures its tasks
constexpr uint32_t kMoveEvery = 8;      // measured runs between looks at the deal

// The deal of the tasks to lanes, heaviest first, each to the lane with the least work so far:
// lane[t] for each of the n tasks of the lanes, and after them the home lane of each gate's task,
// dealt among them (see Region::Gate). key: a task's weight. A task that a gate's task waits for
// counts that one's weight too in the order (not in the lane's load): it is dealt early and comes
// early in its lane, so that the waiting task starts early. A gate's task cannot start before the
// last of the tasks it waits for is done: it goes to the lane that is free soonest after that
// (of two as soon, the one with more work before it, which leaves less idle), and before[g] is
// the number of that lane's tasks dealt ahead of it, which its thread runs before it waits for
// the gate (see holdForGate). sorted: the n tasks and the gates (n + g for gate g) in the order
// dealt.
template <class Key>
void deal(const Region& r, int n, int L, Key key, int* sorted, int* lane, int* before) {
  const int gates = r.ngates.load(std::memory_order_relaxed);
  auto of = [&](int i) { return i < n ? i : r.gates[i - n].task.load(std::memory_order_relaxed); };
  auto first = [&](int i) {
    const int g = i < n ? r.tasks[size_t(i)].then : -1;
    return key(of(i)) + (g >= 0 ? key(r.gates[g].task.load(std::memory_order_relaxed)) : 0);
  };
  for (int t = 0; t < n + gates; t++) {
    int j = t;
    for (; j > 0 && first(sorted[j - 1]) < first(t); j--) sorted[j] = sorted[j - 1];
    sorted[j] = t;
  }
  int64_t load[Region::MaxLanes] = {};
  int count[Region::MaxLanes] = {};
  // By gate: the tasks it waits for not dealt yet, and when those dealt are done by the lanes'
  // loads. A gate is dealt as soon as the last of them is.
  int64_t ready[Region::MaxGates] = {};
  int left[Region::MaxGates] = {};
  bool dealt[Region::MaxGates] = {};
  for (int t = 0; t < n; t++)
    if (const int g = r.tasks[size_t(t)].then; g >= 0 && g < Region::MaxGates) left[g]++;
  auto dealGate = [&](int g) {
    dealt[g] = true;
    int best = 0;
    for (int l = 1; l < L; l++) {
      const int64_t a = std::max(load[l], ready[g]), b = std::max(load[best], ready[g]);
      if (a < b || (a == b && load[l] > load[best])) best = l;
    }
    before[g] = count[best];
    load[best] = std::max(load[best], ready[g]) + key(of(n + g));
    lane[n + g] = best;
  };
  for (int i = 0; i < n + gates; i++) {
    const int t = sorted[i];
    if (t >= n) {
      if (!dealt[t - n] && left[t - n] == 0) dealGate(t - n);  // one that waits for none
      continue;
    }
    int best = 0;
    for (int l = 1; l < L; l++)
      if (load[l] < load[best]) best = l;
    lane[t] = best;
    load[best] += key(t);
    count[best]++;
    const int g = r.tasks[size_t(t)].then;
    if (g >= 0 && g < Region::MaxGates) {
      ready[g] = std::max(ready[g], load[best]);
      if (--left[g] == 0) dealGate(g);
    }
  }
}

// Writes a deal into the lanes: each lane's tasks in the deal's order (heaviest first).
// sorted: m entries, the n tasks among them (an entry of n or more is a gate's, see deal).
void apply(Region& r, int n, int m, int L, const int* sorted, const int* lane) {
  int at = 0;
  for (int l = 0; l < L; l++) {
    r.lanes[l].lo.store(at, std::memory_order_relaxed);
    int k = 0;
    for (int i = 0; i < m; i++)
      if (sorted[i] < n && lane[sorted[i]] == l) {
        r.order[at + k] = sorted[i];
        k++;
      }
    r.lanes[l].n.store(k, std::memory_order_relaxed);
    at += k;
  }
  for (int l = L; l < Region::MaxLanes; l++) r.lanes[l].n.store(0, std::memory_order_relaxed);
}

// Takes a measured run's lane times into the owner's running view of each lane: when its own
// thread is done with it and its pace, each following the runs a quarter of the way. A lane
// whose thread ran none of its tasks counts as done as late as the latest lane; a run that took
// more than twice the lane's usual time (a thread that lost its processor for a moment) counts
// as twice.
void noteLanes(Region& r, int L) {
  int64_t late = 0;
  for (int l = 0; l < L; l++) late = std::max(late, r.lanes[l].end.load(std::memory_order_relaxed));
  for (int l = 0; l < L; l++) {
    const Region::Lane& x = r.lanes[l];
    if (x.n.load(std::memory_order_relaxed) == 0) {
      r.laneEnd[l] = r.lanePace[l] = 0;
      continue;
    }
    const int64_t e = x.end.load(std::memory_order_relaxed);
    if (e < 0 && late < 0) continue;  // no lane's thread ran its own tasks: nothing learnt
    int64_t& E = r.laneEnd[l];
    const int64_t got = e < 0 ? late : E > 0 ? std::min(e, 2 * E) : e;
    E = E == 0 ? got : E + (got - E) / 4;
    const int64_t c = x.cost.load(std::memory_order_relaxed);
    if (e < 0 || c <= 0) continue;
    int64_t& P = r.lanePace[l];
    const int64_t pace = 16 * x.busy.load(std::memory_order_relaxed) / c;
    P = P == 0 ? pace : P + (std::min(pace, 2 * P) - P) / 4;
  }
}

}  // namespace

void spreadTasks(Region& r, int lanes) {
  const int n = std::min(r.ntasks.load(std::memory_order_relaxed) - r.ngates.load(std::memory_order_relaxed), Region::MaxTasks);
  const int L = std::clamp(lanes, 1, Region::MaxLanes);
  bool measured = n > 0;
  for (int t = 0; t < n; t++) measured = measured && r.tasks[size_t(t)].fast > 0;
  int sorted[Region::MaxTasks], lane[Region::MaxTasks], before[Region::MaxGates] = {};
  if (measured)
    deal(r, n, L, [&r](int t) { return r.tasks[size_t(t)].fast; }, sorted, lane, before);
  else
    deal(r, n, L, [&r](int t) { return r.tasks[size_t(t)].w; }, sorted, lane, before);
  const int gates = r.ngates.load(std::memory_order_relaxed);
  apply(r, n, n + gates, L, sorted, lane);
  for (int g = 0; g < gates && g < Region::MaxGates; g++) {
    r.gates[g].home.store(lane[n + g], std::memory_order_relaxed);
    r.gates[g].before.store(before[g], std::memory_order_relaxed);
  }
  for (int l = 0; l < Region::MaxLanes; l++) r.laneEnd[l] = r.lanePace[l] = 0;
  r.nlanes.store(L, std::memory_order_relaxed);
  for (int l = 0; l < Region::MaxLanes; l++) r.lanes[l].cur.store(Region::idle, std::memory_order_relaxed);
}

namespace {
// About what a task costs the first time it renders on another processor (ns): its branch's
// records, states and buffers come from the cache of the one that rendered it last.
constexpr int64_t kMoveCost = 2000;
}  // namespace

// Moves the last task of the lane that is done latest to the lane done first, while the lanes'
// paces say that ends the region markedly sooner; a few moves at most, and only then: each move
// takes a branch to another processor's cache. The lanes' threads differ in speed (a busy host
// shares processors unevenly, and the workers begin a moment after this thread), so a deal even
// by cost is not even by time.
void moveTasks(Region& r, int L) {
  const int n = std::min(r.ntasks.load(std::memory_order_relaxed) - r.ngates.load(std::memory_order_relaxed), Region::MaxTasks);
  // Lanes without tasks (fewer tasks than threads) take no part: they are not known.
  for (int l = 0; l < L; l++)
    if (r.lanes[l].n.load(std::memory_order_relaxed) > 0 && (r.laneEnd[l] <= 0 || r.lanePace[l] <= 0)) return;
  int seq[Region::MaxTasks], lane[Region::MaxTasks];
  for (int move = 0; move < 4; move++) {
    int hi = -1, lo = -1;
    for (int l = 0; l < L; l++) {
      if (r.lanes[l].n.load(std::memory_order_relaxed) == 0) continue;
      if (hi < 0 || r.laneEnd[l] > r.laneEnd[hi]) hi = l;
      if (lo < 0 || r.laneEnd[l] < r.laneEnd[lo]) lo = l;
    }
    if (hi < 0 || hi == lo) break;
    const int k = r.lanes[hi].n.load(std::memory_order_relaxed);
    if (k <= 1) break;  // its only task would only make another lane the latest
    const int t = r.order[r.lanes[hi].lo.load(std::memory_order_relaxed) + k - 1];
    const int64_t w = r.tasks[size_t(t)].w;
    const int64_t toLo = r.laneEnd[lo] + r.lanePace[lo] * w / 16;
    const int64_t toHi = r.laneEnd[hi] - r.lanePace[hi] * w / 16;
    if (std::max(toLo, toHi) >= r.laneEnd[hi] - std::max(r.laneEnd[hi] / 8, kMoveCost)) break;
    // The lanes in their order, the moved task last in its new one.
    int m = 0;
    for (int l = 0; l < L; l++) {
      const int from = r.lanes[l].lo.load(std::memory_order_relaxed), cnt = r.lanes[l].n.load(std::memory_order_relaxed);
      for (int i = from; i < from + cnt; i++) {
        const int x = r.order[i];
        if (x == t) continue;
        seq[m++] = x;
        lane[x] = l;
      }
    }
    seq[m++] = t;
    lane[t] = lo;
    if (m != n) break;  // cannot happen: every task is in one lane
    apply(r, n, n, L, seq, lane);
    // A gate homed in the late lane waits behind one task fewer when that one was ahead of it.
    for (int g = 0; g < r.ngates.load(std::memory_order_relaxed) && g < Region::MaxGates; g++) {
      Region::Gate& G = r.gates[g];
      if (G.home.load(std::memory_order_relaxed) == hi && G.before.load(std::memory_order_relaxed) > k - 1)
        G.before.store(k - 1, std::memory_order_relaxed);
    }
    r.laneEnd[lo] = toLo;
    r.laneEnd[hi] = toHi;
  }
}

void runRegion(Region& r) {
  Pool* p = getPool();
  const int n = std::min(r.ntasks.load(std::memory_order_relaxed), Region::MaxTasks);
  // The quantum's judgement (Sched::turn) may keep the regions here: the same bits either way.
  Context* own = r.ctx.load(std::memory_order_relaxed);
  // Every task has rendered this quantum ahead already: what it kept is read back here. A region
  // nested in a task rendered ahead renders on that task's thread, whose clock the workers do not
  // have (its tasks are light there most of all: a return's input, whose channels its task waited
  // for).
  const int64_t q = Sched::quantumOf(*own);
  if (!Sched::onPool(*own) || q <= r.coverTo || aheadClock.c) {
    runHere(r, n);
    return;
  }
  r.done.store(0, std::memory_order_relaxed);
  r.fail.store(false, std::memory_order_relaxed);
  r.why = nullptr;
  // A render the caller drives (an export) hands the tasks several quanta at once where that
  // renders the same (Region::ahead): one hand-over, and one wait for the slowest thread, in
  // that many quanta instead of in each.
  r.aheadN = r.ahead && place == 0 && inTask == 0 ? std::min(Sched::aheadQuanta(*own), Keep::Slots) : 1;
  if (r.aheadN < 1) r.aheadN = 1;
  if (r.aheadN > 1) {
    r.aheadQ = q;
    r.aheadF = Sched::frameOf(*own);
    for (Task& k : r.tasks) k.upTo = q - 1;
  }
  const int64_t began = r.aheadN > 1 ? nowNs() : 0;
  r.timing = r.aheadN == 1 && r.sampled++ % kTimeEvery == 0;
  const int L = r.nlanes.load(std::memory_order_relaxed);
  if (r.timing) {
    r.t0 = nowNs();
    for (int l = 0; l < L; l++) {
      r.lanes[l].end.store(-1, std::memory_order_relaxed);
      r.lanes[l].busy.store(0, std::memory_order_relaxed);
      r.lanes[l].cost.store(0, std::memory_order_relaxed);
    }
  }
  const int gates = r.ngates.load(std::memory_order_relaxed);
  for (int g = 0; g < gates; g++) {
    r.gates[g].left.store(r.gates[g].need.load(std::memory_order_relaxed), std::memory_order_relaxed);
    r.gates[g].open.store(0, std::memory_order_relaxed);
  }
  for (int l = 0; l < L; l++) r.lanes[l].cur.store(0, std::memory_order_release);
  r.epoch.store(r.epoch.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  r.running.store(true, std::memory_order_release);
  // An offline render's rendering thread leaves its regions published from one run to the next
  // (until Sched::standDown): a run then starts with plain stores that the workers, looking at
  // the region all the while, see at once, instead of with the compare-and-set and the count
  // every worker reads (each a wait for the other processors' copies of a line), and ends
  // without them. So does a real-time render driven at full speed (Context::RenderHere, which
  // stands them down as it ends). An output's quanta are a period apart: its workers must be free
  // to park between them, so it publishes each run.
  const bool stand = place == 0 && Sched::stands(*own);
  if (place == 0 && p) {
    thread_local int cpuWas = -1;
    const int cpu = sched_getcpu();
    if (cpu != cpuWas) {
      cpuWas = cpu;
      p->ownerCpu.store(cpu, std::memory_order_relaxed);
    }
  }
  const int slot = r.standing >= 0 ? r.standing : p ? publish(*p, r) : -1;
  if (slot < 0) {
    // Every slot taken (many renders at once): this thread renders the tasks in order.
    r.running.store(false, std::memory_order_relaxed);
    for (int l = 0; l < L; l++) r.lanes[l].cur.store(Region::idle, std::memory_order_relaxed);
    runHere(r, n);
    return;
  }
  r.mixAt = r.fetchAt = 0;
  if (stand) p->standRuns.fetch_add(1, std::memory_order_relaxed);
  p->running.fetch_add(1, std::memory_order_seq_cst);
  // A standing region's run starts without a publish, and its workers may have parked since its
  // last run (see loop): one is woken as publish would.
  if (r.standing >= 0 && n > 1) {
    p->work.fetch_add(1, std::memory_order_seq_cst);
    wakeOne(*p);
  }
  drain(nullptr, r, false, true);
  // A task still out is held by a thread that lost its processor, most likely to a thread of
  // higher priority: past a short wait this thread gives its own processor up now and then (a
  // short sleep), so that the scheduler can move the held thread here to finish; spinning on would
  // keep it out (a real-time thread spinning was seen to hold a quantum up for most of a second).
  const int64_t w0 = nowNs();
  for (int i = 1; r.done.load(std::memory_order_acquire) < n; i++) {
    if (gates > 0) {
      int64_t d = 0, w = 0;
      if (const int k = takeOpen(r, L > 0 ? place % L : 0, true, d, w)) {
        r.done.fetch_add(k, std::memory_order_release);
        continue;
      }
    }
    if (help(*p, own) || (r.aheadN == 1 && !r.runs.empty() && Sched::premix(r)) ||
        (r.aheadN == 1 && !r.own.empty() && Sched::premixOwn(r, false)))
      continue;
    relax();
    if ((i & 63) == 0 && nowNs() - w0 > kHeldWait) {
      timespec ts{0, 20000};
      nanosleep(&ts, nullptr);
    }
  }
  if (r.aheadN > 1) {
    int64_t lo = r.aheadQ + r.aheadN - 1, hi = r.aheadQ;
    for (int t = 0; t < n; t++) {
      lo = std::min(lo, r.tasks[size_t(t)].upTo);
      hi = std::max(hi, r.tasks[size_t(t)].upTo);
    }
    r.coverTo = lo;
    Sched::aheadRan(*own, hi, nowNs() - began, int(hi - q + 1));
  } else if (!r.own.empty()) {
    if (!r.fail.load(std::memory_order_relaxed)) Sched::premixOwn(r, true);
  } else if (r.runs.empty()) {
    for (int t = 0; t < n; t++)
      for (const AudioNode* s : r.tasks[size_t(t)].srcs) Sched::prefetchOut(s);
  } else if (!r.fail.load(std::memory_order_relaxed)) {
    Sched::premix(r);
    Sched::sumsMade(r, *own);
  }
  // A nested region runs on whichever thread runs its task: one left published by the rendering
  // thread may end its next run on a worker, which gives it up.
  if (stand) {
    r.standing = slot;
  } else {
    unpublish(*p, r, slot);
  }
  r.running.store(false, std::memory_order_relaxed);
  p->running.fetch_sub(1, std::memory_order_relaxed);
  if (stand) p->standRuns.fetch_sub(1, std::memory_order_relaxed);
  // Every cursor is past its lane now; `idle` keeps it there whatever the lanes become.
  for (int l = 0; l < L; l++) r.lanes[l].cur.store(Region::idle, std::memory_order_relaxed);
  // Now and then, after a measured run, a task or a few move to another lane when the lanes'
  // measured times say the region would end markedly sooner. Rarely, and only for a clear gain:
  // each move takes a branch to another processor's cache.
  if (r.timing) {
    noteLanes(r, L);
    if (++r.timedRuns % kMoveEvery == 0) moveTasks(r, L);
  }
  const bool ahead = r.aheadN > 1;
  r.aheadN = 1;
  if (r.fail.load(std::memory_order_relaxed)) std::rethrow_exception(r.why);
  // This quantum's outputs, from what the tasks kept.
  if (ahead) runHere(r, n);
}

void Sched::standDown(Plan& plan) {
  Pool* p = poolMade.load(std::memory_order_acquire);
  if (!p) return;
  for (Region* r : plan.regions) {
    if (r->standing >= 0) unpublish(*p, *r, r->standing);
  }
}

// ---- the graveyard of regions whose planner died ----

namespace {
std::mutex graveMu;
std::vector<Region*>* grave() {
  static auto* g = new std::vector<Region*>();  // lives as long as stale pointers might
  return g;
}
}  // namespace

Region* newRegion() {
  std::lock_guard<std::mutex> g(graveMu);
  if (!grave()->empty()) {
    Region* r = grave()->back();
    grave()->pop_back();
    return r;
  }
  return new Region;
}

Planner::~Planner() {
  // None is left published (each render call gives its regions up as it ends); should one be, a
  // shell taken from the graveyard must not think it is.
  for (Plan& p : plans) Sched::standDown(p);
  std::lock_guard<std::mutex> g(graveMu);
  for (Plan& p : plans)
    for (Region* r : p.regions) {
      r->ntasks.store(0, std::memory_order_relaxed);
      r->nlanes.store(0, std::memory_order_relaxed);
      r->tasks.clear();
      r->runs.clear();
      r->own.clear();
      r->node = nullptr;
      r->ctx.store(nullptr, std::memory_order_relaxed);
      grave()->push_back(r);
    }
}

void Sched::setPinned(Context& c, bool on) {
  Context::EditLock g(c);
  c.pinned = on;
  c.gen.fetch_add(1, std::memory_order_relaxed);
}

void Sched::setSerial(Context& c, bool on) {
  Context::EditLock g(c);
  c.serial = on;
  c.gen.fetch_add(1, std::memory_order_relaxed);
}

// ---- whether the pool pays, by whole quanta ----
//
// Handing tasks over pays only while the threads that take them run, and only when the work they
// take off this thread outweighs the hand-over: the wake-ups, the outputs read back from other
// processors' caches, the prefetch trail a serial quantum keeps. On a busy machine a worker
// without real-time priority can lose its processor while it holds a task, and the quantum then
// waits for it for a whole time slice. So the pool is judged by rounds of quanta, stalls
// included, against what a quantum here costs (measured on the quanta rendered here: those
// before a plan is taken up, the rounds here that follow a loss, and a round here now and then).
// When the pool's recent time per quantum is no better, the regions render here for a while and
// the pool is tried again. A real-time render measures here only where that cannot cost it its
// budget. The output is the same either way.
//
// A real-time render is judged by its worst quanta as well, since one late callback is a dropout:
// a graph that renders here in a quarter of the budget stays here (the pool would only make its
// callbacks shorter, and a worker that loses its processor while it holds a task, as a virtual
// machine's host may take one for milliseconds, costs the callback all of that), and a quantum on
// the pool that takes a quarter of the budget longer than one here loses the round at once where
// rendering here fits the budget.

namespace {
constexpr uint32_t kRound = 32;  // quanta per judgement: long enough to count the stalls in
constexpr uint32_t kKnown = 8;   // quanta here before their mean is trusted
constexpr int64_t kLightShare = 4;  // a real-time graph this many times under its budget stays here
constexpr uint32_t kWarm = 2;       // quanta of a round on the pool that are not weighed
// Quanta of a look here now and then while the pool wins: the mean here follows each a quarter
// of the way, so these bring it nine tenths of the way to what a quantum here costs now. A whole
// round would cost the pool's gain over it (seen: a few per cent of a minute's offline render).
constexpr uint32_t kProbe = 8;

// A real-time graph that renders here well within its budget.
bool light(const PlanJudge& j, int64_t budget) {
  return budget > 0 && j.soloN >= kKnown && j.soloMean * kLightShare <= budget;
}

// The pool loses a round: here for a round, then twice as long after each round that lost again,
// up to 64 rounds, so that a pool that keeps losing costs a few per cent at most.
void lose(PlanJudge& j) {
  j.gap = j.lost ? std::min<uint32_t>(2 * j.gap, 64) : 1;
  j.lost = j.solo = true;
  j.probe = false;
  j.runs = 0;
  j.wall = 0;
}
}

int64_t Sched::now() { return nowNs(); }

void judgeAfresh(PlanJudge& j, bool pinned, bool offline) {
  // The graph changes all the time while a song plays (notes start and end sources), and each
  // change brings a new plan that differs little from the last: the judgement carries on. Were
  // it to start over, a pool that loses would be tried again at every change and cost a stall
  // each time. Only an offline render that has not rendered here yet measures a round here first.
  if (offline && !pinned && j.soloN < kKnown) {
    j.solo = true;
    j.probe = false;
    j.runs = 0;
    j.gap = 1;
  }
}

bool judgeTurn(const PlanJudge& j, bool pinned) { return pinned || !j.solo; }

void judgeQuantum(PlanJudge& j, bool pooled, bool regions, bool pinned, int64_t budget, int threads, int64_t ns) {
  if (regions && pooled) {
    j.pooledQ++;
    j.pooledNs += ns;
    if (j.soloN >= kKnown && ns > 4 * j.soloMean) j.stalls++;
  } else if (regions) {
    j.hereQ++;
    j.hereNs += ns;
  }
  if (!pooled) {
    // A quantum here: the fastest of the first few (the first after a start or a change is
    // often slow, its caches cold), then it follows the recent ones a quarter of the way.
    if (j.soloN < kKnown) {
      j.soloMean = j.soloN == 0 ? ns : std::min(j.soloMean, ns);
      j.soloN++;
    } else {
      // A quantum here that took more than twice the mean counts as twice: one that lost its
      // processor (a real-time thread is still preempted by the host of a virtual machine) says
      // nothing of what the graph costs, and a graph that grows still raises the mean within a
      // few quanta.
      j.soloMean += (std::min(ns, 2 * j.soloMean) - j.soloMean) / 4;
    }
    if (light(j, budget)) {
      // A plan taken up later starts here too; should the graph grow past it, a whole round here
      // comes first.
      j.solo = true;
      j.measuring = j.probe = false;
      j.runs = 0;
      return;
    }
    if (regions && j.solo &&
        (++j.runs >= (j.probe ? kProbe : j.gap * kRound) || (j.measuring && j.soloN >= kKnown))) {
      j.solo = j.measuring = j.probe = false;  // a round on the pool again
      j.runs = 0;
      j.wall = 0;
      j.warm = 0;
    }
    return;
  }
  if (pinned) return;
  const bool known = j.soloN >= kKnown;
  if (light(j, budget) || (budget > 0 && known && j.soloMean < budget / 2 && ns > j.soloMean + budget / 4)) {
    lose(j);
    return;
  }
  // The first quanta of a round after quanta here are not weighed: the workers are still waking
  // and their caches cold (the rendering thread has been rendering their branches).
  if (j.warm < kWarm) {
    j.warm++;
    return;
  }
  j.wall += ns;
  ++j.runs;
  // A round that is already behind by a few quanta's worth ends at once: one stall says so.
  const bool behind = known && j.wall > j.soloMean * int64_t(j.runs + 4);
  if (!behind && j.runs < kRound) return;
  // The pool's time per quantum over the last rounds: it follows a faster round half way and a
  // slower one an eighth of the way. A rare stall (a processor taken away for a moment) then
  // weighs what it costs over the rounds around it, and the pool is not given up for a long
  // stretch over one; stalls in round after round (workers that keep losing their processors)
  // raise it within a few rounds. A round ended early by a stall is weighed as a whole round
  // whose other quanta took the pool's mean, and no round weighs more than twice the time here:
  // weighed by its own few quanta, one stall (a processor taken for a few milliseconds, dozens of
  // times a minute on a virtual machine) lost the pool at once, and the retries that followed
  // while the mean came down again cost ever longer stretches here (seen: a third of an export's
  // quanta).
  const int64_t rest = j.runs < kRound ? int64_t(kRound - j.runs) * (j.poolMean > 0 ? j.poolMean : j.wall / int64_t(j.runs)) : 0;
  int64_t per = (j.wall + rest) / int64_t(std::max(j.runs, kRound));
  if (known) per = std::min(per, 2 * j.soloMean);
  j.poolMean = j.poolMean == 0       ? per
               : per < j.poolMean ? j.poolMean - (j.poolMean - per) / 2
                                  : j.poolMean + (per - j.poolMean) / 8;
  j.runs = 0;
  j.wall = 0;
  // A round here is safe where the quantum has no budget (offline) or where even all of the
  // pool's threads' time on this one would fit in three quarters of it; otherwise a real-time
  // render may need the pool to keep up, and stays on it unjudged rather than risk a dropout.
  const bool safe = budget == 0 || j.poolMean * int64_t(threads) < budget / 4 * 3;
  if (!known) {
    // Just the few quanta here it takes to know what one costs, whatever the pool's time: stalls
    // can make a pool look slower than any budget, and a graph renders here after every change
    // until its plan is built anyway.
    j.solo = j.measuring = true;
    return;
  }
  // The pool must beat rendering here by an eighth to keep the regions.
  if (j.poolMean > j.soloMean - j.soloMean / 8) {
    lose(j);
    return;
  }
  j.gap = 1;
  j.lost = false;
  if (safe && --j.probeIn <= 0) {
    j.probeGap = std::min<uint32_t>(j.probeGap * 2, 256);
    j.probeIn = int(j.probeGap);
    j.solo = j.probe = true;  // a look here now and then, to know what it costs now
  }
}

// Called as a real-time render call begins whose last quantum handed regions over: the work
// before the first region (the sends, the serial part of the pull) then covers the workers'
// wake-up, most of which is the kernel's and not this thread's. They look for a region until the
// call ends (Sched::rested) or, at the longest, a quarter of the quantum's budget, so that a
// call that is never followed by one costs them little.
void Sched::ahead(Context& c, int workers) {
  Pool* p = poolMade.load(std::memory_order_acquire);
  if (!p || workers <= 0) return;
  const int64_t budget = int64_t(1e9 * Quantum / c.SampleRate);
  p->readyUntil.store(nowNs() + budget / 4, std::memory_order_relaxed);
  p->ahead.store(std::min(workers, int(p->ws.size())), std::memory_order_relaxed);
  wakeOne(*p);
}

void Sched::rested() {
  Pool* p = poolMade.load(std::memory_order_acquire);
  if (!p) return;
  p->readyUntil.store(0, std::memory_order_relaxed);
  p->ahead.store(0, std::memory_order_relaxed);
}

void Sched::aheadRan(Context& c, int64_t to, int64_t ns, int quanta) {
  c.aheadTo = std::max(c.aheadTo, to);
  if (quanta < 2) return;
  c.shareNs = ns / quanta;
  c.shareTo = to;
  c.shareAdj = std::min<int64_t>(-1, c.shareNs - ns);
}

std::atomic<bool> Sched::aheadOff{false};

void Sched::planTaken(Context& c) { judgeAfresh(c.judge, c.planLive->pinned, c.offline); }

bool Sched::turn(Context& c) { return judgeTurn(c.judge, c.planLive->pinned); }

void Sched::judged(Context& c, bool regions, int64_t ns) {
  const bool pinned = c.planLive != nullptr && c.planLive->pinned;
  // A render that waits for background work (an export driving a real-time context while its
  // output is silent) has no callback to be late for: it is judged by speed alone, as offline.
  // The budget is the quantum's length even where the output's period is shorter and the call
  // that renders a quantum has only its own length for it (64 frames: half). A graph light by the
  // quantum then takes at most half of such a call, and stays here: tried on a virtual machine
  // at 64 frames, a graph at a third of the call's time had slower worst callbacks on the pool
  // (its hand-over stalls) than here, where its worst was about twice its mean.
  const int64_t budget = c.waitNow ? 0 : int64_t(1e9 * Quantum / c.SampleRate);
  // A run that rendered quanta ahead is weighed a share in each of them.
  if (c.shareAdj != 0) {
    ns = std::max<int64_t>(0, ns + c.shareAdj);
    c.shareAdj = 0;
  } else if (c.q <= c.shareTo) {
    ns += c.shareNs;
  }
  judgeQuantum(c.judge, c.parNow, regions, pinned, budget, threadCount, ns);
}

void Sched::sumRun(Region& r, int i) {
  const Region::Run& u = r.runs[size_t(i)];
  const auto& l = r.node->rin[size_t(u.port)];
  // The plan was built for these very lists (it is dropped when the graph changes); the check only
  // keeps a mistake from reading past them.
  if (size_t(u.first) + size_t(u.count) > l.size()) return;
  AudioNode::sumEdges(l.data() + u.first, size_t(u.count), r.sums[size_t(i)]);
  r.ready[size_t(i)].q.store(r.node->ctx->q, std::memory_order_release);
}

bool Sched::premix(Region& r) {
  const int64_t q = r.node->ctx->q;
  const int n = int(r.runs.size());
  const int from = r.mixAt;
  // A sum comes from another processor's cache: the next ones that are in start on their way
  // while this one is added, a few ahead.
  constexpr int kAhead = 3;
  for (; r.mixAt < n && r.ready[size_t(r.mixAt)].q.load(std::memory_order_acquire) == q; r.mixAt++) {
    for (int k = std::max(r.fetchAt, r.mixAt + 1); k < std::min(n, r.mixAt + 1 + kAhead); k++) {
      if (r.ready[size_t(k)].q.load(std::memory_order_relaxed) != q) break;
      prefetchBuf(r.sums[size_t(k)]);
      r.fetchAt = k + 1;
    }
    addRun(r, r.runs[size_t(r.mixAt)].port, r.sums[size_t(r.mixAt)], q);
  }
  return r.mixAt > from;
}

void Sched::addRun(Region& r, int port, const Buf& sum, int64_t q) {
  Buf& m = r.node->in[size_t(port)];
  if (r.mixAt == r.portAt[size_t(port)]) m.N = 0;
  AudioNode::addInto(m, sum);
  if (r.mixAt + 1 == r.portAt[size_t(port)] + r.portRuns[size_t(port)]) r.mixedQ[size_t(port)] = q;
}

void Sched::taskDone(Region& r, int t) { r.fin[size_t(t)].q.store(r.node->ctx->q, std::memory_order_release); }

bool Sched::premixOwn(Region& r, bool all) {
  const int64_t q = r.node->ctx->q;
  const int n = int(r.own.size());
  // Run i's connections, or null. The plan was built for these very lists; the check only keeps
  // a mistake from reading past them (the port is then never marked mixed, and the node sums it
  // itself).
  auto edges = [&](const Region::OwnRun& u) -> const Edge* {
    const auto& l = r.node->rin[size_t(u.port)];
    return size_t(u.first) + size_t(u.count) <= l.size() ? l.data() + u.first : nullptr;
  };
  if (all)
    // Every task is in: the outputs of the runs still to sum start on their way at once.
    for (int i = r.mixAt; i < n; i++) {
      const Region::OwnRun& u = r.own[size_t(i)];
      const Edge* e = r.ownQ[size_t(i)] == q ? nullptr : edges(u);
      for (int k = 0; e && k < u.count; k++) prefetchBuf(e[k].src->out[size_t(e[k].out)]);
    }
  bool any = false;
  for (int i = r.mixAt; i < n; i++) {
    if (r.ownQ[size_t(i)] == q) continue;
    const Region::OwnRun& u = r.own[size_t(i)];
    bool in = true;
    for (int k = 0; k < u.ndeps && in; k++) in = r.fin[size_t(u.deps[k])].q.load(std::memory_order_acquire) == q;
    const Edge* e = in ? edges(u) : nullptr;
    if (!e) continue;
    AudioNode::sumEdges(e, size_t(u.count), r.ownSums[size_t(i)]);
    r.ownQ[size_t(i)] = q;
    any = true;
  }
  // As the node's own mix adds them: each run's sum in turn.
  for (; r.mixAt < n && r.ownQ[size_t(r.mixAt)] == q; r.mixAt++) addRun(r, r.own[size_t(r.mixAt)].port, r.ownSums[size_t(r.mixAt)], q);
  return any;
}

bool Sched::mixed(const Region& r, const AudioNode& n, int p) {
  return size_t(p) < r.mixedQ.size() && r.mixedQ[size_t(p)] == n.ctx->q &&
         (n.rin[size_t(p)].size() + MixRun - 1) / MixRun == size_t(r.portRuns[size_t(p)]);
}

bool Sched::takeMix(Region& r, const AudioNode& n, int p) {
  if (!mixed(r, n, p)) return false;
  r.mixedQ[size_t(p)] = -1;
  return true;
}

void Sched::sumsMade(Region& r, const Context& c) { r.sumsQ = c.q; }

const Buf* Sched::sums(const Region& r, const AudioNode& n, int p) {
  if (r.sumsQ != n.ctx->q || size_t(p) >= r.portAt.size() || r.portRuns[size_t(p)] == 0) return nullptr;
  // A count of runs unlike the port's own would mean stale sums: the node sums them itself.
  const size_t runs = (n.rin[size_t(p)].size() + MixRun - 1) / MixRun;
  if (runs != size_t(r.portRuns[size_t(p)])) return nullptr;
  return r.sums.data() + r.portAt[size_t(p)];
}

int Sched::parkedWorkers() {
  Pool* p = poolMade.load(std::memory_order_acquire);
  int k = 0;
  if (p)
    for (auto& w : p->ws) k += w->parked.load(std::memory_order_relaxed);
  return k;
}

const Region* Sched::regionOf(Context& c, AudioNode& n) {
  std::lock_guard<GraphLock> g(c.mu);
  return n.par;
}

}  // namespace wa

