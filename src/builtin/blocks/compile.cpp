// The graph compile and the preparation of messages, both on the main thread: nodes, classes,
// processing order, signal arrays and fresh states for the pass that runs each new node.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "builtin/blocks/blocks.h"

namespace blocks {

// Checks and prepares messages before the audio side gets them. xwPrepare finds the kind of a
// message, repairs or rejects its values, and for a graph calls xwCompile and then stores the new
// program's shape. xwCompile drops nodes and wires it can't use, gives nodes their classes, orders
// them, sizes the signal arrays and only then takes pointers into those arrays. Graphs must be
// prepared in the order they are sent, because a program's `from` holds node indexes of the
// program before it.
Mk xwKind(std::string_view t) {
  if (t == "on") return Mk::on;
  if (t == "off") return Mk::off;
  if (t == "p") return Mk::p;
  if (t == "tab") return Mk::tab;
  if (t == "buf") return Mk::buf;
  if (t == "bpm") return Mk::bpm;
  if (t == "graph") return Mk::graph;
  if (t == "panic") return Mk::panic;
  return Mk::none;
}

namespace {
// Doubles from `least`, so a power of two stays one. At 44100 Hz the first verb ring needs about
// 2428 samples and gets 4096; at 96000 Hz it needs about 5282 and gets 8192.
int64_t ring(double need, int64_t least) {
  int64_t n = least;
  while (double(n) < need) n *= 2;
  return n;
}
}  // namespace

// Allocates the buffers a type needs up front, on the main thread, so that the audio thread
// doesn't have to.
xwSt xwFresh(Ty t, double sr) {
  xwSt s;
  s.ok = true;
  switch (t) {
    case tComb:
    case tTube:
    case tString:
      s.buf.assign(4096, 0.0f);
      break;
    case tVerb:
      // The rings grow with the rate so that the longest lengths (size 1) never wrap.
      s.vbN = ring(1.5 * 1617 * sr / 44100 + 2, 4096);
      s.aN = ring(1.5 * 556 * sr / 44100 + 2, 1024);
      s.vb.assign(size_t(8 * s.vbN), 0.0f);
      s.a1.assign(size_t(s.aN), 0.0f);
      s.a2.assign(size_t(s.aN), 0.0f);
      break;
    case tDelay:
      s.L.assign(131072, 0.0f);
      s.R.assign(131072, 0.0f);
      break;
    case tChorus:
      s.L.assign(4096, 0.0f);
      s.R.assign(4096, 0.0f);
      break;
    default:
      break;
  }
  return s;
}

// The entries keep node order, since the next compile stores positions in this list as `from`.
std::vector<xwShape> xwProg::shape() const {
  std::vector<xwShape> v;
  v.reserve(nodes.size());
  for (auto& n : nodes) v.push_back({n.id, n.ty, n.cls});
  return v;
}

// The result is never null; an empty graph gives a program without nodes. The program holds
// pointers into its own vectors, so gB, vB and the slot arrays must not be resized once it is
// built.
std::unique_ptr<xwProg> xwCompile(const xwGraph& g, const std::vector<xwShape>& prev, double sr) {
  auto P = std::make_unique<xwProg>();
  xwProg& p = *P;
  p.ver = g.ver;
  p.sr = sr;
  // Nodes of an unknown type, and repeated ids, are left out.
  std::unordered_map<std::string, int> byId;
  for (const xwGNode& gn : g.nodes) {
    const xwDef* d = xwFind(gn.t);
    if (!d || byId.count(gn.id)) continue;
    xwN n;
    n.id = gn.id;
    n.ty = d->ty;
    n.idx = int(p.nodes.size());
    n.np = int(d->ps.size());
    // Missing or non-finite values take the catalogue default, others are clamped: 1.5 becomes 1.
    for (int i = 0; i < n.np; i++) {
      double v = size_t(i) < gn.p.size() ? gn.p[size_t(i)] : d->ps[size_t(i)].d;
      n.p[size_t(i)] = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : d->ps[size_t(i)].d;
    }
    // More or fewer than 16 steps make a silent "steps"; the count is kept for that.
    n.ns = int(std::min<size_t>(gn.s.size(), 17));
    // Twenty steps store the first 16 but leave ns at 17, so the test for 16 in pSteps fails.
    for (size_t i = 0; i < gn.s.size() && i < 16; i++) n.s[i] = std::isfinite(gn.s[i]) ? gn.s[i] : 0;
    n.nin = int(d->ins.size());
    n.tune = d->pm("tune");
    n.bsr = sr;
    for (int j = 0; j < n.nin; j++) {
      const xwIO& io = d->ins[size_t(j)];
      // mi leads from a parameter to the input that moves it. For "string", input 2 ("damp") names
      // "decay", which is parameter 0, so mi[0] becomes 2.
      if (!io.m.empty()) {
        int k = d->pm(io.m);
        if (k >= 0) n.mi[size_t(k)] = j;
      }
      if (io.k == "pitch") n.pi = j;
    }
    byId[n.id] = n.idx;
    p.nodes.push_back(std::move(n));
  }
  const int N = int(p.nodes.size());
  std::vector<std::vector<int>> consumers(static_cast<size_t>(N));
  for (const xwGWire& w : g.wires) {
    auto a = byId.find(w.a), b = byId.find(w.b);
    if (a == byId.end() || b == byId.end()) continue;
    xwN& dst = p.nodes[size_t(b->second)];
    if (w.bp < 0 || w.bp >= dst.nin) continue;
    double amt = std::isfinite(w.amt) ? w.amt : 0;
    const xwDef& d = xwDefOf(dst.ty);
    // Signals have four slots per node, so a wire from node 3 reads slot 12.
    dst.ins[size_t(w.bp)].push_back({a->second, a->second * 4, amt, d.ins[size_t(w.bp)].audio});
    dst.has[size_t(w.bp)] = true;
    consumers[size_t(a->second)].push_back(b->second);
  }
  for (auto& n : p.nodes) {
    n.nc = 0;
    for (int j = 0; j < n.nin; j++) {
      auto& ws = n.ins[size_t(j)];
      n.sc[size_t(j)] = 1;
      // Several audio wires on one input are scaled by one over the root of their count, so four
      // wires get 0.5 each. Control wires add up unscaled. The wires of one input share the audio
      // flag, so looking at the first is enough.
      if (ws.size() > 1 && ws[0].audio) n.sc[size_t(j)] = 1 / std::sqrt(double(ws.size()));
      if (n.has[size_t(j)]) n.nc++;
    }
  }
  // Classes: global modulators; mix, out and every voice-class node downstream of them.
  std::vector<int> stack;
  for (auto& n : p.nodes) {
    if (xwIsGlobal(n.ty)) n.cls = cGlobal;
    else if (n.ty == tMix || n.ty == tOut) {
      n.cls = cShared;
      stack.push_back(n.idx);
    }
  }
  while (!stack.empty()) {
    int i = stack.back();
    stack.pop_back();
    for (int c : consumers[size_t(i)]) {
      xwN& s = p.nodes[size_t(c)];
      // Only voice nodes change class. A global modulator therefore stays global even behind a
      // mix, and no node enters the stack twice, which ends the walk when wires form a loop.
      if (s.cls == cVoice) {
        s.cls = cShared;
        stack.push_back(s.idx);
      }
    }
  }
  // Needs the final classes, because each wire copies the class of its source.
  for (auto& n : p.nodes) {
    n.stereo = xwIsStereo(n.ty);
    n.flat.clear();
    for (int j = 0; j < 4; j++) {
      // Input j owns the wires from at[j] up to at[j + 1]. Inputs with 2, 0 and 1 wires give 0, 2,
      // 2, 3, 3.
      n.feed.at[size_t(j)] = int(n.flat.size());
      if (j < n.nin)
        for (auto& w : n.ins[size_t(j)]) {
          w.cls = uint8_t(p.nodes[size_t(w.src)].cls);
          w.j = uint8_t(j);
          // The amount counts for control wires only; audio passes at full level.
          w.mul = w.audio ? 1 : w.amt;
          n.flat.push_back(w);
        }
    }
    n.feed.at[4] = int(n.flat.size());
    for (int j = 0; j < n.nin; j++) n.scaled = n.scaled || n.sc[size_t(j)] != 1;
    n.feed.sc = n.sc;
    n.feed.scaled = n.scaled;
  }
  // Processing order: the first node in graph order with no wires from unplaced nodes; in a
  // loop, the one with the fewest such wires.
  std::vector<char> placed(size_t(N), 0);
  std::vector<int> order;
  order.reserve(size_t(N));
  for (int r = 0; r < N; r++) {
    int best = -1;
    size_t bestC = SIZE_MAX;
    for (int i = 0; i < N; i++) {
      if (placed[size_t(i)]) continue;
      size_t c = 0;
      for (auto& ws : p.nodes[size_t(i)].ins)
        for (auto& w : ws)
          if (w.src != i && !placed[size_t(w.src)]) c++;
      // The strict comparison leaves a tie with the earlier node. In a loop of two nodes both
      // counts are 1, so the one that comes first in the graph is placed first.
      if (c < bestC) {
        bestC = c;
        best = i;
        if (c == 0) break;
      }
    }
    placed[size_t(best)] = 1;
    order.push_back(best);
  }
  for (int i : order) {
    Cls c = p.nodes[size_t(i)].cls;
    (c == cGlobal ? p.gOrder : c == cVoice ? p.vOrder : p.sOrder).push_back(i);
  }
  // Collects the voice outputs that shared nodes read. The flags list each slot once, however many
  // readers it has.
  std::vector<char> inExp(size_t(N) * 4, 0);
  for (auto& n : p.nodes) {
    if (n.cls != cShared) continue;
    for (auto& ws : n.ins)
      for (auto& w : ws)
        if (p.nodes[size_t(w.src)].cls == cVoice && !inExp[size_t(w.k)]) {
          inExp[size_t(w.k)] = 1;
          p.exp.push_back(w.k);
        }
  }
  // The node-by-node voice pass (see `blk`).
  {
    const size_t Q = wa::Quantum;
    std::vector<int> at(size_t(N), -1);
    for (size_t i = 0; i < p.vOrder.size(); i++) at[size_t(p.vOrder[i])] = int(i);
    p.gpos.assign(size_t(N), -1);
    for (size_t i = 0; i < p.gOrder.size(); i++) p.gpos[size_t(p.gOrder[i])] = int(i);
    bool blk = true;
    for (auto& n : p.nodes) {
      // pRandom draws from the one generator of the engine, so running nodes a block at a time
      // would change which node gets which draw.
      if (n.ty == tNoise || n.ty == tTube || n.ty == tRandom) blk = false;
      if (n.cls != cVoice) continue;
      // When a source stands at or after its reader in the voice order, a wire from a node to
      // itself included, its frames would not be ready in time.
      for (auto& w : n.flat)
        if (w.cls == cVoice && at[size_t(w.src)] >= at[size_t(n.idx)]) blk = false;
    }
    p.blk = blk;
    int strings = 0;
    for (int k : p.vOrder) strings += p.nodes[size_t(k)].ty == tString;
    p.across = blk && strings <= 1;
    p.gB.assign(p.gOrder.size() * Q, 0);
    for (auto& b : p.vB) b.assign(size_t(N) * Q, 0);
    p.aL.assign(p.exp.size() * Q, 0);
    p.aR.assign(p.exp.size() * Q, 0);
    // gB and vB have their final size by now, so these pointers stay good. Within a voice's
    // buffer, the frames of node 3 start at 3 * Q.
    for (int vi = 0; vi < kVoices; vi++) {
      auto& vw = p.vw[size_t(vi)];
      vw.clear();
      for (auto& n : p.nodes) {
        n.w0 = int(vw.size());
        // A voice node can have only global and voice sources, because the walk above made each
        // voice reader of a shared node shared.
        if (n.cls == cVoice)
          for (auto& w : n.flat) {
            if (w.cls == cGlobal) vw.push_back({p.gB.data() + size_t(p.gpos[size_t(w.src)]) * Q, w.mul, w.j});
            else if (w.cls == cVoice) vw.push_back({p.vB[size_t(vi)].data() + size_t(w.src) * Q, w.mul, w.j});
          }
        n.w1 = int(vw.size());
        // The runs read a node's wires by input as `flat` lays them out.
        if (n.cls == cVoice && size_t(n.w1 - n.w0) != n.flat.size()) p.blk = p.across = false;
      }
    }
  }
  p.gO.assign(size_t(N) * 4, 0);
  p.sL.assign(size_t(N) * 4, 0);
  p.sR.assign(size_t(N) * 4, 0);
  p.vsL.assign(size_t(N) * 4, 0);
  p.vsR.assign(size_t(N) * 4, 0);
  p.pk.assign(size_t(N), 0);
  p.cv.assign(size_t(N), 0);
  p.sw.clear();
  for (auto& n : p.nodes) {
    n.s0 = int(p.sw.size());
    if (n.cls != cShared) continue;
    // One entry per wire in the order of `flat`, as left and right addresses. A global source has
    // a single signal, so both point to the same slot.
    for (auto& w : n.flat) {
      size_t k = size_t(w.k);
      if (w.cls == cGlobal) p.sw.push_back({&p.gO[k], &p.gO[k], w.mul});
      else if (w.cls == cVoice) p.sw.push_back({&p.vsL[k], &p.vsR[k], w.mul});
      else p.sw.push_back({&p.sL[k], &p.sR[k], w.mul});
    }
  }
  // States: a node that stood in the previous program under its id, type and pass takes its
  // states over on the audio side; only new nodes get fresh ones, for the pass that runs them.
  std::unordered_map<std::string, int> old;
  for (size_t i = 0; i < prev.size(); i++) old.emplace(prev[i].id, int(i));
  p.from.assign(size_t(N), -1);
  p.gs.resize(size_t(N));
  p.ss0.resize(size_t(N));
  p.ss1.resize(size_t(N));
  for (auto& v : p.vst) v.resize(size_t(N));
  for (auto& v : p.vO) v.assign(size_t(N) * 4, 0);
  for (auto& n : p.nodes) {
    auto it = old.find(n.id);
    // The class must match too, because states live in separate arrays by class. A filter newly
    // wired behind a mix turns from voice to shared and starts fresh.
    if (it != old.end() && prev[size_t(it->second)].ty == n.ty && prev[size_t(it->second)].cls == n.cls) {
      p.from[size_t(n.idx)] = it->second;
      continue;
    }
    size_t i = size_t(n.idx);
    if (n.cls == cGlobal) p.gs[i] = xwFresh(n.ty, sr);
    else if (n.cls == cShared) {
      p.ss0[i] = xwFresh(n.ty, sr);
      if (!xwIsStereo(n.ty)) p.ss1[i] = xwFresh(n.ty, sr);
    } else {
      for (auto& v : p.vst) v[i] = xwFresh(n.ty, sr);
    }
  }
  p.fade = true;
  for (auto& n : p.nodes) {
    // An env rules the fade out only when wired straight into an amp; one that reaches it through
    // another block doesn't count.
    if (n.ty == tString || n.ty == tTube || n.ty == tPlate || n.ty == tSample) p.fade = false;
    if (n.ty == tAmp)
      for (auto& ws : n.ins)
        for (auto& w : ws)
          if (p.nodes[size_t(w.src)].ty == tEnv) p.fade = false;
    if (n.ty == tKeys && p.keys < 0) p.keys = n.idx;
    if (n.ty == tMix && p.mix < 0) p.mix = n.idx;
    if (n.ty == tOut && p.out < 0) p.out = n.idx;
  }
  return P;
}

// False means the message must not be sent. Otherwise m has been repaired in place, and for a
// graph m.prog is filled and `shape` describes it.
bool xwPrepare(xwMsg& m, std::vector<xwShape>& shape, double sr) {
  auto fin = [](double x) { return std::isfinite(x); };
  if (!fin(m.at)) m.at = 0;
  switch (xwKind(m.t)) {
    case Mk::none:
      return false;
    case Mk::on:
      if (!notePlayable(m.n)) return false;
      m.vel = fin(m.vel) ? std::clamp(m.vel, 0.0, 1.0) : 0;
      return true;
    case Mk::off:
      return fin(m.n);
    case Mk::bpm:
      if (!fin(m.bpm) || m.bpm <= 0) return false;
      m.bpm = std::min(m.bpm, 1000.0);
      return true;
    case Mk::p:
      // Bad values become 0 but nothing is clamped here, unlike the values of a graph.
      for (double& v : m.p)
        if (!fin(v)) v = 0;
      for (double& v : m.s)
        if (!fin(v)) v = 0;
      return true;
    case Mk::tab:
      // A table that is too short is refused, a longer one is cut to size.
      if (m.d.size() < 10240) return false;
      m.d.resize(10240);
      for (float& v : m.d)
        if (!std::isfinite(v)) v = 0;
      return true;
    case Mk::buf:
      if (m.d.empty() || !fin(m.sr) || m.sr <= 0) return false;
      for (float& v : m.d)
        if (!std::isfinite(v)) v = 0;
      return true;
    case Mk::graph:
      if (!m.g) return false;
      m.prog = xwCompile(*m.g, shape, sr);
      shape = m.prog->shape();
      return true;
    case Mk::panic:
      return true;
  }
  return false;
}

// Note 69 is 440 Hz and 12 notes double it. The upper bound lets 202 through (about 955 kHz) and
// stops 203; the lower one catches notes so low that the power underflows to 0.
bool notePlayable(double n) {
  if (!std::isfinite(n)) return false;
  double f = 440 * std::pow(2.0, (n - 69) / 12);
  return f > 0 && f < 1000000;
}

}  // namespace blocks
