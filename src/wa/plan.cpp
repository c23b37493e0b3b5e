// The planner: strongly connected components, upstream sets as bit rows, and the parallel regions.
#include <algorithm>
#include <bit>

#include "wa/context.h"
#include "wa/node.h"
#include "wa/param.h"
#include "wa/sched.h"

namespace wa {

namespace {

constexpr int64_t kHeavy = 8;  // upstream cost at which a branch is worth a worker

}  // namespace

void Context::dropPlan() {
  for (AudioNode* n : planned) n->par = nullptr;
  planned.clear();
  planGen = gen.load(std::memory_order_relaxed) - 1;
}

void Context::replan() {
  planGen = gen.load(std::memory_order_relaxed);
  for (AudioNode* n : planned) n->par = nullptr;
  planned.clear();
  if (serial || poolWorkers() == 0) return;
  if (!plan) plan = std::make_shared<Planner>();
  Planner& P = *plan;
  const uint64_t seq = ++P.seq;
  P.nodes.clear();
  P.stack.clear();
  P.order.clear();
  P.start.clear();
  P.frames.clear();
  P.succ.clear();

  // ---- components (Tarjan, iterative: graphs may be deep) over "is fed by" ----
  auto open = [&](AudioNode* w) {
    w->mark = seq;
    w->idx = w->low = int(P.nodes.size());
    w->onStack = true;
    P.nodes.push_back(w);
    P.stack.push_back(w);
    const size_t b = P.succ.size();
    for (const auto& l : w->ins)
      for (const Edge& e : l) P.succ.push_back(e.src);
    for (const Param* p : w->params)
      for (const Edge& e : p->ins) P.succ.push_back(e.src);
    P.frames.push_back({w, b, b, P.succ.size()});
  };
  int comps = 0;
  auto visit = [&](AudioNode* root) {
    if (root->mark == seq) return;
    open(root);
    while (!P.frames.empty()) {
      Planner::Frame& f = P.frames.back();
      AudioNode* v = f.n;
      if (f.cur < f.end) {
        AudioNode* w = P.succ[f.cur++];
        if (w->mark != seq)
          open(w);
        else if (w->onStack)
          v->low = std::min(v->low, w->idx);
        continue;
      }
      if (v->low == v->idx) {
        P.start.push_back(int32_t(P.order.size()));
        AudioNode* x;
        do {
          x = P.stack.back();
          P.stack.pop_back();
          x->onStack = false;
          x->scc = comps;
          P.order.push_back(x);
        } while (x != v);
        comps++;
      }
      P.succ.resize(f.begin);
      P.frames.pop_back();
      if (!P.frames.empty()) {
        AudioNode* u = P.frames.back().n;
        u->low = std::min(u->low, v->low);
      }
    }
  };
  visit(dest.get());
  for (AudioNode* n : autoList) visit(n);

  const size_t N = P.nodes.size();
  P.words = (N + 63) / 64;
  P.anc.assign(size_t(comps) * P.words, 0);
  P.cost.resize(N);
  for (AudioNode* n : P.nodes) P.cost[size_t(n->idx)] = KindCost(n->kind_);
  P.start.push_back(int32_t(P.order.size()));

  // ---- upstream rows: each component's nodes and everything that feeds them ----
  auto rowOf = [&](int c) { return P.anc.data() + size_t(c) * P.words; };
  for (int c = 0; c < comps; c++) {
    uint64_t* r = rowOf(c);
    for (int32_t i = P.start[size_t(c)]; i < P.start[size_t(c) + 1]; i++) {
      AudioNode* v = P.order[size_t(i)];
      r[size_t(v->idx) / 64] |= uint64_t(1) << (v->idx % 64);
      auto orIn = [&](AudioNode* s) {
        if (s->scc == c) return;
        const uint64_t* o = rowOf(s->scc);
        for (size_t k = 0; k < P.words; k++) r[k] |= o[k];
      };
      for (const auto& l : v->ins)
        for (const Edge& e : l) orIn(e.src);
      for (const Param* p : v->params)
        for (const Edge& e : p->ins) orIn(e.src);
    }
  }

  // ---- regions ----
  P.seen.assign(N, 0);
  P.used = 0;
  uint32_t stampN = 0;
  for (AudioNode* v : P.nodes) {
    stampN++;
    P.srcs.clear();
    for (const auto& l : v->ins)
      for (const Edge& e : l)
        if (P.seen[size_t(e.src->idx)] != stampN) {
          P.seen[size_t(e.src->idx)] = stampN;
          P.srcs.push_back(e.src);
        }
    const size_t n = P.srcs.size();
    if (n < 2) continue;

    // Sources whose upstream sets meet go into one group (union-find with path halving).
    P.par.resize(n);
    for (size_t i = 0; i < n; i++) P.par[i] = int32_t(i);
    auto find = [&](int32_t i) {
      while (P.par[size_t(i)] != i) {
        P.par[size_t(i)] = P.par[size_t(P.par[size_t(i)])];
        i = P.par[size_t(i)];
      }
      return i;
    };
    for (size_t i = 0; i < n; i++)
      for (size_t j = i + 1; j < n; j++) {
        const int32_t ri = find(int32_t(i)), rj = find(int32_t(j));
        if (ri == rj) continue;
        const uint64_t* a = rowOf(P.srcs[i]->scc);
        const uint64_t* b = rowOf(P.srcs[j]->scc);
        bool meet = false;
        for (size_t k = 0; k < P.words && !meet; k++) meet = (a[k] & b[k]) != 0;
        if (meet) P.par[size_t(rj)] = ri;
      }

    if (P.used == P.regions.size()) {
      Region* r = newRegion();
      r->ctx.store(this, std::memory_order_relaxed);
      r->offline.store(offline, std::memory_order_relaxed);
      P.regions.push_back(r);
    }
    Region& R = *P.regions[P.used];
    // `next` is idle here (the region is not running), so nobody reads the tasks meanwhile.
    R.ntasks.store(0, std::memory_order_relaxed);
    size_t nt = 0;
    auto task = [&]() -> size_t {
      if (R.tasks.size() == nt) R.tasks.emplace_back();
      Task& t = R.tasks[nt];
      t.srcs.clear();
      t.w = 0;
      return nt++;
    };
    // Upstream cost of each group (by its root): the nodes of the union of its members' rows.
    P.gcost.assign(n, -1);
    int64_t lightTotal = 0;
    for (size_t r0 = 0; r0 < n; r0++) {
      if (find(int32_t(r0)) != int32_t(r0)) continue;
      P.row.assign(P.words, 0);
      for (size_t i = 0; i < n; i++)
        if (find(int32_t(i)) == int32_t(r0)) {
          const uint64_t* a = rowOf(P.srcs[i]->scc);
          for (size_t k = 0; k < P.words; k++) P.row[k] |= a[k];
        }
      int64_t w = 0;
      for (size_t k = 0; k < P.words; k++)
        for (uint64_t b = P.row[k]; b; b &= b - 1) w += P.cost[k * 64 + size_t(std::countr_zero(b))];
      P.gcost[r0] = w;
      if (w < kHeavy) lightTotal += w;
    }
    // Light groups are packed, in order, into tasks of at least the heavy cost, and bigger when
    // there are many, so that a hundred plain synth channels spread over the workers without a
    // task per channel. About eight tasks per thread of the pool keep the load even, and a thread
    // that loses its processor while it holds a task holds up little.
    const int64_t pack = std::max<int64_t>(kHeavy, lightTotal / (8 * (poolWorkers() + 1)));
    constexpr size_t none = ~size_t(0);
    size_t light = none;
    int heavy = 0;
    for (size_t r0 = 0; r0 < n; r0++) {
      if (find(int32_t(r0)) != int32_t(r0)) continue;
      const int64_t w = P.gcost[r0];
      size_t ti;
      if (w >= kHeavy) {
        ti = task();
        heavy++;
      } else {
        if (light == none) light = task();
        ti = light;
      }
      Task& t = R.tasks[ti];
      for (size_t i = 0; i < n; i++)
        if (find(int32_t(i)) == int32_t(r0)) t.srcs.push_back(P.srcs[i]);
      t.w += w;
      if (ti == light && t.w >= pack) {
        heavy++;
        light = none;
      }
    }
    // A last light task below the packing size still counts when it is heavy.
    if (light != none && R.tasks[light].w >= kHeavy) heavy++;
    if (heavy < 2) continue;
    // Past the task limit of a region, the rest goes into the last task.
    while (nt > size_t(Region::MaxTasks)) {
      Task& last = R.tasks[nt - 1];
      Task& into = R.tasks[size_t(Region::MaxTasks) - 1];
      into.srcs.insert(into.srcs.end(), last.srcs.begin(), last.srcs.end());
      into.w += last.w;
      nt--;
    }
    // Heaviest first, equal costs in order: an insertion sort, stable and without the scratch
    // buffer std::stable_sort would allocate on this thread.
    for (size_t i = 1; i < nt; i++)
      for (size_t j = i; j > 0 && R.tasks[j - 1].w < R.tasks[j].w; j--) std::swap(R.tasks[j - 1], R.tasks[j]);
    R.ntasks.store(int(nt), std::memory_order_relaxed);
    v->par = &R;
    planned.push_back(v);
    P.used++;
  }

  // The plan keeps no stale references beyond the regions themselves.
  for (AudioNode* n : P.nodes) n->onStack = false;
  P.nodes.clear();
  P.order.clear();
}

}  // namespace wa
