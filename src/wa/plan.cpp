// The planner, in three phases over the graph (components, upstream rows, regions), and the
// hand-over of a finished plan to the rendering thread.
#include <algorithm>
#include <bit>

#include "wa/context.h"
#include "wa/node.h"
#include "wa/param.h"
#include "wa/sched.h"

namespace wa {

namespace {

constexpr int64_t kHeavy = 8;  // upstream cost at which a branch is worth a worker
// Work the other threads must be able to take off the rendering thread (a region's cost without
// its heaviest task) before a region pays for its hand-over: a wake-up, the tasks' outputs
// moving between caches, and the wait for the slowest task. Below it the node renders serially.
constexpr int64_t kPay = 16;
// Upstream cost below which a group of sources is packed with its neighbours into one task.
constexpr int64_t kLight = 4;
// Runs of connections (see MixRun) per thread of the pool from which a node's tasks sum the runs
// themselves: each task then renders whole runs, and fewer of them would deal out unevenly. Below
// it the tasks stay finer and the node sums the runs from its sources' outputs (but see
// kLightRuns).
constexpr int kRunsPerLane = 3;
// Runs of sources each lighter than a worker's worth (kHeavy) from which the tasks sum the runs
// whatever the lanes: reading each source's output from another processor's cache costs the
// node more than the coarser tasks cost the deal (seen: 28 to 100 light chains rendered in half
// to two thirds of the time so, on pools of 6 and 12 workers). Below it, finer tasks finish
// sooner.
constexpr int kLightRuns = 4;

enum PlanState { Free = 0, Sent = 1, Live = 2 };

}  // namespace

// ---- phase 1: strongly connected components (Tarjan, iterative: graphs may be deep) over "is
// fed by", audio and parameter inputs alike; numbered so that a component's sources come first ----

void Planner::components(AudioNode* dest, const std::vector<AudioNode*>& roots) {
  seq++;
  nodes.clear();
  stack.clear();
  order.clear();
  start.clear();
  frames.clear();
  succ.clear();
  comps = 0;
  auto open = [&](AudioNode* w) {
    w->mark = seq;
    w->idx = w->low = int(nodes.size());
    w->onStack = true;
    nodes.push_back(w);
    stack.push_back(w);
    const size_t b = succ.size();
    for (const auto& l : w->ins)
      for (const Edge& e : l) succ.push_back(e.src);
    for (const Param* p : w->params)
      for (const Edge& e : p->ins) succ.push_back(e.src);
    frames.push_back({w, b, b, succ.size()});
  };
  auto visit = [&](AudioNode* root) {
    if (root->mark == seq) return;
    open(root);
    while (!frames.empty()) {
      Frame& f = frames.back();
      AudioNode* v = f.n;
      if (f.cur < f.end) {
        AudioNode* w = succ[f.cur++];
        if (w->mark != seq)
          open(w);
        else if (w->onStack)
          v->low = std::min(v->low, w->idx);
        continue;
      }
      if (v->low == v->idx) {
        start.push_back(int32_t(order.size()));
        AudioNode* x;
        do {
          x = stack.back();
          stack.pop_back();
          x->onStack = false;
          x->scc = comps;
          order.push_back(x);
        } while (x != v);
        comps++;
      }
      succ.resize(f.begin);
      frames.pop_back();
      if (!frames.empty()) {
        AudioNode* u = frames.back().n;
        u->low = std::min(u->low, v->low);
      }
    }
  };
  visit(dest);
  for (AudioNode* n : roots) visit(n);
  start.push_back(int32_t(order.size()));
}

// ---- phase 2: one bit row per component: its nodes and everything upstream of them ----

void Planner::upstream() {
  const size_t N = nodes.size();
  words = (N + 63) / 64;
  anc.assign(size_t(comps) * words, 0);
  cost.resize(N);
  for (AudioNode* n : nodes) cost[size_t(n->idx)] = KindCost(n->kind_);
  for (int c = 0; c < comps; c++) {
    uint64_t* r = rowOf(c);
    for (int32_t i = start[size_t(c)]; i < start[size_t(c) + 1]; i++) {
      AudioNode* v = order[size_t(i)];
      r[size_t(v->idx) / 64] |= uint64_t(1) << (v->idx % 64);
      auto orIn = [&](AudioNode* s) {
        if (s->scc == c) return;
        const uint64_t* o = rowOf(s->scc);
        for (size_t k = 0; k < words; k++) r[k] |= o[k];
      };
      for (const auto& l : v->ins)
        for (const Edge& e : l) orIn(e.src);
      for (const Param* p : v->params)
        for (const Edge& e : p->ins) orIn(e.src);
    }
  }
}

// ---- phase 3: a region for every node whose distinct sources split into tasks that pay ----

int64_t Planner::rowCost() const {
  int64_t w = 0;
  for (size_t k = 0; k < words; k++)
    for (uint64_t b = row[k]; b; b &= b - 1) w += cost[k * 64 + size_t(std::countr_zero(b))];
  return w;
}

void Planner::regions(Plan& out, Context& ctx, bool offline, int workers) {
  out.at.clear();
  out.helpers = 0;
  size_t used = 0;
  const size_t N = nodes.size();
  seen.assign(N, 0);
  pos.resize(N);
  uint32_t stampN = 0;
  for (AudioNode* v : nodes) {
    stampN++;
    srcs.clear();
    for (const auto& l : v->ins)
      for (const Edge& e : l)
        if (seen[size_t(e.src->idx)] != stampN) {
          seen[size_t(e.src->idx)] = stampN;
          pos[size_t(e.src->idx)] = int32_t(srcs.size());
          srcs.push_back(e.src);
        }
    const size_t n = srcs.size();
    if (n < 2) continue;
    // Whether the tasks sum the node's runs: enough runs to deal out, and no source fed by the
    // node itself (its output is not final until the node has run).
    int nruns = 0;
    for (const auto& l : v->ins)
      if (l.size() > size_t(MixRun)) nruns += int((l.size() + MixRun - 1) / MixRun);
    bool apart = true;
    for (size_t i = 0; i < n && apart; i++) apart = srcs[i]->scc != v->scc;
    // A source's upstream cost, worked out once for the node (the peeling below asks again).
    scost.assign(n, -1);
    auto srcCost = [&](size_t i) {
      if (scost[i] < 0) {
        const uint64_t* a = rowOf(srcs[i]->scc);
        row.assign(a, a + words);
        scost[i] = rowCost();
      }
      return scost[i];
    };
    // Or, from kLightRuns on, where every source is light.
    bool slight = apart && nruns >= kLightRuns && nruns < kRunsPerLane * (workers + 1);
    for (size_t i = 0; i < n && slight; i++) slight = srcCost(i) < kHeavy;
    const bool summed = apart && (nruns >= kRunsPerLane * (workers + 1) || slight);

    // Sources whose upstream sets meet go into one group (union-find with path halving).
    par.resize(n);
    for (size_t i = 0; i < n; i++) par[i] = int32_t(i);
    auto find = [&](int32_t i) {
      while (par[size_t(i)] != i) {
        par[size_t(i)] = par[size_t(par[size_t(i)])];
        i = par[size_t(i)];
      }
      return i;
    };
    for (size_t i = 0; i < n; i++)
      for (size_t j = i + 1; j < n; j++) {
        const int32_t ri = find(int32_t(i)), rj = find(int32_t(j));
        if (ri == rj) continue;
        if (meets(srcs[i], srcs[j])) par[size_t(rj)] = ri;
      }
    // A run's sources render in one task, so that one thread sums it.
    if (summed)
      for (const auto& l : v->ins)
        if (l.size() > size_t(MixRun))
          for (size_t i = 0; i < l.size(); i++)
            if (i % MixRun != 0) {
              const int32_t a = find(pos[size_t(l[i - i % MixRun].src->idx)]), b = find(pos[size_t(l[i].src->idx)]);
              if (a != b) par[size_t(b)] = a;
            }

    // A source fed by other sources of the node (a return fed by the channels' sends) joins
    // their group, which would then render on one thread. Such a source is peeled off as a task
    // that waits: the group's other sources split into tasks of their own, and the source renders
    // once every task its upstream meets is done, on its home lane's thread (see Region::Gate).
    // Peeled: in each group of three or more, the source with the most
    // upstream cost, where the others then fall into two groups or more; again in what is left.
    // Not where the tasks sum runs: a run's sources must stay in one task.
    dep.assign(n, 0);
    int peeled = 0;
    if (!summed) {
      for (bool again = true; again && peeled < Region::MaxGates;) {
        again = false;
        for (size_t r0 = 0; r0 < n && peeled < Region::MaxGates; r0++) {
          if (dep[r0] || find(int32_t(r0)) != int32_t(r0)) continue;
          memb.clear();
          for (size_t i = 0; i < n; i++)
            if (!dep[i] && find(int32_t(i)) == int32_t(r0)) memb.push_back(int32_t(i));
          if (memb.size() < 3) continue;
          int32_t m = memb[0];
          for (int32_t i : memb) {
            if (srcCost(size_t(i)) > srcCost(size_t(m))) m = i;
          }
          kept.clear();
          for (int32_t i : memb) kept.push_back(par[size_t(i)]);
          for (int32_t i : memb) par[size_t(i)] = i;
          for (size_t a = 0; a < memb.size(); a++)
            for (size_t b = a + 1; b < memb.size(); b++) {
              const int32_t i = memb[a], j = memb[b];
              if (i == m || j == m) continue;
              const int32_t ri = find(i), rj = find(j);
              if (ri != rj && meets(srcs[size_t(i)], srcs[size_t(j)])) par[size_t(rj)] = ri;
            }
          int roots = 0;
          for (int32_t i : memb) roots += i != m && find(i) == i;
          if (roots >= 2) {
            dep[size_t(m)] = 1;
            peeled++;
            again = true;
          } else {
            for (size_t a = 0; a < memb.size(); a++) par[size_t(memb[a])] = kept[a];
          }
        }
      }
    }

    if (used == out.regions.size()) {
      Region* r = newRegion();
      r->ctx.store(&ctx, std::memory_order_relaxed);
      r->offline.store(offline, std::memory_order_relaxed);
      out.regions.push_back(r);
    }
    Region& R = *out.regions[used];
    // The plan is not live, so its regions do not run: nobody reads the tasks meanwhile.
    R.ntasks.store(0, std::memory_order_relaxed);
    size_t nt = 0;
    auto task = [&]() -> size_t {
      if (R.tasks.size() == nt) R.tasks.emplace_back();
      R.tasks[nt].reset();
      return nt++;
    };
    // Upstream cost of each group (by its root): the nodes of the union of its members' rows.
    gcost.assign(n, -1);
    for (size_t r0 = 0; r0 < n; r0++) {
      if (dep[r0] || find(int32_t(r0)) != int32_t(r0)) continue;
      row.assign(words, 0);
      for (size_t i = 0; i < n; i++)
        if (find(int32_t(i)) == int32_t(r0)) {
          const uint64_t* a = rowOf(srcs[i]->scc);
          for (size_t k = 0; k < words; k++) row[k] |= a[k];
        }
      const int64_t w = rowCost();
      gcost[r0] = w;
    }
    // Whether the region pays is judged with the light groups packed, in order, into tasks of the
    // heavy cost: at least two tasks that heavy, and enough work besides the heaviest one. The
    // tasks that wait are left out of it.
    int heavy = 0;
    int64_t total = 0, top = 0, acc = 0;
    for (size_t r0 = 0; r0 < n; r0++) {
      if (dep[r0] || find(int32_t(r0)) != int32_t(r0)) continue;
      const int64_t w = gcost[r0];
      total += w;
      if (w >= kHeavy) {
        heavy++;
        top = std::max(top, w);
      } else if ((acc += w) >= kHeavy) {
        heavy++;
        top = std::max(top, acc);
        acc = 0;
      }
    }
    top = std::max(top, acc);
    if (heavy < 2 || total - top < kPay) continue;
    // The tasks themselves are finer: taking one costs an atomic add on a cache line the taker
    // mostly holds already (see Region::lanes), so a light branch worth a few nodes is a task of
    // its own, and a region of many light channels deals out evenly. Only tiny groups are packed
    // together, in order, and more of them when there are so many that the task limit is near.
    const int64_t pack = std::max<int64_t>(kLight, total / (Region::MaxTasks / 2));
    constexpr size_t none = ~size_t(0);
    size_t light = none;
    for (size_t r0 = 0; r0 < n; r0++) {
      if (dep[r0] || find(int32_t(r0)) != int32_t(r0)) continue;
      const int64_t w = gcost[r0];
      size_t ti;
      if (w >= pack) {
        ti = task();
      } else {
        if (light == none) light = task();
        ti = light;
      }
      Task& t = R.tasks[ti];
      for (size_t i = 0; i < n; i++)
        if (find(int32_t(i)) == int32_t(r0)) t.srcs.push_back(srcs[i]);
      t.w += w;
      if (ti == light && t.w >= pack) light = none;
    }
    // Past the task limit of a region, the rest goes into the last task.
    const size_t most = size_t(Region::MaxTasks - peeled);
    while (nt > most) {
      Task& last = R.tasks[nt - 1];
      Task& into = R.tasks[most - 1];
      into.srcs.insert(into.srcs.end(), last.srcs.begin(), last.srcs.end());
      into.w += last.w;
      nt--;
    }
    const int gates = waiting(R, nt);
    // Heaviest first by the work that follows a task (its own, and that of the task waiting for
    // it), equal ones in order: an insertion sort, stable and without a scratch buffer.
    auto key = [&](const Task& t) {
      return t.w + (t.then >= 0 ? R.tasks[size_t(R.gates[t.then].task.load(std::memory_order_relaxed))].w : 0);
    };
    for (size_t i = 1; i < nt; i++)
      for (size_t j = i; j > 0 && key(R.tasks[j - 1]) < key(R.tasks[j]); j--) std::swap(R.tasks[j - 1], R.tasks[j]);
    const size_t laned = nt;
    nt += size_t(gates);
    R.node = v;
    R.sumsQ = -1;
    R.runs.clear();
    R.own.clear();
    R.portAt.assign(v->ins.size(), 0);
    R.portRuns.assign(v->ins.size(), 0);
    if (apart && nruns > 0) {
      for (size_t t = 0; t < nt; t++)
        for (AudioNode* x : R.tasks[t].srcs) pos[size_t(x->idx)] = int32_t(t);
      for (size_t p = 0; p < v->ins.size(); p++) {
        const auto& l = v->ins[p];
        if (l.size() <= size_t(MixRun)) continue;
        R.portAt[p] = int32_t(summed ? R.runs.size() : R.own.size());
        for (size_t at = 0; at < l.size(); at += MixRun) {
          const int count = int(std::min(l.size() - at, size_t(MixRun)));
          if (summed) {
            // Each run goes to the task that renders its sources.
            R.tasks[size_t(pos[size_t(l[at].src->idx)])].runs.push_back(int32_t(R.runs.size()));
            R.runs.push_back({int(p), int(at), count});
            continue;
          }
          // Otherwise the owner sums it once the tasks that render its sources are done (see
          // Region::own).
          Region::OwnRun u;
          u.port = int(p);
          u.first = int(at);
          u.count = count;
          for (int k = 0; k < count; k++) {
            const int t = pos[size_t(l[at + size_t(k)].src->idx)];
            if (std::find(u.deps, u.deps + u.ndeps, t) == u.deps + u.ndeps) u.deps[u.ndeps++] = t;
          }
          R.own.push_back(u);
        }
        R.portRuns[p] = int32_t(summed ? R.runs.size() : R.own.size()) - R.portAt[p];
      }
    }
    R.ownSums.resize(R.own.size());
    R.ownQ.assign(R.own.size(), -1);
    if (R.fin.size() < nt) R.fin = std::vector<Region::Ready>(nt);
    for (auto& x : R.fin) x.q.store(-1, std::memory_order_relaxed);
    R.sums.resize(R.runs.size());
    if (R.ready.size() < R.runs.size()) R.ready = std::vector<Region::Ready>(R.runs.size());
    for (auto& x : R.ready) x.q.store(-1, std::memory_order_relaxed);
    R.mixedQ.assign(v->ins.size(), -1);
    R.ntasks.store(int(nt), std::memory_order_relaxed);
    R.sampled = R.timedRuns = 0;
    for (size_t i = 0; i < nt; i++) R.tasks[i].fast = 0;
    spreadTasks(R, workers + 1);
    out.helpers = std::max(out.helpers, std::min(int(laned), workers + 1) - 1);
    out.at.push_back({v, &R});
    used++;
  }
}

// ---- phase 4: the always-run sinks each task renders after its sources ----

// A tap or meter that nothing pulls (or only a node that does not pull it: a closed gain) renders
// in the always-run loop after the whole pull, on the rendering thread, reading outputs other
// processors made. One whose every source lies upstream of one task's sources renders in that
// task instead, right after them (the lightest such task that does not pull it, where its inputs
// were made last); they are final then. No other thread renders it meanwhile: a task that could
// pull it has it, and so its sources, upstream too, and tasks whose upstream meets never run at
// once (they are one task, or one waits at a gate for the other; a region nested in one task
// belongs to it). Where something pulls it first, it renders there, as before: a node renders
// once a quantum.
void Planner::sinks(Plan& out, const std::vector<AudioNode*>& roots) {
  pick.clear();
  for (auto& [v, R] : out.at) {
    const int nt = R->ntasks.load(std::memory_order_relaxed);
    for (int t = 0; t < nt; t++) pick.push_back(&R->tasks[size_t(t)]);
  }
  const size_t T = pick.size();
  if (T == 0) return;
  // The nodes each task may render: the union of its sources' rows, and their cost (a task that
  // waits at a gate counts only what the tasks before it leave, so its own weight would not do).
  rows.assign(T * words, 0);
  tcost.assign(T, 0);
  for (size_t t = 0; t < T; t++) {
    uint64_t* r = rows.data() + t * words;
    for (const AudioNode* x : pick[t]->srcs) {
      const uint64_t* a = rowOf(x->scc);
      for (size_t w = 0; w < words; w++) r[w] |= a[w];
    }
    row.assign(r, r + words);
    tcost[t] = rowCost();
  }
  auto in = [&](const uint64_t* r, const AudioNode* s) { return (r[size_t(s->idx) / 64] >> (s->idx % 64)) & 1; };
  for (AudioNode* x : roots) {
    bool fed = false;
    for (const auto& l : x->ins) fed = fed || !l.empty();
    for (const Param* p : x->params) fed = fed || !p->ins.empty();
    if (!fed) continue;
    size_t best = T;
    for (size_t t = 0; t < T; t++) {
      if (best < T && tcost[t] >= tcost[best]) continue;
      const uint64_t* r = rows.data() + t * words;
      // A task with the sink upstream pulls it (when it runs) anyway.
      bool holds = !in(r, x);
      for (const auto& l : x->ins)
        for (const Edge& e : l) holds = holds && in(r, e.src);
      for (const Param* p : x->params)
        for (const Edge& e : p->ins) holds = holds && in(r, e.src);
      if (holds) best = t;
    }
    if (best < T) pick[best]->sinks.push_back(x);
  }
}

// ---- phase 5: the regions whose tasks may render several quanta ahead ----

// A task rendered K quanta in a row renders what K quanta one after another would where nothing
// outside the task depends on the order: its nodes read only each other, and whatever outside
// reads one of them finds that quantum's output kept for it (Keep). The task renders its
// always-run nodes in every quantum too (the quantum's always-run loop would render those that
// nothing pulled). A node that a reader outside the task may pull and the task itself did not
// pull in a quantum (behind a closed gain) would have rendered in that quantum had the reader
// come: the task stops there (see renderAhead), and that quantum renders it as usual. A region
// nested in such a task renders on the task's thread, by its clock (see runRegion). What changes
// the graph as it renders (a source that ends, a node that fails) stops the task too, at run
// time.
void Planner::ahead(Plan& out, const std::vector<AudioNode*>& roots) {
  const size_t T = pick.size();
  for (auto& [v, R] : out.at) {
    R->ahead = false;
    R->coverTo = 0;  // a shell of another plan; what its nodes were rendered ahead to they know
  }
  if (T == 0) return;
  const size_t N = nodes.size();
  role.assign(N, 0);  // 1: always-run
  for (AudioNode* x : roots)
    if (x->mark == seq) role[size_t(x->idx)] = 1;
  auto in = [&](const uint64_t* r, const AudioNode* s) {
    return s->mark == seq && ((r[size_t(s->idx) / 64] >> (s->idx % 64)) & 1);
  };
  // Whether a node outside row r reads x.
  auto readOut = [&](const uint64_t* r, const AudioNode* x) {
    for (const OutEdge& e : x->outs) {
      const AudioNode* c = e.param ? e.param->owner : e.dst;
      if (c && c->mark == seq && !in(r, c)) return true;
    }
    return false;
  };
  std::vector<uint64_t>& cov = mask;
  size_t base = 0;
  for (auto& [v, R] : out.at) {
    const int nt = R->ntasks.load(std::memory_order_relaxed);
    bool ok = true;
    for (int t = 0; t < nt; t++) {
      Task& k = *pick[base + size_t(t)];
      const uint64_t* r = rows.data() + (base + size_t(t)) * words;
      // What the task renders itself: a task that waits at a gate reads what the tasks it waits
      // for rendered.
      cov.assign(r, r + words);
      const int ng = R->ngates.load(std::memory_order_relaxed);
      for (int g = 0; g < ng; g++) {
        if (R->gates[g].task.load(std::memory_order_relaxed) != t) continue;
        for (int u = 0; u < nt; u++)
          if (R->tasks[size_t(u)].then == g) {
            const uint64_t* o = rows.data() + (base + size_t(u)) * words;
            for (size_t w = 0; w < words; w++) cov[w] &= ~o[w];
          }
      }
      k.autos.clear();
      k.reads.clear();
      for (size_t w = 0; w < words; w++)
        for (uint64_t b = cov[w]; b; b &= b - 1) {
          AudioNode* x = nodes[w * 64 + size_t(std::countr_zero(b))];
          if (role[size_t(x->idx)]) k.autos.push_back(x);
          const bool src = std::find(k.srcs.begin(), k.srcs.end(), x) != k.srcs.end();
          if (!src && !readOut(r, x)) continue;
          if (!src) k.reads.push_back(x);
          if (!x->keep) {
            x->keep = std::make_unique<Keep>();
            x->keep->b.resize(size_t(Keep::Slots) * x->out.size());
          }
        }
      // A sink something reads is one of the task's reads: a quantum it rests in stops the task.
      for (AudioNode* x : k.sinks)
        if (readOut(r, x)) {
          k.reads.push_back(x);
          if (!x->keep) {
            x->keep = std::make_unique<Keep>();
            x->keep->b.resize(size_t(Keep::Slots) * x->out.size());
          }
        }
    }
    R->ahead = ok;
    base += size_t(nt);
  }
}

void Planner::finish() {
  // The plan keeps no stale references beyond its own lists.
  for (AudioNode* x : nodes) x->onStack = false;
  nodes.clear();
  order.clear();
  pick.clear();
}

bool Planner::meets(const AudioNode* a, const AudioNode* b) const {
  const uint64_t* x = rowOf(a->scc);
  const uint64_t* y = rowOf(b->scc);
  for (size_t k = 0; k < words; k++)
    if (x[k] & y[k]) return true;
  return false;
}

// The peeled sources (dep) as tasks that wait, after the region's nt tasks: one task for those
// whose upstream sets meet or that wait for one same task (a task opens one gate at most), and
// it waits for every task whose upstream meets its own. Those left with no task to wait for go
// to the lanes (nt grows). The number of gates.
int Planner::waiting(Region& R, size_t& nt) {
  const size_t n = srcs.size();
  int32_t ds[Region::MaxGates], dr[Region::MaxGates];
  int nd = 0;
  for (size_t i = 0; i < n && nd < Region::MaxGates; i++)
    if (dep[i]) {
      ds[nd] = int32_t(i);
      dr[nd] = int32_t(nd);
      nd++;
    }
  R.ngates.store(0, std::memory_order_relaxed);
  if (nd == 0) return 0;
  auto root = [&](int d) {
    while (dr[d] != d) d = dr[d];
    return d;
  };
  auto join = [&](int a, int b) {
    a = root(a);
    b = root(b);
    if (a != b) dr[std::max(a, b)] = std::min(a, b);
  };
  for (int a = 0; a < nd; a++)
    for (int b = a + 1; b < nd; b++)
      if (meets(srcs[size_t(ds[a])], srcs[size_t(ds[b])])) join(a, b);
  for (size_t t = 0; t < nt; t++) {
    Task& k = R.tasks[t];
    k.then = -1;
    for (AudioNode* x : k.srcs)
      for (int d = 0; d < nd; d++)
        if (meets(x, srcs[size_t(ds[d])])) {
          if (k.then < 0)
            k.then = d;
          else
            join(k.then, d);
        }
  }
  int need[Region::MaxGates] = {}, gateOf[Region::MaxGates];
  for (size_t t = 0; t < nt; t++)
    if (R.tasks[t].then >= 0) need[root(R.tasks[t].then)]++;
  auto fresh = [&](size_t i) -> Task& {
    if (R.tasks.size() <= i) R.tasks.resize(i + 1);
    R.tasks[i].reset();
    return R.tasks[i];
  };
  // A task's cost: what its sources' upstream adds to the nodes outside `mask`.
  mask.assign(words, 0);
  auto costOf = [&](const Task& t, bool outside) {
    row.assign(words, 0);
    for (AudioNode* x : t.srcs) {
      const uint64_t* a = rowOf(x->scc);
      for (size_t k = 0; k < words; k++) row[k] |= a[k];
    }
    if (outside)
      for (size_t k = 0; k < words; k++) row[k] &= ~mask[k];
    return rowCost();
  };
  for (int d = 0; d < nd; d++) {
    gateOf[d] = -1;
    if (root(d) != d || need[d] > 0) continue;
    Task& t = fresh(nt++);
    for (int e = 0; e < nd; e++)
      if (root(e) == d) t.srcs.push_back(srcs[size_t(ds[e])]);
    t.w = costOf(t, false);
  }
  for (size_t i = 0; i < n; i++)
    if (!dep[i]) {
      const uint64_t* a = rowOf(srcs[i]->scc);
      for (size_t k = 0; k < words; k++) mask[k] |= a[k];
    }
  int g = 0;
  for (int d = 0; d < nd; d++)
    if (root(d) == d && need[d] > 0) gateOf[d] = g++;
  for (int d = 0; d < nd; d++) {
    if (gateOf[d] < 0) continue;
    const size_t at = nt + size_t(gateOf[d]);
    Task& t = fresh(at);
    for (int e = 0; e < nd; e++)
      if (root(e) == d) t.srcs.push_back(srcs[size_t(ds[e])]);
    t.w = costOf(t, true);
    R.gates[gateOf[d]].task.store(int(at), std::memory_order_relaxed);
    R.gates[gateOf[d]].need.store(need[d], std::memory_order_relaxed);
  }
  for (size_t t = 0; t < nt; t++) {
    Task& k = R.tasks[t];
    if (k.then >= 0) k.then = gateOf[root(k.then)];
  }
  R.ngates.store(g, std::memory_order_relaxed);
  return g;
}

// ---- building (off the audio thread) and the hand-over ----

void Context::buildPlan() {
  const uint64_t g = gen.load(std::memory_order_relaxed);
  builtGen.store(g, std::memory_order_relaxed);
  if (serial) return;  // the rendering thread drops the live plan on the change of gen
  const int workers = poolWorkers();
  if (workers == 0) return;
  if (!plan) plan = std::make_shared<Planner>();
  Planner& P = *plan;
  Plan* into = nullptr;
  for (Plan& p : P.plans)
    if (p.state.load(std::memory_order_acquire) == Free) {
      into = &p;
      break;
    }
  if (!into) return;  // cannot happen: one plan is live and one sent at most
  P.components(dest.get(), autoList);
  P.upstream();
  P.regions(*into, *this, offline, workers);
  P.sinks(*into, autoList);
  P.ahead(*into, autoList);
  P.finish();
  into->gen = g;
  into->pinned = pinned;
  into->state.store(Sent, std::memory_order_relaxed);
  // One exchange publishes the whole plan (release) to the rendering thread's take (acquire).
  if (Plan* old = planNext.exchange(into, std::memory_order_acq_rel))
    old->state.store(Free, std::memory_order_release);  // never taken: it is the builder's again
}

void Context::retirePlan() {
  if (!planLive) return;
  for (auto& [n, r] : planLive->at) n->par = nullptr;
  planLive->state.store(Free, std::memory_order_release);
  planLive = nullptr;
}

void Context::takePlan() {
  // Rendering thread, at the start of a quantum: nothing here allocates or waits. The plan must
  // be one of the graph the render path sees (agen), which may lag the main side's.
  const uint64_t g = agen;
  if (g != planGen) {
    retirePlan();  // built for a graph that has changed since: render serially until the next
    planGen = g;
  }
  if (planNext.load(std::memory_order_relaxed) == nullptr) return;
  Plan* p = planNext.exchange(nullptr, std::memory_order_acq_rel);
  if (!p) return;
  if (p->gen != g) {
    p->state.store(Free, std::memory_order_release);
    return;
  }
  retirePlan();
  for (auto& [n, r] : p->at) n->par = r;
  p->state.store(Live, std::memory_order_relaxed);
  planLive = p;
  Sched::planTaken(*this);
}

}  // namespace wa
