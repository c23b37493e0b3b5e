// The parallel render scheduler: pool size, planned regions, work on the workers, wake-ups, and a
// large random graph rendered in both modes to the same bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "nodes_probe.h"
#include "wa/rt.h"

#ifndef QV_STRESS_QUANTA
#define QV_STRESS_QUANTA 10000
#endif

namespace wa {
namespace {

using namespace wa::test;
constexpr double SR = 48000;

// What the hooks saw: the thread ids they ran on. The scheduling they set (SCHED_BATCH, then back
// to SCHED_OTHER) needs no privilege and is read back from outside by thread id, as an output
// would check the priority it handed out.
std::mutex hookMu;
std::set<pid_t> startedOn, droppedOn;
void onStart() {
  sched_param sp{};
  sched_setscheduler(0, SCHED_BATCH, &sp);
  std::lock_guard<std::mutex> g(hookMu);
  startedOn.insert(pid_t(syscall(SYS_gettid)));
}
void onDrop() {
  sched_param sp{};
  sched_setscheduler(0, SCHED_OTHER, &sp);
  std::lock_guard<std::mutex> g(hookMu);
  droppedOn.insert(pid_t(syscall(SYS_gettid)));
}
std::set<pid_t> workerIds;
void onAsk() {
  std::lock_guard<std::mutex> g(hookMu);
  workerIds.insert(pid_t(syscall(SYS_gettid)));
}
size_t seen(const std::set<pid_t>& s) {
  std::lock_guard<std::mutex> g(hookMu);
  return s.size();
}

TEST(Pool, StartHookRunsOnEveryWorkerAndRunOnWorkersReachesThemAgain) {
  const int n = poolWorkers();
  if (n == 0) GTEST_SKIP() << "no workers on this machine";
  // The pool is already running here: setting the hook reaches the running workers too.
  SetWorkerStartHook(onStart);
  // Bounded only so that a lost wake-up fails instead of hanging; no pace is assumed.
  for (int i = 0; i < 20000 && seen(startedOn) < size_t(n); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(seen(startedOn), size_t(n));
  const pid_t me = pid_t(syscall(SYS_gettid));
  EXPECT_EQ(startedOn.count(me), 0u);
  for (pid_t t : startedOn) EXPECT_EQ(sched_getscheduler(t), SCHED_BATCH) << t;
  EXPECT_EQ(RunOnWorkers(onDrop), n);
  for (int i = 0; i < 20000 && seen(droppedOn) < size_t(n); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(seen(droppedOn), size_t(n));
  EXPECT_EQ(droppedOn, startedOn);  // the same threads, each on itself
  for (pid_t t : droppedOn) EXPECT_EQ(sched_getscheduler(t), SCHED_OTHER) << t;
  SetWorkerStartHook(nullptr);
  EXPECT_EQ(RunOnWorkers(nullptr), 0);
}

TEST(Pool, WorkersForProcessorCounts) {
  const std::pair<int, int> cases[] = {{1, 0}, {2, 0}, {3, 1}, {4, 2}, {8, 6}, {14, 12}, {15, 12}, {128, 12}};
  for (auto [procs, workers] : cases) EXPECT_EQ(workerCount(procs), workers) << procs;
}

// The sets of sources, by their position among the bus inputs, that the bus's region renders.
std::set<std::set<int>> TasksOf(Context& c, AudioNode& bus, const std::vector<AudioNode*>& srcs) {
  std::set<std::set<int>> out;
  const Region* r = Sched::regionOf(c, bus);
  if (!r) return out;
  for (int t = 0; t < r->ntasks.load(); t++) {
    std::set<int> s;
    for (AudioNode* n : r->tasks[size_t(t)].srcs)
      s.insert(int(std::find(srcs.begin(), srcs.end(), n) - srcs.begin()));
    out.insert(s);
  }
  return out;
}

// The tasks that wait at a gate, by their sources, each with the tasks it waits for. Every gate's
// count must be the number of tasks that open it (a gate that never opens holds the region up for
// ever, one that opens early races its task against the ones before it).
std::map<std::set<int>, std::set<std::set<int>>> WaitsOf(Context& c, AudioNode& bus, const std::vector<AudioNode*>& srcs) {
  std::map<std::set<int>, std::set<std::set<int>>> out;
  const Region* r = Sched::regionOf(c, bus);
  if (!r) return out;
  auto setOf = [&](const Task& t) {
    std::set<int> s;
    for (AudioNode* n : t.srcs) s.insert(int(std::find(srcs.begin(), srcs.end(), n) - srcs.begin()));
    return s;
  };
  const int gates = r->ngates.load(), laned = r->ntasks.load() - gates;
  std::vector<int> opens(size_t(gates), 0);
  for (int t = 0; t < laned; t++) {
    const int g = r->tasks[size_t(t)].then;
    if (g < 0) continue;
    EXPECT_LT(g, gates);
    opens[size_t(g)]++;
    out[setOf(r->tasks[size_t(r->gates[g].task.load())])].insert(setOf(r->tasks[size_t(t)]));
  }
  for (int g = 0; g < gates; g++) {
    EXPECT_EQ(r->gates[g].need.load(), opens[size_t(g)]) << "gate " << g;
    EXPECT_GE(r->gates[g].task.load(), laned) << "gate " << g;
    EXPECT_LT(r->gates[g].home.load(), r->nlanes.load()) << "gate " << g;
  }
  return out;
}

// A custom processor that passes its input on (cost 8).
ProcessorP Thru(Context& c) {
  return c.CreateProcessor(std::make_shared<FnProc>([](std::span<const Port> in, std::span<const Port> out, double) {
    if (in[0].size() > 0) std::memcpy(out[0][0], in[0][0], sizeof(float) * Quantum);
  }), 1, {1});
}

// A branch worth a worker: two custom processors in a row (cost 16).
ProcessorP Heavy(Context& c) {
  auto src = Source(c, 1, [](int64_t k, int) { return float(k % 7) * 0.01f; });
  auto thru = Thru(c);
  src->Connect(thru);
  return thru;
}

struct Planned {
  ContextP c;
  GainP bus;
  std::vector<AudioNode*> srcs;
  std::vector<NodeP> keep;
  explicit Planned(int quanta = 100) : c(NewOffline(1, int64_t(quanta) * Quantum, SR)), bus(c->CreateGain()) {
    bus->Connect(c->Destination());
  }
  GainP channel(const NodeP& from) {
    auto g = c->CreateGain();
    from->Connect(g);
    g->Connect(bus);
    srcs.push_back(g.get());
    keep.push_back(g);
    return g;
  }
  std::set<std::set<int>> plan() {
    auto b = CreateBuffer(1, Quantum, SR);
    c->RenderRange(*b, 0, Quantum);  // the quantum replans
    return TasksOf(*c, *bus, srcs);
  }
  // A return: fed by the given channels' gains, two processors heavy, mixed on the bus as a source.
  GainP ret(std::initializer_list<int> from) {
    auto in = Thru(*c), out = Thru(*c);
    for (int i : from) keep[size_t(i)]->Connect(in);
    in->Connect(out);
    keep.push_back(in);
    keep.push_back(out);
    return channel(out);
  }
};

TEST(Planner, HeavyBranchesGetARegion) {
  if (poolWorkers() == 0) GTEST_SKIP() << "no workers on this machine";
  Planned p;
  p.channel(Heavy(*p.c));
  p.channel(Heavy(*p.c));
  EXPECT_EQ(p.plan(), (std::set<std::set<int>>{{0}, {1}}));
  Sched::setSerial(*p.c, true);
  EXPECT_TRUE(p.plan().empty());
}

// The rendering thread of a real-time context never plans: Drain builds the plan on the main
// thread, the next quantum takes it up, and a change of the graph sends it back to serial until
// the next Drain.
TEST(Planner, RealTimePlansComeFromDrainAndLastUntilTheGraphChanges) {
  if (poolWorkers() == 0) GTEST_SKIP();
  auto c = NewContext(SR);
  auto bus = c->CreateGain();
  bus->Connect(c->Destination());
  auto a = Heavy(*c), b = Heavy(*c);
  a->Connect(bus);
  b->Connect(bus);
  c->Resume();
  float out[2 * Quantum];
  c->Render(out, 2 * Quantum);
  EXPECT_EQ(Sched::regionOf(*c, *bus), nullptr);
  c->Drain();
  EXPECT_EQ(Sched::regionOf(*c, *bus), nullptr);  // built, not yet taken up
  c->Render(out, 2 * Quantum);
  const Region* r = Sched::regionOf(*c, *bus);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->ntasks.load(), 2);
  auto third = Heavy(*c);
  third->Connect(bus);
  c->Render(out, 2 * Quantum);
  EXPECT_EQ(Sched::regionOf(*c, *bus), nullptr);
  c->Drain();
  c->Render(out, 2 * Quantum);
  r = Sched::regionOf(*c, *bus);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->ntasks.load(), 3);
}

// A render driven here (RenderHere) plans as an offline render does: the quantum after a change
// renders on the plan of the changed graph, with no Drain to build it.
TEST(Planner, ARenderDrivenHerePlansAtTheQuantumAfterAChange) {
  if (poolWorkers() == 0) GTEST_SKIP();
  auto c = NewContext(SR);
  auto bus = c->CreateGain();
  bus->Connect(c->Destination());
  auto a = Heavy(*c), b = Heavy(*c);
  a->Connect(bus);
  b->Connect(bus);
  c->Resume();
  float out[2 * Quantum];
  c->RenderHere(out, 2 * Quantum);
  const Region* r = Sched::regionOf(*c, *bus);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->ntasks.load(), 2);
  auto third = Heavy(*c);
  third->Connect(bus);
  c->RenderHere(out, 2 * Quantum);
  r = Sched::regionOf(*c, *bus);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->ntasks.load(), 3);
}

TEST(Planner, OneHeavyBranchAndLightOnesStaySerial) {
  if (poolWorkers() == 0) GTEST_SKIP();
  Planned p;
  p.channel(Heavy(*p.c));
  for (int i = 0; i < 2; i++) {
    auto o = p.c->CreateOscillator();  // oscillator and gain: a cost of 3
    o->Start();
    p.channel(o);
    p.keep.push_back(o);
  }
  EXPECT_TRUE(p.plan().empty());
}

// Two branches just heavy enough to be tasks (a custom processor and a gain, cost 9 each): the
// one the workers could take off the rendering thread is too small to pay for handing it over.
TEST(Planner, ARegionThatCannotPayForTheHandOverStaysSerial) {
  if (poolWorkers() == 0) GTEST_SKIP();
  Planned p;
  for (int i = 0; i < 2; i++) p.channel(Source(*p.c, 1, [](int64_t, int) { return 0.1f; }));
  EXPECT_TRUE(p.plan().empty());
  p.channel(Source(*p.c, 1, [](int64_t, int) { return 0.1f; }));  // a third: 18 to take off
  EXPECT_EQ(p.plan(), (std::set<std::set<int>>{{0}, {1}, {2}}));
}

// Many light channels still spread, each worth a few nodes a task of its own; only the tiniest
// are packed with their neighbours, in order.
TEST(Planner, ManyLightBranchesSpreadInSmallTasks) {
  if (poolWorkers() == 0) GTEST_SKIP();
  struct Case {
    const char* name;
    bool filter;                       // oscillator, biquad and gain (5) or oscillator and gain (3)
    std::set<std::set<int>> tasks;     // for 12 channels
  } cases[] = {
      {"oscillator and gain", false, {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}, {10, 11}}},
      {"oscillator, biquad and gain", true, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}, {11}}},
  };
  for (const Case& k : cases) {
    Planned p;
    for (int i = 0; i < 12; i++) {
      auto o = p.c->CreateOscillator();
      o->Start();
      p.keep.push_back(o);
      NodeP head = o;
      if (k.filter) {
        auto f = p.c->CreateBiquadFilter();
        o->Connect(f);
        p.keep.push_back(f);
        head = f;
      }
      p.channel(head);
    }
    EXPECT_EQ(p.plan(), k.tasks) << k.name;
  }
}

// The tasks are dealt to one lane per thread of the pool: every task in exactly one lane (a task
// left out would never be run, and the region would wait for it for ever), the heaviest first,
// and no lane more than one task's cost above another.
TEST(Planner, EveryTaskIsDealtToOneLaneEvenly) {
  if (poolWorkers() == 0) GTEST_SKIP();
  Planned p(1200);
  for (int i = 0; i < 5; i++) p.channel(Heavy(*p.c));
  for (int i = 0; i < 23; i++) {
    auto o = p.c->CreateOscillator();
    o->Start();
    p.keep.push_back(o);
    auto f = p.c->CreateBiquadFilter();
    o->Connect(f);
    p.keep.push_back(f);
    p.channel(f);
  }
  Sched::setPinned(*p.c, true);
  ASSERT_FALSE(p.plan().empty());
  const Region* r = Sched::regionOf(*p.c, *p.bus);
  ASSERT_NE(r, nullptr);
  const int n = r->ntasks.load(), L = r->nlanes.load();
  EXPECT_EQ(L, poolWorkers() + 1);
  // Each task's lane, and the cost of the busiest and the idlest lane.
  auto check = [&](const char* when, bool even) {
    std::vector<int> in(size_t(n), 0);
    int64_t lo = INT64_MAX, hi = 0, top = 0;
    for (int l = 0; l < L; l++) {
      int64_t sum = 0;
      for (int i = r->lanes[l].lo.load(); i < r->lanes[l].lo.load() + r->lanes[l].n.load(); i++) {
        const int t = r->order[i];
        ASSERT_TRUE(t >= 0 && t < n) << when << ": " << t;
        in[size_t(t)]++;
        sum += r->tasks[size_t(t)].w;
        top = std::max(top, r->tasks[size_t(t)].w);
      }
      lo = std::min(lo, sum);
      hi = std::max(hi, sum);
    }
    for (int t = 0; t < n; t++) EXPECT_EQ(in[size_t(t)], 1) << when << ": task " << t;
    if (even) {
      EXPECT_LE(hi - lo, top) << when;
    }
  };
  check("as planned", true);
  // Moved between lanes by the lanes' measured times as the quanta go by: still every task once.
  auto b = CreateBuffer(1, 1200 * Quantum, SR);
  p.c->RenderRange(*b, Quantum, 1200 * Quantum);
  check("after 1200 quanta", false);
}

// Between runs the owner moves a task from the lane done latest to the lane done first when the
// lanes' measured times say the region then ends markedly sooner: never a task lost or run twice,
// never a lane's only task, nothing within the margin or before every lane is known.
TEST(Planner, TasksMoveFromTheLateLaneToTheEarlyOneOnlyForAClearGain) {
  struct Case {
    const char* name;
    int tasks;
    int64_t end[3], pace[3];  // by lane: ns to its end, ns per unit of cost (times 16)
    std::vector<int> counts;  // tasks by lane afterwards
    int movedTo;              // the lane that gets the late lane's last task, −1 for none
  } cases[] = {
      {"a slow lane gives its last task to the quickest", 6, {30000, 10000, 12000}, {16 * 5000, 16 * 2000, 16 * 2000}, {1, 3, 2}, 1},
      {"within the margin", 6, {11000, 10000, 10000}, {16 * 2000, 16 * 2000, 16 * 2000}, {2, 2, 2}, -1},
      {"a lane's only task stays", 3, {50000, 1000, 1000}, {16 * 1000, 16 * 1000, 16 * 1000}, {1, 1, 1}, -1},
      {"a lane not measured yet", 6, {30000, 0, 10000}, {16 * 5000, 0, 16 * 2000}, {2, 2, 2}, -1},
  };
  for (const Case& k : cases) {
    auto r = std::make_unique<Region>();
    r->tasks.resize(size_t(k.tasks));
    for (auto& t : r->tasks) t.w = 1;
    r->ntasks.store(k.tasks);
    spreadTasks(*r, 3);
    auto lanes = [&] {
      std::vector<std::vector<int>> by(3);
      for (int l = 0; l < 3; l++)
        for (int i = r->lanes[l].lo.load(); i < r->lanes[l].lo.load() + r->lanes[l].n.load(); i++) by[size_t(l)].push_back(r->order[i]);
      return by;
    };
    const auto before = lanes();
    for (int l = 0; l < 3; l++) {
      r->laneEnd[l] = k.end[l];
      r->lanePace[l] = k.pace[l];
    }
    moveTasks(*r, 3);
    const auto after = lanes();
    std::vector<int> counts, seen(size_t(k.tasks), 0);
    for (const auto& l : after) {
      counts.push_back(int(l.size()));
      for (int t : l) seen[size_t(t)]++;
    }
    EXPECT_EQ(counts, k.counts) << k.name;
    for (int t = 0; t < k.tasks; t++) EXPECT_EQ(seen[size_t(t)], 1) << k.name << ": task " << t;
    if (k.movedTo >= 0) {
      // The late lane's last task, now the last of the early lane's; the others keep their order.
      EXPECT_EQ(after[size_t(k.movedTo)].back(), before[0].back()) << k.name;
      EXPECT_EQ(std::vector<int>(after[0].begin(), after[0].end()), std::vector<int>(before[0].begin(), before[0].end() - 1)) << k.name;
    }
  }
}

// A task that waits at a gate (a return fed by some of the channels) is dealt to the lane that is
// free soonest once the tasks it waits for are done, ahead of the tasks that are only heavier
// than it, and its thread runs the lane's tasks dealt before it and then waits for the gate
// rather than begin another channel. Each case: costs by task (the gate's task last), the tasks
// it waits for, the lanes; the home lane and how many of its tasks come first, the lanes' tasks.
TEST(Planner, AWaitingTaskGoesWhereItCanStartAsSoonAsItsSourcesAreDone) {
  struct Case {
    const char* name;
    std::vector<int64_t> w;  // by task; the last is the gate's
    std::vector<int> waits;  // the tasks the gate waits for
    int lanes;
    int home, before;
    std::vector<std::vector<int>> by;  // the lanes' tasks in order
  } cases[] = {
      {"a return fed by four of sixteen channels, seven lanes",
       std::vector<int64_t>(17, 10), {0, 1, 2, 3}, 7, 0, 1,
       {{0, 13}, {1, 7, 14}, {2, 8, 15}, {3, 9}, {4, 10}, {5, 11}, {6, 12}}},
      {"a heavy channel ahead of the senders keeps its lane",
       {50, 10, 10, 10, 10, 10, 30}, {1, 2}, 3, 1, 1, {{0}, {1}, {2, 3, 4, 5}}},
      {"all senders in one lane: the return follows them there",
       {10, 10, 10, 40, 5}, {0, 1, 2}, 2, 1, 3, {{3}, {0, 1, 2}}},
  };
  for (const Case& k : cases) {
    const int n = int(k.w.size()) - 1;
    auto r = std::make_unique<Region>();
    r->tasks.resize(k.w.size());
    for (size_t t = 0; t < k.w.size(); t++) r->tasks[t].w = k.w[t];
    for (int t : k.waits) r->tasks[size_t(t)].then = 0;
    r->ntasks.store(n + 1);
    r->ngates.store(1);
    r->gates[0].task.store(n);
    r->gates[0].need.store(int(k.waits.size()));
    spreadTasks(*r, k.lanes);
    auto lanes = [&] {
      std::vector<std::vector<int>> by(size_t(k.lanes));
      for (int l = 0; l < k.lanes; l++)
        for (int i = r->lanes[l].lo.load(); i < r->lanes[l].lo.load() + r->lanes[l].n.load(); i++) by[size_t(l)].push_back(r->order[i]);
      return by;
    };
    EXPECT_EQ(r->gates[0].home.load(), k.home) << k.name;
    EXPECT_EQ(r->gates[0].before.load(), k.before) << k.name;
    EXPECT_EQ(lanes(), k.by) << k.name;
  }
  // A task ahead of the gate that moves to another lane no longer counts as ahead of it.
  const Case& c = cases[2];
  auto r = std::make_unique<Region>();
  r->tasks.resize(c.w.size());
  for (size_t t = 0; t < c.w.size(); t++) r->tasks[t].w = c.w[t];
  for (int t : c.waits) r->tasks[size_t(t)].then = 0;
  r->ntasks.store(int(c.w.size()));
  r->ngates.store(1);
  r->gates[0].task.store(int(c.w.size()) - 1);
  spreadTasks(*r, 2);
  r->laneEnd[0] = 25000, r->lanePace[0] = 16 * 250;
  r->laneEnd[1] = 40000, r->lanePace[1] = 16 * 1000;
  moveTasks(*r, 2);
  EXPECT_EQ(r->lanes[1].n.load(), 2);
  EXPECT_EQ(r->gates[0].before.load(), 2);
}

TEST(Planner, SharedUpstreamKeepsSourcesTogether) {
  if (poolWorkers() == 0) GTEST_SKIP();
  Planned p;
  auto shared = Heavy(*p.c);
  p.channel(shared);
  p.channel(Heavy(*p.c));
  p.channel(shared);
  EXPECT_EQ(p.plan(), (std::set<std::set<int>>{{0, 2}, {1}}));
}

// Sources whose upstream sets meet render in one task; a source fed by others of the bus's sources
// (a return fed by the channels it is mixed with) is a task of its own that waits for the tasks
// its upstream meets, so that those can run at once.
TEST(Planner, ASourceFedByOtherSourcesWaitsForThem) {
  if (poolWorkers() == 0) GTEST_SKIP();
  using Tasks = std::set<std::set<int>>;
  using Waits = std::map<std::set<int>, Tasks>;
  struct Case {
    const char* name;
    std::function<void(Planned&)> build;
    Tasks tasks;
    Waits waits;
  } cases[] = {
      {"a return waits for the channels that feed it",
       [](Planned& p) {
         for (int i = 0; i < 4; i++) p.channel(Heavy(*p.c));
         p.ret({0, 1, 2, 3});
       },
       {{0}, {1}, {2}, {3}, {4}}, {{{4}, {{0}, {1}, {2}, {3}}}}},
      {"and only for those",
       [](Planned& p) {
         for (int i = 0; i < 4; i++) p.channel(Heavy(*p.c));
         p.ret({1, 2});
       },
       {{0}, {1}, {2}, {3}, {4}}, {{{4}, {{1}, {2}}}}},
      {"two returns that share a channel wait as one task",
       [](Planned& p) {
         for (int i = 0; i < 5; i++) p.channel(Heavy(*p.c));
         p.ret({0, 1, 2});
         p.ret({2, 3});
       },
       {{0}, {1}, {2}, {3}, {4}, {5, 6}}, {{{5, 6}, {{0}, {1}, {2}, {3}}}}},
      {"a source fed by two chains that feed others too",
       [](Planned& p) {
         // x feeds sources 0 and 3, y feeds 2 and 3, z feeds 1 and 4
         auto x = Heavy(*p.c), y = Heavy(*p.c), z = Heavy(*p.c);
         p.channel(x);
         p.channel(z);
         p.channel(y);
         auto s3 = p.channel(x);
         y->Connect(s3);
         p.channel(z);
       },
       {{0}, {2}, {3}, {1, 4}}, {{{3}, {{0}, {2}}}}},
      {"sources fed by one node stay together",
       [](Planned& p) {
         auto x = Heavy(*p.c);
         for (int i = 0; i < 3; i++) p.channel(x);
         p.channel(Heavy(*p.c));
       },
       {{0, 1, 2}, {3}}, {}},
  };
  for (const Case& k : cases) {
    Planned p;
    k.build(p);
    EXPECT_EQ(p.plan(), k.tasks) << k.name;
    EXPECT_EQ(WaitsOf(*p.c, *p.bus, p.srcs), k.waits) << k.name;
  }
}

// A task that waits renders once a quantum, after every task it waits for and never beside one:
// the channels mark themselves busy while they render (taking a while, so that a return started
// early would meet one), and the return checks them all.
TEST(Pool, ATaskThatWaitsRendersAfterTheTasksItWaitsFor) {
  if (poolWorkers() == 0) GTEST_SKIP() << "no workers on this machine";
  constexpr int quanta = 400, chans = 4;
  Planned p(quanta + 1);
  Sched::setPinned(*p.c, true);
  std::atomic<double> doneAt[chans];
  std::atomic<int> runs[chans + 1] = {}, early{0};
  std::mutex mu;
  std::set<std::thread::id> retOn;
  for (int i = 0; i < chans; i++) {
    doneAt[i].store(-1);
    p.channel(p.c->CreateProcessor(std::make_shared<FnProc>([&, i](std::span<const Port>, std::span<const Port> out, double t) {
      doneAt[i].store(-1, std::memory_order_relaxed);
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
      while (std::chrono::steady_clock::now() < until) {
      }
      for (int j = 0; j < Quantum; j++) out[0][0][j] = 0.01f * float(i + 1);
      runs[i]++;
      doneAt[i].store(t, std::memory_order_release);
    }), 0, {1}));
  }
  // A channel done with a later quantum is not early: its task may render quanta ahead.
  auto check = p.c->CreateProcessor(std::make_shared<FnProc>([&](std::span<const Port> in, std::span<const Port> out, double t) {
    for (int i = 0; i < chans; i++)
      if (doneAt[i].load(std::memory_order_acquire) < t) early++;
    runs[chans]++;
    {
      std::lock_guard<std::mutex> g(mu);
      retOn.insert(std::this_thread::get_id());
    }
    if (in[0].size() > 0) std::memcpy(out[0][0], in[0][0], sizeof(float) * Quantum);
  }), 1, {1});
  for (int i = 0; i < chans; i++) p.keep[size_t(i)]->Connect(check);
  auto out = Thru(*p.c);
  check->Connect(out);
  p.keep.push_back(check);
  p.keep.push_back(out);
  p.channel(out);
  ASSERT_EQ(p.plan(), (std::set<std::set<int>>{{0}, {1}, {2}, {3}, {4}}));
  ASSERT_EQ(WaitsOf(*p.c, *p.bus, p.srcs).size(), 1u);
  auto b = CreateBuffer(1, quanta * Quantum, SR);
  p.c->RenderRange(*b, Quantum, quanta * Quantum);
  EXPECT_EQ(early.load(), 0);
  for (int i = 0; i <= chans; i++) EXPECT_EQ(runs[i].load(), quanta) << "source " << i;
  // bus: the channels' 0.01 .. 0.04 and the return's copy of their sum
  EXPECT_NEAR(b->Ch[0][size_t(quanta * Quantum - 1)], 0.2f, 1e-6f);
}

// Taps and meters that nothing pulls render in the task that renders what feeds them, right after
// it: each tap checks that its input is this quantum's (a tap run before its source would read the
// last one's), and that it runs once a quantum. A tap behind a closed gain (which pulls nothing)
// moves too; one fed from two tasks, or from after the region, stays in the always-run loop.
TEST(Pool, TapsRenderInTheTaskThatFeedsThemOnceAQuantum) {
  if (poolWorkers() == 0) GTEST_SKIP() << "no workers on this machine";
  constexpr int quanta = 300, chans = 4;
  Planned p(quanta + 1);
  Sched::setPinned(*p.c, true);
  auto value = [](int64_t k, int i) { return float((k + 37 * i) % 997) * 1e-3f; };
  for (int i = 0; i < chans; i++) {
    auto src = Source(*p.c, 1, [value, i](int64_t k, int) { return value(k, i); });
    auto thru = Thru(*p.c);
    src->Connect(thru);
    p.keep.push_back(src);
    p.keep.push_back(thru);
    p.channel(thru);
  }
  struct Tap {
    std::function<float(int64_t)> expect;
    std::atomic<int> runs{0}, stale{0};
    ProcessorP node;
  };
  Tap taps[chans + 3];
  auto tap = [&](int at, std::function<float(int64_t)> expect, bool withOutput) {
    Tap& t = taps[at];
    t.expect = std::move(expect);
    t.node = p.c->CreateProcessor(std::make_shared<FnProc>([&t](std::span<const Port> in, std::span<const Port>, double when) {
      const int64_t f0 = std::llround(when * SR);
      for (int j = 0; j < Quantum; j++)
        if (in[0].size() == 0 || in[0][0][j] != t.expect(f0 + j)) {
          t.stale++;
          break;
        }
      t.runs++;
    }), 1, withOutput ? std::vector<int>{1} : std::vector<int>{});
    if (withOutput) t.node->KeepAlive();
    return t.node;
  };
  for (int i = 0; i < chans; i++) p.keep[size_t(3 * i + 2)]->Connect(tap(i, [value, i](int64_t k) { return value(k, i); }, false));
  // fed from two channels' tasks
  auto both = tap(chans, [value](int64_t k) { return value(k, 0) + value(k, 1); }, false);
  p.keep[2]->Connect(both);
  p.keep[5]->Connect(both);
  // fed from the bus, after the region
  p.bus->Connect(tap(chans + 1, [value](int64_t k) { return ((value(k, 0) + value(k, 1)) + value(k, 2)) + value(k, 3); }, false));
  // behind a closed gain into the destination
  auto closed = p.c->CreateGain();
  closed->Gain.SetValue(0);
  closed->Connect(p.c->Destination());
  p.keep[8]->Connect(tap(chans + 2, [value](int64_t k) { return value(k, 2); }, true));
  taps[chans + 2].node->Connect(closed);
  ASSERT_EQ(p.plan().size(), size_t(chans));
  const Region* r = Sched::regionOf(*p.c, *p.bus);
  ASSERT_NE(r, nullptr);
  std::map<const AudioNode*, const AudioNode*> sinkOf;  // tap -> the channel of its task
  for (int t = 0; t < r->ntasks.load(); t++)
    for (AudioNode* x : r->tasks[size_t(t)].sinks) {
      ASSERT_EQ(r->tasks[size_t(t)].srcs.size(), 1u);
      sinkOf[x] = r->tasks[size_t(t)].srcs[0];
    }
  const std::map<const AudioNode*, const AudioNode*> want = {
      {taps[0].node.get(), p.srcs[0]}, {taps[1].node.get(), p.srcs[1]}, {taps[2].node.get(), p.srcs[2]},
      {taps[3].node.get(), p.srcs[3]}, {taps[chans + 2].node.get(), p.srcs[2]}};
  EXPECT_EQ(sinkOf, want);
  for (Tap& t : taps) t.runs = 0;
  auto b = CreateBuffer(1, quanta * Quantum, SR);
  p.c->RenderRange(*b, Quantum, quanta * Quantum);
  for (int i = 0; i < chans + 3; i++) {
    EXPECT_EQ(taps[i].runs.load(), quanta - 1) << "tap " << i;
    EXPECT_EQ(taps[i].stale.load(), 0) << "tap " << i;
  }
}

// Two branches that can only finish together: each waits (up to two seconds) for the other to
// have started, so they must run at the same time, on two threads. Between quanta the workers
// have time to park, so every quantum also needs a wake-up that arrives.
struct Meet {
  std::mutex mu;
  std::condition_variable cv;
  int64_t arrived[2] = {0, 0};
  std::atomic<int> missed{0};
  std::set<std::thread::id> threads;
  void at(int side, int64_t quantum) {
    std::unique_lock<std::mutex> l(mu);
    arrived[side] = quantum;
    threads.insert(std::this_thread::get_id());
    cv.notify_all();
    if (!cv.wait_for(l, std::chrono::seconds(2), [&] { return arrived[1 - side] >= quantum; })) missed++;
  }
};

// An offline render leaves its regions published from one quantum to the next, and so does a
// real-time one driven here (RenderHere, whose context lives on after the call); the workers keep
// looking at them meanwhile: once the render call is over they must park again, not spin on a
// region nobody runs.
TEST(Pool, WorkersParkOnceARenderThatKeepsItsRegionsPublishedEnds) {
  const int n = poolWorkers();
  if (n == 0) GTEST_SKIP() << "no workers on this machine";
  ASSERT_EQ(RunOnWorkers(onAsk), n);
  for (int i = 0; i < 20000 && seen(workerIds) < size_t(n); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(seen(workerIds), size_t(n));
  ContextP live;
  for (bool offline : {true, false}) {
    SCOPED_TRACE(offline ? "offline" : "driven here");
    if (offline) {
      auto c = NewOffline(1, 400 * Quantum, SR);
      auto bus = c->CreateGain();
      bus->Connect(c->Destination());
      for (int i = 0; i < 4; i++) Heavy(*c)->Connect(bus);
      Sched::setPinned(*c, true);
      auto b = CreateBuffer(1, 400 * Quantum, SR);
      c->RenderRange(*b, 0, 400 * Quantum);
      ASSERT_NE(Sched::regionOf(*c, *bus), nullptr);
    } else {
      live = NewContext(SR);
      auto bus = live->CreateGain();
      bus->Connect(live->Destination());
      for (int i = 0; i < 4; i++) Heavy(*live)->Connect(bus);
      Sched::setPinned(*live, true);
      live->Resume();
      std::vector<float> out(2 * 400 * Quantum);
      live->RenderHere(out.data(), out.size());
      ASSERT_NE(Sched::regionOf(*live, *bus), nullptr);
    }
    // A parked worker sleeps in the kernel: each is seen sleeping at least once. Bounded so that a
    // worker that never parks fails instead of hanging; no pace is assumed.
    auto sleeping = [](pid_t t) {
      std::FILE* f = std::fopen(("/proc/self/task/" + std::to_string(t) + "/stat").c_str(), "r");
      if (!f) return false;
      char buf[512] = {};
      const size_t got = std::fread(buf, 1, sizeof buf - 1, f);
      std::fclose(f);
      const char* close = std::strrchr(buf, ')');  // the name may hold spaces; the state follows it
      return got > 0 && close && close[1] == ' ' && close[2] == 'S';
    };
    std::set<pid_t> slept;
    for (int i = 0; i < 20000 && slept.size() < size_t(n); i++) {
      for (pid_t t : workerIds)
        if (sleeping(t)) slept.insert(t);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(slept.size(), size_t(n)) << "a worker kept looking after the render ended";
  }
}

// Within one offline render the rendering thread may be kept from its regions for a while (here a
// processor after the bus that takes 3 ms a quantum; an encoder, or a processor lost to other
// programs): the workers sleep meanwhile instead of spinning on the standing regions, which for
// real-time workers would keep every ordinary thread off their processors, the rendering thread
// included. Each next run wakes them again, and the output is the same to the bit.
TEST(Pool, WorkersSleepWhileTheRenderingThreadIsAwayFromItsRegions) {
  const int n = poolWorkers();
  if (n == 0) GTEST_SKIP() << "no workers on this machine";
  ASSERT_EQ(RunOnWorkers(onAsk), n);
  for (int i = 0; i < 20000 && seen(workerIds) < size_t(n); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(seen(workerIds), size_t(n));
  auto sleeping = [](pid_t t) {
    std::FILE* f = std::fopen(("/proc/self/task/" + std::to_string(t) + "/stat").c_str(), "r");
    if (!f) return false;
    char buf[512] = {};
    const size_t got = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    const char* close = std::strrchr(buf, ')');
    return got > 0 && close && close[1] == ' ' && close[2] == 'S';
  };
  auto render = [&](bool slow, std::set<pid_t>* slept) {
    const int quanta = 60;
    auto c = NewOffline(1, quanta * Quantum, SR);
    auto bus = c->CreateGain();
    for (int i = 0; i < 4; i++) Heavy(*c)->Connect(bus);
    auto after = c->CreateProcessor(std::make_shared<FnProc>([&, slow](std::span<const Port> in, std::span<const Port> out, double) {
      if (in[0].size() > 0) std::memcpy(out[0][0], in[0][0], sizeof(float) * Quantum);
      if (!slow) return;
      // Sleeps in steps, looking at the workers between them; no pace assumed, only that a
      // worker away this long from any run is found asleep at some look.
      for (int k = 0; k < 6; k++) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        for (pid_t t : workerIds)
          if (sleeping(t)) slept->insert(t);
      }
    }), 1, {1});
    bus->Connect(after);
    after->Connect(c->Destination());
    Sched::setPinned(*c, true);
    auto b = CreateBuffer(1, quanta * Quantum, SR);
    c->RenderRange(*b, 0, quanta * Quantum);
    EXPECT_NE(Sched::regionOf(*c, *bus), nullptr);
    return b->Ch[0];
  };
  std::set<pid_t> slept;
  auto quick = render(false, nullptr);
  auto slow = render(true, &slept);
  EXPECT_EQ(slow, quick);
  EXPECT_EQ(slept.size(), size_t(n)) << "a worker kept spinning while no region ran";
}

// A run whose last task goes on long after every other task is done (here one branch held in its
// processor until the test lets it go; a reverb's return, a heavy channel): the workers out of
// work park for the rest of the run instead of spinning on it until it ends, counted by the pool
// itself, no pace assumed. Let go, the held quantum ends, the next runs find their workers again,
// and the output is the serial one to the bit; for an offline render (its regions standing
// published between runs) and a real-time one (published for each run).
TEST(Pool, WorkersOutOfWorkParkWhileARunGoesOn) {
  const int n = poolWorkers();
  if (n == 0) GTEST_SKIP() << "no workers on this machine";
  constexpr int quanta = 40, heldAt = 20;
  struct Hold {
    std::atomic<int> state{0};  // 0: not reached, 1: held, 2: let go
    int64_t q = 0;
  };
  // Renders `quanta` quanta of n + 3 branches, the first held at quantum heldAt when `hold` is set.
  using Run = std::function<std::vector<float>(bool serial, Hold* hold)>;
  auto branches = [&](Context& c, Hold* hold) {
    auto bus = c.CreateGain();
    bus->Connect(c.Destination());
    auto held = c.CreateProcessor(std::make_shared<FnProc>([hold](std::span<const Port> in, std::span<const Port> out, double) {
      if (in[0].size() > 0) std::memcpy(out[0][0], in[0][0], sizeof(float) * Quantum);
      if (!hold || ++hold->q != heldAt) return;
      hold->state.store(1);
      for (int i = 0; i < 60000 && hold->state.load() != 2; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }), 1, {1});
    Heavy(c)->Connect(held);
    held->Connect(bus);
    for (int i = 0; i < n + 2; i++) Heavy(c)->Connect(bus);
    return bus;
  };
  const std::pair<const char*, Run> cases[] = {
      {"offline", [&](bool serial, Hold* hold) {
         auto c = NewOffline(1, int64_t(quanta) * Quantum, SR);
         auto bus = branches(*c, hold);
         Sched::setPinned(*c, true);
         if (serial) Sched::setSerial(*c, true);
         auto buf = CreateBuffer(1, quanta * Quantum, SR);
         c->RenderRange(*buf, 0, quanta * Quantum);
         if (!serial) EXPECT_NE(Sched::regionOf(*c, *bus), nullptr);
         return buf->Ch[0];
       }},
      {"real-time", [&](bool serial, Hold* hold) {
         auto c = NewContext(SR);
         auto bus = branches(*c, hold);
         Sched::setPinned(*c, true);
         if (serial) Sched::setSerial(*c, true);
         c->Resume();
         std::vector<float> out(size_t(quanta) * 2 * Quantum, 0.0f);
         c->Render(out.data(), 2 * Quantum);
         c->Drain();  // the plan, taken up by the next call
         for (int q = 1; q < quanta; q++) c->Render(out.data() + size_t(q) * 2 * Quantum, 2 * Quantum);
         if (!serial) EXPECT_NE(Sched::regionOf(*c, *bus), nullptr);
         return out;
       }},
  };
  for (const auto& [name, run] : cases) {
    SCOPED_TRACE(name);
    const std::vector<float> want = run(true, nullptr);
    Hold hold;
    auto got = std::async(std::launch::async, [&] { return run(false, &hold); });
    for (int i = 0; i < 20000 && hold.state.load() != 1; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(hold.state.load(), 1) << "the held branch never rendered";
    // Every worker but the one that may hold the branch parks; bounded so that workers that
    // spin on fail instead of hanging.
    int most = 0;
    for (int i = 0; i < 20000 && most < n - 1; i++) {
      most = std::max(most, Sched::parkedWorkers());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    hold.state.store(2);
    EXPECT_GE(most, n - 1) << "workers kept looking at a run with nothing left to take";
    EXPECT_EQ(got.get(), want);
  }
}

TEST(Pool, BranchesRunAtOnceAndNoWakeUpIsLost) {
  if (poolWorkers() == 0) GTEST_SKIP();
  auto meet = std::make_shared<Meet>();
  Planned p;
  for (int side = 0; side < 2; side++) {
    auto q = std::make_shared<int64_t>(0);
    auto proc = std::make_shared<FnProc>([meet, side, q](std::span<const Port>, std::span<const Port> out, double) {
      meet->at(side, ++*q);
      for (int j = 0; j < Quantum; j++) out[0][0][j] = 0.1f;
    });
    // fed by a processor of its own, so that each branch is worth handing over
    auto m = p.c->CreateProcessor(proc, 1, {1});
    Source(*p.c, 1, [](int64_t, int) { return 0.0f; })->Connect(m);
    p.channel(m);
  }
  Sched::setPinned(*p.c, true);  // a pool that loses (here, by design) must not be left
  auto buf = CreateBuffer(1, 100 * Quantum, SR);
  for (int q = 0; q < 60; q++) {
    p.c->RenderRange(*buf, q * Quantum, (q + 1) * Quantum);
    std::this_thread::sleep_for(std::chrono::microseconds(300));  // longer than the workers spin
  }
  EXPECT_EQ(meet->missed.load(), 0);
  EXPECT_GE(meet->threads.size(), 2u);
  EXPECT_FLOAT_EQ(buf->Ch[0][100], 0.2f);
}

// Many short rounds whose branches must all run at once (each waits for the others), on a machine
// kept busy by as many spinning threads as it has processors, with gaps between the rounds of
// every length the workers meet: none, a yield, about their look before they park, longer. Every
// round needs as many workers awake as it has branches but one; a wake-up lost between a worker
// that parks and the rendering thread that publishes (or starts a standing region's run, or wakes
// workers ahead of a call) leaves a branch waiting for a partner that never comes. Once the
// rounds are over, every worker parks, busy machine or not; the output is the serial one.
struct MeetAll {
  explicit MeetAll(int k) : arrived(size_t(k), 0) {}
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int64_t> arrived;
  std::atomic<int> missed{0};
  std::set<std::thread::id> threads;
  std::atomic<bool> on{true};  // off: the quanta render on one thread (before a plan is taken up)
  void at(int side, int64_t quantum) {
    std::unique_lock<std::mutex> l(mu);
    arrived[size_t(side)] = quantum;
    if (!on.load()) return;
    threads.insert(std::this_thread::get_id());
    cv.notify_all();
    auto all = [&] { return std::all_of(arrived.begin(), arrived.end(), [&](int64_t q) { return q >= quantum; }); };
    if (!cv.wait_for(l, std::chrono::seconds(5), all)) missed++;
  }
};

TEST(Pool, ShortRoundsOnABusyMachineLoseNoWakeUp) {
  const int n = poolWorkers();
  if (n == 0) GTEST_SKIP();
  const int sides = std::min(n, 3) + 1;
  constexpr int rounds = 300;
  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); i++)
    load.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) relax();
    });
  // The gap after round i.
  auto gap = [](int i) {
    switch (i % 5) {
      case 0: break;
      case 1: std::this_thread::yield(); break;
      case 2: std::this_thread::sleep_for(std::chrono::microseconds(20)); break;
      case 3: std::this_thread::sleep_for(std::chrono::microseconds(200)); break;
      default: std::this_thread::sleep_for(std::chrono::milliseconds(2)); break;
    }
  };
  // Branches that meet each quantum, into a bus on the context's destination.
  auto branches = [&](Context& c, MeetAll& meet) {
    auto bus = c.CreateGain();
    bus->Connect(c.Destination());
    for (int side = 0; side < sides; side++) {
      auto q = std::make_shared<int64_t>(0);
      auto proc = std::make_shared<FnProc>([&meet, side, q](std::span<const Port>, std::span<const Port> out, double) {
        meet.at(side, ++*q);
        for (int j = 0; j < Quantum; j++) out[0][0][j] = 0.1f;
      });
      auto m = c.CreateProcessor(proc, 1, {1});
      Source(c, 1, [](int64_t, int) { return 0.0f; })->Connect(m);
      auto g = c.CreateGain();
      m->Connect(g);
      g->Connect(bus);
    }
    Sched::setPinned(c, true);
    return bus;
  };
  using Run = std::function<float(MeetAll&)>;  // the last round's first sample
  const std::pair<const char*, Run> cases[] = {
      {"offline", [&](MeetAll& meet) {
         auto c = NewOffline(1, int64_t(rounds) * Quantum, SR);
         auto bus = branches(*c, meet);
         auto buf = CreateBuffer(1, rounds * Quantum, SR);
         // A miss costs the wait of every branch that came: the first one ends the rounds.
         for (int i = 0; i < rounds && meet.missed.load() == 0; i++) {
           c->RenderRange(*buf, int64_t(i) * Quantum, int64_t(i + 1) * Quantum);
           gap(i);
         }
         EXPECT_NE(Sched::regionOf(*c, *bus), nullptr);
         return buf->Ch[0][size_t(rounds - 1) * Quantum];
       }},
      {"real-time", [&](MeetAll& meet) {
         auto c = NewContext(SR);
         auto bus = branches(*c, meet);
         c->Resume();
         std::vector<float> out(2 * Quantum);
         meet.on.store(false);
         c->Render(out.data(), out.size());
         c->Drain();  // the plan, taken up by the next call
         meet.on.store(true);
         for (int i = 1; i < rounds && meet.missed.load() == 0; i++) {
           c->Render(out.data(), out.size());
           gap(i);
         }
         EXPECT_NE(Sched::regionOf(*c, *bus), nullptr);
         return out[0];
       }},
  };
  float want = 0;
  for (int side = 0; side < sides; side++) want += 0.1f;
  for (const auto& [name, run] : cases) {
    SCOPED_TRACE(name);
    MeetAll meet(sides);
    EXPECT_FLOAT_EQ(run(meet), want);
    EXPECT_EQ(meet.missed.load(), 0) << "a branch waited for a worker that was never woken";
    EXPECT_GE(meet.threads.size(), size_t(sides));
    // Bounded so that a worker that keeps looking fails instead of hanging; no pace is assumed.
    int parked = 0;
    for (int i = 0; i < 20000 && (parked = Sched::parkedWorkers()) < n; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(parked, n) << "a worker kept looking after the rounds ended";
  }
  stop.store(true);
  for (auto& t : load) t.join();
}

// Workers that never come (each held in a function of its own until the end): the rendering
// thread takes every task of every lane itself, the quanta end, and the output is the serial
// one to the bit, as it is with the workers free, for a real-time context (whose calls wake the
// workers ahead) and an offline one.
struct Stall {
  std::mutex mu;
  std::condition_variable cv;
  int in = 0;
  bool open = false;
} stallAt;
void stall() {
  std::unique_lock<std::mutex> l(stallAt.mu);
  stallAt.in++;
  stallAt.cv.notify_all();
  stallAt.cv.wait(l, [] { return stallAt.open; });
}

TEST(Pool, WorkersThatNeverComeDoNotHoldAQuantumUp) {
  const int n = poolWorkers();
  if (n == 0) GTEST_SKIP();
  constexpr int calls = 40;
  // One case per kind of context: it renders `calls` quanta (serial or not) into out.
  using Run = std::function<void(bool serial, std::vector<float>& out)>;
  auto branches = [](Context& c) {
    auto bus = c.CreateGain();
    bus->Connect(c.Destination());
    for (int i = 0; i < 4; i++) Heavy(c)->Connect(bus);
    return bus;
  };
  const std::pair<const char*, Run> cases[] = {
      {"real-time", [&](bool serial, std::vector<float>& out) {
         auto c = NewContext(SR);
         auto bus = branches(*c);
         Sched::setPinned(*c, true);
         if (serial) Sched::setSerial(*c, true);
         c->Resume();
         out.assign(size_t(calls + 1) * 2 * Quantum, 0.0f);
         c->Render(out.data(), 2 * Quantum);
         c->Drain();  // the plan, taken up by the next call
         for (int q = 1; q <= calls; q++) c->Render(out.data() + size_t(q) * 2 * Quantum, 2 * Quantum);
         if (!serial) {
           EXPECT_NE(Sched::regionOf(*c, *bus), nullptr);
         }
       }},
      {"offline", [&](bool serial, std::vector<float>& out) {
         auto c = NewOffline(1, int64_t(calls) * Quantum, SR);
         auto bus = branches(*c);
         Sched::setPinned(*c, true);
         if (serial) Sched::setSerial(*c, true);
         auto buf = CreateBuffer(1, calls * Quantum, SR);
         c->RenderRange(*buf, 0, calls * Quantum);
         out = buf->Ch[0];
         if (!serial) {
           EXPECT_NE(Sched::regionOf(*c, *bus), nullptr);
         }
       }},
  };
  std::vector<std::vector<float>> want;
  for (const auto& [name, run] : cases) run(true, want.emplace_back());
  // With the workers free first (a real-time call then wakes them ahead of its regions).
  for (size_t i = 0; i < std::size(cases); i++) {
    std::vector<float> free;
    cases[i].second(false, free);
    EXPECT_EQ(free, want[i]) << cases[i].first;
  }
  stallAt.in = 0;
  stallAt.open = false;
  ASSERT_EQ(RunOnWorkers(stall), n);
  {
    std::unique_lock<std::mutex> l(stallAt.mu);
    ASSERT_TRUE(stallAt.cv.wait_for(l, std::chrono::seconds(20), [&] { return stallAt.in == n; }));
  }
  std::vector<std::vector<float>> got(std::size(cases));
  auto all = std::async(std::launch::async, [&] {
    for (size_t i = 0; i < std::size(cases); i++) cases[i].second(false, got[i]);
  });
  // Bounded so that a quantum waiting for a worker fails instead of hanging; no pace is assumed.
  const bool ended = all.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  {
    std::lock_guard<std::mutex> l(stallAt.mu);
    stallAt.open = true;
  }
  stallAt.cv.notify_all();
  all.wait();
  EXPECT_TRUE(ended) << "a quantum waited for workers that never came";
  for (size_t i = 0; i < std::size(cases); i++) {
    ASSERT_EQ(got[i].size(), want[i].size()) << cases[i].first;
    EXPECT_EQ(std::memcmp(got[i].data(), want[i].data(), want[i].size() * sizeof(float)), 0) << cases[i].first;
  }
}

// A render that waits for background work (an export, its output silent) has no callback budget:
// a graph light enough that a real-time render keeps it on its own thread still goes to the pool.
// The pool is tried again at the latest every 64 rounds of 32 quanta even where it loses, so the
// last 3000 of 6000 quanta hold a quantum whose regions go to the pool whatever the machine's
// load. (Which thread then renders a task is not asked: on a busy machine the rendering thread
// may take both before a worker comes.)
TEST(Pool, ARenderThatWaitsForWorkIsJudgedWithoutABudget) {
  if (poolWorkers() == 0) GTEST_SKIP();
  auto c = NewContext(SR);
  auto bus = c->CreateGain();
  bus->Connect(c->Destination());
  Context* ctx = c.get();
  auto q = std::make_shared<int64_t>(0);
  auto pooled = std::make_shared<std::atomic<int64_t>>(0);
  for (int side = 0; side < 2; side++) {
    auto src = Source(*c, 1, [](int64_t k, int) { return float(k % 5) * 0.01f; });
    auto thru = c->CreateProcessor(std::make_shared<FnProc>([ctx, q, pooled, side](std::span<const Port> in, std::span<const Port> out, double) {
      if (side == 0) ++*q;
      if (side == 0 && *q > 3000 && Sched::onPool(*ctx)) ++*pooled;
      if (in[0].size() > 0) std::memcpy(out[0][0], in[0][0], sizeof(float) * Quantum);
    }), 1, {1});
    src->Connect(thru);
    auto more = c->CreateProcessor(std::make_shared<FnProc>([](std::span<const Port> in, std::span<const Port> out, double) {
      if (in[0].size() > 0) std::memcpy(out[0][0], in[0][0], sizeof(float) * Quantum);
    }), 1, {1});
    thru->Connect(more);
    more->Connect(bus);
  }
  c->SetWaitForWork(true);
  c->Resume();
  std::vector<float> out(2 * Quantum);
  c->Render(out.data(), out.size());
  c->Drain();
  for (int k = 1; k < 6000; k++) c->Render(out.data(), out.size());
  EXPECT_GT(pooled->load(), 0) << "the last 3000 quanta all kept their regions on their own thread";
  c->SetWaitForWork(false);
}

// A branch that is slow whenever a worker renders it (a worker that keeps losing its processor):
// the region soon renders on its own thread, trying the pool again only now and then, and the
// output does not change.
TEST(Pool, ARegionWhoseHandOverLosesRendersOnItsOwnThread) {
  if (poolWorkers() == 0) GTEST_SKIP();
  const int quanta = 3000;
  Planned p(quanta);
  const std::thread::id here = std::this_thread::get_id();
  // quanta of the first and of the second half in which a branch ran on a worker
  auto early = std::make_shared<std::atomic<int64_t>>(0), late = std::make_shared<std::atomic<int64_t>>(0);
  for (int side = 0; side < 2; side++) {
    auto q = std::make_shared<int64_t>(0);
    auto proc = std::make_shared<FnProc>([here, q, early, late, quanta](std::span<const Port>, std::span<const Port> out, double) {
      const int64_t k = (*q)++;
      if (std::this_thread::get_id() != here) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        (k < quanta / 2 ? *early : *late)++;
      }
      for (int j = 0; j < Quantum; j++) out[0][0][j] = 0.25f;
    });
    auto m = p.c->CreateProcessor(proc, 1, {1});
    Source(*p.c, 1, [](int64_t, int) { return 0.0f; })->Connect(m);
    p.channel(m);
  }
  auto buf = CreateBuffer(1, quanta * Quantum, SR);
  p.c->RenderRange(*buf, 0, Quantum);
  ASSERT_NE(Sched::regionOf(*p.c, *p.bus), nullptr);
  p.c->RenderRange(*buf, Quantum, quanta * Quantum);
  // Whatever ran where, every quantum carries both branches.
  for (int k = 0; k < quanta * Quantum; k += 97) ASSERT_FLOAT_EQ(buf->Ch[0][size_t(k)], 0.5f) << k;
  // The pool is tried again after ever longer stretches here: 1, 2, 4 ... rounds of 32 quanta.
  EXPECT_LE(late->load(), 64) << early->load() << " in the first half";
}

// A thread that leaves its processor runs on another of its own at once, and may still run on
// every processor it could before (the worker that gave the rendering thread its processor back
// must not be kept off it for good).
TEST(Pool, AThreadLeavesItsProcessorAndKeepsItsSet) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; c++)
    if (CPU_ISSET(c, &all)) cpus.push_back(c);
  if (cpus.size() < 2) GTEST_SKIP() << "one processor only";
  std::thread([&] {
    cpu_set_t one, two;
    CPU_ZERO(&one);
    CPU_SET(cpus[0], &one);
    two = one;
    CPU_SET(cpus[1], &two);
    // A busy machine may move the thread back between the call and the look: a few tries, and
    // a thread that never moves is on its first processor after every one.
    bool moved = false;
    for (int attempt = 0; attempt < 5 && !moved; attempt++) {
      ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
      ASSERT_EQ(sched_getcpu(), cpus[0]);
      ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
      leaveProcessor();
      moved = sched_getcpu() == cpus[1];
    }
    EXPECT_TRUE(moved);
    cpu_set_t now;
    ASSERT_EQ(sched_getaffinity(0, sizeof now, &now), 0);
    EXPECT_TRUE(CPU_EQUAL(&now, &two));
    // With one processor there is nowhere to go: the thread stays, its set as it was.
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    leaveProcessor();
    EXPECT_EQ(sched_getcpu(), cpus[0]);
    ASSERT_EQ(sched_getaffinity(0, sizeof now, &now), 0);
    EXPECT_TRUE(CPU_EQUAL(&now, &one));
  }).join();
}

// The judgement of a plan by whole quanta, fed made-up render times, with a pool of 7 threads and
// a real-time budget of 2667 us. Each case renders `quanta` quanta and counts those that ran on
// the pool from `from` on.
TEST(Judge, ThePoolIsKeptWhileItPaysAndLeftWhenItLoses) {
  constexpr int64_t us = 1000, budget = 2667 * us;
  struct Case {
    const char* name;
    bool offline, pinned;
    int64_t here, pool;  // ns a quantum takes here and on the pool
    int before;          // quanta rendered here before the plan is taken up
    int stallAt;         // a quantum on the pool that takes `stall` instead, or -1
    int replan;          // a new plan every this many quanta (0: one plan)
    int quanta, from;
    int atLeast, atMost;  // pooled quanta from `from` on
    int64_t stall = 20000 * us;
    int cold = 0;  // the first quanta of a round on the pool after quanta here take ten times as long
    int spike = 0;  // every this many quanta here, one takes `stall` instead (its thread preempted)
    int look = 0;   // the most quanta here in a row from `from` on, or 0 (not checked)
    int stallEvery = 0;  // every this many quanta on the pool, one takes `stall` instead
    int stallStart = 0;  // the same, one at the start of a round (its first quantum weighed)
  } cases[] = {
      // now and then a short look here, ever more seldom
      {"twice as fast on the pool", false, false, 700 * us, 250 * us, 10, -1, 0, 20000, 10000, 9800, 9999, 20000 * us, 0, 0, 8},
      // one stall is weighed as a round twice as slow as rendering here: the pool is kept
      {"one stall of 20 ms", false, false, 700 * us, 250 * us, 10, 500, 0, 3000, 500, 2450, 2500},
      // a stall of a few milliseconds now and then (a virtual machine's host taking a processor)
      // costs no stretches here; stalls in round after round lose the pool
      {"offline, a stall now and then", true, false, 100 * us, 50 * us, 0, -1, 0, 20000, 0, 19500, 20000, 3000 * us, 0, 0, 0, 0, 700},
      {"offline, a stall in every round", true, false, 100 * us, 50 * us, 0, -1, 0, 20000, 0, 1, 2000, 3000 * us, 0, 0, 0, 32},
      // tried again now and then, ever less often, but never given up for good
      {"slower on the pool", false, false, 700 * us, 1050 * us, 10, -1, 0, 10000, 0, 1, 300},
      {"slower on the pool, late on", false, false, 700 * us, 1050 * us, 10, -1, 0, 10000, 5000, 1, 50},
      // a first quantum here that was slow (cold caches) is not the measure: a round here is
      {"slower on the pool, one slow quantum seen here", false, false, 700 * us, 1050 * us, 1, -1, 0, 10000, 0, 1, 300},
      // a playing song changes its graph, and so its plan, every few dozen quanta
      {"slower on the pool, new plans", false, false, 700 * us, 1050 * us, 10, -1, 40, 10000, 0, 1, 300},
      {"faster on the pool, new plans", false, false, 700 * us, 250 * us, 10, -1, 40, 20000, 10000, 9800, 9999},
      // a graph that needs the pool to keep up in real time is tried here only for the few
      // quanta it takes to know it
      {"too heavy for one thread", false, false, 4000 * us, 900 * us, 0, -1, 0, 3000, 0, 2992, 2992},
      // workers that keep losing their processors make the pool look slower than the budget
      {"stalls on the pool in real time", false, false, 150 * us, 5000 * us, 0, -1, 0, 10000, 0, 1, 400},
      // a real-time graph that takes a quarter of the budget here or less stays here once that
      // is known, however much faster the pool is, with or without new plans
      {"light in real time", false, false, 100 * us, 50 * us, 10, -1, 0, 10000, 0, 0, 0},
      {"light in real time, new plans", false, false, 100 * us, 50 * us, 10, -1, 40, 10000, 0, 0, 0},
      {"light in real time, now and then preempted here", false, false, 100 * us, 50 * us, 10, -1, 0, 10000, 0, 0, 0, 3000 * us, 0, 50},
      // (the round's first quanta, which are not weighed, included)
      {"light in real time, known after a round on the pool", false, false, 100 * us, 50 * us, 0, -1, 0, 10000, 0, 1, 34},
      // a stall a quarter of the budget longer than a quantum here loses the round at once where
      // one thread fits the budget (a round here follows); a shorter one is weighed in the mean
      {"a stall past a quarter budget in real time", false, false, 1000 * us, 400 * us, 10, 500, 0, 3000, 0, 2960, 2970, 1800 * us},
      {"a shorter stall in real time", false, false, 1000 * us, 400 * us, 10, 500, 0, 3000, 0, 2999, 2999, 1200 * us},
      {"pinned, slower on the pool", false, true, 100 * us, 150 * us, 10, -1, 0, 3000, 0, 3000, 3000},
      // an offline render measures a round here at the start and now and then after
      {"offline, faster on the pool", true, false, 100 * us, 50 * us, 0, -1, 0, 20000, 10000, 9700, 9999, 20000 * us, 0, 0, 8},
      {"offline, faster on the pool, new plans", true, false, 100 * us, 50 * us, 0, -1, 40, 20000, 10000, 9700, 9999},
      {"offline, slower on the pool", true, false, 100 * us, 150 * us, 0, -1, 0, 10000, 0, 1, 300},
      // workers that parked during quanta here make a round's first quanta slow: they are not
      // what the pool costs
      {"offline, faster on the pool, slow round starts", true, false, 100 * us, 50 * us, 0, -1, 0, 20000, 10000, 9700, 9999, 0, 2},
  };
  for (const Case& k : cases) {
    const int64_t b = k.offline ? 0 : budget;
    PlanJudge j;
    for (int i = 0; i < k.before; i++) judgeQuantum(j, false, false, k.pinned, b, 7, i == 0 ? 10 * k.here : k.here);
    judgeAfresh(j, k.pinned, k.offline);
    int pooled = 0, seen = 0, inRound = 0, here = 0, hereRun = 0, longest = 0, stalls = 0;
    for (int q = 0; q < k.quanta; q++) {
      if (k.replan > 0 && q % k.replan == k.replan - 1) judgeAfresh(j, k.pinned, k.offline);
      const bool on = judgeTurn(j, k.pinned);
      inRound = on ? inRound + 1 : 0;
      const bool start = k.stallStart > 0 && inRound >= 3 && (inRound - 3) % 32 == 0 && seen >= k.stallStart * (stalls + 1);
      const bool every = k.stallEvery > 0 && seen % k.stallEvery == k.stallEvery - 1;
      if (on && (seen++ == k.stallAt || start || every)) {
        stalls += start;
        judgeQuantum(j, true, true, k.pinned, b, 7, k.stall);
        continue;
      }
      const bool spike = !on && k.spike > 0 && ++here % k.spike == 0;
      judgeQuantum(j, on, true, k.pinned, b, 7, on ? (inRound <= k.cold ? 10 * k.pool : k.pool) : spike ? k.stall : k.here);
      if (on && q >= k.from) pooled++;
      hereRun = on ? 0 : hereRun + 1;
      if (q >= k.from) longest = std::max(longest, hereRun);
    }
    EXPECT_GE(pooled, k.atLeast) << k.name;
    EXPECT_LE(pooled, k.atMost) << k.name;
    if (k.look > 0) {
      EXPECT_LE(longest, k.look) << k.name;
      EXPECT_GT(longest, 0) << k.name << ": never a look here";
    }
  }
}

// The judgement's counts, which the export bench reports: only quanta with regions count, each
// on the side it rendered on, and a stall is a quantum on the pool over four quanta here, once a
// quantum here is known (before that nothing is a stall).
TEST(Judge, CountsTheQuantaOnThePoolAndItsStalls) {
  constexpr int64_t us = 1000;
  PlanJudge j;
  struct Step {
    bool pooled, regions;
    int64_t ns;
    int times;
  } steps[] = {
      {true, true, 5000 * us, 1},   // on the pool before anything here is known: no stall
      {false, true, 100 * us, 10},  // here, known after eight
      {false, false, 900 * us, 3},  // no regions: not counted
      {true, true, 50 * us, 20},
      {true, true, 300 * us, 1},    // slower than here, but not four times
      {true, true, 1000 * us, 2},   // stalls
      {false, true, 2000 * us, 1},  // slow here: not a stall, whatever it took
  };
  for (const Step& s : steps)
    for (int i = 0; i < s.times; i++) judgeQuantum(j, s.pooled, s.regions, false, 0, 7, s.ns);
  EXPECT_EQ(j.pooledQ, 24u);
  EXPECT_EQ(j.hereQ, 11u);
  EXPECT_EQ(j.stalls, 2u);
  EXPECT_EQ(j.pooledNs, 5000 * us + 20 * 50 * us + 300 * us + 2 * 1000 * us);
  EXPECT_EQ(j.hereNs, 10 * 100 * us + 2000 * us);
}

// ---- a bus of many light channels: the tasks sum runs of its inputs ----

// Channel i of a bus: an oscillator through a gain (mono) or a panner (stereo), some starting
// late, ending early or muted, and some a splitter whose two outputs both feed the bus. Connects
// its outputs through `to`, each with its position among them.
void BusChannel(Context& c, int i, bool varied, std::vector<NodeP>& keep, const std::function<void(AudioNode&, int, int)>& to) {
  auto o = c.CreateOscillator();
  o->SetType(i % 3 ? "sawtooth" : "square");
  o->Frequency.SetValue(55 + 13.7 * i);
  keep.push_back(o);
  const int kind = varied ? i % 7 : 0;
  o->Start(kind == 2 ? 1000.5 / SR : 0);  // late: silent through the first quanta
  if (kind == 3) o->Stop(3000.0 / SR);      // ends: the graph changes and is planned again
  if (kind == 1 || kind == 4) {
    auto p = c.CreateStereoPanner();
    p->Pan.SetValue(-0.9 + 0.013 * i);
    o->Connect(p);
    keep.push_back(p);
    if (kind == 1) {
      to(*p, 0, 0);
      return;
    }
    auto sp = c.CreateChannelSplitter(2);
    p->Connect(sp);
    keep.push_back(sp);
    to(*sp, 0, 0);
    to(*sp, 1, 1);
    return;
  }
  auto g = c.CreateGain();
  g->Gain.SetValue(kind == 5 ? 0 : 0.02 + 0.0005 * i);  // a muted one closes its gate
  o->Connect(g);
  keep.push_back(g);
  to(*g, 0, 0);
}

// A bus of many light channels renders to the same bits on the pool as serially, with its tasks
// summing the runs of its inputs, and the mix stays within -120 dB of the plain sum of the
// channels in their order (each channel rendered alone). Runs enough for every lane, and (light
// channels) a few runs only, fewer than the lanes on a larger pool.
TEST(Pool, ABusOfManyLightChannelsMixesAsItsChannelsSum) {
  const int workers = poolWorkers();
  if (workers == 0) GTEST_SKIP() << "no workers on this machine";
  constexpr int quanta = 60;
  const int many = 16 * (workers + 1) + 3;  // the last run short
  struct Case {
    const char* name;
    bool varied;
    int n;
  } cases[] = {{"mono chains", false, many},
               {"mono and stereo, late, ending, muted, split", true, many},
               {"a few runs of mono chains", false, 19},
               {"a few runs, varied", true, 19}};
  for (const Case& k : cases) {
    const int n = k.n;
    auto render = [&](bool serial, const Region** region) {
      auto c = NewOffline(2, quanta * Quantum, SR);
      std::vector<NodeP> keep;
      auto bus = c->CreateGain();
      bus->Connect(c->Destination());
      for (int i = 0; i < n; i++)
        BusChannel(*c, i, k.varied, keep, [&](AudioNode& from, int out, int) { from.Connect(*bus, out); });
      Sched::setPinned(*c, true);
      if (serial) Sched::setSerial(*c, true);
      auto b = CreateBuffer(2, quanta * Quantum, SR);
      c->RenderRange(*b, 0, Quantum);
      if (region) *region = Sched::regionOf(*c, *bus);
      if (region && *region) {
        EXPECT_FALSE((*region)->runs.empty()) << k.name << ": the tasks sum no runs";
      }
      c->RenderRange(*b, Quantum, quanta * Quantum);
      return b;
    };
    const Region* r = nullptr;
    auto par = render(false, &r);
    ASSERT_NE(r, nullptr) << k.name;
    auto ser = render(true, nullptr);
    EXPECT_EQ(par->Ch, ser->Ch) << k.name;

    // The channels' sum, in float and in connection order, as a mix without runs adds them.
    std::vector<float> want[2] = {std::vector<float>(quanta * Quantum, 0.0f), std::vector<float>(quanta * Quantum, 0.0f)};
    for (int i = 0; i < n; i++)
      for (int e = 0; e < 2; e++) {
        auto c = NewOffline(2, quanta * Quantum, SR);
        std::vector<NodeP> keep;
        bool any = false;
        BusChannel(*c, i, k.varied, keep, [&](AudioNode& from, int out, int at) {
          if (at != e) return;
          from.Connect(*c->Destination(), out);
          any = true;
        });
        if (!any) continue;
        auto alone = c->StartRendering();
        for (int ch = 0; ch < 2; ch++)
          for (size_t j = 0; j < want[ch].size(); j++) want[ch][j] += alone->Ch[size_t(ch)][j];
      }
    for (int ch = 0; ch < 2; ch++) {
      float peak = 0, worst = 0;
      for (size_t j = 0; j < want[ch].size(); j++) {
        peak = std::max(peak, std::fabs(want[ch][j]));
        worst = std::max(worst, std::fabs(ser->Ch[size_t(ch)][j] - want[ch][j]));
      }
      EXPECT_GT(peak, 0.1f) << k.name;
      EXPECT_LT(worst, 1e-6f * peak) << k.name << ", channel " << ch << ": peak " << peak;
    }
  }
}

// A bus of a few heavy channels: each channel is a task of its own, too few to sum runs of the
// bus's inputs, so the rendering thread adds each run as soon as the tasks that render it are
// done, while it waits for the rest. Mono and stereo channels, late, ending, muted and split,
// render to the same bits as serially.
TEST(Pool, ABusOfAFewHeavyChannelsIsMixedAsTheyFinish) {
  const int workers = poolWorkers();
  if (workers == 0) GTEST_SKIP() << "no workers on this machine";
  constexpr int quanta = 60, n = 11;
  auto render = [&](bool serial, bool& owned) {
    auto c = NewOffline(2, quanta * Quantum, SR);
    std::vector<NodeP> keep;
    auto bus = c->CreateGain();
    bus->Connect(c->Destination());
    for (int i = 0; i < n; i++) {
      auto o = c->CreateOscillator();
      o->SetType(i % 2 ? "sawtooth" : "square");
      o->Frequency.SetValue(70 + 23.1 * i);
      const int kind = i % 6;
      o->Start(kind == 2 ? 1000.5 / SR : 0);  // late: silent through the first quanta
      if (kind == 3) o->Stop(3000.0 / SR);      // ends: the graph changes and is planned again
      auto t1 = Thru(*c), t2 = Thru(*c);
      o->Connect(t1);
      t1->Connect(t2);
      keep.insert(keep.end(), {o, t1, t2});
      if (kind == 1 || kind == 4) {
        auto p = c->CreateStereoPanner();
        p->Pan.SetValue(-0.8 + 0.15 * i);
        t2->Connect(p);
        keep.push_back(p);
        if (kind == 1) {
          p->Connect(bus);
          continue;
        }
        auto sp = c->CreateChannelSplitter(2);
        p->Connect(sp);
        sp->Connect(*bus, 0);
        sp->Connect(*bus, 1);
        keep.push_back(sp);
        continue;
      }
      auto g = c->CreateGain();
      g->Gain.SetValue(kind == 5 ? 0 : 0.05 + 0.01 * i);  // a muted one closes its gate
      t2->Connect(g);
      g->Connect(bus);
      keep.push_back(g);
    }
    Sched::setPinned(*c, true);
    if (serial) Sched::setSerial(*c, true);
    auto b = CreateBuffer(2, quanta * Quantum, SR);
    c->RenderRange(*b, 0, Quantum);
    const Region* r = Sched::regionOf(*c, *bus);
    owned = r && r->runs.empty() && !r->own.empty();
    c->RenderRange(*b, Quantum, quanta * Quantum);
    return b;
  };
  bool owned = false, none = false;
  auto par = render(false, owned);
  EXPECT_TRUE(owned) << "the bus's runs are not the rendering thread's";
  auto ser = render(true, none);
  EXPECT_EQ(par->Ch, ser->Ch);
  float peak = 0;
  for (float v : ser->Ch[1]) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.1f) << "the bus is audible";
}

// ---- a large random graph, parallel against serial ----

struct Rng {
  std::mt19937 g;
  explicit Rng(unsigned s) : g(s) {}
  int below(int n) { return int(g() % unsigned(n)); }
  double uni(double a, double b) { return a + (b - a) * double(g() % 1000000) / 1e6; }
};

// Builds the same graph for a seed: sources, effect chains with feedback (heard at the delay or at
// the gain that feeds it back), buses that share some members, nested buses, returns fed by
// channels they are mixed with, parameter modulation and always-run analysers. The master.
// flat: the channels go straight to the master, without buses (no region inside another).
NodeP BuildRandomGraph(Context& c, unsigned seed, std::vector<NodeP>& keep, bool flat = false) {
  Rng r(seed);
  std::vector<NodeP> pool;
  auto add = [&](NodeP n) {
    keep.push_back(n);
    return n;
  };
  for (int i = 0; i < 40; i++) {
    const int kind = r.below(4);
    if (kind == 0) {
      auto o = c.CreateOscillator();
      const char* types[] = {"sine", "square", "sawtooth", "triangle"};
      o->SetType(types[r.below(4)]);
      o->Frequency.SetValue(r.uni(30, 3000));
      o->Start(r.below(4) * 100 / SR);
      if (r.below(5) == 0) o->Stop(r.uni(1, 20));
      pool.push_back(add(o));
    } else if (kind == 1) {
      const unsigned s = unsigned(r.below(1 << 20));
      auto state = std::make_shared<uint32_t>(s + 1);
      auto proc = std::make_shared<FnProc>([state](std::span<const Port>, std::span<const Port> out, double) {
        for (int ch = 0; ch < out[0].size(); ch++)
          for (int j = 0; j < Quantum; j++) {
            *state = *state * 1664525u + 1013904223u;
            out[0][ch][j] = float(*state >> 8) / float(1 << 24) - 0.5f;
          }
      });
      pool.push_back(add(c.CreateProcessor(proc, 0, {1 + r.below(2)})));
    } else if (kind == 2) {
      auto b = CreateBuffer(1 + r.below(2), 3000 + r.below(20000), SR);
      for (auto& ch : b->Ch)
        for (size_t k = 0; k < ch.size(); k++) ch[k] = float(std::sin(double(k) * 0.01 * (1 + seed % 5)));
      auto s = c.CreateBufferSource();
      s->SetBuffer(b);
      s->SetLoop(r.below(2) == 0);
      s->PlaybackRate.SetValue(r.uni(0.5, 2));
      s->Start(0, r.uni(0, 0.05));
      pool.push_back(add(s));
    } else {
      auto o = c.CreateOscillator();  // a slow one, kept for modulation
      o->Frequency.SetValue(r.uni(0.1, 5));
      o->Start();
      pool.push_back(add(o));
    }
  }
  // effect chains
  std::vector<NodeP> chans;
  for (int i = 0; i < 60; i++) {
    NodeP head = pool[size_t(r.below(int(pool.size())))];
    const int len = 1 + r.below(4);
    for (int k = 0; k < len; k++) {
      NodeP n;
      switch (r.below(9)) {
        case 0: {
          auto b = c.CreateBiquadFilter();
          const char* types[] = {"lowpass", "highpass", "bandpass", "peaking", "notch", "allpass"};
          b->SetType(types[r.below(6)]);
          b->Frequency.SetValue(r.uni(50, 10000));
          n = b;
          break;
        }
        case 1: {
          auto d = c.CreateDelay(0.2);
          d->DelayTime.SetValue(r.uni(0, 0.2));
          auto fb = c.CreateGain();
          fb->Gain.SetValue(0.4);
          d->Connect(fb);
          fb->Connect(d);  // a feedback cycle
          keep.push_back(fb);
          if (i % 2 == 0) {
            n = d;
            break;
          }
          // Heard at its gain: the pull comes into the cycle there.
          keep.push_back(d);
          head->Connect(d);
          head = fb;
          continue;
        }
        case 2: {
          auto comp = c.CreateDynamicsCompressor();
          comp->Threshold.SetValue(-r.uni(5, 40));
          n = comp;
          break;
        }
        case 3: {
          auto ws = c.CreateWaveShaper();
          ws->SetCurve(std::make_shared<const std::vector<float>>(std::vector<float>{-0.8f, -0.5f, 0, 0.5f, 0.8f}));
          ws->SetOversample(r.below(2) ? "2x" : "none");
          n = ws;
          break;
        }
        case 4: {
          auto p = c.CreateStereoPanner();
          p->Pan.SetValue(r.uni(-1, 1));
          n = p;
          break;
        }
        case 5: {
          auto cv = c.CreateConvolver();
          auto h = CreateBuffer(1, 200 + r.below(3000), SR);
          for (size_t k = 0; k < h->Ch[0].size(); k += 37) h->Ch[0][k] = float(r.uni(-0.3, 0.3));
          cv->SetBuffer(h);
          n = cv;
          break;
        }
        case 6: {
          auto g = c.CreateGain();
          g->Gain.SetValue(r.uni(0.2, 1));
          // modulated now and then by one of the pool's oscillators
          if (r.below(3) == 0) pool[size_t(r.below(int(pool.size())))]->ConnectParam(g->Gain);
          n = g;
          break;
        }
        case 7: {
          auto an = c.CreateAnalyser();
          n = an;
          break;
        }
        default: {
          auto sp = c.CreateChannelSplitter(2);
          auto m = c.CreateChannelMerger(2);
          head->Connect(sp);
          sp->Connect(m, 0, 1);
          sp->Connect(m, 1, 0);
          keep.push_back(sp);
          keep.push_back(m);
          head = m;
          continue;
        }
      }
      keep.push_back(n);
      head->Connect(n);
      head = n;
    }
    chans.push_back(head);
  }
  // buses: each takes a run of channels; a few channels feed two buses
  std::vector<NodeP> buses;
  for (int b = 0; b < 10; b++) {
    auto bus = c.CreateGain();
    bus->Gain.SetValue(0.3);
    keep.push_back(bus);
    for (int k = 0; k < 8; k++) chans[size_t(r.below(int(chans.size())))]->Connect(bus);
    buses.push_back(bus);
  }
  auto groupA = c.CreateGain(), master = c.CreateGain();
  keep.push_back(groupA);
  keep.push_back(master);
  if (flat) {
    for (auto& b : buses) b->Disconnect();
    for (auto& ch : chans) ch->Connect(master);
  } else {
    for (int b = 0; b < 10; b++) buses[size_t(b)]->Connect(b < 4 ? NodeP(groupA) : NodeP(master));
    groupA->Connect(master);
  }
  // channels of their own on the master, three of four sending to each of two returns (a delay,
  // a convolver) mixed on the master with them: the returns wait for the channels they meet
  std::vector<NodeP> own;
  for (int k = 0; k < 4; k++) {
    auto o = c.CreateOscillator();
    o->SetType(k % 2 ? "sawtooth" : "square");
    o->Frequency.SetValue(r.uni(50, 900));
    o->Start();
    auto f = c.CreateBiquadFilter();
    f->Frequency.SetValue(r.uni(300, 5000));
    auto comp = c.CreateDynamicsCompressor();
    auto g = c.CreateGain();
    g->Gain.SetValue(r.uni(0.05, 0.2));
    o->Connect(f);
    f->Connect(comp);
    comp->Connect(g);
    g->Connect(master);
    for (NodeP n : {NodeP(o), NodeP(f), NodeP(comp), NodeP(g)}) keep.push_back(n);
    own.push_back(g);
  }
  for (int k = 0; k < 2; k++) {
    auto in = c.CreateGain();
    keep.push_back(in);
    for (int j = 0; j < 3; j++) {
      auto send = c.CreateGain();
      send->Gain.SetValue(r.uni(0.1, 0.5));
      keep.push_back(send);
      own[size_t(k + j)]->Connect(send);
      send->Connect(in);
    }
    NodeP fx;
    if (k == 0) {
      auto d = c.CreateDelay(0.1);
      d->DelayTime.SetValue(r.uni(0.001, 0.05));
      fx = d;
    } else {
      auto cv = c.CreateConvolver();
      auto h = CreateBuffer(2, 4000, SR);
      for (auto& ch : h->Ch)
        for (size_t j = 0; j < ch.size(); j += 29) ch[j] = float(r.uni(-0.2, 0.2));
      cv->SetBuffer(h);
      fx = cv;
    }
    keep.push_back(fx);
    in->Connect(fx);
    fx->Connect(master);
  }
  auto bq = c.CreateBiquadFilter();
  bq->SetType("highpass");
  bq->Frequency.SetValue(20);
  keep.push_back(bq);
  master->Connect(bq);
  bq->Connect(c.Destination());
  return master;
}

TEST(Pool, RandomGraphRendersToTheSameBitsInParallel) {
  const int quanta = QV_STRESS_QUANTA;
  // Pinned: the regions stay on the pool whatever their hand-over costs, so every quantum's tasks
  // are dealt to the lanes, stolen between threads and moved between lanes by their measured times.
  struct Case {
    unsigned seed;
    bool pinned;
  } cases[] = {{1, false}, {2, true}, {3, true}};
  for (auto [seed, pinned] : cases) {
    std::vector<NodeP> keepA, keepB;
    auto a = NewOffline(2, int64_t(quanta) * Quantum, SR);
    auto b = NewOffline(2, int64_t(quanta) * Quantum, SR);
    if (pinned) Sched::setPinned(*a, true);
    auto master = BuildRandomGraph(*a, seed, keepA);
    BuildRandomGraph(*b, seed, keepB);

    Sched::setSerial(*b, true);
    auto ya = a->StartRendering(), yb = b->StartRendering();
    // The master's returns wait at a gate for the channels that feed them.
    const Region* mr = Sched::regionOf(*a, *master);
    ASSERT_NE(mr, nullptr) << "seed " << seed;
    EXPECT_GT(mr->ngates.load(), 0) << "seed " << seed;
    for (int ch = 0; ch < 2; ch++) {
      const auto& x = ya->Ch[size_t(ch)];
      const auto& y = yb->Ch[size_t(ch)];
      ASSERT_EQ(x.size(), y.size());
      size_t diff = 0;
      while (diff < x.size() && std::memcmp(&x[diff], &y[diff], sizeof(float)) == 0) diff++;
      ASSERT_EQ(diff, x.size()) << "seed " << seed << ", channel " << ch << ": first difference at frame " << diff;
    }
    float peak = 0;
    for (float v : ya->Ch[0]) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f) << "the graph is audible";
  }
}

// A song-like graph whose channels a render driven here renders several quanta ahead: what may
// cross from one quantum to the next or from one task to another happens inside the calls'
// quanta (a fader's automation, one that closes its gain for a while under a pre-fader send, a
// source that starts and ends, a send to a return that waits for its channels, a sidechain, a
// tap, a feedback delay).
// shut: the fader under the pre-fader send stays closed throughout.
NodeP BuildAheadSong(Context& c, std::vector<NodeP>& keep, bool shut = false) {
  auto add = [&](NodeP n) {
    keep.push_back(n);
    return n;
  };
  auto master = std::static_pointer_cast<GainNode>(add(c.CreateGain()));
  master->Connect(c.Destination());
  auto noise = [&](unsigned seed) {
    auto state = std::make_shared<uint32_t>(seed);
    return std::static_pointer_cast<Processor>(add(c.CreateProcessor(std::make_shared<FnProc>([state](std::span<const Port>, std::span<const Port> out, double) {
      for (int j = 0; j < Quantum; j++) {
        *state = *state * 1664525u + 1013904223u;
        out[0][0][j] = float(*state >> 8) / float(1 << 24) - 0.5f;
      }
    }), 0, {1})));
  };
  // A channel: its source through a processor, a filter and its fader onto the master.
  std::vector<GainP> faders;
  std::vector<NodeP> pre;
  auto channel = [&](NodeP src) {
    auto f = std::static_pointer_cast<BiquadNode>(add(c.CreateBiquadFilter()));
    f->Frequency.SetValue(800 + 300 * double(faders.size()));
    auto t = add(Thru(c));
    auto g = std::static_pointer_cast<GainNode>(add(c.CreateGain()));
    src->Connect(t);
    t->Connect(f);
    f->Connect(g);
    g->Connect(master);
    faders.push_back(g);
    pre.push_back(f);  // not always-run, as a processor is: only what reads it renders it
    return g;
  };
  for (unsigned i = 0; i < 6; i++) channel(noise(17 * i + 1));
  // Automation inside a call, and a fader closed for a while (its gain shut) under a send that
  // reads before it.
  faders[0]->Gain.SetValueAtTime(0.2, 0.0);
  faders[0]->Gain.LinearRampToValueAtTime(1.0, 300.0 * Quantum / SR + 0.0001);
  if (shut) {
    faders[1]->Gain.SetValue(0);
  } else {
    faders[1]->Gain.SetValueAtTime(0, 11.5 * Quantum / SR);
    faders[1]->Gain.SetValueAtTime(0.7, 29.25 * Quantum / SR);
  }
  // A source that starts and ends inside calls, through a channel of its own.
  auto osc = std::static_pointer_cast<OscillatorNode>(add(c.CreateOscillator()));
  osc->Frequency.SetValue(440);
  osc->Start(13.3 * Quantum / SR);
  osc->Stop(37.6 * Quantum / SR);
  auto oscIn = add(Thru(c));
  osc->Connect(oscIn);
  channel(oscIn);
  // Returns that wait for the channels sending to them: a pre-fader send of the closed fader's
  // channel, a post-fader one.
  auto send = [&](const NodeP& from, double gain) {
    auto s = std::static_pointer_cast<GainNode>(add(c.CreateGain()));
    s->Gain.SetValue(gain);
    auto in = add(Thru(c)), out = add(Thru(c));
    from->Connect(s);
    s->Connect(in);
    in->Connect(out);
    out->Connect(master);
  };
  // (Shut, channel 1 reaches the master only through the return below, whose task waits for it.)
  if (!shut) send(pre[1], 0.5);
  send(faders[2], 0.3);
  // And one both send to: a region of its own inside the task that waits for them.
  {
    auto in = add(Thru(c)), out = add(Thru(c));
    for (const NodeP& from : {pre[1], NodeP(faders[2])}) {
      auto s = std::static_pointer_cast<GainNode>(add(c.CreateGain()));
      s->Gain.SetValue(0.25);
      from->Connect(s);
      s->Connect(in);
    }
    in->Connect(out);
    out->Connect(master);
  }
  // A sidechain: channel 3's processor ducks by a slow oscillator's level.
  auto key = std::static_pointer_cast<OscillatorNode>(add(c.CreateOscillator()));
  key->Frequency.SetValue(3);
  key->Start();
  auto duck = add(c.CreateProcessor(std::make_shared<FnProc>([](std::span<const Port> in, std::span<const Port> out, double) {
    float k = 0;
    if (in[1].size() > 0)
      for (int j = 0; j < Quantum; j++) k = std::max(k, std::fabs(in[1][0][j]));
    for (int j = 0; j < Quantum; j++) out[0][0][j] = in[0].size() > 0 ? in[0][0][j] * (1 - 0.5f * k) : 0;
  }), 2, {1}));
  faders[3]->Disconnect();
  faders[3]->Connect(duck);
  key->Connect(duck, 0, 1);
  duck->Connect(master);
  // A tap on channel 5, and a feedback delay on it.
  keep.push_back(c.CreateAnalyser(2048));
  faders[5]->Connect(keep.back());
  auto d = std::static_pointer_cast<DelayNode>(add(c.CreateDelay(0.1)));
  d->DelayTime.SetValue(0.004);
  auto fb = std::static_pointer_cast<GainNode>(add(c.CreateGain()));
  fb->Gain.SetValue(0.5);
  faders[5]->Disconnect();
  faders[5]->Connect(keep.back());
  faders[5]->Connect(d);
  d->Connect(fb);
  fb->Connect(d);
  d->Connect(master);
  return master;
}

// A render driven here (an export) has its regions' tasks render the call's quanta ahead, each
// task several quanta at once: the output is a serial render's to the bit, and so is what the
// tap holds.
TEST(Pool, ARenderDrivenHereRendersAheadToTheSerialBits) {
  if (poolWorkers() == 0) GTEST_SKIP() << "no workers on this machine";
  struct Case {
    const char* name;
    std::function<NodeP(Context&, std::vector<NodeP>&)> build;
    int quanta;
  } cases[] = {
      {"song", [](Context& c, std::vector<NodeP>& k) { return BuildAheadSong(c, k); }, 64},
      {"song, a fader shut under its send", [](Context& c, std::vector<NodeP>& k) { return BuildAheadSong(c, k, true); }, 64},
      {"random graph 4", [](Context& c, std::vector<NodeP>& k) { return BuildRandomGraph(c, 4, k, true); }, 400},
      {"random graph 5", [](Context& c, std::vector<NodeP>& k) { return BuildRandomGraph(c, 5, k, true); }, 400},
      {"random graph 6", [](Context& c, std::vector<NodeP>& k) { return BuildRandomGraph(c, 6, k, true); }, 400},
      {"random graph 7, with buses", [](Context& c, std::vector<NodeP>& k) { return BuildRandomGraph(c, 7, k); }, 400},
  };
  for (const Case& k : cases) {
    auto render = [&](bool serial, std::vector<float>& out, std::vector<float>& tap, int64_t& ahead) {
      std::vector<NodeP> keep;
      auto c = NewContext(SR);
      c->SetWaitForWork(true);  // convolvers wait for their blocks, as an export's do
      k.build(*c, keep);
      if (serial) Sched::setSerial(*c, true);
      Sched::setPinned(*c, true);
      c->Resume();
      out.assign(size_t(k.quanta) * 2 * Quantum, 0);
      // Calls of eight quanta, as the export's pump makes, and one of three and a half.
      size_t at = 0;
      while (at < out.size()) {
        const size_t n = std::min(out.size() - at, at == 16 * 2 * Quantum ? size_t(7 * Quantum) : size_t(16 * Quantum));
        c->RenderHere(out.data() + at, n);
        at += n;
      }
      tap.clear();
      for (const NodeP& n : keep)
        if (auto a = std::dynamic_pointer_cast<AnalyserNode>(n)) {
          std::vector<float> t(2048);
          a->GetFloatTimeDomainData(t);
          tap.insert(tap.end(), t.begin(), t.end());
        }
      ahead = Sched::aheadTo(*c);
      c->Suspend();
    };
    std::vector<float> x, y, tx, ty;
    int64_t ax = 0, ay = 0;
    render(false, x, tx, ax);
    render(true, y, ty, ay);
    EXPECT_GT(ax, 0) << k.name << ": some region rendered ahead";
    EXPECT_EQ(ay, 0) << k.name;
    ASSERT_EQ(x.size(), y.size());
    size_t diff = 0;
    while (diff < x.size() && std::memcmp(&x[diff], &y[diff], sizeof(float)) == 0) diff++;
    EXPECT_EQ(diff, x.size()) << k.name << ": first difference at frame " << diff / 2;
    ASSERT_EQ(tx.size(), ty.size()) << k.name;
    EXPECT_EQ(std::memcmp(tx.data(), ty.data(), tx.size() * sizeof(float)), 0) << k.name << ": the taps";
    float peak = 0;
    for (float v : y) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f) << k.name << ": the graph is audible";
  }
}

}  // namespace
}  // namespace wa
