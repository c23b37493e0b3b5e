// The gain node: scaling, the fold to mono and the gate that stops the pull while it is muted.
#include <cmath>
#include <mutex>

#include "wa/nodes.h"

namespace wa {

namespace {
constexpr float kClosed = 1e-6f;
}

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
  if (Gain.hasInputs()) return false;
  const float* v = Gain.values();
  if (Gain.isConstant()) return std::fabs(v[0]) <= kClosed;
  for (int j = 0; j < Quantum; j++)
    if (std::fabs(v[j]) > kClosed) return false;
  return true;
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
  const float* v = Gain.values();
  if (Gain.isConstant()) {
    const float g = v[0];
    if (g == 0) {
      o.N = 0;
      return;
    }
    o.N = n;
    // Unrolled: a vector multiply a step is less work than the loop's own count and test.
    for (int c = 0; c < n; c++)
#pragma GCC unroll 4
      for (int j = 0; j < Quantum; j++) o.C[c][j] = m.C[c][j] * g;
    return;
  }
  o.N = n;
  for (int c = 0; c < n; c++)
#pragma GCC unroll 4
    for (int j = 0; j < Quantum; j++) o.C[c][j] = m.C[c][j] * v[j];
}

}  // namespace wa
