// Parameter setters, the event list (insert, evaluate, compact) and the per-quantum values.
#include "wa/param.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "wa/vmath.h"

namespace wa {

namespace {
constexpr int kSetNow = 1, kSetAt = 2, kLinear = 3, kExp = 4, kTarget = 5, kCancel = 6;
inline bool isRamp(int8_t k) { return k == 1 || k == 2; }
}  // namespace

Param::Param(AudioNode& o, Context& c, double d, double l, double h, bool krate)
    : KRate(krate),
      ctx(&c),
      owner(&o),
      def(d),
      lo(l),
      hi(h),
      bounded(!(l == 0 && h == 0)),
      base(d),
      last(d),
      shown(d) {
  ev.reserve(8);
  evCap.store(int(ev.capacity()), std::memory_order_relaxed);
  std::fill(vals, vals + Quantum, float(clampV(d)));
}

double Param::clampV(double v) const {
  // Web Audio: a computed value that is NaN becomes the default; values stay within the nominal
  // range, which for an unbounded parameter is the range of a 32-bit float.
  if (std::isnan(v)) v = def;
  if (bounded) return std::clamp(v, lo, hi);
  return std::clamp(v, double(-FLT_MAX), double(FLT_MAX));
}

// ---- setters, any thread outside the graph lock ----
// A value or time that is not finite is refused, where Web Audio would throw: this engine does not
// throw across its border, and one NaN taken in would poison every later value of the parameter.

void Param::SetValue(double v) {
  if (!ctx || !std::isfinite(v)) return;
  if (bounded) v = std::clamp(v, lo, hi);
  sets.fetch_add(1, std::memory_order_relaxed);
  shown.store(v, std::memory_order_relaxed);
  queue(kSetNow, v, 0, 0);
}

void Param::SetValueAtTime(double v, double t) {
  if (!ctx || !std::isfinite(v) || !std::isfinite(t)) return;
  queue(kSetAt, v, std::max(0.0, t), 0);
}

void Param::LinearRampToValueAtTime(double v, double t) {
  if (!ctx || !std::isfinite(v) || !std::isfinite(t)) return;
  queue(kLinear, v, std::max(0.0, t), 0);
}

void Param::ExponentialRampToValueAtTime(double v, double t) {
  if (!ctx || !std::isfinite(v) || !std::isfinite(t)) return;
  queue(kExp, v, std::max(0.0, t), 0);
}

void Param::SetTargetAtTime(double v, double t, double tc) {
  if (!ctx || !std::isfinite(v) || !std::isfinite(t) || !std::isfinite(tc)) return;
  queue(kTarget, v, std::max(0.0, t), tc);
}

void Param::CancelScheduledValues(double t) {
  if (!ctx || !std::isfinite(t)) return;
  queue(kCancel, 0, t, 0);
}

void Param::queue(int8_t kind, double v, double t, double tc) {
  Context& c = *ctx;
  if (kind != kCancel) {
    // Room for the event is made here, on the sending thread, so that the audio side never
    // grows the list. The release in apply() orders its evLen store before this count.
    const int want = evWant.fetch_add(1, std::memory_order_acq_rel) + 1;
    const bool queued = !c.offline && c.running.load(std::memory_order_relaxed);
    if (queued && evLen.load(std::memory_order_relaxed) + want > evCap.load(std::memory_order_relaxed)) {
      // A roomier list is made here and queued ahead of the operations that need it; the render
      // side moves the events into it (within its room: no allocation) and the old storage goes
      // back with the operation. Until then evCap already counts the new room, so later senders
      // do not grow it again. The editors' lock keeps two senders from growing it at once.
      std::vector<Ev> room;
      {
        std::lock_guard<std::mutex> g(c.mu.edit);
        const int cap = evCap.load(std::memory_order_relaxed);
        const int need = evLen.load(std::memory_order_relaxed) + std::max(0, evWant.load(std::memory_order_relaxed));
        if (need > cap) {
          room.reserve(size_t(std::max(need + 8, 2 * cap)));
          evCap.store(int(room.capacity()), std::memory_order_relaxed);
        }
      }
      if (room.capacity() > 0) {
        Context::SendOp grow;
        grow.p = this;  // for the collector: the parameter's node is still needed
        grow.fn = [this, room = std::move(room)]() mutable {
          if (room.capacity() <= ev.capacity()) return;  // a later, bigger one came first
          room.assign(ev.begin(), ev.end());
          ev.swap(room);
        };
        c.send(std::move(grow));
      }
    }
  }
  Context::SendOp op;
  op.p = this;
  op.kind = kind;
  op.v = v;
  op.t = t;
  op.tc = tc;
  c.send(std::move(op));
}

// ---- audio side (or under the graph lock) ----

void Param::apply(int8_t kind, double v, double t, double tc) {
  moved();
  const double now = double(ctx->frame.load(std::memory_order_relaxed)) / ctx->SampleRate;
  switch (kind) {
    case kSetNow:
      base = last = v;
      if (!ev.empty()) insert(EvSet, now, v, 0);
      if (sets.fetch_sub(1, std::memory_order_relaxed) == 1) shown.store(v, std::memory_order_relaxed);
      break;
    case kSetAt:
      insert(EvSet, t, v, 0);
      break;
    case kLinear:
      insert(EvLinear, t, v, 0);
      break;
    case kExp:
      insert(EvExp, t, v, 0);
      break;
    case kTarget:
      insert(EvTarget, t, v, tc);
      break;
    case kCancel:
      ev.erase(std::remove_if(ev.begin(), ev.end(), [t](const Ev& e) { return e.t >= t; }), ev.end());
      break;
    default:
      break;
  }
  evLen.store(int(ev.size()), std::memory_order_relaxed);
  evCap.store(int(ev.capacity()), std::memory_order_relaxed);
  if (kind != kCancel) evWant.fetch_sub(1, std::memory_order_release);
}

void Param::insert(int8_t kind, double t, double v, double tc) {
  auto pos = std::upper_bound(ev.begin(), ev.end(), t, [](double x, const Ev& e) { return x < e.t; });
  Ev e{kind, t, v, tc};
  if (isRamp(kind) && pos == ev.begin()) {
    // Nothing before it: it ramps from the present moment and value.
    e.armed = true;
    e.t0 = double(ctx->frame.load(std::memory_order_relaxed)) / ctx->SampleRate;
    e.v0 = last;
  }
  ev.insert(pos, e);
}

double Param::evalN(double x, size_t n) {
  n = std::min(n, ev.size() - head);
  const Ev* E = ev.data() + head;
  ptrdiff_t a = -1;
  for (size_t i = 0; i < n; i++) {
    if (E[i].t <= x)
      a = ptrdiff_t(i);
    else
      break;
  }
  if (size_t(a + 1) < n && isRamp(E[a + 1].kind)) {
    const Ev& r = E[a + 1];
    double s, sv;
    if (a < 0) {
      if (r.armed) {
        s = r.t0;
        sv = r.v0;
      } else {
        s = x;
        sv = base;
      }
    } else if (E[a].kind == EvTarget) {
      s = x;
      sv = targetAt(size_t(a), x);
    } else {
      s = E[a].t;
      sv = E[a].v;
    }
    if (s >= r.t) return r.v;
    if (x <= s) return sv;
    const double f = (x - s) / (r.t - s);
    if (r.kind == EvLinear) return sv + (r.v - sv) * f;
    if (r.v * sv > 0) return sv * std::pow(r.v / sv, f);
    return sv;
  }
  if (a < 0) return base;
  if (E[a].kind == EvTarget) return targetAt(size_t(a), x);
  return E[a].v;
}

double Param::targetAt(size_t k, double x) {
  Ev& e = ev[head + k];
  if (!e.armed) {
    e.v0 = evalN(e.t, k);
    e.armed = true;
  }
  if (e.tc <= 0) return e.v;
  return e.v + (e.v0 - e.v) * std::exp(-(x - e.t) / e.tc);
}

namespace {

// The per-frame loops that end a quantum's values, in double as the values are computed, with
// AVX2 where the processor has it: the same operations either way.
inline __attribute__((always_inline)) double clampOne(double v, double l, double h, double df) {
  // clampV, in a form that vectorises.
  v = v == v ? v : df;
  v = v < l ? l : v;
  return v > h ? h : v;
}
#define QV_VALUES_KERNELS                                                                      \
  void addMono(double* d, const float* x) {                                                    \
    for (int i = 0; i < Quantum; i++) d[i] += x[i];                                            \
  }                                                                                            \
  void addStereo(double* d, const float* a, const float* b) {                                  \
    for (int i = 0; i < Quantum; i++) d[i] += 0.5 * (double(a[i]) + double(b[i]));             \
  }                                                                                            \
  void clamp(const double* d, float* vals, double l, double h, double df) {                    \
    for (int i = 0; i < Quantum; i++) vals[i] = float(clampOne(d[i], l, h, df));               \
  }                                                                                            \
  void baseIn(double base, const float* x, float* vals, double l, double h, double df) {       \
    for (int i = 0; i < Quantum; i++) vals[i] = float(clampOne(base + double(x[i]), l, h, df)); \
  }                                                                                            \
  /* d[m] = v + r·pw[0]·pw[3]^(m / 4) for m % 4 == 0, and so on: r times the ratio to the */  \
  /* power m + 1 */                                                                            \
  void approach(double r, double v, const double* pw, double* d, int n) {                      \
    int m = 0;                                                                                 \
    for (; m + 4 <= n; m += 4) {                                                               \
      for (int l = 0; l < 4; l++) d[m + l] = r * pw[l] + v;                                    \
      r *= pw[3];                                                                              \
    }                                                                                          \
    for (int l = 0; m < n; m++, l++) d[m] = r * pw[l] + v;                                     \
  }

namespace plain {
QV_VALUES_KERNELS
}
#if defined(__x86_64__)
namespace avx2 {
#pragma GCC push_options
#pragma GCC target("avx2")
QV_VALUES_KERNELS
#pragma GCC pop_options
}  // namespace avx2
#endif
#undef QV_VALUES_KERNELS

struct ValuesKernels {
  void (*addMono)(double* d, const float* x);
  void (*addStereo)(double* d, const float* a, const float* b);
  void (*clamp)(const double* d, float* vals, double l, double h, double df);
  void (*baseIn)(double base, const float* x, float* vals, double l, double h, double df);
  void (*approach)(double r, double v, const double* pw, double* d, int n);
};
constexpr ValuesKernels kPlain{plain::addMono, plain::addStereo, plain::clamp, plain::baseIn, plain::approach};
#if defined(__x86_64__)
constexpr ValuesKernels kAvx2{avx2::addMono, avx2::addStereo, avx2::clamp, avx2::baseIn, avx2::approach};
#endif

const ValuesKernels& valuesKernels() {
#if defined(__x86_64__)
  if (cpuAvx2) return kAvx2;
#endif
  return kPlain;
}

}  // namespace

void Param::targetRun(size_t k, int64_t f0, int i, int j, double* d) {
  // targetAt at the first frame (which arms the event), then one frame's ratio of the distance
  // to the target a frame: the same curve within a few ulp over a quantum, one exponential a
  // segment instead of one a frame.
  const double sr = ctx->SampleRate;
  d[i] = targetAt(k, double(f0 + i) / sr);
  const Ev& e = ev[head + k];
  if (j - i < 2) return;
  if (e.tc <= 0) {
    for (int m = i + 1; m < j; m++) d[m] = e.v;
    return;
  }
  // Four frames a step, each lane its own power of the ratio, so that no frame waits for the
  // multiplication of the one before it.
  const double step = std::exp(-(1 / sr) / e.tc), v = e.v;
  const double pw[4] = {step, step * step, step * step * step, (step * step) * (step * step)};
  const double r = (e.v0 - v) * std::exp(-(double(f0 + i) / sr - e.t) / e.tc);
  valuesKernels().approach(r, v, pw, d + i + 1, j - i - 1);
}

void Param::compact(double x) {
  head = 0;
  while (ev.size() - head >= 2 && x >= ev[head + 1].t) {
    if (ev[head + 1].kind == EvTarget && !ev[head + 1].armed) targetAt(1, ev[head + 1].t);
    if (ev[head].kind != EvTarget) base = ev[head].v;
    head++;
  }
  if (ev.size() - head == 1 && x >= ev[head].t) {
    Ev& e = ev[head];
    if (e.kind == EvTarget) {
      if (!e.armed) {
        e.armed = true;
        e.v0 = base;
      }
      if (e.tc <= 0 || x - e.t > 14 * e.tc) {
        // The approach counts as complete.
        base = e.v;
        head++;
      }
    } else {
      base = e.v;
      head++;
    }
  }
  if (head) ev.erase(ev.begin(), ev.begin() + ptrdiff_t(head));
  head = 0;
  evLen.store(int(ev.size()), std::memory_order_relaxed);
}

void Param::fresh() {
  if (ev.empty()) return;
  base = ev.back().v;
  ev.clear();
  head = 0;
  last = base;
  shown.store(clampV(base), std::memory_order_relaxed);
  evLen.store(int(ev.size()), std::memory_order_relaxed);
  moved();
}

void Param::fill(int64_t f0, double* d) {
  // The same values as evalN at every frame time, found segment by segment: the events that
  // apply change only where a frame time passes an event time. Segment ends are found with the
  // same division evalN's comparisons use, so events land on the same frame.
  const double sr = ctx->SampleRate;
  const double invSr = 1 / sr;
  const size_t n = ev.size();
  const Ev* E = ev.data();
  const double tEnd = double(f0 + Quantum) / sr;
  size_t a1 = 0;  // events at or before the frame time
  int i = 0;
  while (i < Quantum) {
    const double x = double(f0 + i) / sr;
    while (a1 < n && E[a1].t <= x) a1++;
    int j = Quantum;
    if (a1 < n && E[a1].t < tEnd) {
      // The first frame whose time reaches the next event.
      const double tn = E[a1].t;
      j = std::clamp(int(std::ceil(tn * sr) - double(f0)), i + 1, Quantum);
      while (j > i + 1 && double(f0 + j - 1) / sr >= tn) j--;
      while (j < Quantum && double(f0 + j) / sr < tn) j++;
    }
    const ptrdiff_t a = ptrdiff_t(a1) - 1;
    if (a1 < n && isRamp(E[a1].kind)) {
      const Ev& r = E[a1];
      if (a >= 0 && E[a].kind == EvTarget) {
        // A ramp after a target does not interpolate: the target curve runs until the ramp's time.
        targetRun(size_t(a), f0, i, j, d);
      } else if (a < 0 && !r.armed) {
        for (int k = i; k < j; k++) d[k] = base;
      } else {
        const double s = a < 0 ? r.t0 : E[a].t;
        const double sv = a < 0 ? r.v0 : E[a].v;
        if (s >= r.t) {
          for (int k = i; k < j; k++) d[k] = r.v;
        } else {
          int k = i;
          for (; k < j && double(f0 + k) / sr <= s; k++) d[k] = sv;
          const double inv = 1 / (r.t - s);
          if (r.kind == EvLinear) {
            const double dv = r.v - sv;
            for (; k < j; k++) d[k] = sv + dv * ((double(f0 + k) * invSr - s) * inv);
          } else if (r.v * sv > 0) {
            const double lr = std::log(r.v / sv);
            for (; k < j; k++) d[k] = sv * std::exp(lr * ((double(f0 + k) * invSr - s) * inv));
          } else {
            for (; k < j; k++) d[k] = sv;
          }
        }
      }
    } else if (a < 0) {
      for (int k = i; k < j; k++) d[k] = base;
    } else if (E[a].kind == EvTarget) {
      targetRun(size_t(a), f0, i, j, d);
    } else {
      for (int k = i; k < j; k++) d[k] = E[a].v;
    }
    i = j;
  }
}

void Param::renderFull() {
  Context& c = *ctx;
  stamp = c.qHere();
  steady = false;
  bool fed = false;  // an audio-rate input sounds this quantum
  for (const Edge& e : rin) {
    e.src->render();
    if (e.src->out[size_t(e.out)].N != 0) fed = true;
  }
  const int64_t f0 = c.frameHere();
  const double t0 = c.t0Here();
  if (!ev.empty()) compact(t0);
  if (!fed && (ev.empty() || KRate)) {
    const float v = float(clampV(ev.empty() ? base : evalN(t0, ev.size())));
    // A steady value is written once, not every quantum.
    if (!constant || vals[0] != v) std::fill(vals, vals + Quantum, v);
    constant = true;
    steady = ev.empty() && rin.empty();
  } else {
    const double l = bounded ? lo : -double(FLT_MAX), h = bounded ? hi : double(FLT_MAX);
    const Buf* one = rin.size() == 1 ? &rin[0].src->out[size_t(rin[0].out)] : nullptr;
    if (ev.empty() && one && one->N == 1) {
      // The common case of a modulated parameter, in one pass: its value plus one mono input.
      valuesKernels().baseIn(base, one->C[0], vals, l, h, def);
      constant = false;
      last = vals[Quantum - 1];
      if (sets.load(std::memory_order_relaxed) == 0) shown.store(last, std::memory_order_relaxed);
      return;
    }
    double d[Quantum];
    if (ev.empty()) {
      std::fill(d, d + Quantum, base);
    } else if (KRate) {
      std::fill(d, d + Quantum, evalN(t0, ev.size()));
    } else if (ev.size() == 1 && ev[0].kind == EvTarget && ev[0].armed && t0 >= ev[0].t &&
               ev[0].tc > 0) {
      targetRun(0, f0, 0, Quantum, d);
    } else {
      fill(f0, d);
    }
    const ValuesKernels& k = valuesKernels();
    for (const Edge& e : rin) {
      const Buf& b = e.src->out[size_t(e.out)];
      if (b.N == 1) {
        k.addMono(d, b.C[0]);
      } else if (b.N == 2) {
        k.addStereo(d, b.C[0], b.C[1]);
      }
    }
    k.clamp(d, vals, l, h, def);
    constant = false;
  }
  last = vals[Quantum - 1];
  if (sets.load(std::memory_order_relaxed) == 0) shown.store(last, std::memory_order_relaxed);
}

}  // namespace wa
