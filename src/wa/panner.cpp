// The equal-power stereo panner for mono and stereo inputs.
#include <cmath>
#include <mutex>

#include "wa/nodes.h"

namespace wa {

namespace {
constexpr float kHalfPi = 1.57079632679489661923f;

struct Gains {
  float l, r;
};

// x in 0..1 across the field.
inline Gains gainsAt(float x) { return {std::cos(x * kHalfPi), std::sin(x * kHalfPi)}; }
}  // namespace

StereoPannerNode::StereoPannerNode(Context& c)
    : AudioNode(c, Kind::StereoPanner, 1, 1), Pan(*this, c, 0, -1, 1) {
  addParam(Pan);
  canSleep = true;
  asleep = true;
  tailQ = 0;
}

StereoPannerP Context::CreateStereoPanner() {
  EditLock g(*this);
  auto n = std::shared_ptr<StereoPannerNode>(new StereoPannerNode(*this));
  adopt(n, false);
  return n;
}

void StereoPannerNode::process() {
  const Buf& m = mix(0);
  Buf& o = out[0];
  if (m.N == 0) {
    o.N = 0;
    return;
  }
  o.N = 2;
  const float* pv = Pan.values();
  const bool cst = Pan.isConstant();
  float* L = o.C[0];
  float* R = o.C[1];
  if (m.N == 1) {
    const float* s = m.C[0];
    if (cst) {
      const Gains g = gainsAt((pv[0] + 1) * 0.5f);
#pragma GCC unroll 4
      for (int j = 0; j < Quantum; j++) {
        L[j] = g.l * s[j];
        R[j] = g.r * s[j];
      }
    } else {
      for (int j = 0; j < Quantum; j++) {
        const Gains g = gainsAt((pv[j] + 1) * 0.5f);
        L[j] = g.l * s[j];
        R[j] = g.r * s[j];
      }
    }
    return;
  }
  const float* l = m.C[0];
  const float* r = m.C[1];
  auto frame = [&](int j, float p, Gains g) {
    if (p <= 0) {
      L[j] = l[j] + g.l * r[j];
      R[j] = g.r * r[j];
    } else {
      L[j] = g.l * l[j];
      R[j] = r[j] + g.r * l[j];
    }
  };
  if (cst) {
    const float p = pv[0];
    const Gains g = gainsAt(p <= 0 ? p + 1 : p);
#pragma GCC unroll 4
    for (int j = 0; j < Quantum; j++) frame(j, p, g);
  } else {
    for (int j = 0; j < Quantum; j++) {
      const float p = pv[j];
      frame(j, p, gainsAt(p <= 0 ? p + 1 : p));
    }
  }
}

}  // namespace wa
