// The engine at run time: messages, the hand-over of a compiled program, voice allocation and
// glide, the per-sample render loop in three passes and the visual record. Audio thread, except
// the constructor and `fresh`; nothing here allocates after the constructor.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "builtin/blocks/procs.h"

namespace blocks {

// A message stamped for a frame is due at that frame wherever the clock stands: the frame's time
// and the stamp are sums of large clock times that may part by a hair either way.
constexpr double dueSlack = 1e-9;

namespace {
constexpr size_t kStoreSlots = 128;
constexpr size_t kHeld = 256;

void initVoice(xwV& v) {
  v = xwV{};
}
}  // namespace

xwEng::xwEng(double rate) : sr(rate > 0 && std::isfinite(rate) ? rate : 48000) {
  isr = 1 / sr;
  agk = 1 / (0.08 * sr);
  fadeK = std::exp(-1 / (0.02 * sr));
  for (auto& v : voices) initVoice(v);
  V0 = xwV{};
  V0.on = true;
  q.reserve(kQueue);
  tabs.resize(kStoreSlots);
  bufs.resize(kStoreSlots);
  for (auto& s : tabs) s.id.reserve(16);
  for (auto& s : bufs) s.id.reserve(16);
  pluck.assign(6001, 0.0f);
}

// ---- messages ----

void xwEng::send(xwMsg& m, double now) {
  Mk k = xwKind(m.t);
  bool timed = m.at > now && (k == Mk::on || k == Mk::off || k == Mk::bpm || k == Mk::panic);
  if (!timed) {
    handle(m);
    return;
  }
  if (q.size() >= kQueue) {
    dropped++;
    return;
  }
  xwTimed t{k, m.at, m.n, m.vel, m.bpm};
  // After every pending message due at the same time or earlier: equal times keep their order.
  auto it = std::upper_bound(q.begin(), q.end(), t.at, [](double a, const xwTimed& b) { return a < b.at; });
  q.insert(it, t);
}

void xwEng::handleTimed(const xwTimed& m) {
  switch (m.k) {
    case Mk::on:
      noteOn(m.n, m.vel);
      break;
    case Mk::off:
      noteOff(m.n);
      break;
    case Mk::bpm:
      if (m.bpm > 0 && std::isfinite(m.bpm)) bpm = m.bpm;
      break;
    case Mk::panic:
      panic();
      break;
    default:
      break;
  }
}

void xwEng::storeIn(std::vector<xwStore>& st, xwMsg& m, bool table) {
  xwStore* slot = nullptr;
  for (auto& s : st)
    if (!s.d.empty() && s.id == m.id) slot = &s;
  if (!slot)
    for (auto& s : st)
      if (s.d.empty()) {
        slot = &s;
        break;
      }
  if (!slot) {
    // Full: take over an entry no node of the program uses.
    for (auto& s : st) {
      bool used = false;
      if (g)
        for (auto& n : g->nodes) used = used || n.id == s.id;
      if (!used) {
        slot = &s;
        break;
      }
    }
  }
  if (!slot) return;
  // Swapping hands what the slot held back to the message, which is freed off the audio thread.
  if (slot->id != m.id) std::swap(slot->id, m.id);
  std::swap(slot->d, m.d);
  slot->sr = m.sr;
  if (!g) return;
  for (auto& n : g->nodes)
    if (n.id == slot->id) {
      if (table) n.tabs = slot->d.data();
      else {
        n.buf = slot->d.data();
        n.bn = int64_t(slot->d.size());
        n.bsr = slot->sr;
      }
    }
}

void xwEng::resolve(xwN& n) {
  n.tabs = nullptr;
  n.buf = nullptr;
  n.bn = 0;
  n.bsr = sr;
  if (n.ty == tPartials)
    for (auto& s : tabs)
      if (!s.d.empty() && s.id == n.id) n.tabs = s.d.data();
  if (n.ty == tSample)
    for (auto& s : bufs)
      if (!s.d.empty() && s.id == n.id) {
        n.buf = s.d.data();
        n.bn = int64_t(s.d.size());
        n.bsr = s.sr;
      }
}

void xwEng::handle(xwMsg& m) {
  switch (xwKind(m.t)) {
    case Mk::on:
      noteOn(m.n, m.vel);
      break;
    case Mk::off:
      noteOff(m.n);
      break;
    case Mk::bpm:
      if (m.bpm > 0 && std::isfinite(m.bpm)) bpm = std::min(m.bpm, 1000.0);
      break;
    case Mk::panic:
      panic();
      break;
    case Mk::p:
      if (!g) break;
      for (auto& n : g->nodes) {
        if (n.id != m.id) continue;
        const xwDef& d = xwDefOf(n.ty);
        for (int i = 0; i < n.np; i++) {
          double v = size_t(i) < m.p.size() ? m.p[size_t(i)] : d.ps[size_t(i)].d;
          n.p[size_t(i)] = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : d.ps[size_t(i)].d;
        }
        if (!m.s.empty() || n.ty == tSteps) {
          n.ns = int(std::min<size_t>(m.s.size(), 17));
          for (size_t i = 0; i < m.s.size() && i < 16; i++) n.s[i] = std::isfinite(m.s[i]) ? m.s[i] : 0;
        }
      }
      break;
    case Mk::tab:
      if (m.d.size() >= 10240) storeIn(tabs, m, true);
      break;
    case Mk::buf:
      if (!m.d.empty() && m.sr > 0 && std::isfinite(m.sr)) storeIn(bufs, m, false);
      break;
    case Mk::graph:
      if (m.prog) adopt(m.prog);
      break;
    case Mk::none:
      break;
  }
}

void xwEng::adopt(std::unique_ptr<xwProg>& np) {
  xwProg& p = *np;
  xwProg* o = g.get();
  for (auto& n : p.nodes) {
    size_t i = size_t(n.idx);
    int f = p.from[i];
    if (f < 0) {
      resolve(n);
      continue;
    }
    // The compiler expected the node at `f`; look it up by id should the two disagree.
    if (o && !(size_t(f) < o->nodes.size() && o->nodes[size_t(f)].id == n.id)) {
      f = -1;
      for (auto& on : o->nodes)
        if (on.id == n.id) f = on.idx;
    }
    if (o && f >= 0 && o->nodes[size_t(f)].ty == n.ty && o->nodes[size_t(f)].cls == n.cls) {
      size_t j = size_t(f);
      std::swap(p.gs[i], o->gs[j]);
      std::swap(p.ss0[i], o->ss0[j]);
      std::swap(p.ss1[i], o->ss1[j]);
      for (int v = 0; v < kVoices; v++) std::swap(p.vst[size_t(v)][i], o->vst[size_t(v)][j]);
      n.gph = o->nodes[j].gph;
    }
    resolve(n);
  }
  std::swap(g, np);
}

// ---- voices ----

void xwEng::voiceCfg(int& n, double& gk) const {
  double vv = 0.75, gg = 0;
  if (g && g->keys >= 0) {
    vv = g->nodes[size_t(g->keys)].p[0];
    gg = g->nodes[size_t(g->keys)].p[1];
  }
  static const int c[5] = {1, 2, 4, 6, 8};
  n = c[int(xwNear(4 * std::clamp(vv, 0.0, 1.0)))];
  gk = gg >= 0.01 ? 1 - std::exp(-1 / (sr * gg * 0.5 * 0.3)) : 1;
}

void xwEng::noteOn(double m, double vel) {
  if (!notePlayable(m)) return;
  vel = std::isfinite(vel) ? std::clamp(vel, 0.0, 1.0) : 0;
  int w = 0;
  for (int i = 0; i < nheld; i++)
    if (held[size_t(i)] != m) held[size_t(w++)] = held[size_t(i)];
  nheld = w;
  if (nheld >= int(kHeld)) {
    std::copy(held.begin() + 1, held.begin() + nheld, held.begin());
    nheld--;
  }
  held[size_t(nheld++)] = m;
  double F = 440 * std::pow(2.0, (m - 69) / 12);
  int n;
  double gk;
  voiceCfg(n, gk);
  bool glideOn = gk < 1;
  xwV* v = nullptr;
  if (n == 1) {
    v = &voices[0];
    bool heldGate = v->on && v->gate;
    // A restart not yet rendered stays: two keys struck together still strike the blocks once.
    v->trig = v->trig || !(glideOn && heldGate);
    if (!heldGate && (!glideOn || !v->on)) v->f = F;
  } else {
    for (int i = 0; i < n && !v; i++)
      if (!voices[size_t(i)].on) v = &voices[size_t(i)];
    if (!v) {
      v = &voices[0];
      for (int i = 1; i < n; i++)
        if (voices[size_t(i)].age < v->age) v = &voices[size_t(i)];
    }
    v->trig = true;
    v->f = glideOn ? V0.f : F;
  }
  v->on = v->gate = true;
  v->note = m;
  v->tf = F;
  v->vel = vel;
  v->gk = gk;
  v->age = ++age;
  v->rel = v->quiet = 0;
  v->fd = 1;
  double s = (g && g->mix >= 0) ? g->nodes[size_t(g->mix)].p[1] : 0;
  double a = double(v->age);
  double sign = (v->age % 2 == 1) ? 1 : -1;
  double u = 0.4 + 0.6 * (0.618 * a - std::floor(0.618 * a));
  double h = (std::numbers::pi / 4) * (1 + s * sign * u);
  v->gl = 1.2 * std::cos(h);
  v->gr = 1.2 * std::sin(h);
  V0.note = m;
  V0.f = F;
  V0.vel = vel;
  V0.gate = true;
}

void xwEng::noteOff(double m) {
  if (!std::isfinite(m)) return;
  int w = 0;
  for (int i = 0; i < nheld; i++)
    if (held[size_t(i)] != m) held[size_t(w++)] = held[size_t(i)];
  nheld = w;
  int n;
  double gk;
  voiceCfg(n, gk);
  bool glideOn = gk < 1;
  if (n == 1) {
    xwV& v = voices[0];
    if (nheld > 0 && v.on) {
      double last = held[size_t(nheld - 1)];
      v.note = last;
      v.tf = 440 * std::pow(2.0, (last - 69) / 12);
      v.trig = v.trig || !glideOn;
      if (!glideOn) v.f = v.tf;
    } else if (v.note == m || nheld == 0) {
      v.gate = false;
    }
  } else {
    for (auto& v : voices)
      if (v.on && v.gate && v.note == m) v.gate = false;
  }
  V0.gate = nheld > 0;
}

void xwEng::panic() {
  q.clear();
  nheld = 0;
  for (auto& v : voices) {
    v.on = false;
    v.gate = false;
  }
  V0.gate = false;
}

void xwEng::fresh(uint64_t seed) {
  rng.s = uint32_t(seed ^ (seed >> 32));
  panic();
  for (auto& v : voices) initVoice(v);
  V0 = xwV{};
  V0.on = true;
  age = 0;
  gt = 0;
  cnt = 0;
  if (!g) return;
  for (auto& n : g->nodes) {
    size_t i = size_t(n.idx);
    n.gph = 0;
    auto re = [&](xwSt& s) {
      if (s.ok) s = xwFresh(n.ty, sr);
    };
    re(g->gs[i]);
    re(g->ss0[i]);
    re(g->ss1[i]);
    for (auto& v : g->vst) re(v[i]);
  }
  for (auto* a : {&g->gO, &g->sL, &g->sR, &g->vsL, &g->vsR}) std::fill(a->begin(), a->end(), 0.0);
  for (auto& a : g->vO) std::fill(a.begin(), a.end(), 0.0);
  std::fill(g->pk.begin(), g->pk.end(), 0.0f);
  std::fill(g->cv.begin(), g->cv.end(), 0.0f);
}

// ---- the render loop ----

void xwEng::globalStep(int i) {
  xwProg& p = *g;
  gt++;
  V0.gt = gt;
  double I[4];
  for (int k : p.gOrder) {
    xwN& n = p.nodes[size_t(k)];
    for (int j = 0; j < 4; j++) {
      double s = 0;
      if (j < n.nin)
        for (auto& w : n.ins[size_t(j)])
          if (w.cls == cGlobal) s += p.gO[size_t(w.k)] * w.amt;
      I[j] = s;
    }
    xwSt& st = p.gs[size_t(k)];
    double y = st.ok ? safe(proc(n, st, V0, I)) : 0;
    p.gO[size_t(k) * 4] = y;
    float a = float(std::fabs(y));
    if (a > p.pk[size_t(k)]) p.pk[size_t(k)] = a;
    p.cv[size_t(k)] = float(y);
    if (tap && tapNode == k) tap[i] = float(y);
  }
}

bool xwEng::voiceStep(int vi, int i) {
  xwProg& p = *g;
  xwV& v = voices[size_t(vi)];
  v.f += v.gk * (v.tf - v.f);
  v.gt = gt;
  std::vector<double>& O = p.vO[size_t(vi)];
  std::vector<xwSt>& S = p.vst[size_t(vi)];
  double I[4];
  for (int k : p.vOrder) {
    xwN& n = p.nodes[size_t(k)];
    xwGather(
        n.feed, n.flat.data(),
        [&](const xwIn& w) { return w.cls == cGlobal ? p.gO[size_t(w.k)] : w.cls == cVoice ? O[size_t(w.k)] : 0.0; },
        I);
    xwSt& st = S[size_t(k)];
    double y = 0;
    if (st.ok) {
      if (n.stereo) {
        double rr;
        proc2(n, st, I, I, y, rr);
      } else {
        y = proc(n, st, v, I);
      }
      y = safe(y);
    }
    O[size_t(k) * 4] = y;
    float a = float(std::fabs(y));
    if (a > p.pk[size_t(k)]) p.pk[size_t(k)] = a;
    if (tap && tapNode == k && vi == 0) tap[i] = float(y);
  }
  v.trig = false;
  if (p.fade && !v.gate) v.fd *= fadeK;
  double big = 0;
  for (int s : p.exp) {
    double e = v.fd * O[size_t(s)];
    p.vsL[size_t(s)] += e * v.gl;
    p.vsR[size_t(s)] += e * v.gr;
    big = std::max(big, std::fabs(e));
  }
  if (!v.gate) {
    v.rel++;
    if (big < 0.0001) v.quiet++;
    else v.quiet = 0;
    if (v.quiet > 2400 || double(v.rel) > 20 * sr || v.fd < 0.0001) v.on = false;
  }
  return v.on;
}

void xwEng::sharedStep(int i, float& l, float& r) {
  xwProg& p = *g;
  double IL[4], IR[4];
  for (int k : p.sOrder) {
    xwN& n = p.nodes[size_t(k)];
    const xwProg::SWire* w = p.sw.data() + n.s0;
    xwGather(n.feed, w, [](const xwProg::SWire& q) { return *q.l; }, IL);
    xwGather(n.feed, w, [](const xwProg::SWire& q) { return *q.r; }, IR);
    double yl = 0, yr = 0;
    if (n.stereo) {
      if (p.ss0[size_t(k)].ok) proc2(n, p.ss0[size_t(k)], IL, IR, yl, yr);
    } else {
      if (p.ss0[size_t(k)].ok) yl = proc(n, p.ss0[size_t(k)], V0, IL);
      if (p.ss1[size_t(k)].ok) yr = proc(n, p.ss1[size_t(k)], V0, IR);
    }
    yl = safe(yl);
    yr = safe(yr);
    p.sL[size_t(k) * 4] = yl;
    p.sR[size_t(k) * 4] = yr;
    float a = float(std::max(std::fabs(yl), std::fabs(yr)));
    if (a > p.pk[size_t(k)]) p.pk[size_t(k)] = a;
    if (tap && tapNode == k) tap[i] = float(yl);
  }
  if (p.out >= 0) {
    l = float(p.sL[size_t(p.out) * 4]);
    r = float(p.sR[size_t(p.out) * 4]);
  } else {
    l = r = 0;
  }
}

void xwEng::frame(int i, double t, float& l, float& r) {
  while (!q.empty() && q.front().at <= t + dueSlack) {
    xwTimed m = q.front();
    q.erase(q.begin());
    handleTimed(m);
  }
  xwProg& p = *g;
  globalStep(i);
  for (int s : p.exp) p.vsL[size_t(s)] = p.vsR[size_t(s)] = 0;
  for (int vi = 0; vi < kVoices; vi++)
    if (voices[size_t(vi)].on) voiceStep(vi, i);
  sharedStep(i, l, r);
}

// A voice's pitch over frames a..b-1 as frame by frame: f moves by gk of the way to tf. A pitch
// that has arrived stays, as the step's arithmetic keeps it.
void xwEng::glide(xwV& v, double* vf, int a, int b) {
  if (v.f == v.tf) {
    std::fill(vf + a, vf + b, v.f);
    return;
  }
  for (int i = a; i < b; i++) {
    v.f += v.gk * (v.tf - v.f);
    vf[i] = v.f;
  }
}

// A held voice over frames a..b-1, node by node: each node runs its frames from its inputs'
// frames, in the order and with the same arithmetic as frame by frame. A held voice cannot end,
// and nothing it does reaches another voice, so the result is the same to the bit.
void xwEng::voiceBlock(int vi, int a, int b) {
  xwProg& p = *g;
  xwV& v = voices[size_t(vi)];
  const size_t Q = wa::Quantum;
  double vf[wa::Quantum];
  glide(v, vf, a, b);
  v.gt = gt;
  bool trig = v.trig;
  std::vector<xwSt>& S = p.vst[size_t(vi)];
  for (int k : p.vOrder) {
    xwN& n = p.nodes[size_t(k)];
    xwSt& st = S[size_t(k)];
    double* out = p.vB[size_t(vi)].data() + size_t(k) * Q;
    if (st.ok) {
      const auto* w = p.vw[size_t(vi)].data();
      xwRunIO io{w + n.w0, w + n.w1, a, b, trig, vf, out};
      xwRunner(n)(*this, n, st, v, io);
    } else {
      std::fill(out + a, out + b, 0.0);
    }
  }
  voiceEnd(vi, a, b, vf);
}

// After a held voice's nodes ran frames a..b-1: peaks, the probe, the last frames where a pass
// frame by frame reads them, and the voice's part of the sums into the shared chain.
void xwEng::voiceEnd(int vi, int a, int b, const double* vf) {
  xwProg& p = *g;
  xwV& v = voices[size_t(vi)];
  const size_t Q = wa::Quantum;
  std::vector<double>& O = p.vO[size_t(vi)];
  for (int k : p.vOrder) {
    const double* out = p.vB[size_t(vi)].data() + size_t(k) * Q;
    // The peak in doubles, rounded once: rounding keeps the order, and the frames are finite.
    double m0 = 0, m1 = 0;
    int i = a;
    for (; i + 1 < b; i += 2) {
      m0 = std::max(m0, std::fabs(out[i]));
      m1 = std::max(m1, std::fabs(out[i + 1]));
    }
    if (i < b) m0 = std::max(m0, std::fabs(out[i]));
    p.pk[size_t(k)] = std::max(p.pk[size_t(k)], float(std::max(m0, m1)));
    if (tap && tapNode == k && vi == 0)
      for (int i = a; i < b; i++) tap[i] = float(out[i]);
    O[size_t(k) * 4] = out[b - 1];
  }
  v.f = vf[b - 1];
  v.trig = false;
  for (size_t e = 0; e < p.exp.size(); e++) {
    const double* o = p.vB[size_t(vi)].data() + size_t(p.exp[e] / 4) * Q;
    double* l = p.aL.data() + e * Q;
    double* r = p.aR.data() + e * Q;
    for (int i = a; i < b; i++) {
      double x = v.fd * o[i];
      l[i] += x * v.gl;
      r[i] += x * v.gr;
    }
  }
}

void xwEng::voicesAcross(const int* vs, int nv, int a, int b, double (*vf)[wa::Quantum]) {
  xwProg& p = *g;
  const size_t Q = wa::Quantum;
  bool trig[kVoices];
  for (int j = 0; j < nv; j++) {
    xwV& v = voices[size_t(vs[j])];
    glide(v, vf[j], a, b);
    v.gt = gt;
    trig[j] = v.trig;
  }
  for (int k : p.vOrder) {
    xwN& n = p.nodes[size_t(k)];
    auto io = [&](int j) {
      const auto* w = p.vw[size_t(vs[j])].data();
      return xwRunIO{w + n.w0, w + n.w1, a, b, trig[j], vf[j], p.vB[size_t(vs[j])].data() + size_t(k) * Q};
    };
    // Voices in order, four or two at a time where all their states are made: the generator
    // sees the same order of draws as voice by voice.
    for (int j = 0; j < nv;) {
      int M = 1;
      for (int want : {4, 2}) {
        if (j + want > nv) continue;
        bool ok = true;
        for (int m = 0; m < want; m++) ok = ok && p.vst[size_t(vs[j + m])][size_t(k)].ok;
        if (ok) {
          M = want;
          break;
        }
      }
      xwSt* st[4];
      xwV* vv[4];
      xwRunIO ios[4];
      for (int m = 0; m < M; m++) {
        st[m] = &p.vst[size_t(vs[j + m])][size_t(k)];
        vv[m] = &voices[size_t(vs[j + m])];
        ios[m] = io(j + m);
      }
      if (M > 1) xwRunnerN(n, M)(*this, n, st, vv, ios);
      else if (st[0]->ok) xwRunner(n)(*this, n, *st[0], *vv[0], ios[0]);
      else std::fill(ios[0].out + a, ios[0].out + b, 0.0);
      j += M;
    }
  }
}

void xwEng::stretch(int a, int b, float* L, float* R) {
  xwProg& p = *g;
  const size_t Q = wa::Quantum;
  const size_t ng = p.gOrder.size(), ne = p.exp.size();
  for (int i = a; i < b; i++) {
    globalStep(i);
    for (size_t j = 0; j < ng; j++) p.gB[j * Q + size_t(i)] = p.gO[size_t(p.gOrder[j]) * 4];
  }
  for (size_t e = 0; e < ne; e++)
    for (int i = a; i < b; i++) p.aL[e * Q + size_t(i)] = p.aR[e * Q + size_t(i)] = 0;
  // The global values and the voices' sums of frame i, where a pass frame by frame reads them.
  auto frameIn = [&](int i) {
    for (size_t j = 0; j < ng; j++) p.gO[size_t(p.gOrder[j]) * 4] = p.gB[j * Q + size_t(i)];
  };
  // Held voices node by node across voices where the program allows, else voice by voice; their
  // sums go into the shared chain's inputs in voice order either way.
  int held[kVoices], nh = 0;
  for (int vi = 0; vi < kVoices; vi++)
    if (voices[size_t(vi)].on && voices[size_t(vi)].gate) held[nh++] = vi;
  bool across = p.across && nh > 1;
  // Only the nodes run here; the sums follow below, voice by voice.
  double vf[kVoices][wa::Quantum];
  if (across) voicesAcross(held, nh, a, b, vf);
  int hj = 0;
  for (int vi = 0; vi < kVoices; vi++) {
    xwV& v = voices[size_t(vi)];
    if (!v.on) continue;
    if (v.gate) {
      if (across) voiceEnd(vi, a, b, vf[hj++]);
      else voiceBlock(vi, a, b);
      continue;
    }
    // A released voice may end on any frame: frame by frame.
    for (int i = a; i < b; i++) {
      frameIn(i);
      for (size_t e = 0; e < ne; e++) {
        size_t s = size_t(p.exp[e]);
        p.vsL[s] = p.aL[e * Q + size_t(i)];
        p.vsR[s] = p.aR[e * Q + size_t(i)];
      }
      bool on = voiceStep(vi, i);
      for (size_t e = 0; e < ne; e++) {
        size_t s = size_t(p.exp[e]);
        p.aL[e * Q + size_t(i)] = p.vsL[s];
        p.aR[e * Q + size_t(i)] = p.vsR[s];
      }
      if (!on) break;
    }
  }
  for (int i = a; i < b; i++) {
    frameIn(i);
    for (size_t e = 0; e < ne; e++) {
      size_t s = size_t(p.exp[e]);
      p.vsL[s] = p.aL[e * Q + size_t(i)];
      p.vsR[s] = p.aR[e * Q + size_t(i)];
    }
    sharedStep(i, L[i], R[i]);
  }
}

void xwEng::mailVis() {
  xwProg& p = *g;
  vis.ver = p.ver;
  vis.n = int(std::min<size_t>(p.nodes.size(), kVisNodes));
  for (int i = 0; i < vis.n; i++) {
    const xwN& n = p.nodes[size_t(i)];
    vis.pk[size_t(i)] = p.pk[size_t(i)];
    vis.cv[size_t(i)] = n.cls == cGlobal ? p.cv[size_t(i)] : 0.0f;
    vis.ph[size_t(i)] = n.cls == cGlobal ? float(n.gph) : 0.0f;
  }
  vis.nh = 0;
  vis.nv = 0;
  for (auto& v : voices) {
    if (!v.on) continue;
    vis.nv++;
    if (v.gate) vis.held[size_t(vis.nh++)] = v.note;
  }
  mail.Put(vis);
  std::fill(p.pk.begin(), p.pk.end(), 0.0f);
}

void xwEng::render(float* L, float* R, double time) {
  if (!g || g->nodes.empty()) {
    double end = time + double(wa::Quantum) / sr;
    while (!q.empty() && q.front().at <= end + dueSlack) {
      xwTimed m = q.front();
      q.erase(q.begin());
      handleTimed(m);
    }
    for (int i = 0; i < wa::Quantum; i++) L[i] = R[i] = 0;
    return;
  }
  int i = 0;
  while (i < wa::Quantum) {
    if (!g->blk) {
      frame(i, time + double(i) / sr, L[i], R[i]);
      i++;
      continue;
    }
    double t = time + double(i) / sr;
    while (!q.empty() && q.front().at <= t + dueSlack) {
      xwTimed m = q.front();
      q.erase(q.begin());
      handleTimed(m);
    }
    // The stretch ends where the next queued message falls due.
    int j = i + 1;
    while (j < wa::Quantum && !(!q.empty() && q.front().at <= time + double(j) / sr + dueSlack)) j++;
    stretch(i, j, L, R);
    i = j;
  }
  cnt += wa::Quantum;
  if (cnt >= 2048) {
    cnt = 0;
    mailVis();
  }
}

void xwEng::Process(std::span<const wa::Port>, std::span<const wa::Port> outputs, double time) {
  if (outputs.empty() || outputs[0].n < 2) return;
  render(outputs[0][0], outputs[0][1], time);
}

}  // namespace blocks
