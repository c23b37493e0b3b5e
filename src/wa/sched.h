// The parallel render scheduler: the process-wide worker pool, parallel regions and the planner.
//
// Design note. Once per graph change the planner (Context::buildPlan, wa/plan.cpp) finds every node
// with two or more distinct audio sources and splits those sources into tasks whose upstream
// graphs share no node; a node that gets at least two tasks of upstream cost 8 or more keeps a
// Region, as long as the work its other tasks take off the rendering thread pays for the hand-over
// (a region of two light tasks renders faster serially). The plan is built off the audio thread
// and handed over whole (wa/plan.cpp). When the pull reaches that node, the rendering thread publishes the region into one of
// 64 pool slots, wakes parked workers, takes tasks itself and helps until every task is done; then
// it mixes the sources in their usual order, so the result is the same as a serial render to the
// bit. Workers look at real-time regions before offline ones; a thread that runs a region helps
// only regions of its own context (nested regions included).
//
// Regions are never freed while the program runs: a worker may still hold a pointer it read from a
// slot just before the slot was emptied. It only ever touches the region's atomics through such a
// pointer (a task is taken with one atomic add on `next`, which stays at `idle` while the region is
// not running), so a stale pointer is harmless as long as the memory stays a Region. A planner that
// dies hands its regions to a graveyard that new planners reuse.
#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <vector>

#include "wa/context.h"
#include "wa/node.h"

namespace wa {

struct Task {
  std::vector<AudioNode*> srcs;  // rendered in order
  int64_t w = 0;                 // upstream cost
  // fast: about the shortest time the task has taken lately, in ns, whichever thread ran it (one
  // per quantum; the region's counters order the runs). A minimum rather than a mean: a thread
  // that loses its processor mid-task must not make the task look heavy.
  int64_t fast = 0;
};

struct Region {
  static constexpr int idle = 1 << 30;  // `next` while the region is not running: no task to take
  static constexpr int MaxTasks = 256;  // the planner packs more sources into the last task

  // Fixed while the region belongs to one planner; atomic because stale readers may look at it.
  std::atomic<Context*> ctx{nullptr};
  std::atomic<bool> offline{false};
  // Task count, changed by the planner only while `next` is idle; read after taking a task.
  std::atomic<int> ntasks{0};
  // next: tasks handed out so far, `idle` while the region does not run; the owner's reset to 0 is
  // a release store, read with acquire by a taker before it looks for a task. done: release by
  // each finished task, acquire by the owner before it mixes.
  // Each counter has a cache line of its own: idle workers read `next` while tasks finish into
  // `done`, and the read-mostly fields above must not bounce with either.
  alignas(64) std::atomic<int> next{idle};
  alignas(64) std::atomic<int> done{0};
  // taken: per task, whether a thread has it. Reset with release stores before `next`, and won
  // with an acq_rel exchange, so even a taker that read `next` in an earlier run synchronises with
  // this run's reset when it wins a task. A thread takes its own tasks first (task k belongs to
  // the pool's thread k modulo the thread count) and steals from the far end of the others', so
  // a branch tends to render on the same processor quantum after quantum, its state warm there.
  alignas(64) std::atomic<uint8_t> taken[MaxTasks] = {};
  std::atomic<bool> fail{false};
  std::exception_ptr why;  // the first failure; read by the owner after `done` says all are in
  std::vector<Task> tasks;
  // The rendering thread's judgement of whether handing the tasks over pays (see runRegion), by
  // rounds of runs: the round's time on the pool against what rendering here costs, summed into
  // `credit`. While `solo` the region renders on its own thread for `gap` rounds. Owner only.
  bool pinned = false;  // always on the pool (Sched::setPinned); set by the planner
  bool solo = false, lost = false;
  uint32_t runs = 0, gap = 1, probeGap = 1;
  int probeIn = 1;
  int64_t roundWall = 0, roundAlone = 0, soloWall = 0, soloMean = 0, credit = 0;
};

// One plan: the nodes that run a region, with their regions. Built off the audio thread (by
// Drain for a real-time context, by the rendering thread of an offline one), handed to the
// rendering thread with one exchange of the context's planNext, and taken up at the start of a
// quantum without allocating (Context::takePlan).
struct Plan {
  uint64_t gen = 0;  // the graph generation it was built for; a plan for another is dropped
  std::vector<std::pair<AudioNode*, Region*>> at;
  std::vector<Region*> regions;  // owned (the graveyard takes them back); reused between builds
  // Free (the builder may fill it), Sent (in planNext) or Live (the rendering thread's). The
  // rendering thread frees a plan with a release store the builder's acquire load pairs with.
  std::atomic<int> state{0};
};

// The planner of one context (its `plan` field): scratch reused between builds, and the plans.
struct Planner {
  ~Planner();
  // The phases of a build, in order; all under the editors' part of the graph lock, off the
  // audio thread, over the main side's lists.
  void components(AudioNode* dest, const std::vector<AudioNode*>& roots);
  void upstream();
  void regions(Plan& out, Context& ctx, bool offline, int workers);

  uint64_t* rowOf(int c) { return anc.data() + size_t(c) * words; }
  int64_t rowCost() const;  // the cost of the nodes in `row`

  Plan plans[3];  // one live, one sent, one being built at most
  int comps = 0;
  uint64_t seq = 0;
  std::vector<AudioNode*> nodes, stack, order;
  std::vector<int32_t> start;
  struct Frame {
    AudioNode* n;
    size_t begin, cur, end;
  };
  std::vector<Frame> frames;
  std::vector<AudioNode*> succ;  // sources of the nodes on the frame stack
  size_t words = 0;
  std::vector<uint64_t> anc;
  std::vector<int32_t> cost;
  std::vector<AudioNode*> srcs;
  std::vector<int32_t> par;
  std::vector<int64_t> gcost;  // by source index: the upstream cost of the group it roots
  std::vector<uint64_t> row;
  std::vector<uint32_t> seen;  // by idx: the last node whose sources were being collected
};

// A region for a planner: a shell from the graveyard or a new one.
Region* newRegion();

// Workers for a number of processors: processors − 2, at most 12, none with 2 or fewer.
int workerCount(int processors);
// The pool's worker count, creating the pool on first use (0: rendering stays serial).
int poolWorkers();
// A function each worker calls once at its start on its own thread (real-time priority and the
// like). Any thread; workers already running call it at their next look (within about 60 us,
// or at once when parked). A failure in it is reported and the worker goes on.
void SetWorkerStartHook(void (*fn)());
// Has every running worker call fn once on its own thread, soon, without waiting for it; the
// number of workers asked (0 before the pool exists: the start hook covers later ones). The way
// to hand the workers a change of scheduling, e.g. to drop their priority when the output stops.
// Any thread. A second call before a worker ran the first replaces it for that worker.
int RunOnWorkers(void (*fn)());

// Engine-internal access for the scheduler, and the switches tests and benchmarks use.
struct Sched {
  static void render(AudioNode* n) { n->render(); }
  // Starts loading a node's outputs into this thread's cache (the sum that follows a region
  // reads every source's output, written on other processors).
  static void prefetchOut(const AudioNode* n) {
    for (const Buf& b : n->out)
      for (int c = 0; c < b.N; c++)
        for (int j = 0; j < Quantum; j += 16) __builtin_prefetch(b.C[c] + j);
  }
  // Keeps a context from being planned (every node renders its inputs serially) or lets it be
  // planned again; an edit; the next build (the next quantum of an offline context,
  // the next Drain of a real-time one) follows it. Main thread.
  static void setSerial(Context& c, bool on);
  // Keeps the context's regions on the pool whatever they cost, for tests whose branches must
  // run at the same time; from the next build on. Main thread.
  static void setPinned(Context& c, bool on);
  // The region of a node in the current plan, or null. Under the graph lock (tests).
  static const Region* regionOf(Context& c, AudioNode& n);
};

}  // namespace wa
