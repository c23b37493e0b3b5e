// The gain node: scaling, the fold to mono and the gate that stops the pull while it is muted.
#include <cmath>
#include <mutex>

#include "wa/nodes.h"
#include "wa/vmath.h"

namespace wa {

namespace {
constexpr float kClosed = 1e-6f;

// y = x·g of a quantum, by one gain or a gain a frame: eight frames at a time where the processor
// has AVX2 (each product on its own, so the same bits).
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void scaleAvx2(const float* __restrict x, float g, float* __restrict y) {
  for (int j = 0; j < Quantum; j++) y[j] = x[j] * g;
}
__attribute__((target("avx2"))) void scalesAvx2(const float* __restrict x, const float* __restrict v,
                                                float* __restrict y) {
  for (int j = 0; j < Quantum; j++) y[j] = x[j] * v[j];
}
#endif
void scale(const float* __restrict x, float g, float* __restrict y) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (cpuAvx2) return scaleAvx2(x, g, y);
#endif
  // Unrolled: a vector multiply a step is less work than the loop's own count and test.
#pragma GCC unroll 4
  for (int j = 0; j < Quantum; j++) y[j] = x[j] * g;
}
void scales(const float* __restrict x, const float* __restrict v, float* __restrict y) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (cpuAvx2) return scalesAvx2(x, v, y);
#endif
#pragma GCC unroll 4
  for (int j = 0; j < Quantum; j++) y[j] = x[j] * v[j];
}
}  // namespace

GainNode::GainNode(Context& c) : AudioNode(c, Kind::Gain, 1, 1), Gain(*this, c, 1, 0, 0) {
  addParam(Gain);
  canSleep = true;
  asleep = true;
  tailQ = 0;
  hasGate = true;
}

GainP Context::CreateGain() {
  EditLock g(*this);
  auto n = std::shared_ptr<GainNode>(new GainNode(*this));
  adopt(n, false);
  return n;
}

void GainNode::ForceMono() {
  if (!ctx) return;
  auto g = edit();
  g.run([this] { mono = true; });
}

bool GainNode::gate() {
  if (gRun == paramsRun && gRun != 0) return gClosed;
  gRun = paramsRun;
  const float* v = Gain.values();
  gConst = Gain.isConstant();
  g0 = v[0];
  gClosed = [&] {
    if (Gain.hasInputs()) return false;
    if (gConst) return std::fabs(v[0]) <= kClosed;
    for (int j = 0; j < Quantum; j++)
      if (std::fabs(v[j]) > kClosed) return false;
    return true;
  }();
  return gClosed;
}

void GainNode::process() {
  const Buf* src = &mix(0);
  Buf& o = out[0];
  int n = src->N;
  if (mono && n == 2) {
    Buf& m = mixInto(0);
    for (int j = 0; j < Quantum; j++) m.C[0][j] = 0.5f * (m.C[0][j] + m.C[1][j]);
    n = 1;
    src = &m;
  }
  const Buf& m = *src;
  if (n == 0) {
    o.N = 0;
    return;
  }
  // gate ran this quantum, after the parameters rendered: what it read holds.
  const float* v = Gain.values();
  if (gConst) {
    const float g = g0;
    if (g == 0) {
      o.N = 0;
      return;
    }
    o.N = n;
    for (int c = 0; c < n; c++) scale(m.C[c], g, o.C[c]);
    return;
  }
  o.N = n;
  for (int c = 0; c < n; c++) scales(m.C[c], v, o.C[c]);
}

}  // namespace wa
