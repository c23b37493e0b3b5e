// The wave shaper: curve look-up and the 2x oversampled path with its half-band filters.
#include "wa/shaper.h"

#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

namespace wa {

const float* halfBand() {
  static const auto taps = [] {
    std::array<float, 31> h{};
    for (int i = 0; i < 31; i++) {
      const double x = M_PI * (i - 15);
      const double s = i == 15 ? 0.5 : std::sin(0.5 * x) / x;
      const double w = 0.42 - 0.5 * std::cos(2 * M_PI * i / 30) + 0.08 * std::cos(4 * M_PI * i / 30);
      h[size_t(i)] = float(s * w);
    }
    return h;
  }();
  return taps.data();
}

float shape(float x, const float* t, size_t n) {
  const float v = (x + 1) * float(n - 1) / 2;
  if (!(v > 0)) return t[0];
  if (v >= float(n - 1)) return t[n - 1];
  const size_t i = size_t(v);
  return t[i] + (v - float(i)) * (t[i + 1] - t[i]);
}

namespace {

// The half-band kernel's taps that are not zero: the centre and those at odd distances from it
// (h[2], h[4] .. h[28]); the others are zero within rounding and add nothing a float can hold.
struct polyTaps {
  float e[14];  // h[2], h[4], ..., h[28]
  float mid;    // h[15]
};

const polyTaps& taps() {
  static const polyTaps p = [] {
    polyTaps q{};
    const float* h = halfBand();
    for (int k = 0; k < 14; k++) q.e[k] = h[2 * k + 2];
    q.mid = h[15];
    return q;
  }();
  return p;
}

constexpr int Q = Quantum, H = 15;

// The two rates' filters over one quantum, written for whole vectors: each output's sum takes
// its terms in the kernel's order (h[2] .. h[14], the centre, h[16] .. h[28]), so vector lanes
// change no sum. X holds the doubled input with 15 samples of history; the even outputs of the
// up filter are sums over X, the odd ones the centre tap alone.
__attribute__((always_inline)) inline void upPhases(const float* X, float* ge, float* go) {
  const polyTaps& p = taps();
  for (int i = 0; i < Q; i++) ge[i] = p.e[0] * X[i + 1];
  for (int k = 1; k < 14; k++) {
    const float hk = p.e[k];
    const float* x = X + k + 1;
    for (int i = 0; i < Q; i++) ge[i] += hk * x[i];
  }
  for (int i = 0; i < Q; i++) go[i] = p.mid * X[i + 8];
}

__attribute__((always_inline)) inline void downPhases(const float* E, const float* O, float* y) {
  const polyTaps& p = taps();
  for (int j = 0; j < Q; j++) y[j] = p.e[0] * E[j + 1];
  for (int k = 1; k < 7; k++) {
    const float hk = p.e[k];
    const float* e = E + k + 1;
    for (int j = 0; j < Q; j++) y[j] += hk * e[j];
  }
  for (int j = 0; j < Q; j++) y[j] += p.mid * O[j + 7];
  for (int k = 7; k < 14; k++) {
    const float hk = p.e[k];
    const float* e = E + k + 1;
    for (int j = 0; j < Q; j++) y[j] += hk * e[j];
  }
}

// The curve look-up of `shape` on a run of values, branch-free so that it runs in vector lanes;
// every value takes the same arithmetic as `shape`, so the results are the same bits.
__attribute__((always_inline)) inline void lookUp(const float* x, float* y, int len, const float* t, size_t n) {
  const float top = float(n - 1), first = t[0], last = t[n - 1];
  for (int j = 0; j < len; j++) {
    const float v = (x[j] + 1) * top / 2;
    const bool lo = !(v > 0), hi = v >= top;
    const int i = lo || hi ? 0 : int(v);
    const float a = t[i], b = t[i + 1];
    const float r = a + (v - float(i)) * (b - a);
    y[j] = lo ? first : hi ? last : r;
  }
}

__attribute__((always_inline)) inline void overBody(const float* x, float* y, float* X, float* E, float* O, const float* t, size_t n) {
  std::memmove(X, X + Q, H * sizeof(float));
  std::memmove(E, E + Q, H * sizeof(float));
  std::memmove(O, O + Q, H * sizeof(float));
  for (int j = 0; j < Q; j++) X[H + j] = 2 * x[j];
  float ge[Q], go[Q];
  upPhases(X, ge, go);
  lookUp(ge, E + H, Q, t, n);
  lookUp(go, O + H, Q, t, n);
  downPhases(E, O, y);
}

__attribute__((target("avx2"))) void overAvx2(const float* x, float* y, float* X, float* E, float* O, const float* t,
                                             size_t n) {
  overBody(x, y, X, E, O, t, n);
}

__attribute__((target("avx2"))) void shapeAvx2(const float* x, float* y, int len, const float* t, size_t n) {
  lookUp(x, y, len, t, n);
}

const bool avx2 = __builtin_cpu_supports("avx2");

}  // namespace

void WaveShaperNode::shapeRun(const float* x, float* y, int len, const float* t, size_t n) {
  if (avx2)
    shapeAvx2(x, y, len, t, n);
  else
    lookUp(x, y, len, t, n);
}

void WaveShaperNode::overRun(const float* x, float* y, float* X, float* E, float* O, const float* t, size_t n) {
  if (avx2)
    overAvx2(x, y, X, E, O, t, n);
  else
    overBody(x, y, X, E, O, t, n);
}

WaveShaperNode::WaveShaperNode(Context& c) : AudioNode(c, Kind::WaveShaper, 1, 1) {
  canSleep = true;
  asleep = true;
  tailQ = 0;
  halfBand();  // built before any quantum needs it
}

WaveShaperP Context::CreateWaveShaper() {
  EditLock g(*this);
  auto n = std::shared_ptr<WaveShaperNode>(new WaveShaperNode(*this));
  adopt(n, false);
  return n;
}

void WaveShaperNode::SetCurve(CurveP t) {
  if (!ctx) return;
  auto g = edit();
  curveShown = t;
  // The old table goes back with the operation, freed on the main thread.
  g.run([this, t = std::move(t)]() mutable { curve.swap(t); });
}

CurveP WaveShaperNode::Curve() {
  if (!ctx) return curve;
  auto g = edit();
  return curveShown;
}

void WaveShaperNode::SetOversample(std::string_view m) {
  if (!ctx) return;
  std::string s(m);
  const bool on = m == "2x" || m == "4x";
  auto g = edit();
  mode.swap(s);
  g.run([this, on] { over = on; });
}

std::string WaveShaperNode::Oversample() {
  if (!ctx) return mode;
  auto g = edit();
  return mode;
}

void WaveShaperNode::process() {
  const Buf& m = mix(0);
  Buf& o = out[0];
  o.N = m.N;
  if (m.N == 0) return;
  const std::vector<float>* tv = curve.get();
  if (!tv || tv->size() < 2) {
    for (int c = 0; c < m.N; c++) std::memcpy(o.C[c], m.C[c], sizeof o.C[c]);
    return;
  }
  const float* t = tv->data();
  const size_t n = tv->size();
  if (!over) {
    for (int c = 0; c < m.N; c++) shapeRun(m.C[c], o.C[c], Quantum, t, n);
    return;
  }
  for (int c = 0; c < m.N; c++) overRun(m.C[c], o.C[c], up[c], even[c], odd[c], t, n);
}

}  // namespace wa

namespace wa {

void WaveShaperNode::fresh() {
  std::memset(up, 0, sizeof up);
  std::memset(even, 0, sizeof even);
  std::memset(odd, 0, sizeof odd);
}

}  // namespace wa
