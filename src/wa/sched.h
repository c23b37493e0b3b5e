// The parallel render scheduler: the process-wide worker pool, parallel regions and the planner.
//
// Design note. Once per graph change the planner (Context::buildPlan, wa/plan.cpp) finds every node
// with two or more distinct audio sources and splits those sources into tasks whose upstream
// graphs share no node; a node that gets at least two tasks of upstream cost 8 or more keeps a
// Region, as long as the work its other tasks take off the rendering thread pays for the hand-over
// (a region of two light tasks renders faster serially). A source fed by other sources of the node
// (a return fed by the channels it is mixed with) would join them all in one task: it becomes a
// task that waits at a gate for the tasks its upstream meets instead (see Region::Gate), so that
// those still run at once. The plan is built off the audio thread
// and handed over whole (wa/plan.cpp). The tasks are dealt to one lane per thread of the pool,
// so that a branch renders on the same processor quantum after quantum. When the pull reaches
// that node, the rendering thread publishes the region into one of 64 pool slots, wakes parked
// workers (a real-time render call whose last quantum used the pool has woken them as it began,
// Sched::ahead, so that their wake-up overlaps the work before the region), takes the tasks of
// its lane and then any task no other thread has taken, and helps until every task is done (a
// worker that never comes only costs speed); then it mixes the
// sources in their usual order, so the result is the same as a serial render to the bit (a node
// of a few heavy sources has its runs summed by the rendering thread while it waits, each as soon
// as the tasks that render it are done, see Region::own). A node
// of many light sources has its tasks render whole runs of its connections (see MixRun) and sum
// each run where the sources' outputs were made; the rendering thread adds the runs' sums in
// order as they come in, so that it reads a few sums from other processors' caches instead of
// every output, and the bits are still a serial render's (which sums the same runs). Workers
// look at real-time regions before offline ones; a thread that runs a region helps only regions
// of its own context (nested regions included). Whether the pool pays at all is judged by whole
// quanta, on the pool against here (Sched::turn, judgeQuantum), and for a real-time render by its
// worst quanta as well; a quantum that does not hand its regions over renders them in task order
// on its own thread.
//
// A render the caller drives (Context::RenderHere, an export's pump) has no other thread between
// its quanta: the sends of the call are taken up as it begins and nothing edits the graph until
// it ends. There a region's run may cover the call's next quanta, up to eight (Keep::Slots): each
// task renders them one after another on its own clock (AheadClock: the quantum, its frame and
// time, which nodes, parameters and processors read through the context), with its always-run
// nodes and its cycles' late delay stores in each, and keeps every quantum's output of the nodes
// something outside the task reads (Keep, chosen by the planner); the region's node and every
// later reader then take those quantum by quantum (a node rendered ahead for a quantum renders
// as what it kept, or as nothing when only its task reads it). The order of every node's own
// quanta and of the sums is a serial render's, so are the bits. A task stops at a quantum after
// which rendering on could differ: a source ended in it (the context ends it when it reaches that
// quantum, and the next plan follows), a node failed, or something outside may read a node the
// task did not pull (behind a closed gain). A task that waits at a gate renders no further than
// the tasks it waits for, and a region nested in a task renders inline, on the task's clock.
//
// Regions are never freed while the program runs: a worker may still hold a pointer it read from a
// slot just before the slot was emptied. It only ever touches the region's atomics through such a
// pointer (a task is taken with one atomic add on a lane's cursor, which stays at `idle` while the
// region is not running), so a stale pointer is harmless as long as the memory stays a Region. A
// planner that dies hands its regions to a graveyard that new planners reuse.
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
  // runs: the runs of the node's connections (Region::runs) whose sources are all in this task,
  // summed once they are rendered.
  std::vector<int32_t> runs;
  // fast: about the shortest time the task has taken lately, in ns, whichever thread ran it (read
  // now and then, see Region::timing; the region's counters order the runs). A minimum rather
  // than a mean: a thread that loses its processor mid-task must not make the task look heavy.
  int64_t fast = 0;
  // then: the gate (Region::gates) of the task that waits for this one, or −1.
  int then = -1;
  // sinks: always-run nodes (taps, meters) fed only from what this task renders: rendered right
  // after the sources, on the same thread, where their inputs are still in the cache, when the
  // always-run loop would render them this quantum (which then finds them done).
  std::vector<AudioNode*> sinks;
  // autos: the always-run nodes among those it renders, which a quantum rendered ahead renders
  // after the sources (the always-run loop of the quantum would, should nothing pull them).
  std::vector<AudioNode*> autos;
  // reads: the nodes it renders, other than its sources, that a node outside it reads.
  std::vector<AudioNode*> reads;
  // upTo: the last quantum the task's run rendered ahead to (by the thread that ran it, before
  // its gate's or the region's count).
  int64_t upTo = 0;
  // Empties the task for a new plan (its lists keep their room; `fast` is set apart).
  void reset() {
    srcs.clear();
    runs.clear();
    sinks.clear();
    autos.clear();
    reads.clear();
    w = 0;
    then = -1;
  }
};

struct Region {
  static constexpr int idle = 1 << 30;  // a lane's cursor while the region is not running
  static constexpr int MaxTasks = 256;  // the planner packs more sources into the last task
  static constexpr int MaxLanes = 16;   // the pool's threads: at most 12 workers and the owner
  static constexpr int MaxGates = 4;    // tasks that wait for others (see Gate)

  // Fixed while the region belongs to one planner; atomic because stale readers may look at it.
  std::atomic<Context*> ctx{nullptr};
  std::atomic<bool> offline{false};
  // Task count, changed by the planner only while the region does not run.
  std::atomic<int> ntasks{0};
  // Each thread of the pool has a lane of the tasks: thread k (the rendering thread 0, worker w
  // w + 1) runs the tasks order[lo .. lo + n) of lane k modulo the lane count, the same ones
  // quantum after quantum, so that a branch's state stays warm in one processor's cache. A thread
  // takes a task with one atomic add on a lane's cursor: its own lane's line stays in its own
  // cache, and only a thread that has run out of its own work touches another's (stealing from
  // its front). The cursors stay at `idle` while the region does not run, so a thread holding a
  // stale pointer never wins a task; the owner resets them with release stores, and a taker that
  // wins (its add read a value below n) synchronises with that reset before it reads lo, n and
  // order. Owner-only between runs.
  // end, busy, cost: in a measured run, ns from the run's start (t0) to when the lane's own
  // thread was done with its last task of the lane (−1: it ran none), the time those tasks took
  // and their planned cost (Task::w); written by that thread before its `done` add, reset by the
  // owner before the run.
  struct alignas(64) Lane {
    std::atomic<int> cur{idle};
    std::atomic<int> lo{0}, n{0};
    std::atomic<int64_t> end{-1}, busy{0}, cost{0};
  };
  Lane lanes[MaxLanes];
  std::atomic<int> nlanes{0};
  // The last ngates tasks are not in the lanes: each waits at a gate for the tasks whose
  // upstream meets its own (a return fed by the channels it is mixed with). It has a home lane,
  // the one free soonest once those tasks are done (see the deal), so that it starts early and
  // its state (a convolver's, say) stays in one processor's cache from quantum to quantum: the
  // thread that finishes the last task it waits for renders it at once when that thread is the
  // home lane's, else opens the gate; the home lane's thread, once the lane's tasks dealt ahead
  // of it (`before`) are taken, waits a moment for it rather than begin another (see
  // holdForGate), and otherwise renders it after the task it is on. One that stays open (the
  // home thread is held up, or has left the run) is rendered by the owner a moment later.
  // left: the tasks still to come this run; open: 0 shut, 1 open, 2 taken (the compare-and-set
  // that takes it makes it one thread's); at: when it opened (ns), for the owner. The owner resets
  // left and open before the cursors (a taker that wins a task sees the reset); the add that
  // takes left to 0 (acq_rel) follows every other task's, so the waiting task sees all that they
  // rendered, and its opener's release hands that on to the taker. task, need, home, before: set
  // while the region does not run.
  struct alignas(64) Gate {
    std::atomic<int> left{0}, open{0};
    std::atomic<int64_t> at{0};
    std::atomic<int> task{0}, need{0}, home{0};  // relaxed: stale readers may look
    std::atomic<int> before{0};
  };
  Gate gates[MaxGates];
  std::atomic<int> ngates{0};  // relaxed, as task and need
  // running: set (release) after the cursors' reset and `epoch`'s step, cleared as the run ends;
  // the first look of a thread deciding whether to scan the lanes. epoch: the run's number, one
  // up per run (release, after the reset). A thread that found every lane spent in a run does not
  // look at the lanes again in that run (see help): reading a cursor takes its line away from the
  // thread that is taking tasks from it, and idle threads looking again and again made every task
  // pay for a cache miss. done: tasks finished, added once per thread and region run (release),
  // read with acquire by the owner before it mixes.
  alignas(64) std::atomic<bool> running{false};
  std::atomic<uint32_t> epoch{0};
  alignas(64) std::atomic<int> done{0};
  alignas(64) int order[MaxTasks] = {};
  // timing: this run measures its tasks (one run in kTimeEvery; the clock reads are not free).
  // Written by the owner before the reset, read by takers after winning.
  bool timing = true;
  int64_t t0 = 0;  // a measured run's start (ns), for the lanes' ends
  std::atomic<bool> fail{false};
  std::exception_ptr why;
  // Rendering ahead. ahead: set by the planner where rendering the tasks several quanta ahead
  // renders what quantum by quantum would, to the bit (see Planner::ahead). aheadN: this run's
  // quanta (1: the usual run), from quantum aheadQ at frame aheadF; coverTo: the last quantum
  // every task rendered ahead to in the last such run. Written by the owner before the run.
  bool ahead = false;
  int aheadN = 1;
  int64_t aheadQ = 0, aheadF = 0, coverTo = 0;  // the first failure; read by the owner after `done` says all are in
  std::vector<Task> tasks;
  // The runs of the node's ports that its tasks sum (see MixRun), for a node of many light
  // sources: a task sums the runs of its sources in its own processor's cache, and the node then
  // reads a few sums from other processors instead of every source's output. portAt/portRuns: by
  // port, where its runs begin in `runs` and `sums` and how many there are (0: the node sums that
  // port itself). Fixed while the region belongs to a plan; empty where the node sums all.
  struct Run {
    int port = 0, first = 0, count = 0;  // the connections rin[port][first .. first + count)
  };
  AudioNode* node = nullptr;
  std::vector<Run> runs;
  std::vector<Buf> sums;
  std::vector<int32_t> portAt, portRuns;
  int64_t sumsQ = -1;  // the quantum `sums` were made in (owner only, set once every task is in)
  // ready: by run, the quantum its sum was last made in (release by the task, acquire by the
  // owner). The owner adds each run into the node's mix as soon as it and the runs before it are
  // in, while it waits for the last tasks. mixAt: the next run to add; mixedQ: by port, the
  // quantum whose mix the node's input holds, untouched since (owner only). Each run's on a
  // line of its own: the tasks that make the runs run on different processors, and the owner
  // looks at the next one all the while.
  struct alignas(64) Ready {
    std::atomic<int64_t> q{-1};
  };
  std::vector<Ready> ready;
  // A node of a few heavy sources (no task renders a whole run of its connections): the owner
  // sums each run itself from its sources' outputs, as the node would, as soon as every task
  // that renders them is done, in whatever order they finish, while it waits for the last tasks;
  // and adds the runs' sums into the mix in order as they come (the same bits as the node's own
  // mix). Only the last runs are then left for after the region, instead of every source's
  // output read from other processors' caches. own: those runs, with the tasks they wait for
  // (portAt and portRuns then index these); fin: by task, the quantum it was last done in
  // (release by the thread that ran it, after its sources; acquire by the owner). Fixed while
  // the region belongs to a plan, as `runs`; a region has one kind of run or the other. ownSums,
  // ownQ: by run, its sum and the quantum it was made in (owner only).
  struct OwnRun {
    int port = 0, first = 0, count = 0, ndeps = 0;
    int deps[MixRun] = {};
  };
  std::vector<OwnRun> own;
  std::vector<Ready> fin;
  std::vector<Buf> ownSums;
  std::vector<int64_t> ownQ;
  int mixAt = 0, fetchAt = 0;  // fetchAt: the runs before it have been fetched ahead
  std::vector<int64_t> mixedQ;
  // Owner only, on a line of its own: written after each run, while other threads read the
  // fields above. sampled: runs so far, for `timing`; timedRuns: measured runs, for the deal.
  alignas(64) uint32_t sampled = 0;
  uint32_t timedRuns = 0;
  // standing: the pool slot the region stays published in between the runs of an offline
  // render (see runRegion), −1 when it is not; until Sched::standDown.
  int standing = -1;
  // By lane, over the measured runs: when its own thread is done with it (ns from the run's
  // start) and its pace (ns per unit of planned cost, times 16); 0 while not known. For the
  // moves of tasks between lanes (moveTasks); reset with each deal.
  int64_t laneEnd[MaxLanes] = {}, lanePace[MaxLanes] = {};
};

// Deals a region's tasks out to its lanes, heaviest first, each to the lane with the least work
// so far (by the tasks' measured times where all are known, else by their costs). No allocation.
// Only while the region does not run.
void spreadTasks(Region& r, int lanes);
// Moves the last task of the lane done latest to the lane done first, while the lanes' measured
// times (Region::laneEnd, lanePace) say the region would end markedly sooner; a few moves at most.
// No allocation. Only while the region does not run (its owner, between runs).
void moveTasks(Region& r, int lanes);

// One plan: the nodes that run a region, with their regions. Built off the audio thread (by
// Drain for a real-time context, by the rendering thread of an offline one), handed to the
// rendering thread with one exchange of the context's planNext, and taken up at the start of a
// quantum without allocating (Context::takePlan).
struct Plan {
  uint64_t gen = 0;  // the graph generation it was built for; a plan for another is dropped
  bool pinned = false;  // its regions stay on the pool (Sched::setPinned)
  int helpers = 0;      // the workers its widest region has lanes for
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
  void sinks(Plan& out, const std::vector<AudioNode*>& roots);
  void finish();  // drops the build's references to the graph
  // Whether two nodes' upstream sets meet.
  bool meets(const AudioNode* a, const AudioNode* b) const;
  // The sources `regions` peeled off, as the region's tasks that wait at gates (see plan.cpp).
  int waiting(Region& R, size_t& nt);
  // Phase 5, after sinks: which regions may render ahead, each task's always-run nodes and the
  // outputs kept for readers outside the task (see Region::ahead).
  void ahead(Plan& out, const std::vector<AudioNode*>& roots);
  std::vector<uint8_t> role;    // phase 5: by idx, always-run (1)

  uint64_t* rowOf(int c) { return anc.data() + size_t(c) * words; }
  const uint64_t* rowOf(int c) const { return anc.data() + size_t(c) * words; }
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
  std::vector<int32_t> pos;    // by idx: a source's place among them, later its task's
  std::vector<uint8_t> dep;    // by source: peeled off as a task that waits
  std::vector<int64_t> scost;  // by source: its upstream cost, −1 until needed
  std::vector<int32_t> memb, kept;
  std::vector<Task*> pick;  // phase 4: the tasks of the plan's regions
  std::vector<uint64_t> rows;  // phase 4: by task, the nodes it may render, and their cost
  std::vector<int64_t> tcost;
  std::vector<uint64_t> mask;
};

// The judgement of a plan by whole quanta (see Sched::judged), apart from the clock and the
// context. turn: whether the next quantum runs its regions on the pool. judgeQuantum: a quantum's
// render time in ns, with whether it ran on the pool and whether the plan has regions; budget:
// the ns a quantum may take (0: none, an offline render); threads: the pool's, with this one.
bool judgeTurn(const PlanJudge& j, bool pinned);
void judgeQuantum(PlanJudge& j, bool pooled, bool regions, bool pinned, int64_t budget, int threads, int64_t ns);
// A new plan is live (an offline render that has not rendered here yet starts with a round here).
void judgeAfresh(PlanJudge& j, bool pinned, bool offline);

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

// Moves the calling thread off the processor it runs on, to another of those it may run on, and
// leaves the set it may run on as it was (a worker that took the rendering thread's processor
// gives it back this way). Nothing happens where it may run on one processor only.
void leaveProcessor();

// Engine-internal access for the scheduler, and the switches tests and benchmarks use.
struct Sched {
  static void render(AudioNode* n) { n->render(); }
  static bool renderedIn(const AudioNode* n, int64_t q) { return n->stamp == q; }
  static void lateAhead(Context& c) { c.lateAhead(); }  // the late stores of a task's quantum
  // A task's sink (Task::sinks), when the always-run loop would render it this quantum.
  static void renderSink(AudioNode* n) {
    if (n->ctx->listedDue(*n)) n->render();
  }
  // Starts loading a node's outputs into this thread's cache (the sum that follows a region
  // reads every source's output, written on other processors).
  static void prefetchBuf(const Buf& b) {
    for (int c = 0; c < b.N; c++)
      for (int j = 0; j < Quantum; j += 16) __builtin_prefetch(b.C[c] + j);
  }
  static void prefetchOut(const AudioNode* n) {
    for (const Buf& b : n->out) prefetchBuf(b);
  }
  // Sums run i of the region's node into its slot of Region::sums (a task, once its sources are
  // rendered).
  static void sumRun(Region& r, int i);
  static void sumsMade(Region& r, const Context& c);  // every task is in: the sums are this quantum's
  // Keeps a context from being planned (every node renders its inputs serially) or lets it be
  // planned again; an edit; the next build (the next quantum of an offline context,
  // the next Drain of a real-time one) follows it. Main thread.
  static void setSerial(Context& c, bool on);
  // Keeps the context's regions on the pool whatever they cost, for tests whose branches must
  // run at the same time; from the next build on. Main thread.
  static void setPinned(Context& c, bool on);
  // The judgement of the live plan, on the rendering thread: whether this quantum runs its
  // regions on the pool, and a quantum's render time (ns) once it is done (with whether the
  // plan has regions; a quantum without any still tells what rendering here costs).
  static bool turn(Context& c);
  static void judged(Context& c, bool regions, int64_t ns);
  static void planTaken(Context& c);  // a new plan is live
  // Ends the publication of the plan's regions that an offline render left published between
  // runs: when the plan leaves, when a quantum renders its regions here and as the render call
  // ends (while a standing region is published, the workers look at it before they park). Rendering
  // thread.
  static void standDown(Plan& p);
  // A real-time render call that will likely hand regions over wakes this many workers as it
  // begins, and says when it is done (they then park after their usual short look). Rendering
  // thread; no allocation, no lock, one wake call at most.
  static void ahead(Context& c, int workers);
  static void rested();
  static bool onPool(const Context& c) { return c.parNow; }  // this quantum's turn
  // Rendering ahead: the quantum this thread renders, the context's frame, the quanta a region's
  // tasks may render ahead from here (0: none; a render the caller drives, or an offline one), and the end of a run that did (the last quantum
  // a task reached, the run's ns and its quanta). Rendering thread.
  static int64_t quantumOf(const Context& c) { return c.qHere(); }
  static int64_t frameOf(const Context& c) { return c.frame.load(std::memory_order_relaxed); }
  static int aheadQuanta(const Context& c) {
    return !aheadOff.load(std::memory_order_relaxed) && (c.here || c.offline) && c.failures.load(std::memory_order_relaxed) == 0 ? c.aheadLeft : 0;
  }
  static void aheadRan(Context& c, int64_t to, int64_t ns, int quanta);
  static int64_t aheadTo(const Context& c) { return c.aheadTo; }  // tests
  // Keeps every region rendering quantum by quantum (benchmarks: the figures without rendering
  // ahead). Any thread; from the next region run on.
  static std::atomic<bool> aheadOff;
  // The judgement so far, with its counts of quanta on the pool and here (PlanJudge). Rendering
  // thread, or any thread while the context does not render.
  static PlanJudge judgement(const Context& c) { return c.judge; }
  // Whether the context's regions stay published between runs (see runRegion). Rendering thread.
  static bool stands(const Context& c) { return c.offline || c.here; }
  static int64_t now();  // a steady clock in ns
  // The sums of port p's runs the node's region made this quantum, one per run in order, or null
  // (the node sums them itself). Rendering thread.
  static const Buf* sums(const Region& r, const AudioNode& n, int p);
  // Adds the runs that are in, in order, into the node's mix (the region's owner); whether any.
  static bool premix(Region& r);
  // The same for the runs the owner sums itself (Region::own): sums those whose tasks are done
  // and adds what it can in order; whether it summed any. all: every task is in.
  static bool premixOwn(Region& r, bool all);
  // Adds run r.mixAt's sum into port's mix (the first run of the port starts it afresh) and marks
  // the port mixed after its last run.
  static void addRun(Region& r, int port, const Buf& sum, int64_t q);
  static void taskDone(Region& r, int t);  // task t of r is done this quantum (Region::fin)
  // Whether the node's input p holds this quantum's mix, made by the region's owner: `mixed` to
  // read it, `takeMix` to write into it (it is the mix no longer afterwards).
  static bool mixed(const Region& r, const AudioNode& n, int p);
  static bool takeMix(Region& r, const AudioNode& n, int p);
  // The pool's workers parked (asleep in the kernel, or about to be) at this moment. Any thread
  // (tests).
  static int parkedWorkers();
  // The region of a node in the current plan, or null. Under the graph lock (tests).
  static const Region* regionOf(Context& c, AudioNode& n);
};

}  // namespace wa
