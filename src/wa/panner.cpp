// The equal-power stereo panner for mono and stereo inputs.
#include <cmath>
#include <mutex>

#include "wa/nodes.h"
#include "wa/vmath.h"

namespace wa {

namespace {
constexpr float kHalfPi = 1.57079632679489661923f;

struct Gains {
  float l, r;
};

// x in 0..1 across the field.
inline Gains gainsAt(float x) { return {std::cos(x * kHalfPi), std::sin(x * kHalfPi)}; }

// True when the pan holds one value over the quantum (an automation curve that has settled, or
// an input that rests), so one pair of gains serves every frame.
bool still(const float* pv) {
  // A moving pan shows itself within a frame or two.
  for (int j = 1; j < Quantum; j++)
    if (pv[j] != pv[0]) return false;
  return true;
}

// The gains of a moving pan, frame by frame: the cosine and sine of gainsAt's angle (the same
// float angle) through their Taylor series to the 14th and 13th power, which over the quarter
// turn the angle spans stay within 7e-10 of the functions, so the gains land within a few ulp of
// the float library calls, with exactly 1 and 0 at the hard left. Plain float arithmetic without
// branches, so that the compiler runs it a register of lanes at a time (with AVX2 where the
// processor has it, below). Mono inputs span the field with (p + 1) / 2; stereo ones move the left
// channel for p <= 0, the right above.
inline __attribute__((always_inline)) void gainsBody(const float* pv, bool mono, float* gl, float* gr) {
  float x[Quantum];
  if (mono) {
    for (int j = 0; j < Quantum; j++) x[j] = (pv[j] + 1) * 0.5f * kHalfPi;
  } else {
    for (int j = 0; j < Quantum; j++) x[j] = (pv[j] <= 0 ? pv[j] + 1 : pv[j]) * kHalfPi;
  }
  for (int j = 0; j < Quantum; j++) {
    const float a = x[j], a2 = a * a;
    float c = -1.0f / 87178291200.0f;
    c = 1.0f / 479001600.0f + a2 * c;
    c = -1.0f / 3628800.0f + a2 * c;
    c = 1.0f / 40320.0f + a2 * c;
    c = -1.0f / 720.0f + a2 * c;
    c = 1.0f / 24.0f + a2 * c;
    c = -0.5f + a2 * c;
    float s = 1.0f / 6227020800.0f;
    s = -1.0f / 39916800.0f + a2 * s;
    s = 1.0f / 362880.0f + a2 * s;
    s = -1.0f / 5040.0f + a2 * s;
    s = 1.0f / 120.0f + a2 * s;
    s = -1.0f / 6.0f + a2 * s;
    gl[j] = 1 + a2 * c;
    gr[j] = a + a * (a2 * s);
  }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void gainsAvx2(const float* pv, bool mono, float* gl, float* gr) {
  gainsBody(pv, mono, gl, gr);
}
#endif

void gainsOf(const float* pv, bool mono, float* gl, float* gr) {
#if defined(__x86_64__)
  if (cpuAvx2) {
    gainsAvx2(pv, mono, gl, gr);
    return;
  }
#endif
  gainsBody(pv, mono, gl, gr);
}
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

namespace {

// The frames of a moving pan, mono and stereo, written out for a register of lanes at a time.
inline __attribute__((always_inline)) void movingBody(const Buf& m, const float* pv, const float* gl, const float* gr,
                                                      float* L, float* R) {
  if (m.N == 1) {
    const float* s = m.C[0];
    for (int j = 0; j < Quantum; j++) {
      L[j] = gl[j] * s[j];
      R[j] = gr[j] * s[j];
    }
    return;
  }
  const float* l = m.C[0];
  const float* r = m.C[1];
  for (int j = 0; j < Quantum; j++) {
    const bool left = pv[j] <= 0;
    const float a = l[j], b = r[j];
    L[j] = left ? a + gl[j] * b : gl[j] * a;
    R[j] = left ? gr[j] * b : b + gr[j] * a;
  }
}
#if defined(__x86_64__)
__attribute__((target("avx2"))) void movingAvx2(const Buf& m, const float* pv, const float* gl, const float* gr,
                                                float* L, float* R) {
  movingBody(m, pv, gl, gr, L, R);
}
#endif
void moving(const Buf& m, const float* pv, const float* gl, const float* gr, float* L, float* R) {
#if defined(__x86_64__)
  if (cpuAvx2) return movingAvx2(m, pv, gl, gr, L, R);
#endif
  movingBody(m, pv, gl, gr, L, R);
}

}  // namespace

void StereoPannerNode::process() {
  const Buf& m = mix(0);
  Buf& o = out[0];
  if (m.N == 0) {
    o.N = 0;
    return;
  }
  o.N = 2;
  const float* pv = Pan.values();
  const bool cst = Pan.isConstant() || still(pv);
  float* L = o.C[0];
  float* R = o.C[1];
  if (!cst) {
    float gl[Quantum], gr[Quantum];
    gainsOf(pv, m.N == 1, gl, gr);
    moving(m, pv, gl, gr, L, R);
    return;
  }
  if (m.N == 1) {
    const float* s = m.C[0];
    const Gains g = gainsAt((pv[0] + 1) * 0.5f);
#pragma GCC unroll 4
    for (int j = 0; j < Quantum; j++) {
      L[j] = g.l * s[j];
      R[j] = g.r * s[j];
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
  const float p = pv[0];
  const Gains g = gainsAt(p <= 0 ? p + 1 : p);
#pragma GCC unroll 4
  for (int j = 0; j < Quantum; j++) frame(j, p, g);
}

}  // namespace wa
