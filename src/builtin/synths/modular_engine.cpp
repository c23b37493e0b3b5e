// The modular synth's compile (main thread) and its processor: messages, voices, modulators, the
// amplitude envelope and the visual record.
#include "builtin/synths/modular_engine.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "builtin/synths/tables.h"
#include "builtin/synths/synthkit.h"
#include "builtin/synths/wavetable.h"

namespace synths {

namespace {

double clamp01(double x) { return x > 0 ? (x < 1 ? x : 1) : 0; }  // NaN gives 0
double finiteOr0(double x) { return std::isfinite(x) ? x : 0; }

// Whether every sample of both channels is below 1e6 in size (NaN is not).
bool tame(const double* L, const double* R, int n) {
#if defined(__SSE2__)
  const __m128d absM = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL)), big = _mm_set1_pd(1e6);
  __m128d ok = _mm_castsi128_pd(_mm_set1_epi64x(-1));
  int s = 0;
  for (; s + 2 <= n; s += 2) {
    ok = _mm_and_pd(ok, _mm_cmplt_pd(_mm_and_pd(_mm_loadu_pd(L + s), absM), big));
    ok = _mm_and_pd(ok, _mm_cmplt_pd(_mm_and_pd(_mm_loadu_pd(R + s), absM), big));
  }
  bool all = _mm_movemask_pd(ok) == 3;
  for (; s < n; s++) all &= std::fabs(L[s]) < 1e6 && std::fabs(R[s]) < 1e6;
  return all;
#else
  bool all = true;
  for (int s = 0; s < n; s++) all &= std::fabs(L[s]) < 1e6 && std::fabs(R[s]) < 1e6;
  return all;
#endif
}

// FNV-1a over the id text: the key a voice finds an element's state by.
uint64_t keyOf(const std::string& id) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : id) h = (h ^ c) * 1099511628211ull;
  return h | 1;  // never 0, the key of an empty slot
}

uint64_t splitmix(uint64_t& x) {
  uint64_t z = (x += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

double xyEnvT(double v) { return .001 * std::pow(10000.0, v); }
double xyRandHz(double a) { return .25 * std::pow(160.0, a); }

double xyLfoHz(const xyMod& m, double tempo) {
  double bpm = tempo > 0 && std::isfinite(tempo) ? tempo : 140;
  if (m.Sync) return bpm / 60 / xzSync[xzSyncRow(m.A)].beats;
  return .05 * std::pow(400.0, m.A);
}

xyPP xyCompile(const xyS& s, double tempo) {
  auto p = std::make_shared<xyP>();
  p->poly = s.Poly;
  p->glide = s.Glide * (.5 * s.Glide);
  // Levels a hand-edited file holds outside 0..1 play at the nearest end: a sustain of 1e300
  // would otherwise reach the bus, a negative smoothing time would make a random source diverge.
  p->amp = {xyEnvT(s.Amp.A), xyEnvT(s.Amp.D), clamp01(s.Amp.S), xyEnvT(s.Amp.R)};
  auto ts = xyTargets(s);
  p->T.reserve(ts.size());
  for (const auto& t : ts) p->T.push_back(t.v);
  int t = 0;
  p->gens.reserve(s.Gens.size());
  for (const auto& g : s.Gens) {
    xyGenP c;
    c.id = g.ID, c.key = keyOf(g.ID);
    c.typ = xyIdx(xyGenTypes, g.Type);
    // A hand-edited lane or unison outside what the buses and phases hold plays at the nearest end.
    c.lane = std::clamp(g.Lane, 0, 2);
    c.uni = std::clamp(g.Uni, 1, 4);
    if (c.typ == 1) c.tab = xzTable(g.Tab).data.data();
    c.t0 = t;
    t += 4;
    p->gens.push_back(std::move(c));
  }
  for (int j = 0; j < 3; j++) {
    xyLaneP& L = p->lanes[size_t(j)];
    for (const auto& f : s.Lanes[size_t(j)].Fx) {
      L.fx.push_back({f.ID, keyOf(f.ID), xyIdx(xyFxTypes, f.Type), f.Mode, t});
      t += 2;
    }
    L.t0 = t;
    t += 2;
    for (const auto& g : p->gens) L.used |= g.lane == j;
  }
  p->mods.reserve(s.Mods.size());
  for (const auto& m : s.Mods) {
    xyModP c;
    c.id = m.ID, c.key = keyOf(m.ID);
    c.typ = xyIdx(xyModTypes, m.Type);
    // Only a true "lfo" follows the LFO rate rule; an unknown type runs as an lfo at the random rate.
    c.hz = finiteOr0(m.Type == "lfo" ? xyLfoHz(m, tempo) : xyRandHz(m.A));
    c.shape = m.Shape, c.smooth = clamp01(m.B);
    c.ta = xyEnvT(m.A), c.td = xyEnvT(m.B), c.s = clamp01(m.C), c.tr = xyEnvT(m.D);
    p->mods.push_back(std::move(c));
  }
  p->routes = xyResolve(s, ts);
  return p;
}

bool xyPlayable(double note, double vel) { return notePlayable(note, vel); }

template <class S, int N>
typename xySlots<S, N>::slot* xySlots<S, N>::find(uint64_t key, int64_t gen, int64_t now, bool& restart) {
  slot* free = nullptr;
  for (auto& s : at) {
    if (s.live && s.key == key) {
      restart = s.g != gen;
      s.g = gen, s.used = now;
      return &s;
    }
    if (s.used < now && (!free || !s.live || (free->live && s.used < free->used))) {
      if (!free || free->live) free = &s;
    }
  }
  if (!free) return nullptr;
  free->key = key, free->live = true, free->g = gen, free->used = now;
  restart = true;
  return free;
}

template struct xySlots<xyGS, 12>;
template struct xySlots<xyFS, 24>;
template struct xySlots<xyModS, 12>;

xyProc::xyProc(double sampleRate, uint64_t seed) : sr(sampleRate) {
  for (auto& r : rs) r = splitmix(seed);
  vs.reserve(Room);
  pool.reserve(Room);
  act.reserve(Room);
  for (int i = 0; i < Made; i++) {
    xyVoice& v = store[size_t(i)];
    v.src.reserve(8);
    v.ph.reserve(8);
    pool.push_back(&v);
  }
  q.reserve(1024);
  eff.reserve(64);
}

void xyProc::fresh(uint64_t seed) {
  for (auto& m : q)
    if (m.t == msgT::sound) handle(m);
  q.clear();
  vs.clear();
  pool.clear();
  act.clear();
  // As made: the voices' slots forget the generations they were restarted for, which count from
  // 0 again.
  for (int i = 0; i < Made; i++) {
    xyVoice& v = store[size_t(i)];
    v = xyVoice{};
    v.src.reserve(8);
    v.ph.reserve(8);
    pool.push_back(&v);
  }
  gen = cnt = 0;
  lastF = 0;
  bt = br = 1;
  for (auto& r : rs) r = splitmix(seed);
}

void xyProc::send(xyMsg& m, double now) {
  if (!queueLater(q, m, now)) handle(m);
}

void xyProc::release(xyVoice& v) {
  v.rel = true;
  v.ast = 3;
  for (auto& s : v.ms.at) s.s.st = 3;
}

// The old patch goes back with the message and is freed where the message is, off this thread.
void xyProc::takeSound(xyMsg& m) { std::swap(p, m.p); }

void xyProc::off(double note) {
  noteOffVoices(vs, note, [this](xyVoice& v) { release(v); });
}

void xyProc::bend(const xyMsg& m) {
  double f = std::exp2(m.v / 12);
  if (f > 0 && f < 1e6) bt = f;
}

void xyProc::panic() {
  q.clear();
  for (auto* v : vs) {
    release(*v);
    v->kill = true;
  }
}

void xyProc::on(double note, double vel) {
  if (!p || !xyPlayable(note, vel)) return;
  double f = 440 * std::exp2((note - 69) / 12);
  act.clear();
  for (auto* v : vs)
    if (!v->rel) act.push_back(v);
  if (p->poly == 1 && !act.empty()) {
    xyVoice& v = *act.back();
    v.n = note, v.vel = vel, v.ft = f;
    if (p->glide <= 0) v.f = f;
    lastF = f;
    return;
  }
  size_t live = act.size();
  for (size_t i = 0; i < act.size() && live >= size_t(std::max(1, p->poly)); i++) {
    release(*act[i]);
    act[i]->kill = true;
    live--;
  }
  while (vs.size() > 16) {
    pool.push_back(vs.front());
    vs.erase(vs.begin());
  }
  double start = p->glide > 0 && lastF > 0 ? lastF : f;
  lastF = f;
  xyVoice* v = pool.back();
  pool.pop_back();
  gen++;
  v->n = note, v->vel = vel, v->f = start, v->ft = f, v->ae = 0, v->ast = 0, v->g = gen;
  v->rel = v->kill = v->done = false;
  v->fresh = true, v->offDue = false;
  v->src.clear();
  v->ph.clear();
  vs.push_back(v);
}

void xyProc::mods(xyVoice& v, int n) {
  const xyP& P = *p;
  size_t nm = P.mods.size();
  if (v.src.size() != nm) {
    v.src.assign(nm, 0.0);
    v.ph.assign(nm, 0.0);
  }
  const double c = -4.6 * n;
  for (size_t i = 0; i < nm; i++) {
    const xyModP& m = P.mods[i];
    bool restart = false;
    auto* sl = v.ms.find(m.key, v.g, cnt, restart);
    if (!sl) {
      starved++;
      v.src[i] = 0, v.ph[i] = 0;
      continue;
    }
    xyModS& s = sl->s;
    double out = 0, ph = 0;
    switch (m.typ) {
      case 1:  // env
        if (restart) s.e = 0, s.st = v.rel ? 3 : 0;
        switch (s.st) {
          case 0:
            s.e += n / (std::max(.0005, m.ta) * sr);
            if (s.e >= 1) s.e = 1, s.st = 1;
            break;
          case 1:
            s.e += (m.s - s.e) * (1 - std::exp(c / (m.td * sr)));
            if (std::fabs(s.e - m.s) < .001) s.st = 2;
            break;
          case 2: s.e = m.s; break;
          default: s.e -= s.e * (1 - std::exp(c / (m.tr * sr))); break;
        }
        out = s.e;
        break;
      case 2:  // rand
        if (restart) s.v = rnd(), s.t = rnd(), s.c = 0;
        s.c += n;
        if (s.c >= sr / m.hz) s.t = rnd(), s.c = 0;
        s.v += (s.t - s.v) * (1 - std::exp(-n / (sr * (.5 * m.smooth + .001))));
        out = s.v;
        break;
      case 3: out = v.vel; break;
      case 4: out = clamp01((v.n - 24) / 72); break;
      default:  // lfo, and any type past the list
        if (restart) s.ph = 0, s.sh = rnd();
        s.ph += m.hz * n / sr;
        if (!std::isfinite(s.ph)) s.ph = 0;
        if (s.ph >= 1) {
          s.ph -= std::floor(s.ph);
          s.sh = rnd();
        }
        out = xzLfoV(m.shape, s.ph, s.sh);
        ph = s.ph;
        break;
    }
    v.src[i] = out, v.ph[i] = ph;
  }
}

void xyProc::voice(xyVoice& v, float* outL, float* outR, int n) {
  const xyP& P = *p;
  mods(v, n);
  eff.assign(P.T.begin(), P.T.end());
  for (const auto& r : P.routes)
    if (size_t(r.t) < eff.size() && size_t(r.m) < v.src.size()) eff[size_t(r.t)] += v.src[size_t(r.m)] * r.a;
  for (double& x : eff) x = clamp01(x);
  if (v.ft != v.f) {
    double c = P.glide > 0 ? 1 - std::exp(-n / (P.glide * sr / 3)) : 1;
    v.f = v.f * std::pow(v.ft / v.f, c);
    if (!(std::fabs(v.f / v.ft - 1) >= .0001)) v.f = v.ft;
  }
  double e = v.f * br;
  // Only the lanes a generator feeds are written or read.
  for (size_t j = 0; j < 3; j++)
    if (P.lanes[j].used) {
      clearDoubles(buf[2 * j].data(), size_t(n));
      clearDoubles(buf[2 * j + 1].data(), size_t(n));
    }
  gens(v, eff, e, n);
  clearDoubles(buf[6].data(), size_t(n));
  clearDoubles(buf[7].data(), size_t(n));
  lanes(v, eff, e, n);
  double* sl = buf[6].data();
  double* sR = buf[7].data();
  // A sum that ran away (only a hand-made patch could get there) ends the voice rather than
  // reaching the bus. Checked over the whole quantum, without a branch a sample, in vector lanes.
  if (!tame(sl, sR, n)) {
    v.done = true;
    return;
  }
  const double sus = P.amp[2];
  if (v.ast == 2) {
    // Held at the sustain the whole quantum: one gain, and the mix runs in vector lanes.
    v.ae = sus;
    const double g = v.vel * sus * .25;
    for (int s = 0; s < n; s++) {
      outL[s] += float(sl[s] * g);
      outR[s] += float(sR[s] * g);
    }
    return;
  }
  const double atk = 1 / (std::max(.0005, P.amp[0]) * sr);
  const double dc = 1 - std::exp(-4.6 / (P.amp[1] * sr));
  const double rc = 1 - std::exp(-4.6 / (P.amp[3] * sr));
  const double fade = 1 - std::exp(-1 / (.004 * sr));
  double ae = v.ae;
  int st = v.ast;
  for (int s = 0; s < n; s++) {
    switch (st) {
      case 0:
        ae += atk;
        if (ae >= 1) ae = 1, st = 1;
        break;
      case 1:
        ae += (sus - ae) * dc;
        if (ae - sus < .0005) st = 2;
        break;
      case 2: ae = sus; break;
      default:
        ae -= ae * (v.kill ? fade : rc);
        if (ae < .00001) v.done = true;
        break;
    }
    if (v.done) break;
    double g = v.vel * ae * .25;
    outL[s] += float(sl[s] * g);
    outR[s] += float(sR[s] * g);
  }
  v.ae = ae, v.ast = st;
}

void xyProc::Process(std::span<const wa::Port>, std::span<const wa::Port> outputs, double t) {
  const int n = wa::Quantum;
  drainDue(q, t + n / sr, [this](xyMsg& m) { handle(m); });
  if (bt != br) {
    br += (bt - br) * (1 - std::exp(-n / (.006 * sr)));
    if (std::fabs(br / bt - 1) < .000001) br = bt;
  }
  if (!p || outputs.empty() || outputs[0].n < 2) return;
  float* L = outputs[0][0];
  float* R = outputs[0][1];
  voiceRound(vs, pool, [&](xyVoice& v) { voice(v, L, R, n); }, [this](xyVoice& v) { release(v); });
  if (++cnt % 6 != 0) return;
  xyVis vis;
  const xyVoice* shown = shownVoice(vs);
  size_t nm = p->mods.size();
  if (shown && shown->src.size() == nm && nm >= 1 && nm <= 6) {
    for (size_t i = 0; i < nm; i++) vis.src[i] = shown->src[i], vis.ph[i] = shown->ph[i];
    vis.nm = int(nm);
  }
  vis.n = int(vs.size());
  mail.Put(vis);
}

}  // namespace synths
